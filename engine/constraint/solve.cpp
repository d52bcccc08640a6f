// Pieces shared by the constraint solvers and the solver dispatch.
//
// Dual problem: minimise cost(f) = f . b + 1/2 f' AR f over the admissible
// forces, AR = J M^-1 J' + diag(R), b = J qacc_unc - aref. Equality rows are
// free, friction-loss rows lie in [-frictionloss, frictionloss], limit and
// pyramid rows are >= 0, and an elliptic block (normal f0, friction fj with
// coefficients frj) lies in the cone sum (fj / frj)^2 <= f0^2.
#include <cmath>
#include <cstddef>

#include "constants.h"
#include "constraint/constraint.h"
#include "kivaro.h"
#include "stack.h"

int kx_evalARx(const kxModel* m, kxData* d, kxNum* res, const kxNum* vec, kxNum* scratch,
               int nscratch) {
  const int nefc = d->nefc;
  if (!kx_isSparse(m)) {
    if (d->nisland == 1) {
      kxu_mulMatVec(res, d->efc_AR, vec, nefc, nefc);
      return 1;
    }
    // Island by island over each block's rows and columns.
    kxIslandBlocks island(d);
    for (int k = 0; k < d->nisland; k++) {
      island.next(k);
      const int n = island.nrow;
      for (int li = 0; li < n; li++) {
        const kxNum* row = island.AR + static_cast<std::ptrdiff_t>(li) * n;
        kxNum sum = 0;
        for (int lj = 0; lj < n; lj++) {
          sum += row[lj] * vec[island.rows[lj]];
        }
        res[island.rows[li]] = sum;
      }
    }
    return 1;
  }
  if (nscratch < m->nv) {
    kxu_error("Insufficient scratch size for evalARx");
    kxu_zero(res, nefc);
    return 0;
  }
  kx_mulJacTVec(m, d, scratch, vec);
  kx_backsubM(m, d, scratch, scratch, 1);
  kx_mulJacVec(m, d, res, scratch);
  for (int i = 0; i < nefc; i++) {
    res[i] += d->efc_R[i] * vec[i];
  }
  return 1;
}

// Sparse: vec' J M^-1 J' vec = |D^-1/2 L'^-1 J' vec|^2.
kxNum kx_normAx(const kxModel* m, kxData* d, const kxNum* vec, kxNum* scratch, int nscratch) {
  const int nefc = d->nefc;
  const int nv = m->nv;
  if (!kx_isSparse(m)) {
    kxNum sum = 0;
    if (d->nisland == 1) {
      for (int i = 0; i < nefc; i++) {
        if (vec[i] != 0) {
          sum += vec[i] * kxu_dot(d->efc_AR + static_cast<std::ptrdiff_t>(i) * nefc, vec, nefc);
        }
      }
      return sum;
    }
    kxIslandBlocks island(d);
    for (int k = 0; k < d->nisland; k++) {
      island.next(k);
      const int n = island.nrow;
      for (int li = 0; li < n; li++) {
        const kxNum vi = vec[island.rows[li]];
        if (vi != 0) {
          const kxNum* row = island.AR + static_cast<std::ptrdiff_t>(li) * n;
          kxNum dot = 0;
          for (int lj = 0; lj < n; lj++) {
            dot += row[lj] * vec[island.rows[lj]];
          }
          sum += vi * dot;
        }
      }
    }
    return sum;
  }
  if (nscratch < nefc || nscratch < nv) {
    kxu_error("Insufficient scratch size for normAx");
    return 0;
  }
  kx_mulJacTVec(m, d, scratch, vec);
  kx_backsubM2(m, d, scratch, scratch, 1);
  kxNum sum = kxu_dot(scratch, scratch, nv);
  for (int i = 0; i < nefc; i++) {
    sum += d->efc_R[i] * vec[i] * vec[i];
  }
  return sum;
}

kxNum kx_constraintCost(const kxModel* m, kxData* d, const kxNum* f) {
  kxStackFrame frame(d);
  const int n = (d->nefc > m->nv ? d->nefc : m->nv) + 1;
  kxNum* scratch = frame.alloc(n);
  if (!scratch) {
    return 0;
  }
  return kxu_dot(f, d->efc_b, d->nefc) + 0.5 * kx_normAx(m, d, f, scratch, n);
}

// Elliptic block at row r: with l = f0 / mu, vj = fj / frj, E = |v|:
// outside the dual cone (mu E + l <= 0) it vanishes; outside the cone
// (E > mu l) it moves to the surface point f0 = mu F', fj = frj vj mu F' / E
// with F' = (mu E + l) / (mu^2 + 1).
void kx_projectElliptic(kxNum* f, const kxContact* con) {
  const int dim = con->dim;
  const kxNum mu = con->mu;
  const kxNum l = f[0] / mu;
  kxNum v[5];
  kxNum E2 = 0;
  for (int j = 1; j < dim; j++) {
    v[j - 1] = f[j] / con->friction[j - 1];
    E2 += v[j - 1] * v[j - 1];
  }
  const kxNum E = std::sqrt(E2);
  const kxNum F = E * mu + l;
  if (F <= 0 || (E <= kxMINVAL && l <= 0)) {
    kxu_zero(f, dim);
  } else if (E > l * mu && E > kxMINVAL) {
    const kxNum Fp = F / (mu * mu + 1);
    f[0] = Fp * mu;
    for (int j = 1; j < dim; j++) {
      f[j] = con->friction[j - 1] * v[j - 1] * mu * Fp / E;
    }
  }
}

void kx_projectForces(const kxModel* m, kxData* d) {
  kxNum* f = d->efc_force;
  const int nefc = d->nefc;
  const int nfr = d->ne + d->nf;
  for (int i = d->ne; i < nfr; i++) {
    const kxNum c = d->efc_frictionloss[i];
    f[i] = kxu_min(kxu_max(f[i], -c), c);
  }
  const bool pyramid = kx_isPyramid(m);
  for (int i = nfr; i < nefc;) {
    if (!pyramid && d->efc_type[i] == kxCNSTR_CONTACT_ELLIPTIC) {
      const kxContact* con = d->contact + d->efc_id[i];
      kx_projectElliptic(f + i, con);
      i += con->dim;
    } else {
      f[i] = kxu_max(f[i], 0);
      i++;
    }
  }
}

// Two candidates, the cheaper admissible one wins when its cost is <= 0:
// the forces -D (J qacc - aref) that the previous acceleration implies, and
// the previous forces themselves, still in efc_force and taken row by row.
// The first is exact when the previous solve converged, but an iterative
// dual solver stops early, and then J qacc - aref differs from -R f by its
// residual, which D = 1 / R amplifies: on a resting stack the implied
// forces cost far more than zero forces at every step, so each step would
// start cold and fifty sweeps never catch up. The previous forces keep what
// earlier steps achieved; when rows have come or gone they are merely a
// worse candidate, which the cost comparison discards. With several islands
// each island chooses for itself.
namespace {

// The same choice island by island: the islands are separate problems, and
// one island's worse candidate must not decide for another. Costs per island
// from one product AR f per candidate; false when the stack is short.
bool warmstartIslands(const kxModel* m, kxData* d) {
  const int nefc = d->nefc;
  kxNum* f = d->efc_force;
  kxStackFrame frame(d);
  const int nscratch = m->nv + 1;
  kxNum* previous = frame.alloc(2 * nefc);
  kxNum* cost = frame.alloc(2 * d->nisland);
  kxNum* Af = frame.alloc(nefc);
  kxNum* scratch = frame.alloc(nscratch);
  if (!previous || !cost || !Af || !scratch) {
    return false;
  }
  kxNum* implied = previous + nefc;
  kx_projectForces(m, d);
  kxu_copy(previous, f, nefc);
  kx_mulJacVec(m, d, f, d->qacc);
  for (int i = 0; i < nefc; i++) {
    f[i] = -d->efc_D[i] * (f[i] - d->efc_aref[i]);
  }
  kx_projectForces(m, d);
  kxu_copy(implied, f, nefc);
  for (int c = 0; c < 2; c++) {
    const kxNum* x = c == 0 ? previous : implied;
    kx_evalARx(m, d, Af, x, scratch, nscratch);
    for (int k = 0; k < d->nisland; k++) {
      const int* rows = d->island_efcind + d->island_efcadr[k];
      kxNum sum = 0;
      for (int q = 0; q < d->island_efcnum[k]; q++) {
        const int r = rows[q];
        sum += x[r] * (d->efc_b[r] + 0.5 * Af[r]);
      }
      cost[2 * k + c] = sum;
    }
  }
  for (int k = 0; k < d->nisland; k++) {
    const kxNum previousCost = cost[2 * k], impliedCost = cost[2 * k + 1];
    const kxNum* x = nullptr;
    if (previousCost <= 0 && !(impliedCost <= previousCost)) {
      x = previous;
    } else if (impliedCost <= 0) {
      x = implied;
    }
    const int* rows = d->island_efcind + d->island_efcadr[k];
    for (int q = 0; q < d->island_efcnum[k]; q++) {
      f[rows[q]] = x ? x[rows[q]] : 0;
    }
  }
  return true;
}

}  // namespace

void kx_warmstartForces(const kxModel* m, kxData* d) {
  const int nefc = d->nefc;
  kxNum* f = d->efc_force;
  if (!(m->opt.disableflags & kxDSBL_WARMSTART) && d->nisland > 1 && warmstartIslands(m, d)) {
    return;
  }
  if (!(m->opt.disableflags & kxDSBL_WARMSTART)) {
    kxStackFrame frame(d);
    kxNum* previous = frame.alloc(nefc);
    kxNum previousCost = 1;
    if (previous) {
      kx_projectForces(m, d);
      previousCost = kx_constraintCost(m, d, f);
      kxu_copy(previous, f, nefc);
    }
    kx_mulJacVec(m, d, f, d->qacc);
    for (int i = 0; i < nefc; i++) {
      f[i] = -d->efc_D[i] * (f[i] - d->efc_aref[i]);
    }
    kx_projectForces(m, d);
    const kxNum impliedCost = kx_constraintCost(m, d, f);
    if (previousCost <= 0 && !(impliedCost <= previousCost)) {
      kxu_copy(f, previous, nefc);
      return;
    }
    if (impliedCost <= 0) {
      return;
    }
  }
  kxu_zero(f, nefc);
}

// Island by island: an island's equality rows see only its own rows.
void kx_equalityForces(const kxModel* m, kxData* d) {
  (void)m;
  const int ne = d->ne;
  const int nfc = d->nefc - ne;
  if (ne == 0 || nfc == 0) {
    return;
  }
  if (d->nisland == 1) {
    kxNum* fe = d->efc_force;
    const kxNum* ff = d->efc_force + ne;
    kxu_cholBacksub(fe, d->e_ARchol, d->efc_b, ne, 1, 3);
    for (int j = 0; j < nfc; j++) {
      if (ff[j] != 0) {
        kxu_addToScl(fe, d->fc_e_rect + j * ne, ff[j], ne);
      }
    }
    kxu_scl(fe, fe, -1, ne);
    return;
  }
  kxStackFrame frame(d);
  kxNum* fe = frame.alloc(2 * ne);
  if (!fe) {
    return;
  }
  kxNum* be = fe + ne;
  kxIslandBlocks island(d);
  for (int k = 0; k < d->nisland; k++) {
    island.next(k);
    const int e = island.ne;
    if (e == 0) {
      continue;
    }
    for (int q = 0; q < e; q++) {
      be[q] = d->efc_b[island.rows[q]];
    }
    kxu_cholBacksub(fe, island.chol, be, e, 1, 3);
    for (int j = 0; j < island.nrow - e; j++) {
      const kxNum f = d->efc_force[island.rows[e + j]];
      if (f != 0) {
        kxu_addToScl(fe, island.rect + j * e, f, e);
      }
    }
    for (int q = 0; q < e; q++) {
      d->efc_force[island.rows[q]] = -fe[q];
    }
  }
}

namespace {

// fc_b = b_f - fc_e_rect b_e, and with only equality rows the forces
// -A_ee^-1 b_e, island by island.
void reduceDense(kxData* d, bool solveEquality) {
  const int ne = d->ne;
  const int nfc = d->nefc - ne;
  kxu_copy(d->fc_b, d->efc_b + ne, nfc);
  if (ne == 0) {
    return;
  }
  if (d->nisland == 1) {
    for (int j = 0; j < nfc; j++) {
      d->fc_b[j] -= kxu_dot(d->fc_e_rect + j * ne, d->efc_b, ne);
    }
    if (solveEquality) {
      kxu_cholBacksub(d->efc_force, d->e_ARchol, d->efc_b, ne, 1, 3);
      kxu_scl(d->efc_force, d->efc_force, -1, ne);
    }
    return;
  }
  kxStackFrame frame(d);
  kxNum* be = frame.alloc(2 * ne);
  if (!be) {
    return;
  }
  kxNum* fe = be + ne;
  kxIslandBlocks island(d);
  for (int k = 0; k < d->nisland; k++) {
    island.next(k);
    const int e = island.ne;
    if (e == 0) {
      continue;
    }
    for (int q = 0; q < e; q++) {
      be[q] = d->efc_b[island.rows[q]];
    }
    for (int j = 0; j < island.nrow - e; j++) {
      d->fc_b[island.rows[e + j] - ne] -= kxu_dot(island.rect + j * e, be, e);
    }
    if (solveEquality) {
      kxu_cholBacksub(fe, island.chol, be, e, 1, 3);
      for (int q = 0; q < e; q++) {
        d->efc_force[island.rows[q]] = -fe[q];
      }
    }
  }
}

}  // namespace

void kx_constraintBounds(const kxModel* m, const kxData* d, kxNum* lower, kxNum* upper,
                         int* flags) {
  (void)m;
  for (int i = 0; i < d->nefc; i++) {
    if (i < d->ne) {
      lower[i] = upper[i] = 0;
      flags[i] = 0;
    } else if (i < d->ne + d->nf) {
      lower[i] = -d->efc_frictionloss[i];
      upper[i] = d->efc_frictionloss[i];
      flags[i] = 3;
    } else {
      lower[i] = upper[i] = 0;
      flags[i] = 1;
    }
  }
}

void kx_constraintSolve(const kxModel* m, kxData* d) {
  const int nefc = d->nefc;
  const int ne = d->ne;
  const int nv = m->nv;
  if (nefc == 0) {
    kxu_copy(d->qacc, d->qacc_unc, nv);
    kxu_zero(d->qfrc_constraint, nv);
    return;
  }
  kx_mulJacVec(m, d, d->efc_b, d->qacc_unc);
  for (int i = 0; i < nefc; i++) {
    d->efc_b[i] -= d->efc_aref[i];
  }
  const bool dense = !kx_isSparse(m);
  const unsigned solver = static_cast<unsigned>(m->opt.solver);
  const bool direct = dense && ne == nefc && solver <= kxSOL_ELLIPTIC;
  bool mapped = false;  // qfrc_constraint = J' efc_force already
  if (dense) {
    reduceDense(d, direct);
  }
  if (!direct) {
    switch (solver) {
      case kxSOL_PCG:
      case kxSOL_PCGSPARSE:
        kx_warmstartForces(m, d);
        kx_solvePCG(m, d);
        break;
      case kxSOL_PGS:
        kx_warmstartForces(m, d);
        kx_solvePGS(m, d);
        kx_equalityForces(m, d);
        break;
      case kxSOL_ELLIPTIC:
        kx_warmstartForces(m, d);
        kx_solveEllipticPGS(m, d);
        kx_equalityForces(m, d);
        break;
      case kxSOL_CG:
      case kxSOL_CGELLIPTIC:
        kx_solveCG(m, d);
        break;
      case kxSOL_NEWTON:
        mapped = kx_solveNewton(m, d);
        break;
      default:
        kxu_error_i("Unknown solver type %d", m->opt.solver);
        kxu_zero(d->efc_force, nefc);
        kxu_zero(d->qfrc_constraint, nv);
        kxu_copy(d->qacc, d->qacc_unc, nv);
        return;
    }
  }
  if (!mapped) {
    kx_mulJacTVec(m, d, d->qfrc_constraint, d->efc_force);
  }
  kx_backsubM(m, d, d->qacc, d->qfrc_constraint, 1);
  kxu_addTo(d->qacc, d->qacc_unc, nv);
}
