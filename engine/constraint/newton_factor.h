// The sparse factor of the Newton solver's Hessian H = M + J' W J.
//
// H is factored as L D L' (L unit lower-triangular) by the up-looking
// sparse factorisation: row k of L is found by walking the elimination tree
// from the non-zeros of column k of H. The non-zeros of H are those of M (a
// dof and its ancestors) and, for each contact, the pairs of its columns
// (the dof chains of the two bodies it couples), whether the contact is
// active or not, so that one structure serves a whole solve; the
// elimination forest has one tree per group of coupled bodies and fill
// stays inside the groups: separate stacks are separate small problems.
// The columns come in a fill-reducing order of the kinematic trees
// (kx_factorOrder: minimum degree on the graph of the trees the rows
// couple), each tree children before parents so that M fills in nothing;
// a layer of touching spheres, whose contact graph is a grid, then fills in
// like the grid's separators rather than its width. Past a bound on the
// work of the factor the step is still left to CG.
#ifndef KIVARO_ENGINE_CONSTRAINT_NEWTON_FACTOR_H_
#define KIVARO_ENGINE_CONSTRAINT_NEWTON_FACTOR_H_

#include <cstdint>

#include "kivaro.h"
#include "stack.h"

struct kxNewtonFactor {
  const kxModel* m;
  kxData* d;
  int nv, nefc;
  // Compressed columns of the upper triangle of H (row indices <= column),
  // and of L (row indices > column, increasing).
  int *Hp, *Hi, *Lp, *Li, *Lnz;
  kxNum *Hx, *Lx, *LD;
  int *parent, *flag, *pattern, *mark;
  kxNum* y;
  kxNum* weight;     // W per row
  kxNum* assembled;  // W per row as H's values were last assembled
  int* pos;          // position of each dof in the factor's order
  // The structure of H (every group, a group without active rows entering
  // as zeros) and so of L is laid out at the first factorisation of a
  // solve and kept: later ones assemble only the values, and compute each
  // row k of L from its recorded pattern rowPat[rowPtr[k] .. rowPtr[k + 1])
  // (the columns of its non-zeros, in the order the elimination tree gave
  // them) without walking the tree.
  bool structured;
  int *rowPtr, *rowPat;
  int* slot;   // per entry of H in the order of forEachEntry: its place
  int* dirty;  // per column: H(:, k) or row k of L changed since the last factor
  int capH, capL;
  std::int64_t flops;  // multiply-adds of the numeric factorisation, about

  // Consecutive rows with the same columns (the rows of one contact, and
  // of the contacts between the same two bodies) form a group whose block
  // of H is summed once: group g covers rows [group[g], group[g + 1]).
  int* group;
  int ngroup;
  kxNum* block;  // n x n of the widest row
  kxNum* wJ;     // 8 x n of the widest row
  void findGroups();

  // block = upper triangle of sum_r W_r J_r' J_r over rows [r0, r1) of n
  // columns, up to kChunk active rows at a time: each entry is summed over
  // the rows in a register, in row order, from the gathered W_r J_r.
  void groupBlock(int r0, int r1, int n);

  // Column c of the upper triangle holds, in the factor's order, the
  // entries (row <= c) of M (each dof with its ancestors) and of each
  // group's block sum_r W_r J_r' J_r over pairs of its columns; the entries
  // are counted per column, then placed (duplicates are summed by the
  // factorisation).
  template <bool kValues, typename Entry>
  void forEachEntry(Entry entry);
  // H's values into its structure, or (valuesOnly false) structure and
  // values; false when H does not fit. slot[e] records where the e-th entry
  // went, so that the values alone are written in the same sequence: M's
  // first nM entries, unchanged within a step, are kept, and so are the
  // entries of every group whose weights did not change.
  bool assemble(bool valuesOnly);

  // Elimination tree and the column counts of L; false when L would not fit.
  bool symbolic();

  // Row k of L from the sparse triangular solve L(0:k, 0:k) D l = H(0:k, k),
  // the pattern of row k being the etree paths from the column's non-zeros
  // (recorded in rowPat), or (reuse) the recorded pattern.
  bool numeric(bool reuse);

  // x = H^-1 x with the factor, x in the factor's order.
  void solve(kxNum* x) const;
};

// Free elements of the stack.
inline std::int64_t kx_stackFree(const kxData* d) {
  return static_cast<std::int64_t>(d->nstack) - d->pstack;
}

// Lays out H and the work arrays of the factor above the stack pointer,
// with extra kxNum more for the caller, and finds the groups and the order;
// false without room. *work = nnzJ + nM, about the work of one
// conjugate-gradient iteration.
bool kx_newtonPrepare(const kxModel* m, kxData* d, std::int64_t extra, kxStackFrame& frame,
                      kxNewtonFactor& nt, std::int64_t* work);

// Assembles H for the current weights (nt.weight) and factors it, L laid
// out from markL; false when L does not fit, its factorisation would cost
// more than kMaxFactorWork times work, or a pivot fails.
bool kx_newtonFactor(kxNewtonFactor& nt, kxStackFrame& frame, int markL, std::int64_t work);

#endif  // KIVARO_ENGINE_CONSTRAINT_NEWTON_FACTOR_H_
