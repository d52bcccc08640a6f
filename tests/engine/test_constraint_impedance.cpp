// Impedance curves at their defining points, the regulariser of contact
// groups, the reference acceleration, the user hooks, the dense projection
// and elimination against direct dense algebra, and a one-dof equality that
// decays as the critically damped spring-damper it defines.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "constraint/constraint.h"
#include "engine/rich_model.h"
#include "fixtures/constraint.h"
#include "fixtures/handlers.h"
#include "fixtures/model_builder.h"
#include "fixtures/smooth.h"
#include "kivaro.h"

namespace {

using kxtest::ModelBuilder;
using kxtest::RecordingHandlers;
using kxtest::Sim;

// One row of the curve table: the violation pos is measured from the 0.01 margin, and expect is
// the impedance for solimp (0.9, 0.95, width).
struct ImpCase {
  const char* name;
  int type;
  kxNum width, pos, expect;
};

// The sigmoid expectations come from two parabolas meeting at x = 1/2. Below it the value is 0.9 +
// 2 x^2 * 0.05, so x = 1/4 gives 0.90625; above it the curve is mirrored, so x = 3/4 gives 0.95 -
// 0.00625 = 0.94375.
TEST(Impedance, CurvesAtTheirDefiningPoints) {
  // solimp (0.9, 0.95, width), margin 0.01: x = |pos - margin| / width.
  const ImpCase cases[] = {
      {"constant ignores the violation", kxIMP_CONSTANT, 0.001, -5, 0.95},
      {"constant at the margin", kxIMP_CONSTANT, 0.001, 0.01, 0.95},
      {"sigmoid at the margin", kxIMP_SIGMOID, 0.001, 0.01, 0.9},
      {"sigmoid x = 1/4", kxIMP_SIGMOID, 0.001, 0.00975, 0.9 + 2 * 0.0625 * 0.05},
      {"sigmoid x = 1/2", kxIMP_SIGMOID, 0.001, 0.0095, 0.925},
      {"sigmoid x = 3/4", kxIMP_SIGMOID, 0.001, 0.00925, 0.95 - 2 * 0.0625 * 0.05},
      {"sigmoid x = 1", kxIMP_SIGMOID, 0.001, 0.009, 0.95},
      {"sigmoid beyond the width", kxIMP_SIGMOID, 0.001, -1, 0.95},
      {"sigmoid is symmetric", kxIMP_SIGMOID, 0.001, 0.0105, 0.925},
      {"linear x = 1/4", kxIMP_LINEAR, 0.001, 0.00975, 0.9125},
      {"linear x = 1/2", kxIMP_LINEAR, 0.001, 0.0095, 0.925},
      {"width 0 at the margin", kxIMP_SIGMOID, 0, 0.01, 0.9},
      {"width 0 jumps to dmax", kxIMP_SIGMOID, 0, 0.01 - 1e-12, 0.95},
  };
  for (const ImpCase& c : cases) {
    const kxNum solimp[3] = {0.9, 0.95, c.width};
    // Starts at 0 so that the check for 0.95 below can pass only if the call wrote it.
    kxNum dmax = 0;
    EXPECT_NEAR(kx_impedance(solimp, c.pos, 0.01, c.type, &dmax), c.expect, 1e-12) << c.name;
    EXPECT_EQ(dmax, 0.95) << c.name;
  }
  // The recorder has to exist before the bad call so that the error lands in its list. An unknown
  // type returns 0, and the dmax output may be null.
  RecordingHandlers rec;
  const kxNum solimp[3] = {0.9, 0.95, 0.001};
  EXPECT_EQ(kx_impedance(solimp, 0, 0, 7, nullptr), 0);
  ASSERT_EQ(rec.errors().size(), 1u);
  EXPECT_EQ(rec.errors()[0], "Unknown impedance type 7");
}

TEST(Impedance, Defaults) {
  kxNum ref[2], imp[3];
  kx_defaultSolRefImp(ref, imp);
  EXPECT_EQ(ref[0], 0.02);
  EXPECT_EQ(ref[1], 1);
  EXPECT_EQ(imp[0], 0.9);
  EXPECT_EQ(imp[1], 0.95);
  EXPECT_EQ(imp[2], 0.001);
  // A null ref is accepted; there is no value to check, the call only has to return.
  kx_defaultSolRefImp(nullptr, imp);
}

// One free body on a plane with one contact of dim 3.
struct OneContact {
  // The stages depend on each other: the solver and impratio are set before any row is built, and
  // the contact is added after the position stage and the inverse weights. Tests read con->mu
  // after construction, once kx_makeConstraint has filled it in.
  OneContact(int solver, kxNum impratio, std::array<kxNum, 5> friction = {1, 1, 0.005, 1e-4, 1e-4},
             int dim = 3) {
    ModelBuilder b;
    int body = b.body(0, {0, 0, 0.1});
    b.joint(body, kxJNT_FREE);
    int g0 = b.geom(0, kxGEOM_PLANE);
    int g1 = b.geom(body, kxGEOM_SPHERE);
    sim = new Sim(b.build(10000, 4, 20));
    kxModel* m = sim->m;
    m->opt.solver = solver;
    m->opt.impratio = impratio;
    kxtest::positionStage(m, sim->d);
    kxtest::setInvWeights(m, sim->d);
    con = kxtest::addContact(m, sim->d, g0, g1, -0.0005, {0, 0, 0}, {0, 0, 1}, dim, friction);
    // Has to precede kx_makeConstraint, since the violation is dist minus this value. With 0 it is
    // -0.0005, half of the default width 0.001.
    con->includemargin = 0;
    kx_makeConstraint(m, sim->d);
  }
  // The struct owns sim through a raw pointer, so an instance must not be copied.
  ~OneContact() { delete sim; }
  Sim* sim;
  kxContact* con;
};

TEST(Impedance, ContactRegulariserAndMu) {
  // dist = includemargin - 0.0005: x = 1/2, imp = 0.925.
  const kxNum ratio = (1 - 0.925) / 0.925;
  {
    // The elliptic cone of a dim 3 contact takes three rows, one normal and two tangential. With
    // unit friction and impratio 1 all three share the normal row's regulariser, (0.075 / 0.925)
    // times its diagApprox.
    OneContact c(kxSOL_ELLIPTIC, 1);
    const kxData* d = c.sim->d;
    ASSERT_EQ(d->nefc, 3);
    const kxNum R0 = ratio * d->efc_diagApprox[0];
    EXPECT_NEAR(d->efc_R[0], R0, 1e-14);
    EXPECT_NEAR(d->efc_R[1], R0, 1e-14);
    EXPECT_NEAR(d->efc_R[2], R0, 1e-14);
    EXPECT_DOUBLE_EQ(c.con->mu, 1);
    for (int i = 0; i < 3; i++)
      EXPECT_DOUBLE_EQ(d->efc_D[i], 1 / d->efc_R[i]);
  }
  {
    // impratio 4 divides the first tangential regulariser by 4. The second is scaled back up by (1
    // / 0.5)^2 = 4 and ends equal to R0. The expected mu is friction[0] * sqrt(R[1] / R[0]) = 1 *
    // sqrt(1/4) = 0.5.
    OneContact c(kxSOL_ELLIPTIC, 4, {1, 0.5, 0.005, 1e-4, 1e-4});
    const kxData* d = c.sim->d;
    const kxNum R0 = d->efc_R[0];
    EXPECT_NEAR(d->efc_R[1], R0 / 4, 1e-15);
    EXPECT_NEAR(d->efc_R[2], R0 / 4 * 4, 1e-15);  // (f0 / f1)^2 = 4
    EXPECT_DOUBLE_EQ(c.con->mu, 0.5);
  }
  {
    // The PGS solver uses the pyramid instead, with two edges per tangent direction, hence four
    // rows for dim 3.
    OneContact c(kxSOL_PGS, 1);
    const kxData* d = c.sim->d;
    ASSERT_EQ(d->nefc, 4);
    const kxNum R0 = ratio * d->efc_diagApprox[0];
    // The edges are equivalent, so they share one value, twice the normal regulariser at unit
    // friction.
    for (int i = 0; i < 4; i++)
      EXPECT_NEAR(d->efc_R[i], 2 * R0, 1e-14);
    EXPECT_DOUBLE_EQ(c.con->mu, 1);
  }
}

TEST(Impedance, WeldGroupSharesOneImpedanceOfTheResidualNorm) {
  kxtest::Rich r;
  Sim s(kxtest::makeRich(&r, kxSOL_PGS));
  kxtest::richState(s.m, s.d);
  kxtest::positionStage(s.m, s.d);
  kxtest::setInvWeights(s.m, s.d);
  // With a narrow width the curve would saturate at dmax, and a shared impedance could not be told
  // from one computed row by row.
  s.m->eq_solimp[3 * 1 + 2] = 1;  // weld width 1: the impedance grows with the norm
  kxtest::richPositions(s.m, s.d, r, 3);
  kx_makeConstraint(s.m, s.d);
  const kxData* d = s.d;
  // Rows 3..8 are the weld.
  ASSERT_EQ(d->efc_id[3], 1);
  ASSERT_EQ(d->efc_id[8], 1);
  // The norm runs over all six weld residuals, and the one impedance it yields is applied to each
  // row's own diagApprox.
  const kxNum norm = kxu_norm(d->efc_pos + 3, 6);
  const kxNum imp = kx_impedance(s.m->eq_solimp + 3, norm, 0, kxIMP_SIGMOID, nullptr);
  for (int i = 3; i < 9; i++)
    EXPECT_NEAR(d->efc_R[i], (1 - imp) / imp * d->efc_diagApprox[i], 1e-12) << i;
}

// One slide dof of mass 2 with a limit row at pos -0.01.
struct OneLimit {
  // At qpos 0 the lower limit 0.01 is violated by 0.01 while the upper limit 1 is far away, so a
  // single row results. The inverse weight 0.5 is 1 / mass. Rows are not built here; tests first
  // adjust options or velocity and then run the constraint stage.
  explicit OneLimit(int solver = kxSOL_PGS) {
    ModelBuilder b;
    int body = b.body(0, {0, 0, 0}, kxtest::kIdentity, 2);
    b.joint(body, kxJNT_SLIDE, {1, 0, 0});
    sim = new Sim(b.build(10000, 0, 4));
    kxModel* m = sim->m;
    m->opt.solver = solver;
    m->jnt_limited[0] = 1;
    m->jnt_range[0] = 0.01;
    m->jnt_range[1] = 1;
    m->dof_invweight0[0] = 0.5;
    kxtest::positionStage(m, sim->d);
  }
  ~OneLimit() { delete sim; }
  Sim* sim;
};

TEST(Reference, SpringDamperCoefficients) {
  OneLimit o;
  kxModel* m = o.sim->m;
  kxData* d = o.sim->d;
  d->qvel[0] = 0.3;
  kxtest::constraintStage(m, d);
  ASSERT_EQ(d->nefc, 1);
  EXPECT_EQ(d->efc_vel[0], 0.3);
  // dmax 0.95, tau 0.02, zeta 1; pos -0.01 lies beyond the width: imp = dmax.
  const kxNum b = 2 / (0.95 * 0.02);
  // The numerator is the impedance and the divisor holds dmax squared. Here both are 0.95, so k is
  // about 2631.6 and the reference is -31.58 + 26.32 = -5.26.
  const kxNum k = 0.95 / (0.95 * 0.95 * 0.0004);
  EXPECT_NEAR(b, 105.2631578947368, 1e-12);
  EXPECT_NEAR(d->efc_aref[0], -b * 0.3 - k * (-0.01), 1e-9);

  RecordingHandlers rec;
  // An unknown type must also clear aref; otherwise the -5.26 from the valid pass above would
  // remain.
  m->opt.reference = -1;
  kx_referenceConstraint(m, d);
  ASSERT_EQ(rec.errors().size(), 1u);
  EXPECT_EQ(rec.errors()[0], "Unknown reference type -1");
  EXPECT_EQ(d->efc_aref[0], 0);
}

// Call counters with static storage: the hooks are plain function pointers, so the lambdas cannot
// capture locals. The counts persist between tests and have to be reset before use.
struct HookCalls {
  static int& imp() {
    static int n = 0;
    return n;
  }
  static int& ref() {
    static int n = 0;
    return n;
  }
};

TEST(Reference, UserHooksReplaceImpedanceAndReference) {
  OneLimit o;
  kxModel* m = o.sim->m;
  kxData* d = o.sim->d;
  HookCalls::imp() = HookCalls::ref() = 0;
  m->opt.impedance = kxIMP_USER;
  kxcb_sol_imp = [](const kxModel*, const kxData*, int row, kxNum pos, kxNum* dmax) -> kxNum {
    HookCalls::imp()++;
    EXPECT_EQ(row, 0);
    EXPECT_NEAR(pos, -0.01, 1e-15);
    // The output pointer may be null, so the hook tests it before writing; when present it arrives
    // holding 0.
    if (dmax) {
      EXPECT_EQ(*dmax, 0);
      *dmax = 0.8;
    }
    return 2;  // clamped to 0.9999 for the regulariser only
  };
  kxtest::constraintStage(m, d);
  EXPECT_NEAR(d->efc_R[0], (1 - 0.9999) / 0.9999 * 0.5, 1e-15);
  // Spring reference with imp 2 and dmax 0.8 (unclamped).
  const kxNum b = 2 / (0.8 * 0.02), k = 2 / (0.8 * 0.8 * 0.0004);
  // The unclamped values give k = 2 / (0.64 * 0.0004) = 7812.5, so the position term alone
  // contributes 78.125. A clamped impedance would halve it.
  EXPECT_NEAR(d->efc_aref[0], -b * d->efc_vel[0] - k * (-0.01), 1e-9);

  m->opt.reference = kxREF_USER;
  kxcb_sol_ref = [](const kxModel*, const kxData*, int row, kxNum dmax, kxNum imp, int size,
                    kxNum* aref) {
    HookCalls::ref()++;
    // The reference hook receives what the impedance hook returned, again without the clamp.
    EXPECT_EQ(dmax, 0.8);
    EXPECT_EQ(imp, 2);
    EXPECT_EQ(size, 1);
    aref[row] = 42;
  };
  kx_referenceConstraint(m, d);
  EXPECT_EQ(d->efc_aref[0], 42);
  // The reference hook was installed after the constraint stage, so only the direct call reaches
  // it, while the impedance count covers both.
  EXPECT_EQ(HookCalls::ref(), 1);
  EXPECT_EQ(HookCalls::imp(), 3);
  // The hooks are global and would leak into later tests. The model's options stay at the user
  // types, which is what exercises the fallback below.
  kx_resetCallbacks();
  // Without hooks, kxIMP_USER falls back to the sigmoid and kxREF_USER to
  // the spring.
  kxtest::constraintStage(m, d);
  EXPECT_NEAR(d->efc_R[0], (1 - 0.95) / 0.95 * 0.5, 1e-15);
}

// Dense J M^-1 J' + diag(R), its equality block, the Schur complement and
// the coupling, from the dense matrices.
TEST(Projection, MatchesDenseAlgebraAndEliminatesEqualities) {
  kxtest::Rich r;
  Sim s(kxtest::makeRich(&r, kxSOL_PGS));
  const kxModel* m = s.m;
  kxData* d = s.d;
  kxtest::richState(s.m, d);
  kxtest::positionStage(m, d);
  kxtest::setInvWeights(s.m, d);
  kxtest::richPositions(m, d, r, 3);
  kx_makeConstraint(m, d);
  kx_projectConstraint(m, d);
  const int nv = m->nv, n = d->nefc, ne = d->ne, nfc = n - ne;
  ASSERT_GT(ne, 0);
  ASSERT_GT(nfc, 0);

  std::vector<kxNum> Minv(nv * nv), e(nv);
  for (int i = 0; i < nv; i++) {
    std::fill(e.begin(), e.end(), 0);
    e[i] = 1;
    // Solving against each unit vector yields the inverse one vector at a time; since it is
    // symmetric, storing them as rows is equivalent to columns.
    kx_backsubM(m, d, Minv.data() + i * nv, e.data(), 1);
  }
  std::vector<kxNum> JMi(n * nv), A(n * n);
  kxu_mulMatMat(JMi.data(), d->efc_J, Minv.data(), n, nv, nv);
  kxu_mulMatMatT(A.data(), JMi.data(), d->efc_J, n, nv, n);
  for (int i = 0; i < n; i++)
    A[i * n + i] += d->efc_R[i];
  EXPECT_LT(kxtest::maxDiff(A.data(), d->efc_AR, n * n), 1e-12);

  // Direct Schur complement A_ff - A_fe A_ee^-1 A_ef and A_fe A_ee^-1, with
  // A_ee^-1 from the equality block inverted column by column.
  std::vector<kxNum> Aee(ne * ne), Aeeinv(ne * ne), diag(ne), col(ne);
  // Equality rows come first in the constraint list, so their block is the leading ne by ne corner
  // of A.
  for (int i = 0; i < ne; i++)
    for (int j = 0; j < ne; j++)
      Aee[i * ne + j] = A[i * n + j];
  // The factor replaces Aee in place, so later steps take the equality block from A.
  kxu_cholFactor(Aee.data(), diag.data(), ne, 1e-14, 0, nullptr);
  for (int j = 0; j < ne; j++) {
    std::fill(col.begin(), col.end(), 0);
    col[j] = 1;
    kxu_cholBacksub(col.data(), Aee.data(), col.data(), ne, 1, 3);
    for (int i = 0; i < ne; i++)
      Aeeinv[i * ne + j] = col[i];
  }
  // Zeroed because the product is accumulated into it.
  std::vector<kxNum> rect(nfc * ne, 0), schur(nfc * nfc);
  for (int f = 0; f < nfc; f++)
    for (int j = 0; j < ne; j++)
      for (int k = 0; k < ne; k++)
        rect[f * ne + j] += A[(ne + f) * n + k] * Aeeinv[k * ne + j];
  for (int f = 0; f < nfc; f++)
    for (int g = 0; g < nfc; g++) {
      kxNum v = A[(ne + f) * n + ne + g];
      for (int k = 0; k < ne; k++)
        v -= rect[f * ne + k] * A[k * n + ne + g];
      schur[f * nfc + g] = v;
    }
  EXPECT_LT(kxtest::maxDiff(rect.data(), d->fc_e_rect, nfc * ne), 1e-9);
  EXPECT_LT(kxtest::maxDiff(schur.data(), d->fc_AR, nfc * nfc), 1e-9);

  // Equality forces for any f_f satisfy the equality rows of the full
  // system: A_ee f_e + A_ef f_f + b_e = 0.
  const std::vector<kxNum> b = kxtest::randomVector(n, 5), ff = kxtest::randomVector(nfc, 6);
  std::copy(b.begin(), b.end(), d->efc_b);
  // The remaining forces are the input, stored behind the ne equality entries that
  // kx_equalityForces fills in.
  std::copy(ff.begin(), ff.end(), d->efc_force + ne);
  kx_equalityForces(m, d);
  for (int i = 0; i < ne; i++) {
    // Uses the full A, regulariser included, so the residual covers both A_ee f_e and A_ef f_f.
    const kxNum res = kxu_dot(A.data() + i * n, d->efc_force, n) + b[i];
    EXPECT_NEAR(res, 0, 1e-8) << i;
  }
  // Every stack allocation made by the calls above has been released.
  EXPECT_EQ(d->pstack, 0);
}

// x(t) = x0 (1 + t / tau) exp(-t / tau): a one-dof joint equality with
// constant impedance, exact diagApprox and no other force.
TEST(Reference, OneDofEqualityDecaysCriticallyDamped) {
  for (int solver : {kxSOL_PGS, kxSOL_CG, kxSOL_PCG}) {
    ModelBuilder b;
    int body = b.body(0, {0, 0, 0}, kxtest::kIdentity, 2);
    b.joint(body, kxJNT_SLIDE, {1, 0, 0});
    Sim s(kxtest::extendModel(b.build(10000), 1, 0, 4, 1, 0));
    kxModel* m = s.m;
    kxData* d = s.d;
    m->opt.solver = solver;
    // With constant impedance the regulariser scales the reference acceleration by exactly dmax.
    // That cancels the dmax in the coefficients, leaving x'' = -(2 / tau) x' - x / tau^2, whose
    // solution from rest is the formula above.
    m->opt.impedance = kxIMP_CONSTANT;
    m->opt.tolerance = 1e-12;
    m->opt.iterations = 50;
    // 1 / mass, which makes diagApprox equal the true J M^-1 J'; otherwise the cancellation would
    // not be exact.
    m->dof_invweight0[0] = 0.5;
    kxtest::setEquality(m, 0, kxEQ_JOINT, 0, -1);
    const kxNum x0 = 0.1, tau = 0.02, dt = 1e-5;
    d->qpos[0] = x0;
    kxNum t = 0, worst = 0;
    // Covers five time constants; dt / tau is 5e-4, so the bound below leaves a factor of four.
    while (t < 0.1) {
      kxtest::positionStage(m, d);
      kxtest::constraintStage(m, d);
      kxtest::unconstrained(m, d);
      kx_constraintSolve(m, d);
      // Velocity is updated first and the position then uses the new velocity, which is the
      // semi-implicit scheme the error bound assumes.
      d->qvel[0] += dt * d->qacc[0];
      d->qpos[0] += dt * d->qvel[0];
      t += dt;
      const kxNum expect = x0 * (1 + t / tau) * std::exp(-t / tau);
      worst = std::fmax(worst, std::fabs(d->qpos[0] - expect));
    }
    // Semi-implicit Euler errs by O(dt / tau) relative to x0.
    EXPECT_LT(worst, 2e-3 * x0) << solver;
  }
}

}  // namespace
