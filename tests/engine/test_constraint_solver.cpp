// Constraint solvers: all settings agree on one snapshot and their forces
// are admissible and complementary; analytic one-row cases; the warm start;
// the iteration limits, trace and statistics; the cone subproblem against a
// brute-force minimiser; the errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "constraint/constraint.h"
#include "constraint/solver_newton.h"
#include "engine/rich_model.h"
#include "fixtures/collision.h"
#include "fixtures/constraint.h"
#include "fixtures/handlers.h"
#include "fixtures/model_builder.h"
#include "fixtures/scenes.h"
#include "fixtures/smooth.h"
#include "kivaro.h"

namespace {

using kxtest::ModelBuilder;
using kxtest::RecordingHandlers;
using kxtest::Sim;

// The rich model pressed into the plane, with a second copy of the
// sphere-plane contact (ties in every breakpoint of the line search), and
// pulled by an applied force, solved from a cold start.
struct Snapshot {
  explicit Snapshot(int solver, int iterations = 3000, kxNum tolerance = 1e-13, int disable = 0,
                    int dim = 3) {
    sim = new Sim(kxtest::makeRich(&r, solver));
    kxModel* m = sim->m;
    kxData* d = sim->d;
    m->opt.iterations = iterations;
    m->opt.tolerance = tolerance;
    m->opt.disableflags |= kxDSBL_WARMSTART | disable;
    kxtest::richState(m, d);
    d->qpos[2] = 0.07;
    kxtest::positionStage(m, d);
    kxtest::setInvWeights(m, d);
    kxtest::richPositions(m, d, r, dim);
    d->contact[d->ncon] = d->contact[0];
    d->ncon++;
    const std::vector<kxNum> f = kxtest::randomVector(m->nv, 21, -3, 3);
    std::copy(f.begin(), f.end(), d->qfrc_applied);
    kxtest::constraintStage(m, d);
    kxtest::unconstrained(m, d);
  }
  ~Snapshot() { delete sim; }
  void solve() { kx_constraintSolve(sim->m, sim->d); }
  std::vector<kxNum> force() const { return {sim->d->efc_force, sim->d->efc_force + sim->d->nefc}; }
  std::vector<kxNum> qacc() const { return {sim->d->qacc, sim->d->qacc + sim->m->nv}; }
  kxtest::Rich r;
  Sim* sim;
};

// Admissible forces and complementarity with the gradient AR f + b of the
// dense problem of the same rows; tol is relative to the largest b.
void expectOptimal(const Snapshot& s, const std::vector<kxNum>& grad, kxNum reltol,
                   const std::string& name) {
  const kxData* d = s.sim->d;
  const kxNum* f = d->efc_force;
  const kxNum tol = reltol * (1 + kxtest::maxAbs({d->efc_b, d->efc_b + d->nefc}));
  const bool pyramid = kx_isPyramid(s.sim->m);
  for (int i = 0; i < d->nefc;) {
    const int type = d->efc_type[i];
    if (type == kxCNSTR_EQUALITY) {
      EXPECT_NEAR(grad[i], 0, tol) << name << " row " << i;
      i++;
    } else if (type == kxCNSTR_FRICTION_DOF || type == kxCNSTR_FRICTION_TENDON) {
      const kxNum c = d->efc_frictionloss[i];
      EXPECT_LE(std::fabs(f[i]), c + 1e-12) << name;
      if (std::fabs(f[i]) < c - tol) {
        EXPECT_NEAR(grad[i], 0, tol) << name << " row " << i;
      }
      i++;
    } else if (pyramid || type != kxCNSTR_CONTACT_ELLIPTIC) {
      EXPECT_GE(f[i], 0) << name;
      EXPECT_GE(grad[i], -tol) << name << " row " << i;
      EXPECT_LT(std::fabs(f[i] * grad[i]), tol * (1 + f[i])) << name << " row " << i;
      i++;
    } else {
      const kxContact* con = d->contact + d->efc_id[i];
      kxNum cone = 0;
      for (int j = 1; j < con->dim; j++)
        cone += std::pow(f[i + j] / con->friction[j - 1], 2);
      EXPECT_LE(std::sqrt(cone), f[i] + 1e-9) << name << " row " << i;
      // Complementarity of the block: f' (AR f + b) = 0.
      kxNum fg = 0;
      for (int j = 0; j < con->dim; j++)
        fg += f[i + j] * grad[i + j];
      EXPECT_NEAR(fg, 0, tol * (1 + f[i])) << name << " row " << i;
      i += con->dim;
    }
  }
}

// The elliptic group leaves out the equalities: coupled through them, the
// elliptic Gauss-Seidel can stall at a zero normal force whose reduced
// gradient is positive although a joint normal and friction step would
// lower the cost (its block update moves the normal force first).
TEST(Solvers, AllSettingsAgreeAndTheirForcesAreOptimal) {
  struct Group {
    int dense;
    std::vector<int> others;
    int disable;
  };
  // Contacts of 3, 4 and 6 dimensions: 4, 6 and 10 pyramid rows (3, 4, 6
  // elliptic) over the same columns, which the sparse products take together.
  for (const Group& g : {Group{kxSOL_PGS, {kxSOL_PCG, kxSOL_PCGSPARSE, kxSOL_CG, kxSOL_NEWTON}, 0},
                         Group{kxSOL_ELLIPTIC, {kxSOL_CGELLIPTIC}, kxDSBL_EQUALITY}})
    for (int dim : {3, 4, 6}) {
      Snapshot ref(g.dense, 3000, 1e-13, g.disable, dim);
      ref.solve();
      const kxData* d = ref.sim->d;
      const int n = d->nefc;
      ASSERT_GT(n, 15);
      std::vector<kxNum> grad(n);
      kxu_mulMatVec(grad.data(), d->efc_AR, d->efc_force, n, n);
      for (int i = 0; i < n; i++)
        grad[i] += d->efc_b[i];
      expectOptimal(ref, grad, 1e-9,
                    "dense " + std::to_string(g.dense) + " dim " + std::to_string(dim));
      // Some contact force and some limit force are active.
      EXPECT_GT(kxtest::maxAbs(ref.force()), 0.1);

      for (int solver : g.others) {
        Snapshot s(solver, 3000, 1e-13, g.disable, dim);
        s.solve();
        ASSERT_EQ(s.sim->d->nefc, n);
        const std::string name = "solver " + std::to_string(solver) + " dim " + std::to_string(dim);
        EXPECT_LT(kxtest::maxDiff(s.force(), ref.force()), 1e-5 * (1 + kxtest::maxAbs(ref.force())))
            << name;
        EXPECT_LT(kxtest::maxDiff(s.qacc(), ref.qacc()), 1e-5 * (1 + kxtest::maxAbs(ref.qacc())))
            << name;
        std::vector<kxNum> g2(n);
        kxu_mulMatVec(g2.data(), d->efc_AR, s.sim->d->efc_force, n, n);
        for (int i = 0; i < n; i++)
          g2[i] += d->efc_b[i];
        expectOptimal(s, g2, 1e-8, name);
        EXPECT_GT(s.sim->d->solver_iter, 0) << name;
        EXPECT_EQ(s.sim->d->pstack, 0) << name;
      }
    }
}

// One slide dof of mass 2 pressed by qfrc_applied against its lower limit.
struct OneRow {
  explicit OneRow(int solver, kxNum push = -1) {
    ModelBuilder b;
    int body = b.body(0, {0, 0, 0}, kxtest::kIdentity, 2);
    b.joint(body, kxJNT_SLIDE, {1, 0, 0});
    sim = new Sim(b.build(10000, 0, 4));
    kxModel* m = sim->m;
    m->opt.solver = solver;
    m->opt.disableflags |= kxDSBL_WARMSTART;
    m->jnt_limited[0] = 1;
    m->jnt_range[0] = 0;
    m->jnt_range[1] = 1;
    m->jnt_margin[0] = 0.01;
    m->dof_invweight0[0] = 0.5;
    sim->d->qfrc_applied[0] = push;
    run();
  }
  void run() {
    kxtest::positionStage(sim->m, sim->d);
    kxtest::constraintStage(sim->m, sim->d);
    kxtest::unconstrained(sim->m, sim->d);
    kx_constraintSolve(sim->m, sim->d);
  }
  ~OneRow() { delete sim; }
  Sim* sim;
};

TEST(Solvers, OneRowConvergesToTheClampedExactForce) {
  for (int solver : {kxSOL_PGS, kxSOL_ELLIPTIC, kxSOL_PCG, kxSOL_PCGSPARSE, kxSOL_CG,
                     kxSOL_CGELLIPTIC, kxSOL_NEWTON}) {
    for (kxNum push : {-1.0, 1.0}) {
      OneRow o(solver, push);
      const kxData* d = o.sim->d;
      ASSERT_EQ(d->nefc, 1);
      const kxNum A = 0.5 + d->efc_R[0];
      EXPECT_NEAR(d->efc_force[0], std::fmax(0, -d->efc_b[0] / A), 1e-10)
          << solver << " push " << push;
      if (solver == kxSOL_PGS) {
        // Exact after the first sweep, confirmed by the second.
        EXPECT_EQ(d->solver_iter, 2);
        o.sim->m->opt.iterations = 1;
        const kxNum f = d->efc_force[0];
        o.run();
        EXPECT_EQ(d->solver_iter, 1);
        EXPECT_EQ(d->efc_force[0], f);
      }
    }
  }
}

TEST(Solvers, IterationLimitAndTrace) {
  // One sweep with iterations 1.
  {
    Snapshot s(kxSOL_PGS, 1);
    s.solve();
    EXPECT_EQ(s.sim->d->solver_iter, 1);
  }
  // More than 200 iterations keep writing the last slot.
  for (int solver : {kxSOL_PGS, kxSOL_ELLIPTIC, kxSOL_PCG, kxSOL_CG}) {
    Snapshot s(solver, 260, 0);
    s.sim->d->solver_trace[kxNSOLVER - 1] = -1;
    s.solve();
    EXPECT_LE(s.sim->d->solver_iter, 260) << solver;
    if (solver == kxSOL_PGS || solver == kxSOL_ELLIPTIC) {
      EXPECT_EQ(s.sim->d->solver_iter, 260);
      EXPECT_GE(s.sim->d->solver_trace[kxNSOLVER - 1], 0);
    }
  }
}

// Newton's steps are exact while the rows keep their pieces: from a cold
// start it ends in a handful of iterations where CG needs far more, at the
// same minimum. Without room on the stack for its factor it leaves the
// problem to CG, which then solves it as it does alone.
TEST(Solvers, NewtonEndsInAFewStepsAtTheMinimumOfCG) {
  Snapshot cg(kxSOL_CG, 3000, 1e-13), newton(kxSOL_NEWTON, 50, 1e-10);
  cg.solve();
  newton.solve();
  EXPECT_LE(newton.sim->d->solver_iter, 8);
  EXPECT_GT(cg.sim->d->solver_iter, 2 * newton.sim->d->solver_iter);
  EXPECT_LT(kxtest::maxDiff(newton.qacc(), cg.qacc()), 1e-8 * (1 + kxtest::maxAbs(cg.qacc())));
  EXPECT_LT(kxtest::maxDiff(newton.force(), cg.force()), 1e-6 * (1 + kxtest::maxAbs(cg.force())));

  Snapshot small(kxSOL_NEWTON, 3000, 1e-13);
  small.sim->d->nstack = small.sim->d->pstack + 400;
  small.solve();
  EXPECT_EQ(small.qacc(), cg.qacc());
  EXPECT_EQ(small.sim->d->solver_iter, cg.sim->d->solver_iter);
}

// Layers of n x n touching spheres on a plane, 0.1 m in radius, their
// centres 0.199 m apart, the first layer 0.099 m high: every sphere presses
// into the plane or the sphere below and into its neighbours, so the
// contact graph of one layer is an n x n grid, of several a 3-d grid.
kxModel* sphereLayer(int n, int solver, int layers = 1) {
  ModelBuilder b;
  b.geom(0, kxGEOM_PLANE, {0, 0, 0}, kxtest::kIdentity, {5, 5, 0.1});
  for (int i = 0; i < n * n * layers; i++) {
    int body = b.body(0, {0.199 * (i % n), 0.199 * (i / n % n), 0.099 + 0.199 * (i / (n * n))},
                      kxtest::kIdentity, 1, {0.004, 0.004, 0.004});
    b.joint(body, kxJNT_FREE);
    b.geom(body, kxGEOM_SPHERE, {0, 0, 0}, kxtest::kIdentity, {0.1, 0, 0});
  }
  kxModel* m = b.build(4000000, 400 * layers, 1600 * layers);
  m->opt.solver = solver;
  m->opt.disableflags |= kxDSBL_WARMSTART;
  return m;
}

// The rows of the layer, ready for the solver.
void layerRows(Sim& s) {
  kx_fwdPosition(s.m, s.d);
  kx_fwdVelocity(s.m, s.d);
  kx_fwdActuation(s.m, s.d);
  kx_fwdAcceleration(s.m, s.d);
}

// In dof order the factor of a grid fills in with the grid's width; in the
// fill-reducing order of the trees it stays within the bound, so Newton
// factors the 8 x 8 layer itself (kx_newtonIterations reports no hand-over
// to CG) and ends, from a cold start, in under 20 steps at the minimum: the
// gradient of the cost, M qacc - qfrc_unc - J' f, vanishes to rounding.
TEST(Solvers, NewtonFactorsAGridOfContacts) {
  Sim s(sphereLayer(8, kxSOL_NEWTON));
  kxModel* m = s.m;
  kxData* d = s.d;
  m->opt.tolerance = 1e-14;
  layerRows(s);
  // 64 sphere-plane and 112 sphere-sphere contacts, 4 rows each.
  ASSERT_EQ(d->nefc, 4 * (64 + 112));
  kxu_copy(d->qacc, d->qacc_unc, m->nv);
  ASSERT_TRUE(kx_newtonIterations(m, d));
  EXPECT_LE(d->solver_iter, 20);
  std::vector<kxNum> grad(m->nv);
  kx_mulM(m, d, grad.data(), d->qacc);
  for (int i = 0; i < m->nv; i++) {
    grad[i] -= d->qfrc_unc[i] + d->qfrc_constraint[i];
  }
  const std::vector<kxNum> unc(d->qfrc_unc, d->qfrc_unc + m->nv);
  const std::vector<kxNum> con(d->qfrc_constraint, d->qfrc_constraint + m->nv);
  EXPECT_GT(kxtest::maxAbs(con), 0.5 * kxtest::maxAbs(unc));
  EXPECT_LT(kxtest::maxAbs(grad), 1e-9 * (kxtest::maxAbs(unc) + kxtest::maxAbs(con)));
}

// A cube of 6 x 6 x 6 pressed spheres: its factor would cost more than the
// bound, so Newton hands the step to CG, whose result it then is, bit for
// bit.
TEST(Solvers, NewtonLeavesADenseClumpToCG) {
  std::vector<kxNum> qacc[2];
  for (int k = 0; k < 2; k++) {
    Sim s(sphereLayer(6, k == 0 ? kxSOL_CG : kxSOL_NEWTON, 6));
    layerRows(s);
    ASSERT_EQ(s.d->nefc, 4 * (36 + 5 * 36 + 6 * 60));
    if (k == 1) {
      kxData* copy = kx_copyData(nullptr, s.m, s.d);
      EXPECT_FALSE(kx_newtonIterations(s.m, copy));
      kx_deleteData(copy);
    }
    kx_fwdConstraint(s.m, s.d);
    qacc[k].assign(s.d->qacc, s.d->qacc + s.m->nv);
  }
  EXPECT_EQ(qacc[1], qacc[0]);
}

// The factor multiplied out is H = M + J' W J, W = efc_D on the rows in
// their quadratic piece at qacc (here qacc_unc: contacts with x < 0), on
// a 4 x 4 layer in which two spheres leave the plane upwards (their
// velocity takes some rows out of their piece). Also after a first factor
// at other pieces (sphere 0 accelerated upwards and sideways, which takes
// its rows and some of its neighbours' out), refactored as between Newton
// iterations, where only the rows of changed contacts are recomputed.
TEST(Solvers, NewtonFactorIsTheHessianOnAGrid) {
  Sim s(sphereLayer(4, kxSOL_NEWTON));
  s.d->qvel[6 * 5 + 2] = 1;
  s.d->qvel[6 * 10 + 2] = 0.5;
  layerRows(s);
  kxModel* m = s.m;
  kxData* d = s.d;
  const int nv = m->nv;
  ASSERT_GT(d->nefc, 4 * 30);
  kxu_copy(d->qacc, d->qacc_unc, nv);
  std::vector<kxNum> H(nv * nv), LDL(nv * nv), jar(d->nefc);
  kx_fullM(m, H.data(), d->qM);
  kx_mulJacVec(m, d, jar.data(), d->qacc);
  int active = 0;
  for (int r = 0; r < d->nefc; r++) {
    const kxNum x = jar[r] - d->efc_aref[r];
    ASSERT_GE(r, d->ne + d->nf);  // contacts only
    if (!(x < 0)) {
      continue;
    }
    active++;
    const int* col = d->efc_colind + d->efc_rowadr[r];
    const kxNum* J = d->efc_J + d->efc_rowadr[r];
    for (int e = 0; e < d->efc_rownnz[r]; e++) {
      for (int f = 0; f < d->efc_rownnz[r]; f++) {
        H[col[e] * nv + col[f]] += d->efc_D[r] * J[e] * J[f];
      }
    }
  }
  EXPECT_GT(active, 0);
  EXPECT_LT(active, d->nefc);
  std::vector<kxNum> qacc0(d->qacc, d->qacc + nv), jar0(d->nefc);
  qacc0[0] += 40;
  qacc0[2] += 40;
  kx_mulJacVec(m, d, jar0.data(), qacc0.data());
  int flipped = 0;
  for (int r = 0; r < d->nefc; r++) {
    flipped += (jar0[r] - d->efc_aref[r] < 0) != (jar[r] - d->efc_aref[r] < 0);
  }
  EXPECT_GT(flipped, 4);
  EXPECT_LT(flipped, active / 4);
  for (const kxNum* first :
       {static_cast<const kxNum*>(nullptr), static_cast<const kxNum*>(qacc0.data())}) {
    ASSERT_TRUE(kx_newtonFactorDense(m, d, first, LDL.data()));
    EXPECT_LT(kxtest::maxDiff(LDL, H), 1e-12 * kxtest::maxAbs(H)) << (first ? "refactored" : "");
  }
}

// The primal cost at acceleration a of rows that are all limits or
// pyramidal contacts, 1/2 (a - qacc_unc)' M (a - qacc_unc) plus 1/2 D x^2
// over the rows with x = J a - aref < 0, and its gradient
// M a - qfrc_unc - J' f with f = -D x on those rows, both from a alone.
kxNum contactCost(const kxModel* m, kxData* d, const kxNum* a, std::vector<kxNum>* grad) {
  const int nv = m->nv;
  std::vector<kxNum> e(nv), Me(nv), x(d->nefc), f(d->nefc, 0), Jf(nv);
  for (int i = 0; i < nv; i++) {
    e[i] = a[i] - d->qacc_unc[i];
  }
  kx_mulM(m, d, Me.data(), e.data());
  kxNum cost = 0.5 * kxu_dot(e.data(), Me.data(), nv);
  kx_mulJacVec(m, d, x.data(), a);
  for (int r = 0; r < d->nefc; r++) {
    x[r] -= d->efc_aref[r];
    if (x[r] < 0) {
      cost += 0.5 * d->efc_D[r] * x[r] * x[r];
      f[r] = -d->efc_D[r] * x[r];
    }
  }
  kx_mulJacTVec(m, d, Jf.data(), f.data());
  grad->resize(nv);
  for (int i = 0; i < nv; i++) {
    (*grad)[i] = Me[i] - Jf[i];  // M a - qfrc_unc = M (a - qacc_unc)
  }
  return cost;
}

// CG from a cold start reaches Newton's minimum on the 8 x 8 layer, at the
// default impedance (dmax 0.95: cond(M^-1 H) about 90 at the minimum, 27
// iterations to 1e-10 of the cost) and at the stiffest (0.9999: cond 5e4,
// 428 iterations): its iterations grow as the square root of the
// condition. Rows without inverse weights (R at its floor of 1e-14, D 5e13,
// cond 2e15, the reciprocal of the rounding unit) are beyond any CG; there
// it stalls with every step ending at a breakpoint, where Newton's factor
// still gets to the minimum.
TEST(Solvers, CGReachesNewtonsMinimumOnAGridOfContacts) {
  struct Case {
    kxNum imp;
    int iterations;
  };
  for (const Case c : {Case{0.95, 100}, Case{0.9999, 600}}) {
    kxNum cost[2];
    std::vector<kxNum> qacc[2], grad[2];
    for (int k = 0; k < 2; k++) {
      Sim s(sphereLayer(8, k == 0 ? kxSOL_NEWTON : kxSOL_CG));
      kxModel* m = s.m;
      kxData* d = s.d;
      for (int g = 0; g < m->ngeom; g++) {
        m->geom_solimp[3 * g] = m->geom_solimp[3 * g + 1] = c.imp;
      }
      layerRows(s);
      ASSERT_EQ(d->nefc, 4 * (64 + 112));
      m->opt.tolerance = 1e-14;
      m->opt.iterations = c.iterations;
      if (k == 0) {
        kxu_copy(d->qacc, d->qacc_unc, m->nv);
        ASSERT_TRUE(kx_newtonIterations(m, d));
      } else {
        kx_solveCG(m, d);
      }
      qacc[k].assign(d->qacc, d->qacc + m->nv);
      cost[k] = contactCost(m, d, d->qacc, &grad[k]);
      const std::vector<kxNum> unc(d->qfrc_unc, d->qfrc_unc + m->nv);
      const std::vector<kxNum> con(d->qfrc_constraint, d->qfrc_constraint + m->nv);
      EXPECT_LT(kxtest::maxAbs(grad[k]), 1e-9 * (kxtest::maxAbs(unc) + kxtest::maxAbs(con)))
          << c.imp << (k == 0 ? " Newton" : " CG");
    }
    EXPECT_LT(std::fabs(cost[1] - cost[0]), 1e-10 * cost[0]) << c.imp;
    EXPECT_LT(kxtest::maxDiff(qacc[1], qacc[0]), 1e-6 * kxtest::maxAbs(qacc[0])) << c.imp;
  }
}

TEST(Solvers, EqualityOnlyCGConvergesFastWithDecreasingTrace) {
  // The rich model's equalities only.
  kxtest::Rich r;
  Sim s(kxtest::makeRich(&r, kxSOL_CG));
  kxModel* m = s.m;
  m->opt.disableflags |= kxDSBL_FRICTIONLOSS | kxDSBL_LIMIT | kxDSBL_CONTACT | kxDSBL_WARMSTART;
  m->opt.tolerance = 1e-10;
  kxtest::richState(m, s.d);
  kxtest::positionStage(m, s.d);
  kxtest::setInvWeights(m, s.d);
  kxtest::fixedTendons(m, s.d, kxtest::kTendons);
  kxtest::constraintStage(m, s.d);
  kxtest::unconstrained(m, s.d);
  kx_constraintSolve(m, s.d);
  ASSERT_EQ(s.d->nefc, s.d->ne);
  EXPECT_LE(s.d->solver_iter, 3 * s.d->nefc);
  // It ends at round-off, where the line search finds no more descent:
  // every trace entry up to solver_iter is written, a restart repeating the
  // residual it starts from.
  EXPECT_LT(s.d->solver_trace[s.d->solver_iter - 1], 1e-13 * s.d->solver_trace[0]);
  EXPECT_GT(s.d->solver_trace[0], 1e3);
  EXPECT_EQ(s.d->nwarning[kxWARN_BADCONV], 0);
}

TEST(Solvers, FrictionLossSaturatesUnderALargeForce) {
  for (int solver : {kxSOL_PGS, kxSOL_ELLIPTIC, kxSOL_PCG, kxSOL_PCGSPARSE, kxSOL_CG,
                     kxSOL_CGELLIPTIC, kxSOL_NEWTON}) {
    ModelBuilder b;
    int body = b.body(0, {0, 0, 0}, kxtest::kIdentity, 2);
    b.joint(body, kxJNT_SLIDE, {1, 0, 0});
    Sim s(b.build(10000, 0, 4));
    s.m->opt.solver = solver;
    s.m->dof_frictional[0] = 1;
    s.m->dof_frictionloss[0] = 0.5;
    s.m->dof_invweight0[0] = 0.5;
    s.d->qfrc_applied[0] = 100;
    kxtest::positionStage(s.m, s.d);
    kxtest::constraintStage(s.m, s.d);
    kxtest::unconstrained(s.m, s.d);
    kx_constraintSolve(s.m, s.d);
    ASSERT_EQ(s.d->nf, 1);
    EXPECT_NEAR(s.d->efc_force[0], -0.5, 1e-9) << solver;
    EXPECT_NEAR(s.d->qacc[0], (100 - 0.5) / 2, 1e-8) << solver;
  }
}

TEST(Solvers, WarmStartFromTheSolutionKeepsIt) {
  for (int solver : {kxSOL_PGS, kxSOL_ELLIPTIC, kxSOL_PCG, kxSOL_PCGSPARSE}) {
    Snapshot s(solver, 3000, 1e-13, solver == kxSOL_ELLIPTIC ? kxDSBL_EQUALITY : 0);
    s.solve();
    const std::vector<kxNum> solved = s.force();
    // Warm start from the solved qacc with no iterations gives the forces back.
    s.sim->m->opt.disableflags &= ~kxDSBL_WARMSTART;
    s.sim->m->opt.iterations = 0;
    s.solve();
    EXPECT_LT(kxtest::maxDiff(s.force(), solved), 1e-6 * (1 + kxtest::maxAbs(solved))) << solver;
    // Without warm start: zero, apart from the equality rows that the
    // Gauss-Seidel solvers solve exactly for the other forces.
    s.sim->m->opt.disableflags |= kxDSBL_WARMSTART;
    s.solve();
    const std::vector<kxNum> cold = s.force();
    const int first = solver == kxSOL_PGS ? s.sim->d->ne : 0;
    EXPECT_EQ(kxtest::maxAbs({cold.begin() + first, cold.end()}), 0) << solver;
  }
  // CG without warm start begins at qacc_unc whatever qacc holds.
  Snapshot a(kxSOL_CG, 5), b(kxSOL_CG, 5);
  for (int i = 0; i < b.sim->m->nv; i++)
    b.sim->d->qacc[i] = 1e3;
  a.solve();
  b.solve();
  EXPECT_EQ(a.qacc(), b.qacc());
}

TEST(Solvers, EllipticPGSZeroNormalForceZeroesFriction) {
  // A contact receding fast: no normal force, no friction, conestate 2.
  ModelBuilder b;
  int body = b.body(0, {0, 0, 0.1});
  b.joint(body, kxJNT_FREE);
  int g0 = b.geom(0, kxGEOM_PLANE);
  int g1 = b.geom(body, kxGEOM_SPHERE);
  Sim s(b.build(10000, 4, 20));
  s.m->opt.solver = kxSOL_ELLIPTIC;
  s.m->opt.gravity[2] = 0;
  kxtest::positionStage(s.m, s.d);
  kxtest::setInvWeights(s.m, s.d);
  s.d->qvel[2] = 5;
  s.d->qvel[0] = 1;
  kxContact* con = kxtest::addContact(s.m, s.d, g0, g1, 0, {0, 0, 0}, {0, 0, 1});
  kxtest::constraintStage(s.m, s.d);
  kxtest::unconstrained(s.m, s.d);
  kx_constraintSolve(s.m, s.d);
  ASSERT_EQ(s.d->nefc, 3);
  EXPECT_EQ(s.d->efc_force[0], 0);
  EXPECT_EQ(s.d->efc_force[1], 0);
  EXPECT_EQ(s.d->efc_force[2], 0);
  EXPECT_EQ(con->conestate, 2);
}

TEST(Solvers, ConvergenceWarningAndErrors) {
  RecordingHandlers rec;
  {
    // One CG iteration from far off.
    Snapshot s(kxSOL_CG, 1, 1e-12);
    s.sim->m->opt.disableflags &= ~kxDSBL_WARMSTART;
    for (int i = 0; i < s.sim->m->nv; i++)
      s.sim->d->qacc[i] = 1e4;
    s.solve();
    EXPECT_EQ(s.sim->d->nwarning[kxWARN_BADCONV], 1);
    EXPECT_EQ(s.sim->d->warning_info[kxWARN_BADCONV], 1);
  }
  {
    Snapshot s(kxSOL_PGS);
    for (int bad : {9, -1}) {
      s.sim->m->opt.solver = bad;
      rec.errors().clear();
      s.solve();
      ASSERT_EQ(rec.errors().size(), 1u);
      EXPECT_EQ(rec.errors()[0], "Unknown solver type " + std::to_string(bad));
      EXPECT_EQ(kxtest::maxAbs(s.force()), 0);
    }
  }
  {
    // PCG needs about 13 nefc numbers of stack.
    Snapshot s(kxSOL_PCG);
    kxData* d = s.sim->d;
    rec.errors().clear();
    d->pstack = d->nstack - 5 * d->nefc;
    const int mark = d->pstack;
    kx_warmstartForces(s.sim->m, d);
    kx_solvePCG(s.sim->m, d);
    ASSERT_EQ(rec.errors().size(), 1u);
    EXPECT_EQ(rec.errors()[0], "Insufficient scratch size for PCG");
    EXPECT_EQ(kxtest::maxAbs(s.force()), 0);
    EXPECT_EQ(d->pstack, mark);
    d->pstack = 0;
  }
}

// A box dropped onto a plane, with contacts from the collision driver and
// semi-implicit Euler steps, comes to rest on it under every solver: at
// rest the soft contacts hold it 0.2 mm deep (dmax 0.95, tau 0.02).
TEST(Solvers, BoxDroppedOnAPlaneComesToRest) {
  for (int solver : {kxSOL_CG, kxSOL_CGELLIPTIC, kxSOL_PCGSPARSE, kxSOL_PCG, kxSOL_PGS,
                     kxSOL_ELLIPTIC, kxSOL_NEWTON}) {
    ModelBuilder b;
    int box = b.body(0, {0, 0, 0.15}, kxtest::kIdentity, 1, {0.01, 0.01, 0.01});
    b.joint(box, kxJNT_FREE);
    b.geom(0, kxGEOM_PLANE, {0, 0, 0}, kxtest::kIdentity, {5, 5, 1});
    b.geom(box, kxGEOM_BOX, {0, 0, 0}, kxtest::kIdentity, {0.1, 0.1, 0.1});
    Sim s(b.build(100000, 16, 64));
    kxModel* m = s.m;
    kxData* d = s.d;
    m->opt.solver = solver;
    kxtest::positionStage(m, d);
    kxtest::setInvWeights(m, d);
    d->qvel[0] = 0.2;  // sliding in: friction stops it
    const kxNum dt = m->opt.timestep;
    for (int step = 0; step < 750; step++) {
      kxtest::positionStage(m, d);
      kx_collision(m, d);
      kxtest::constraintStage(m, d);
      kxtest::unconstrained(m, d);
      kx_constraintSolve(m, d);
      for (int i = 0; i < m->nv; i++)
        d->qvel[i] += dt * d->qacc[i];
      kx_integratePos(m, d->qpos, d->qvel, dt);
    }
    EXPECT_GT(d->ncon, 0) << solver;
    EXPECT_NEAR(d->qpos[2], 0.1 - 2e-4, 1e-4) << solver;
    EXPECT_LT(kxu_norm(d->qvel, 6), 1e-3) << solver;
    EXPECT_NEAR(std::fabs(d->qpos[3]), 1, 1e-6) << solver;
    EXPECT_EQ(d->nwarning[kxWARN_CNSTRFULL], 0);
  }
}

// Random states of the rich model (contacts deep or apart, limits on both
// sides, moving in any direction): every solver returns finite forces with
// admissible friction loss and restores the stack.
TEST(Solvers, RandomStatesGiveFiniteAdmissibleForces) {
  for (int solver : {kxSOL_CG, kxSOL_CGELLIPTIC, kxSOL_PCGSPARSE, kxSOL_PCG, kxSOL_PGS,
                     kxSOL_ELLIPTIC, kxSOL_NEWTON}) {
    kxtest::Rich r;
    Sim s(kxtest::makeRich(&r, solver));
    kxModel* m = s.m;
    kxData* d = s.d;
    kxtest::positionStage(m, d);
    kxtest::setInvWeights(m, d);
    for (unsigned seed = 0; seed < 20; seed++) {
      kxtest::randomState(m, d, seed);
      d->qpos[2] = 0.1 * seed / 10.0;
      kxu_scl(d->qvel, d->qvel, 1 + seed, m->nv);
      kxtest::richPositions(m, d, r, seed % 2 ? 6 : 3);
      kxtest::constraintStage(m, d);
      kxtest::unconstrained(m, d);
      kx_constraintSolve(m, d);
      for (int i = 0; i < d->nefc; i++) {
        ASSERT_TRUE(std::isfinite(d->efc_force[i])) << solver << " seed " << seed << " row " << i;
        if (d->efc_type[i] == kxCNSTR_FRICTION_DOF || d->efc_type[i] == kxCNSTR_FRICTION_TENDON) {
          EXPECT_LE(std::fabs(d->efc_force[i]), d->efc_frictionloss[i] + 1e-12);
        }
      }
      for (int i = 0; i < m->nv; i++)
        ASSERT_TRUE(std::isfinite(d->qacc[i])) << solver << " seed " << seed;
      EXPECT_EQ(d->pstack, 0);
    }
  }
}

// A = G G' + 0.3 I with G uniform in [-1, 1]: symmetric positive definite,
// drawn in the order the cone-subproblem tests were pinned with.
std::vector<kxNum> randomSpd(int n, std::mt19937& gen, std::uniform_real_distribution<kxNum>& u) {
  std::vector<kxNum> G(n * n), A(n * n, 0);
  for (kxNum& x : G)
    x = u(gen);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++)
      for (int k = 0; k < n; k++)
        A[i * n + j] += G[i * n + k] * G[j * n + k] + (i == j && k == 0 ? 0.3 : 0);
  return A;
}

// The cone subproblem against projected gradient descent on the same
// problem, inside and on the cone.
TEST(Solvers, ConeSubproblemMatchesBruteForce) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<kxNum> u(-1, 1);
  for (int n : {2, 3, 5}) {
    for (int trial = 0; trial < 6; trial++) {
      std::vector<kxNum> A = randomSpd(n, gen, u), b(n), fr(n), f(n);
      for (int i = 0; i < n; i++) {
        b[i] = 2 * u(gen);
        fr[i] = 0.5 + 0.5 * std::fabs(u(gen));
      }
      const kxNum fn = trial < 3 ? 0.05 : 100;
      const int surface = kx_coneSubproblem(n, A.data(), b.data(), fr.data(), fn, f.data());

      // Reference: projected gradient in y = f / fr over |y| <= fn.
      std::vector<kxNum> y(n, 0), g(n);
      kxNum L = 0;
      for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
          L += std::pow(fr[i] * A[i * n + j] * fr[j], 2);
      const kxNum step = 1 / std::sqrt(L);
      for (int it = 0; it < 200000; it++) {
        for (int i = 0; i < n; i++) {
          g[i] = fr[i] * b[i];
          for (int j = 0; j < n; j++)
            g[i] += fr[i] * A[i * n + j] * fr[j] * y[j];
        }
        for (int i = 0; i < n; i++)
          y[i] -= step * g[i];
        const kxNum norm = kxu_norm(y.data(), n);
        if (norm > fn)
          kxu_scl(y.data(), y.data(), fn / norm, n);
      }
      for (int i = 0; i < n; i++)
        EXPECT_NEAR(f[i], fr[i] * y[i], 1e-6) << n << " " << trial;
      const kxNum norm = kxu_norm(y.data(), n);
      EXPECT_EQ(surface, norm > fn * (1 - 1e-9) ? 1 : 0) << n << " " << trial;
    }
  }
}

// A reset gives exactly the trajectory of a fresh data object, with every
// solver, whatever an earlier hostile step left in the stack: NaN in all of
// the free stack before each step changes nothing, as no stage reads stack
// memory it did not write (PCG once formed 0 * NaN from a direction it had
// not written yet).
TEST(Solvers, ResetAfterAHostileStepGivesTheFreshTrajectory) {
  RecordingHandlers handlers;
  const kxNum nan = std::numeric_limits<kxNum>::quiet_NaN();
  // A box sliding in on a plane (whose solves reach PCG's conjugate-
  // gradient phase) and the humanoid scene.
  auto slidingBox = [] {
    ModelBuilder b;
    int box = b.body(0, {0, 0, 0.1}, kxtest::kIdentity, 1, {0.01, 0.01, 0.01});
    b.joint(box, kxJNT_FREE);
    b.geom(0, kxGEOM_PLANE, {0, 0, 0}, kxtest::kIdentity, {5, 5, 1});
    b.geom(box, kxGEOM_BOX, {0, 0, 0}, kxtest::kIdentity, {0.1, 0.1, 0.1});
    return b.build(100000, 16, 64);
  };
  for (kxModel* (*make)() : {+slidingBox, kxtest::makeHumanoidScene}) {
    for (int solver :
         {kxSOL_CG, kxSOL_CGELLIPTIC, kxSOL_PCGSPARSE, kxSOL_PCG, kxSOL_PGS, kxSOL_ELLIPTIC}) {
      SCOPED_TRACE(solver);
      Sim fresh(make());
      fresh.m->opt.solver = solver;
      kxData* used = kx_makeData(fresh.m);
      used->qpos[2] = nan;
      kx_step(fresh.m, used);
      EXPECT_EQ(used->nwarning[kxWARN_BADQPOS], 1);
      kx_resetData(fresh.m, used);
      fresh.d->qvel[0] = used->qvel[0] = 0.2;
      int ncon = 0;
      for (int step = 0; step < 200; step++) {
        kx_step(fresh.m, fresh.d);
        std::fill(used->stack + used->pstack, used->stack + used->nstack, nan);
        kx_step(fresh.m, used);
        ncon = std::max(ncon, fresh.d->ncon);
      }
      EXPECT_GT(ncon, 0);
      EXPECT_EQ(std::memcmp(fresh.d->qpos, used->qpos, sizeof(kxNum) * fresh.m->nq), 0);
      EXPECT_EQ(std::memcmp(fresh.d->qvel, used->qvel, sizeof(kxNum) * fresh.m->nv), 0);
      kx_deleteData(used);
    }
  }
}

// Small friction coefficients make the unconstrained friction far longer
// than the cone allows (mu = 1e-5 is the floor of a frictionless contact).
// The result lies in the cone and satisfies the optimality conditions of
// the surface: (Ahat + lambda I) y = -bhat with lambda >= 0 and |y| = fn.
TEST(Solvers, ConeSubproblemIsAdmissibleForSmallFriction) {
  struct Case {
    int n;
    kxNum fr, fn;
  };
  const Case cases[] = {{2, 1e-5, 9.81}, {2, 1e-3, 0.01}, {2, 0.6, 1e-9},
                        {3, 1e-5, 5},    {5, 1e-4, 2},    {5, 1e-5, 1e3}};
  std::mt19937 gen(11);
  std::uniform_real_distribution<kxNum> u(-1, 1);
  for (const Case& c : cases) {
    const int n = c.n;
    std::vector<kxNum> A = randomSpd(n, gen, u), b(n), fr(n), f(n);
    for (int i = 0; i < n; i++) {
      b[i] = 50 * u(gen);
      fr[i] = c.fr * (1 + 0.5 * i);
    }
    ASSERT_EQ(kx_coneSubproblem(n, A.data(), b.data(), fr.data(), c.fn, f.data()), 1);
    std::vector<kxNum> y(n), r(n);
    for (int i = 0; i < n; i++)
      y[i] = f[i] / fr[i];
    EXPECT_LE(kxu_norm(y.data(), n), c.fn) << n << " " << c.fr;
    EXPECT_NEAR(kxu_norm(y.data(), n), c.fn, 1e-12 * c.fn) << n << " " << c.fr;
    // r = Ahat y + bhat; lambda from its component along y.
    kxNum bnorm = 0;
    for (int i = 0; i < n; i++) {
      r[i] = fr[i] * b[i];
      bnorm += r[i] * r[i];
      for (int j = 0; j < n; j++)
        r[i] += fr[i] * A[i * n + j] * fr[j] * y[j];
    }
    const kxNum lambda = -kxu_dot(r.data(), y.data(), n) / (c.fn * c.fn);
    EXPECT_GT(lambda, 0) << n << " " << c.fr;
    kxu_addToScl(r.data(), y.data(), lambda, n);
    EXPECT_LE(kxu_norm(r.data(), n), 1e-9 * std::sqrt(bnorm)) << n << " " << c.fr;
  }
}

}  // namespace
