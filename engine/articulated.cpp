// Articulated-body solve of M x = y in O(nv), for deep trees without
// constraint rows: there the factorisation of M costs the sum of squared dof
// depths (nv^3 / 3 on a chain) while this recursion costs a fixed amount per
// dof whatever the depth.
//
// All spatial quantities are in the centre-of-mass frame of kx_comPos (world
// axes at the tree's reference point), so no transforms between bodies are
// needed. A body with several dofs is a chain of massless links, one per
// dof, the last one nearest the body. With s the dof's motion axis (cdof),
// IA the articulated inertia and p the articulated force of what lies beyond
// the dof, leaves first:
//   U = IA s,  D = s' U + armature,  u = y - s' p,
//   IA <- IA - U U' / D,  p <- p + U u / D,
// and what remains of a body after its first dof joins its parent. Then,
// from the root, with a the acceleration of the link before the dof:
//   x = (u - U' a) / D,  a <- a + s x.
// Velocity terms and gravity are not part of M; they are in y.
// Reference: R. Featherstone, Rigid Body Dynamics Algorithms (2008), 7.3.
#include "kivaro.h"
#include "stack.h"
#include "util_inline.h"

namespace {

// Articulated inertias are symmetric: each is kept as its upper triangle,
// row by row (21 numbers), and kSym maps (r, c) of the 6 x 6 matrix to it.
constexpr int kSym[36] = {0, 1, 2,  3,  4,  5,  1, 6, 7,  8,  9,  10, 2, 7,  11, 12, 13, 14,
                          3, 8, 12, 15, 16, 17, 4, 9, 13, 16, 18, 19, 5, 10, 14, 17, 19, 20};

// Two lanes of plain IEEE arithmetic (no contraction, no reordering): each
// lane computes what the scalar form does, in the same order.
typedef kxNum Pair __attribute__((vector_size(2 * sizeof(kxNum))));

inline Pair load2(const kxNum* v) {
  Pair res;
  __builtin_memcpy(&res, v, sizeof(res));
  return res;
}

inline void store2(kxNum* v, Pair x) {
  __builtin_memcpy(v, &x, sizeof(x));
}

// U = P s for the packed symmetric P: rows in pairs, each row summed over
// the columns in order from +0.
inline void mulPacked(kxNum U[6], const kxNum P[21], const kxNum s[6]) {
#pragma GCC unroll 3
  for (int r = 0; r < 6; r += 2) {
    Pair sum = {0, 0};
#pragma GCC unroll 6
    for (int c = 0; c < 6; c++) {
      sum += Pair{P[kSym[6 * r + c]], P[kSym[6 * r + 6 + c]]} * Pair{s[c], s[c]};
    }
    store2(U + r, sum);
  }
}

// dst = src - (U / D) U' on the packed upper triangle, with add set: dst +=
// src - (U / D) U'. Row r holds the columns r..5 next to each other, so
// two columns at a time.
template <bool add>
inline void rankOneUpdate(kxNum* dst, const kxNum* src, const kxNum U[6], kxNum inv) {
#pragma GCC unroll 6
  for (int r = 0; r < 6; r++) {
    const kxNum ur = U[r] * inv;
    const Pair ur2 = {ur, ur};
    int k = kSym[6 * r + r];
    int c = r;
#pragma GCC unroll 3
    for (; c + 1 < 6; c += 2, k += 2) {
      const Pair v = load2(src + k) - ur2 * load2(U + c);
      store2(dst + k, add ? load2(dst + k) + v : v);
    }
    if (c < 6) {
      const kxNum v = src[k] - ur * U[c];
      dst[k] = add ? dst[k] + v : v;
    }
  }
}

// The symmetric 6 x 6 spatial inertia of the 10 numbers of cinert
// (Ixx, Iyy, Izz, Ixy, Ixz, Iyz, m d, m), as kxu_mulComInertia applies it,
//   [ I       [m d]x ]
//   [ [m d]x' m 1    ]
// in the packed upper triangle.
void packedInertia(kxNum P[21], const kxNum c[10]) {
  const kxNum* md = c + 6;
  // Written element by element: a table on the stack copied over cost
  // three times the stores.
  P[0] = c[0];
  P[1] = c[3];
  P[2] = c[4];
  P[3] = 0;
  P[4] = -md[2];
  P[5] = md[1];
  P[6] = c[1];
  P[7] = c[5];
  P[8] = md[2];
  P[9] = 0;
  P[10] = -md[0];
  P[11] = c[2];
  P[12] = -md[1];
  P[13] = md[0];
  P[14] = 0;
  P[15] = c[9];
  P[16] = 0;
  P[17] = 0;
  P[18] = c[9];
  P[19] = 0;
  P[20] = c[9];
}

inline kxNum dot6(const kxNum a[6], const kxNum b[6]) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3] + a[4] * b[4] + a[5] * b[5];
}

}  // namespace

// Whether the position stage leaves the factorisation for later and
// kx_fwdAcceleration solves by the recursion: no constraint rows, so that the
// factor is needed by no solver, and a tree deep enough that its
// factorisation (about sum of squared depths / 2 multiply-adds, then twice
// nM for the solve) costs more than the recursion's fixed work per dof.
// Measured on hinge chains: at 5 dofs (squared depths 11 per dof) the factor
// is faster, at 20 (143 per dof) the recursion by 4 %, at 50 (858) by a
// third of the step.
int kx_preferArticulated(const kxModel* m, const kxData* d) {
  if (d->nefc > 0 || m->nv == 0) {
    return 0;
  }
  long long depth2 = 0;
  for (int i = 0; i < m->nv; i++) {
    const long long len = (i + 1 < m->nv ? m->dof_Madr[i + 1] : m->nM) - m->dof_Madr[i];
    depth2 += len * len;
  }
  return depth2 > 100LL * m->nv;
}

void kx_solveArticulated(const kxModel* m, kxData* d, kxNum* x, const kxNum* y) {
  const int nv = m->nv;
  const int nbody = m->nbody;
  kxStackFrame frame(d);
  kxNum* IA = frame.alloc(21 * nbody);
  kxNum* p = frame.alloc(6 * nbody);
  kxNum* U = frame.alloc(6 * nv);
  kxNum* Dinv = frame.alloc(nv);
  kxNum* u = frame.alloc(nv);
  if (!IA || !p || !U || !Dinv || !u) {
    kxi::zero(x, nv);
    return;
  }

  // p of the world is never read.
  for (int b = 1; b < nbody; b++) {
    packedInertia(IA + 21 * b, d->cinert + 10 * b);
    for (int k = 0; k < 6; k++) {
      p[6 * b + k] = 0;
    }
  }

  for (int b = nbody - 1; b > 0; b--) {
    kxNum* Ib = IA + 21 * b;
    kxNum* pb = p + 6 * b;
    const int first = m->body_dofadr[b];
    const int parent = m->body_parentid[b];
    for (int j = first + m->body_dofnum[b] - 1; j >= first; j--) {
      const kxNum* s = d->cdof + 6 * j;
      kxNum* Uj = U + 6 * j;
      mulPacked(Uj, Ib, s);
      const kxNum inv = 1 / (dot6(s, Uj) + m->dof_armature[j]);
      Dinv[j] = inv;
      u[j] = y[j] - dot6(s, pb);
      const kxNum scale = u[j] * inv;
      if (j == first && parent > 0) {
        // What remains of the body after its first dof joins the parent
        // directly: the same update, added on the way out.
        kxNum* pp = p + 6 * parent;
        rankOneUpdate<true>(IA + 21 * parent, Ib, Uj, inv);
        const Pair scale2 = {scale, scale};
#pragma GCC unroll 3
        for (int r = 0; r < 6; r += 2) {
          store2(pp + r, load2(pp + r) + (load2(pb + r) + load2(Uj + r) * scale2));
        }
        continue;
      }
      rankOneUpdate<false>(Ib, Ib, Uj, inv);
      const Pair scale2 = {scale, scale};
#pragma GCC unroll 3
      for (int r = 0; r < 6; r += 2) {
        store2(pb + r, load2(pb + r) + load2(Uj + r) * scale2);
      }
    }
    // A body without dofs is welded to its parent whole.
    if (m->body_dofnum[b] == 0 && parent > 0) {
      kxi::addTo(IA + 21 * parent, Ib, 21);
      kxi::addTo(p + 6 * parent, pb, 6);
    }
  }

  // Accelerations of the bodies, reusing p: the world does not move.
  kxNum* a = p;
  kxi::zero(a, 6);
  for (int b = 1; b < nbody; b++) {
    kxNum acc[6];
    const kxNum* ap = a + 6 * m->body_parentid[b];
    for (int k = 0; k < 6; k++) {
      acc[k] = ap[k];
    }
    const int first = m->body_dofadr[b];
    const int end = first + m->body_dofnum[b];
    for (int j = first; j < end; j++) {
      const kxNum xj = (u[j] - dot6(U + 6 * j, acc)) * Dinv[j];
      x[j] = xj;
      kxi::addToScl(acc, d->cdof + 6 * j, xj, 6);
    }
    for (int k = 0; k < 6; k++) {
      a[6 * b + k] = acc[k];
    }
  }
}
