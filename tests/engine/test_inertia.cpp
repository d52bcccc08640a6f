// Joint-space inertia: composite rigid bodies into the tree-sparse qM, the
// factorisation L'DL without fill-in, the solves, the dense form and the
// product, checked against inverse dynamics, against dense algebra and
// against hand-computed values. Exact methods agree to about 1e-12 relative;
// the tolerances below leave a margin of a few orders for rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "articulated.h"
#include "fixtures/handlers.h"
#include "fixtures/model_builder.h"
#include "fixtures/smooth.h"
#include "kivaro.h"

namespace {

using kxtest::maxAbs;
using kxtest::maxDiff;
using kxtest::ModelBuilder;
using kxtest::Sim;

constexpr kxNum kTol = 1e-10;  // relative, for exact methods

// Three free bodies, each with a hinge child: several trees side by side.
kxModel* makeFreeBodies() {
  ModelBuilder b;
  for (int i = 0; i < 3; i++) {
    int body =
        b.body(0, {1.0 * i, 2, 0.5}, kxtest::kIdentity, 1 + i, {0.1, 0.2, 0.3}, {0.05, 0, 0});
    b.joint(body, kxJNT_FREE);
    int arm = b.body(body, {0, 0.2, 0}, kxtest::kIdentity, 0.5, {0.01, 0.02, 0.01}, {0, 0.1, 0});
    b.joint(arm, kxJNT_HINGE, {1, 0, 0});
  }
  return b.build();
}

// A chain of seven hinges whose third link carries a branch of two: the
// first six dofs are a chain from the root whose middle rows are also
// coupled to the branch's dofs, numbered after the chain.
kxModel* makeChainWithSideBranch() {
  ModelBuilder b;
  int parent = 0;
  int third = 0;
  for (int i = 0; i < 7; i++) {
    parent = b.body(parent, {0, 0, i == 0 ? 0.0 : -0.5}, kxtest::kIdentity, 1.0 + 0.1 * i,
                    {0.02, 0.03, 0.01}, {0.01, 0, -0.25});
    b.joint(parent, kxJNT_HINGE, i % 2 ? kxtest::Vec3{1, 0, 0} : kxtest::Vec3{0, 1, 0});
    third = i == 2 ? parent : third;
  }
  int branch = third;
  for (int i = 0; i < 2; i++) {
    branch =
        b.body(branch, {0.3, 0, -0.1}, kxtest::kIdentity, 0.6, {0.01, 0.02, 0.01}, {0.1, 0, 0});
    b.joint(branch, kxJNT_HINGE, {0, 0, 1});
  }
  return b.build();
}

using Case = kxtest::ModelCase;

std::vector<Case> cases() {
  return {
      {"Chain7", [] { return kxtest::makeHingeChain(7); }},
      {"Chain30", [] { return kxtest::makeHingeChain(30); }},
      {"Mixed", [] { return kxtest::makeMixedTree(); }},
      {"Humanoid", [] { return kxtest::makeHumanoidTree(); }},
      {"FreeBodies", makeFreeBodies},
      {"ChainWithSideBranch", makeChainWithSideBranch},
      {"Welded", kxtest::makeWeldedTree},
  };
}

// Random state and armature, then the position stage and body velocities.
void prepare(Sim& s, unsigned seed) {
  std::vector<kxNum> arm = kxtest::randomVector(s.m->nv, seed + 1000, 0, 0.1);
  for (int i = 0; i < s.m->nv; i++)
    s.m->dof_armature[i] = arm[i];
  kxtest::randomState(s.m, s.d, seed);
  kxtest::positionStage(s.m, s.d);
  kx_comVel(s.m, s.d);
}

class InertiaModels : public ::testing::TestWithParam<Case> {};

TEST_P(InertiaModels, FullMEqualsTheInertiaOfInverseDynamics) {
  Sim s(GetParam().make());
  for (unsigned seed : {1u, 2u, 3u}) {
    prepare(s, seed);
    std::vector<kxNum> sparse = kxtest::denseM(s.m, s.d);
    std::vector<kxNum> rne = kxtest::inertiaFromRne(s.m, s.d);
    EXPECT_LT(maxDiff(sparse, rne), kTol * maxAbs(rne)) << "seed " << seed;
    EXPECT_EQ(s.d->pstack, 0);
  }
}

TEST_P(InertiaModels, FullMIsSymmetricAndMulMAgreesWithIt) {
  Sim s(GetParam().make());
  prepare(s, 4);
  const int nv = s.m->nv;
  std::vector<kxNum> full = kxtest::denseM(s.m, s.d);
  for (int i = 0; i < nv; i++) {
    for (int j = 0; j < nv; j++) {
      EXPECT_EQ(full[i * nv + j], full[j * nv + i]);
    }
  }
  std::vector<kxNum> x = kxtest::randomVector(nv, 5), res(nv), dense(nv, 0);
  kx_mulM(s.m, s.d, res.data(), x.data());
  for (int i = 0; i < nv; i++) {
    for (int j = 0; j < nv; j++)
      dense[i] += full[i * nv + j] * x[j];
  }
  EXPECT_LT(maxDiff(res, dense), kTol * maxAbs(dense));
}

// Only the stored positions can be non-zero: every element of the dense
// form outside the ancestor pattern is exactly zero.
TEST_P(InertiaModels, FullMIsZeroOutsideTheAncestorPattern) {
  Sim s(GetParam().make());
  prepare(s, 6);
  const int nv = s.m->nv;
  std::vector<kxNum> full = kxtest::denseM(s.m, s.d);
  std::vector<kxNum> rne = kxtest::inertiaFromRne(s.m, s.d);
  for (int i = 0; i < nv; i++) {
    std::vector<bool> related(nv, false);
    for (int j = i; j >= 0; j = s.m->dof_parentid[j])
      related[j] = true;
    for (int j = 0; j < i; j++) {
      if (!related[j]) {
        EXPECT_EQ(full[i * nv + j], 0) << i << "," << j;
        EXPECT_LT(std::fabs(rne[i * nv + j]), kTol * maxAbs(rne)) << i << "," << j;
      }
    }
  }
}

TEST_P(InertiaModels, FactorRebuildsM) {
  Sim s(GetParam().make());
  prepare(s, 7);
  const int nv = s.m->nv;
  // Dense unit lower-triangular L and diagonal D from qLD.
  std::vector<kxNum> L(nv * nv, 0), D(nv);
  for (int i = 0; i < nv; i++) {
    int adr = s.m->dof_Madr[i];
    D[i] = s.d->qLD[adr];
    L[i * nv + i] = 1;
    for (int j = s.m->dof_parentid[i]; j >= 0; j = s.m->dof_parentid[j]) {
      L[i * nv + j] = s.d->qLD[++adr];
    }
    EXPECT_DOUBLE_EQ(s.d->qLDiagInv[i], 1 / D[i]);
    EXPECT_DOUBLE_EQ(s.d->qLDiagSqrtInv[i], 1 / std::sqrt(D[i]));
  }
  std::vector<kxNum> rebuilt(nv * nv, 0);
  for (int a = 0; a < nv; a++) {
    for (int b = 0; b < nv; b++) {
      for (int k = 0; k < nv; k++)
        rebuilt[a * nv + b] += L[k * nv + a] * D[k] * L[k * nv + b];
    }
  }
  std::vector<kxNum> full = kxtest::denseM(s.m, s.d);
  EXPECT_LT(maxDiff(rebuilt, full), kTol * maxAbs(full));
  EXPECT_EQ(s.d->nwarning[kxWARN_INERTIA], 0);
}

TEST_P(InertiaModels, BacksubInvertsMulM) {
  Sim s(GetParam().make());
  prepare(s, 8);
  const int nv = s.m->nv;
  const int n = 3;
  std::vector<kxNum> x = kxtest::randomVector(n * nv, 9), y(n * nv), back(n * nv);
  for (int v = 0; v < n; v++)
    kx_mulM(s.m, s.d, y.data() + v * nv, x.data() + v * nv);
  kx_backsubM(s.m, s.d, back.data(), y.data(), n);
  EXPECT_LT(maxDiff(back, x), 1e-8 * maxAbs(x));

  // In place gives the same numbers.
  std::vector<kxNum> inplace = y;
  kx_backsubM(s.m, s.d, inplace.data(), inplace.data(), n);
  EXPECT_EQ(maxDiff(inplace, back), 0);
}

// The articulated-body recursion solves the same M x = y as the factor, in
// place as well (armature included through prepare).
TEST_P(InertiaModels, ArticulatedSolveInvertsMulM) {
  Sim s(GetParam().make());
  prepare(s, 12);
  const int nv = s.m->nv;
  std::vector<kxNum> x = kxtest::randomVector(nv, 13), y(nv), sol(nv);
  kx_mulM(s.m, s.d, y.data(), x.data());
  kx_solveArticulated(s.m, s.d, sol.data(), y.data());
  EXPECT_LT(maxDiff(sol, x), 1e-8 * maxAbs(x));
  kx_solveArticulated(s.m, s.d, y.data(), y.data());
  EXPECT_EQ(maxDiff(y, sol), 0);
  EXPECT_EQ(s.d->pstack, 0);
}

// x = D^-1/2 L'^-1 y, so that x'x = y' M^-1 y and L' D^1/2 x = y.
TEST_P(InertiaModels, HalfSolveSatisfiesItsDefinition) {
  Sim s(GetParam().make());
  prepare(s, 10);
  const int nv = s.m->nv;
  std::vector<kxNum> y = kxtest::randomVector(2 * nv, 11), x(2 * nv), full(2 * nv);
  kx_backsubM2(s.m, s.d, x.data(), y.data(), 2);
  kx_backsubM(s.m, s.d, full.data(), y.data(), 2);
  for (int v = 0; v < 2; v++) {
    kxNum xx = 0, yMy = 0;
    for (int i = 0; i < nv; i++) {
      xx += x[v * nv + i] * x[v * nv + i];
      yMy += y[v * nv + i] * full[v * nv + i];
    }
    EXPECT_NEAR(xx, yMy, 1e-9 * std::fabs(yMy));

    // L' (D^1/2 x): column sums over descendants.
    std::vector<kxNum> z(nv), lt(nv, 0);
    for (int i = 0; i < nv; i++)
      z[i] = x[v * nv + i] / s.d->qLDiagSqrtInv[i];
    for (int i = 0; i < nv; i++) {
      lt[i] += z[i];
      int adr = s.m->dof_Madr[i];
      for (int j = s.m->dof_parentid[i]; j >= 0; j = s.m->dof_parentid[j]) {
        lt[j] += s.d->qLD[++adr] * z[i];
      }
    }
    EXPECT_LT(maxDiff(lt.data(), y.data() + v * nv, nv), 1e-10);
  }
}

// crb of a body is the sum of cinert over its subtree; the world collects
// nothing and keeps its own cinert.
TEST_P(InertiaModels, CompositeInertiaIsTheSubtreeSum) {
  Sim s(GetParam().make());
  prepare(s, 12);
  for (int b = 0; b < s.m->nbody; b++) {
    kxNum sum[10] = {0};
    for (int c = 0; c < s.m->nbody; c++) {
      int a = c;
      while (a > 0 && a != b)
        a = s.m->body_parentid[a];
      if (a == b && (b > 0 || c == 0)) {
        for (int k = 0; k < 10; k++)
          sum[k] += s.d->cinert[10 * c + k];
      }
    }
    for (int k = 0; k < 10; k++) {
      EXPECT_NEAR(s.d->crb[10 * b + k], sum[k], 1e-12 * (1 + std::fabs(sum[k]))) << b << "," << k;
    }
  }
}

// qM is formed by runs of consecutive ancestors from a transposed copy of the
// axes on the stack, or along dof_parentid when the stack has no room for
// it: both keep every element's sum order, so they agree to the bit.
TEST_P(InertiaModels, CompositeInertiaWithoutStackRoomGivesTheSameBits) {
  Sim s(GetParam().make());
  prepare(s, 13);
  kx_crb(s.m, s.d);
  const std::vector<kxNum> with_room(s.d->qM, s.d->qM + s.m->nM);
  const int pstack = s.d->pstack;
  s.d->pstack = s.d->nstack - 6 * s.m->nv;  // in use by a caller, as far as kx_crb sees
  kx_crb(s.m, s.d);
  s.d->pstack = pstack;
  for (int k = 0; k < s.m->nM; k++) {
    EXPECT_EQ(std::memcmp(&s.d->qM[k], &with_room[k], sizeof(kxNum)), 0) << k;
  }
}

// A deep chain without constraint rows leaves the factorisation pending and
// solves qacc by the recursion; the factor solves still hold, and the first
// of them factorises. The humanoid's tree is shallow enough for the factor.
TEST(Inertia, DeepTreeWithoutRowsDefersTheFactorisation) {
  for (const bool deep : {true, false}) {
    Sim s(deep ? kxtest::makeHingeChain(30) : kxtest::makeHumanoidTree());
    const int nv = s.m->nv;
    kxtest::randomState(s.m, s.d, 21);
    kx_forward(s.m, s.d);
    ASSERT_EQ(s.d->nefc, 0);
    EXPECT_EQ(s.d->factor_pending, deep ? 1 : 0);
    std::vector<kxNum> Ma(nv);
    kx_mulM(s.m, s.d, Ma.data(), s.d->qacc);
    EXPECT_LT(kxtest::maxDiff(Ma.data(), s.d->qfrc_unc, nv), 1e-9 * kxtest::maxAbs(Ma));

    std::vector<kxNum> x = kxtest::randomVector(nv, 22), y(nv), back(nv);
    kx_mulM(s.m, s.d, y.data(), x.data());
    kx_backsubM(s.m, s.d, back.data(), y.data(), 1);
    EXPECT_EQ(s.d->factor_pending, 0);
    EXPECT_LT(maxDiff(back, x), 1e-8 * maxAbs(x));
  }
}

INSTANTIATE_TEST_SUITE_P(Inertia, InertiaModels, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return info.param.name;
                         });

TEST(Inertia, StoredElementsAreTheSumOfDepths) {
  for (int n : {1, 7, 30}) {
    Sim s(kxtest::makeHingeChain(n));
    EXPECT_EQ(s.m->nM, n * (n + 1) / 2) << n;
  }
  Sim free3(makeFreeBodies());
  // Per tree: 21 for the free body, 7 for the hinge below it.
  EXPECT_EQ(free3.m->nM, 3 * (21 + 7));

  ModelBuilder b;
  for (int i = 0; i < 4; i++)
    b.joint(b.body(0, {1.0 * i, 0, 0}), kxJNT_FREE);
  Sim free4(b.build());
  EXPECT_EQ(free4.m->nM, 21 * 4);
}

// A free body with its centre of mass at the frame origin: m on the
// translational diagonal, the principal inertia in the rotational block
// (body axes), no coupling.
TEST(Inertia, FreeBodyHoldsMassAndPrincipalInertia) {
  ModelBuilder b;
  const kxNum mass = 2.5;
  int body = b.body(0, {0.3, -0.2, 1}, {std::cos(0.3), 0, std::sin(0.3), 0}, mass, {0.1, 0.2, 0.3});
  b.joint(body, kxJNT_FREE);
  Sim s(b.build());
  kxtest::randomState(s.m, s.d, 21);
  kxtest::positionStage(s.m, s.d);
  std::vector<kxNum> full = kxtest::denseM(s.m, s.d);
  const kxNum expected[6] = {mass, mass, mass, 0.1, 0.2, 0.3};
  for (int i = 0; i < 6; i++) {
    for (int j = 0; j < 6; j++) {
      EXPECT_NEAR(full[6 * i + j], i == j ? expected[i] : 0, 1e-14) << i << "," << j;
    }
  }
  std::vector<kxNum> x = kxtest::randomVector(6, 22), y(6), back(6);
  kx_mulM(s.m, s.d, y.data(), x.data());
  kx_backsubM(s.m, s.d, back.data(), y.data(), 1);
  EXPECT_LT(maxDiff(back, x), 1e-14);
}

//---------------------------------- singular pivots ----------------------------

// A chain of hinges whose listed bodies have neither mass nor inertia.
kxModel* chainWithMassless(int n, const std::vector<int>& massless) {
  ModelBuilder b;
  int parent = 0;
  for (int i = 0; i < n; i++) {
    bool none = false;
    for (int k : massless)
      none |= k == i;
    parent = b.body(parent, {0, 0, -0.5}, kxtest::kIdentity, none ? 0 : 1,
                    none ? kxtest::Vec3{0, 0, 0} : kxtest::Vec3{0.01, 0.01, 0.01}, {0, 0, -0.25});
    b.joint(parent, kxJNT_HINGE, {0, 1, 0});
  }
  return b.build();
}

void expectFinitePivots(const Sim& s) {
  for (int i = 0; i < s.m->nv; i++) {
    EXPECT_TRUE(std::isfinite(s.d->qLDiagInv[i])) << i;
    EXPECT_TRUE(std::isfinite(s.d->qLDiagSqrtInv[i])) << i;
    EXPECT_GE(s.d->qLD[s.m->dof_Madr[i]], 1e-14) << i;
  }
}

// The massless leaf of a chain of three: its pivot D(2) is zero. The warning
// names dof 2 (not its ancestor 1) and the pivot becomes the floor.
TEST(Inertia, MasslessLeafWarnsAtItsOwnDof) {
  kxtest::RecordingHandlers rec;
  Sim s(chainWithMassless(3, {2}));
  kxtest::positionStage(s.m, s.d);
  EXPECT_EQ(s.d->nwarning[kxWARN_INERTIA], 1);
  EXPECT_EQ(s.d->warning_info[kxWARN_INERTIA], 2);
  ASSERT_EQ(rec.warnings().size(), 1u);
  EXPECT_EQ(rec.warnings()[0],
            "Inertia matrix is too close to singular at DOF 2. Check model. Time = 0.0000.");
  EXPECT_EQ(s.d->qLD[s.m->dof_Madr[2]], 1e-14);
  EXPECT_DOUBLE_EQ(s.d->qLDiagInv[2], 1e14);
  expectFinitePivots(s);
}

// A single massless hinge body: the pivot of a dof without parent gets the
// same floor and warning instead of an infinite qLDiagInv.
TEST(Inertia, MasslessRootWarnsAndStaysFinite) {
  kxtest::RecordingHandlers rec;
  Sim s(chainWithMassless(1, {0}));
  kxtest::positionStage(s.m, s.d);
  EXPECT_EQ(s.d->nwarning[kxWARN_INERTIA], 1);
  EXPECT_EQ(s.d->warning_info[kxWARN_INERTIA], 0);
  ASSERT_EQ(rec.warnings().size(), 1u);
  EXPECT_NE(rec.warnings()[0].find("at DOF 0."), std::string::npos);
  EXPECT_EQ(s.d->qLD[0], 1e-14);
  expectFinitePivots(s);
}

// Two offending dofs in one factorisation count twice and are reported once
// per reset; the latest (leaves first, so the lower dof) is kept as info.
TEST(Inertia, EveryOffendingDofIsCountedReportedOncePerReset) {
  kxtest::RecordingHandlers rec;
  ModelBuilder b;
  int root = b.body(0, {0, 0, 1}, kxtest::kIdentity, 1, {0.01, 0.01, 0.01});
  b.joint(root, kxJNT_HINGE, {0, 0, 1});
  for (int side = 0; side < 2; side++) {
    int leaf = b.body(root, {0.1, 0.2 * side, 0}, kxtest::kIdentity, 0, {0, 0, 0});
    b.joint(leaf, kxJNT_HINGE, {1, 0, 0});
  }
  Sim s(b.build());
  kxtest::positionStage(s.m, s.d);
  EXPECT_EQ(s.d->nwarning[kxWARN_INERTIA], 2);
  EXPECT_EQ(s.d->warning_info[kxWARN_INERTIA], 1);
  EXPECT_EQ(rec.warnings().size(), 1u);
  expectFinitePivots(s);

  kx_factorM(s.m, s.d);
  EXPECT_EQ(s.d->nwarning[kxWARN_INERTIA], 4);
  EXPECT_EQ(rec.warnings().size(), 1u);
}

// Armature makes a massless hinge regular: no warning.
TEST(Inertia, ArmatureRemovesTheSingularity) {
  kxtest::RecordingHandlers rec;
  Sim s(chainWithMassless(2, {1}));
  s.m->dof_armature[1] = 0.01;
  kxtest::positionStage(s.m, s.d);
  EXPECT_EQ(s.d->nwarning[kxWARN_INERTIA], 0);
  EXPECT_TRUE(rec.warnings().empty());
  EXPECT_NEAR(s.d->qLD[s.m->dof_Madr[1]], 0.01, 1e-15);
}

}  // namespace
