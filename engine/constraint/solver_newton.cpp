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
// H is factored as L D L' (L unit lower-triangular) in dof order by the
// up-looking sparse factorisation: column k of L is found by walking the
// elimination tree from the non-zeros of column k of H. The non-zeros of
// H are those of M (a dof and its ancestors) and, for each active row, the
// pairs of its columns (the dof chains of the two bodies it couples), so
// the elimination forest has one tree per group of coupled bodies and fill
// stays inside the groups: separate stacks are separate small problems.
#include <cmath>
#include <cstdint>

#include "constants.h"
#include "constraint/constraint.h"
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

struct Newton {
  const kxModel* m;
  kxData* d;
  int nv, nefc;
  // Compressed columns of the upper triangle of H (row indices <= column),
  // and of L (row indices > column, increasing).
  int *Hp, *Hi, *Lp, *Li, *Lnz;
  kxNum *Hx, *Lx, *LD;
  int *parent, *flag, *pattern, *mark;
  kxNum* y;
  kxNum* weight;  // W per row
  int capH, capL;

  // Column k of the upper triangle of H: M(k, ancestors of k) from the
  // tree storage, then W J_rk J_ri over the active rows r through k and
  // their columns i <= k, summed in a scattered accumulator y.
  bool assemble() {
    int nnz = 0;
    for (int k = 0; k < nv; k++) {
      Hp[k] = nnz;
      const int start = nnz;
      const int madr = m->dof_Madr[k];
      for (int j = k, p = madr; j >= 0; j = m->dof_parentid[j], p++) {
        y[j] = d->qM[p];
        mark[j] = k;
        Hi[nnz++] = j;
      }
      const int tadr = d->efc_rowadr_T[k];
      for (int t = 0; t < d->efc_rownnz_T[k]; t++) {
        const int r = d->efc_colind_T[tadr + t];
        const kxNum w = weight[r];
        if (w == 0) {
          continue;
        }
        const kxNum wjk = w * d->efc_JT[tadr + t];
        const int radr = d->efc_rowadr[r];
        for (int e = 0; e < d->efc_rownnz[r]; e++) {
          const int i = d->efc_colind[radr + e];
          if (i > k) {
            continue;
          }
          if (mark[i] != k) {
            if (nnz >= capH) {
              return false;
            }
            mark[i] = k;
            y[i] = 0;
            Hi[nnz++] = i;
          }
          y[i] += wjk * d->efc_J[radr + e];
        }
      }
      for (int p = start; p < nnz; p++) {
        Hx[p] = y[Hi[p]];
      }
    }
    Hp[nv] = nnz;
    return true;
  }

  // Elimination tree and the column counts of L; false when L would not fit.
  bool symbolic() {
    for (int k = 0; k < nv; k++) {
      parent[k] = -1;
      flag[k] = k;
      Lnz[k] = 0;
      for (int p = Hp[k]; p < Hp[k + 1]; p++) {
        for (int i = Hi[p]; i < k && flag[i] != k; i = parent[i]) {
          if (parent[i] == -1) {
            parent[i] = k;
          }
          Lnz[i]++;
          flag[i] = k;
        }
      }
    }
    long total = 0;
    for (int k = 0; k < nv; k++) {
      Lp[k] = static_cast<int>(total);
      total += Lnz[k];
    }
    Lp[nv] = static_cast<int>(total);
    return total <= INT32_MAX / 2;
  }

  // Row k of L from the sparse triangular solve L(0:k, 0:k) D l = H(0:k, k),
  // the pattern of row k being the etree paths from the column's non-zeros.
  bool numeric() {
    for (int k = 0; k < nv; k++) {
      y[k] = 0;
      int top = nv;
      flag[k] = k;
      Lnz[k] = 0;
      for (int p = Hp[k]; p < Hp[k + 1]; p++) {
        int i = Hi[p];
        y[i] += Hx[p];
        int len = 0;
        for (; flag[i] != k; i = parent[i]) {
          pattern[len++] = i;
          flag[i] = k;
        }
        while (len > 0) {
          pattern[--top] = pattern[--len];
        }
      }
      LD[k] = y[k];
      y[k] = 0;
      for (; top < nv; top++) {
        const int i = pattern[top];
        const kxNum yi = y[i];
        y[i] = 0;
        const int end = Lp[i] + Lnz[i];
        for (int p = Lp[i]; p < end; p++) {
          y[Li[p]] -= Lx[p] * yi;
        }
        const kxNum lki = yi / LD[i];
        LD[k] -= lki * yi;
        Li[end] = k;
        Lx[end] = lki;
        Lnz[i]++;
      }
      if (!(LD[k] > kxMINVAL)) {
        return false;
      }
    }
    return true;
  }

  // x = H^-1 x with the factor.
  void solve(kxNum* x) const {
    for (int j = 0; j < nv; j++) {
      for (int p = Lp[j]; p < Lp[j + 1]; p++) {
        x[Li[p]] -= Lx[p] * x[j];
      }
    }
    for (int j = 0; j < nv; j++) {
      x[j] /= LD[j];
    }
    for (int j = nv - 1; j >= 0; j--) {
      kxNum sum = x[j];
      for (int p = Lp[j]; p < Lp[j + 1]; p++) {
        sum -= Lx[p] * x[Li[p]];
      }
      x[j] = sum;
    }
  }
};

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

// Free elements of the stack, and the kxNum taken by n ints.
inline std::int64_t stackFree(const kxData* d) {
  return static_cast<std::int64_t>(d->nstack) - d->pstack;
}
inline std::int64_t intBlocks(std::int64_t n) {
  return n / 2 + (n & 1);
}

// The iterations; false when the stack cannot hold H and its factor, or a
// pivot fails (the caller then leaves the problem to the conjugate-gradient
// solver, which continues from the accelerations reached).
bool newtonIterations(const kxModel* m, kxData* d) {
  const int nv = m->nv;
  const int nefc = d->nefc;
  // H holds M's nM elements and at most the pairs of each row's columns.
  std::int64_t boundH = m->nM;
  for (int r = 0; r < nefc; r++) {
    const std::int64_t n = d->efc_rownnz[r];
    boundH += n * (n + 1) / 2;
  }
  const std::int64_t full = static_cast<std::int64_t>(nv) * (nv + 1) / 2;
  boundH = boundH < full ? boundH : full;
  const std::int64_t fixed =
      6 * nv + 3 * nefc + 2 * intBlocks(nv + 1) + 5 * intBlocks(nv) + boundH + intBlocks(boundH);
  if (stackFree(d) < fixed || boundH > INT32_MAX / 2) {
    return false;
  }
  kxStackFrame frame(d);
  kxNum* Ma = frame.alloc(nv);
  kxNum* grad = frame.alloc(nv);
  kxNum* v = frame.alloc(nv);
  kxNum* Mv = frame.alloc(nv);
  kxNum* jar = frame.alloc(nefc);
  kxNum* Jv = frame.alloc(nefc);
  Newton nt;
  nt.m = m;
  nt.d = d;
  nt.nv = nv;
  nt.nefc = nefc;
  nt.y = frame.alloc(nv);
  nt.LD = frame.alloc(nv);
  nt.weight = frame.alloc(nefc);
  nt.Hp = frame.allocInt(nv + 1);
  nt.Lp = frame.allocInt(nv + 1);
  nt.Lnz = frame.allocInt(nv);
  nt.parent = frame.allocInt(nv);
  nt.flag = frame.allocInt(nv);
  nt.pattern = frame.allocInt(nv);
  nt.mark = frame.allocInt(nv);
  nt.capH = static_cast<int>(boundH);
  nt.Hx = frame.alloc(nt.capH);
  nt.Hi = frame.allocInt(nt.capH);
  nt.capL = 0;
  nt.Lx = nullptr;
  nt.Li = nullptr;
  const int markL = d->pstack;  // L is laid out above here at each factorisation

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
      for (int k = 0; k < nv; k++) {
        nt.mark[k] = -1;
      }
      if (!nt.assemble() || !nt.symbolic()) {
        return false;
      }
      // L in the room it needs, above H.
      const std::int64_t nL = nt.Lp[nv] > 0 ? nt.Lp[nv] : 1;
      d->pstack = markL;
      if (stackFree(d) < nL + intBlocks(nL)) {
        return false;
      }
      nt.capL = static_cast<int>(nL);
      nt.Lx = frame.alloc(nt.capL);
      nt.Li = frame.allocInt(nt.capL);
      if (!nt.numeric()) {
        return false;
      }
      factored = true;
    }
    kxu_scl(v, grad, -1, nv);
    nt.solve(v);
    r = rms * kxu_norm(v, nv);
    d->solver_trace[it < 199 ? it : 199] = r;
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

}  // namespace

void kx_solveNewton(const kxModel* m, kxData* d) {
  d->solver_iter = 0;
  if (m->nv == 0 || d->nefc == 0) {
    kxu_zero(d->efc_force, d->nefc);
    return;
  }
  if (!newtonIterations(m, d)) {
    const int done = d->solver_iter;
    kx_solveCG(m, d);
    d->solver_iter += done;
  }
}
