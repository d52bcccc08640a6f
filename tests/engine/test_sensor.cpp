// Sensors and energies: every sensor against the quantity it reads or
// against finite differences of positions (central differences with
// h = 1e-6, errors of order h^2), the accelerometer and force sensor at rest,
// the touch zone on hand-made contacts, the disable flag, the user hook and
// noise, and the energies against closed forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "fixtures/handlers.h"
#include "fixtures/model_builder.h"
#include "fixtures/smooth.h"
#include "kivaro.h"
#include "random.h"

namespace {

using kxtest::kIdentity;
using kxtest::maxDiff;
using kxtest::ModelBuilder;
using kxtest::Quat;
using kxtest::Sim;
using kxtest::Vec3;

constexpr kxNum kPi = 3.14159265358979323846;

// A sensor as the compiler sets it: dim, stage and data type by type.
ModelBuilder::Sensor sensor(int type, int objtype, int objid, kxNum noise = 0) {
  int dim = 3, stage = kxSTAGE_POS, datatype = kxDATATYPE_REAL;
  switch (type) {
    case kxSENS_TOUCH:
    case kxSENS_ACTUATORFRC:
      dim = 1;
      stage = kxSTAGE_ACC;
      break;
    case kxSENS_ACCELEROMETER:
    case kxSENS_FORCE:
    case kxSENS_TORQUE:
    case kxSENS_FRAMELINACC:
    case kxSENS_FRAMEANGACC:
      stage = kxSTAGE_ACC;
      break;
    case kxSENS_VELOCIMETER:
    case kxSENS_GYRO:
    case kxSENS_BALLANGVEL:
    case kxSENS_FRAMELINVEL:
    case kxSENS_FRAMEANGVEL:
    case kxSENS_SUBTREELINVEL:
    case kxSENS_SUBTREEANGMOM:
      stage = kxSTAGE_VEL;
      break;
    case kxSENS_JOINTVEL:
    case kxSENS_TENDONVEL:
    case kxSENS_ACTUATORVEL:
      dim = 1;
      stage = kxSTAGE_VEL;
      break;
    case kxSENS_JOINTPOS:
    case kxSENS_TENDONPOS:
    case kxSENS_ACTUATORPOS:
      dim = 1;
      break;
    case kxSENS_BALLQUAT:
    case kxSENS_FRAMEQUAT:
      dim = 4;
      datatype = kxDATATYPE_QUAT;
      break;
    case kxSENS_FRAMEXAXIS:
    case kxSENS_FRAMEYAXIS:
    case kxSENS_FRAMEZAXIS:
      datatype = kxDATATYPE_AXIS;
      break;
    default:
      break;
  }
  return {type, objtype, objid, dim, stage, datatype, noise};
}

const Quat kTilt = {std::cos(0.35), std::sin(0.35) * 0.6, 0, std::sin(0.35) * 0.8};

// A free root carrying a hinge arm that carries a ball body; a rotated site,
// a geom and a camera on the moving bodies.
struct Arm {
  ModelBuilder b;
  int root, arm, ball, site, geom, cam, hinge, balljnt;
  Arm() {
    root = b.body(0, {0.1, 0.2, 1}, kTilt, 2, {0.1, 0.2, 0.15}, {0.05, 0, 0}, kTilt);
    b.joint(root, kxJNT_FREE);
    arm = b.body(root, {0.3, 0, 0}, kIdentity, 0.8, {0.02, 0.03, 0.01}, {0, 0.1, -0.2});
    hinge = b.joint(arm, kxJNT_HINGE, {0, 1, 0}, {0, 0, 0.05});
    ball = b.body(arm, {0, 0, -0.4}, kTilt, 0.5, {0.01, 0.02, 0.02}, {0.1, 0, 0});
    balljnt = b.joint(ball, kxJNT_BALL);
    site = b.site(arm, {0.05, 0.1, -0.3}, kTilt);
    geom = b.geom(ball, kxGEOM_BOX, {0.1, 0, 0}, kTilt);
    cam = b.camera(ball, kxCAMLIGHT_FIXED, {0, 0.2, 0}, kTilt);
  }
};

std::vector<kxNum> values(const kxModel* m, const kxData* d, int sensor) {
  const kxNum* v = d->sensordata + m->sensor_adr[sensor];
  return std::vector<kxNum>(v, v + m->sensor_dim[sensor]);
}

std::vector<kxNum> vec(const kxNum* v, int n) {
  return std::vector<kxNum>(v, v + n);
}

std::vector<kxNum> quatProduct(const kxNum* a, const kxNum* b) {
  std::vector<kxNum> q(4);
  kxu_mulQuat(q.data(), a, b);
  return q;
}

//---------------------------------- position and velocity ----------------------

TEST(Sensor, PositionSensorsReadTheirQuantities) {
  Arm a;
  ModelBuilder& b = a.b;
  const int framepos[5] = {
      b.sensor(sensor(kxSENS_FRAMEPOS, kxOBJ_XBODY, a.arm)),
      b.sensor(sensor(kxSENS_FRAMEPOS, kxOBJ_BODY, a.arm)),
      b.sensor(sensor(kxSENS_FRAMEPOS, kxOBJ_GEOM, a.geom)),
      b.sensor(sensor(kxSENS_FRAMEPOS, kxOBJ_SITE, a.site)),
      b.sensor(sensor(kxSENS_FRAMEPOS, kxOBJ_CAMERA, a.cam)),
  };
  const int framequat[5] = {
      b.sensor(sensor(kxSENS_FRAMEQUAT, kxOBJ_XBODY, a.root)),
      b.sensor(sensor(kxSENS_FRAMEQUAT, kxOBJ_BODY, a.root)),
      b.sensor(sensor(kxSENS_FRAMEQUAT, kxOBJ_GEOM, a.geom)),
      b.sensor(sensor(kxSENS_FRAMEQUAT, kxOBJ_SITE, a.site)),
      b.sensor(sensor(kxSENS_FRAMEQUAT, kxOBJ_CAMERA, a.cam)),
  };
  const int xaxis = b.sensor(sensor(kxSENS_FRAMEXAXIS, kxOBJ_SITE, a.site));
  const int zaxis = b.sensor(sensor(kxSENS_FRAMEZAXIS, kxOBJ_GEOM, a.geom));
  const int jointpos = b.sensor(sensor(kxSENS_JOINTPOS, kxOBJ_JOINT, a.hinge));
  const int ballquat = b.sensor(sensor(kxSENS_BALLQUAT, kxOBJ_JOINT, a.balljnt));
  const int com = b.sensor(sensor(kxSENS_SUBTREECOM, kxOBJ_BODY, a.arm));
  const int magnet = b.sensor(sensor(kxSENS_MAGNETOMETER, kxOBJ_SITE, a.site));
  Sim s(b.build());
  const kxModel* m = s.m;
  kxData* d = s.d;
  kxtest::randomState(m, d, 8);
  kx_forward(m, d);

  const int g = 0, si = a.site, c = 0;
  EXPECT_EQ(values(m, d, framepos[0]), vec(d->xpos + 3 * a.arm, 3));
  EXPECT_EQ(values(m, d, framepos[1]), vec(d->xipos + 3 * a.arm, 3));
  EXPECT_EQ(values(m, d, framepos[2]), vec(d->geom_xpos + 3 * g, 3));
  EXPECT_EQ(values(m, d, framepos[3]), vec(d->site_xpos + 3 * si, 3));
  EXPECT_EQ(values(m, d, framepos[4]), vec(d->cam_xpos + 3 * c, 3));

  EXPECT_EQ(values(m, d, framequat[0]), vec(d->xquat + 4 * a.root, 4));
  EXPECT_EQ(values(m, d, framequat[1]),
            quatProduct(d->xquat + 4 * a.root, m->body_iquat + 4 * a.root));
  EXPECT_EQ(values(m, d, framequat[2]), quatProduct(d->xquat + 4 * a.ball, m->geom_quat));
  EXPECT_EQ(values(m, d, framequat[3]), quatProduct(d->xquat + 4 * a.arm, m->site_quat));
  EXPECT_EQ(values(m, d, framequat[4]), quatProduct(d->xquat + 4 * a.ball, m->cam_quat));

  const kxNum* R = d->site_xmat;
  EXPECT_EQ(values(m, d, xaxis), (std::vector<kxNum>{R[0], R[3], R[6]}));
  const kxNum* G = d->geom_xmat;
  EXPECT_EQ(values(m, d, zaxis), (std::vector<kxNum>{G[2], G[5], G[8]}));
  EXPECT_EQ(values(m, d, jointpos)[0], d->qpos[m->jnt_qposadr[1]]);
  EXPECT_EQ(values(m, d, ballquat), vec(d->qpos + m->jnt_qposadr[2], 4));
  EXPECT_EQ(values(m, d, com), vec(d->subtree_com + 3 * a.arm, 3));
  kxNum field[3];
  kxu_rotVecMatT(field, m->opt.magnetic, R);
  EXPECT_EQ(values(m, d, magnet), vec(field, 3));
}

// Velocities against central differences of the positions they belong to:
// linear velocity = d pos / dt, angular velocity w from dR/dt R' = [w]x,
// local versions rotated by R'.
TEST(Sensor, VelocitySensorsMatchFiniteDifferences) {
  Arm a;
  ModelBuilder& b = a.b;
  const int linvel = b.sensor(sensor(kxSENS_FRAMELINVEL, kxOBJ_GEOM, a.geom));
  const int angvel = b.sensor(sensor(kxSENS_FRAMEANGVEL, kxOBJ_GEOM, a.geom));
  const int velocimeter = b.sensor(sensor(kxSENS_VELOCIMETER, kxOBJ_SITE, a.site));
  const int gyro = b.sensor(sensor(kxSENS_GYRO, kxOBJ_SITE, a.site));
  const int subtreevel = b.sensor(sensor(kxSENS_SUBTREELINVEL, kxOBJ_BODY, a.arm));
  const int jointvel = b.sensor(sensor(kxSENS_JOINTVEL, kxOBJ_JOINT, a.hinge));
  const int ballvel = b.sensor(sensor(kxSENS_BALLANGVEL, kxOBJ_JOINT, a.balljnt));
  Sim s(b.build());
  const kxModel* m = s.m;
  kxData* d = s.d;
  kxtest::randomState(m, d, 12);
  const kxNum h = 1e-6;
  std::vector<kxNum> gpos[2], gmat[2], spos[2], smat[2], com[2];
  for (int side = 0; side < 2; side++) {
    kxtest::atAdvancedPositions(m, d, side ? h : -h, [&] {
      kx_kinematics(m, d);
      kx_comPos(m, d);
      gpos[side] = vec(d->geom_xpos, 3);
      gmat[side] = vec(d->geom_xmat, 9);
      spos[side] = vec(d->site_xpos, 3);
      smat[side] = vec(d->site_xmat, 9);
      com[side] = vec(d->subtree_com + 3 * a.arm, 3);
    });
  }
  kx_forward(m, d);

  auto rate = [h](const std::vector<kxNum>* x) {
    std::vector<kxNum> r(x[0].size());
    for (size_t k = 0; k < r.size(); k++)
      r[k] = (x[1][k] - x[0][k]) / (2 * h);
    return r;
  };
  // w from (dR/dt) R': the skew part, read off below the diagonal.
  auto omega = [&rate](const std::vector<kxNum>* mat, const kxNum* R) {
    const std::vector<kxNum> dR = rate(mat);
    kxNum W[9];
    kxu_mulMatMatT(W, dR.data(), R, 3, 3, 3);
    return std::vector<kxNum>{W[7], W[2], W[3]};
  };
  auto local = [](const std::vector<kxNum>& v, const kxNum* R) {
    std::vector<kxNum> r(3);
    kxu_rotVecMatT(r.data(), v.data(), R);
    return r;
  };
  const kxNum tol = 1e-7;
  EXPECT_LT(maxDiff(values(m, d, linvel), rate(gpos)), tol);
  EXPECT_LT(maxDiff(values(m, d, angvel), omega(gmat, d->geom_xmat)), tol);
  EXPECT_LT(maxDiff(values(m, d, velocimeter), local(rate(spos), d->site_xmat)), tol);
  EXPECT_LT(maxDiff(values(m, d, gyro), local(omega(smat, d->site_xmat), d->site_xmat)), tol);
  EXPECT_LT(maxDiff(values(m, d, subtreevel), rate(com)), tol);
  EXPECT_EQ(values(m, d, jointvel)[0], d->qvel[m->jnt_dofadr[1]]);
  EXPECT_EQ(values(m, d, ballvel), vec(d->qvel + m->jnt_dofadr[2], 3));
}

// The angular momentum of a subtree about its centre of mass, summed body
// by body from each body's velocity at its centre of mass:
//   L = sum I_j w_j + (xipos_j - c) x m_j (v_j - v_c).
TEST(Sensor, SubtreeAngularMomentumIsTheSumOverItsBodies) {
  Arm a;
  const int angmom = a.b.sensor(sensor(kxSENS_SUBTREEANGMOM, kxOBJ_BODY, a.root));
  Sim s(a.b.build());
  const kxModel* m = s.m;
  kxData* d = s.d;
  kxtest::randomState(m, d, 31);
  kx_forward(m, d);

  const kxNum* c = d->subtree_com + 3 * a.root;
  const kxNum* vc = d->subtree_linvel + 3 * a.root;
  kxNum L[3] = {0, 0, 0};
  for (int i = 1; i < m->nbody; i++) {
    kxNum v[6], local[3], Iw[3], r[3], dv[3], cross[3];
    kx_objectVelocity(m, d, kxOBJ_BODY, i, v, 0);
    kxu_rotVecMatT(local, v, d->ximat + 9 * i);
    for (int k = 0; k < 3; k++)
      local[k] *= m->body_inertia[3 * i + k];
    kxu_rotVecMat(Iw, local, d->ximat + 9 * i);
    kxu_sub3(r, d->xipos + 3 * i, c);
    kxu_sub3(dv, v + 3, vc);
    kxu_scl3(dv, dv, m->body_mass[i]);
    kxu_cross(cross, r, dv);
    for (int k = 0; k < 3; k++)
      L[k] += Iw[k] + cross[k];
  }
  EXPECT_LT(maxDiff(values(m, d, angmom), vec(L, 3)), 1e-12);
}

// A subtree without mass takes its body's own velocity instead of 0/0.
TEST(Sensor, MasslessSubtreeTakesItsBodyVelocity) {
  ModelBuilder b;
  int root = b.body(0, {0, 0, 1}, kIdentity, 1);
  b.joint(root, kxJNT_FREE);
  int tip = b.body(root, {0.5, 0, 0}, kIdentity, 0, {0, 0, 0});
  b.joint(tip, kxJNT_HINGE, {0, 0, 1});
  const int linvel = b.sensor(sensor(kxSENS_SUBTREELINVEL, kxOBJ_BODY, tip));
  Sim s(b.build());
  kxtest::randomState(s.m, s.d, 2);
  kx_forward(s.m, s.d);
  kxNum v[6];
  kx_objectVelocity(s.m, s.d, kxOBJ_BODY, tip, v, 0);
  EXPECT_EQ(values(s.m, s.d, linvel), vec(v + 3, 3));
  for (int k = 0; k < 3 * s.m->nbody; k++) {
    EXPECT_TRUE(std::isfinite(s.d->subtree_angmom[k]));
  }
}

// Tendon and actuator sensors read the tendon and transmission outputs of
// their stage: a fixed tendon 2 q on a slide, an actuator of gear 3 on it.
TEST(Sensor, TendonAndActuatorSensors) {
  ModelBuilder b;
  int body = b.body(0, {0, 0, 0}, kIdentity, 2);
  int slide = b.joint(body, kxJNT_SLIDE, {1, 0, 0});
  int tendon = b.tendon({{kxWRAP_JOINT, slide, 2}});
  ModelBuilder::Actuator act;
  act.trnid[0] = slide;
  act.gear = {3, 0, 0, 0, 0, 0};
  int actuator = b.actuator(act);
  const int ids[5] = {
      b.sensor(sensor(kxSENS_TENDONPOS, kxOBJ_TENDON, tendon)),
      b.sensor(sensor(kxSENS_TENDONVEL, kxOBJ_TENDON, tendon)),
      b.sensor(sensor(kxSENS_ACTUATORPOS, kxOBJ_ACTUATOR, actuator)),
      b.sensor(sensor(kxSENS_ACTUATORVEL, kxOBJ_ACTUATOR, actuator)),
      b.sensor(sensor(kxSENS_ACTUATORFRC, kxOBJ_ACTUATOR, actuator)),
  };
  Sim s(b.build());
  s.d->qpos[0] = 0.25;
  s.d->qvel[0] = -0.5;
  s.d->ctrl[0] = 1.5;
  kx_forward(s.m, s.d);
  const kxNum expected[5] = {0.5, -1, 0.75, -1.5, 1.5};
  for (int k = 0; k < 5; k++) {
    EXPECT_NEAR(values(s.m, s.d, ids[k])[0], expected[k], 1e-15) << k;
  }
}

//---------------------------------- acceleration -------------------------------

// A pendulum hanging at rest: its support accelerates it upward by g
// against gravity, so an accelerometer reads +g along the world's z axis in
// its own axes, and the force sensor reads the weight m g carried by the
// joint (no torque about a point below the pivot). In free fall both read 0.
TEST(Sensor, AccelerometerAndForceAtRestAndInFreeFall) {
  const kxNum mass = 1.5, g = 9.81;
  for (bool fixed : {true, false}) {
    ModelBuilder b;
    int body = b.body(0, {0, 0, 1}, kIdentity, mass, {0.01, 0.01, 0.01}, {0, 0, -0.5});
    b.joint(body, fixed ? kxJNT_HINGE : kxJNT_FREE, {0, 1, 0});
    const int site = b.site(body, {0, 0, -0.5}, kTilt);
    const int acc = b.sensor(sensor(kxSENS_ACCELEROMETER, kxOBJ_SITE, site));
    const int force = b.sensor(sensor(kxSENS_FORCE, kxOBJ_SITE, site));
    const int torque = b.sensor(sensor(kxSENS_TORQUE, kxOBJ_SITE, site));
    Sim s(b.build());
    kx_forward(s.m, s.d);
    const kxNum up[3] = {0, 0, g}, weight[3] = {0, 0, mass * g};
    kxNum expectAcc[3] = {0, 0, 0}, expectForce[3] = {0, 0, 0};
    if (fixed) {
      kxu_rotVecMatT(expectAcc, up, s.d->site_xmat);
      kxu_rotVecMatT(expectForce, weight, s.d->site_xmat);
    }
    EXPECT_LT(maxDiff(values(s.m, s.d, acc), vec(expectAcc, 3)), 1e-12) << fixed;
    EXPECT_LT(maxDiff(values(s.m, s.d, force), vec(expectForce, 3)), 1e-12) << fixed;
    EXPECT_LT(kxtest::maxAbs(values(s.m, s.d, torque)), 1e-12) << fixed;
  }
}

// Frame accelerations in global axes are measured against free fall (the
// world accelerates by -g in the recursion), like an accelerometer's: a free
// body released from rest reads 0 and does not turn; with an applied upward
// force F it reads F / m.
TEST(Sensor, FrameAccelerationOfAFallingBody) {
  ModelBuilder b;
  int body = b.body(0, {0, 0, 1}, kTilt, 1, {0.01, 0.02, 0.03});
  b.joint(body, kxJNT_FREE);
  const int lin = b.sensor(sensor(kxSENS_FRAMELINACC, kxOBJ_XBODY, body));
  const int ang = b.sensor(sensor(kxSENS_FRAMEANGACC, kxOBJ_XBODY, body));
  Sim s(b.build());
  kx_forward(s.m, s.d);
  EXPECT_LT(kxtest::maxAbs(values(s.m, s.d, lin)), 1e-12);
  EXPECT_LT(kxtest::maxAbs(values(s.m, s.d, ang)), 1e-12);
  s.d->xfrc_applied[6 + 2] = 4;
  kx_forward(s.m, s.d);
  EXPECT_LT(maxDiff(values(s.m, s.d, lin), {0, 0, 4}), 1e-12);
  EXPECT_LT(kxtest::maxAbs(values(s.m, s.d, ang)), 1e-12);
}

//---------------------------------- touch --------------------------------------

// Touch sensors on hand-made contacts: the elliptic cones store each
// contact's force directly in its rows (normal first).
struct TouchCase {
  const char* name;
  int sitetype;
  Vec3 size;
  Vec3 pos;         // contact point
  Vec3 normal;      // frame row 0, from geom1 (the world's) to geom2 (the box's)
  int efc_address;  // -1: excluded from the rows
  kxNum expected;   // value with a normal force of 5
};

class Touch : public ::testing::TestWithParam<TouchCase> {};

TEST_P(Touch, CountsContactsInItsZone) {
  const TouchCase& c = GetParam();
  ModelBuilder b;
  int floor = b.geom(0, kxGEOM_PLANE, {0, 0, 0}, kIdentity, {1, 1, 0.1});
  int box = b.body(0, {0, 0, 0.1}, kIdentity, 1);
  b.joint(box, kxJNT_FREE);
  int boxgeom = b.geom(box, kxGEOM_BOX);
  int site = b.site(box, {0, 0, -0.1}, kIdentity, "", kxGEOM_BOX, {1, 1, 1});
  b.sensor(sensor(kxSENS_TOUCH, kxOBJ_SITE, site));
  Sim s(b.build(10000, 4, 12));
  // The engine measures a zone of any site type; the compiler admits boxes
  // and ellipsoids only, so the zone is written in as a host may.
  s.m->site_type[site] = c.sitetype;
  std::copy(c.size.begin(), c.size.end(), s.m->site_size + 3 * site);
  s.m->opt.solver = kxSOL_ELLIPTIC;
  kx_forward(s.m, s.d);

  kxContact& con = s.d->contact[0];
  std::memset(&con, 0, sizeof(con));
  con.geom1 = floor;
  con.geom2 = boxgeom;
  con.dim = 3;
  con.efc_address = c.efc_address;
  std::copy(c.pos.begin(), c.pos.end(), con.pos);
  kxNum t1[3], t2[3];
  kxu_copy3(con.frame, c.normal.data());
  const kxNum ref[3] = {0.3, 0.1, 0.9};
  kxu_cross(t1, con.frame, ref);
  kxu_normalize3(t1);
  kxu_cross(t2, con.frame, t1);
  kxu_copy3(con.frame + 3, t1);
  kxu_copy3(con.frame + 6, t2);
  s.d->ncon = 1;
  s.d->efc_force[0] = 5;
  s.d->efc_force[1] = 0.5;
  s.d->efc_force[2] = -0.25;
  kx_sensorAcc(s.m, s.d);
  EXPECT_EQ(s.d->sensordata[0], c.expected);
}

const Vec3 kUp = {0, 0, 1};
INSTANTIATE_TEST_SUITE_P(
    Sensor, Touch,
    ::testing::Values(
        TouchCase{"PointInSphere", kxGEOM_SPHERE, {0.2, 0, 0}, {0.1, 0, 0}, kUp, 0, 5},
        // A sphere's unused sizes are zero: only the radius counts.
        TouchCase{
            "PointOutsideSphereForceMisses", kxGEOM_SPHERE, {0.2, 0, 0}, {0, 0.5, 0}, kUp, 0, 0},
        // Outside the box, but the force line passes through its scaled sphere.
        TouchCase{"LineThroughZone", kxGEOM_BOX, {0.2, 0.2, 0.2}, {0, 0, -0.5}, kUp, 0, 5},
        TouchCase{
            "PointInBoxCorner", kxGEOM_BOX, {0.2, 0.3, 0.1}, {0.19, -0.29, -0.09}, {1, 0, 0}, 0, 5},
        TouchCase{
            "OutsideBoxLineMisses", kxGEOM_BOX, {0.2, 0.2, 0.2}, {0.5, 0, -0.1}, {0, 0, 1}, 0, 0},
        TouchCase{"ExcludedFromRows", kxGEOM_SPHERE, {0.2, 0, 0}, {0, 0, -0.1}, kUp, -1, 0},
        TouchCase{
            "CapsuleAlongZ", kxGEOM_CAPSULE, {0.05, 0.2, 0}, {0.01, 0, 0.2}, {1, 0, 0}, 0, 5}),
    [](const auto& info) { return std::string(info.param.name); });

//---------------------------------- flags, hook and noise ----------------------

TEST(Sensor, DisabledSensorsZeroThePositionStageOnly) {
  Arm a;
  a.b.sensor(sensor(kxSENS_FRAMEPOS, kxOBJ_SITE, a.site));
  a.b.sensor(sensor(kxSENS_GYRO, kxOBJ_SITE, a.site));
  a.b.sensor(sensor(kxSENS_ACCELEROMETER, kxOBJ_SITE, a.site));
  Sim s(a.b.build());
  kxtest::randomState(s.m, s.d, 6);
  kx_forward(s.m, s.d);
  s.m->opt.disableflags |= kxDSBL_SENSOR;

  const int n = 6 * s.m->nbody;
  std::vector<kxNum> before(s.d->sensordata, s.d->sensordata + s.m->nsensordata);
  std::vector<kxNum> cacc(s.d->cacc, s.d->cacc + n);
  kx_sensorVel(s.m, s.d);
  kx_sensorAcc(s.m, s.d);
  EXPECT_EQ(vec(s.d->sensordata, s.m->nsensordata), before);
  EXPECT_EQ(vec(s.d->cacc, n), cacc);

  kx_sensorPos(s.m, s.d);
  EXPECT_TRUE(kxu_isZero(s.d->sensordata, s.m->nsensordata));
  for (const kxNum* a6 : {s.d->cacc, s.d->cfrc_int, s.d->cfrc_ext}) {
    EXPECT_TRUE(kxu_isZero(a6, n));
  }
  EXPECT_TRUE(kxu_isZero(s.d->subtree_linvel, 3 * s.m->nbody));
  EXPECT_TRUE(kxu_isZero(s.d->subtree_angmom, 3 * s.m->nbody));
}

// The subtree and post-constraint passes run only for models whose sensors
// read them; kx_subtreeVel and kx_rnePostConstraint give a host the same
// values on demand.
TEST(Sensor, SubtreeAndPostConstraintPassesRunOnlyWhenRead) {
  Arm plain;
  Arm read;
  read.b.sensor(sensor(kxSENS_SUBTREELINVEL, kxOBJ_BODY, read.root));
  read.b.sensor(sensor(kxSENS_ACCELEROMETER, kxOBJ_SITE, read.site));
  Sim a(plain.b.build());
  Sim b(read.b.build());
  for (Sim* s : {&a, &b}) {
    kxtest::randomState(s->m, s->d, 8);
    kx_forward(s->m, s->d);
  }
  const int n3 = 3 * a.m->nbody, n6 = 6 * a.m->nbody;
  EXPECT_TRUE(kxu_isZero(a.d->subtree_linvel, n3));
  EXPECT_TRUE(kxu_isZero(a.d->cacc, n6));
  EXPECT_FALSE(kxu_isZero(b.d->subtree_linvel, n3));
  EXPECT_FALSE(kxu_isZero(b.d->cacc, n6));

  kx_subtreeVel(a.m, a.d);
  kx_rnePostConstraint(a.m, a.d);
  EXPECT_EQ(vec(a.d->subtree_linvel, n3), vec(b.d->subtree_linvel, n3));
  EXPECT_EQ(vec(a.d->subtree_angmom, n3), vec(b.d->subtree_angmom, n3));
  for (const auto field : {&kxData::cacc, &kxData::cfrc_int, &kxData::cfrc_ext}) {
    EXPECT_EQ(vec(a.d->*field, n6), vec(b.d->*field, n6));
  }
}

std::vector<int> hookStages;
void userSensor(const kxModel* m, kxData* d, int stage) {
  hookStages.push_back(stage);
  for (int i = 0; i < m->nsensor; i++) {
    if (m->sensor_type[i] == kxSENS_USER && m->sensor_needstage[i] == stage) {
      d->sensordata[m->sensor_adr[i]] = 10 * stage;
    }
  }
}

// The hook runs once in each stage that has user sensors.
TEST(Sensor, UserSensorsCallTheHookInTheirStage) {
  Arm a;
  a.b.sensor({kxSENS_USER, kxOBJ_BODY, 0, 1, kxSTAGE_VEL});
  a.b.sensor({kxSENS_USER, kxOBJ_BODY, 0, 2, kxSTAGE_ACC});
  a.b.sensor(sensor(kxSENS_FRAMEPOS, kxOBJ_SITE, a.site));
  Sim s(a.b.build());
  hookStages.clear();
  kxcb_sensor = userSensor;
  kx_forward(s.m, s.d);
  kxcb_sensor = nullptr;
  EXPECT_EQ(hookStages, (std::vector<int>{kxSTAGE_VEL, kxSTAGE_ACC}));
  EXPECT_EQ(s.d->sensordata[0], 10 * kxSTAGE_VEL);
  EXPECT_EQ(s.d->sensordata[1], 10 * kxSTAGE_ACC);
}

// Noise: none where sigma is 0; real values move; axes and quaternions are
// rotated, so they stay unit.
TEST(Sensor, NoiseKeepsExactValuesAtZeroSigmaAndUnitRotations) {
  Arm a;
  const int exact = a.b.sensor(sensor(kxSENS_FRAMEPOS, kxOBJ_SITE, a.site, 0));
  const int noisy = a.b.sensor(sensor(kxSENS_FRAMEPOS, kxOBJ_SITE, a.site, 0.1));
  const int axis = a.b.sensor(sensor(kxSENS_FRAMEZAXIS, kxOBJ_SITE, a.site, 0.1));
  const int quat = a.b.sensor(sensor(kxSENS_FRAMEQUAT, kxOBJ_SITE, a.site, 0.1));
  Sim s(a.b.build());
  s.m->opt.enableflags |= kxENBL_SENSORNOISE;
  kx_forward(s.m, s.d);
  const kxNum* R = s.d->site_xmat;
  EXPECT_EQ(values(s.m, s.d, exact), vec(s.d->site_xpos, 3));
  EXPECT_NE(values(s.m, s.d, noisy), vec(s.d->site_xpos, 3));
  EXPECT_LT(maxDiff(values(s.m, s.d, noisy), vec(s.d->site_xpos, 3)), 1);
  const std::vector<kxNum> z = values(s.m, s.d, axis), q = values(s.m, s.d, quat);
  EXPECT_NE(z, (std::vector<kxNum>{R[2], R[5], R[8]}));
  EXPECT_NEAR(kxu_norm(z.data(), 3), 1, 1e-12);
  EXPECT_NEAR(kxu_norm(q.data(), 4), 1, 1e-12);
}

// The noise of a data object comes from its own stream: seeded by
// kx_seedNoise, restarted by a reset, untouched by other data objects and
// never drawing from the process-wide generator of kxu_standardNormal.
struct NoisyArm {
  Arm a;
  kxModel* m;
  NoisyArm() {
    a.b.sensor(sensor(kxSENS_FRAMEPOS, kxOBJ_SITE, a.site, 0.1));
    a.b.sensor(sensor(kxSENS_FRAMEQUAT, kxOBJ_SITE, a.site, 0.1));
    a.b.sensor(sensor(kxSENS_GYRO, kxOBJ_SITE, a.site, 0.1));
    m = a.b.build();
    m->opt.enableflags |= kxENBL_SENSORNOISE;
  }
  ~NoisyArm() { kx_deleteModel(m); }
  // sensordata after each of n steps from the initial state
  std::vector<kxNum> run(kxData* d, int n) const {
    std::vector<kxNum> out;
    for (int i = 0; i < n; i++) {
      kx_step(m, d);
      out.insert(out.end(), d->sensordata, d->sensordata + m->nsensordata);
    }
    return out;
  }
};

TEST(Sensor, NoiseStreamBelongsToTheDataObject) {
  NoisyArm arm;
  const kxModel* m = arm.m;
  kxData* d = kx_makeData(m);
  kxData* other = kx_makeData(m);
  EXPECT_EQ(d->noise_seed, 1u);
  kx_seedNoise(d, 7);
  const std::vector<kxNum> alone = arm.run(d, 20);

  // Interleaved with another noisy data object and with draws from the
  // process-wide generator, the trajectory is the same; the process-wide
  // sequence is not advanced by the steps.
  kx_srand(5);
  const int nextGlobal = kx_rand();
  kx_srand(5);
  kx_resetData(m, d);
  EXPECT_EQ(d->noise_seed, 7u);
  std::vector<kxNum> interleaved;
  for (int i = 0; i < 20; i++) {
    kx_step(m, other);
    kx_step(m, d);
    interleaved.insert(interleaved.end(), d->sensordata, d->sensordata + m->nsensordata);
  }
  EXPECT_EQ(interleaved, alone);
  EXPECT_EQ(kx_rand(), nextGlobal);

  // A copy continues the same stream; another seed gives other noise.
  kxData* copy = kx_copyData(nullptr, m, d);
  EXPECT_EQ(arm.run(copy, 5), arm.run(d, 5));
  kx_seedNoise(other, 8);
  kx_resetData(m, other);
  EXPECT_NE(arm.run(other, 20), alone);
  kx_deleteData(copy);
  kx_deleteData(other);
  kx_deleteData(d);
}

// The owned stream gives exactly the process-wide sequence from the same state.
TEST(Sensor, OwnedNormalStreamMatchesTheGlobalSequence) {
  for (unsigned seed : {1u, 123u, 4000000000u}) {
    kx_srand(seed);
    unsigned state = seed;
    for (int i = 0; i < 100; i++) {
      kxNum g2 = 0, s2 = 0;
      const kxNum g1 = kxu_standardNormal(&g2);
      EXPECT_EQ(kx_standardNormalState(&state, &s2), g1);
      EXPECT_EQ(s2, g2);
    }
  }
}

// Threads stepping their own data objects reproduce the sequential noise,
// whichever thread runs which seed (and race on nothing, under TSan).
TEST(SensorThreads, NoiseOfConcurrentDataObjectsDependsOnlyOnTheirSeeds) {
  NoisyArm arm;
  constexpr int kThreads = 4;
  std::vector<std::vector<kxNum>> expect(kThreads), got(kThreads);
  for (int t = 0; t < kThreads; t++) {
    kxData* d = kx_makeData(arm.m);
    kx_seedNoise(d, 100 + t);
    expect[t] = arm.run(d, 50);
    kx_deleteData(d);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      kxData* d = kx_makeData(arm.m);
      kx_seedNoise(d, 100 + kThreads - 1 - t);
      got[kThreads - 1 - t] = arm.run(d, 50);
      kx_deleteData(d);
    });
  }
  for (std::thread& th : threads) {
    th.join();
  }
  EXPECT_EQ(got, expect);
}

TEST(Sensor, WrongStageTypeIsFatal) {
  kxtest::RecordingHandlers handlers;
  Arm a;
  a.b.sensor(sensor(kxSENS_GYRO, kxOBJ_SITE, a.site));
  Sim s(a.b.build());
  s.m->sensor_needstage[0] = kxSTAGE_POS;  // a host's edit; the compiler sets the velocity stage
  kx_kinematics(s.m, s.d);
  kx_sensorPos(s.m, s.d);
  ASSERT_EQ(handlers.errors().size(), 1u);
  EXPECT_EQ(handlers.errors()[0], "Invalid type in POS stage, sensor 0");
}

//---------------------------------- energy -------------------------------------

// Potential energy: -m g . xipos per body plus k/2 angle^2 for a ball joint,
// the angle taken the short way (270 degrees counts as -90); kinetic energy
// 1/2 v' M v against the dense M.
TEST(Energy, PotentialAndKineticAgainstClosedForms) {
  ModelBuilder b;
  int body = b.body(0, {0, 0, 2}, kIdentity, 3, {0.1, 0.2, 0.3}, {0, 0, -0.5});
  b.joint(body, kxJNT_BALL);
  Sim s(b.build());
  const kxNum k = 7;
  s.m->jnt_stiffness[0] = k;
  s.m->opt.enableflags |= kxENBL_ENERGY;
  s.m->opt.disableflags |= kxDSBL_GRAVITY;

  // At the spring pose.
  kx_forward(s.m, s.d);
  EXPECT_EQ(s.d->energy[0], 0);
  EXPECT_EQ(s.d->energy[1], 0);

  // Rotated by 270 degrees about x, moving.
  const kxNum axis[3] = {1, 0, 0};
  kxu_axisAngle2Quat(s.d->qpos, axis, 1.5 * kPi);
  s.d->qvel[0] = 0.4;
  s.d->qvel[1] = -0.2;
  s.d->qvel[2] = 0.7;
  kx_forward(s.m, s.d);
  EXPECT_NEAR(s.d->energy[0], 0.5 * k * (kPi / 2) * (kPi / 2), 1e-12);
  const std::vector<kxNum> M = kxtest::denseM(s.m, s.d);
  kxNum kinetic = 0;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      kinetic += 0.5 * s.d->qvel[i] * M[3 * i + j] * s.d->qvel[j];
  EXPECT_NEAR(s.d->energy[1], kinetic, 1e-14);

  // Gravity: the centre of mass at height 2 - 0.5 cos(angle) ... read from xipos.
  s.m->opt.disableflags &= ~kxDSBL_GRAVITY;
  kx_forward(s.m, s.d);
  EXPECT_NEAR(s.d->energy[0], 0.5 * k * (kPi / 2) * (kPi / 2) + 3 * 9.81 * s.d->xipos[5], 1e-12);

  // No spring energy with passive forces off; nothing with the flag off.
  s.m->opt.disableflags |= kxDSBL_PASSIVE;
  kx_forward(s.m, s.d);
  EXPECT_NEAR(s.d->energy[0], 3 * 9.81 * s.d->xipos[5], 1e-12);
  s.m->opt.enableflags &= ~kxENBL_ENERGY;
  kx_forward(s.m, s.d);
  EXPECT_EQ(s.d->energy[0], 0);
  EXPECT_EQ(s.d->energy[1], 0);
}

// Kinetic energy 1/2 qvel' M qvel on a shallow and a deep chain (the deep
// one sums it by bodies), with armature.
TEST(Energy, KineticIsHalfQvelMQvelOnShallowAndDeepTrees) {
  for (int n : {5, 40}) {
    Sim s(kxtest::makeHingeChain(n));
    s.m->opt.enableflags |= kxENBL_ENERGY;
    for (int i = 0; i < n; i++)
      s.m->dof_armature[i] = 0.01 * (i % 3);
    kxtest::randomState(s.m, s.d, 40 + n);
    kx_forward(s.m, s.d);
    const std::vector<kxNum> M = kxtest::denseM(s.m, s.d);
    kxNum kinetic = 0;
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++)
        kinetic += 0.5 * s.d->qvel[i] * M[n * i + j] * s.d->qvel[j];
    ASSERT_GT(kinetic, 0);
    EXPECT_NEAR(s.d->energy[1], kinetic, 1e-12 * kinetic) << n;
  }
}

// Free and hinge springs: k/2 |dx|^2 plus the rotation, and k/2 dq^2.
TEST(Energy, FreeAndHingeSprings) {
  ModelBuilder b;
  int root = b.body(0, {0, 0, 1}, kIdentity, 1);
  b.joint(root, kxJNT_FREE);
  int arm = b.body(root, {0.2, 0, 0}, kIdentity, 1);
  b.joint(arm, kxJNT_HINGE, {0, 0, 1});
  Sim s(b.build());
  s.m->jnt_stiffness[0] = 2;
  s.m->jnt_stiffness[1] = 5;
  s.m->qpos_spring[7] = 0.1;
  s.m->opt.enableflags |= kxENBL_ENERGY;
  s.m->opt.disableflags |= kxDSBL_GRAVITY;
  s.d->qpos[0] += 0.3;
  s.d->qpos[2] -= 0.4;
  const kxNum axis[3] = {0, 0, 1};
  kxu_axisAngle2Quat(s.d->qpos + 3, axis, 0.6);
  s.d->qpos[7] = 0.5;
  kx_forward(s.m, s.d);
  EXPECT_NEAR(s.d->energy[0], 0.5 * 2 * (0.09 + 0.16) + 0.5 * 2 * 0.36 + 0.5 * 5 * 0.16, 1e-12);
}

// A tendon spring adds k/2 (length - lengthspring)^2: a fixed tendon 2 q.
TEST(Energy, TendonSpring) {
  ModelBuilder b;
  int body = b.body(0, {0, 0, 0}, kIdentity, 2);
  int slide = b.joint(body, kxJNT_SLIDE, {1, 0, 0});
  b.tendon({{kxWRAP_JOINT, slide, 2}}, 3, 0, 0.1);
  Sim s(b.build());
  s.m->opt.enableflags |= kxENBL_ENERGY;
  s.m->opt.disableflags |= kxDSBL_GRAVITY;
  s.d->qpos[0] = 0.25;
  kx_forward(s.m, s.d);
  EXPECT_NEAR(s.d->energy[0], 0.5 * 3 * 0.4 * 0.4, 1e-15);
}

}  // namespace
