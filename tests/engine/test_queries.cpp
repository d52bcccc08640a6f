// Queries on a model and a state: generalised forces of Cartesian forces,
// object velocities and accelerations, contact forces, position arithmetic,
// names, local-to-global poses and the total mass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/query_fixture.h"
#include "fixtures/model_builder.h"
#include "kivaro.h"

namespace {

using kxtest::ModelBuilder;
using kxtest::randomConfig;
using kxtest::RecordingHandlers;
using kxtest::Sim;

const kxNum kPi = 3.14159265358979323846;

// Products and sums of a few dozen numbers of order 1 (or, for velocities,
// of order 10): rounding stays near 1e-14; 1e-12 leaves a wide margin.
constexpr kxNum kTol = 1e-12;

const kxtest::Quat kTilt = {std::cos(0.2), std::sin(0.2), 0, 0};
const kxtest::Quat kTwist = {std::cos(0.4), 0, std::sin(0.4) * 0.6, std::sin(0.4) * 0.8};

// Free root, ball arm, hinge-and-slide hand; a geom, a site and a camera on
// rotated frames, and a body welded to the hand.
kxModel* motionTree() {
  ModelBuilder b;
  int root = b.body(0, {0.1, -0.2, 1}, kTilt, 2, {0.3, 0.2, 0.1}, {0.02, 0, 0});
  b.joint(root, kxJNT_FREE);
  int arm =
      b.body(root, {0.3, 0, 0}, kxtest::kIdentity, 0.7, {0.01, 0.02, 0.03}, {0.1, 0.02, 0}, kTwist);
  b.joint(arm, kxJNT_BALL, {0, 0, 1}, {-0.05, 0, 0});
  int hand = b.body(arm, {0.2, 0.1, 0}, kTilt, 0.4, {0.01, 0.01, 0.02}, {0, 0, -0.05});
  b.joint(hand, kxJNT_HINGE, {0.6, 0, 0.8}, {0, 0.05, 0});
  b.joint(hand, kxJNT_SLIDE, {0, 1, 0});
  int finger = b.body(hand, {0, 0.1, 0}, kTwist, 0.1);
  b.geom(arm, kxGEOM_SPHERE, {0.05, 0, 0}, kTwist);
  b.site(finger, {0.05, 0.02, 0}, kTilt);
  b.camera(hand, kxCAMLIGHT_FIXED, {0, 0.1, 0.05}, kTwist);
  return b.build();
}

// Poses and velocities at a random state.
void randomState(Sim& s, int seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<kxNum> u(-2, 2);
  randomConfig(s.m, s.d->qpos, gen);
  for (int v = 0; v < s.m->nv; v++) {
    s.d->qvel[v] = u(gen);
  }
  s.positions();
  kx_camlight(s.m, s.d);
  kx_comVel(s.m, s.d);
}

//---------------------------------- kx_applyFT --------------------------------

// The generalised force of (f, t) at p on body b is J(p)' f + Jr' t, added
// to the target.
TEST(QueriesApplyFT, EqualsJacobianTransposeTimesForce) {
  Sim s(kxtest::makeHumanoidTree());
  const kxModel* m = s.m;
  const int nv = m->nv;
  std::mt19937 gen(3);
  std::uniform_real_distribution<kxNum> u(-1, 1);
  randomConfig(m, s.d->qpos, gen);
  s.positions();

  std::vector<kxNum> jacp(3 * nv), jacr(3 * nv);
  for (int b = 0; b < m->nbody; b++) {
    SCOPED_TRACE("body " + std::to_string(b));
    // One exactly zero component, which is skipped.
    const kxNum force[3] = {u(gen), 0, u(gen)}, torque[3] = {u(gen), u(gen), u(gen)};
    const kxNum point[3] = {u(gen), u(gen), 1 + u(gen)};
    std::vector<kxNum> base(nv);
    for (int v = 0; v < nv; v++) {
      base[v] = u(gen);
    }
    std::vector<kxNum> target = base, expect = base;
    kx_jac(m, s.d, jacp.data(), jacr.data(), point, b);
    for (int v = 0; v < nv; v++) {
      for (int k = 0; k < 3; k++) {
        expect[v] += jacp[k * nv + v] * force[k] + jacr[k * nv + v] * torque[k];
      }
    }
    kx_applyFT(m, s.d, force, torque, point, b, target.data());
    EXPECT_EQ(s.d->pstack, 0);
    for (int v = 0; v < nv; v++) {
      EXPECT_NEAR(target[v], expect[v], kTol) << v;
    }

    // Force only and torque only add their own halves.
    std::vector<kxNum> halves(nv, 0);
    kx_applyFT(m, s.d, force, nullptr, point, b, halves.data());
    kx_applyFT(m, s.d, nullptr, torque, point, b, halves.data());
    for (int v = 0; v < nv; v++) {
      EXPECT_NEAR(halves[v], expect[v] - base[v], kTol) << v;
    }
  }
}

TEST(QueriesApplyFT, NothingToAdd) {
  Sim s(kxtest::makeHumanoidTree());
  s.positions();
  const kxNum force[3] = {1, 2, 3}, point[3] = {0, 0, 1};
  std::vector<kxNum> target(s.m->nv, 0.5);
  kx_applyFT(s.m, s.d, nullptr, nullptr, point, 5, target.data());
  kx_applyFT(s.m, s.d, force, force, point, 0, target.data());
  for (kxNum t : target) {
    EXPECT_EQ(t, 0.5);
  }
}

// An invalid body and an exhausted stack are fatal errors; the target stays
// untouched and the stack is given back, also when the handler throws.
TEST(QueriesApplyFT, Errors) {
  Sim s(kxtest::makeHumanoidTree());
  s.positions();
  const kxNum force[3] = {1, 2, 3}, point[3] = {0, 0, 1};
  std::vector<kxNum> target(s.m->nv, 0.5);
  {
    RecordingHandlers errors;
    kx_applyFT(s.m, s.d, force, force, point, s.m->nbody, target.data());
    kx_applyFT(s.m, s.d, force, force, point, -1, target.data());
    ASSERT_EQ(RecordingHandlers::errors().size(), 2u);
    EXPECT_EQ(RecordingHandlers::errors()[0],
              "Invalid body " + std::to_string(s.m->nbody) + " in applyFT");
    EXPECT_EQ(RecordingHandlers::errors()[1], "Invalid body -1 in applyFT");
  }
  EXPECT_EQ(s.d->pstack, 0);
  {
    // 16 free numbers hold the chain indices but not its Jacobian columns.
    RecordingHandlers errors;
    const int used = s.d->nstack - 16;
    s.d->pstack = used;
    kx_applyFT(s.m, s.d, force, force, point, 5, target.data());
    ASSERT_EQ(RecordingHandlers::errors().size(), 1u);
    EXPECT_EQ(RecordingHandlers::errors()[0], "Stack overflow");
    EXPECT_EQ(s.d->pstack, used);
    s.d->pstack = 0;
  }
  kxu_user_error = kxtest::throwEngineError;
  EXPECT_THROW(kx_applyFT(s.m, s.d, force, force, point, 99, target.data()), std::runtime_error);
  kxu_clearHandlers();
  EXPECT_EQ(s.d->pstack, 0);
  for (kxNum t : target) {
    EXPECT_EQ(t, 0.5);
  }
}

//---------------------------------- object velocity and acceleration ----------

struct Object {
  int type, id;
  const char* name;
};

// Position, orientation and body of an object, looked up independently.
void objectPose(const kxModel* m, const kxData* d, const Object& o, const kxNum** pos,
                const kxNum** mat, int* body) {
  switch (o.type) {
    case kxOBJ_BODY:
      *pos = d->xipos + 3 * o.id, *mat = d->ximat + 9 * o.id, *body = o.id;
      break;
    case kxOBJ_XBODY:
      *pos = d->xpos + 3 * o.id, *mat = d->xmat + 9 * o.id, *body = o.id;
      break;
    case kxOBJ_GEOM:
      *pos = d->geom_xpos + 3 * o.id, *mat = d->geom_xmat + 9 * o.id;
      *body = m->geom_bodyid[o.id];
      break;
    case kxOBJ_SITE:
      *pos = d->site_xpos + 3 * o.id, *mat = d->site_xmat + 9 * o.id;
      *body = m->site_bodyid[o.id];
      break;
    default:
      *pos = d->cam_xpos + 3 * o.id, *mat = d->cam_xmat + 9 * o.id;
      *body = m->cam_bodyid[o.id];
  }
}

// The velocity of an object frame is (Jr qvel, Jp(p) qvel) in world axes,
// or both parts rotated by R' in the object's own axes.
TEST(QueriesObjectMotion, VelocityEqualsJacobianTimesQvel) {
  Sim s(motionTree());
  const kxModel* m = s.m;
  const int nv = m->nv;
  const Object objects[] = {{kxOBJ_BODY, 3, "body"},    {kxOBJ_XBODY, 3, "xbody"},
                            {kxOBJ_XBODY, 4, "welded"}, {kxOBJ_GEOM, 0, "geom"},
                            {kxOBJ_SITE, 0, "site"},    {kxOBJ_CAMERA, 0, "camera"},
                            {kxOBJ_BODY, 0, "world"}};
  std::vector<kxNum> jacp(3 * nv), jacr(3 * nv);
  for (int seed : {1, 2}) {
    randomState(s, seed);
    for (const Object& o : objects) {
      SCOPED_TRACE(std::string(o.name) + ", seed " + std::to_string(seed));
      const kxNum* pos;
      const kxNum* mat;
      int body;
      objectPose(m, s.d, o, &pos, &mat, &body);
      kx_jac(m, s.d, jacp.data(), jacr.data(), pos, body);
      kxNum world[6], local[6], res[6];
      kxu_mulMatVec(world, jacr.data(), s.d->qvel, 3, nv);
      kxu_mulMatVec(world + 3, jacp.data(), s.d->qvel, 3, nv);
      kxu_rotVecMatT(local, world, mat);
      kxu_rotVecMatT(local + 3, world + 3, mat);

      kx_objectVelocity(m, s.d, o.type, o.id, res, 0);
      for (int k = 0; k < 6; k++) {
        EXPECT_NEAR(res[k], world[k], kTol) << "world " << k;
      }
      kx_objectVelocity(m, s.d, o.type, o.id, res, 1);
      for (int k = 0; k < 6; k++) {
        EXPECT_NEAR(res[k], local[k], kTol) << "local " << k;
      }
    }
  }
}

// A body welded to the world, rotated, under gravity -9.81 z: after the
// post-constraint pass its frame accelerates at +9.81 z (the support force),
// which its own axes see rotated.
TEST(QueriesObjectMotion, WeldedBodyUnderGravity) {
  ModelBuilder b;
  int welded = b.body(0, {0.5, -0.3, 0.2}, kTwist, 1, {0.1, 0.1, 0.1}, {0.1, 0, 0});
  b.geom(welded, kxGEOM_SPHERE);
  int other = b.body(0, {0, 0, 1});
  b.joint(other, kxJNT_HINGE, {0, 1, 0});
  Sim s(b.build());
  s.positions();
  kx_comVel(s.m, s.d);
  kx_rnePostConstraint(s.m, s.d);

  const kxNum up[3] = {0, 0, 9.81};
  for (const Object& o : {Object{kxOBJ_BODY, welded, "body"}, Object{kxOBJ_XBODY, welded, "xbody"},
                          Object{kxOBJ_GEOM, 0, "geom"}}) {
    SCOPED_TRACE(o.name);
    const kxNum* pos;
    const kxNum* mat;
    int body;
    objectPose(s.m, s.d, o, &pos, &mat, &body);
    kxNum res[6], upLocal[3];
    kx_objectAcceleration(s.m, s.d, o.type, o.id, res, 0);
    for (int k = 0; k < 3; k++) {
      EXPECT_NEAR(res[k], 0, kTol);
      EXPECT_NEAR(res[3 + k], up[k], kTol);
    }
    kxu_rotVecMatT(upLocal, up, mat);
    kx_objectAcceleration(s.m, s.d, o.type, o.id, res, 1);
    for (int k = 0; k < 3; k++) {
      EXPECT_NEAR(res[k], 0, kTol);
      EXPECT_NEAR(res[3 + k], upLocal[k], kTol);
    }
  }
}

// Without gravity, a point at distance r from a fixed hinge turning at
// constant w accelerates by w^2 r towards the axis: -w^2 times its position
// for a hinge about z through the origin with the point in the plane z = 0.5.
TEST(QueriesObjectMotion, SpinningHingeIsCentripetal) {
  ModelBuilder b;
  int arm = b.body(0, {0, 0, 0}, kxtest::kIdentity, 1, {0.1, 0.1, 0.1}, {0.3, 0.1, 0});
  b.joint(arm, kxJNT_HINGE, {0, 0, 1});
  b.site(arm, {0.4, -0.3, 0.5}, kTilt);
  Sim s(b.build());
  s.m->opt.disableflags |= kxDSBL_GRAVITY;
  s.d->qpos[0] = 0.7;
  s.d->qvel[0] = 3;
  s.positions();
  kx_comVel(s.m, s.d);
  kx_rnePostConstraint(s.m, s.d);

  const kxNum* p = s.d->site_xpos;
  const kxNum w = 3;
  kxNum res[6];
  kx_objectAcceleration(s.m, s.d, kxOBJ_SITE, 0, res, 0);
  EXPECT_NEAR(res[0], 0, kTol);
  EXPECT_NEAR(res[1], 0, kTol);
  EXPECT_NEAR(res[2], 0, kTol);
  EXPECT_NEAR(res[3], -w * w * p[0], kTol);
  EXPECT_NEAR(res[4], -w * w * p[1], kTol);
  EXPECT_NEAR(res[5], 0, kTol);
  EXPECT_NEAR(std::hypot(res[3], res[4]), w * w * 0.5, kTol);  // |(0.4, -0.3)| = 0.5
}

// Types without a frame are reported with the type in the text and give
// zeros; ids out of range give zeros silently.
TEST(QueriesObjectMotion, InvalidObjects) {
  Sim s(motionTree());
  randomState(s, 5);
  kx_rnePostConstraint(s.m, s.d);
  const int badTypes[] = {kxOBJ_UNKNOWN, kxOBJ_JOINT, kxOBJ_DOF, kxOBJ_LIGHT, kxOBJ_TENDON, 22};
  for (int type : badTypes) {
    SCOPED_TRACE("type " + std::to_string(type));
    RecordingHandlers errors;
    kxNum vel[6], acc[6];
    std::fill(vel, vel + 6, 7.0);
    std::fill(acc, acc + 6, 7.0);
    kx_objectVelocity(s.m, s.d, type, 0, vel, 0);
    kx_objectAcceleration(s.m, s.d, type, 0, acc, 1);
    ASSERT_EQ(RecordingHandlers::errors().size(), 2u);
    const std::string t = std::to_string(type);
    EXPECT_EQ(RecordingHandlers::errors()[0], "Invalid object type " + t + " in kx_objectVelocity");
    EXPECT_EQ(RecordingHandlers::errors()[1],
              "Invalid object type " + t + " in kx_objectAcceleration");
    for (int k = 0; k < 6; k++) {
      EXPECT_EQ(vel[k], 0);
      EXPECT_EQ(acc[k], 0);
    }
  }
  const Object badIds[] = {{kxOBJ_BODY, -1, "body -1"},
                           {kxOBJ_XBODY, s.m->nbody, "xbody"},
                           {kxOBJ_GEOM, s.m->ngeom, "geom"},
                           {kxOBJ_SITE, -2, "site"},
                           {kxOBJ_CAMERA, s.m->ncam, "camera"}};
  RecordingHandlers errors;
  for (const Object& o : badIds) {
    SCOPED_TRACE(o.name);
    kxNum vel[6], acc[6];
    std::fill(vel, vel + 6, 7.0);
    std::fill(acc, acc + 6, 7.0);
    kx_objectVelocity(s.m, s.d, o.type, o.id, vel, 1);
    kx_objectAcceleration(s.m, s.d, o.type, o.id, acc, 0);
    for (int k = 0; k < 6; k++) {
      EXPECT_EQ(vel[k], 0);
      EXPECT_EQ(acc[k], 0);
    }
  }
  EXPECT_TRUE(RecordingHandlers::errors().empty());
}

//---------------------------------- contact force -----------------------------

// Three contacts with adjacent rows: dim 3, dim 1 and dim 6. Row r holds
// 1 + r / 10, except where a test plants NaN to prove a row is not read.
class QueriesContactForce : public ::testing::Test {
 protected:
  void SetUp() override {
    ModelBuilder b;
    b.geom(0, kxGEOM_PLANE);
    s_ = new Sim(b.build(1000, 4, kRows));
    for (int r = 0; r < kRows; r++) {
      s_->d->efc_force[r] = 1 + r / 10.0;
    }
    s_->d->ncon = 3;
    s_->d->nefc = kRows;
    const int dims[3] = {3, 1, 6};
    for (int c = 0; c < 3; c++) {
      kxContact& con = s_->d->contact[c];
      con.dim = dims[c];
      const kxNum friction[5] = {0.5, 0.8, 0.02, 0.003, 0.004};
      std::memcpy(con.friction, friction, sizeof(friction));
    }
  }
  void TearDown() override { delete s_; }

  void layout(bool elliptic) {
    s_->m->opt.solver = elliptic ? kxSOL_ELLIPTIC : kxSOL_PGS;
    // Rows per contact: dim (elliptic) or 2 (dim - 1), one when frictionless.
    int adr = 0;
    for (int c = 0; c < 3; c++) {
      kxContact& con = s_->d->contact[c];
      con.efc_address = adr;
      adr += elliptic || con.dim == 1 ? con.dim : 2 * (con.dim - 1);
    }
  }
  const kxNum* row(int r) const { return s_->d->efc_force + r; }

  static constexpr int kRows = 16;
  Sim* s_ = nullptr;
};

TEST_F(QueriesContactForce, PyramidalDecodesOwnRows) {
  layout(false);
  const kxContact* con = s_->d->contact;
  const kxNum* f = row(0);
  kxNum res[6];

  // dim 3 at rows 0-3; the next contact's row 4 poisoned.
  s_->d->efc_force[4] = std::nan("");
  kx_contactForce(s_->m, s_->d, 0, res);
  EXPECT_NEAR(res[0], f[0] + f[1] + f[2] + f[3], kTol);  // the normal: sum of the pyramid
  EXPECT_NEAR(res[1], (f[0] - f[1]) * con[0].friction[0], kTol);
  EXPECT_NEAR(res[2], (f[2] - f[3]) * con[0].friction[1], kTol);
  EXPECT_EQ(res[3], 0);
  EXPECT_EQ(res[4], 0);
  EXPECT_EQ(res[5], 0);
  s_->d->efc_force[4] = 1.4;

  // dim 1 at row 4; the next contact's rows poisoned.
  s_->d->efc_force[5] = s_->d->efc_force[6] = std::nan("");
  kx_contactForce(s_->m, s_->d, 1, res);
  EXPECT_EQ(res[0], f[4]);
  for (int k = 1; k < 6; k++) {
    EXPECT_EQ(res[k], 0);
  }
  s_->d->efc_force[5] = 1.5;
  s_->d->efc_force[6] = 1.6;

  // dim 6 at rows 5-14: five friction directions.
  kx_contactForce(s_->m, s_->d, 2, res);
  kxNum normal = 0;
  for (int r = 5; r < 15; r++) {
    normal += f[r];
  }
  EXPECT_NEAR(res[0], normal, kTol);
  for (int i = 0; i < 5; i++) {
    EXPECT_NEAR(res[1 + i], (f[5 + 2 * i] - f[6 + 2 * i]) * con[2].friction[i], kTol) << i;
  }
}

TEST_F(QueriesContactForce, EllipticCopiesDimRows) {
  for (int solver : {kxSOL_ELLIPTIC, kxSOL_CGELLIPTIC}) {
    SCOPED_TRACE("solver " + std::to_string(solver));
    layout(true);
    s_->m->opt.solver = solver;
    kxNum res[6];
    // dim 3 at rows 0-2: row 3 belongs to the next contact.
    kx_contactForce(s_->m, s_->d, 0, res);
    const kxNum expect0[6] = {*row(0), *row(1), *row(2), 0, 0, 0};
    for (int k = 0; k < 6; k++) {
      EXPECT_EQ(res[k], expect0[k]) << k;
    }
    kx_contactForce(s_->m, s_->d, 2, res);
    for (int k = 0; k < 6; k++) {
      EXPECT_EQ(res[k], *row(4 + k)) << k;
    }
  }
}

// No result but zeros: an index outside 0 to ncon - 1, a contact without
// rows (-1) or of a distance equality (-2 - id), and rows past the buffer.
TEST_F(QueriesContactForce, ZerosWithoutRows) {
  layout(false);
  kxNum res[6];
  for (int id : {3, -1, 100}) {
    std::fill(res, res + 6, 7.0);
    kx_contactForce(s_->m, s_->d, id, res);
    for (int k = 0; k < 6; k++) {
      EXPECT_EQ(res[k], 0) << "id " << id;
    }
  }
  for (int adr : {-1, -2, -5, kRows - 3}) {
    s_->d->contact[0].efc_address = adr;
    std::fill(res, res + 6, 7.0);
    kx_contactForce(s_->m, s_->d, 0, res);
    for (int k = 0; k < 6; k++) {
      EXPECT_EQ(res[k], 0) << "address " << adr;
    }
  }
}

//---------------------------------- positions ---------------------------------

// Quaternions equal as rotations: q and -q are the same.
kxNum quatDist(const kxNum* a, const kxNum* b) {
  kxNum plus = 0, minus = 0;
  for (int k = 0; k < 4; k++) {
    plus = std::fmax(plus, std::fabs(a[k] - b[k]));
    minus = std::fmax(minus, std::fabs(a[k] + b[k]));
  }
  return std::fmin(plus, minus);
}

// Integrating the difference reproduces the second position (quaternions
// up to sign), and differentiating an integration returns the velocity as
// long as every rotation stays below pi.
TEST(QueriesPositions, DifferentiateAndIntegrateRoundTrip) {
  Sim s(kxtest::makeMixedTree());
  const kxModel* m = s.m;
  const int nq = m->nq, nv = m->nv;
  const kxNum dt = 0.01;
  std::mt19937 gen(17);
  std::uniform_real_distribution<kxNum> u(-1, 1);
  for (int trial = 0; trial < 20; trial++) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    std::vector<kxNum> q1(nq), q2(nq), q(nq), vel(nv), back(nv);
    randomConfig(m, q1.data(), gen);
    randomConfig(m, q2.data(), gen);
    kx_differentiatePos(m, vel.data(), dt, q1.data(), q2.data());
    q = q1;
    kx_integratePos(m, q.data(), vel.data(), dt);
    for (int j = 0; j < m->njnt; j++) {
      const int a = m->jnt_qposadr[j];
      switch (m->jnt_type[j]) {
        case kxJNT_FREE:
          for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(q[a + k], q2[a + k], kTol);
          }
          EXPECT_LT(quatDist(q.data() + a + 3, q2.data() + a + 3), kTol);
          break;
        case kxJNT_BALL:
          EXPECT_LT(quatDist(q.data() + a, q2.data() + a), kTol);
          break;
        default:
          EXPECT_NEAR(q[a], q2[a], kTol);
      }
    }

    // Rotation vectors of length below 3 (< pi) per step of dt.
    for (int v = 0; v < nv; v++) {
      vel[v] = 1.7 * u(gen) / dt;
    }
    q = q1;
    kx_integratePos(m, q.data(), vel.data(), dt);
    kx_differentiatePos(m, back.data(), dt, q1.data(), q.data());
    for (int v = 0; v < nv; v++) {
      // Velocities of order 100: relative rounding 1e-14.
      EXPECT_NEAR(back[v], vel[v], 1e-10) << v;
    }
  }
}

// One ball joint: rotations about a fixed axis by a given angle, the
// velocity taken the short way round.
TEST(QueriesPositions, BallDifferenceTakesShortWay) {
  ModelBuilder b;
  b.joint(b.body(0, {0, 0, 0}), kxJNT_BALL);
  Sim s(b.build());
  const kxNum dt = 0.5;
  const kxNum z[3] = {0, 0, 1}, tilted[3] = {0.48, 0.6, 0.64};
  struct Case {
    const char* name;
    const kxNum* axis;
    kxNum angle, expect, scale;  // expected angle, scale of the second quaternion
  };
  const Case cases[] = {
      {"equal", z, 0, 0, 1},
      {"negated (same rotation)", z, 2 * kPi, 0, 1},
      {"270 degrees", z, 1.5 * kPi, -0.5 * kPi, 1},
      {"just below pi", tilted, kPi - 1e-6, kPi - 1e-6, 1},
      {"just above pi", tilted, kPi + 1e-6, -(kPi - 1e-6), 1},
      {"non-unit", tilted, 0.8, 0.8, 3},
  };
  const kxNum q1[4] = {std::cos(0.3), 0, std::sin(0.3), 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kxNum rot[4], q2[4], vel[3];
    kxu_axisAngle2Quat(rot, c.axis, c.angle);
    kxu_mulQuat(q2, q1, rot);
    for (kxNum& x : q2) {
      x *= c.scale;
    }
    kx_differentiatePos(s.m, vel, dt, q1, q2);
    for (int k = 0; k < 3; k++) {
      // atan2 near pi: rounding of order 1e-15 in the angle.
      EXPECT_NEAR(vel[k], c.axis[k] * c.expect / dt, 1e-12) << k;
    }
  }
  const kxNum neg[4] = {-q1[0], -q1[1], -q1[2], -q1[3]};
  kxNum vel[3];
  kx_differentiatePos(s.m, vel, dt, q1, neg);
  for (int k = 0; k < 3; k++) {
    // The vector part of conj(q) * -q cancels to rounding at most.
    EXPECT_NEAR(vel[k], 0, 1e-14);
  }
}

TEST(QueriesPositions, NormalizeQuat) {
  Sim s(kxtest::makeMixedTree());
  const kxModel* m = s.m;
  // free root: 0-6, ball: 7-10, then slide, hinge, slide, hinge.
  ASSERT_EQ(m->jnt_type[0], kxJNT_FREE);
  ASSERT_EQ(m->jnt_type[1], kxJNT_BALL);
  std::vector<kxNum> q(m->nq, 5.0);
  q[3] = q[4] = q[5] = q[6] = 0;
  q[7] = 0;
  q[8] = 3;
  q[9] = 0;
  q[10] = 4;
  kx_normalizeQuat(m, q.data());
  const kxNum expect[11] = {5, 5, 5, 1, 0, 0, 0, 0, 0.6, 0, 0.8};
  for (int k = 0; k < 11; k++) {
    EXPECT_NEAR(q[k], expect[k], 1e-15) << k;
  }
  for (int k = 11; k < m->nq; k++) {
    EXPECT_EQ(q[k], 5.0) << k;
  }
}

//---------------------------------- names -------------------------------------

TEST(QueriesNames, LookupTable) {
  ModelBuilder b;
  int torso = b.body(0, {0, 0, 1}, kxtest::kIdentity, 1, {0.1, 0.1, 0.1}, {0, 0, 0},
                     kxtest::kIdentity, "torso");
  b.body(torso, {0, 0, 0}, kxtest::kIdentity, 1, {0.1, 0.1, 0.1}, {0, 0, 0}, kxtest::kIdentity,
         "arm");
  b.body(torso, {0, 0, 0});  // unnamed: body 3
  b.body(torso, {0, 0, 0}, kxtest::kIdentity, 1, {0.1, 0.1, 0.1}, {0, 0, 0}, kxtest::kIdentity,
         "arx");
  b.joint(torso, kxJNT_FREE, {0, 0, 1}, {0, 0, 0}, "hip");
  b.geom(torso, kxGEOM_SPHERE, {0, 0, 0}, kxtest::kIdentity, {0.1, 0.1, 0.1}, "g");
  b.site(torso);
  b.site(torso, {0, 0, 0}, kxtest::kIdentity, "s1");
  b.camera(torso, kxCAMLIGHT_FIXED, {0, 0, 0}, kxtest::kIdentity, -1, "cam");
  b.light(torso, kxCAMLIGHT_FIXED, {0, 0, 0}, {0, 0, -1}, -1, "lamp");
  kxModel* built = b.build();
  // A repeated name, which the compiler refuses but a host may write: the
  // lookup finds the first.
  std::memcpy(built->names + built->name_bodyadr[4], "arm", 3);
  Sim s(built);
  const kxModel* m = s.m;

  struct Case {
    int type;
    const char* name;
    int expect;
  };
  const Case cases[] = {
      {kxOBJ_BODY, "world", 0},  {kxOBJ_BODY, "torso", 1},     {kxOBJ_XBODY, "torso", 1},
      {kxOBJ_BODY, "arm", 2},    {kxOBJ_XBODY, "arm", 2},      {kxOBJ_BODY, "", 3},
      {kxOBJ_BODY, "Torso", -1}, {kxOBJ_BODY, "tors", -1},     {kxOBJ_BODY, "torso2", -1},
      {kxOBJ_JOINT, "hip", 0},   {kxOBJ_GEOM, "g", 0},         {kxOBJ_SITE, "", 0},
      {kxOBJ_SITE, "s1", 1},     {kxOBJ_CAMERA, "cam", 0},     {kxOBJ_LIGHT, "lamp", 0},
      {kxOBJ_GEOM, "hip", -1},   {kxOBJ_DOF, "hip", -1},       {kxOBJ_PAIR, "g", -1},
      {kxOBJ_EXCLUDE, "g", -1},  {kxOBJ_UNKNOWN, "torso", -1}, {22, "torso", -1},
      {-1, "torso", -1},         {kxOBJ_MESH, "", -1},         {kxOBJ_TENDON, "", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kx_name2id(m, c.type, c.name), c.expect)
        << "type " << c.type << " name '" << c.name << "'";
  }
  EXPECT_EQ(kx_name2id(m, kxOBJ_BODY, nullptr), -1);

  struct IdCase {
    int type, id;
    const char* expect;  // null: no name
  };
  const IdCase ids[] = {
      {kxOBJ_BODY, 1, "torso"}, {kxOBJ_XBODY, 4, "arm"},   {kxOBJ_BODY, 3, nullptr},
      {kxOBJ_BODY, 5, nullptr}, {kxOBJ_BODY, -1, nullptr}, {kxOBJ_JOINT, 0, "hip"},
      {kxOBJ_SITE, 0, nullptr}, {kxOBJ_LIGHT, 0, "lamp"},  {kxOBJ_DOF, 0, nullptr},
      {22, 0, nullptr},         {kxOBJ_MESH, 0, nullptr},
  };
  for (const IdCase& c : ids) {
    const char* name = kx_id2name(m, c.type, c.id);
    if (c.expect) {
      ASSERT_NE(name, nullptr) << "type " << c.type << " id " << c.id;
      EXPECT_STREQ(name, c.expect);
    } else {
      EXPECT_EQ(name, nullptr) << "type " << c.type << " id " << c.id;
    }
  }
}

// A model made without a names block (nnames 0): every object is unnamed,
// and no lookup reads past the model buffer.
TEST(QueriesNames, ModelWithoutNames) {
  kxModel* m = kx_makeModel(0, 0, 0, 0, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->nnames, 0);
  EXPECT_EQ(kx_name2id(m, kxOBJ_BODY, "world"), -1);
  EXPECT_EQ(kx_name2id(m, kxOBJ_BODY, ""), 0);
  EXPECT_EQ(kx_name2id(m, kxOBJ_GEOM, ""), 0);
  EXPECT_EQ(kx_id2name(m, kxOBJ_BODY, 1), nullptr);
  EXPECT_EQ(kx_id2name(m, kxOBJ_GEOM, 0), nullptr);
  kx_deleteModel(m);
}

//---------------------------------- local to global ---------------------------

// xpos + xmat p and the matrix of xquat * q, checked against a quaternion
// rotation and a matrix product; each half is skipped when one of its
// pointers is null, and an invalid body zeroes the outputs.
TEST(QueriesLocal2Global, PoseOfLocalFrame) {
  Sim s(kxtest::makeHumanoidTree());
  kxData* d = s.d;
  std::mt19937 gen(23);
  randomConfig(s.m, d->qpos, gen);
  s.positions();
  // The pose routine finds nbody from the data layout.
  ASSERT_EQ(d->xquat - d->xpos, 3 * s.m->nbody);

  const kxNum pos[3] = {0.3, -0.2, 0.1};
  const kxNum quat[4] = {kTwist[0], kTwist[1], kTwist[2], kTwist[3]};
  kxNum local[9];
  kxu_quat2Mat(local, quat);
  for (int b = 0; b < s.m->nbody; b++) {
    SCOPED_TRACE("body " + std::to_string(b));
    kxNum xpos[3], xmat[9], expectPos[3], expectMat[9];
    kx_local2Global(d, xpos, xmat, pos, quat, b);
    kxu_rotVecQuat(expectPos, pos, d->xquat + 4 * b);
    kxu_addTo3(expectPos, d->xpos + 3 * b);
    kxu_mulMatMat(expectMat, d->xmat + 9 * b, local, 3, 3, 3);
    for (int k = 0; k < 3; k++) {
      EXPECT_NEAR(xpos[k], expectPos[k], kTol);
    }
    for (int k = 0; k < 9; k++) {
      EXPECT_NEAR(xmat[k], expectMat[k], kTol);
    }
  }

  kxNum xpos[3] = {7, 7, 7}, xmat[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
  kx_local2Global(d, xpos, xmat, nullptr, nullptr, 3);
  for (kxNum x : xpos)
    EXPECT_EQ(x, 7);
  for (kxNum x : xmat)
    EXPECT_EQ(x, 7);
  for (int body : {-1, s.m->nbody}) {
    kx_local2Global(d, xpos, xmat, pos, quat, body);
    for (kxNum x : xpos)
      EXPECT_EQ(x, 0);
    for (kxNum x : xmat)
      EXPECT_EQ(x, 0);
  }
}

//---------------------------------- total mass --------------------------------

TEST(QueriesTotalMass, GetAndSet) {
  Sim s(kxtest::makeHumanoidTree());
  kxModel* m = s.m;
  // The world's own mass does not count and is never scaled.
  m->body_mass[0] = 5;
  // Torso 8, pelvis 4, two legs of 4 + 2.5 + 1, two arms of 1.5 + 1.
  EXPECT_NEAR(kx_getTotalmass(m), 32, 1e-12);
  std::vector<kxNum> mass(m->body_mass, m->body_mass + m->nbody);
  std::vector<kxNum> inertia(m->body_inertia, m->body_inertia + 3 * m->nbody);

  struct Case {
    kxNum total, scale;
  };
  // Totals of 0 or less scale by the floor 1e-14.
  for (const Case& c : {Case{64, 2}, Case{8, 0.25}, Case{0, 1e-14}, Case{-3, 1e-14}}) {
    SCOPED_TRACE("total " + std::to_string(c.total));
    std::copy(mass.begin(), mass.end(), m->body_mass);
    std::copy(inertia.begin(), inertia.end(), m->body_inertia);
    kx_setTotalmass(m, c.total);
    EXPECT_EQ(m->body_mass[0], 5);
    for (int b = 1; b < m->nbody; b++) {
      EXPECT_DOUBLE_EQ(m->body_mass[b], mass[b] * c.scale);
      for (int k = 0; k < 3; k++) {
        EXPECT_DOUBLE_EQ(m->body_inertia[3 * b + k], inertia[3 * b + k] * c.scale);
      }
    }
  }

  // Massless bodies stay massless; a world-only model weighs nothing.
  ModelBuilder light;
  light.body(light.body(0, {0, 0, 0}, kxtest::kIdentity, 0, {0, 0, 0}), {0, 0, 0},
             kxtest::kIdentity, 0, {0, 0, 0});
  Sim massless(light.build());
  kx_setTotalmass(massless.m, 10);
  EXPECT_EQ(kx_getTotalmass(massless.m), 0);
  for (int b = 1; b < massless.m->nbody; b++) {
    EXPECT_EQ(massless.m->body_inertia[3 * b], 0);
  }
  Sim world(ModelBuilder().build());
  EXPECT_EQ(kx_getTotalmass(world.m), 0);
}

}  // namespace
