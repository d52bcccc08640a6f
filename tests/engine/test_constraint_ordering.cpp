// The fill-reducing order of the factor's columns: a permutation of the
// dofs that keeps each body's dofs together and each tree children before
// parents, the reversed dof order where no row couples two trees, and the
// minimum-degree choice on small graphs of trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "constraint/ordering.h"
#include "fixtures/model_builder.h"
#include "fixtures/smooth.h"
#include "kivaro.h"

namespace {

using kxtest::ModelBuilder;
using kxtest::Sim;

// Tree 0: a chain of a hinge, a hinge and a ball (dofs 0 to 4); trees 1
// to 4: free bodies (dofs 5 + 6 (t - 1) onwards).
kxModel* fiveTrees() {
  ModelBuilder b;
  int link = 0;
  for (int type : {kxJNT_HINGE, kxJNT_HINGE, kxJNT_BALL}) {
    link = b.body(link, {0, 0, -0.2});
    b.joint(link, type, {0, 1, 0});
  }
  for (int t = 1; t <= 4; t++) {
    b.joint(b.body(0, {0.5 * t, 0, 0}), kxJNT_FREE);
  }
  return b.build(100000, 0, 16);
}

// The columns of a row coupling trees: the chain's tip (dofs 0 to 4) for
// tree 0, all six dofs of a free tree.
std::vector<int> columns(const std::vector<int>& trees) {
  std::vector<int> col;
  for (int t : trees) {
    const int first = t == 0 ? 0 : 5 + 6 * (t - 1), n = t == 0 ? 5 : 6;
    for (int i = first; i < first + n; i++) {
      col.push_back(i);
    }
  }
  return col;
}

// The order for rows given as lists of coupled trees, written into the
// data's sparse row arrays.
std::vector<int> orderFor(Sim& s, const std::vector<std::vector<int>>& couplings) {
  std::vector<int> rows;
  int adr = 0;
  for (const std::vector<int>& trees : couplings) {
    const std::vector<int> col = columns(trees);
    const int r = static_cast<int>(rows.size());
    s.d->efc_rowadr[r] = adr;
    s.d->efc_rownnz[r] = static_cast<int>(col.size());
    std::copy(col.begin(), col.end(), s.d->efc_colind + adr);
    adr += static_cast<int>(col.size());
    rows.push_back(r);
  }
  s.d->nefc = static_cast<int>(rows.size());
  std::vector<int> order(s.m->nv, -1);
  const int mark = s.d->pstack;
  kx_factorOrder(s.m, s.d, rows.data(), static_cast<int>(rows.size()), order.data());
  EXPECT_EQ(s.d->pstack, mark);
  return order;
}

// Dofs of trees in the given order, each tree's highest first.
std::vector<int> treesInOrder(const std::vector<int>& trees) {
  std::vector<int> order;
  for (int t : trees) {
    std::vector<int> col = columns({t});
    order.insert(order.end(), col.rbegin(), col.rend());
  }
  return order;
}

TEST(FactorOrder, PermutationWithBodiesTogetherChildrenFirst) {
  Sim s(fiveTrees());
  const kxModel* m = s.m;
  ASSERT_EQ(m->nv, 29);
  const std::vector<int> reversed = treesInOrder({4, 3, 2, 1, 0});
  const struct {
    const char* name;
    std::vector<std::vector<int>> couplings;
    std::vector<int> expected;
  } cases[] = {
      // No coupling, or rows within one tree: the dof order reversed.
      {"none", {}, reversed},
      {"within trees", {{0}, {2}, {2}}, reversed},
      // A chain of trees 4 - 3 - 2 - 1 - 0: every end has the least
      // degree; ties go to the highest tree.
      {"chain", {{4, 3}, {3, 2}, {2, 1}, {1, 0}}, reversed},
      // A star whose centre is the highest tree: the leaves first (degree 6
      // against 23) until one is left (the chain, degree 6 against the
      // centre's 5), where the dof order would eliminate the centre first
      // and make its leaves a clique.
      {"star", {{4, 0}, {4, 1}, {4, 2}, {4, 3}}, treesInOrder({3, 2, 1, 4, 0})},
      // One row over trees 0, 1, 2 and a pair 3 - 4: the pair first (degree
      // 6), then trees 2 and 1 (11: the chain's 5 and a free body's 6)
      // before tree 0 (12).
      {"row over three", {{0, 1, 2}, {3, 4}}, reversed},
      // A triangle 2 - 3 - 4 and a pair 0 - 1: tree 1 has the least degree
      // (5, the chain), then tree 0 (none left), then the triangle.
      {"triangle and pair", {{4, 3}, {4, 2}, {3, 2}, {1, 0}}, treesInOrder({1, 0, 4, 3, 2})},
  };
  for (const auto& c : cases) {
    const std::vector<int> order = orderFor(s, c.couplings);
    EXPECT_EQ(order, c.expected) << c.name;
    // A permutation; every dof before its parent; each body's dofs
    // adjacent.
    std::vector<int> pos(m->nv, -1);
    for (int k = 0; k < m->nv; k++) {
      ASSERT_GE(order[k], 0) << c.name;
      ASSERT_LT(order[k], m->nv) << c.name;
      ASSERT_EQ(pos[order[k]], -1) << c.name;
      pos[order[k]] = k;
    }
    for (int i = 0; i < m->nv; i++) {
      if (m->dof_parentid[i] >= 0) {
        EXPECT_LT(pos[i], pos[m->dof_parentid[i]]) << c.name << " dof " << i;
      }
    }
    for (int b = 1; b < m->nbody; b++) {
      const int first = m->body_dofadr[b], n = m->body_dofnum[b];
      const auto span = std::minmax_element(pos.begin() + first, pos.begin() + first + n);
      EXPECT_EQ(*span.second - *span.first, n - 1) << c.name << " body " << b;
    }
  }
}

// Without room on the stack for its graph the order is the dof order
// reversed, and the stack is as it was.
TEST(FactorOrder, WithoutRoomTheDofOrderStays) {
  Sim s(fiveTrees());
  s.d->nstack = s.d->pstack + 20;
  EXPECT_EQ(orderFor(s, {{4, 0}, {4, 1}, {4, 2}, {4, 3}}), treesInOrder({4, 3, 2, 1, 0}));
}

}  // namespace
