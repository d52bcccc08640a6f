// Newton's method on the primal cost of the conjugate-gradient solver,
//   cost(a) = 1/2 (a - qacc_unc)' M (a - qacc_unc) + s(J a - aref),
// with pyramidal cones (every row is a simple row: equality, friction loss,
// limit or contact). The cost is convex and piecewise quadratic; on the
// piece of the current rows it has the gradient
//   g = M a - qfrc_unc - J' f(a)
// and the Hessian H = M + J' W J, W = efc_D on the rows in their quadratic
// piece (equalities always, friction loss inside |x| <= R c, limits and
// contacts while x < 0) and 0 elsewhere. Each iteration solves H v = -g,
// which is the exact minimiser when the rows keep their pieces, and walks
// to the exact minimum of the cost along v. Near the solution the pieces
// settle, so a warm-started step ends in two or three iterations.
//
// H and its factor are in newton_factor.cpp.
#include "constraint/solver_newton.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "constants.h"
#include "constraint/constraint.h"
#include "constraint/newton_factor.h"
#include "kivaro.h"
#include "stack.h"

namespace {

// Hessian weight of row r at x = (J a - aref)_r.
inline kxNum rowWeight(const kxData* d, int r, kxNum x) {
  if (r < d->ne) {
    return d->efc_D[r];
  }
  if (r < d->ne + d->nf) {
    return std::fabs(x) <= d->efc_R[r] * d->efc_frictionloss[r] ? d->efc_D[r] : 0;
  }
  return x < 0 ? d->efc_D[r] : 0;
}

// Derivative and curvature of the cost along v at step alpha, each row in
// the piece it enters for increasing alpha. lin = (M a - qfrc_unc) . v and
// quad = v' M v are the smooth part.
void alongLine(const kxData* d, const kxNum* jar, const kxNum* Jv, kxNum lin, kxNum quad,
               kxNum alpha, kxNum* deriv, kxNum* curv) {
  kxNum g = lin + alpha * quad;
  kxNum h = quad;
  const int ne = d->ne, nfr = d->ne + d->nf;
  for (int r = 0; r < d->nefc; r++) {
    const kxNum s = Jv[r];
    if (s == 0) {
      continue;
    }
    const kxNum x = jar[r] + alpha * s;
    const kxNum D = d->efc_D[r];
    if (r < ne) {
      g += D * x * s;
      h += D * s * s;
    } else if (r < nfr) {
      const kxNum c = d->efc_frictionloss[r];
      const kxNum Rc = d->efc_R[r] * c;
      if (x > Rc || (x == Rc && s > 0)) {
        g += c * s;
      } else if (x < -Rc || (x == -Rc && s < 0)) {
        g -= c * s;
      } else {
        g += D * x * s;
        h += D * s * s;
      }
    } else if (x < 0 || (x == 0 && s < 0)) {
      g += D * x * s;
      h += D * s * s;
    }
  }
  *deriv = g;
  *curv = h;
}

// Exact minimiser of the convex piecewise-quadratic cost along v: the
// derivative is monotone and piecewise linear, so each trial step is the
// minimiser of the quadratic of the pieces there, kept inside the bracket
// of steps with negative and positive derivative (halving it otherwise).
// The minimiser of the right pieces is reached exactly; a minimum at a
// kink is bracketed to rounding. The Newton step 1 is tried first.
kxNum lineSearch(const kxData* d, const kxNum* jar, const kxNum* Jv, kxNum lin, kxNum quad) {
  kxNum g0, h0;
  alongLine(d, jar, Jv, lin, quad, 0, &g0, &h0);
  if (!(g0 < 0)) {
    return 0;
  }
  kxNum lo = 0, hi = INFINITY, alpha = 1;
  for (int it = 0; it < 60; it++) {
    kxNum g, h;
    alongLine(d, jar, Jv, lin, quad, alpha, &g, &h);
    if (std::fabs(g) <= 1e-13 * -g0) {
      return alpha;
    }
    if (g < 0) {
      lo = alpha;
    } else {
      hi = alpha;
    }
    const kxNum next = h > 0 ? alpha - g / h : INFINITY;
    if (next > lo && next < hi) {
      alpha = next;
    } else {
      alpha = std::isinf(hi) ? 2 * lo : 0.5 * (lo + hi);
    }
    if (hi - lo <= 1e-15 * hi) {
      break;
    }
  }
  return lo;
}

// efc_force = projection of -D jar, qfrc_constraint = J' efc_force,
// grad = Ma - qfrc_unc - qfrc_constraint.
void updateForces(const kxModel* m, kxData* d, const kxNum* jar, const kxNum* Ma, kxNum* grad) {
  for (int i = 0; i < d->nefc; i++) {
    d->efc_force[i] = -d->efc_D[i] * jar[i];
  }
  kx_projectForces(m, d);
  kx_mulJacTVec(m, d, d->qfrc_constraint, d->efc_force);
  for (int i = 0; i < m->nv; i++) {
    grad[i] = Ma[i] - d->qfrc_unc[i] - d->qfrc_constraint[i];
  }
}

}  // namespace

// The iterations; false when the stack cannot hold H and its factor, the
// factor would cost too much, or a pivot fails (the caller then leaves the
// problem to the conjugate-gradient solver, which continues from the
// accelerations reached).
bool kx_newtonIterations(const kxModel* m, kxData* d) {
  const int nv = m->nv;
  const int nefc = d->nefc;
  kxStackFrame frame(d);
  kxNewtonFactor nt;
  if (!kx_newtonPrepare(m, d, 4 * nv + 2 * nefc, frame, nt)) {
    return false;
  }
  kxNum* Ma = frame.alloc(nv);
  kxNum* grad = frame.alloc(nv);
  kxNum* v = frame.alloc(nv);
  kxNum* Mv = frame.alloc(nv);
  kxNum* jar = frame.alloc(nefc);
  kxNum* Jv = frame.alloc(nefc);

  if (m->opt.disableflags & kxDSBL_WARMSTART) {
    kxu_copy(d->qacc, d->qacc_unc, nv);
  }
  kx_mulM(m, d, Ma, d->qacc);
  kx_mulJacVec(m, d, jar, d->qacc);
  kxu_sub(jar, jar, d->efc_aref, nefc);
  updateForces(m, d, jar, Ma, grad);

  // Stopping test: the root mean square of the Newton step, an
  // acceleration, below the tolerance, whatever the number of dofs.
  const kxNum rms = 1 / std::sqrt(static_cast<kxNum>(nv));
  const int maxiter = m->opt.iterations;
  kxNum r = 0;
  bool factored = false;
  int done = 0;
  for (int it = 0; it < maxiter; it++) {
    // Refactor only when a row changed its piece.
    bool changed = !factored;
    for (int i = 0; i < nefc; i++) {
      const kxNum w = rowWeight(d, i, jar[i]);
      changed = changed || w != nt.weight[i];
      nt.weight[i] = w;
    }
    if (changed) {
      if (!kx_newtonFactor(nt)) {
        return false;
      }
      factored = true;
    }
    for (int i = 0; i < nv; i++) {
      nt.y[nt.pos[i]] = -grad[i];
    }
    nt.solve(nt.y);
    for (int i = 0; i < nv; i++) {
      v[i] = nt.y[nt.pos[i]];
    }
    r = rms * kxu_norm(v, nv);
    d->solver_trace[it < kxNSOLVER - 1 ? it : kxNSOLVER - 1] = r;
    done = it + 1;
    d->solver_iter = done;
    if (r < m->opt.tolerance) {
      break;
    }
    kx_mulM(m, d, Mv, v);
    kx_mulJacVec(m, d, Jv, v);
    kxNum lin = 0, quad = 0;
    for (int k = 0; k < nv; k++) {
      lin += (Ma[k] - d->qfrc_unc[k]) * v[k];
      quad += v[k] * Mv[k];
    }
    const kxNum alpha = lineSearch(d, jar, Jv, lin, quad);
    if (alpha <= 0) {
      break;
    }
    kxu_addToScl(d->qacc, v, alpha, nv);
    kxu_addToScl(Ma, Mv, alpha, nv);
    kxu_addToScl(jar, Jv, alpha, nefc);
    updateForces(m, d, jar, Ma, grad);
  }
  if (done >= maxiter && r > 1 && m->opt.tolerance > 0) {
    kx_warning(d, kxWARN_BADCONV, maxiter);
  }
  return true;
}

bool kx_newtonFactorDense(const kxModel* m, kxData* d, const kxNum* qacc0, kxNum* LDL) {
  const int nv = m->nv;
  const int nefc = d->nefc;
  kxu_zero(LDL, nv * nv);
  kxStackFrame frame(d);
  kxNewtonFactor nt;
  if (!kx_newtonPrepare(m, d, nefc, frame, nt)) {
    return false;
  }
  kxNum* jar = frame.alloc(nefc);
  for (const kxNum* qacc : {qacc0, static_cast<const kxNum*>(d->qacc)}) {
    if (!qacc) {
      continue;
    }
    kx_mulJacVec(m, d, jar, qacc);
    kxu_sub(jar, jar, d->efc_aref, nefc);
    for (int i = 0; i < nefc; i++) {
      nt.weight[i] = rowWeight(d, i, jar[i]);
    }
    if (!kx_newtonFactor(nt)) {
      return false;
    }
  }
  nt.multiplyOut(LDL);
  return true;
}

void kx_solveNewton(const kxModel* m, kxData* d) {
  d->solver_iter = 0;
  if (m->nv == 0 || d->nefc == 0) {
    kxu_zero(d->efc_force, d->nefc);
    return;
  }
  if (!kx_newtonIterations(m, d)) {
    const int done = d->solver_iter;
    kx_solveCG(m, d);
    d->solver_iter += done;
  }
}
