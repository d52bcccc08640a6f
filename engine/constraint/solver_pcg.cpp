// Bound-constrained dual solver: minimise cost(f) = f . b + 1/2 f' AR f with
// free equality rows, boxed friction-loss rows and non-negative later rows
// (pyramidal cones). It alternates two phases:
//   gradient phase: a projected step along the projected gradient -h, while
//     the set of rows at their bounds keeps changing and the cost keeps
//     falling by at least 0.2 of the best such decrease;
//   conjugate-gradient phase: unprojected conjugate-gradient steps on the
//     rows off their bounds for as long as they lower the cost, the
//     direction restarted from -F whenever the set of rows at a bound
//     changes; then a projected Armijo search along their total change,
//     which may take up to 5 evaluations past the iteration limit; the
//     phase continues while every row at a bound binds.
// The conjugate-gradient steps are not restarted after a fixed count: on a
// stack of boxes AR is ill conditioned (its smallest eigenvalues are the
// regulariser R, its largest the summed contacts of a column), and a
// restart every 5 steps threw the Krylov space away, so that each cycle cut
// |h| by about 0.7 and nearly every step ran to the iteration limit. A
// direction kept across a change of the face is no longer conjugate: a
// landing box then stalled at |h| 0.03 for 50 iterations on 16 rows.
// AR is applied through efc_AR (dense) or through J, M^-1 and J' (sparse).
#include <algorithm>
#include <cmath>

#include "constants.h"
#include "constraint/constraint.h"
#include "kivaro.h"
#include "stack.h"

namespace {

constexpr int kArmijoSteps = 5;        // backtracking steps per line search
constexpr kxNum kArmijo = 0.1;         // sufficient decrease constant
constexpr kxNum kBacktrack = 0.5;      // step reduction
constexpr kxNum kGradientRatio = 0.2;  // gradient phase switch

struct Pcg {
  const kxModel* m;
  kxData* d;
  int n;      // nefc
  kxNum* lo;  // bounds
  kxNum* hi;
  int* flags;      // 0 free, 1 lower, 3 both
  int* atbound;    // bit 1 at lower, bit 2 at upper
  int* oldbound;   // atbound before a step
  kxNum* g;        // gradient AR f + b
  kxNum* h;        // projected gradient
  kxNum* dir;      // search direction
  kxNum* f0;       // line search start / saved forces
  kxNum* g0;       // saved gradient
  kxNum* trial;    // line search forces
  kxNum* gtrial;   // line search gradient
  kxNum* scratch;  // evalARx / normAx scratch
  int nscratch;
  kxNum cost;
  kxNum t;       // |h|
  bool binding;  // every row at a bound binds

  void project(kxNum* f) const {
    for (int i = 0; i < n; i++) {
      if (flags[i] & 1) {
        f[i] = kxu_max(f[i], lo[i]);
      }
      if (flags[i] & 2) {
        f[i] = kxu_min(f[i], hi[i]);
      }
    }
  }

  // grad = AR f + b and the cost 1/2 f . (grad + b).
  kxNum evaluate(const kxNum* f, kxNum* grad) const {
    kx_evalARx(m, d, grad, f, scratch, nscratch);
    kxu_addTo(grad, d->efc_b, n);
    kxNum c = 0;
    for (int i = 0; i < n; i++) {
      c += f[i] * (grad[i] + d->efc_b[i]);
    }
    return 0.5 * c;
  }

  // Cost, gradient, active sets and |h| at efc_force.
  void evaluate() {
    const kxNum* f = d->efc_force;
    cost = evaluate(f, g);
    binding = true;
    kxNum sum = 0;
    for (int i = 0; i < n; i++) {
      int bits = 0;
      bool bind = false;
      if ((flags[i] & 1) && f[i] <= lo[i]) {
        bits |= 1;
        bind = g[i] >= 0;
      }
      if ((flags[i] & 2) && f[i] >= hi[i]) {
        bits |= 2;
        bind = bind || g[i] <= 0;
      }
      atbound[i] = bits;
      if (bits && !bind) {
        binding = false;
      }
      h[i] = bind ? 0 : g[i];
      sum += h[i] * h[i];
    }
    t = std::sqrt(sum);
  }

  void record(int iter) const { d->solver_trace[iter < kxNSOLVER - 1 ? iter : kxNSOLVER - 1] = t; }

  bool boundsChanged() const {
    for (int i = 0; i < n; i++) {
      if (atbound[i] != oldbound[i]) {
        return true;
      }
    }
    return false;
  }

  // Projected Armijo search from f0 (cost c0, gradient grad) along dir with
  // trial step x; leaves the result in efc_force and returns the number of
  // trial evaluations.
  int armijo(const kxNum* start, kxNum c0, const kxNum* grad, kxNum x, int maxsteps) {
    // First crossing: the smallest step at which a bounded row moving
    // towards its bound reaches it. Rows start inside their bounds, so a
    // negative value is rounding and is taken as 0.
    kxNum xc = INFINITY;
    bool any = false;
    for (int i = 0; i < n; i++) {
      const kxNum di = dir[i];
      if (std::fabs(di) <= kxMINVAL) {
        continue;
      }
      kxNum s = INFINITY;
      if (di < 0 && (flags[i] & 1)) {
        s = (lo[i] - start[i]) / di;
      } else if (di > 0 && (flags[i] & 2)) {
        s = (hi[i] - start[i]) / di;
      }
      if (s < xc) {
        xc = s;
        any = true;
      }
    }
    xc = any ? kxu_max(xc, 0) : 0;

    kxNum* f = d->efc_force;
    if (xc >= x) {
      for (int i = 0; i < n; i++) {
        f[i] = start[i] + x * dir[i];
      }
      project(f);
      return 0;
    }
    int steps = 0;
    kxNum best = c0, bestx = -1;
    while (steps < maxsteps) {
      for (int i = 0; i < n; i++) {
        trial[i] = start[i] + x * dir[i];
      }
      project(trial);
      const kxNum c = evaluate(trial, gtrial);
      steps++;
      if (c < best) {
        best = c;
        bestx = x;
      }
      kxNum slope = 0;
      for (int i = 0; i < n; i++) {
        slope += grad[i] * (trial[i] - start[i]);
      }
      if (slope < 0 && kArmijo * slope >= c - c0) {
        break;
      }
      x *= kBacktrack;
    }
    const kxNum step = bestx >= 0 ? bestx : xc;
    for (int i = 0; i < n; i++) {
      f[i] = start[i] + step * dir[i];
    }
    project(f);
    return steps;
  }
};

}  // namespace

void kx_solvePCG(const kxModel* m, kxData* d) {
  const int n = d->nefc;
  const int maxiter = m->opt.iterations;
  const kxNum tol = m->opt.tolerance;
  d->solver_iter = 0;
  if (n == 0) {
    return;
  }
  kxStackFrame frame(d);
  const int nscratch = std::max(n, m->nv) + 1;
  // 11 nefc numbers, 3 nefc ints and the scratch of one AR product.
  const long need = 11L * n + 2L * ((3L * n + 1) / 2 + 1) + nscratch;
  if (need > d->nstack - d->pstack) {
    kxu_error("Insufficient scratch size for PCG");
    kxu_zero(d->efc_force, n);
    return;
  }
  Pcg p;
  p.m = m;
  p.d = d;
  p.n = n;
  p.lo = frame.alloc(n);
  p.hi = frame.alloc(n);
  p.g = frame.alloc(n);
  p.h = frame.alloc(n);
  p.dir = frame.alloc(n);
  p.f0 = frame.alloc(n);
  p.g0 = frame.alloc(n);
  p.trial = frame.alloc(n);
  p.gtrial = frame.alloc(n);
  kxNum* cgdir = frame.alloc(n);
  kxNum* F = frame.alloc(n);
  p.flags = frame.allocInt(n);
  p.atbound = frame.allocInt(n);
  p.oldbound = frame.allocInt(n);
  p.scratch = frame.alloc(nscratch);
  p.nscratch = nscratch;
  kxNum* f = d->efc_force;

  kx_constraintBounds(m, d, p.lo, p.hi, p.flags);
  p.project(f);
  p.evaluate();
  d->solver_trace[0] = p.t;
  int iter = 0;
  bool gradientPhase = true;
  kxNum wmax = 0;

  while (iter < maxiter && p.t >= tol) {
    if (gradientPhase) {
      // Exact step along -h, then the projected search from it.
      for (int i = 0; i < n; i++) {
        p.dir[i] = -p.h[i];
      }
      const kxNum dg = kxu_dot(p.dir, p.g, n);
      const kxNum curv = kx_normAx(m, d, p.dir, p.scratch, nscratch);
      const kxNum alpha = kxu_max(0, -dg / kxu_max(curv, kxMINVAL));
      kxu_copy(p.f0, f, n);
      kxu_copy(p.g0, p.g, n);
      for (int i = 0; i < n; i++) {
        p.oldbound[i] = p.atbound[i];
      }
      const kxNum before = p.cost;
      iter += p.armijo(p.f0, before, p.g0, alpha, std::min(maxiter - iter, kArmijoSteps)) + 1;
      p.evaluate();
      p.record(iter);
      if (p.cost > before) {
        break;
      }
      const kxNum dec = before - p.cost;
      if (dec >= kGradientRatio * wmax && p.boundsChanged()) {
        wmax = kxu_max(wmax, dec);
      } else {
        gradientPhase = false;
        wmax = 0;
      }
      continue;
    }

    // Conjugate-gradient steps on the rows off their bounds.
    kxu_copy(p.f0, f, n);
    kxu_copy(p.g0, p.g, n);
    const kxNum c0 = p.cost;
    kxNum prevF2 = 0;
    for (int k = 0;; k++) {
      kxNum F2 = 0;
      for (int i = 0; i < n; i++) {
        F[i] = p.atbound[i] ? 0 : p.g[i];
        F2 += F[i] * F[i];
      }
      // The first direction, and the first after the set of rows at a bound
      // changed, is -F alone: cgdir holds nothing of this face yet, and
      // 0 * (whatever the stack held) need not be 0.
      const bool restart = k == 0 || p.boundsChanged();
      const kxNum beta = restart ? 0 : F2 / kxu_max(prevF2, kxMINVAL);
      prevF2 = F2;
      for (int i = 0; i < n; i++) {
        cgdir[i] = (restart ? 0 : beta * cgdir[i]) - F[i];
      }
      const kxNum cg = kxu_dot(cgdir, p.g, n);
      if (cg >= 0) {
        break;
      }
      const kxNum curv = kx_normAx(m, d, cgdir, p.scratch, nscratch);
      const kxNum step = kxu_max(0, -cg / kxu_max(curv, kxMINVAL));
      iter++;
      for (int i = 0; i < n; i++) {
        p.oldbound[i] = p.atbound[i];
      }
      kxu_addToScl(f, cgdir, step, n);
      const kxNum before = p.cost;
      p.evaluate();
      p.record(iter);
      if (p.t < tol || !(p.cost < before) || iter >= maxiter) {
        break;
      }
    }

    // Projected search along the total change from the saved point. It
    // gets its trial steps also when the iteration limit has been reached:
    // without one, a change that carries a row across its bound is cut back
    // to the first crossing, and a phase that ran to the limit was lost.
    for (int i = 0; i < n; i++) {
      p.dir[i] = f[i] - p.f0[i];
    }
    kxu_copy(f, p.f0, n);
    iter += p.armijo(p.f0, c0, p.g0, 1, kArmijoSteps) + 1;
    p.evaluate();
    p.record(iter);
    if (p.t < tol) {
      break;
    }
    gradientPhase = !p.binding;
  }
  d->solver_iter = std::min(iter + 1, maxiter);
}
