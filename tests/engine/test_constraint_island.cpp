// Islands of the constraint problem: the ids against a hand count, the
// dense blocks against the whole J M^-1 J' + R and in the printout, and
// separate stacks solved together equal each stack solved alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/constraint.h"
#include "fixtures/model_builder.h"
#include "kivaro.h"

namespace {

using kxtest::kIdentity;
using kxtest::ModelBuilder;

constexpr int kLevels = 3;  // boxes per stack

// Stacks of kLevels free boxes, 1 mm into the floor and into each other,
// standing 0.5 m apart along x at the given places; stack 0 has its top box
// held by a connect equality to the world, stack 1 friction loss on its
// bottom box. One more box floats far above, touching nothing. coupled adds
// a connect equality between the top boxes of stacks 1 and 2.
kxModel* makeStacks(const std::vector<int>& places, int solver, bool coupled = false) {
  ModelBuilder b;
  b.geom(0, kxGEOM_PLANE, {0, 0, 0}, kIdentity, {4, 4, 0.25});
  std::vector<int> top(3, -1), bottom(3, -1);
  for (int s : places) {
    for (int level = 0; level < kLevels; level++) {
      const int body =
          b.body(0, {0.5 * s, 0, 0.049 + 0.099 * level}, kIdentity, 0.2, {0.001, 0.001, 0.001});
      b.joint(body, kxJNT_FREE);
      b.geom(body, kxGEOM_BOX, {0, 0, 0}, kIdentity, {0.05, 0.05, 0.05});
      (level == 0 ? bottom : top)[s] = body;
    }
  }
  const int floating = b.body(0, {0, 0, 5}, kIdentity, 0.2, {0.001, 0.001, 0.001});
  b.joint(floating, kxJNT_FREE);
  b.geom(floating, kxGEOM_SPHERE, {0, 0, 0}, kIdentity, {0.05, 0.05, 0.05});
  kxModel* m = kxtest::extendModel(b.build(400000, 200), 2, 0, 400, 6, 200);
  m->opt.solver = solver;
  m->opt.iterations = 200;
  m->opt.tolerance = 1e-10;
  for (int i = 0; i < m->neq; i++) {
    m->eq_active[i] = 0;
  }
  if (top[0] >= 0) {
    kxtest::setEquality(m, 0, kxEQ_CONNECT, top[0], 0,
                        {0, 0, 0, 0, 0, 0.049 + 0.099 * (kLevels - 1)});
  }
  if (coupled && top[1] >= 0 && top[2] >= 0) {
    kxtest::setEquality(m, 1, kxEQ_CONNECT, top[1], top[2], {0, 0, 0, -0.5, 0, 0});
  }
  if (bottom[1] >= 0) {
    const int dof = m->jnt_dofadr[m->body_jntadr[bottom[1]]];
    for (int k = 0; k < 6; k++) {
      m->dof_frictionloss[dof + k] = 0.05;
      m->dof_frictional[dof + k] = 1;
    }
  }
  return m;
}

struct Stepped {
  Stepped(const std::vector<int>& places, int solver, int steps, bool coupled = false,
          int disable = 0)
      : m(makeStacks(places, solver, coupled)), d(nullptr) {
    m->opt.disableflags |= disable;
    d = kx_makeData(m);
    for (int i = 0; i < steps; i++) {
      kx_step(m, d);
    }
    kx_forward(m, d);
  }
  ~Stepped() {
    kx_deleteData(d);
    kx_deleteModel(m);
  }
  kxModel* m;
  kxData* d;
};

// The dofs of stack place p in a model of the given places (free joints of
// kLevels bodies each, in place order), 6 per body.
int firstDof(const std::vector<int>& places, int p) {
  int n = 0;
  for (int s : places) {
    if (s == p) {
      return n;
    }
    n += 6 * kLevels;
  }
  return -1;
}

TEST(Islands, IdsOfStacksEqualitiesAndFloatingBodiesMatchAHandCount) {
  struct Case {
    bool coupled;
    int nisland;
    int dofIsland[3];  // island of each stack's dofs
  };
  // Islands are numbered by their first row: the equality rows (stack 0,
  // then the coupling of 1 and 2), the friction-loss rows (stack 1), then
  // the contacts.
  const Case cases[] = {{false, 3, {0, 1, 2}}, {true, 2, {0, 1, 1}}};
  const std::vector<int> places = {0, 1, 2};
  for (const Case& c : cases) {
    Stepped s(places, kxSOL_PGS, 1, c.coupled);
    const kxModel* m = s.m;
    const kxData* d = s.d;
    SCOPED_TRACE(c.coupled ? "coupled" : "separate");
    ASSERT_GT(d->ncon, 0);
    EXPECT_EQ(d->nisland, c.nisland);
    for (int p = 0; p < 3; p++) {
      for (int k = 0; k < 6 * kLevels; k++) {
        EXPECT_EQ(d->dof_island[firstDof(places, p) + k], c.dofIsland[p]) << "stack " << p;
      }
    }
    for (int k = 0; k < 6; k++) {
      EXPECT_EQ(d->dof_island[m->nv - 6 + k], -1) << "the floating box has no row";
    }
    // Every row in the island of its dofs, listed once, rows increasing.
    std::vector<int> seen(d->nefc, 0);
    for (int i = 0; i < d->nisland; i++) {
      const int* rows = d->island_efcind + d->island_efcadr[i];
      for (int q = 0; q < d->island_efcnum[i]; q++) {
        EXPECT_EQ(d->efc_island[rows[q]], i);
        seen[rows[q]]++;
        if (q > 0) {
          EXPECT_LT(rows[q - 1], rows[q]);
        }
      }
    }
    for (int r = 0; r < d->nefc; r++) {
      EXPECT_EQ(seen[r], 1) << "row " << r;
      const int col = d->efc_colind[d->efc_rowadr[r]];
      EXPECT_EQ(d->dof_island[col], d->efc_island[r]) << "row " << r;
    }
  }
}

TEST(Islands, ARHasOneBlockPerIslandAndNothingBetween) {
  // The blocks against J M^-1 J' + R of the whole problem, which vanishes
  // between rows of different islands.
  Stepped s({0, 1, 2}, kxSOL_PGS, 1);
  const kxModel* m = s.m;
  kxData* d = s.d;
  const int nefc = d->nefc, nv = m->nv;
  ASSERT_EQ(d->nisland, 3);
  std::vector<kxNum> Minv_Jt(nv), full(static_cast<size_t>(nefc) * nefc);
  for (int j = 0; j < nefc; j++) {
    kx_backsubM(m, d, Minv_Jt.data(), d->efc_J + static_cast<size_t>(j) * nv, 1);
    for (int i = 0; i < nefc; i++) {
      full[static_cast<size_t>(i) * nefc + j] =
          kxu_dot(d->efc_J + static_cast<size_t>(i) * nv, Minv_Jt.data(), nv) +
          (i == j ? d->efc_R[i] : 0);
    }
  }
  size_t adr = 0;
  for (int k = 0; k < d->nisland; k++) {
    const int n = d->island_efcnum[k];
    const int* rows = d->island_efcind + d->island_efcadr[k];
    for (int a = 0; a < n; a++) {
      for (int b = 0; b < n; b++) {
        const kxNum want = full[static_cast<size_t>(rows[a]) * nefc + rows[b]];
        EXPECT_NEAR(d->efc_AR[adr + a * n + b], want, 1e-9 * (1 + std::fabs(want)));
      }
    }
    adr += static_cast<size_t>(n) * n;
  }
  for (int i = 0; i < nefc; i++) {
    for (int j = 0; j < nefc; j++) {
      if (d->efc_island[i] != d->efc_island[j]) {
        EXPECT_EQ(full[static_cast<size_t>(i) * nefc + j], 0) << i << " " << j;
      }
    }
  }
}

TEST(Islands, StacksSolvedTogetherEqualEachStackSolvedAlone) {
  // The dense PGS solvers solve each island as its own problem, with its own
  // sweeps and stopping test: the same bits over 40 steps. Without the warm
  // start: the previous forces it offers are taken row by row, and when rows
  // come or go, a row of one stack may inherit the force of another's (a
  // different one alone).
  const std::vector<int> places = {0, 1, 2};
  for (int solver : {kxSOL_PGS, kxSOL_ELLIPTIC}) {
    SCOPED_TRACE(solver);
    Stepped all(places, solver, 40, false, kxDSBL_WARMSTART);
    EXPECT_EQ(all.d->nisland, 3);
    for (int p : places) {
      SCOPED_TRACE("stack " + std::to_string(p));
      Stepped alone({p}, solver, 40, false, kxDSBL_WARMSTART);
      ASSERT_EQ(alone.d->nisland, 1);
      EXPECT_EQ(std::memcmp(all.d->qacc + firstDof(places, p), alone.d->qacc,
                            sizeof(kxNum) * 6 * kLevels),
                0);
      EXPECT_EQ(
          std::memcmp(all.d->qpos + 7 * kLevels * p, alone.d->qpos, sizeof(kxNum) * 7 * kLevels),
          0);
      EXPECT_GT(alone.d->ne + alone.d->nf, p == 2 ? -1 : 0) << "stacks 0 and 1 have their rows";
    }
  }
}

TEST(Islands, PrintedDenseMatricesListEachIslandsBlock) {
  // Under EFC_AR one line per row, island after island, with as many
  // numbers as its island has rows.
  Stepped s({0, 1, 2}, kxSOL_PGS, 1);
  ASSERT_EQ(s.d->nisland, 3);
  const std::string path = ::testing::TempDir() + "kivaro_islands_" + std::to_string(getpid());
  kx_printData(s.m, s.d, path.c_str());
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line) && line != "EFC_AR") {
  }
  std::vector<int> counts;
  while (std::getline(in, line) && line.find_first_not_of(' ') != std::string::npos) {
    std::istringstream numbers(line);
    int n = 0;
    for (double x; numbers >> x;) {
      n++;
    }
    counts.push_back(n);
  }
  std::remove(path.c_str());
  std::vector<int> want;
  for (int k = 0; k < s.d->nisland; k++) {
    want.insert(want.end(), s.d->island_efcnum[k], s.d->island_efcnum[k]);
  }
  EXPECT_EQ(counts, want);
}

TEST(Islands, ConjugateGradientIteratesEachStackAsAlone) {
  // Each island runs its own directions, line searches and stopping test:
  // over 40 warm-started steps every stack keeps the bits it has alone (the
  // floating box, reached by no row, takes qacc_unc in both), solver_iter
  // is the largest stack's count and solver_trace[t] the root of the sum of
  // the stacks' squared residuals, a stack that stopped counting with its
  // last one.
  const std::vector<int> places = {0, 1, 2};
  for (int solver : {kxSOL_CG, kxSOL_CGELLIPTIC}) {
    SCOPED_TRACE(solver);
    Stepped all(places, solver, 40);
    ASSERT_EQ(all.d->nisland, 3);
    const int nv = all.m->nv;
    for (int k = nv - 6; k < nv; k++) {
      EXPECT_EQ(all.d->qacc[k], all.d->qacc_unc[k]);
    }
    std::vector<kxNum> squares(kxNSOLVER, 0);
    int most = 0, least = kxNSOLVER;
    for (int p : places) {
      SCOPED_TRACE("stack " + std::to_string(p));
      Stepped alone({p}, solver, 40);
      ASSERT_EQ(alone.d->nisland, 1);
      EXPECT_EQ(std::memcmp(all.d->qacc + firstDof(places, p), alone.d->qacc,
                            sizeof(kxNum) * 6 * kLevels),
                0);
      EXPECT_EQ(
          std::memcmp(all.d->qpos + 7 * kLevels * p, alone.d->qpos, sizeof(kxNum) * 7 * kLevels),
          0);
      const int it = alone.d->solver_iter;
      ASSERT_GT(it, 0);
      for (int t = 0; t < kxNSOLVER; t++) {
        squares[t] += std::pow(alone.d->solver_trace[t < it ? t : it - 1], 2);
      }
      most = std::max(most, it);
      least = std::min(least, it);
    }
    EXPECT_EQ(all.d->solver_iter, most);
    EXPECT_LT(least, most) << "the stacks settle after different counts";
    for (int t = 0; t < most; t++) {
      EXPECT_NEAR(all.d->solver_trace[t], std::sqrt(squares[t]), 1e-12 * std::sqrt(squares[t]))
          << "iteration " << t;
    }
  }
}

}  // namespace
