// The up-looking sparse L D L' factorisation of H = M + J' W J: assembly by
// groups of rows, the elimination tree, the numeric rows of L (all of them,
// or only those whose inputs changed) and the solve.
#include "constraint/newton_factor.h"

#include "constants.h"
#include "constraint/ordering.h"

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

// The kxNum taken by n ints.
inline std::int64_t intBlocks(std::int64_t n) {
  return n / 2 + (n & 1);
}

}  // namespace

void kxNewtonFactor::findGroups() {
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

void kxNewtonFactor::groupBlock(int r0, int r1, int n) {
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

template <bool kValues, typename Entry>
void kxNewtonFactor::forEachEntry(Entry entry) {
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

bool kxNewtonFactor::assemble(bool valuesOnly) {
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

bool kxNewtonFactor::symbolic() {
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

bool kxNewtonFactor::numeric(bool reuse) {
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

void kxNewtonFactor::solve(kxNum* x) const {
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

bool kx_newtonPrepare(const kxModel* m, kxData* d, std::int64_t extra, kxStackFrame& frame,
                      kxNewtonFactor& nt, std::int64_t* work) {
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
  if (kx_stackFree(d) < fixed || boundH > INT32_MAX / 2) {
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

bool kx_newtonFactor(kxNewtonFactor& nt, kxStackFrame& frame, int markL, std::int64_t work) {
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
    if (kx_stackFree(d) < nL + 2 * intBlocks(nL)) {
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
