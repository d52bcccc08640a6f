// Body velocities, Newton-Euler bias forces and the forces after the
// constraints: against finite differences of poses and of the inertia
// (central differences, error of order h^2, tolerances a few orders above
// the rounding of 1e-16 / h), against M qacc, and against hand values.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/handlers.h"
#include "fixtures/model_builder.h"
#include "fixtures/smooth.h"
#include "kivaro.h"
#include "util_spatial.h"

namespace {

using kxtest::kIdentity;
using kxtest::maxAbs;
using kxtest::maxDiff;
using kxtest::ModelBuilder;
using kxtest::Sim;

using Case = kxtest::ModelCase;

std::vector<Case> cases() {
  return {
      {"Chain7", [] { return kxtest::makeHingeChain(7); }},
      {"Mixed", [] { return kxtest::makeMixedTree(); }},
      {"Humanoid", [] { return kxtest::makeHumanoidTree(); }},
      {"Welded", kxtest::makeWeldedTree},
  };
}

class RneModels : public ::testing::TestWithParam<Case> {};

// cvel_b = (w, v_r) with v_r the velocity of the point at the tree's centre
// of mass r: the centre of mass of b moves with v_r + w x (xipos - r), and
// dR/dt R' = [w]x.
TEST_P(RneModels, BodyVelocitiesMatchFiniteDifferencesOfPoses) {
  Sim s(GetParam().make());
  const kxModel* m = s.m;
  kxData* d = s.d;
  kxtest::randomState(m, d, 61);
  const int nb = m->nbody;
  const kxNum h = 1e-6;
  std::vector<kxNum> xipos[2], xmat[2];
  for (int side = 0; side < 2; side++) {
    kxtest::atAdvancedPositions(m, d, side ? h : -h, [&] {
      kx_kinematics(m, d);
      xipos[side].assign(d->xipos, d->xipos + 3 * nb);
      xmat[side].assign(d->xmat, d->xmat + 9 * nb);
    });
  }
  kx_kinematics(m, d);
  kx_comPos(m, d);
  kx_comVel(m, d);

  for (int b = 1; b < nb; b++) {
    const kxNum* vel = d->cvel + 6 * b;
    kxNum arm[3], lin[3];
    kxu_sub3(arm, d->xipos + 3 * b, d->subtree_com + 3 * m->body_rootid[b]);
    kxu_cross(lin, vel, arm);
    kxu_addTo3(lin, vel + 3);
    for (int k = 0; k < 3; k++) {
      const kxNum fd = (xipos[1][3 * b + k] - xipos[0][3 * b + k]) / (2 * h);
      EXPECT_NEAR(lin[k], fd, 1e-7) << "body " << b << " linear " << k;
    }
    // S = dR/dt R'.
    kxNum rdot[9], S[9];
    for (int k = 0; k < 9; k++)
      rdot[k] = (xmat[1][9 * b + k] - xmat[0][9 * b + k]) / (2 * h);
    kxu_mulMatMatT(S, rdot, d->xmat + 9 * b, 3, 3, 3);
    EXPECT_NEAR(vel[0], S[7], 1e-7) << "body " << b;
    EXPECT_NEAR(vel[1], S[2], 1e-7) << "body " << b;
    EXPECT_NEAR(vel[2], S[3], 1e-7) << "body " << b;
  }
}

// The time derivative of each motion axis by central differences along qvel.
// Two frames separate the numbers: cdof is taken about the moving centre of
// mass r of its tree, cdof_dot about r held fixed, so the linear part of the
// difference quotient has the extra a x dr/dt (a the rotational part). And the
// axes of a ball (or the rotations of a free joint) turn with the joint's own
// velocity v_j as well, which cdof_dot leaves out: its contribution
// v_j x sum(cdof qvel) over the joint's own dofs is v_j x v_j = 0, so the
// accelerations are exact while each axis differs by v_j x cdof.
TEST_P(RneModels, AxisDerivativesMatchFiniteDifferences) {
  Sim s(GetParam().make());
  const kxModel* m = s.m;
  kxData* d = s.d;
  kxtest::randomState(m, d, 63);
  const kxNum h = 1e-6;
  std::vector<kxNum> cdof[2], com[2];
  for (int side = 0; side < 2; side++) {
    kxtest::atAdvancedPositions(m, d, side ? h : -h, [&] {
      kx_kinematics(m, d);
      kx_comPos(m, d);
      cdof[side].assign(d->cdof, d->cdof + 6 * m->nv);
      com[side].assign(d->subtree_com, d->subtree_com + 3 * m->nbody);
    });
  }
  kx_kinematics(m, d);
  kx_comPos(m, d);
  kx_comVel(m, d);

  std::vector<kxNum> expected(d->cdof_dot, d->cdof_dot + 6 * m->nv);
  for (int i = 0; i < m->nv; i++) {
    const int root = m->body_rootid[m->dof_bodyid[i]];
    kxNum rdot[3], shift[3];
    for (int k = 0; k < 3; k++)
      rdot[k] = (com[1][3 * root + k] - com[0][3 * root + k]) / (2 * h);
    kxu_cross(shift, d->cdof + 6 * i, rdot);
    kxu_addTo3(expected.data() + 6 * i + 3, shift);
  }
  for (int j = 0; j < m->njnt; j++) {
    const int type = m->jnt_type[j];
    if (type != kxJNT_FREE && type != kxJNT_BALL)
      continue;
    const int rot = m->jnt_dofadr[j] + (type == kxJNT_FREE ? 3 : 0);
    kxNum vj[6] = {0}, turn[6];
    for (int k = 0; k < 3; k++)
      kxu_addToScl(vj, d->cdof + 6 * (rot + k), d->qvel[rot + k], 6);
    for (int k = 0; k < 3; k++) {
      kxu_motionCross(turn, vj, d->cdof + 6 * (rot + k));
      kxu_addTo(expected.data() + 6 * (rot + k), turn, 6);
    }
  }
  for (int i = 0; i < 6 * m->nv; i++) {
    const kxNum fd = (cdof[1][i] - cdof[0][i]) / (2 * h);
    EXPECT_NEAR(expected[i], fd, 1e-7) << "dof " << i / 6 << " element " << i % 6;
  }
}

// With gravity off, the bias force is the Coriolis and centrifugal force,
// and qvel . C(q, qvel) = 1/2 qvel' dM/dt qvel (the skew symmetry of
// dM/dt - 2C); dM/dt by central differences of kx_fullM along qvel.
TEST_P(RneModels, BiasSatisfiesTheSkewIdentity) {
  Sim s(GetParam().make());
  const kxModel* m = s.m;
  kxData* d = s.d;
  s.m->opt.disableflags |= kxDSBL_GRAVITY;
  const int nv = m->nv;
  for (unsigned seed : {71u, 72u}) {
    kxtest::randomState(m, d, seed);
    const kxNum h = 1e-6;
    std::vector<kxNum> M[2];
    for (int side = 0; side < 2; side++) {
      kxtest::atAdvancedPositions(m, d, side ? h : -h, [&] {
        kxtest::positionStage(m, d);
        M[side] = kxtest::denseM(m, d);
      });
    }
    kxtest::smoothStage(m, d);

    kxNum power = 0, half = 0;
    for (int i = 0; i < nv; i++) {
      power += d->qvel[i] * d->qfrc_bias[i];
      for (int j = 0; j < nv; j++) {
        half += 0.5 * d->qvel[i] * (M[1][i * nv + j] - M[0][i * nv + j]) / (2 * h) * d->qvel[j];
      }
    }
    EXPECT_NEAR(power, half, 1e-6 * (1 + std::fabs(half))) << "seed " << seed;
    EXPECT_GT(std::fabs(half), 1e-3) << "seed " << seed;  // not trivially zero
  }
}

// rne with qacc is M qacc + bias (no armature in these models).
TEST_P(RneModels, InverseDynamicsIsMTimesQaccPlusBias) {
  Sim s(GetParam().make());
  const kxModel* m = s.m;
  kxData* d = s.d;
  kxtest::randomState(m, d, 81);
  kxtest::smoothStage(m, d);
  std::vector<kxNum> qacc = kxtest::randomVector(m->nv, 82), Mq(m->nv), full(m->nv);
  std::copy(qacc.begin(), qacc.end(), d->qacc);
  kx_mulM(m, d, Mq.data(), qacc.data());
  kx_rne(m, d, 1, full.data());
  for (int i = 0; i < m->nv; i++)
    Mq[i] += d->qfrc_bias[i];
  EXPECT_LT(maxDiff(full, Mq), 1e-10 * maxAbs(Mq));
  EXPECT_EQ(d->pstack, 0);
}

// In free fall (qacc solves M qacc = qfrc - bias for the applied forces),
// each joint transmits no generalised force: cdof_k . cfrc_int[body_k] is the
// force of dof k, which is zero. The world receives nothing from a free tree.
TEST_P(RneModels, FreeFallTransmitsNoJointForce) {
  Sim s(GetParam().make());
  const kxModel* m = s.m;
  kxData* d = s.d;
  kxtest::randomState(m, d, 91);
  kxtest::smoothStage(m, d);
  std::vector<kxNum> qfrc(m->nv);
  for (int i = 0; i < m->nv; i++)
    qfrc[i] = -d->qfrc_bias[i];
  kx_backsubM(m, d, d->qacc, qfrc.data(), 1);
  kx_rnePostConstraint(m, d);
  kxNum scale = 0;
  for (int i = 0; i < m->nv; i++)
    scale = std::fmax(scale, std::fabs(d->qfrc_bias[i]));
  for (int k = 0; k < m->nv; k++) {
    const kxNum f = kxu_dot(d->cdof + 6 * k, d->cfrc_int + 6 * m->dof_bodyid[k], 6);
    EXPECT_NEAR(f, 0, 1e-9 * scale) << "dof " << k;
  }
  if (m->jnt_type[0] == kxJNT_FREE) {
    for (int k = 0; k < 6; k++)
      EXPECT_NEAR(d->cfrc_int[k], 0, 1e-9 * scale);
  }
}

INSTANTIATE_TEST_SUITE_P(Rne, RneModels, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return info.param.name;
                         });

//---------------------------------- bias forces --------------------------------

TEST(Rne, FreeBodyAtRestCarriesItsWeight) {
  ModelBuilder b;
  const kxNum mass = 2.5;
  int body = b.body(0, {1, 2, 3}, {std::cos(0.4), 0.6 * std::sin(0.4), 0.8 * std::sin(0.4), 0},
                    mass, {0.1, 0.2, 0.3});
  b.joint(body, kxJNT_FREE);
  Sim s(b.build());
  kxtest::smoothStage(s.m, s.d);
  const kxNum expected[6] = {0, 0, mass * 9.81, 0, 0, 0};
  for (int k = 0; k < 6; k++)
    EXPECT_NEAR(s.d->qfrc_bias[k], expected[k], 1e-12) << k;
}

TEST(Rne, NoGravityAndNoVelocityGiveNoBias) {
  Sim s(kxtest::makeHumanoidTree());
  kxtest::randomState(s.m, s.d, 101);
  for (int i = 0; i < s.m->nv; i++)
    s.d->qvel[i] = 0;
  s.m->opt.disableflags |= kxDSBL_GRAVITY;
  kxtest::smoothStage(s.m, s.d);
  for (int i = 0; i < s.m->nv; i++)
    EXPECT_EQ(s.d->qfrc_bias[i], 0) << i;

  // With gravity the bias is the gravity torque only, and changes sign with it.
  s.m->opt.disableflags = 0;
  kxtest::smoothStage(s.m, s.d);
  std::vector<kxNum> down(s.d->qfrc_bias, s.d->qfrc_bias + s.m->nv);
  s.m->opt.gravity[2] = 9.81;
  kxtest::smoothStage(s.m, s.d);
  for (int i = 0; i < s.m->nv; i++)
    EXPECT_NEAR(s.d->qfrc_bias[i], -down[i], 1e-12) << i;
  EXPECT_GT(maxAbs(down), 1);
}

// A pendulum of a point-like mass m at distance l below a hinge, at angle t:
// bias = m g l sin(t) (gravity) and no velocity term.
TEST(Rne, PendulumBiasIsTheGravityTorque) {
  ModelBuilder b;
  const kxNum mass = 1.5, l = 0.8;
  int body = b.body(0, {0, 0, 2}, kIdentity, mass, {1e-9, 1e-9, 1e-9}, {0, 0, -l});
  b.joint(body, kxJNT_HINGE, {0, 1, 0});
  Sim s(b.build());
  s.d->qpos[0] = 0.3;
  s.d->qvel[0] = 2;
  kxtest::smoothStage(s.m, s.d);
  EXPECT_NEAR(s.d->qfrc_bias[0], mass * 9.81 * l * std::sin(0.3), 1e-12);
  kxtest::positionStage(s.m, s.d);
  EXPECT_NEAR(s.d->qM[0], mass * l * l + 1e-9, 1e-12);
}

// Without room on the stack: the fatal error, nothing written, the stack
// left as it was.
TEST(Rne, StackOverflowIsReportedAndReleased) {
  kxtest::RecordingHandlers rec;
  Sim s(kxtest::makeHumanoidTree(50));  // room for the centres of mass only
  kxtest::positionStage(s.m, s.d);
  kx_comVel(s.m, s.d);
  EXPECT_TRUE(rec.errors().empty());
  std::vector<kxNum> result(s.m->nv, 7);
  kx_rne(s.m, s.d, 0, result.data());
  ASSERT_EQ(rec.errors().size(), 1u);
  EXPECT_EQ(rec.errors()[0], "Stack overflow");
  EXPECT_EQ(s.d->pstack, 0);
  for (kxNum x : result)
    EXPECT_EQ(x, 7);
}

//---------------------------------- after the constraints ----------------------

// A chain held at rest: the world carries the weight of the whole chain, and
// repeated calls give the same numbers instead of accumulating.
TEST(Rne, WorldInteractionForceDoesNotGrow) {
  Sim s(kxtest::makeHingeChain(5));
  kxtest::randomState(s.m, s.d, 111);
  for (int i = 0; i < s.m->nv; i++)
    s.d->qvel[i] = 0;
  kxtest::smoothStage(s.m, s.d);
  kxNum total = 0;
  for (int i = 1; i < s.m->nbody; i++)
    total += s.m->body_mass[i];
  std::vector<kxNum> first;
  for (int call = 0; call < 3; call++) {
    kx_rnePostConstraint(s.m, s.d);
    std::vector<kxNum> world(s.d->cfrc_int, s.d->cfrc_int + 6);
    if (call == 0) {
      first = world;
      EXPECT_NEAR(world[3], 0, 1e-12);
      EXPECT_NEAR(world[4], 0, 1e-12);
      EXPECT_NEAR(world[5], total * 9.81, 1e-10);
      for (int k = 0; k < 6; k++)
        EXPECT_EQ(world[k], s.d->cfrc_int[6 + k]);
    } else {
      EXPECT_EQ(world, first) << "call " << call;
    }
  }
  // The world's acceleration is gravity upwards.
  const std::vector<kxNum> up = {0, 0, 0, 0, 0, 9.81};
  EXPECT_EQ(std::vector<kxNum>(s.d->cacc, s.d->cacc + 6), up);
}

// Bodies A and B each with a geom, a geom on the world, and three contacts:
// world-A of dim 1 at row 0, A-B of dim 3 at rows 1.., one without rows.
class RneContactForces : public ::testing::Test {
 protected:
  void SetUp() override {
    ModelBuilder b;
    a_ = b.body(0, {0, 0, 1}, kIdentity, 1, {0.1, 0.1, 0.1}, {0.1, 0, 0});
    b.joint(a_, kxJNT_FREE);
    b_ = b.body(0, {1, 0, 1}, kIdentity, 2, {0.1, 0.1, 0.1}, {0, 0.1, 0});
    b.joint(b_, kxJNT_FREE);
    b.geom(0, kxGEOM_PLANE);
    b.geom(a_, kxGEOM_SPHERE);
    b.geom(b_, kxGEOM_SPHERE);
    sim_ = std::make_unique<Sim>(b.build(100000, 3, 8));
    kxModel* m = sim_->m;
    kxData* d = sim_->d;
    kxtest::randomState(m, d, 121);
    kxtest::smoothStage(m, d);

    // Frame rows: normal (0, 0, 1), tangents (1, 0, 0) and (0, 1, 0).
    const kxNum frame[9] = {0, 0, 1, 1, 0, 0, 0, 1, 0};
    const kxNum pos[3][3] = {{0.1, 0.2, 0.3}, {0.5, -0.1, 0.9}, {9, 9, 9}};
    const int geoms[3][2] = {{0, 1}, {1, 2}, {1, 2}};
    const int dims[3] = {1, 3, 3};
    const int adrs[3] = {0, 1, -1};
    d->ncon = 3;
    for (int c = 0; c < 3; c++) {
      kxContact* con = d->contact + c;
      *con = kxContact{};
      std::copy(frame, frame + 9, con->frame);
      std::copy(pos[c], pos[c] + 3, con->pos);
      con->geom1 = geoms[c][0];
      con->geom2 = geoms[c][1];
      con->dim = dims[c];
      con->efc_address = adrs[c];
      con->friction[0] = 0.5;
      con->friction[1] = 0.4;
    }
    // Rows 5 to 7 belong to no contact here: they must never be read.
    const kxNum rows[8] = {2, 1, 0.5, 0.25, 0.125, 100, 100, 100};
    std::copy(rows, rows + 8, d->efc_force);
    d->nefc = 5;
  }

  // Expected cfrc_ext from contact-frame forces f0 (contact 0) and f1.
  void expectExternal(const kxNum f0[3], const kxNum f1[3]) {
    kxModel* m = sim_->m;
    kxData* d = sim_->d;
    auto wrench = [&](const kxNum local[3], int c, int body, kxNum sign, kxNum* out) {
      const kxContact* con = d->contact + c;
      kxNum F[3] = {0, 0, 0}, arm[3], mom[3];
      for (int r = 0; r < 3; r++)
        kxu_addToScl3(F, con->frame + 3 * r, local[r]);
      kxu_sub3(arm, con->pos, d->subtree_com + 3 * m->body_rootid[body]);
      kxu_cross(mom, arm, F);
      for (int k = 0; k < 3; k++) {
        out[k] += sign * mom[k];
        out[3 + k] += sign * F[k];
      }
    };
    kxNum extA[6] = {0}, extB[6] = {0};
    wrench(f0, 0, a_, 1, extA);
    wrench(f1, 1, a_, -1, extA);
    wrench(f1, 1, b_, 1, extB);
    for (int k = 0; k < 6; k++) {
      EXPECT_NEAR(d->cfrc_ext[6 * a_ + k], extA[k], 1e-12) << k;
      EXPECT_NEAR(d->cfrc_ext[6 * b_ + k], extB[k], 1e-12) << k;
      EXPECT_EQ(d->cfrc_ext[k], 0);
    }
  }

  std::unique_ptr<Sim> sim_;
  int a_ = 0, b_ = 0;
};

TEST_F(RneContactForces, EllipticContactsReadTheirDimRowsOnly) {
  sim_->m->opt.solver = kxSOL_ELLIPTIC;
  kx_rnePostConstraint(sim_->m, sim_->d);
  const kxNum f0[3] = {2, 0, 0}, f1[3] = {1, 0.5, 0.25};
  expectExternal(f0, f1);
}

TEST_F(RneContactForces, PyramidalContactsAreDecodedWithTheirOwnDim) {
  sim_->m->opt.solver = kxSOL_PGS;
  kx_rnePostConstraint(sim_->m, sim_->d);
  // Normal: the sum of the four pyramid rows; friction: differences times mu.
  const kxNum f0[3] = {2, 0, 0}, f1[3] = {1.875, 0.5 * 0.5, 0.125 * 0.4};
  expectExternal(f0, f1);
}

// Applied and contact forces enter the interaction forces: with qacc from
// the generalised forces of the same wrenches, no joint transmits anything.
TEST_F(RneContactForces, ExternalForcesBalanceTheInteractionForces) {
  kxModel* m = sim_->m;
  kxData* d = sim_->d;
  m->opt.solver = kxSOL_ELLIPTIC;
  const kxNum xfrc[6] = {0.3, -0.2, 1.5, 0.05, 0.1, -0.02};
  std::copy(xfrc, xfrc + 6, d->xfrc_applied + 6 * b_);

  std::vector<kxNum> qfrc(m->nv, 0);
  kx_applyFT(m, d, xfrc, xfrc + 3, d->xipos + 3 * b_, b_, qfrc.data());
  for (int c = 0; c < 2; c++) {
    const kxContact* con = d->contact + c;
    kxNum local[6], F[3], T[3] = {0, 0, 0}, negF[3];
    kx_contactForce(m, d, c, local);
    kxu_mulMatTVec(F, con->frame, local, 3, 3);
    kxu_scl3(negF, F, -1);
    const int b1 = m->geom_bodyid[con->geom1], b2 = m->geom_bodyid[con->geom2];
    if (b1 > 0)
      kx_applyFT(m, d, negF, T, con->pos, b1, qfrc.data());
    if (b2 > 0)
      kx_applyFT(m, d, F, T, con->pos, b2, qfrc.data());
  }
  for (int i = 0; i < m->nv; i++)
    qfrc[i] -= d->qfrc_bias[i];
  kx_backsubM(m, d, d->qacc, qfrc.data(), 1);
  kx_rnePostConstraint(m, d);

  // The applied wrench on B about its tree's centre of mass.
  kxNum arm[3], mom[3];
  kxu_sub3(arm, d->xipos + 3 * b_, d->subtree_com + 3 * b_);
  kxu_cross(mom, arm, xfrc);
  for (int k = 0; k < m->nv; k++) {
    const kxNum f = kxu_dot(d->cdof + 6 * k, d->cfrc_int + 6 * m->dof_bodyid[k], 6);
    EXPECT_NEAR(f, 0, 1e-9) << "dof " << k;
  }
  EXPECT_GT(std::fabs(d->cfrc_ext[6 * b_ + 5]), 1);
}

}  // namespace
