// Cameras and the room-model transform: the eyes of free, tracking and
// fixed cameras, the scene's lights, mouse moves with their wraps and
// clamps, and the exact messages of bad requests.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fixtures/handlers.h"
#include "fixtures/model_builder.h"
#include "fixtures/smooth.h"
#include "fixtures/visual.h"
#include "kivaro.h"

namespace {

using kxtest::kIdentity;
using kxtest::ModelBuilder;
using kxtest::Sim;
using kxtest::Viz;

constexpr kxNum kPi = 3.14159265358979323846;
// Also the cosine and sine of 45 degrees, so {kHalf, kHalf, 0, 0} is the quaternion of a quarter
// turn about x.
const kxNum kHalf = std::sqrt(0.5);

// The length of want sets how many components are read, so v must hold at least that many. A tol
// of 0 asks for exact equality.
void expectVec(const kxNum* v, std::vector<kxNum> want, kxNum tol) {
  for (int k = 0; k < static_cast<int>(want.size()); k++)
    EXPECT_NEAR(v[k], want[k], tol) << "component " << k;
}
// Widens the floats and leaves the comparison to the overload above. A value such as 0.7f differs
// from 0.7 by about 1e-8, so tol must leave room for float rounding unless the value is exact in
// float.
void expectVec(const float* v, std::vector<kxNum> want, kxNum tol) {
  std::vector<kxNum> d(v, v + want.size());
  expectVec(d.data(), want, tol);
}

// A free body with a camera looking along its -z axis, turned a quarter
// about x (so looking along +y), and a light.
kxModel* cameraModel() {
  ModelBuilder b;
  int body = b.body(0, {0, 0, 1}, kIdentity, 1, {0.1, 0.1, 0.1}, {0, 0, 0.2});
  b.joint(body, kxJNT_FREE);
  b.camera(0, kxCAMLIGHT_FIXED, {0, -3, 1}, {kHalf, kHalf, 0, 0});
  b.light(0, kxCAMLIGHT_FIXED, {0, 0, 3});
  return b.build();
}

// A scene ready for camera calls: the constructor runs the position stage and then kx_camlight, so
// the data is filled before a test calls update(). The scene's own cameras stay unset until that
// call.
struct CameraFixture {
  CameraFixture() : s(cameraModel()) {
    s.positions();
    kx_camlight(s.m, s.d);
  }
  void update() { kxv_updateCamera(s.m, s.d, &v.cam, &v.scn); }
  Sim s;
  Viz v;
};

TEST(VisualCamera, DefaultCameraLooksDownAtTheOrigin) {
  CameraFixture f;
  // Set beforehand, so that the 0 expected below can only come from the update.
  f.v.scn.enabletransform = 1;
  f.update();
  EXPECT_EQ(f.v.scn.enabletransform, 0);
  kxNum head[3], forward[3];
  kxv_cameraInModel(head, forward, &f.v.scn);
  expectVec(forward, {0, kHalf, -kHalf}, 1e-6);
  // The head sits the camera distance of 2 behind lookat against forward: (0, 0, 0) - 2 (0, .71,
  // -.71) = (0, -1.41, 1.41).
  expectVec(head, {0, -2 * kHalf, 2 * kHalf}, 1e-6);
  // Eyes ipd apart along right = (1, 0, 0), left first; up is (0, .71, .71).
  const kxvGLCamera* eye = f.v.scn.camera;
  const kxNum ipd = f.s.m->vis.global.ipd;
  expectVec(eye[0].pos, {-ipd / 2, -2 * kHalf, 2 * kHalf}, 1e-6);
  expectVec(eye[1].pos, {ipd / 2, -2 * kHalf, 2 * kHalf}, 1e-6);
  expectVec(eye[0].up, {0, kHalf, kHalf}, 1e-6);
  // The clip planes in vis.map are fractions of the model's extent, so both are scaled by it
  // before comparing.
  const kxNum znear = f.s.m->vis.map.znear * f.s.m->stat.extent;
  EXPECT_NEAR(eye[1].frustum_near, znear, 1e-6);
  EXPECT_NEAR(eye[1].frustum_far, f.s.m->vis.map.zfar * f.s.m->stat.extent, 1e-4);
  // The top edge is half the view height at the near plane, hence the tangent of half the 45
  // degree field of view.
  EXPECT_NEAR(eye[1].frustum_top, std::tan(22.5 * kPi / 180) * znear, 1e-6);
  EXPECT_EQ(eye[1].frustum_bottom, -eye[1].frustum_top);
  EXPECT_EQ(eye[1].frustum_center, 0);
  // The frustum height is per unit of depth: (top - bottom) / near, about 0.83 here, with the near
  // distance cancelled out.
  EXPECT_NEAR(kxv_frustumHeight(&f.v.scn), 2 * std::tan(22.5 * kPi / 180), 1e-6);
}

TEST(VisualCamera, TrackingMovesAFifthOfTheWayToTheSubtreeCom) {
  CameraFixture f;
  f.v.cam.type = kxCAMERA_TRACKING;
  f.v.cam.trackbodyid = 1;
  // subtree_com holds three numbers per body, so body 1 starts at offset 3.
  const kxNum* com = f.s.d->subtree_com + 3;
  f.update();
  expectVec(f.v.cam.lookat, {0.2 * com[0], 0.2 * com[1], 0.2 * com[2]}, 1e-12);
  // Each update leaves 0.8 of the remaining gap. After 201 updates in all that is 0.8^201, about
  // 3e-20 of the start, far below the tolerance.
  for (int i = 0; i < 200; i++)
    f.update();
  expectVec(f.v.cam.lookat, {com[0], com[1], com[2]}, 1e-9);
  // Panning does not move a tracking camera.
  kxv_moveCamera(f.s.m, kxMOUSE_MOVE_H, 0.3, 0.2, &f.v.scn, &f.v.cam);
  expectVec(f.v.cam.lookat, {com[0], com[1], com[2]}, 1e-9);
}

TEST(VisualCamera, FixedCameraUsesTheModelCamera) {
  CameraFixture f;
  f.v.cam.type = kxCAMERA_FIXED;
  f.v.cam.fixedcamid = 0;
  // A value other than the default 90: the fixed view must not follow it, and the check at the end
  // must find it untouched.
  f.v.cam.azimuth = 10;
  f.update();
  const kxvGLCamera* eye = f.v.scn.camera;
  expectVec(eye[0].forward, {0, 1, 0}, 1e-6);
  expectVec(eye[0].up, {0, 0, 1}, 1e-6);
  // The eye distance and the field of view come from the model camera's own fields here, not from
  // the global ones the free camera uses.
  const kxNum ipd = f.s.m->cam_ipd[0];
  expectVec(eye[0].pos, {-ipd / 2, -3, 1}, 1e-6);
  expectVec(eye[1].pos, {ipd / 2, -3, 1}, 1e-6);
  // cam_fovy is in degrees, so pi / 360 both halves it and turns it into radians.
  EXPECT_NEAR(kxv_frustumHeight(&f.v.scn), 2 * std::tan(f.s.m->cam_fovy[0] * kPi / 360), 1e-6);
  // A fixed camera ignores the mouse.
  kxv_moveCamera(f.s.m, kxMOUSE_ROTATE_H, 0.5, 0.5, &f.v.scn, &f.v.cam);
  EXPECT_EQ(f.v.cam.azimuth, 10);
}

TEST(VisualCamera, UserCameraIsLeftAlone) {
  CameraFixture f;
  f.v.cam.type = kxCAMERA_USER;
  // Marks to be found again: an update for the other camera types would rewrite the eye position,
  // and the free camera also clears enabletransform.
  f.v.scn.camera[0].pos[0] = 7;
  f.v.scn.enabletransform = 1;
  f.update();
  EXPECT_EQ(f.v.scn.camera[0].pos[0], 7);
  EXPECT_EQ(f.v.scn.enabletransform, 1);
}

TEST(VisualCamera, RotationWrapsAzimuthAndClampsElevation) {
  CameraFixture f;
  kxvCamera& cam = f.v.cam;
  f.update();
  cam.azimuth = 179;
  // A full unit of reldx turns the camera by -180 degrees: 179 + 9 = 188, which wraps to -172.
  kxv_moveCamera(f.s.m, kxMOUSE_ROTATE_H, -0.05, 0, &f.v.scn, &cam);
  EXPECT_NEAR(cam.azimuth, -172, 1e-12);
  // The vertical mode turns the azimuth as well: -172 - 9 = -181, which wraps to 179.
  kxv_moveCamera(f.s.m, kxMOUSE_ROTATE_V, 0.05, 0, &f.v.scn, &cam);
  EXPECT_NEAR(cam.azimuth, -181 + 360, 1e-12);
  // From the starting -45, reldy of -1 would add 180 and give 135, so the clamp returns 89. The
  // opposite move then gives 89 - 180 = -91, clamped to -89.
  kxv_moveCamera(f.s.m, kxMOUSE_ROTATE_V, 0, -1, &f.v.scn, &cam);
  EXPECT_EQ(cam.elevation, 89);
  kxv_moveCamera(f.s.m, kxMOUSE_ROTATE_V, 0, 1, &f.v.scn, &cam);
  EXPECT_EQ(cam.elevation, -89);
}

TEST(VisualCamera, ZoomStopsAtItsLimits) {
  CameraFixture f;
  const kxNum extent = f.s.m->stat.extent;
  // No update comes first: zooming works from the distance and the extent, not from the scene's
  // cameras. The limits are compared exactly because a clamp assigns them.
  for (int i = 0; i < 100; i++)
    kxv_moveCamera(f.s.m, kxMOUSE_ZOOM, 0, -1, &f.v.scn, &f.v.cam);
  EXPECT_EQ(f.v.cam.distance, 100 * extent);
  for (int i = 0; i < 100; i++)
    kxv_moveCamera(f.s.m, kxMOUSE_ZOOM, 0, 1, &f.v.scn, &f.v.cam);
  EXPECT_EQ(f.v.cam.distance, 0.01 * extent);
  // One step: distance -= ln(1 + distance / extent / 3) reldy 9 extent.
  f.v.cam.distance = 2;
  kxv_moveCamera(f.s.m, kxMOUSE_ZOOM, 0, 0.1, &f.v.scn, &f.v.cam);
  EXPECT_NEAR(f.v.cam.distance, 2 - std::log(1 + 2 / extent / 3) * 0.9 * extent, 1e-12);
}

TEST(VisualCamera, PanningMovesLookatAcrossTheView) {
  CameraFixture f;
  f.update();
  // Depth of lookat is the distance 2; one unit of reldx is one frustum
  // height there. The view's right is +x, its horizontal forward +y.
  const kxNum shift = kxv_frustumHeight(&f.v.scn) * 2;
  kxv_moveCamera(f.s.m, kxMOUSE_MOVE_H, 0.1, 0.2, &f.v.scn, &f.v.cam);
  expectVec(f.v.cam.lookat, {-0.1 * shift, 0.2 * shift, 0}, 1e-6);
  // The scene still holds the eyes from the update, so putting lookat back at the origin restores
  // the depth of 2 that shift is built on. The z component is still 0 after a horizontal move.
  f.v.cam.lookat[0] = f.v.cam.lookat[1] = 0;
  kxv_moveCamera(f.s.m, kxMOUSE_MOVE_V, 0.1, 0.2, &f.v.scn, &f.v.cam);
  expectVec(f.v.cam.lookat, {-0.1 * shift, 0, 0.2 * shift}, 1e-6);
}

TEST(VisualCamera, AlignToCameraMapsRightForwardUp) {
  // vec is given in the view's terms: x to the right, y forward, z up; want is the same vector in
  // world axes.
  struct Case {
    std::vector<kxNum> forward, vec, want;
  };
  // In the third case the horizontal forward is +x and right is -y, so 1 right, 2 forward and 3 up
  // give (2, -1, 3). In the last, the unit forward is (-.6, .8), and five of it make (-3, 4, 0).
  const Case cases[] = {
      {{0, 1, 0}, {1, 0, 0}, {1, 0, 0}},    // right of +y is +x
      {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}},    // forward stays
      {{1, 0, -5}, {1, 2, 3}, {2, -1, 3}},  // only the horizontal part counts
      {{0, 0, -1}, {1, 2, 3}, {2, -1, 3}},  // straight down: forward +x
      {{-3, 4, 0}, {0, 5, 0}, {-3, 4, 0}},  // normalised
  };
  for (const Case& c : cases) {
    kxNum res[3];
    kxv_alignToCamera(res, c.vec.data(), c.forward.data());
    expectVec(res, c.want, 1e-12);
  }
}

// Seeded transforms: translate in [-2, 2], unit rotation, scale in
// [0.01, 10]; poses of position in [-3, 3].
TEST(VisualCamera, ModelToRoomAfterRoomToModelIsTheIdentity) {
  // The fixed seed repeats the same 200 trials in every run, so a failing one can be reproduced.
  std::mt19937 gen(11);
  // The scale is drawn evenly in its logarithm, so 0.01 to 0.1 gets as many trials as 1 to 10.
  std::uniform_real_distribution<kxNum> uni(-1, 1), logscale(std::log(0.01), std::log(10));
  Viz v(0);
  v.scn.enabletransform = 1;
  for (int trial = 0; trial < 200; trial++) {
    kxNum rot[4], quat[4], pos[3];
    for (int k = 0; k < 4; k++) {
      rot[k] = uni(gen);
      quat[k] = uni(gen);
    }
    // Four independent draws do not form a unit quaternion, and only a unit one stands for a
    // rotation.
    kxu_normalize(rot, 4);
    kxu_normalize(quat, 4);
    for (int k = 0; k < 3; k++) {
      v.scn.translate[k] = static_cast<float>(2 * uni(gen));
      pos[k] = 3 * uni(gen);
    }
    for (int k = 0; k < 4; k++)
      v.scn.rotate[k] = static_cast<float>(rot[k]);
    v.scn.scale = static_cast<float>(std::exp(logscale(gen)));
    // Both ways round: room -> model -> room and model -> room -> model.
    kxNum mpos[3], mquat[4], rpos[3], rquat[4];
    for (int order = 0; order < 2; order++) {
      if (order == 0) {
        kxv_room2model(mpos, mquat, pos, quat, &v.scn);
        kxv_model2room(rpos, rquat, mpos, mquat, &v.scn);
      } else {
        kxv_model2room(mpos, mquat, pos, quat, &v.scn);
        kxv_room2model(rpos, rquat, mpos, mquat, &v.scn);
      }
      // Going to the model divides by the scale, which at 0.01 magnifies position rounding a
      // hundredfold; the quaternions are not scaled and are held to a tighter limit.
      expectVec(rpos, {pos[0], pos[1], pos[2]}, 1e-9);
      // q and -q are the same rotation, so the result is brought to the sign of the input before
      // comparing components.
      const kxNum sign = kxu_dot(rquat, quat, 4) < 0 ? -1 : 1;
      for (int k = 0; k < 4; k++)
        EXPECT_NEAR(sign * rquat[k], quat[k], 1e-12);
    }
  }

  // A known case: a quarter turn about z, scale 2, shift along x.
  v.scn.translate[0] = 1;
  v.scn.translate[1] = v.scn.translate[2] = 0;
  v.scn.rotate[0] = v.scn.rotate[3] = static_cast<float>(kHalf);
  v.scn.rotate[1] = v.scn.rotate[2] = 0;
  v.scn.scale = 2;
  const kxNum mpos[3] = {1, 0, 0}, mquat[4] = {1, 0, 0, 0};
  kxNum rpos[3], rquat[4];
  kxv_model2room(rpos, rquat, mpos, mquat, &v.scn);
  // Scale, then rotate, then shift: (1, 0, 0) becomes (2, 0, 0), then (0, 2, 0), then (1, 2, 0).
  // Any shift made before the scaling would give another point.
  expectVec(rpos, {1, 2, 0}, 1e-6);
  expectVec(rquat, {kHalf, 0, 0, kHalf}, 1e-6);
  // Off, both copy.
  v.scn.enabletransform = 0;
  kxv_room2model(rpos, rquat, mpos, mquat, &v.scn);
  expectVec(rpos, {1, 0, 0}, 0);
  expectVec(rquat, {1, 0, 0, 0}, 0);
}

TEST(VisualCamera, CameraInModelMapsTheRoomCamera) {
  CameraFixture f;
  f.update();
  kxvScene& scn = f.v.scn;
  // Must follow the update, which would clear it again.
  scn.enabletransform = 1;
  scn.translate[2] = 1;
  scn.rotate[0] = scn.rotate[3] = static_cast<float>(kHalf);  // model turned +90 about z
  scn.scale = 2;
  kxNum rhead[3], rfwd[3], mhead[3], mfwd[3];
  kxv_cameraInRoom(rhead, rfwd, &scn);
  kxv_cameraInModel(mhead, mfwd, &scn);
  // Room head (0, -1.41, 1.41) is model R'((0, -1.41, 0.41)) / 2.
  expectVec(rhead, {0, -2 * kHalf, 2 * kHalf}, 1e-6);
  expectVec(mhead, {-kHalf, 0, (2 * kHalf - 1) / 2}, 1e-6);
  // A direction is only turned back by 90 degrees; the shift and the scale do not touch it.
  expectVec(mfwd, {kHalf, 0, -kHalf}, 1e-6);
  kxNum only[3];
  // Either output may be null; the other must come out the same to the last bit.
  kxv_cameraInModel(nullptr, only, &scn);
  expectVec(only, {mfwd[0], mfwd[1], mfwd[2]}, 0);
}

TEST(VisualCamera, MoveModelTurnsShiftsAndScales) {
  CameraFixture f;
  f.update();
  kxvScene& scn = f.v.scn;
  const kxNum up[3] = {0, 0, 1};
  kxv_moveModel(f.s.m, kxMOUSE_MOVE_V, 0.1, 0.2, up, &scn);
  expectVec(scn.translate, {0, 0, 0}, 0);  // transform off: nothing

  scn.enabletransform = 1;
  // Horizontal room forward (0, 1, 0); side = forward x up = (1, 0, 0).
  const kxNum extent = f.s.m->stat.extent;
  kxv_moveModel(f.s.m, kxMOUSE_MOVE_V, 0.1, 0.2, up, &scn);
  expectVec(scn.translate, {0.1 * extent, 0, -0.2 * extent}, 1e-6);
  // Moves add up: the vertical move's x and z stay, and reldy now acts against the room's forward
  // direction instead of against up.
  kxv_moveModel(f.s.m, kxMOUSE_MOVE_H, 0, 0.1, up, &scn);
  expectVec(scn.translate, {0.1 * extent, -0.1 * extent, -0.2 * extent}, 1e-6);
  kxv_moveModel(f.s.m, kxMOUSE_ROTATE_V, 1, 0, up, &scn);  // a quarter turn about up
  expectVec(scn.rotate, {kHalf, 0, 0, kHalf}, 1e-6);
  for (int i = 0; i < 100; i++)
    kxv_moveModel(f.s.m, kxMOUSE_ZOOM, 0, 1, up, &scn);
  EXPECT_FLOAT_EQ(scn.scale, 100);
  // The way down covers the whole range from 100 to 0.01, so it gets more steps than the way up.
  for (int i = 0; i < 500; i++)
    kxv_moveModel(f.s.m, kxMOUSE_ZOOM, 0, -1, up, &scn);
  EXPECT_FLOAT_EQ(scn.scale, 0.01f);
}

TEST(VisualCamera, SceneLightsStartWithTheHeadlight) {
  ModelBuilder b;
  // The x position of 0.1 i tells the lights apart in the scene's list.
  for (int i = 0; i < 9; i++)
    b.light(0, kxCAMLIGHT_FIXED, {0.1 * i, 0, 3}, {0, 0, -1});
  Sim s(b.build());
  kxModel* m = s.m;
  m->light_active[0] = 0;
  m->light_directional[1] = 1;
  for (int i = 0; i < 9; i++) {
    for (int k = 0; k < 3; k++) {
      // Set on all lights, the directional one included, so that the zeros expected for it below
      // show that the scene drops attenuation and cutoff for such a light.
      m->light_attenuation[3 * i + k] = 1;
      m->light_diffuse[3 * i + k] = 0.7f;
    }
    m->light_cutoff[i] = 30;
  }
  s.positions();
  kx_camlight(m, s.d);
  Viz v;
  // A stale count: the update must start the list afresh, and this model has no geoms to add.
  v.scn.ngeom = 5;
  kxv_updateScene(m, s.d, &v.opt, &v.pert, &v.cam, kxCAT_ALL, &v.scn);
  EXPECT_EQ(v.scn.ngeom, 0);
  // Eight active lights and the headlight compete for the slots, so the list fills up and the last
  // model light is left out. With slot 0 taken by the headlight, slot i holds model light i.
  ASSERT_EQ(v.scn.nlight, kxMAXLIGHT);
  const kxvLight* l = v.scn.lights;
  EXPECT_EQ(l[0].headlight, 1);
  EXPECT_EQ(l[0].directional, 1);
  EXPECT_EQ(l[0].castshadow, 0);
  expectVec(l[0].diffuse, {0.4, 0.4, 0.4}, 1e-7);
  expectVec(l[0].pos, {0, 0, 0}, 0);
  // Light 0 is off: model light 1 (directional) comes next, then 2 to 7.
  EXPECT_EQ(l[1].headlight, 0);
  EXPECT_EQ(l[1].directional, 1);
  expectVec(l[1].attenuation, {0, 0, 0}, 0);
  EXPECT_EQ(l[1].cutoff, 0);
  expectVec(l[1].pos, {0.1, 0, 3}, 1e-6);
  expectVec(l[2].attenuation, {1, 1, 1}, 0);
  EXPECT_EQ(l[2].cutoff, 30);
  expectVec(l[2].diffuse, {0.7, 0.7, 0.7}, 1e-7);
  expectVec(l[7].pos, {0.7, 0, 3}, 1e-6);
  expectVec(l[7].dir, {0, 0, -1}, 1e-6);

  m->vis.headlight.active = 0;
  // The lights are rebuilt, not appended: without the headlight the first active model light moves
  // to slot 0.
  kxv_updateScene(m, s.d, &v.opt, &v.pert, &v.cam, kxCAT_ALL, &v.scn);
  EXPECT_EQ(v.scn.lights[0].headlight, 0);
  expectVec(v.scn.lights[0].pos, {0.1, 0, 3}, 1e-6);
}

TEST(VisualCamera, BadRequestsReportExactMessages) {
  CameraFixture f;
  f.update();
  const kxModel* m = f.s.m;
  kxData* d = f.s.d;
  struct Case {
    std::string message;
    std::function<void(Viz&)> call;
  };
  const kxNum up[3] = {0, 0, 1};
  const std::vector<Case> cases = {
      {"Track body id is outside valid range",
       [&](Viz& v) {
         v.cam.type = kxCAMERA_TRACKING;
         // Ids run from 0 to nbody - 1, so this is the first one past the end.
         v.cam.trackbodyid = m->nbody;
         kxv_updateCamera(m, d, &v.cam, &v.scn);
       }},
      {"Fixed camera id is outside valid range",
       [&](Viz& v) {
         v.cam.type = kxCAMERA_FIXED;
         v.cam.fixedcamid = -1;
         kxv_updateCamera(m, d, &v.cam, &v.scn);
       }},
      {"Unknown camera type in kxv_updateCamera",
       [&](Viz& v) {
         v.cam.type = 7;
         kxv_updateCamera(m, d, &v.cam, &v.scn);
       }},
      {"kxvScene scale too small in kxv_room2model",
       [&](Viz& v) {
         kxNum p[3] = {1, 1, 1}, q[4] = {1, 0, 0, 0};
         v.scn.scale = 0;
         // The arrays serve as input and output at once; the ones put in must come back as zeros
         // after the error.
         kxv_room2model(p, q, p, q, &v.scn);
         expectVec(p, {0, 0, 0}, 0);
       }},
      {"kxvScene scale too small in kxv_model2room",
       [&](Viz& v) {
         kxNum p[3] = {1, 1, 1}, q[4] = {1, 0, 0, 0};
         v.scn.scale = 1e-15f;
         kxv_model2room(p, q, p, q, &v.scn);
       }},
      {"kxvScene frustum_near too small in kxv_cameraInModel",
       [&](Viz& v) {
         kxNum head[3] = {1, 1, 1};
         kxv_cameraInModel(head, nullptr, &v.scn);
         expectVec(head, {0, 0, 0}, 0);
       }},
      {"kxvScene frustum_near too small in kxv_cameraInRoom",
       [&](Viz& v) { kxv_cameraInRoom(nullptr, nullptr, &v.scn); }},
      // Callers of the camera stop at its first error.
      {"kxvScene frustum_near too small in kxv_cameraInModel",
       [&](Viz& v) {
         kxv_moveCamera(m, kxMOUSE_MOVE_H, 0.1, 0.1, &v.scn, &v.cam);
         expectVec(v.cam.lookat, {0, 0, 0}, 0);
       }},
      {"kxvScene frustum_near too small in kxv_cameraInModel",
       [&](Viz& v) { kxv_movePerturb(m, d, kxMOUSE_MOVE_V, 0.1, 0.1, &v.scn, &v.pert); }},
      {"kxvScene frustum_near too small in kxv_cameraInModel",
       [&](Viz& v) {
         v.pert.select = 1;
         kxv_initPerturb(m, d, &v.scn, &v.pert);
       }},
      {"kxvScene frustum_near too small in kxv_cameraInRoom",
       [&](Viz& v) {
         // With the transform off the call would return without doing anything, and no error would
         // be raised.
         v.scn.enabletransform = 1;
         kxv_moveModel(m, kxMOUSE_MOVE_V, 0.1, 0.1, up, &v.scn);
         expectVec(v.scn.translate, {0, 0, 0}, 0);
       }},
      {"kxvScene frustum_near too small in kxv_frustumHeight",
       [&](Viz& v) { EXPECT_EQ(kxv_frustumHeight(&v.scn), 0); }},
      {"Unexpected action 9 in kxv_moveCamera",
       [&](Viz& v) {
         // Fills the cameras first, so that the unknown action is the only error left to report.
         kxv_updateCamera(m, d, &v.cam, &v.scn);
         kxv_moveCamera(m, 9, 0.1, 0.1, &v.scn, &v.cam);
         EXPECT_EQ(v.cam.azimuth, 90);
       }},
      {"Unexpected action 0 in kxv_moveModel",
       [&](Viz& v) {
         kxv_updateCamera(m, d, &v.cam, &v.scn);
         v.scn.enabletransform = 1;
         kxv_moveModel(m, kxMOUSE_NONE, 0.1, 0.1, up, &v.scn);
       }},
      {"Unexpected mouse action -1 in kxv_movePerturb",
       [&](Viz& v) { kxv_movePerturb(m, d, -1, 0.1, 0.1, &v.scn, &v.pert); }},
  };
  for (const Case& c : cases) {
    // New handlers for each case, so the count covers that call alone. They record the error and
    // let the call return, which is why the cases can check values afterwards.
    kxtest::RecordingHandlers handlers;
    // This scene has not been through kxv_updateCamera, so its frustum_near is still too small,
    // which is what the frustum cases rely on.
    Viz v(0);
    c.call(v);
    ASSERT_EQ(handlers.errors().size(), 1u) << c.message;
    EXPECT_EQ(handlers.errors()[0], c.message);
  }
}

}  // namespace
