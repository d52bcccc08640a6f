// Islands: the classes of dofs and rows that the constraint problem couples.
//
// Two dofs are coupled when they lie in one kinematic tree (M, and so
// M^-1, couples every dof of a tree with its ancestors) or when one row has
// non-zero columns at both. Rows are coupled through their columns. Every
// island holds at least one row; a row without columns is an island of its
// own. AR = J M^-1 J' + R has no entry between rows of different islands, so
// the dual problem falls apart into one problem per island, and a dense
// solver needs only the diagonal blocks.
//
// Islands are numbered in the order of their first row, and each island's
// rows are listed in increasing row order, so that an island's equality
// rows come first, then its friction-loss rows, then the others, as in the
// whole problem. With one island the list is 0 .. nefc-1.
#include "constraint/constraint.h"
#include "constraint/rows.h"
#include "kivaro.h"
#include "stack.h"

namespace {

// Root of dof c, halving the path on the way.
int findRoot(int* parent, int c) {
  while (parent[c] != c) {
    parent[c] = parent[parent[c]];
    c = parent[c];
  }
  return c;
}

// Join the classes of a and b under the smaller root.
void join(int* parent, int a, int b) {
  a = findRoot(parent, a);
  b = findRoot(parent, b);
  if (a < b) {
    parent[b] = a;
  } else if (b < a) {
    parent[a] = b;
  }
}

}  // namespace

void kx_makeIslands(const kxModel* m, kxData* d) {
  const int nv = m->nv;
  const int nefc = d->nefc;
  d->nisland = 0;
  if (nefc == 0) {
    for (int c = 0; c < nv; c++) {
      d->dof_island[c] = -1;
    }
    return;
  }
  kxStackFrame frame(d);
  int* parent = frame.allocInt(3 * nv + 1);
  if (!parent) {
    // After the stack's error: all rows as one island, a coarser but valid
    // partition on which every solver takes its whole-problem path.
    for (int c = 0; c < nv; c++) {
      d->dof_island[c] = 0;
    }
    for (int r = 0; r < nefc; r++) {
      d->efc_island[r] = 0;
      d->island_efcind[r] = r;
    }
    d->island_efcnum[0] = nefc;
    d->island_efcadr[0] = 0;
    d->nisland = 1;
    return;
  }
  int* id = parent + nv;
  // tree[c] is the root dof of c's tree, which the joins below leave as it
  // is: dofs are stored parents first, so a dof's parent already has it.
  // Each class starts as its tree.
  int* tree = id + nv;
  for (int c = 0; c < nv; c++) {
    const int p = m->dof_parentid[c];
    const int root = p >= 0 ? tree[p] : c;
    tree[c] = root;
    parent[c] = root;
    id[c] = -1;
  }
  // A row's columns run along one or two dof chains: only a column of
  // another tree than the one before it can join anything.
  const int* rowadr = d->efc_rowadr;
  const int* rownnz = d->efc_rownnz;
  const int* colind = d->efc_colind;
  // The rows of one contact share their columns: the first joins them. In
  // the sparse layout every contact of one pair of bodies has the same
  // columns, and the contacts of a pair come one after another: only the
  // first of the run joins (the classes do not depend on repeated joins).
  const bool shared = kx_isSparse(m);
  int pair1 = -1, pair2 = -1;
  for (int r = 0; r < nefc; r += kx_sharedRows(d, r)) {
    if (shared && d->efc_type[r] >= kxCNSTR_CONTACT_FRICTIONLESS) {
      const kxContact* con = d->contact + d->efc_id[r];
      const int b1 = m->geom_bodyid[con->geom1], b2 = m->geom_bodyid[con->geom2];
      if (b1 == pair1 && b2 == pair2) {
        continue;
      }
      pair1 = b1;
      pair2 = b2;
    }
    const int* col = colind + rowadr[r];
    int prev = rownnz[r] > 0 ? tree[col[0]] : 0;
    for (int k = 1; k < rownnz[r]; k++) {
      const int t = tree[col[k]];
      if (t != prev) {
        join(parent, col[k - 1], col[k]);
        prev = t;
      }
    }
  }
  // Every dof's parent is at or below it (trees point at their root dof,
  // joins and halving at smaller roots), so one increasing pass leaves each
  // dof pointing at its root.
  for (int c = 0; c < nv; c++) {
    parent[c] = parent[parent[c]];
  }

  int nisland = 0;
  int* count = d->island_efcnum;
  int* efcIsland = d->efc_island;
  // Sparse rows of one contact share their column list, and so their
  // island; dense rows are taken one by one (each has its own support).
  for (int r = 0; r < nefc;) {
    const int size = shared ? kx_sharedRows(d, r) : 1;
    int island;
    if (rownnz[r] == 0) {
      island = nisland++;
      count[island] = 0;
    } else {
      const int root = parent[colind[rowadr[r]]];
      if (id[root] < 0) {
        id[root] = nisland;
        count[nisland++] = 0;
      }
      island = id[root];
    }
    for (int q = r; q < r + size; q++) {
      efcIsland[q] = island;
    }
    count[island] += size;
    r += size;
  }
  for (int c = 0; c < nv; c++) {
    d->dof_island[c] = id[parent[c]];
  }

  // Rows of each island, in increasing order, islands one after another.
  for (int i = 0, adr = 0; i < nisland; i++) {
    d->island_efcadr[i] = adr;
    adr += count[i];
    count[i] = 0;
  }
  int* efcind = d->island_efcind;
  const int* efcadr = d->island_efcadr;
  if (nisland == 1) {
    for (int r = 0; r < nefc; r++) {
      efcind[r] = r;
    }
    count[0] = nefc;
  } else {
    for (int r = 0; r < nefc;) {
      const int size = shared ? kx_sharedRows(d, r) : 1;
      const int i = efcIsland[r];
      int* out = efcind + efcadr[i] + count[i];
      for (int q = 0; q < size; q++) {
        out[q] = r + q;
      }
      count[i] += size;
      r += size;
    }
  }
  d->nisland = nisland;
}

void kxIslandBlocks::next(int island) {
  const int n = d_->island_efcnum[island];
  rows = d_->island_efcind + d_->island_efcadr[island];
  int e = 0;
  while (e < n && rows[e] < d_->ne) {
    e++;
  }
  int f = e;
  while (f < n && rows[f] < d_->ne + d_->nf) {
    f++;
  }
  nrow = n;
  ne = e;
  nf = f - e;
  const int nfc = n - e;
  AR = d_->efc_AR + arAdr_;
  chol = d_->e_ARchol + cholAdr_;
  rect = d_->fc_e_rect + rectAdr_;
  fcAR = d_->fc_AR + fcAdr_;
  arAdr_ += static_cast<std::ptrdiff_t>(n) * n;
  cholAdr_ += static_cast<std::ptrdiff_t>(e) * e;
  rectAdr_ += static_cast<std::ptrdiff_t>(nfc) * e;
  fcAdr_ += static_cast<std::ptrdiff_t>(nfc) * nfc;
}
