// Joint-space inertia: composite rigid bodies, the tree-sparse storage of M,
// its factorisation M = L' D L without fill-in, and solves with the factor.
//
// Storage. The degrees of freedom form a tree through dof_parentid (p), a
// parent always before its children. Row i of the symmetric M is stored as
//   M(i, i), M(i, p(i)), M(i, p(p(i))), ...   up to the root,
// starting at dof_Madr[i]; no other element of row i can be non-zero. Rows
// follow each other in dof order; nM is the sum of the depths. qLD holds D(i)
// at the diagonal position and L(i, j) at the positions of the ancestors j,
// with L unit lower-triangular in the ancestor order. Every loop below walks
// these rows along dof_parentid: kx_crb costs the sum of depths, kx_factorM
// at most the sum of squared depths (nv^3 / 3 only for a chain, where M is
// dense; nv D^2 for a branching tree of depth D).
#include <cmath>
#include <cstddef>

#include "constants.h"
#include "invariants.h"
#include "kivaro.h"
#include "stack.h"
#include "util_inline.h"
#include "util_spatial.h"

namespace {

// Dot product of two 6-vectors as one sum in index order (as kxu_dot),
// inlined for the innermost loop of kx_crb.
inline kxNum dot6(const kxNum a[6], const kxNum b[6]) {
  kxNum res = 0;
  for (int k = 0; k < 6; k++) {
    res += a[k] * b[k];
  }
  return res;
}

typedef kxPair Pair;

// dot6(fa, a) and dot6(fb, b) in two lanes, each in the order of dot6.
inline Pair dot6Pair(const kxNum fa[6], const kxNum fb[6], const kxNum a[6], const kxNum b[6]) {
  Pair sum = {0, 0};
  for (int c = 0; c < 6; c++) {
    sum += Pair{fa[c], fb[c]} * Pair{a[c], b[c]};
  }
  return sum;
}

// Stored elements of row i: its depth in the dof tree. Rows follow each
// other in dof order, so it is the distance to the next row's diagonal.
inline int rowLength(const kxModel* m, int i) {
  return (i + 1 < m->nv ? m->dof_Madr[i + 1] : m->nM) - m->dof_Madr[i];
}

// Whether the dofs k - 5, ..., k are a chain from a root of the dof tree:
// the ancestors of k are k - 1, ..., k - 5 and k - 5 has none (the six dofs
// of a free body, or the first six of a tree that starts with a chain).
// Their rows are then a dense lower triangle of 21 consecutive elements,
// row r + t holding t + 1 of them from offset tri(t) of dof_Madr[r]
// (r = k - 5), and their elements couple no dof outside the six: the loops
// below treat such a block with fixed trip counts and the same operations
// in the same order as the walk along dof_parentid.
inline bool rootChain6(const int* parentid, int k) {
  return k >= 5 && parentid[k - 5] < 0 && parentid[k - 4] == k - 5 && parentid[k - 3] == k - 4 &&
         parentid[k - 2] == k - 3 && parentid[k - 1] == k - 2 && parentid[k] == k - 1;
}

// Offset of the diagonal of row t in a block of rootChain6.
constexpr int tri(int t) {
  return t * (t + 1) / 2;
}

// The rows of qM two ancestors at a time along dof_parentid, each lane in
// the scalar sum's order: the form used when the stack has no room for the
// transposed axes of kx_crb.
void crbRowsByPairs(const kxModel* m, kxData* d) {
  for (int i = m->nv - 1; i >= 0; i--) {
    int adr = m->dof_Madr[i];
    kxNum force[6];
    kxu_mulComInertia(force, d->crb + 10 * m->dof_bodyid[i], d->cdof + 6 * i);
    d->qM[adr++] = m->dof_armature[i] + dot6(force, d->cdof + 6 * i);
    int j = m->dof_parentid[i];
    while (j >= 0) {
      const int k = m->dof_parentid[j];
      if (k < 0) {
        d->qM[adr++] = 0 + dot6(force, d->cdof + 6 * j);
        break;
      }
      const kxNum* a = d->cdof + 6 * j;
      const kxNum* b = d->cdof + 6 * k;
      Pair sum = {0, 0};
      for (int c = 0; c < 6; c++) {
        sum += Pair{force[c], force[c]} * Pair{a[c], b[c]};
      }
      sum = Pair{0, 0} + sum;
      d->qM[adr++] = sum[0];
      d->qM[adr++] = sum[1];
      j = m->dof_parentid[k];
    }
  }
}

// row[t] = sum over c of force[c] col[c nv + t], t < len, each summed from
// +0 in the order of c: several t per vector operation, every lane in the
// scalar order. The AVX form (four lanes) gives the same bits as the
// two-lane form; it is chosen where the processor has it.
template <int kWide>
inline void runProductsBody(kxNum* row, const kxNum* col, int nv, int len, const kxNum force[6]) {
  int t = 0;
  if (kWide == 4) {
    typedef kxNum Quad __attribute__((vector_size(4 * sizeof(kxNum))));
    for (; t + 4 <= len; t += 4) {
      Quad sum = {0, 0, 0, 0};
      for (int c = 0; c < 6; c++) {
        Quad a;
        __builtin_memcpy(&a, col + c * nv + t, sizeof(a));
        sum += Quad{force[c], force[c], force[c], force[c]} * a;
      }
      __builtin_memcpy(row + t, &sum, sizeof(sum));
    }
  }
  for (; t + 2 <= len; t += 2) {
    Pair sum = {0, 0};
    for (int c = 0; c < 6; c++) {
      Pair a;
      __builtin_memcpy(&a, col + c * nv + t, sizeof(a));
      sum += Pair{force[c], force[c]} * a;
    }
    __builtin_memcpy(row + t, &sum, sizeof(sum));
  }
  if (t < len) {
    kxNum sum = 0;
    for (int c = 0; c < 6; c++) {
      sum += force[c] * col[c * nv + t];
    }
    row[t] = sum;
  }
}

void runProductsSse(kxNum* row, const kxNum* col, int nv, int len, const kxNum force[6]) {
  runProductsBody<2>(row, col, nv, len, force);
}

#if defined(__x86_64__) && !defined(__AVX__)
__attribute__((target("avx"))) void runProductsAvx(kxNum* row, const kxNum* col, int nv, int len,
                                                   const kxNum force[6]) {
  runProductsBody<4>(row, col, nv, len, force);
}

inline void runProducts(kxNum* row, const kxNum* col, int nv, int len, const kxNum force[6]) {
  static const bool avx = __builtin_cpu_supports("avx");
  if (avx && len >= 4) {
    runProductsAvx(row, col, nv, len, force);
  } else {
    runProductsSse(row, col, nv, len, force);
  }
}
#else
inline void runProducts(kxNum* row, const kxNum* col, int nv, int len, const kxNum force[6]) {
  runProductsBody<2>(row, col, nv, len, force);
}
#endif

// The rows of a block of rootChain6 from dof r: element (t, j) of the
// triangle is cdof_j . (crb cdof_t), summed from +0 in the index order of
// dot6, as runProducts forms it for the other rows, two elements of a row
// per vector operation.
//
// The translations of a free joint have cdof = (0, e_k) exactly (kx_comPos
// writes them so). Such a sum holds one term f[3 + k] and terms that are
// exact zeros, and a sum from +0 is never -0, so a zero term changes
// nothing: the element is +0 + f[3 + k], without the other products.
void crbBlock6(const kxModel* m, kxData* d, int r) {
  kxNum* q = d->qM + m->dof_Madr[r];
  const kxNum* cdof = d->cdof + 6 * r;
  const int* bodyid = m->dof_bodyid + r;
  if (m->jnt_type[m->dof_jntid[r]] == kxJNT_FREE) {
    // One body: the six forces by pairs of rows, the diagonals of a pair
    // and the products of its two rows with a common axis by two lanes.
    const kxNum* crb = d->crb + 10 * bodyid[0];
    const kxNum* arm = m->dof_armature + r;
    kxNum f[6][6];
#pragma GCC unroll 3
    for (int t = 0; t < 6; t += 2) {
      kxu_mulComInertia2(f[t], f[t + 1], crb, cdof + 6 * t, cdof + 6 * (t + 1));
      const Pair diag = dot6Pair(f[t], f[t + 1], cdof + 6 * t, cdof + 6 * (t + 1));
      q[tri(t)] = arm[t] + diag[0];
      q[tri(t + 1)] = arm[t + 1] + diag[1];
    }
    // Rotation rows 4 and 5 against axis 3, then row 5 against axis 4.
    const Pair r3 = dot6Pair(f[4], f[5], cdof + 18, cdof + 18);
    q[tri(4) + 1] = r3[0];
    q[tri(5) + 2] = r3[1];
    q[tri(5) + 1] = dot6(f[5], cdof + 24);
#pragma GCC unroll 5
    for (int t = 1; t < 6; t++) {
#pragma GCC unroll 3
      for (int j = (t < 3 ? t : 3) - 1; j >= 0; j--) {
        q[tri(t) + t - j] = 0 + f[t][3 + j];
      }
    }
    return;
  }
  for (int t = 5; t >= 0; t--) {
    kxNum force[6];
    kxu_mulComInertia(force, d->crb + 10 * bodyid[t], cdof + 6 * t);
    kxNum* row = q + tri(t);
    row[0] = m->dof_armature[r + t] + dot6(force, cdof + 6 * t);
    int j = t - 1;
    for (; j >= 1; j -= 2) {
      const kxNum* a = cdof + 6 * j;
      const kxNum* b = a - 6;
      Pair sum = {0, 0};
      for (int c = 0; c < 6; c++) {
        sum += Pair{force[c], force[c]} * Pair{a[c], b[c]};
      }
      row[t - j] = sum[0];
      row[t - j + 1] = sum[1];
    }
    if (j == 0) {
      row[t] = dot6(force, cdof);
    }
  }
}

// kx_factorM on the 21 elements q of a block of rootChain6 from dof r,
// which rows outside the block do not change once it is reached: the same
// updates in the same order, with the triangle in registers.
void factorBlock6(kxData* d, kxNum* q, int r) {
  kxNum L[21];
  for (int e = 0; e < 21; e++) {
    L[e] = q[e];
  }
#pragma GCC unroll 6
  for (int t = 5; t >= 0; t--) {
    if (L[tri(t)] < kxMINVAL) {
      kx_warning(d, kxWARN_INERTIA, r + t);
      L[tri(t)] = kxMINVAL;
    }
    const kxNum pivot = L[tri(t)];
#pragma GCC unroll 5
    for (int j = t - 1; j >= 0; j--) {
      const int adr_tj = tri(t) + t - j;
      const kxNum scale = L[adr_tj] / pivot;
#pragma GCC unroll 5
      for (int s = 0; s <= j; s++) {
        L[tri(j) + s] -= scale * L[adr_tj + s];
      }
      L[adr_tj] = scale;
    }
  }
  for (int e = 0; e < 21; e++) {
    q[e] = L[e];
  }
}

}  // namespace

//---------------------------------- composite inertia --------------------------

// crb_b = cinert_b + sum over the children c of b of crb_c   (leaves first; the
// trees below the world stay separate). Then, for each dof i of body b and each
// ancestor j of i (j = i first):
//   M(i, j) = cdof_j . (crb_b cdof_i)   (+ dof_armature on the diagonal).
// Reference: R. Featherstone, Rigid Body Dynamics Algorithms (2008), 6.2.
void kx_crb(const kxModel* m, kxData* d) {
  kxi::copy(d->crb, d->cinert, 10 * m->nbody);
  for (int i = m->nbody - 1; i > 0; i--) {
    const int parent = m->body_parentid[i];
    if (parent > 0) {
      // The ten numbers by two lanes, each the scalar sum.
      kxNum* dst = d->crb + 10 * parent;
      const kxNum* src = d->crb + 10 * i;
      for (int k = 0; k < 10; k += 2) {
        Pair a, b;
        __builtin_memcpy(&a, dst + k, sizeof(a));
        __builtin_memcpy(&b, src + k, sizeof(b));
        a += b;
        __builtin_memcpy(dst + k, &a, sizeof(a));
      }
    }
  }

  const int nv = m->nv;
  const int* parentid = m->dof_parentid;
  // Blocks of rootChain6 are formed from cdof directly; any other row needs
  // the transposed axes below.
  bool blocksOnly = true;
  for (int k = nv - 1; k >= 0; k -= 6) {
    if (!rootChain6(parentid, k)) {
      blocksOnly = false;
      break;
    }
  }
  if (blocksOnly) {
    for (int r = nv - 6; r >= 0; r -= 6) {
      crbBlock6(m, d, r);
    }
    return;
  }
  // Without room on the stack (asked for, an overflow would be an error),
  // the rows are formed along dof_parentid.
  if (d->nstack - d->pstack < 6 * nv + nv / 2 + 1) {
    crbRowsByPairs(m, d);
    return;
  }
  kxStackFrame frame(d);
  kxNum* axes = frame.alloc(6 * nv);
  int* run = frame.allocInt(nv);

  // Ancestors that are consecutive dofs (j, j - 1, j - 2, ...: all of a
  // chain) are stored next to each other in a row of qM. For them the motion
  // axes are kept transposed and in reverse dof order,
  //   axes[c nv + (nv - 1 - j)] = cdof_j[c],
  // so that such a run of a row is a product of contiguous columns, two
  // elements per vector operation. run[j] counts the dofs j, j - 1, ... of
  // the run that ends at j.
  for (int j = 0; j < nv; j++) {
    const kxNum* s = d->cdof + 6 * j;
    for (int c = 0; c < 6; c++) {
      axes[c * nv + (nv - 1 - j)] = s[c];
    }
    run[j] = (j > 0 && parentid[j] == j - 1) ? run[j - 1] + 1 : 1;
  }

  // Each stored element belongs to one row and is written once: the
  // diagonal as armature + product, the others as the product summed from
  // +0 in the index order of dot6 (the bits of the former clear-then-add;
  // a sum from +0 is never -0, so the former 0 + sum is the sum itself).
  for (int i = nv - 1; i >= 0; i--) {
    if (rootChain6(parentid, i)) {
      crbBlock6(m, d, i - 5);
      i -= 5;
      continue;
    }
    kxNum* row = d->qM + m->dof_Madr[i];
    kxNum force[6];
    kxu_mulComInertia(force, d->crb + 10 * m->dof_bodyid[i], d->cdof + 6 * i);
    *row++ = m->dof_armature[i] + dot6(force, d->cdof + 6 * i);
    int j = parentid[i];
    while (j >= 0) {
      const int len = run[j];
      runProducts(row, axes + (nv - 1 - j), nv, len, force);
      row += len;
      j = parentid[j - len + 1];
    }
  }
}

//---------------------------------- factorisation ------------------------------

// Sparse L' D L, leaves first (k from nv - 1 down): row k is final when k is
// reached, so its diagonal D(k) is the pivot. For each ancestor j of k, with
// c = M(k, j) and each ancestor j' of j (j itself first):
//   M(j, j') -= (c / D(k)) M(k, j'),   then L(k, j) = c / D(k).
// Only ancestors are updated, so no element outside the storage fills in.
// A pivot below kxMINVAL, root dofs included, is raised to kxMINVAL and
// reported with the dof whose pivot it is.
void kx_factorM(const kxModel* m, kxData* d) {
  const int nv = m->nv;
  const int* parentid = m->dof_parentid;
  const int* Madr = m->dof_Madr;
  kxNum* qLD = d->qLD;
  kxi::copy(qLD, d->qM, m->nM);
  d->factor_pending = 0;

  for (int k = nv - 1; k >= 0; k--) {
    if (rootChain6(parentid, k)) {
      factorBlock6(d, qLD + Madr[k - 5], k - 5);
      k -= 5;
      continue;
    }
    const int adr_kk = Madr[k];
    if (qLD[adr_kk] < kxMINVAL) {
      kx_warning(d, kxWARN_INERTIA, k);
      qLD[adr_kk] = kxMINVAL;
    }
    const kxNum pivot = qLD[adr_kk];

    int adr_kj = adr_kk + 1;
    for (int j = parentid[k]; j >= 0; j = parentid[j], adr_kj++) {
      const kxNum scale = qLD[adr_kj] / pivot;
      // Row j from its diagonal and row k from the position of j hold the
      // same ancestors j, p(j), ... in the same order: one counted loop over
      // the stored row of j.
      kxNum* row_j = qLD + Madr[j];
      const kxNum* row_kj = qLD + adr_kj;
      const int len = rowLength(m, j);
      for (int s = 0; s < len; s++) {
        row_j[s] -= scale * row_kj[s];
      }
      qLD[adr_kj] = scale;
    }
  }

  for (int i = 0; i < nv; i++) {
    const kxNum diag = qLD[Madr[i]];
    d->qLDiagInv[i] = 1 / diag;
    d->qLDiagSqrtInv[i] = 1 / std::sqrt(diag);
  }
  kx_assertPivots(m, d);
}

//---------------------------------- solves -------------------------------------

namespace {

// x = L'^-1 x: children first, each non-zero x[i] pushed to its ancestors.
void solveLTranspose(const kxModel* m, const kxNum* qLD, kxNum* x) {
  const int* parentid = m->dof_parentid;
  for (int i = m->nv - 1; i >= 0; i--) {
    if (rootChain6(parentid, i)) {
      const int r = i - 5;
      const kxNum* q = qLD + m->dof_Madr[r];
      kxNum* xr = x + r;
#pragma GCC unroll 6
      for (int t = 5; t > 0; t--) {
        const kxNum xt = xr[t];
        if (xt != 0) {
#pragma GCC unroll 5
          for (int j = t - 1; j >= 0; j--) {
            xr[j] -= q[tri(t) + t - j] * xt;
          }
        }
      }
      i = r;
      continue;
    }
    const kxNum xi = x[i];
    if (xi == 0) {
      continue;
    }
    int adr = m->dof_Madr[i] + 1;
    for (int j = parentid[i]; j >= 0; j = parentid[j]) {
      x[j] -= qLD[adr++] * xi;
    }
  }
}

}  // namespace

// M x = y with M = L' D L:  x = L^-1 D^-1 L'^-1 y, per right-hand side.
void kx_backsubM(const kxModel* m, kxData* d, kxNum* x, const kxNum* y, int n) {
  if (d->factor_pending) {
    kx_factorM(m, d);
  }
  const int nv = m->nv;
  const int* parentid = m->dof_parentid;
  const kxNum* qLD = d->qLD;
  if (x != y) {
    kxi::copy(x, y, n * nv);
  }
  for (int v = 0; v < n; v++) {
    kxNum* xv = x + static_cast<std::ptrdiff_t>(v) * nv;
    solveLTranspose(m, qLD, xv);
    for (int i = 0; i < nv; i++) {
      xv[i] *= d->qLDiagInv[i];
    }
    // x = L^-1 x: parents first.
    for (int i = 0; i < nv; i++) {
      if (parentid[i] < 0 && rootChain6(parentid, i + 5 < nv ? i + 5 : 0)) {
        const kxNum* q = qLD + m->dof_Madr[i];
        kxNum* xr = xv + i;
#pragma GCC unroll 5
        for (int t = 1; t < 6; t++) {
#pragma GCC unroll 5
          for (int j = t - 1; j >= 0; j--) {
            xr[t] -= q[tri(t) + t - j] * xr[j];
          }
        }
        i += 5;
        continue;
      }
      int adr = m->dof_Madr[i] + 1;
      for (int j = parentid[i]; j >= 0; j = parentid[j]) {
        xv[i] -= qLD[adr++] * xv[j];
      }
    }
  }
}

// Half solve x = D^-1/2 L'^-1 y, per right-hand side.
void kx_backsubM2(const kxModel* m, kxData* d, kxNum* x, const kxNum* y, int n) {
  if (d->factor_pending) {
    kx_factorM(m, d);
  }
  const int nv = m->nv;
  if (x != y) {
    kxi::copy(x, y, n * nv);
  }
  for (int v = 0; v < n; v++) {
    kxNum* xv = x + static_cast<std::ptrdiff_t>(v) * nv;
    solveLTranspose(m, d->qLD, xv);
    for (int i = 0; i < nv; i++) {
      xv[i] *= d->qLDiagSqrtInv[i];
    }
  }
}

//---------------------------------- dense form and products --------------------

// Each stored element M(j, a), a = j, p(j), ..., goes to dst(j, a) and dst(a, j).
void kx_fullM(const kxModel* m, kxNum* dst, const kxNum* M) {
  const int nv = m->nv;
  kxi::zero(dst, nv * nv);
  for (int j = 0; j < nv; j++) {
    int adr = m->dof_Madr[j];
    for (int a = j; a >= 0; a = m->dof_parentid[a]) {
      dst[j * nv + a] = dst[a * nv + j] = M[adr++];
    }
  }
}

// res = M vec: each stored M(j, a) acts on both triangles.
void kx_mulM(const kxModel* m, const kxData* d, kxNum* res, const kxNum* vec) {
  const kxNum* qM = d->qM;
  const int nv = m->nv;
  const int* parentid = m->dof_parentid;
  kxi::zero(res, nv);
  for (int j = 0; j < nv; j++) {
    if (parentid[j] < 0 && rootChain6(parentid, j + 5 < nv ? j + 5 : 0)) {
      // The block's rows in the same order, its six results in registers:
      // only rows after it add to them.
      const kxNum* q = qM + m->dof_Madr[j];
      const kxNum* v = vec + j;
      kxNum r[6] = {0, 0, 0, 0, 0, 0};
#pragma GCC unroll 6
      for (int t = 0; t < 6; t++) {
        r[t] += q[tri(t)] * v[t];
#pragma GCC unroll 5
        for (int a = t - 1; a >= 0; a--) {
          const kxNum e = q[tri(t) + t - a];
          r[t] += e * v[a];
          r[a] += e * v[t];
        }
      }
      for (int t = 0; t < 6; t++) {
        res[j + t] = r[t];
      }
      j += 5;
      continue;
    }
    int adr = m->dof_Madr[j];
    res[j] += qM[adr++] * vec[j];
    for (int a = m->dof_parentid[j]; a >= 0; a = m->dof_parentid[a]) {
      res[j] += qM[adr] * vec[a];
      res[a] += qM[adr] * vec[j];
      adr++;
    }
  }
}
