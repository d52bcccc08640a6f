// Projected Gauss-Seidel on the reduced dense problem (fc_AR, fc_b) of the
// non-equality rows, with pyramidal or elliptic friction cones.
//
// One sweep updates each row k in order from the forces already updated:
//   g = (A f)_k + b_k,  f_k <- clamp(f_k - g / A_kk).
// The residual of a sweep is the norm of the gradient components that the
// bounds do not hold back (for an elliptic contact: what its cone does not
// hold back), so that it is zero at the solution. An elliptic contact is one
// unit: a step radially along the whole block (from the apex, along the cone
// edge against the friction gradient), then the exact solution of the
// friction subproblem inside the cone for the current normal force.
#include <cmath>

#include "constants.h"
#include "constraint/constraint.h"
#include "kivaro.h"
#include "stack.h"
#include "util_inline.h"

namespace {

// x = M^-1 rhs for a symmetric n x n M (n = 2, 3 closed form; else
// Cholesky into work of n * n + n numbers).
void solveSymmetric(int n, const kxNum* M, const kxNum* rhs, kxNum* x, kxNum* work) {
  if (n == 2) {
    const kxNum det = M[0] * M[3] - M[1] * M[2];
    const kxNum inv = 1 / det;
    x[0] = inv * (M[3] * rhs[0] - M[1] * rhs[1]);
    x[1] = inv * (M[0] * rhs[1] - M[2] * rhs[0]);
  } else if (n == 3) {
    // Adjugate of the symmetric 3 x 3.
    const kxNum c00 = M[4] * M[8] - M[5] * M[7];
    const kxNum c01 = M[5] * M[6] - M[3] * M[8];
    const kxNum c02 = M[3] * M[7] - M[4] * M[6];
    const kxNum c11 = M[0] * M[8] - M[2] * M[6];
    const kxNum c12 = M[1] * M[6] - M[0] * M[7];
    const kxNum c22 = M[0] * M[4] - M[1] * M[3];
    const kxNum inv = 1 / (M[0] * c00 + M[1] * c01 + M[2] * c02);
    x[0] = inv * (c00 * rhs[0] + c01 * rhs[1] + c02 * rhs[2]);
    x[1] = inv * (c01 * rhs[0] + c11 * rhs[1] + c12 * rhs[2]);
    x[2] = inv * (c02 * rhs[0] + c12 * rhs[1] + c22 * rhs[2]);
  } else {
    kxu_copy(work, M, n * n);
    kxu_cholFactor(work, work + n * n, n, 0, 0, nullptr);
    kxu_cholBacksub(x, work, rhs, n, 1, 3);
  }
}

// Squared residual of an elliptic block with forces fc and gradient grad
// (normal first), zero exactly when the block satisfies its optimality
// conditions for the cone K = {|f_t / fr| <= f_n}:
//   inside (conestate 0): grad = 0;
//   on the surface (1): grad = -nu w for some nu >= 0, w the outward normal
//     (-1, y / (|y| fr)) of K at y = f_t / fr; what remains after the best
//     nu >= 0 is counted;
//   at the apex (2): grad in the dual cone, grad_n >= |fr grad_t|; the
//     shortfall is counted.
// The normal gradient of a contact on the surface is the cone's reaction,
// not an error, so it is not counted.
kxNum blockResidual(const kxContact* con, const kxNum* fc, const kxNum* grad) {
  const int nt = con->dim - 1;
  const kxNum* fr = con->friction;
  if (con->conestate == 2 || fc[0] < kxMINVAL) {
    kxNum t2 = 0;
    for (int p = 0; p < nt; p++) {
      t2 += fr[p] * fr[p] * grad[1 + p] * grad[1 + p];
    }
    const kxNum shortfall = kxu_max(0, std::sqrt(t2) - grad[0]);
    return shortfall * shortfall;
  }
  kxNum y[5];
  for (int p = 0; p < nt; p++) {
    y[p] = fc[1 + p] / fr[p];
  }
  const kxNum E = kxu_norm(y, nt);
  if (con->conestate == 0 || E < kxMINVAL) {
    return kxu_dot(grad, grad, con->dim);
  }
  kxNum w[6];
  w[0] = -1;
  for (int p = 0; p < nt; p++) {
    w[1 + p] = y[p] / (E * fr[p]);
  }
  const kxNum nu = kxu_max(0, -kxu_dot(grad, w, con->dim) / kxu_dot(w, w, con->dim));
  kxNum r2 = 0;
  for (int p = 0; p < con->dim; p++) {
    const kxNum r = grad[p] + nu * w[p];
    r2 += r * r;
  }
  return r2;
}

}  // namespace

// Newton iteration on the multiplier lambda of |y|^2 <= fn^2, for
//   y(lambda) = -(Ahat + lambda I)^-1 bhat,
// applied to psi(lambda) = 1 / fn - 1 / |y(lambda)|, which is concave,
// increasing and close to linear in lambda (exactly linear for one
// direction), with psi' = -(y' (Ahat + lambda I)^-1 y) / |y|^3. From
// lambda = 0 the iterates approach the root from the left, where y lies
// outside the cone, in a few steps even when a small friction coefficient
// makes the unconstrained y a thousand times too long (Newton on |y|^2 -
// fn^2 only gains a factor 3/2 per step there). The iteration stops when
// |y| is within 1e-10 of fn relative, or after 20 steps; the result is then
// scaled onto the cone surface, so that it is admissible in every case.
int kx_coneSubproblem(int n, const kxNum* A, const kxNum* b, const kxNum* fr, kxNum fn, kxNum* f) {
  kxNum Ahat[25], bhat[5], M[25], y[5], z[5], work[30];
  for (int i = 0; i < n; i++) {
    bhat[i] = fr[i] * b[i];
    for (int j = 0; j < n; j++) {
      Ahat[i * n + j] = fr[i] * A[i * n + j] * fr[j];
    }
  }
  kxNum lambda = 0;
  for (int iter = 0;; iter++) {
    kxu_copy(M, Ahat, n * n);
    for (int i = 0; i < n; i++) {
      M[i * n + i] += lambda;
    }
    solveSymmetric(n, M, bhat, y, work);
    kxu_scl(y, y, -1, n);
    const kxNum norm = kxu_norm(y, n);
    if (!(norm > fn * (1 + 1e-10)) || iter >= 20) {
      break;
    }
    solveSymmetric(n, M, y, z, work);
    const kxNum yz = kxu_dot(y, z, n);
    if (!(yz > 0)) {
      break;
    }
    lambda += (1 / fn - 1 / norm) * norm * norm * norm / yz;
  }
  const kxNum norm = kxu_norm(y, n);
  const kxNum scale = norm > fn ? fn / norm : 1;
  for (int i = 0; i < n; i++) {
    f[i] = fr[i] * y[i] * scale;
  }
  return lambda != 0 || norm > fn;
}

namespace {

// PGS sweeps over one island's non-equality rows: n rows (the first nf of
// them friction losses) with their block A of fc_AR, b, forces f and bounds
// in the island's order, and the inverse diagonal of A; rows[k] is the row
// of local k. The squared
// residual of sweep i goes to sums[min(i, kxNSOLVER - 1)]; returns the
// number of sweeps.
struct Problem {
  int n, nf;
  const kxNum* A;
  const kxNum* b;
  kxNum* f;
  const kxNum* bound;
  const int* rows;
  const kxNum* invdiag;
  kxNum* sums;
};

int sweepPGS(const kxModel* m, kxData* d, const Problem& p) {
  (void)d;
  const int nf = p.nf;
  const int nfc = p.n;
  const kxNum* A = p.A;
  const kxNum* b = p.b;
  kxNum* f = p.f;
  const kxNum* bound = p.bound;
  const kxNum* invdiag = p.invdiag;

  // Sweeps alternate between increasing and decreasing row order (the
  // symmetric Gauss-Seidel): a sweep in one order alone leaves a bias
  // towards the rows it visits last, which on a resting stack is a net
  // sideways friction that walks the boxes off each other. (The elliptic
  // sweep keeps one order: its block update is not an exact block
  // minimisation, and alternating made it stall on coupled blocks.)
  int iter = 0;
  for (int i = 0; i < m->opt.iterations; i++) {
    kxNum sum = 0;
    for (int kk = 0; kk < nfc; kk++) {
      const int k = i % 2 ? nfc - 1 - kk : kk;
      const kxNum g = kxi::dotSplit(A + k * nfc, f, nfc) + b[k];
      const kxNum l = f[k];
      kxNum x = l - g * invdiag[k];
      if (k < nf) {
        const kxNum c = bound[k];
        if ((-c < l && l < c) || (l <= -c && g < 0) || (l >= c && g > 0)) {
          sum += g * g;
        }
        x = kxi::min(kxi::max(x, -c), c);
      } else {
        if (l > 0 || g < 0) {
          sum += g * g;
        }
        x = kxi::max(x, 0);
      }
      f[k] = x;
    }
    p.sums[i < kxNSOLVER - 1 ? i : kxNSOLVER - 1] = sum;
    iter = i + 1;
    if (std::sqrt(sum) < m->opt.tolerance) {
      break;
    }
  }
  return iter;
}

int sweepEllipticPGS(const kxModel* m, kxData* d, const Problem& p) {
  const int nf = p.nf;
  const int nfc = p.n;
  const kxNum* A = p.A;
  const kxNum* b = p.b;
  kxNum* f = p.f;
  const kxNum* bound = p.bound;
  const kxNum* invdiag = p.invdiag;

  int iter = 0;
  for (int i = 0; i < m->opt.iterations; i++) {
    kxNum sum = 0;
    for (int k = 0; k < nfc;) {
      const kxNum* Ak = A + k * nfc;
      if (d->efc_type[p.rows[k]] != kxCNSTR_CONTACT_ELLIPTIC) {
        const kxNum g = kxi::dotSplit(Ak, f, nfc) + b[k];
        const kxNum l = f[k];
        kxNum x = l - g * invdiag[k];
        if (k < nf) {
          const kxNum c = bound[k];
          if ((-c < l && l < c) || (l <= -c && g < 0) || (l >= c && g > 0)) {
            sum += g * g;
          }
          x = kxi::min(kxi::max(x, -c), c);
        } else {
          if (l > 0 || g < 0) {
            sum += g * g;
          }
          x = kxi::max(x, 0);
        }
        f[k] = x;
        k++;
        continue;
      }

      // Elliptic block: rows c = k .. k + dim - 1, normal k, friction t.
      // grad is the block's gradient at the forces before its update.
      kxContact* con = d->contact + d->efc_id[p.rows[k]];
      const int dim = con->dim;
      const int nt = dim - 1;
      const kxNum* fr = con->friction;
      kxNum* fc = f + k;
      kxNum grad[6];
      for (int p = 0; p < dim; p++) {
        grad[p] = kxi::dotSplit(A + (k + p) * nfc, f, nfc) + b[k + p];
      }
      sum += blockResidual(con, fc, grad);
      if (fc[0] < kxMINVAL) {
        // At the apex the cheapest admissible direction is the cone edge
        // d = (1, -fr (fr G) / |fr G|) against the friction gradient G:
        // grad . d = g_n - |fr G|. A normal step alone would stall at a
        // zero force whose normal gradient is positive while a step with
        // friction lowers the cost.
        kxNum d[6], t2 = 0;
        for (int p = 0; p < nt; p++) {
          d[1 + p] = fr[p] * fr[p] * grad[1 + p];
          t2 += d[1 + p] * grad[1 + p];
        }
        const kxNum t = std::sqrt(t2);
        d[0] = 1;
        for (int p = 0; p < nt; p++) {
          d[1 + p] = t > kxMINVAL ? -d[1 + p] / t : 0;
        }
        const kxNum dg = grad[0] - t;
        kxNum dAd = 0;
        for (int p = 0; p < dim; p++) {
          for (int q = 0; q < dim; q++) {
            dAd += d[p] * A[(k + p) * nfc + k + q] * d[q];
          }
        }
        if (dg < 0 && dAd >= kxMINVAL) {
          kxi::scl(fc, d, -dg / dAd, dim);
        } else {
          kxi::zero(fc, dim);
        }
      } else {
        // Radial step along s = f_c / |f_c|: minimise over step >= -|f_c|.
        const kxNum norm = std::sqrt(kxi::dot(fc, fc, dim));
        kxNum s[6];
        kxNum kappa = 0, sg = 0;
        for (int p = 0; p < dim; p++) {
          s[p] = fc[p] / norm;
        }
        for (int p = 0; p < dim; p++) {
          sg += s[p] * grad[p];
          for (int q = 0; q < dim; q++) {
            kappa += s[p] * A[(k + p) * nfc + k + q] * s[q];
          }
        }
        if (kappa >= kxMINVAL) {
          const kxNum step = kxi::max(-norm, -sg / kappa);
          kxi::addToScl(fc, s, step, dim);
        }
      }

      // Friction subproblem for the current normal force: the friction
      // rows see b' = b_t + A_tj f_j over every row j outside them.
      kxNum Att[25], bp[5];
      for (int p = 0; p < nt; p++) {
        const int row = k + 1 + p;
        bp[p] = kxi::dotSplit(A + row * nfc, f, nfc) + b[row];
        for (int q = 0; q < nt; q++) {
          Att[p * nt + q] = A[row * nfc + k + 1 + q];
          bp[p] -= Att[p * nt + q] * fc[1 + q];
        }
      }
      if (fc[0] < kxMINVAL) {
        kxi::zero(fc + 1, nt);
        con->conestate = 2;
      } else {
        con->conestate = kx_coneSubproblem(nt, Att, bp, fr, fc[0], fc + 1);
      }
      k += dim;
    }
    p.sums[i < kxNSOLVER - 1 ? i : kxNSOLVER - 1] = sum;
    iter = i + 1;
    if (std::sqrt(sum) < m->opt.tolerance) {
      break;
    }
  }
  return iter;
}

// Each island is its own problem with its own sweeps and stopping test, so
// that a settled island stops while another still iterates. solver_iter is
// the largest island's count and solver_trace[i] the residual of all
// islands together after sweep i (an island that has stopped counts with
// its last residual). One island is solved in place.
void solveIslands(const kxModel* m, kxData* d, bool elliptic) {
  const int ne = d->ne;
  const int nfc = d->nefc - ne;
  d->solver_iter = 0;
  if (nfc == 0) {
    return;
  }
  kxStackFrame frame(d);
  const bool one = d->nisland == 1;
  kxNum* invdiag = frame.alloc(nfc);
  kxNum* sums = frame.alloc(2 * kxNSOLVER);
  kxNum* gathered = one ? nullptr : frame.alloc(3 * nfc);
  if (!invdiag || !sums || (!one && !gathered) || d->nisland == 0) {
    kxu_zero(d->efc_force, d->nefc);
    return;
  }
  kxNum* total = sums + kxNSOLVER;
  kxu_zero(total, kxNSOLVER);
  int iter = 0;
  kxIslandBlocks island(d);
  for (int k = 0; k < d->nisland; k++) {
    island.next(k);
    const int n = island.nrow - island.ne;
    if (n == 0) {
      continue;
    }
    const int* rows = island.rows + island.ne;
    Problem p = {n,    island.nf, island.fcAR, d->fc_b, d->efc_force + ne, d->efc_frictionloss + ne,
                 rows, invdiag,   sums};
    if (!one) {
      kxNum* b = gathered;
      kxNum* f = gathered + n;
      kxNum* bound = gathered + 2 * n;
      for (int q = 0; q < n; q++) {
        b[q] = d->fc_b[rows[q] - ne];
        f[q] = d->efc_force[rows[q]];
        bound[q] = d->efc_frictionloss[rows[q]];
      }
      p.b = b;
      p.f = f;
      p.bound = bound;
    }
    for (int q = 0; q < n; q++) {
      invdiag[q] = 1 / p.A[q * n + q];
    }
    const int it = elliptic ? sweepEllipticPGS(m, d, p) : sweepPGS(m, d, p);
    if (!one) {
      for (int q = 0; q < n; q++) {
        d->efc_force[rows[q]] = p.f[q];
      }
    }
    const int last = it - 1 < kxNSOLVER - 1 ? it - 1 : kxNSOLVER - 1;
    for (int t = 0; t < kxNSOLVER && it > 0; t++) {
      total[t] += sums[t < last ? t : last];
    }
    iter = it > iter ? it : iter;
  }
  for (int t = 0; t < iter && t < kxNSOLVER; t++) {
    d->solver_trace[t] = std::sqrt(total[t]);
  }
  d->solver_iter = iter;
}

}  // namespace

void kx_solvePGS(const kxModel* m, kxData* d) {
  solveIslands(m, d, false);
}

void kx_solveEllipticPGS(const kxModel* m, kxData* d) {
  solveIslands(m, d, true);
}
