// Inverse dynamics: forward then inverse gives back the forces that were
// applied (exact methods, 1e-10), its columns are the inertia, and the
// constraint forces from accelerations are clamped to their sets
// (hand-made rows with known values).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "fixtures/model_builder.h"
#include "fixtures/smooth.h"
#include "kivaro.h"

namespace {

using kxtest::kIdentity;
using kxtest::maxDiff;
using kxtest::ModelBuilder;
using kxtest::Sim;

using Case = kxtest::ModelCase;

class InverseModels : public ::testing::TestWithParam<Case> {};

// M qacc + c - passive = applied + actuator + J' xfrc (no constraints):
// inverse dynamics of the forward acceleration returns those forces.
TEST_P(InverseModels, InverseOfForwardReturnsTheAppliedForces) {
  Sim s(GetParam().make());
  const kxModel* m = s.m;
  kxData* d = s.d;
  kxtest::randomState(m, d, 13);
  for (int i = 0; i < m->nv; i++) {
    s.m->dof_armature[i] = 0.01 * (i % 4);
    s.m->dof_damping[i] = 0.2 * (i % 3);
  }
  const std::vector<kxNum> applied = kxtest::randomVector(m->nv, 3);
  std::copy(applied.begin(), applied.end(), d->qfrc_applied);
  for (int i = 0; i < m->nu; i++)
    d->ctrl[i] = 0.2 * (i + 1);
  const int body = m->nbody - 1;
  const kxNum xfrc[6] = {1, -2, 3, 0.3, 0.2, -0.1};
  std::copy(xfrc, xfrc + 6, d->xfrc_applied + 6 * body);
  kx_forward(m, d);
  std::vector<kxNum> expected = applied;
  for (int i = 0; i < m->nv; i++)
    expected[i] += d->qfrc_actuator[i];
  if (m->nu > 0) {
    EXPECT_GT(kxtest::maxAbs(std::vector<kxNum>(d->qfrc_actuator, d->qfrc_actuator + m->nv)), 0);
  }
  kx_applyFT(m, d, xfrc, xfrc + 3, d->xipos + 3 * body, body, expected.data());

  kx_inverse(m, d);
  EXPECT_LT(maxDiff(std::vector<kxNum>(d->qfrc_inverse, d->qfrc_inverse + m->nv), expected), 1e-10);
  kx_compareFwdInv(m, d);
  EXPECT_EQ(d->solver_fwdinv[0], 0);
  EXPECT_EQ(d->solver_fwdinv[1], 0);
  EXPECT_EQ(d->timer_ncall[kxTIMER_INVERSE], 1);
}

// With qvel = 0, gravity and passive forces off, qfrc_inverse(qacc = e_i)
// is column i of M, armature included.
TEST_P(InverseModels, ColumnsOfInverseDynamicsAreTheInertia) {
  Sim s(GetParam().make());
  const kxModel* m = s.m;
  kxData* d = s.d;
  const int nv = m->nv;
  kxtest::randomState(m, d, 21);
  std::fill(d->qvel, d->qvel + nv, 0);
  for (int i = 0; i < nv; i++)
    s.m->dof_armature[i] = 0.05 * (i % 2);
  s.m->opt.disableflags |= kxDSBL_GRAVITY | kxDSBL_PASSIVE;
  kx_forward(m, d);
  const std::vector<kxNum> M = kxtest::denseM(m, d);

  for (int i = 0; i < nv; i++) {
    std::fill(d->qacc, d->qacc + nv, 0);
    d->qacc[i] = 1;
    kx_inverseSkip(m, d, i == 0 ? kxSTAGE_NONE : kxSTAGE_VEL, 1);
    for (int k = 0; k < nv; k++) {
      EXPECT_NEAR(d->qfrc_inverse[k], M[k * nv + i], 1e-12) << "row " << k << " column " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Inverse, InverseModels,
                         ::testing::Values(Case{"Chain7", [] { return kxtest::makeHingeChain(7); }},
                                           Case{"Mixed", [] { return kxtest::makeMixedTree(); }},
                                           Case{"Humanoid",
                                                [] { return kxtest::makeHumanoidTree(); }}),
                         [](const auto& info) { return info.param.name; });

//---------------------------------- constraint forces --------------------------

// Hand-made dense rows on a free body (6 dofs, J = identity rows, each
// row's support all six dofs as the row builder records it): with qacc = 0
// every row's force is aref D before clamping.
struct Rows {
  Sim s;
  explicit Rows(int solver) : s(make()) {
    s.m->opt.solver = solver;
    kx_forward(s.m, s.d);
    std::fill(s.d->qacc, s.d->qacc + 6, 0);
  }
  static kxModel* make() {
    ModelBuilder b;
    int body = b.body(0, {0, 0, 1}, kIdentity, 1);
    b.joint(body, kxJNT_FREE);
    return b.build(10000, 2, 8);
  }
  // Row r on dof `dof` with type, object id and unclamped force f.
  void row(int r, int dof, int type, int id, kxNum f) {
    kxData* d = s.d;
    std::fill(d->efc_J + 6 * r, d->efc_J + 6 * r + 6, 0);
    d->efc_J[6 * r + dof] = 1;
    d->efc_rownnz[r] = 6;
    d->efc_rowadr[r] = 6 * r;
    for (int k = 0; k < 6; k++)
      d->efc_colind[6 * r + k] = k;
    d->efc_type[r] = type;
    d->efc_id[r] = id;
    d->efc_D[r] = 2;
    d->efc_aref[r] = f / 2;
  }
  std::vector<kxNum> forces() const {
    return std::vector<kxNum>(s.d->efc_force, s.d->efc_force + s.d->nefc);
  }
};

// A friction-loss row is clamped to its loss, limit and pyramid rows to
// f >= 0; qfrc_constraint = J' f.
TEST(InverseConstraint, PyramidalRowsAreClamped) {
  Rows r(kxSOL_PGS);
  kxData* d = r.s.d;
  d->ne = 1;
  d->nf = 1;
  d->nefc = 5;
  r.row(0, 0, kxCNSTR_EQUALITY, 0, -7);
  r.row(1, 1, kxCNSTR_FRICTION_DOF, 1, 3);
  d->efc_frictionloss[1] = 0.5;
  r.row(2, 2, kxCNSTR_LIMIT_JOINT, 0, -1);
  r.row(3, 3, kxCNSTR_CONTACT_PYRAMIDAL, 0, 2);
  r.row(4, 4, kxCNSTR_CONTACT_PYRAMIDAL, 0, -2);
  kx_invConstraint(r.s.m, d);
  EXPECT_EQ(r.forces(), (std::vector<kxNum>{-7, 0.5, 0, 2, 0}));
  EXPECT_EQ(std::vector<kxNum>(d->qfrc_constraint, d->qfrc_constraint + 6),
            (std::vector<kxNum>{-7, 0.5, 0, 2, 0, 0}));
}

// An elliptic contact (mu 0.5, friction 0.5, 0.5 so that the cone is
// |f_t| <= f_n): inside it stays, outside it moves to the surface, in the
// polar cone it vanishes; the limit row after it is raised to 0.
struct EllipticCase {
  const char* name;
  kxNum normal, t1, t2;
  std::vector<kxNum> expected;
};

class InverseElliptic : public ::testing::TestWithParam<EllipticCase> {};

TEST_P(InverseElliptic, ContactIsProjectedOntoItsCone) {
  const EllipticCase& c = GetParam();
  Rows r(kxSOL_ELLIPTIC);
  kxData* d = r.s.d;
  kxContact& con = d->contact[0];
  std::memset(&con, 0, sizeof(con));
  con.dim = 3;
  con.mu = 0.5;
  con.friction[0] = con.friction[1] = 0.5;
  d->ncon = 1;
  d->ne = d->nf = 0;
  d->nefc = 4;
  r.row(0, 2, kxCNSTR_CONTACT_ELLIPTIC, 0, c.normal);
  r.row(1, 0, kxCNSTR_CONTACT_ELLIPTIC, 0, c.t1);
  r.row(2, 1, kxCNSTR_CONTACT_ELLIPTIC, 0, c.t2);
  r.row(3, 5, kxCNSTR_LIMIT_JOINT, 0, -3);
  kx_invConstraint(r.s.m, d);
  std::vector<kxNum> expected = c.expected;
  expected.push_back(0);
  EXPECT_LT(maxDiff(r.forces(), expected), 1e-15);
}

// Outside: l = 1 / 0.5 = 2, v = (6, 8), e = 10; l' = (5 + 2) / 1.25 = 5.6,
// f0 = 2.8, f = 0.5 * 0.5 * 5.6 * (6, 8) / 10 = (0.84, 1.12): |f_t| = 1.4 =
// f_n / 2 on the cone |f_t / 0.5| = f_n.
INSTANTIATE_TEST_SUITE_P(Inverse, InverseElliptic,
                         ::testing::Values(EllipticCase{"Inside", 2, 0.3, -0.4, {2, 0.3, -0.4}},
                                           EllipticCase{"Outside", 1, 3, 4, {2.8, 0.84, 1.12}},
                                           EllipticCase{"Polar", -3, 0.1, 0.1, {0, 0, 0}},
                                           EllipticCase{"Separating", -1, 0, 0, {0, 0, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The comparison recomputes the constraint forces from qacc and puts the
// forward ones back bit for bit.
TEST(InverseConstraint, CompareFwdInvRestoresTheForwardForces) {
  Rows r(kxSOL_PGS);
  kxData* d = r.s.d;
  d->nefc = 2;
  r.row(0, 2, kxCNSTR_LIMIT_JOINT, 0, 4);
  r.row(1, 3, kxCNSTR_LIMIT_JOINT, 1, 1);
  d->efc_force[0] = 3.5;
  d->efc_force[1] = 0.25;
  std::fill(d->qfrc_constraint, d->qfrc_constraint + 6, 0);
  d->qfrc_constraint[2] = 3.5;
  d->qfrc_constraint[3] = 0.25;
  const std::vector<kxNum> force = r.forces();
  const std::vector<kxNum> qfrc(d->qfrc_constraint, d->qfrc_constraint + 6);
  kx_compareFwdInv(r.s.m, d);
  EXPECT_EQ(r.forces(), force);
  EXPECT_EQ(std::vector<kxNum>(d->qfrc_constraint, d->qfrc_constraint + 6), qfrc);
  // Inverse forces (4, 1) against the forward (3.5, 0.25).
  EXPECT_NEAR(d->solver_fwdinv[0], std::sqrt(0.25 + 0.5625), 1e-15);
  EXPECT_EQ(d->pstack, 0);
}

}  // namespace
