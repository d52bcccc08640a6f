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
// H is factored as L D L' (L unit lower-triangular) by the up-looking
// sparse factorisation: row k of L is found by walking the elimination tree
// from the non-zeros of column k of H. The non-zeros of H are those of M (a
// dof and its ancestors) and, for each contact, the pairs of its columns
// (the dof chains of the two bodies it couples), whether the contact is
// active or not, so that one structure serves a whole solve; the
// elimination forest has one tree per group of coupled bodies and fill
// stays inside the groups: separate stacks are separate small problems.
// The columns come in a fill-reducing order of the kinematic trees
// (kx_factorOrder: minimum degree on the graph of the trees the rows
// couple), each tree children before parents so that M fills in nothing;
// a layer of touching spheres, whose contact graph is a grid, then fills in
// like the grid's separators rather than its width. Past a bound on the
// work of the factor the step is still left to CG.
#include "constraint/solver_newton.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "constants.h"
#include "constraint/constraint.h"
#include "constraint/ordering.h"
#include "kivaro.h"
#include "stack.h"

namespace {

// Largest work of one factorisation (sum over the columns of L of the
// squared column counts) per non-zero of J and M. Measured with callgrind
// on the sphere piles, a conjugate-gradient iteration costs about 40
// instructions per such non-zero (the products with J, J' and M, the line
// search), the factor with its assembly about 15 per unit of its work: at
// the bound one factorisation costs about 24 CG iterations. The sphere
// piles stay below it (spheres-500 reaches 57, spheres-100 16, pile-100
// 1.3); beyond it lie dense clumps of many bodies, left to CG.
constexpr std::int64_t kMaxFactorWork = 64;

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
  kxNum* weight;     // W per row
  kxNum* assembled;  // W per row as H's values were last assembled
  int* pos;          // position of each dof in the factor's order
  // The structure of H (every group, a group without active rows entering
  // as zeros) and so of L is laid out at the first factorisation of a
  // solve and kept: later ones assemble only the values, and compute each
  // row k of L from its recorded pattern rowPat[rowPtr[k] .. rowPtr[k + 1])
  // (the columns of its non-zeros, in the order the elimination tree gave
  // them) without walking the tree.
  bool structured;
  int *rowPtr, *rowPat;
  int* slot;   // per entry of H in the order of forEachEntry: its place
  int* dirty;  // per column: H(:, k) or row k of L changed since the last factor
  int capH, capL;
  std::int64_t flops;  // multiply-adds of the numeric factorisation, about

  // Consecutive rows with the same columns (the rows of one contact, and
  // of the contacts between the same two bodies) form a group whose block
  // of H is summed once: group g covers rows [group[g], group[g + 1]).
  int* group;
  int ngroup;
  kxNum* block;  // n x n of the widest row
  kxNum* wJ;     // 8 x n of the widest row
  void findGroups() {
    ngroup = 0;
    for (int r = 0; r < nefc; r++) {
      bool same = r > 0 && d->efc_rownnz[r] == d->efc_rownnz[r - 1];
      const int* c0 = d->efc_colind + d->efc_rowadr[r - (r > 0)];
      const int* c1 = d->efc_colind + d->efc_rowadr[r];
      for (int e = 0; same && e < d->efc_rownnz[r]; e++) {
        same = c0[e] == c1[e];
      }
      if (!same) {
        group[ngroup++] = r;
      }
    }
    group[ngroup] = nefc;
  }

  // block = upper triangle of sum_r W_r J_r' J_r over rows [r0, r1) of n
  // columns, up to kChunk active rows at a time: each entry is summed over
  // the rows in a register, in row order, from the gathered W_r J_r.
  void groupBlock(int r0, int r1, int n) {
    constexpr int kChunk = 8;
    const kxNum* rowJ[kChunk];
    int k = 0;
    bool first = true;
    const auto flush = [&] {
      for (int e = 0; e < n; e++) {
        kxNum* row = block + e * n;
        for (int f = e; f < n; f++) {
          kxNum sum = first ? 0 : row[f];
          for (int q = 0; q < k; q++) {
            sum += wJ[q * n + e] * rowJ[q][f];
          }
          row[f] = sum;
        }
      }
      first = false;
      k = 0;
    };
    for (int r = r0; r < r1; r++) {
      const kxNum w = weight[r];
      if (w == 0) {
        continue;
      }
      const kxNum* J = d->efc_J + d->efc_rowadr[r];
      for (int e = 0; e < n; e++) {
        wJ[k * n + e] = w * J[e];
      }
      rowJ[k++] = J;
      if (k == kChunk) {
        flush();
      }
    }
    if (k > 0 || first) {
      flush();  // a group without active rows enters as zeros
    }
  }

  // Column c of the upper triangle holds, in the factor's order, the
  // entries (row <= c) of M (each dof with its ancestors) and of each
  // group's block sum_r W_r J_r' J_r over pairs of its columns; the entries
  // are counted per column, then placed (duplicates are summed by the
  // factorisation).
  template <bool kValues, typename Entry>
  void forEachEntry(Entry entry) {
    for (int i = 0; i < nv; i++) {
      for (int a = i, p = m->dof_Madr[i]; a >= 0; a = m->dof_parentid[a], p++) {
        entry(pos[i], pos[a], d->qM[p]);
      }
    }
    for (int g = 0; g < ngroup; g++) {
      const int r0 = group[g], r1 = group[g + 1];
      const int n = d->efc_rownnz[r0];
      const int* col = d->efc_colind + d->efc_rowadr[r0];
      if (kValues) {
        groupBlock(r0, r1, n);
      }
      for (int e = 0; e < n; e++) {
        for (int f = e; f < n; f++) {
          const int a = pos[col[e]], b = pos[col[f]];
          entry(a < b ? a : b, a < b ? b : a, kValues ? block[e * n + f] : 0);
        }
      }
    }
  }
  // H's values into its structure, or (valuesOnly false) structure and
  // values; false when H does not fit. slot[e] records where the e-th entry
  // went, so that the values alone are written in the same sequence: M's
  // first nM entries, unchanged within a step, are kept, and so are the
  // entries of every group whose weights did not change.
  bool assemble(bool valuesOnly) {
    if (valuesOnly) {
      // Only the groups whose weights changed since the last assembly.
      int e = m->nM;
      for (int g = 0; g < ngroup; g++) {
        const int r0 = group[g], r1 = group[g + 1];
        const int n = d->efc_rownnz[r0];
        bool changed = false;
        for (int r = r0; r < r1; r++) {
          changed = changed || weight[r] != assembled[r];
          assembled[r] = weight[r];
        }
        if (!changed) {
          e += n * (n + 1) / 2;
          continue;
        }
        groupBlock(r0, r1, n);
        const int* col = d->efc_colind + d->efc_rowadr[r0];
        for (int a = 0; a < n; a++) {
          dirty[pos[col[a]]] = 1;
        }
        for (int a = 0; a < n; a++) {
          for (int b = a; b < n; b++) {
            Hx[slot[e++]] = block[a * n + b];
          }
        }
      }
      return true;
    }
    for (int r = 0; r < nefc; r++) {
      assembled[r] = weight[r];
    }
    {
      for (int c = 0; c <= nv; c++) {
        Hp[c] = 0;
      }
      std::int64_t nnz = 0;
      forEachEntry<false>([&](int, int c, kxNum) {
        Hp[c + 1]++;
        nnz++;
      });
      if (nnz > capH) {
        return false;
      }
      for (int c = 0; c < nv; c++) {
        Hp[c + 1] += Hp[c];
      }
    }
    for (int c = 0; c < nv; c++) {
      mark[c] = Hp[c];
    }
    int e = 0;
    forEachEntry<true>([&](int row, int c, kxNum value) {
      slot[e++] = mark[c];
      Hi[mark[c]] = row;
      Hx[mark[c]++] = value;
    });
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
    std::int64_t total = 0;
    flops = 0;
    for (int k = 0; k < nv; k++) {
      Lp[k] = static_cast<int>(total);
      total += Lnz[k];
      flops += static_cast<std::int64_t>(Lnz[k]) * Lnz[k];
    }
    Lp[nv] = static_cast<int>(total);
    return total <= INT32_MAX / 2;
  }

  // Row k of L from the sparse triangular solve L(0:k, 0:k) D l = H(0:k, k),
  // the pattern of row k being the etree paths from the column's non-zeros
  // (recorded in rowPat), or (reuse) the recorded pattern.
  bool numeric(bool reuse) {
    int q = 0;
    for (int k = 0; k < nv; k++) {
      y[k] = 0;
      Lnz[k] = 0;
      int top = nv;
      if (reuse) {
        // Row k and D_k stay when H(:, k) and the rows of its pattern
        // stayed: their positions in L are only counted.
        bool stale = dirty[k] != 0;
        for (int t = rowPtr[k]; !stale && t < rowPtr[k + 1]; t++) {
          stale = dirty[rowPat[t]] != 0;
        }
        if (!stale) {
          for (int t = rowPtr[k]; t < rowPtr[k + 1]; t++) {
            Lnz[rowPat[t]]++;
          }
          continue;
        }
        dirty[k] = 1;
        for (int p = Hp[k]; p < Hp[k + 1]; p++) {
          y[Hi[p]] += Hx[p];
        }
      } else {
        flag[k] = k;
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
        rowPtr[k] = q;
        for (int t = top; t < nv; t++) {
          rowPat[q++] = pattern[t];
        }
      }
      LD[k] = y[k];
      y[k] = 0;
      const int last = reuse ? rowPtr[k + 1] : q;
      for (int t = rowPtr[k]; t < last; t++) {
        const int i = rowPat[t];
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
    if (!reuse) {
      rowPtr[nv] = q;
    }
    for (int k = 0; k < nv; k++) {
      dirty[k] = 0;
    }
    return true;
  }

  // x = H^-1 x with the factor, x in the factor's order.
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

// Lays out H and the work arrays of the factor above the stack pointer,
// with extra kxNum more for the caller, and finds the groups and the order;
// false without room. *work = nnzJ + nM, about the work of one
// conjugate-gradient iteration.
bool prepare(const kxModel* m, kxData* d, std::int64_t extra, kxStackFrame& frame, Newton& nt,
             std::int64_t* work) {
  const int nv = m->nv;
  const int nefc = d->nefc;
  // H holds M's nM entries and at most the pairs of each row's columns.
  std::int64_t boundH = m->nM, nnzJ = 0, wide = 1;
  for (int r = 0; r < nefc; r++) {
    const std::int64_t n = d->efc_rownnz[r];
    boundH += n * (n + 1) / 2;
    nnzJ += n;
    wide = n > wide ? n : wide;
  }
  *work = nnzJ + m->nM;
  const std::int64_t fixed = extra + 2 * nv + 2 * nefc + 3 * intBlocks(nv + 1) + 7 * intBlocks(nv) +
                             intBlocks(nefc + 1) + wide * wide + 8 * wide + boundH +
                             2 * intBlocks(boundH);
  if (stackFree(d) < fixed || boundH > INT32_MAX / 2) {
    return false;
  }
  nt.m = m;
  nt.d = d;
  nt.nv = nv;
  nt.nefc = nefc;
  nt.y = frame.alloc(nv);
  nt.LD = frame.alloc(nv);
  nt.weight = frame.alloc(nefc);
  nt.assembled = frame.alloc(nefc);
  nt.Hp = frame.allocInt(nv + 1);
  nt.Lp = frame.allocInt(nv + 1);
  nt.Lnz = frame.allocInt(nv);
  nt.parent = frame.allocInt(nv);
  nt.flag = frame.allocInt(nv);
  nt.pattern = frame.allocInt(nv);
  nt.mark = frame.allocInt(nv);
  nt.pos = frame.allocInt(nv);
  nt.dirty = frame.allocInt(nv);
  for (int k = 0; k < nv; k++) {
    nt.dirty[k] = 0;
  }
  nt.group = frame.allocInt(nefc + 1);
  nt.rowPtr = frame.allocInt(nv + 1);
  nt.rowPat = nullptr;
  nt.structured = false;
  nt.block = frame.alloc(static_cast<int>(wide * wide));
  nt.wJ = frame.alloc(static_cast<int>(8 * wide));
  nt.capH = static_cast<int>(boundH);
  nt.Hx = frame.alloc(nt.capH);
  nt.Hi = frame.allocInt(nt.capH);
  nt.slot = frame.allocInt(nt.capH);
  nt.capL = 0;
  nt.Lx = nullptr;
  nt.Li = nullptr;
  nt.findGroups();
  kx_factorOrder(m, d, nt.group, nt.ngroup, nt.mark);
  for (int k = 0; k < nv; k++) {
    nt.pos[nt.mark[k]] = k;
  }
  return true;
}

// Assembles H for the current weights and factors it, L laid out from
// markL; false when L does not fit, its factorisation would cost more than
// kMaxFactorWork times work, or a pivot fails.
bool factor(Newton& nt, kxStackFrame& frame, int markL, std::int64_t work) {
  kxData* d = nt.d;
  const int nv = nt.nv;
  const bool same = nt.structured;
  if (same) {
    nt.assemble(true);
  } else {
    nt.structured = false;
    if (!nt.assemble(false) || !nt.symbolic()) {
      return false;
    }
    // A contact graph that still fills the factor far beyond H (a dense
    // clump of many bodies) is left to CG.
    if (nt.flops > kMaxFactorWork * work) {
      return false;
    }
    // L and the patterns of its rows in the room they need, above H.
    const std::int64_t nL = nt.Lp[nv] > 0 ? nt.Lp[nv] : 1;
    d->pstack = markL;
    if (stackFree(d) < nL + 2 * intBlocks(nL)) {
      return false;
    }
    nt.capL = static_cast<int>(nL);
    nt.Lx = frame.alloc(nt.capL);
    nt.Li = frame.allocInt(nt.capL);
    nt.rowPat = frame.allocInt(nt.capL);
  }
  if (!nt.numeric(same)) {
    return false;
  }
  nt.structured = true;
  return true;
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
  Newton nt;
  std::int64_t work;
  if (!prepare(m, d, 4 * nv + 2 * nefc, frame, nt, &work)) {
    return false;
  }
  kxNum* Ma = frame.alloc(nv);
  kxNum* grad = frame.alloc(nv);
  kxNum* v = frame.alloc(nv);
  kxNum* Mv = frame.alloc(nv);
  kxNum* jar = frame.alloc(nefc);
  kxNum* Jv = frame.alloc(nefc);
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
      if (!factor(nt, frame, markL, work)) {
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
  Newton nt;
  std::int64_t work;
  if (!prepare(m, d, nefc, frame, nt, &work)) {
    return false;
  }
  kxNum* jar = frame.alloc(nefc);
  const int markL = d->pstack;
  for (const kxNum* qacc : {qacc0, static_cast<const kxNum*>(d->qacc)}) {
    if (!qacc) {
      continue;
    }
    kx_mulJacVec(m, d, jar, qacc);
    kxu_sub(jar, jar, d->efc_aref, nefc);
    for (int i = 0; i < nefc; i++) {
      nt.weight[i] = rowWeight(d, i, jar[i]);
    }
    if (!factor(nt, frame, markL, work)) {
      return false;
    }
  }
  // LDL(i, j) = sum_k L(pi, k) D(k) L(pj, k), L with its unit diagonal,
  // pi = pos[i]: column k of L scattered into y.
  for (int k = 0; k < nv; k++) {
    kxu_zero(nt.y, nv);
    nt.y[k] = 1;
    for (int p = nt.Lp[k]; p < nt.Lp[k + 1]; p++) {
      nt.y[nt.Li[p]] = nt.Lx[p];
    }
    for (int i = 0; i < nv; i++) {
      const kxNum li = nt.y[nt.pos[i]] * nt.LD[k];
      for (int j = 0; li != 0 && j < nv; j++) {
        LDL[i * nv + j] += li * nt.y[nt.pos[j]];
      }
    }
  }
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
