// The sparse factor of the Newton solver's Hessian H = M + J' W J.
//
// H is factored as L L' (L lower-triangular) by blocks. The unit is a node:
// the dofs of one body, a run of at most kNodeDofs of them (a free body is
// one node of six). Within a body each dof has the earlier ones as its
// ancestors, and a constraint row reaches a body through the whole dof chain
// of the body it acts on, so H is dense block by block: the block of two
// nodes is non-zero when one is an ancestor of the other (M) or a group of
// rows reaches both (each contact couples the nodes on the chains of its two
// bodies), whether the rows are active or not, so that one structure serves
// a whole solve. The factor is up-looking over the nodes: block row k of L
// solves L(0:k, 0:k) L(k, 0:k)' = H(0:k, k) along the elimination tree of the
// nodes, with dense kernels for the blocks (a triangular solve, a product, a
// small Cholesky factor on the diagonal); the index work is per block, the
// arithmetic per scalar. The elimination forest has one tree per group of
// coupled bodies and fill stays inside the groups: separate stacks are
// separate small problems. The nodes come in a fill-reducing order of the
// kinematic trees (kx_factorOrder: minimum degree on the graph of the trees
// the rows couple), each tree children before parents so that M fills in
// nothing. Past a bound on the work of the factor the step is left to CG.
#ifndef KIVARO_ENGINE_CONSTRAINT_NEWTON_FACTOR_H_
#define KIVARO_ENGINE_CONSTRAINT_NEWTON_FACTOR_H_

#include <cstdint>

#include "kivaro.h"
#include "stack.h"

// Most dofs of a node: a free joint's six.
constexpr int kNodeDofs = 6;

struct kxNewtonFactor {
  const kxModel* m;
  kxData* d;
  int nv, nefc;

  // Nodes in the factor's order: node j holds the dofs nodeDof[j] ..
  // nodeDof[j] + nodeSize[j] - 1 of one body at the positions nodeOff[j] ..
  // nodeOff[j + 1] - 1, highest dof first (children before parents, as
  // the order of the trees has them); blocks of a node are indexed by
  // position.
  int nnode;
  int *nodeDof, *nodeSize, *nodeOff;
  int* nodeOf;  // per dof: its node
  int* pos;     // per dof: its position in the factor's order
  kxNum* y;     // nv, for the caller's right-hand sides in the factor's order
  kxNum* Y;     // kNodeDofs x nv: the block row being solved for

  kxNum* weight;     // W per row
  kxNum* assembled;  // W per row as H's values were last assembled

  // Consecutive rows with the same columns (the rows of one contact, and of
  // the contacts between the same two bodies) form a group whose block of H
  // is summed once: group g covers rows [group[g], group[g + 1]), reaches
  // the nodes gnode[gnodeAdr[g] .. gnodeAdr[g + 1]) and spans their
  // gwidth[g] dofs; its block sum_r W_r J_r' J_r over them (zero where the
  // rows have no column) is full, gwidth^2 at Hx + gadr[g]; gcol[gcolAdr[g]
  // + e] is where the group's column e goes in it (e itself unless
  // gspread[g]), and dof u of the group's node q at gstart[q] + gdir[q] u.
  int* group;
  int ngroup;
  int *gnodeAdr, *gnode, *gstart, *gdir, *gwidth, *gadr, *gcolAdr, *gcol, *gspread;
  kxNum* rowE;     // kChunk x the widest group: rows spread over its dofs
  kxNum* zeroRow;  // the widest group's zeros

  // H by block columns: the entries e of column c, Hp[c] <= e < Hp[c + 1],
  // are blocks of node Hrow[e] (at most c) against c, element (a, b) at
  // Hx[Hadr[e] + a * Hrs[e] + b * Hcs[e]]; several entries of one pair are
  // summed. M's blocks (a node's diagonal and its ancestors) are at Hx +
  // Madr[k] on, set once per solve.
  int *Hp, *Hrow, *Hadr, *Hrs, *Hcs;
  int* Madr;
  int *ancAdr, *anc;  // the ancestor nodes of node k, up the tree: anc[ancAdr[k] ..]
  kxNum* Hx;

  // L: the diagonal block of node k (lower triangle, s x s) at Ldiag +
  // Ldadr[k], the reciprocals of its diagonal in Linv (by position); the
  // blocks of column i below the diagonal are the slots Lp[i] <= t <
  // Lp[i + 1], of node Li[t] (increasing), s_Li x s_i at Lx + Loff[t]. Row
  // k's blocks are of the nodes rowPat[rowPtr[k] .. rowPtr[k + 1]) (in the
  // order of the elimination tree), in the slots rowSlot[..].
  int *Ldadr, *Lp, *Li, *Loff, *rowPtr, *rowPat, *rowSlot;
  kxNum *Ldiag, *Linv, *Lx;
  int* parent;
  int* dirty;  // per node: H(:, k) or block row k of L changed since the last factor
  bool factored;
  std::int64_t flops;  // multiply-adds of the numeric factorisation, about

  // Group g's block from its active rows, or (update) plus the change
  // (weight - assembled) J_r' J_r of the rows whose weight changed: a row
  // entering or leaving its quadratic piece costs itself, not its group.
  // Each element is summed over the rows in row order.
  void groupBlock(int g, bool update);

  // H's values: M's blocks and every group's (first), or the update of the
  // groups whose weights changed since the last assembly (marking their
  // nodes dirty).
  void assemble();

  // Block row k of L for every node, or (reuse) for the nodes whose inputs
  // changed; false when a pivot fails.
  bool numeric(bool reuse);

  // x = H^-1 x with the factor, x in the factor's order.
  void solve(kxNum* x) const;

  // LL' = L L' multiplied out in dof order (nv x nv, row-major).
  void multiplyOut(kxNum* LL) const;
};

// Free elements of the stack.
inline std::int64_t kx_stackFree(const kxData* d) {
  return static_cast<std::int64_t>(d->nstack) - d->pstack;
}

// Lays out H, its factor and the work arrays above the stack pointer, with
// extra kxNum more for the caller: the groups, the order, the structure of
// H and L. False without room, or when the factor would cost more than
// kMaxFactorWork times nnzJ + nM (about the work of one conjugate-gradient
// iteration).
bool kx_newtonPrepare(const kxModel* m, kxData* d, std::int64_t extra, kxStackFrame& frame,
                      kxNewtonFactor& nt);

// Assembles H for the current weights (nt.weight) and factors it; false when
// a pivot fails.
bool kx_newtonFactor(kxNewtonFactor& nt);

#endif  // KIVARO_ENGINE_CONSTRAINT_NEWTON_FACTOR_H_
