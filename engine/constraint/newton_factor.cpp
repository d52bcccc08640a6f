// The block L L' factorisation of H = M + J' W J: nodes, groups of rows, the
// block structure of H and the elimination tree of the nodes (once per
// solve), the assembly of the groups' blocks, the numeric block rows of L
// (all of them, or only those whose inputs changed) and the solve.
#include "constraint/newton_factor.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "constants.h"
#include "constraint/ordering.h"

namespace {

// Largest work of one factorisation (sum over the scalar columns of L of
// their squared counts) per non-zero of J and M. Measured with callgrind on
// the sphere piles, a conjugate-gradient iteration costs about 40
// instructions per such non-zero (the products with J, J' and M, the line
// search); the scalar factor with its assembly cost about 15 per unit of
// its work, and the block factor with its assembly does the same
// factorisations of spheres-500 in 0.34 of the scalar one's instructions
// (6.9M against 20.3M per step): about 5.1 per unit. At the bound (24 x 40
// / 5.1, rounded down) one factorisation costs about 24 CG iterations.
// The sphere piles stay below it (spheres-500 reaches 57, spheres-100 10,
// pile-100 1.3); beyond it lie dense clumps of many bodies, left to CG.
constexpr std::int64_t kMaxFactorWork = 180;

// Rows of a group summed at a time: the sixteen of a box's face contact
// (four points of four pyramidal rows).
constexpr int kChunk = 16;

// Two lanes of plain IEEE arithmetic (no contraction, no reordering).
typedef kxNum Pair __attribute__((vector_size(2 * sizeof(kxNum))));

inline Pair loadPair(const kxNum* p) {
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void storePair(kxNum* p, Pair v) {
  std::memcpy(p, &v, sizeof v);
}

}  // namespace

namespace {

// G (upper triangle, N x N) = (first ? 0 : G) + sum over the 4 B rows q of
// w_q J_q' J_q. Rows e and e + 1 of G together (e even), two columns at a
// time from e on (the one element below the diagonal that takes is
// overwritten by the mirror with the same number), each pair of J_q read
// once for both; each element sums over the rows in row order.
template <int B>
void sumRows(kxNum* G, int N, const kxNum* const* J, const kxNum* w, bool first) {
  Pair wq[4 * B + 1];
  for (int q = 0; q < 4 * B; q++) {
    wq[q] = Pair{w[q], w[q]};
  }
  int e = 0;
  for (; e + 1 < N; e += 2) {
    Pair c[4 * B + 1];
    for (int q = 0; q < 4 * B; q++) {
      c[q] = wq[q] * loadPair(J[q] + e);
    }
    kxNum* row0 = G + e * N;
    kxNum* row1 = row0 + N;
    int f = e;
    for (; f + 1 < N; f += 2) {
      Pair s0 = {0, 0}, s1 = {0, 0};
      if (!first) {
        s0 = loadPair(row0 + f);
        s1 = loadPair(row1 + f);
      }
      for (int q = 0; q < 4 * B; q++) {
        const Pair j = loadPair(J[q] + f);
        s0 += Pair{c[q][0], c[q][0]} * j;
        s1 += Pair{c[q][1], c[q][1]} * j;
      }
      storePair(row0 + f, s0);
      storePair(row1 + f, s1);
    }
    if (f < N) {
      kxNum s0 = first ? 0 : row0[f], s1 = first ? 0 : row1[f];
      for (int q = 0; q < 4 * B; q++) {
        s0 += c[q][0] * J[q][f];
        s1 += c[q][1] * J[q][f];
      }
      row0[f] = s0;
      row1[f] = s1;
    }
  }
  if (e < N) {
    // The last row of an odd N: its diagonal element.
    kxNum sum = first ? 0 : G[e * N + e];
    for (int q = 0; q < 4 * B; q++) {
      sum += w[q] * J[q][e] * J[q][e];
    }
    G[e * N + e] = sum;
  }
}

}  // namespace

void kxNewtonFactor::groupBlock(int g, bool update) {
  const int N = gwidth[g];
  if (N == 0) {
    return;
  }
  kxNum* G = Hx + gadr[g];
  const int* map = gcol + gcolAdr[g];
  const int r0 = group[g], r1 = group[g + 1];
  const int n = d->efc_rownnz[r0];
  const bool spread = gspread[g] != 0;
  // The active rows up to kChunk at a time, padded with zero rows of
  // weight 0 to a multiple of four.
  const kxNum* J[kChunk];
  kxNum w[kChunk];
  int k = 0;
  bool first = !update;
  const auto flush = [&] {
    for (; k % 4 != 0; k++) {
      J[k] = zeroRow;
      w[k] = 0;
    }
    switch (k / 4) {
      case 0:
        sumRows<0>(G, N, J, w, first);
        break;
      case 1:
        sumRows<1>(G, N, J, w, first);
        break;
      case 2:
        sumRows<2>(G, N, J, w, first);
        break;
      case 3:
        sumRows<3>(G, N, J, w, first);
        break;
      default:
        sumRows<4>(G, N, J, w, first);
        break;
    }
    first = false;
    k = 0;
  };
  for (int r = r0; r < r1; r++) {
    const kxNum wr = update ? weight[r] - assembled[r] : weight[r];
    if (wr == 0) {
      continue;
    }
    const kxNum* Jr = d->efc_J + d->efc_rowadr[r];
    if (spread) {
      // The columns in another order (n == N: a permutation), or fewer.
      kxNum* e = rowE + k * N;
      for (int c = 0; n < N && c < N; c++) {
        e[c] = 0;
      }
      for (int c = 0; c < n; c++) {
        e[map[c]] = Jr[c];
      }
      Jr = e;
    }
    J[k] = Jr;
    w[k++] = wr;
    if (k == kChunk) {
      flush();
    }
  }
  if (k > 0 || first) {
    flush();  // a group without active rows enters as zeros
  }
  for (int e = 0; e < N; e++) {
    for (int f = e + 1; f < N; f++) {
      G[f * N + e] = G[e * N + f];
    }
  }
}

void kxNewtonFactor::assemble() {
  if (factored) {
    // Only the groups whose weights changed since the last assembly.
    for (int g = 0; g < ngroup; g++) {
      bool changed = false;
      for (int r = group[g]; !changed && r < group[g + 1]; r++) {
        changed = weight[r] != assembled[r];
      }
      if (changed) {
        groupBlock(g, true);
        for (int r = group[g]; r < group[g + 1]; r++) {
          assembled[r] = weight[r];
        }
        for (int q = gnodeAdr[g]; q < gnodeAdr[g + 1]; q++) {
          dirty[gnode[q]] = 1;
        }
      }
    }
    return;
  }
  for (int r = 0; r < nefc; r++) {
    assembled[r] = weight[r];
  }
  // M's blocks: row i of M holds i, the earlier dofs of its node down to
  // the first, then the dofs up the tree from the first one's parent (each
  // ancestor node whole, last dof first: in position order), M(i, j) =
  // qM[dof_Madr[i] + ..]; dof f + a of a node is at its position s - 1 - a.
  for (int k = 0; k < nnode; k++) {
    const int s = nodeSize[k], f = nodeDof[k];
    kxNum* diag = Hx + Madr[k];
    for (int a = 0; a < s; a++) {
      const kxNum* q = d->qM + m->dof_Madr[f + a];
      for (int b = 0; b <= a; b++) {
        diag[(s - 1 - a) * s + s - 1 - b] = diag[(s - 1 - b) * s + s - 1 - a] = q[a - b];
      }
      q += a + 1;
      kxNum* block = diag + s * s;
      for (int t = ancAdr[k]; t < ancAdr[k + 1]; t++) {
        const int sj = nodeSize[anc[t]];
        for (int u = 0; u < sj; u++) {
          block[(s - 1 - a) * sj + u] = q[u];
        }
        q += sj;
        block += s * sj;
      }
    }
  }
  for (int g = 0; g < ngroup; g++) {
    groupBlock(g, false);
  }
}

namespace {

// The kernels of a block row, for blocks of si and sk dofs; SI and SK fix
// them at compile time (a free body's six) or are 0 for any size.

// Y_r += H block (sr x sk, element (a, b) at h[a * rs + b * cs]).
template <int SR, int SK>
inline void addBlock(kxNum* Yr, const kxNum* h, int sr_, int sk_, int rs, int cs) {
  const int sr = SR ? SR : sr_, sk = SK ? SK : sk_;
  if (cs == 1 && sk % 2 == 0) {
#pragma GCC unroll 8
    for (int a = 0; a < sr; a++) {
#pragma GCC unroll 8
      for (int b = 0; b < sk; b += 2) {
        storePair(Yr + a * sk + b, loadPair(Yr + a * sk + b) + loadPair(h + a * rs + b));
      }
    }
    return;
  }
  if (cs == -1) {
#pragma GCC unroll 8
    for (int a = 0; a < sr; a++) {
#pragma GCC unroll 8
      for (int b = 0; b < sk; b++) {
        Yr[a * sk + b] += h[a * rs - b];
      }
    }
    return;
  }
  if (cs == 1) {
#pragma GCC unroll 8
    for (int a = 0; a < sr; a++) {
#pragma GCC unroll 8
      for (int b = 0; b < sk; b++) {
        Yr[a * sk + b] += h[a * rs + b];
      }
    }
    return;
  }
#pragma GCC unroll 8
  for (int a = 0; a < sr; a++) {
#pragma GCC unroll 8
    for (int b = 0; b < sk; b++) {
      Yr[a * sk + b] += h[a * rs + b * cs];
    }
  }
}

// Z = L_ii^-1 Z (Z si x sk, L_ii lower si x si, inv its reciprocal diagonal).
template <int SI, int SK>
inline void lowerSolve(kxNum* Z, const kxNum* Lii, const kxNum* inv, int si_, int sk_) {
  const int si = SI ? SI : si_, sk = SK ? SK : sk_;
#pragma GCC unroll 8
  for (int a = 0; a < si; a++) {
#pragma GCC unroll 8
    for (int b = 0; b < sk; b++) {
      kxNum v = Z[a * sk + b];
#pragma GCC unroll 8
      for (int c = 0; c < a; c++) {
        v -= Lii[a * si + c] * Z[c * sk + b];
      }
      Z[a * sk + b] = v * inv[a];
    }
  }
}

// Y_p -= B Z (B sp x si, Z si x sk).
template <int SP, int SI, int SK>
inline void subProduct(kxNum* Yp, const kxNum* B, const kxNum* Z, int sp_, int si_, int sk_) {
  const int sp = SP ? SP : sp_, si = SI ? SI : si_, sk = SK ? SK : sk_;
#pragma GCC unroll 8
  for (int a = 0; a < sp; a++) {
#pragma GCC unroll 8
    for (int b = 0; b < sk; b++) {
      kxNum v = Yp[a * sk + b];
#pragma GCC unroll 8
      for (int c = 0; c < si; c++) {
        v -= B[a * si + c] * Z[c * sk + b];
      }
      Yp[a * sk + b] = v;
    }
  }
}

// L_ki = Z' and Y_kk -= L_ki L_ki' (lower triangle).
template <int SI, int SK>
inline void storeRow(kxNum* Lki, kxNum* Ykk, const kxNum* Z, int si_, int sk_) {
  const int si = SI ? SI : si_, sk = SK ? SK : sk_;
#pragma GCC unroll 8
  for (int a = 0; a < sk; a++) {
#pragma GCC unroll 8
    for (int c = 0; c < si; c++) {
      Lki[a * si + c] = Z[c * sk + a];
    }
  }
#pragma GCC unroll 8
  for (int a = 0; a < sk; a++) {
#pragma GCC unroll 8
    for (int b = 0; b <= a; b++) {
      kxNum v = Ykk[a * sk + b];
#pragma GCC unroll 8
      for (int c = 0; c < si; c++) {
        v -= Lki[a * si + c] * Lki[b * si + c];
      }
      Ykk[a * sk + b] = v;
    }
  }
}

// L_kk L_kk' = Y_kk (lower triangle); false when a pivot (D
// of the scalar L D L') is not above kxMINVAL.
template <int SK>
inline bool cholesky(kxNum* Lkk, kxNum* inv, const kxNum* Ykk, int sk_) {
  const int sk = SK ? SK : sk_;
#pragma GCC unroll 8
  for (int j = 0; j < sk; j++) {
    kxNum dj = Ykk[j * sk + j];
#pragma GCC unroll 8
    for (int c = 0; c < j; c++) {
      dj -= Lkk[j * sk + c] * Lkk[j * sk + c];
    }
    if (!(dj > kxMINVAL)) {
      return false;
    }
    const kxNum ljj = std::sqrt(dj);
    Lkk[j * sk + j] = ljj;
    inv[j] = 1 / ljj;
#pragma GCC unroll 8
    for (int a = j + 1; a < sk; a++) {
      kxNum v = Ykk[a * sk + j];
#pragma GCC unroll 8
      for (int c = 0; c < j; c++) {
        v -= Lkk[a * sk + c] * Lkk[j * sk + c];
      }
      Lkk[a * sk + j] = v * inv[j];
    }
  }
  return true;
}

constexpr int S6 = kNodeDofs;

}  // namespace

bool kxNewtonFactor::numeric(bool reuse) {
  for (int k = 0; k < nnode; k++) {
    if (reuse) {
      // Block row k stays when H(:, k) and the rows of its pattern stayed.
      bool stale = dirty[k] != 0;
      for (int t = rowPtr[k]; !stale && t < rowPtr[k + 1]; t++) {
        stale = dirty[rowPat[t]] != 0;
      }
      if (!stale) {
        continue;
      }
      dirty[k] = 1;
    }
    const int sk = nodeSize[k];
    const bool six = sk == S6;
    // Y_k and the Y_i of the pattern (every H(i, k) is in it) from zero.
    for (int a = nodeOff[k] * sk; a < nodeOff[k + 1] * sk; a++) {
      Y[a] = 0;
    }
    for (int t = rowPtr[k]; t < rowPtr[k + 1]; t++) {
      const int i = rowPat[t];
      for (int a = nodeOff[i] * sk; a < nodeOff[i + 1] * sk; a++) {
        Y[a] = 0;
      }
    }
    for (int e = Hp[k]; e < Hp[k + 1]; e++) {
      const int r = Hrow[e], sr = nodeSize[r];
      kxNum* Yr = Y + nodeOff[r] * sk;
      if (six && sr == S6) {
        addBlock<S6, S6>(Yr, Hx + Hadr[e], sr, sk, Hrs[e], Hcs[e]);
      } else {
        addBlock<0, 0>(Yr, Hx + Hadr[e], sr, sk, Hrs[e], Hcs[e]);
      }
    }
    kxNum* Ykk = Y + nodeOff[k] * sk;
    for (int t = rowPtr[k]; t < rowPtr[k + 1]; t++) {
      const int i = rowPat[t], si = nodeSize[i];
      kxNum* Z = Y + nodeOff[i] * sk;
      const bool sixes = six && si == S6;
      // Z = L_ii^-1 Y_i = L_ki', then Y_p -= L_pi Z for the nodes p < k
      // below i in column i.
      if (sixes) {
        lowerSolve<S6, S6>(Z, Ldiag + Ldadr[i], Linv + nodeOff[i], si, sk);
      } else {
        lowerSolve<0, 0>(Z, Ldiag + Ldadr[i], Linv + nodeOff[i], si, sk);
      }
      for (int q = Lp[i]; q < rowSlot[t]; q++) {
        const int p = Li[q], sp = nodeSize[p];
        kxNum* Yp = Y + nodeOff[p] * sk;
        if (sixes && sp == S6) {
          subProduct<S6, S6, S6>(Yp, Lx + Loff[q], Z, sp, si, sk);
        } else {
          subProduct<0, 0, 0>(Yp, Lx + Loff[q], Z, sp, si, sk);
        }
      }
      if (sixes) {
        storeRow<S6, S6>(Lx + Loff[rowSlot[t]], Ykk, Z, si, sk);
      } else {
        storeRow<0, 0>(Lx + Loff[rowSlot[t]], Ykk, Z, si, sk);
      }
    }
    const bool ok = six ? cholesky<S6>(Ldiag + Ldadr[k], Linv + nodeOff[k], Ykk, sk)
                        : cholesky<0>(Ldiag + Ldadr[k], Linv + nodeOff[k], Ykk, sk);
    if (!ok) {
      return false;
    }
  }
  for (int k = 0; k < nnode; k++) {
    dirty[k] = 0;
  }
  return true;
}

namespace {

// The kernels of the solve, for a node of sj dofs and one of sp below it.

// x_j = L_jj^-1 x_j.
template <int SJ>
inline void lowerVec(kxNum* xj, const kxNum* L, const kxNum* inv, int sj_) {
  const int sj = SJ ? SJ : sj_;
#pragma GCC unroll 8
  for (int a = 0; a < sj; a++) {
    kxNum v = xj[a];
#pragma GCC unroll 8
    for (int c = 0; c < a; c++) {
      v -= L[a * sj + c] * xj[c];
    }
    xj[a] = v * inv[a];
  }
}

// x_j = L_jj^-T x_j.
template <int SJ>
inline void upperVec(kxNum* xj, const kxNum* L, const kxNum* inv, int sj_) {
  const int sj = SJ ? SJ : sj_;
#pragma GCC unroll 8
  for (int a = sj - 1; a >= 0; a--) {
    kxNum v = xj[a];
#pragma GCC unroll 8
    for (int c = a + 1; c < sj; c++) {
      v -= L[c * sj + a] * xj[c];
    }
    xj[a] = v * inv[a];
  }
}

// x_p -= B x_j (B sp x sj).
template <int SP, int SJ>
inline void subVec(kxNum* xp, const kxNum* B, const kxNum* xj, int sp_, int sj_) {
  const int sp = SP ? SP : sp_, sj = SJ ? SJ : sj_;
#pragma GCC unroll 8
  for (int a = 0; a < sp; a++) {
    kxNum v = xp[a];
#pragma GCC unroll 8
    for (int c = 0; c < sj; c++) {
      v -= B[a * sj + c] * xj[c];
    }
    xp[a] = v;
  }
}

// x_j -= B' x_p.
template <int SP, int SJ>
inline void subTVec(kxNum* xj, const kxNum* B, const kxNum* xp, int sp_, int sj_) {
  const int sp = SP ? SP : sp_, sj = SJ ? SJ : sj_;
#pragma GCC unroll 8
  for (int a = 0; a < sp; a++) {
#pragma GCC unroll 8
    for (int c = 0; c < sj; c++) {
      xj[c] -= B[a * sj + c] * xp[a];
    }
  }
}

}  // namespace

void kxNewtonFactor::solve(kxNum* x) const {
  for (int j = 0; j < nnode; j++) {
    const int sj = nodeSize[j];
    kxNum* xj = x + nodeOff[j];
    const kxNum* L = Ldiag + Ldadr[j];
    const kxNum* inv = Linv + nodeOff[j];
    if (sj == S6) {
      lowerVec<S6>(xj, L, inv, sj);
    } else {
      lowerVec<0>(xj, L, inv, sj);
    }
    for (int q = Lp[j]; q < Lp[j + 1]; q++) {
      const int p = Li[q], sp = nodeSize[p];
      if (sj == S6 && sp == S6) {
        subVec<S6, S6>(x + nodeOff[p], Lx + Loff[q], xj, sp, sj);
      } else {
        subVec<0, 0>(x + nodeOff[p], Lx + Loff[q], xj, sp, sj);
      }
    }
  }
  for (int j = nnode - 1; j >= 0; j--) {
    const int sj = nodeSize[j];
    kxNum* xj = x + nodeOff[j];
    for (int q = Lp[j]; q < Lp[j + 1]; q++) {
      const int p = Li[q], sp = nodeSize[p];
      if (sj == S6 && sp == S6) {
        subTVec<S6, S6>(xj, Lx + Loff[q], x + nodeOff[p], sp, sj);
      } else {
        subTVec<0, 0>(xj, Lx + Loff[q], x + nodeOff[p], sp, sj);
      }
    }
    const kxNum* L = Ldiag + Ldadr[j];
    const kxNum* inv = Linv + nodeOff[j];
    if (sj == S6) {
      upperVec<S6>(xj, L, inv, sj);
    } else {
      upperVec<0>(xj, L, inv, sj);
    }
  }
}

void kxNewtonFactor::multiplyOut(kxNum* LL) const {
  for (int i = 0; i < nv * nv; i++) {
    LL[i] = 0;
  }
  // Column c of L (position order) into y, then LL += y y' in dof order.
  for (int j = 0; j < nnode; j++) {
    const int sj = nodeSize[j];
    const kxNum* L = Ldiag + Ldadr[j];
    for (int c = 0; c < sj; c++) {
      for (int r = 0; r < nv; r++) {
        y[r] = 0;
      }
      for (int a = c; a < sj; a++) {
        y[nodeOff[j] + a] = L[a * sj + c];
      }
      for (int q = Lp[j]; q < Lp[j + 1]; q++) {
        const int p = Li[q];
        for (int a = 0; a < nodeSize[p]; a++) {
          y[nodeOff[p] + a] = Lx[Loff[q] + a * sj + c];
        }
      }
      for (int i = 0; i < nv; i++) {
        const kxNum li = y[pos[i]];
        for (int k = 0; li != 0 && k < nv; k++) {
          LL[i * nv + k] += li * y[pos[k]];
        }
      }
    }
  }
}

bool kx_newtonPrepare(const kxModel* m, kxData* d, std::int64_t extra, kxStackFrame& frame,
                      kxNewtonFactor& nt) {
  const int nv = m->nv;
  const int nefc = d->nefc;
  std::int64_t nnzJ = 0;
  for (int r = 0; r < nefc; r++) {
    nnzJ += d->efc_rownnz[r];
  }
  // Room for n ints or kxNum (at least one), the caller's extra kept free.
  bool room = true;
  const auto ints = [&](std::int64_t n) -> int* {
    n = n > 0 ? n : 1;
    room = room && n <= INT32_MAX / 2 && kx_stackFree(d) >= extra + n / 2 + 1;
    return room ? frame.allocInt(static_cast<int>(n)) : nullptr;
  };
  const auto nums = [&](std::int64_t n) -> kxNum* {
    n = n > 0 ? n : 1;
    room = room && n <= INT32_MAX / 2 && kx_stackFree(d) >= extra + n;
    return room ? frame.alloc(static_cast<int>(n)) : nullptr;
  };
  nt.m = m;
  nt.d = d;
  nt.nv = nv;
  nt.nefc = nefc;
  nt.factored = false;

  // Groups: consecutive rows with the same columns.
  nt.group = ints(nefc + 1);
  if (!room) {
    return false;
  }
  int ngroup = 0;
  for (int r = 0; r < nefc; r++) {
    bool same = r > 0 && d->efc_rownnz[r] == d->efc_rownnz[r - 1];
    same =
        same && std::memcmp(d->efc_colind + d->efc_rowadr[r - 1], d->efc_colind + d->efc_rowadr[r],
                            sizeof(int) * d->efc_rownnz[r]) == 0;
    if (!same) {
      nt.group[ngroup++] = r;
    }
  }
  nt.group[ngroup] = nefc;
  nt.ngroup = ngroup;

  // Nodes: runs of at most kNodeDofs dofs of one body, first numbered by
  // dof, then renumbered in the order of their dofs in the factor.
  // The arrays of one size in one block each.
  int* perDof = ints(8 * static_cast<std::int64_t>(nv) + 1);
  if (!room) {
    return false;
  }
  nt.nodeOf = perDof;
  nt.pos = perDof + nv;
  nt.nodeDof = perDof + 2 * nv;
  nt.nodeSize = perDof + 3 * nv;
  int* rank = perDof + 4 * nv;
  int* natDof = perDof + 5 * nv;
  int* natSize = perDof + 6 * nv;
  nt.nodeOff = perDof + 7 * nv;
  int nnode = 0;
  for (int i = 0; i < nv; i++) {
    if (i == 0 || m->dof_bodyid[i] != m->dof_bodyid[i - 1] || natSize[nnode - 1] == kNodeDofs) {
      natDof[nnode] = i;
      natSize[nnode] = 0;
      rank[nnode++] = -1;
    }
    natSize[nnode - 1]++;
    nt.nodeOf[i] = nnode - 1;
  }
  nt.nnode = nnode;
  // pos holds the dof order for now. Where the rows couple the trees
  // (labelled by their root bodies) in chains along which the trees only
  // rise, each tree with at most one lower and one higher neighbour (the
  // stacks of a pile), the reversed dof order eliminates every chain from
  // its top and fills in nothing: no order to search for.
  int* lower = ints(2 * m->nbody);
  if (!room) {
    return false;
  }
  int* higher = lower + m->nbody;
  for (int b = 0; b < m->nbody; b++) {
    lower[b] = higher[b] = -1;
  }
  bool chains = true;
  for (int g = 0; chains && g < ngroup; g++) {
    const int r0 = nt.group[g], n = d->efc_rownnz[r0];
    const int* col = d->efc_colind + d->efc_rowadr[r0];
    const int t0 = n > 0 ? m->body_rootid[m->dof_bodyid[col[0]]] : 0;
    int t1 = -1;
    for (int e = 1; chains && e < n; e++) {
      const int t = m->body_rootid[m->dof_bodyid[col[e]]];
      chains = t == t0 || t1 < 0 || t == t1;
      t1 = t == t0 ? t1 : t;
    }
    if (chains && t1 >= 0) {
      const int a = t0 < t1 ? t0 : t1, b = t0 < t1 ? t1 : t0;
      chains = (higher[a] < 0 || higher[a] == b) && (lower[b] < 0 || lower[b] == a);
      higher[a] = b;
      lower[b] = a;
    }
  }
  if (!chains) {
    kx_factorOrder(m, d, nt.group, ngroup, nt.pos);
  }
  nt.nodeOff[0] = 0;
  int next = 0;
  const auto take = [&](int n0) {
    rank[n0] = next;
    nt.nodeDof[next] = natDof[n0];
    nt.nodeSize[next] = natSize[n0];
    nt.nodeOff[next + 1] = nt.nodeOff[next] + natSize[n0];
    next++;
  };
  if (chains) {
    for (int n0 = nnode - 1; n0 >= 0; n0--) {
      take(n0);
    }
  }
  for (int t = 0; !chains && t < nv; t++) {
    if (rank[nt.nodeOf[nt.pos[t]]] < 0) {
      take(nt.nodeOf[nt.pos[t]]);
    }
  }
  for (int k = 0; k < nnode; k++) {
    for (int a = 0; a < nt.nodeSize[k]; a++) {
      nt.nodeOf[nt.nodeDof[k] + a] = k;
      nt.pos[nt.nodeDof[k] + a] = nt.nodeOff[k] + nt.nodeSize[k] - 1 - a;
    }
  }

  // The nodes of each group (along its columns, each node's columns
  // consecutive) and where its columns go in its block.
  std::int64_t ncol = 0;
  for (int g = 0; g < ngroup; g++) {
    ncol += d->efc_rownnz[nt.group[g]];
  }
  int* perGroup = ints(5 * (static_cast<std::int64_t>(ngroup) + 1));
  int* perCol = ints(4 * ncol);
  if (!room) {
    return false;
  }
  nt.gnodeAdr = perGroup;
  nt.gwidth = perGroup + (ngroup + 1);
  nt.gadr = perGroup + 2 * (ngroup + 1);
  nt.gcolAdr = perGroup + 3 * (ngroup + 1);
  nt.gspread = perGroup + 4 * (ngroup + 1);
  nt.gnode = perCol;
  nt.gstart = perCol + ncol;
  nt.gdir = perCol + 2 * ncol;
  nt.gcol = perCol + 3 * ncol;
  // M's blocks first in Hx, then the groups'.
  nt.Madr = ints(nnode + 1);
  if (!room) {
    return false;
  }
  std::int64_t nanc = 0, hx = 0;
  for (int k = 0; k < nnode; k++) {
    for (int j = m->dof_parentid[nt.nodeDof[k]]; j >= 0; j = m->dof_parentid[j]) {
      nanc += j == nt.nodeDof[nt.nodeOf[j]];
    }
  }
  nt.ancAdr = ints(nnode + 1);
  nt.anc = ints(nanc);
  if (!room) {
    return false;
  }
  nanc = 0;
  for (int k = 0; k < nnode; k++) {
    const int s = nt.nodeSize[k];
    nt.Madr[k] = static_cast<int>(hx);
    nt.ancAdr[k] = static_cast<int>(nanc);
    hx += s * s;
    for (int j = m->dof_parentid[nt.nodeDof[k]]; j >= 0; j = m->dof_parentid[j]) {
      if (j == nt.nodeDof[nt.nodeOf[j]]) {
        nt.anc[nanc++] = nt.nodeOf[j];
        hx += s * nt.nodeSize[nt.nodeOf[j]];
      }
    }
    if (hx > INT32_MAX / 2) {
      return false;
    }
  }
  nt.ancAdr[nnode] = static_cast<int>(nanc);
  nt.Madr[nnode] = static_cast<int>(hx);
  std::int64_t nentry = nnode + nanc;
  // rank is free again: the base of each node in the current group's block,
  // or -1 where the group has not reached it yet.
  int* base = rank;
  for (int k = 0; k < nnode; k++) {
    base[k] = -1;
  }
  int nq = 0, nc = 0, widest = 1;
  for (int g = 0; g < ngroup; g++) {
    const int r0 = nt.group[g], n = d->efc_rownnz[r0];
    const int* col = d->efc_colind + d->efc_rowadr[r0];
    nt.gnodeAdr[g] = nq;
    nt.gcolAdr[g] = nc;
    // The block in the columns' own order where each node's columns are
    // one run of all its dofs in one direction (a contact's dof chains run
    // down the dofs, as the nodes' positions do), read with that direction.
    bool spread = false;
    int width = 0;
    for (int e = 0; !spread && e < n;) {
      const int k = nt.nodeOf[col[e]], s = nt.nodeSize[k];
      const int step = s > 1 && e + 1 < n ? col[e] - col[e + 1] : 1;
      spread = base[k] >= 0 || e + s > n || (step != 1 && step != -1) ||
               col[e] != (step > 0 ? nt.nodeDof[k] + s - 1 : nt.nodeDof[k]);
      for (int u = 1; !spread && u < s; u++) {
        spread = col[e + u] != col[e] - u * step;
      }
      base[k] = 0;
      nt.gstart[nq] = step > 0 ? e : e + s - 1;
      nt.gdir[nq] = step;
      nt.gnode[nq++] = k;
      width += s;
      e += s;
    }
    if (spread) {
      // Otherwise each node's dofs in the order of their positions, in the
      // order the columns reach the nodes.
      for (int q = nt.gnodeAdr[g]; q < nq; q++) {
        base[nt.gnode[q]] = -1;
      }
      nq = nt.gnodeAdr[g];
      width = 0;
      for (int e = 0; e < n; e++) {
        const int k = nt.nodeOf[col[e]];
        if (base[k] < 0) {
          base[k] = width;
          nt.gstart[nq] = width;
          nt.gdir[nq] = 1;
          nt.gnode[nq++] = k;
          width += nt.nodeSize[k];
        }
        nt.gcol[nc + e] = base[k] + nt.nodeDof[k] + nt.nodeSize[k] - 1 - col[e];
      }
    }
    nc += n;
    nt.gspread[g] = spread;
    for (int q = nt.gnodeAdr[g]; q < nq; q++) {
      base[nt.gnode[q]] = -1;
    }
    const int p = nq - nt.gnodeAdr[g];
    nentry += static_cast<std::int64_t>(p) * (p + 1) / 2;
    nt.gwidth[g] = width;
    nt.gadr[g] = static_cast<int>(hx);
    hx += static_cast<std::int64_t>(width) * width;
    widest = width > widest ? width : widest;
    if (hx > INT32_MAX / 2 || nentry > INT32_MAX / 2) {
      return false;
    }
  }
  nt.gnodeAdr[ngroup] = nq;
  nt.gcolAdr[ngroup] = nc;
  nt.Hx = nums(hx);
  nt.Hp = ints(nnode + 1);
  int* perEntry = ints(4 * nentry);
  nt.rowE = nums(static_cast<std::int64_t>(kChunk + 1) * widest);
  if (!room) {
    return false;
  }
  nt.Hrow = perEntry;
  nt.Hadr = perEntry + nentry;
  nt.Hrs = perEntry + 2 * nentry;
  nt.Hcs = perEntry + 3 * nentry;
  nt.zeroRow = nt.rowE + kChunk * widest;
  for (int c = 0; c < widest; c++) {
    nt.zeroRow[c] = 0;
  }

  // H's entries by block columns: counted, then placed.
  int* cursor = rank;
  for (int k = 0; k <= nnode; k++) {
    nt.Hp[k] = 0;
  }
  const auto place = [&](bool count, int a, int b, int adr, int rs, int cs) {
    // Block of node a against b, element (u, v) at adr + u * rs + v * cs.
    const int c = a > b ? a : b;
    if (count) {
      nt.Hp[c + 1]++;
      return;
    }
    const int e = cursor[c]++;
    nt.Hrow[e] = a > b ? b : a;
    nt.Hadr[e] = adr;
    nt.Hrs[e] = a > b ? cs : rs;
    nt.Hcs[e] = a > b ? rs : cs;
  };
  for (const bool count : {true, false}) {
    if (!count) {
      for (int k = 0; k < nnode; k++) {
        nt.Hp[k + 1] += nt.Hp[k];
        cursor[k] = nt.Hp[k];
      }
    }
    for (int k = 0; k < nnode; k++) {
      const int s = nt.nodeSize[k];
      place(count, k, k, nt.Madr[k], s, 1);
      int off = nt.Madr[k] + s * s;
      for (int t = nt.ancAdr[k]; t < nt.ancAdr[k + 1]; t++) {
        const int a = nt.anc[t];
        place(count, k, a, off, nt.nodeSize[a], 1);
        off += s * nt.nodeSize[a];
      }
    }
    for (int g = 0; g < ngroup; g++) {
      const int N = nt.gwidth[g];
      for (int u = nt.gnodeAdr[g]; u < nt.gnodeAdr[g + 1]; u++) {
        for (int v = u; v < nt.gnodeAdr[g + 1]; v++) {
          place(count, nt.gnode[u], nt.gnode[v], nt.gadr[g] + nt.gstart[u] * N + nt.gstart[v],
                nt.gdir[u] * N, nt.gdir[v]);
        }
      }
    }
  }

  // The elimination tree of the nodes and the column counts of L, then the
  // patterns of the block rows (each in the tree's topological order) and
  // the slots of their blocks.
  int* perNode = ints(5 * static_cast<std::int64_t>(nnode));
  if (!room) {
    return false;
  }
  nt.parent = perNode;
  int* flag = perNode + nnode;
  int* count = perNode + 2 * nnode;
  int* stack = perNode + 3 * nnode;
  int* colDofs = perNode + 4 * nnode;
  const int* Hp = nt.Hp;
  const int* Hrow = nt.Hrow;
  std::int64_t npat = 0, nlx = 0;
  for (int k = 0; k < nnode; k++) {
    nt.parent[k] = -1;
    flag[k] = k;
    count[k] = 0;
    colDofs[k] = 0;
    for (int e = Hp[k]; e < Hp[k + 1]; e++) {
      for (int i = Hrow[e]; i != k && flag[i] != k; i = nt.parent[i]) {
        if (nt.parent[i] == -1) {
          nt.parent[i] = k;
        }
        count[i]++;
        colDofs[i] += nt.nodeSize[k];
        flag[i] = k;
        npat++;
        nlx += nt.nodeSize[k] * nt.nodeSize[i];
      }
    }
  }
  // Work: scalar column j of node i has the later dofs of i and colDofs[i]
  // below it.
  std::int64_t flops = 0;
  for (int i = 0; i < nnode; i++) {
    for (int j = 0; j < nt.nodeSize[i]; j++) {
      const std::int64_t c = colDofs[i] + nt.nodeSize[i] - 1 - j;
      flops += c * c;
    }
  }
  nt.flops = flops;
  if (flops > kMaxFactorWork * (nnzJ + m->nM)) {
    return false;  // a dense clump of many bodies: left to CG
  }
  int* perRow = ints(3 * (static_cast<std::int64_t>(nnode) + 1));
  int* perPat = ints(4 * npat);
  nt.Lx = nums(nlx);
  nt.Linv = nums(nv);
  if (!room) {
    return false;
  }
  nt.Lp = perRow;
  nt.rowPtr = perRow + (nnode + 1);
  nt.Ldadr = perRow + 2 * (nnode + 1);
  nt.Li = perPat;
  nt.Loff = perPat + npat;
  nt.rowPat = perPat + 2 * npat;
  nt.rowSlot = perPat + 3 * npat;
  std::int64_t ndiag = 0;
  nt.Lp[0] = 0;
  for (int k = 0; k < nnode; k++) {
    nt.Lp[k + 1] = nt.Lp[k] + count[k];
    count[k] = nt.Lp[k];
    flag[k] = -1;
    nt.Ldadr[k] = static_cast<int>(ndiag);
    ndiag += nt.nodeSize[k] * nt.nodeSize[k];
  }
  nt.Ldadr[nnode] = static_cast<int>(ndiag);
  nt.Ldiag = nums(ndiag);
  if (!room) {
    return false;
  }
  int q = 0, lx = 0;
  for (int k = 0; k < nnode; k++) {
    flag[k] = k;
    int top = nnode;
    for (int e = Hp[k]; e < Hp[k + 1]; e++) {
      int len = 0;
      for (int i = Hrow[e]; i != k && flag[i] != k; i = nt.parent[i]) {
        colDofs[len++] = i;
        flag[i] = k;
      }
      while (len > 0) {
        stack[--top] = colDofs[--len];
      }
    }
    nt.rowPtr[k] = q;
    for (int t = top; t < nnode; t++) {
      const int i = stack[t];
      const int slot = count[i]++;
      nt.Li[slot] = k;
      nt.Loff[slot] = lx;
      lx += nt.nodeSize[k] * nt.nodeSize[i];
      nt.rowPat[q] = i;
      nt.rowSlot[q++] = slot;
    }
  }
  nt.rowPtr[nnode] = q;

  nt.dirty = ints(nnode);
  nt.y = nums(nv);
  nt.Y = nums(static_cast<std::int64_t>(kNodeDofs) * nv);
  nt.weight = nums(nefc);
  nt.assembled = nums(nefc);
  if (!room) {
    return false;
  }
  for (int k = 0; k < nnode; k++) {
    nt.dirty[k] = 0;
  }
  return true;
}

bool kx_newtonFactor(kxNewtonFactor& nt) {
  const bool reuse = nt.factored;
  nt.assemble();
  nt.factored = true;
  if (!nt.numeric(reuse)) {
    nt.factored = false;
    return false;
  }
  return true;
}
