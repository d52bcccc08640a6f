// Model constants: inverse weights against the inverse inertia in closed
// form, statistics of small models, camera and light references that
// reproduce the reference pose, and the state the data is left in.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fixtures/handlers.h"
#include "fixtures/model_builder.h"
#include "fixtures/smooth.h"
#include "kivaro.h"

namespace {

using kxtest::kIdentity;
using kxtest::maxDiff;
using kxtest::ModelBuilder;
using kxtest::Sim;

std::vector<kxNum> vec(const kxNum* v, int n) {
  return std::vector<kxNum>(v, v + n);
}

TEST(SetConst, WorldOnly) {
  ModelBuilder b;
  Sim s(b.build());
  kx_setConst(s.m, s.d, 0);
  EXPECT_EQ(s.m->stat.meanmass, 1);
  EXPECT_EQ(s.m->stat.meansize, 0);
  EXPECT_EQ(s.m->stat.extent, 1e-5);
  EXPECT_EQ(vec(s.m->stat.center, 3), (std::vector<kxNum>{0, 0, 0}));
  EXPECT_EQ(s.d->pstack, 0);
}

// A free body of mass m and principal inertia I (aligned with the world at
// qpos0) with a unit sphere at its centre of mass: M = diag(m, m, m, I), so
// the translational weights are 1/m and the rotational ones mean(1/I). The
// sphere spans the box (side 2) and sets the body size to its radius.
TEST(SetConst, FreeBodyWeightsAndStatistics) {
  const kxNum mass = 4;
  const kxNum I[3] = {0.2, 0.3, 0.4};
  ModelBuilder b;
  int body = b.body(0, {1, 2, 3}, kIdentity, mass, {I[0], I[1], I[2]});
  b.joint(body, kxJNT_FREE);
  b.geom(body, kxGEOM_SPHERE, {0, 0, 0}, kIdentity, {1, 0, 0});
  Sim s(b.build());
  s.m->geom_rbound[0] = 1;
  kx_setConst(s.m, s.d, 0);

  const kxNum rot = (1 / I[0] + 1 / I[1] + 1 / I[2]) / 3;
  EXPECT_NEAR(s.m->body_invweight0[2], 1 / mass, 1e-14);
  EXPECT_NEAR(s.m->body_invweight0[3], rot, 1e-12);
  for (int k = 0; k < 3; k++) {
    EXPECT_NEAR(s.m->dof_invweight0[k], 1 / mass, 1e-14);
    EXPECT_NEAR(s.m->dof_invweight0[3 + k], rot, 1e-12);
  }
  EXPECT_EQ(s.m->stat.meanmass, mass);
  EXPECT_EQ(s.m->stat.meansize, 1);
  EXPECT_EQ(s.m->stat.extent, 2);
  EXPECT_EQ(vec(s.m->stat.center, 3), (std::vector<kxNum>{1, 2, 3}));
}

// A hinge at distance L from a point-like mass: weight 1 / (m L^2 + Icom),
// and the body weight of the same chain from J M^-1 J' by hand.
TEST(SetConst, HingeWeights) {
  const kxNum mass = 2, L = 0.5, icom = 0.01;
  ModelBuilder b;
  int body = b.body(0, {0, 0, 0}, kIdentity, mass, {icom, icom, icom}, {L, 0, 0});
  b.joint(body, kxJNT_HINGE, {0, 0, 1});
  Sim s(b.build());
  kx_setConst(s.m, s.d, 0);
  const kxNum Minv = 1 / (mass * L * L + icom);
  EXPECT_NEAR(s.m->dof_invweight0[0], Minv, 1e-14);
  // At the centre of mass, J = (0, L, 0 | 0, 0, 1): traces L^2 / M and 1 / M.
  EXPECT_NEAR(s.m->body_invweight0[2], L * L * Minv / 3, 1e-14);
  EXPECT_NEAR(s.m->body_invweight0[3], Minv / 3, 1e-14);
  // The body size is the distance of its joint anchor from its centre of mass.
  EXPECT_NEAR(s.m->stat.meansize, L, 1e-15);
}

// Track and track-com cameras and lights store their offsets at qpos0, so
// that the reference pose reproduces the fixed pose exactly; a track-com
// camera with a target measures from the target's subtree centre of mass.
TEST(SetConst, CameraAndLightReferencesReproduceTheReferencePose) {
  ModelBuilder b;
  int root = b.body(0, {0.2, 0, 1}, kIdentity, 2, {0.1, 0.1, 0.1}, {0.1, 0, 0});
  b.joint(root, kxJNT_FREE);
  int arm = b.body(root, {0.4, 0, 0}, kIdentity, 1, {0.1, 0.1, 0.1}, {0, 0.2, 0});
  b.joint(arm, kxJNT_HINGE, {0, 0, 1});
  const kxtest::Quat q = {std::cos(0.2), 0, std::sin(0.2), 0};
  b.camera(root, kxCAMLIGHT_TRACK, {0, -1, 0.5}, q);
  b.camera(root, kxCAMLIGHT_TRACKCOM, {0, -1, 0.5}, q);
  b.camera(root, kxCAMLIGHT_TRACKCOM, {0, -1, 0.5}, q, arm);
  b.light(root, kxCAMLIGHT_TRACKCOM, {0, 1, 2}, {0, 0.6, -0.8}, arm);
  b.light(arm, kxCAMLIGHT_TRACK, {0, 1, 2}, {0, 0.6, -0.8});
  Sim s(b.build());
  s.d->qpos[7] = 0.9;  // the data's own state is overwritten
  kx_setConst(s.m, s.d, 0);

  // The same model with every camera and light fixed gives the reference pose.
  Sim fixed(b.build());
  for (int i = 0; i < fixed.m->ncam; i++)
    fixed.m->cam_mode[i] = kxCAMLIGHT_FIXED;
  for (int i = 0; i < fixed.m->nlight; i++)
    fixed.m->light_mode[i] = kxCAMLIGHT_FIXED;
  kx_forward(fixed.m, fixed.d);
  kx_forward(s.m, s.d);
  for (int i = 0; i < s.m->ncam; i++) {
    EXPECT_LT(maxDiff(s.d->cam_xpos + 3 * i, fixed.d->cam_xpos + 3 * i, 3), 1e-15) << i;
    EXPECT_LT(maxDiff(s.d->cam_xmat + 9 * i, fixed.d->cam_xmat + 9 * i, 9), 1e-15) << i;
  }
  for (int i = 0; i < s.m->nlight; i++) {
    EXPECT_LT(maxDiff(s.d->light_xpos + 3 * i, fixed.d->light_xpos + 3 * i, 3), 1e-15) << i;
    EXPECT_LT(maxDiff(s.d->light_xdir + 3 * i, fixed.d->light_xdir + 3 * i, 3), 1e-15) << i;
  }
  kxNum offset[3];
  kxu_sub3(offset, fixed.d->cam_xpos + 6, fixed.d->subtree_com + 3 * arm);
  EXPECT_LT(maxDiff(s.m->cam_poscom0 + 6, offset, 3), 1e-15);

  // Away from qpos0 the target's track-com camera follows the target's
  // centre of mass.
  s.d->qpos[7] = 0.7;
  kx_forward(s.m, s.d);
  kxNum expected[3];
  kxu_add3(expected, s.d->subtree_com + 3 * arm, s.m->cam_poscom0 + 6);
  EXPECT_LT(maxDiff(s.d->cam_xpos + 6, expected, 3), 1e-15);
}

// An error that throws out of the reference pass leaves the camera and
// light modes as they were and the stack at its level.
TEST(SetConst, ThrowingErrorRestoresModesAndStack) {
  ModelBuilder b;
  int body = b.body(0, {0, 0, 1});
  b.joint(body, kxJNT_HINGE);
  b.camera(body, kxCAMLIGHT_TRACKCOM, {0, -1, 0});
  b.light(body, kxCAMLIGHT_TARGETBODY, {0, 1, 0}, {0, 0, -1}, 0);
  Sim s(b.build());
  s.m->jnt_type[0] = 99;
  {
    kxtest::ThrowingErrorHandler throwing;
    EXPECT_THROW(kx_setConst(s.m, s.d, 0), kxtest::EngineError);
  }
  EXPECT_EQ(s.m->cam_mode[0], kxCAMLIGHT_TRACKCOM);
  EXPECT_EQ(s.m->light_mode[0], kxCAMLIGHT_TARGETBODY);
  EXPECT_EQ(s.d->pstack, 0);
}

// The data is left at the spring configuration, with its position-stage
// quantities, and with the stack at its level.
TEST(SetConst, LeavesTheDataAtTheSpringConfiguration) {
  Sim s(kxtest::makeHingeChain(4));
  for (int i = 0; i < 4; i++)
    s.m->qpos_spring[i] = 0.1 * (i + 1);
  kx_setConst(s.m, s.d, 1);
  EXPECT_EQ(vec(s.d->qpos, 4), vec(s.m->qpos_spring, 4));
  Sim ref(kxtest::makeHingeChain(4));
  std::copy(s.m->qpos_spring, s.m->qpos_spring + 4, ref.d->qpos);
  ref.positions();
  EXPECT_EQ(vec(s.d->xpos, 3 * s.m->nbody), vec(ref.d->xpos, 3 * ref.m->nbody));
  EXPECT_EQ(s.d->pstack, 0);
}

// Tendons and transmissions: lengths at qpos0 and at qpos_spring, and the
// inverse weights L M^-1 L' of their moment rows against the dense inverse.
TEST(SetConst, TendonAndActuatorReferences) {
  Sim s(kxtest::makeTendonArm());
  kxModel* m = s.m;
  const int nv = m->nv, nu = m->nu, nt = m->ntendon;
  ASSERT_GT(nu, 0);
  ASSERT_GT(nt, 0);
  for (int i = 0; i < m->nq; i++)
    m->qpos_spring[i] = m->qpos0[i] + 0.05 * (i + 1);
  for (int i = 0; i < 2 * nu; i++)
    m->actuator_lengthrange[i] = 7;
  kx_setConst(m, s.d, 0);
  EXPECT_EQ(m->actuator_lengthrange[0], 7);

  Sim ref(kxtest::makeTendonArm());
  auto positions = [&ref](const kxNum* qpos) {
    std::copy(qpos, qpos + ref.m->nq, ref.d->qpos);
    kxtest::positionStage(ref.m, ref.d);
    kx_tendon(ref.m, ref.d);
    kx_transmission(ref.m, ref.d);
  };
  positions(m->qpos0);
  EXPECT_EQ(vec(m->tendon_length0, nt), vec(ref.d->ten_length, nt));
  EXPECT_EQ(vec(m->actuator_length0, nu), vec(ref.d->actuator_length, nu));

  // L M^-1 L' through the dense inverse of M, column by column.
  std::vector<kxNum> Minv(static_cast<size_t>(nv) * nv), e(nv);
  for (int j = 0; j < nv; j++) {
    std::fill(e.begin(), e.end(), 0);
    e[j] = 1;
    kx_backsubM(ref.m, ref.d, Minv.data() + j * nv, e.data(), 1);
  }
  auto weight = [&](const kxNum* L) {
    kxNum w = 0;
    for (int i = 0; i < nv; i++)
      for (int j = 0; j < nv; j++)
        w += L[i] * Minv[i * nv + j] * L[j];
    return w;
  };
  for (int t = 0; t < nt; t++)
    EXPECT_NEAR(m->tendon_invweight0[t], weight(ref.d->ten_moment + t * nv), 1e-10) << t;
  for (int a = 0; a < nu; a++)
    EXPECT_NEAR(m->actuator_invweight0[a], weight(ref.d->actuator_moment + a * nv), 1e-10) << a;

  positions(m->qpos_spring);
  EXPECT_EQ(vec(m->tendon_lengthspring, nt), vec(ref.d->ten_length, nt));

  kx_setConst(m, s.d, 1);
  EXPECT_TRUE(kxu_isZero(m->actuator_lengthrange, 2 * nu));
}

}  // namespace
