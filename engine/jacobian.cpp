// Jacobians of points and axes moving with a body.
//
// Dof j has the motion axis cdof[j] = (a, l) in centre-of-mass coordinates:
// l is the velocity of the tree's reference point c = subtree_com[rootid].
// A point p on the body then moves with a x (p - c) + l and turns with a.
// Only the dofs on the body's chain contribute, so every routine walks that
// chain through dof_parentid instead of scanning all nv columns.
#include "jacobian.h"

#include "invariants.h"
#include "kivaro.h"
#include "stack.h"
#include "util_inline.h"

// Last dof on the chain of body, or -1 when the chain to the world has none.
static int chainStart(const kxModel* m, int body) {
  while (body > 0 && m->body_dofnum[body] == 0) {
    body = m->body_parentid[body];
  }
  return body > 0 ? m->body_dofadr[body] + m->body_dofnum[body] - 1 : -1;
}

static void zeroJac(int ncol, kxNum* jacp, kxNum* jacr) {
  if (jacp) {
    kxi::zero(jacp, 3 * ncol);
  }
  if (jacr) {
    kxi::zero(jacr, 3 * ncol);
  }
}

// Column col of 3 x ncol Jacobians for the dof axis cdof at offset r = p - c.
static inline void writeColumn(kxNum* jacp, kxNum* jacr, int ncol, int col, const kxNum cdof[6],
                               const kxNum r[3]) {
  if (jacr) {
    jacr[col] = cdof[0];
    jacr[ncol + col] = cdof[1];
    jacr[2 * ncol + col] = cdof[2];
  }
  if (jacp) {
    jacp[col] = cdof[1] * r[2] - cdof[2] * r[1] + cdof[3];
    jacp[ncol + col] = cdof[2] * r[0] - cdof[0] * r[2] + cdof[4];
    jacp[2 * ncol + col] = cdof[0] * r[1] - cdof[1] * r[0] + cdof[5];
  }
}

// r = point - c; the point is read only for the translational Jacobian.
static void pointOffset(const kxModel* m, const kxData* d, const kxNum* point, int body,
                        bool needed, kxNum r[3]) {
  r[0] = r[1] = r[2] = 0;
  if (needed) {
    kxi::sub3(r, point, d->subtree_com + 3 * m->body_rootid[body]);
  }
}

int kx_bodyChain(const kxModel* m, int body, int* chain) {
  if (body < 0 || body >= m->nbody) {
    return 0;
  }
  int n = 0;
  for (int j = chainStart(m, body); j >= 0; j = m->dof_parentid[j]) {
    chain[n++] = j;
  }
  return n;
}

void kx_jac(const kxModel* m, const kxData* d, kxNum* jacp, kxNum* jacr, const kxNum point[3],
            int body) {
  const int nv = m->nv;
  zeroJac(nv, jacp, jacr);
  if (body <= 0 || body >= m->nbody || (!jacp && !jacr)) {
    return;
  }
  kxNum r[3];
  pointOffset(m, d, point, body, jacp != nullptr, r);
  for (int j = chainStart(m, body); j >= 0; j = m->dof_parentid[j]) {
    writeColumn(jacp, jacr, nv, j, d->cdof + 6 * j, r);
  }
}

void kx_jacChain(const kxModel* m, const kxData* d, kxNum* jacp, kxNum* jacr, const kxNum point[3],
                 int body, int n, const int* chain) {
  zeroJac(n, jacp, jacr);
  if (body <= 0 || body >= m->nbody || (!jacp && !jacr)) {
    return;
  }
  kxNum r[3];
  pointOffset(m, d, point, body, jacp != nullptr, r);

  // Both sequences decrease, so one forward pass over the list finds every
  // chain dof.
  int i = 0;
  for (int j = chainStart(m, body); j >= 0; j = m->dof_parentid[j]) {
    while (i < n && chain[i] > j) {
      i++;
    }
    if (i >= n || chain[i] != j) {
      kxu_error_i("dof index %d not found in chain", j);
      return;
    }
    writeColumn(jacp, jacr, n, i, d->cdof + 6 * j, r);
  }
}

void kx_jacBody(const kxModel* m, const kxData* d, kxNum* jacp, kxNum* jacr, int body) {
  if (body < 0 || body >= m->nbody) {
    zeroJac(m->nv, jacp, jacr);
    return;
  }
  kx_jac(m, d, jacp, jacr, d->xpos + 3 * body, body);
}

void kx_jacBodyCom(const kxModel* m, const kxData* d, kxNum* jacp, kxNum* jacr, int body) {
  if (body < 0 || body >= m->nbody) {
    zeroJac(m->nv, jacp, jacr);
    return;
  }
  kx_jac(m, d, jacp, jacr, d->xipos + 3 * body, body);
}

void kx_jacGeom(const kxModel* m, const kxData* d, kxNum* jacp, kxNum* jacr, int geom) {
  if (geom < 0 || geom >= m->ngeom) {
    zeroJac(m->nv, jacp, jacr);
    return;
  }
  kx_jac(m, d, jacp, jacr, d->geom_xpos + 3 * geom, m->geom_bodyid[geom]);
}

void kx_jacSite(const kxModel* m, const kxData* d, kxNum* jacp, kxNum* jacr, int site) {
  if (site < 0 || site >= m->nsite) {
    zeroJac(m->nv, jacp, jacr);
    return;
  }
  kx_jac(m, d, jacp, jacr, d->site_xpos + 3 * site, m->site_bodyid[site]);
}

void kx_jacPointAxis(const kxModel* m, kxData* d, kxNum* jacPoint, kxNum* jacAxis,
                     const kxNum point[3], const kxNum axis[3], int body) {
  kxEntryCheck entry(d);
  const int nv = m->nv;
  zeroJac(nv, jacPoint, jacAxis);
  if (body <= 0 || body >= m->nbody || nv == 0 || (!jacPoint && !jacAxis)) {
    return;
  }

  // Compact columns of the chain dofs only; a null allocation means a
  // reported overflow.
  kxStackFrame frame(d);
  int* chain = frame.allocInt(nv);
  if (!chain) {
    return;
  }
  const int n = kx_bodyChain(m, body, chain);
  if (n == 0) {
    return;
  }
  kxNum* jp = nullptr;
  kxNum* jr = nullptr;
  if (jacPoint && !(jp = frame.alloc(3 * n))) {
    return;
  }
  if (jacAxis && !(jr = frame.alloc(3 * n))) {
    return;
  }
  kx_jacChain(m, d, jp, jr, point, body, n, chain);

  // The axis turns with the body: its column is (rotational column) x axis.
  for (int i = 0; i < n; i++) {
    const int j = chain[i];
    if (jp) {
      jacPoint[j] = jp[i];
      jacPoint[nv + j] = jp[n + i];
      jacPoint[2 * nv + j] = jp[2 * n + i];
    }
    if (jr) {
      const kxNum w[3] = {jr[i], jr[n + i], jr[2 * n + i]};
      jacAxis[j] = w[1] * axis[2] - w[2] * axis[1];
      jacAxis[nv + j] = w[2] * axis[0] - w[0] * axis[2];
      jacAxis[2 * nv + j] = w[0] * axis[1] - w[1] * axis[0];
    }
  }
}

// For the dof axis (a, l) and r = point - c:
//   vecp . (a x r + l) + vecr . a = a . (r x vecp + vecr) + l . vecp.
void kx_addJacT(const kxModel* m, const kxData* d, kxNum* res, const kxNum point[3], int body,
                const kxNum vecp[3], const kxNum vecr[3], kxNum scale) {
  if (body <= 0 || body >= m->nbody || (!vecp && !vecr)) {
    return;
  }
  kxNum rot[3] = {0, 0, 0};
  const kxNum zero[3] = {0, 0, 0};
  if (vecp) {
    kxNum r[3];
    kxi::sub3(r, point, d->subtree_com + 3 * m->body_rootid[body]);
    kxi::cross(rot, r, vecp);
  } else {
    vecp = zero;
  }
  if (vecr) {
    kxi::addTo3(rot, vecr);
  }
  for (int j = chainStart(m, body); j >= 0; j = m->dof_parentid[j]) {
    const kxNum* cdof = d->cdof + 6 * j;
    res[j] += scale * (cdof[0] * rot[0] + cdof[1] * rot[1] + cdof[2] * rot[2] + cdof[3] * vecp[0] +
                       cdof[4] * vecp[1] + cdof[5] * vecp[2]);
  }
}

void kx_xfrcAccumulate(const kxModel* m, kxData* d, kxNum* qfrc_target) {
  for (int i = 1; i < m->nbody; i++) {
    const kxNum* xfrc = d->xfrc_applied + 6 * i;
    // NaN compares unequal to zero, so a NaN row is applied and shows up.
    bool any = false;
    for (int k = 0; k < 6; k++) {
      if (xfrc[k] != 0) {
        any = true;
        break;
      }
    }
    if (any) {
      kx_applyFT(m, d, xfrc, xfrc + 3, d->xipos + 3 * i, i, qfrc_target);
    }
  }
}
