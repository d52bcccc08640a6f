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
// settle, so a warm-started step mostly ends after one iteration, whose
// step leaves every row in its piece.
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
#include "util_inline.h"

namespace {

// Piece of row r at x = (J a - aref)_r: 0 the quadratic piece (equalities
// always, friction loss inside |x| <= R c, limits and contacts while x < 0),
// 1 the linear piece above (friction loss saturated at -c) or the zero
// piece of a limit or contact, -1 friction loss saturated at +c.
inline int rowPiece(const kxData* d, int r, kxNum x) {
  if (r < d->ne) {
    return 0;
  }
  if (r < d->ne + d->nf) {
    const kxNum Rc = d->efc_R[r] * d->efc_frictionloss[r];
    return x > Rc ? 1 : (x < -Rc ? -1 : 0);
  }
  return x < 0 ? 0 : 1;
}

// jar += alpha Jv (kStep), then each row's piece, Hessian weight
// (efc_D on the quadratic piece, else 0) and force: the projection of
// -D jar (friction loss into [-c, c], limits and contacts to >= 0: the
// cones are pyramids) into efc_force. Returns kPieceChanged when some row
// changed its piece and kWeightChanged when some weight changed (without
// kStep, the first call, piece and weight are only written).
constexpr int kPieceChanged = 1, kWeightChanged = 2;
template <bool kStep>
int updateRows(kxData* d, kxNum* jar, const kxNum* Jv, kxNum alpha, int* piece, kxNum* weight) {
  const int ne = d->ne, nfr = d->ne + d->nf;
  const kxNum* D = d->efc_D;
  kxNum* f = d->efc_force;
  // x = jar + alpha Jv, stored back.
  auto step = [&](int r) {
    if (kStep) {
      jar[r] += Jv[r] * alpha;
    }
    return jar[r];
  };
  bool pc = !kStep, wc = !kStep;  // a piece, a weight changed
  for (int r = 0; r < ne; r++) {
    piece[r] = 0;
    weight[r] = D[r];
    f[r] = -D[r] * step(r);
  }
  for (int r = ne; r < nfr; r++) {
    const kxNum x = step(r), c = d->efc_frictionloss[r], Rc = d->efc_R[r] * c;
    const int p = x > Rc ? 1 : (x < -Rc ? -1 : 0);
    const kxNum w = p == 0 ? D[r] : 0;
    pc = pc || p != piece[r];
    wc = wc || w != weight[r];
    piece[r] = p;
    weight[r] = w;
    f[r] = kxi::min(kxi::max(-D[r] * x, -c), c);
  }
  int flips = 0;  // limit and contact rows that went on or off
  for (int r = nfr; r < d->nefc; r++) {
    const kxNum x = step(r);
    const int p = !(x < 0);
    if (kStep) {
      flips |= p ^ piece[r];
    }
    piece[r] = p;
    weight[r] = p ? 0 : D[r];
    f[r] = kxi::max(-D[r] * x, 0);
  }
  if (flips) {
    pc = wc = true;
  }
  return (pc ? kPieceChanged : 0) | (wc ? kWeightChanged : 0);
}

// The cost along a + alpha v over the rows that v moves (Jv != 0), gathered
// once per direction: equality rows are quadratic at every alpha and enter
// the smooth part; friction-loss rows [0, nfric) and limit and contact rows
// [nfric, n) keep x0 = jar, s = Jv, Ds = D s and (friction) c and R c. At
// alpha each row is in the piece it enters for increasing alpha.
struct Line {
  kxNum lin, quad;  // derivative at 0 and curvature of the smooth part
  kxNum *x0, *s, *Ds, *c, *Rc;
  int nfric, n;

  // Piece a row enters at x for increasing alpha: 1 above (friction loss
  // saturated at -c; a limit or contact off), -1 below (saturated at +c),
  // 0 quadratic.
  int frictionPiece(int k, kxNum x) const {
    return x > Rc[k] || (x == Rc[k] && s[k] > 0)
               ? 1
               : (x < -Rc[k] || (x == -Rc[k] && s[k] < 0) ? -1 : 0);
  }
  bool contactOn(int k, kxNum x) const { return x < 0 || (x == 0 && s[k] < 0); }

  // Derivative and curvature of the cost at alpha, and the sums of the
  // rows' pieces (friction loss -1, 0, 1 from below; limits and contacts 1
  // when off) over all rows and over the rows with Jv < 0. Along alpha a
  // row's piece only rises (Jv > 0) or only falls (Jv < 0), so two points
  // with the same sums have every row in the same piece.
  struct Pieces {
    int all, falling;
    bool operator==(const Pieces& o) const { return all == o.all && falling == o.falling; }
  };
  Pieces eval(kxNum alpha, kxNum* deriv, kxNum* curv) const {
    kxNum g = lin + alpha * quad;
    kxNum h = quad;
    Pieces sum = {0, 0};
    for (int k = 0; k < nfric; k++) {
      const kxNum x = x0[k] + alpha * s[k];
      const int p = frictionPiece(k, x);
      sum.all += p;
      sum.falling += s[k] < 0 ? p : 0;
      if (p == 0) {
        g += Ds[k] * x;
        h += Ds[k] * s[k];
      } else {
        g += p * c[k] * s[k];
      }
    }
    for (int k = nfric; k < n; k++) {
      const kxNum x = x0[k] + alpha * s[k];
      const bool on = contactOn(k, x);
      sum.all += !on;
      sum.falling += !on && s[k] < 0;
      if (on) {
        g += Ds[k] * x;
        h += Ds[k] * s[k];
      }
    }
    *deriv = g;
    *curv = h;
    return sum;
  }
};

// Gathers the moving rows into line (lin and quad: the smooth part), with
// the derivative g0 and curvature h0 at 0; returns whether every row is in
// the same piece at alpha = 1 as at 0 (a row moves linearly in alpha, so
// then it keeps its piece on all of [0, 1]).
bool gatherLine(const kxData* d, const kxNum* jar, const kxNum* Jv, Line* line, kxNum* g0,
                kxNum* h0, Line::Pieces* at0) {
  const int ne = d->ne, nfr = d->ne + d->nf;
  for (int r = 0; r < ne; r++) {
    const kxNum Ds = d->efc_D[r] * Jv[r];
    line->lin += Ds * jar[r];
    line->quad += Ds * Jv[r];
  }
  kxNum g = line->lin, h = line->quad;
  Line::Pieces sum = {0, 0};
  bool same = true;
  int k = 0;
  for (int r = ne; r < nfr; r++) {
    const kxNum s = Jv[r];
    if (s == 0) {
      continue;
    }
    const kxNum x = jar[r];
    line->x0[k] = x;
    line->s[k] = s;
    line->Ds[k] = d->efc_D[r] * s;
    line->c[k] = d->efc_frictionloss[r];
    line->Rc[k] = d->efc_R[r] * line->c[k];
    const int p = line->frictionPiece(k, x);
    sum.all += p;
    sum.falling += s < 0 ? p : 0;
    same = same && p == line->frictionPiece(k, x + s);
    if (p == 0) {
      g += line->Ds[k] * x;
      h += line->Ds[k] * s;
    } else {
      g += p * line->c[k] * s;
    }
    k++;
  }
  line->nfric = k;
  for (int r = nfr; r < d->nefc; r++) {
    const kxNum s = Jv[r];
    if (s == 0) {
      continue;
    }
    const kxNum x = jar[r];
    const kxNum Ds = d->efc_D[r] * s;
    line->x0[k] = x;
    line->s[k] = s;
    line->Ds[k] = Ds;
    const bool on = line->contactOn(k, x);
    sum.all += !on;
    sum.falling += !on && s < 0;
    same = same && on == line->contactOn(k, x + s);
    if (on) {
      g += Ds * x;
      h += Ds * s;
    }
    k++;
  }
  line->n = k;
  *g0 = g;
  *h0 = h;
  *at0 = sum;
  return same;
}

// Exact minimiser of the convex piecewise-quadratic cost along v: the
// derivative is monotone and piecewise linear, so each trial step is the
// minimiser of the quadratic of the pieces at the point it is computed
// from, kept inside the bracket of steps with negative and positive
// derivative (halving it otherwise). A trial that finds every row in the
// pieces of that point is that quadratic's minimiser and so the minimum;
// the first trial, from 0, is the Newton step to rounding and needs no
// evaluation when every row keeps its piece up to 1 (sameTo1). A minimum at
// a kink is bracketed to rounding.
kxNum lineSearch(const Line& line, kxNum g0, kxNum h0, Line::Pieces at0, bool sameTo1) {
  if (!(g0 < 0)) {
    return 0;
  }
  kxNum lo = 0, hi = INFINITY;
  kxNum alpha = h0 > 0 ? -g0 / h0 : 1;
  if (sameTo1 && alpha <= 1) {
    return alpha;
  }
  Line::Pieces from = at0;  // at the point whose pieces gave alpha
  bool newton = true;       // alpha is that point's minimiser, not a halving
  for (int it = 0; it < 60; it++) {
    kxNum g, h;
    const Line::Pieces at = line.eval(alpha, &g, &h);
    if ((newton && at == from) || std::fabs(g) <= 1e-13 * -g0) {
      return alpha;
    }
    if (g < 0) {
      lo = alpha;
    } else {
      hi = alpha;
    }
    const kxNum next = h > 0 ? alpha - g / h : INFINITY;
    from = at;
    newton = next > lo && next < hi;
    if (newton) {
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

// qfrc_constraint = J' efc_force and, with grad,
// grad = Ma - qfrc_unc - qfrc_constraint.
void mapForces(const kxModel* m, kxData* d, const kxNum* Ma, kxNum* grad) {
  kx_mulJacTVec(m, d, d->qfrc_constraint, d->efc_force);
  for (int i = 0; grad && i < m->nv; i++) {
    grad[i] = Ma[i] - d->qfrc_unc[i] - d->qfrc_constraint[i];
  }
}

}  // namespace

// The iterations; false when the stack cannot hold H and its factor, the
// factor would cost too much, or a pivot fails (the caller then leaves the
// problem to the conjugate-gradient solver, which continues from the
// accelerations reached). On success qfrc_constraint = J' efc_force.
bool kx_newtonIterations(const kxModel* m, kxData* d) {
  const int nv = m->nv;
  const int nefc = d->nefc;
  const int nf = d->nf;
  kxStackFrame frame(d);
  kxNewtonFactor nt;
  if (!kx_newtonPrepare(m, d, 4 * nv + 5 * nefc + 2 * nf + nefc / 2 + 1, frame, nt)) {
    return false;
  }
  kxNum* Ma = frame.alloc(nv);
  kxNum* grad = frame.alloc(nv);
  kxNum* v = frame.alloc(nv);
  kxNum* Mv = frame.alloc(nv);
  kxNum* jar = frame.alloc(nefc);
  kxNum* Jv = frame.alloc(nefc);
  Line line;
  line.x0 = frame.alloc(nefc);
  line.s = frame.alloc(nefc);
  line.Ds = frame.alloc(nefc);
  line.c = frame.alloc(nf);
  line.Rc = frame.alloc(nf);
  int* piece = frame.allocInt(nefc);

  if (m->opt.disableflags & kxDSBL_WARMSTART) {
    kxu_copy(d->qacc, d->qacc_unc, nv);
  }
  kx_mulM(m, d, Ma, d->qacc);
  kx_mulJacVec(m, d, jar, d->qacc);
  kxu_sub(jar, jar, d->efc_aref, nefc);
  updateRows<false>(d, jar, nullptr, 0, piece, nt.weight);
  mapForces(m, d, Ma, grad);

  // Stopping test: the root mean square of the Newton step, an
  // acceleration, below the tolerance, whatever the number of dofs. When a
  // step of length alpha leaves every row in its piece, the cost is the
  // quadratic of the factor on the whole step, so the next Newton step
  // would be (1 - alpha) v: that is tested (and recorded in the trace)
  // without solving for it.
  const kxNum rms = 1 / std::sqrt(static_cast<kxNum>(nv));
  const int maxiter = m->opt.iterations;
  kxNum r = 0;
  int changed = kWeightChanged;  // what the last step changed
  int done = 0;
  for (int it = 0; it < maxiter; it++) {
    if ((changed & kWeightChanged) && !kx_newtonFactor(nt)) {
      return false;
    }
    for (int i = 0; i < nv; i++) {
      nt.y[nt.pos[i]] = -grad[i];
    }
    nt.solve(nt.y);
    for (int i = 0; i < nv; i++) {
      v[i] = nt.y[nt.pos[i]];
    }
    const int slot = it < kxNSOLVER - 1 ? it : kxNSOLVER - 1;
    r = rms * kxu_norm(v, nv);
    d->solver_trace[slot] = r;
    done = it + 1;
    d->solver_iter = done;
    if (r < m->opt.tolerance) {
      break;
    }
    kx_mulM(m, d, Mv, v);
    kx_mulJacVec(m, d, Jv, v);
    line.lin = line.quad = 0;
    for (int k = 0; k < nv; k++) {
      line.lin += (Ma[k] - d->qfrc_unc[k]) * v[k];
      line.quad += v[k] * Mv[k];
    }
    kxNum g0, h0;
    Line::Pieces at0;
    const bool sameTo1 = gatherLine(d, jar, Jv, &line, &g0, &h0, &at0);
    const kxNum alpha = lineSearch(line, g0, h0, at0, sameTo1);
    if (alpha <= 0) {
      break;
    }
    kxi::addToScl(d->qacc, v, alpha, nv);
    changed = updateRows<true>(d, jar, Jv, alpha, piece, nt.weight);
    const kxNum rest = std::fabs(1 - alpha) * r;
    if (!changed && rest < m->opt.tolerance) {
      d->solver_trace[slot] = r = rest;
      mapForces(m, d, nullptr, nullptr);
      break;
    }
    kxi::addToScl(Ma, Mv, alpha, nv);
    mapForces(m, d, Ma, grad);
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
      nt.weight[i] = rowPiece(d, i, jar[i]) == 0 ? d->efc_D[i] : 0;
    }
    if (!kx_newtonFactor(nt)) {
      return false;
    }
  }
  nt.multiplyOut(LDL);
  return true;
}

bool kx_solveNewton(const kxModel* m, kxData* d) {
  d->solver_iter = 0;
  if (m->nv == 0 || d->nefc == 0) {
    kxu_zero(d->efc_force, d->nefc);
    return false;
  }
  if (kx_newtonIterations(m, d)) {
    return true;
  }
  const int done = d->solver_iter;
  kx_solveCG(m, d);
  d->solver_iter += done;
  return false;
}
