// The block L L' factorisation of H = M + J' W J: nodes, groups of rows, the
// block structure of H and the elimination tree of the nodes (once per
// solve), the assembly of the groups' blocks, the numeric block rows of L
// (all of them, or only those whose inputs changed) and the solve.
#include "constraint/newton_factor.h"

#include <cmath>
#include <initializer_list>

#include "constants.h"
#include "constraint/ordering.h"

namespace {

// Largest work of one factorisation (sum over the scalar columns of L of
// their squared counts) per non-zero of J and M. Measured with callgrind on
// the sphere piles, a conjugate-gradient iteration costs about 40
// instructions per such non-zero (the products with J, J' and M, the line
// search), the block factor with its assembly about 6 per unit of its
// work: at the bound one factorisation costs about 24 CG iterations. The
// sphere piles stay below it; beyond it lie dense clumps of many bodies,
// left to CG.
constexpr std::int64_t kMaxFactorWork = 160;

// Rows of a group summed at a time.
constexpr int kChunk = 8;

}  // namespace

void kxNewtonFactor::groupBlock(int g) {
  const int N = gwidth[g];
  if (N == 0) {
    return;
  }
  kxNum* G = Hx + gadr[g];
  const int* map = gcol + gcolAdr[g];
  const int r0 = group[g], r1 = group[g + 1];
  const int n = d->efc_rownnz[r0];
  int k = 0;
  bool first = true;
  const auto flush = [&] {
    for (int e = 0; e < N; e++) {
      kxNum* row = G + e * N;
      for (int f = e; f < N; f++) {
        kxNum sum = first ? 0 : row[f];
        for (int q = 0; q < k; q++) {
          sum += wJ[q * N + e] * rowE[q * N + f];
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
    kxNum* e = rowE + k * N;
    kxNum* we = wJ + k * N;
    if (n != N) {
      for (int c = 0; c < N; c++) {
        e[c] = we[c] = 0;
      }
    }
    for (int c = 0; c < n; c++) {
      e[map[c]] = J[c];
      we[map[c]] = w * J[c];
    }
    if (++k == kChunk) {
      flush();
    }
  }
  if (k > 0 || first) {
    flush();  // a group without active rows enters as zeros
  }
  for (int e = 0; e < N; e++) {
    for (int f = e + 1; f < N; f++) {
      G[f * N + e] = G[e * N + f];
    }
  }
}

void kxNewtonFactor::assemble() {
  if (factored) {
    // Only the groups whose weights changed since the last assembly.
    for (int g = 0; g < ngroup; g++) {
      bool changed = false;
      for (int r = group[g]; r < group[g + 1]; r++) {
        changed = changed || weight[r] != assembled[r];
        assembled[r] = weight[r];
      }
      if (changed) {
        groupBlock(g);
        for (int q = gnodeAdr[g]; q < gnodeAdr[g + 1]; q++) {
          dirty[gnode[q]] = 1;
        }
      }
    }
    return;
  }
  for (int r = 0; r < nefc; r++) {
    assembled[r] = weight[r];
  }
  // M's blocks: row i of M holds i and its ancestors (the earlier dofs of
  // its node, then the nodes up the tree, each whole), M(i, j) = qM[p].
  for (int e = Madr[0]; e < Madr[nnode]; e++) {
    Hx[e] = 0;
  }
  for (int i = 0; i < nv; i++) {
    const int k = nodeOf[i], s = nodeSize[k], ai = i - nodeDof[k];
    kxNum* diag = Hx + Madr[k];
    int off = Madr[k] + s * s, prev = k;
    for (int j = i, p = m->dof_Madr[i]; j >= 0; j = m->dof_parentid[j], p++) {
      const int kj = nodeOf[j];
      if (kj == k) {
        diag[ai * s + j - nodeDof[k]] = diag[(j - nodeDof[k]) * s + ai] = d->qM[p];
        continue;
      }
      if (kj != prev) {
        if (prev != k) {
          off += s * nodeSize[prev];
        }
        prev = kj;
      }
      Hx[off + ai * nodeSize[kj] + j - nodeDof[kj]] = d->qM[p];
    }
  }
  for (int g = 0; g < ngroup; g++) {
    groupBlock(g);
  }
}

bool kxNewtonFactor::numeric(bool reuse) {
  for (int k = 0; k < nnode; k++) {
    if (reuse) {
      // Block row k stays when H(:, k) and the rows of its pattern stayed.
      bool stale = dirty[k] != 0;
      for (int t = rowPtr[k]; !stale && t < rowPtr[k + 1]; t++) {
        stale = dirty[rowPat[t]] != 0;
      }
      if (!stale) {
        continue;
      }
      dirty[k] = 1;
    }
    const int sk = nodeSize[k];
    for (int e = Hp[k]; e < Hp[k + 1]; e++) {
      const int r = Hrow[e], sr = nodeSize[r], rs = Hrs[e], cs = Hcs[e];
      const kxNum* h = Hx + Hadr[e];
      kxNum* Yr = Y + nodeOff[r] * sk;
      for (int a = 0; a < sr; a++) {
        for (int b = 0; b < sk; b++) {
          Yr[a * sk + b] += h[a * rs + b * cs];
        }
      }
    }
    kxNum* Ykk = Y + nodeOff[k] * sk;
    for (int t = rowPtr[k]; t < rowPtr[k + 1]; t++) {
      const int i = rowPat[t], si = nodeSize[i];
      kxNum* Z = Y + nodeOff[i] * sk;
      // Z = L_ii^-1 Y_i = L_ki'.
      const kxNum* Lii = Ldiag + Ldadr[i];
      const kxNum* inv = Linv + nodeOff[i];
      for (int a = 0; a < si; a++) {
        for (int b = 0; b < sk; b++) {
          kxNum v = Z[a * sk + b];
          for (int c = 0; c < a; c++) {
            v -= Lii[a * si + c] * Z[c * sk + b];
          }
          Z[a * sk + b] = v * inv[a];
        }
      }
      // Y_p -= L_pi Z for the nodes p < k below i in column i.
      for (int q = Lp[i]; q < rowSlot[t]; q++) {
        const int p = Li[q], sp = nodeSize[p];
        const kxNum* B = Lx + Loff[q];
        kxNum* Yp = Y + nodeOff[p] * sk;
        for (int a = 0; a < sp; a++) {
          for (int b = 0; b < sk; b++) {
            kxNum v = Yp[a * sk + b];
            for (int c = 0; c < si; c++) {
              v -= B[a * si + c] * Z[c * sk + b];
            }
            Yp[a * sk + b] = v;
          }
        }
      }
      kxNum* Lki = Lx + Loff[rowSlot[t]];
      for (int a = 0; a < sk; a++) {
        for (int c = 0; c < si; c++) {
          Lki[a * si + c] = Z[c * sk + a];
        }
      }
      // Y_kk -= L_ki L_ki' (lower triangle).
      for (int a = 0; a < sk; a++) {
        for (int b = 0; b <= a; b++) {
          kxNum v = Ykk[a * sk + b];
          for (int c = 0; c < si; c++) {
            v -= Lki[a * si + c] * Lki[b * si + c];
          }
          Ykk[a * sk + b] = v;
        }
      }
      for (int a = 0; a < si * sk; a++) {
        Z[a] = 0;
      }
    }
    // L_kk L_kk' = Y_kk: each pivot is D of the scalar L D L'.
    kxNum* Lkk = Ldiag + Ldadr[k];
    kxNum* inv = Linv + nodeOff[k];
    for (int j = 0; j < sk; j++) {
      kxNum dj = Ykk[j * sk + j];
      for (int c = 0; c < j; c++) {
        dj -= Lkk[j * sk + c] * Lkk[j * sk + c];
      }
      if (!(dj > kxMINVAL)) {
        return false;
      }
      const kxNum ljj = std::sqrt(dj);
      Lkk[j * sk + j] = ljj;
      inv[j] = 1 / ljj;
      for (int a = j + 1; a < sk; a++) {
        kxNum v = Ykk[a * sk + j];
        for (int c = 0; c < j; c++) {
          v -= Lkk[a * sk + c] * Lkk[j * sk + c];
        }
        Lkk[a * sk + j] = v * inv[j];
      }
    }
    for (int a = 0; a < sk * sk; a++) {
      Ykk[a] = 0;
    }
  }
  for (int k = 0; k < nnode; k++) {
    dirty[k] = 0;
  }
  return true;
}

void kxNewtonFactor::solve(kxNum* x) const {
  for (int j = 0; j < nnode; j++) {
    const int sj = nodeSize[j];
    kxNum* xj = x + nodeOff[j];
    const kxNum* L = Ldiag + Ldadr[j];
    const kxNum* inv = Linv + nodeOff[j];
    for (int a = 0; a < sj; a++) {
      kxNum v = xj[a];
      for (int c = 0; c < a; c++) {
        v -= L[a * sj + c] * xj[c];
      }
      xj[a] = v * inv[a];
    }
    for (int q = Lp[j]; q < Lp[j + 1]; q++) {
      const int p = Li[q], sp = nodeSize[p];
      const kxNum* B = Lx + Loff[q];
      kxNum* xp = x + nodeOff[p];
      for (int a = 0; a < sp; a++) {
        kxNum v = xp[a];
        for (int c = 0; c < sj; c++) {
          v -= B[a * sj + c] * xj[c];
        }
        xp[a] = v;
      }
    }
  }
  for (int j = nnode - 1; j >= 0; j--) {
    const int sj = nodeSize[j];
    kxNum* xj = x + nodeOff[j];
    for (int q = Lp[j]; q < Lp[j + 1]; q++) {
      const int p = Li[q], sp = nodeSize[p];
      const kxNum* B = Lx + Loff[q];
      const kxNum* xp = x + nodeOff[p];
      for (int a = 0; a < sp; a++) {
        for (int c = 0; c < sj; c++) {
          xj[c] -= B[a * sj + c] * xp[a];
        }
      }
    }
    const kxNum* L = Ldiag + Ldadr[j];
    const kxNum* inv = Linv + nodeOff[j];
    for (int a = sj - 1; a >= 0; a--) {
      kxNum v = xj[a];
      for (int c = a + 1; c < sj; c++) {
        v -= L[c * sj + a] * xj[c];
      }
      xj[a] = v * inv[a];
    }
  }
}

void kxNewtonFactor::multiplyOut(kxNum* LL) const {
  for (int i = 0; i < nv * nv; i++) {
    LL[i] = 0;
  }
  // Column c of L (position order) into y, then LL += y y' in dof order.
  for (int j = 0; j < nnode; j++) {
    const int sj = nodeSize[j];
    const kxNum* L = Ldiag + Ldadr[j];
    for (int c = 0; c < sj; c++) {
      for (int r = 0; r < nv; r++) {
        y[r] = 0;
      }
      for (int a = c; a < sj; a++) {
        y[nodeOff[j] + a] = L[a * sj + c];
      }
      for (int q = Lp[j]; q < Lp[j + 1]; q++) {
        const int p = Li[q];
        for (int a = 0; a < nodeSize[p]; a++) {
          y[nodeOff[p] + a] = Lx[Loff[q] + a * sj + c];
        }
      }
      for (int i = 0; i < nv; i++) {
        const kxNum li = y[pos[i]];
        for (int k = 0; li != 0 && k < nv; k++) {
          LL[i * nv + k] += li * y[pos[k]];
        }
      }
    }
  }
}

bool kx_newtonPrepare(const kxModel* m, kxData* d, std::int64_t extra, kxStackFrame& frame,
                      kxNewtonFactor& nt) {
  const int nv = m->nv;
  const int nefc = d->nefc;
  std::int64_t nnzJ = 0;
  for (int r = 0; r < nefc; r++) {
    nnzJ += d->efc_rownnz[r];
  }
  // Room for n ints or kxNum (at least one), the caller's extra kept free.
  bool room = true;
  const auto ints = [&](std::int64_t n) -> int* {
    n = n > 0 ? n : 1;
    room = room && n <= INT32_MAX / 2 && kx_stackFree(d) >= extra + n / 2 + 1;
    return room ? frame.allocInt(static_cast<int>(n)) : nullptr;
  };
  const auto nums = [&](std::int64_t n) -> kxNum* {
    n = n > 0 ? n : 1;
    room = room && n <= INT32_MAX / 2 && kx_stackFree(d) >= extra + n;
    return room ? frame.alloc(static_cast<int>(n)) : nullptr;
  };
  nt.m = m;
  nt.d = d;
  nt.nv = nv;
  nt.nefc = nefc;
  nt.factored = false;

  // Groups: consecutive rows with the same columns.
  nt.group = ints(nefc + 1);
  if (!room) {
    return false;
  }
  int ngroup = 0;
  for (int r = 0; r < nefc; r++) {
    bool same = r > 0 && d->efc_rownnz[r] == d->efc_rownnz[r - 1];
    const int* c0 = d->efc_colind + d->efc_rowadr[r - (r > 0)];
    const int* c1 = d->efc_colind + d->efc_rowadr[r];
    for (int e = 0; same && e < d->efc_rownnz[r]; e++) {
      same = c0[e] == c1[e];
    }
    if (!same) {
      nt.group[ngroup++] = r;
    }
  }
  nt.group[ngroup] = nefc;
  nt.ngroup = ngroup;

  // Nodes: runs of at most kNodeDofs dofs of one body, first numbered by
  // dof, then renumbered in the order of their dofs in the factor.
  nt.nodeOf = ints(nv);
  nt.pos = ints(nv);
  if (!room) {
    return false;
  }
  int nnode = 0;
  for (int i = 0, run = 0; i < nv; i++) {
    if (i == 0 || m->dof_bodyid[i] != m->dof_bodyid[i - 1] || run == kNodeDofs) {
      nnode++;
      run = 0;
    }
    run++;
    nt.nodeOf[i] = nnode - 1;
  }
  nt.nnode = nnode;
  nt.nodeDof = ints(nnode);
  nt.nodeSize = ints(nnode);
  nt.nodeOff = ints(nnode + 1);
  int* rank = ints(nnode);
  if (!room) {
    return false;
  }
  kx_factorOrder(m, d, nt.group, ngroup, nt.pos);  // pos holds the dof order for now
  for (int k = 0; k < nnode; k++) {
    rank[k] = -1;
  }
  int next = 0;
  for (int t = 0; t < nv; t++) {
    int& r = rank[nt.nodeOf[nt.pos[t]]];
    if (r < 0) {
      r = next++;
    }
  }
  for (int k = 0; k < nnode; k++) {
    nt.nodeSize[k] = 0;
    nt.nodeDof[k] = nv;
  }
  for (int i = 0; i < nv; i++) {
    const int k = rank[nt.nodeOf[i]];
    nt.nodeOf[i] = k;
    nt.nodeSize[k]++;
    nt.nodeDof[k] = i < nt.nodeDof[k] ? i : nt.nodeDof[k];
  }
  nt.nodeOff[0] = 0;
  for (int k = 0; k < nnode; k++) {
    nt.nodeOff[k + 1] = nt.nodeOff[k] + nt.nodeSize[k];
  }
  for (int i = 0; i < nv; i++) {
    const int k = nt.nodeOf[i];
    nt.pos[i] = nt.nodeOff[k] + i - nt.nodeDof[k];
  }

  // The nodes of each group (along its columns, each node's columns
  // consecutive) and where its columns go in its block.
  nt.gnodeAdr = ints(ngroup + 1);
  nt.gwidth = ints(ngroup);
  nt.gadr = ints(ngroup + 1);
  nt.gcolAdr = ints(ngroup + 1);
  std::int64_t ncol = 0;
  for (int g = 0; g < ngroup; g++) {
    ncol += d->efc_rownnz[nt.group[g]];
  }
  nt.gnode = ints(ncol);
  nt.gcol = ints(ncol);
  if (!room) {
    return false;
  }
  // M's blocks first in Hx, then the groups'.
  nt.Madr = ints(nnode + 1);
  if (!room) {
    return false;
  }
  std::int64_t nanc = 0, hx = 0;
  for (int k = 0; k < nnode; k++) {
    const int s = nt.nodeSize[k];
    nt.Madr[k] = static_cast<int>(hx);
    hx += s * s;
    for (int j = m->dof_parentid[nt.nodeDof[k]], prev = -1; j >= 0; j = m->dof_parentid[j]) {
      if (nt.nodeOf[j] != prev) {
        prev = nt.nodeOf[j];
        hx += s * nt.nodeSize[prev];
        nanc++;
      }
    }
    if (hx > INT32_MAX / 2) {
      return false;
    }
  }
  nt.Madr[nnode] = static_cast<int>(hx);
  std::int64_t nentry = nnode + nanc;
  // rank is free again: the base of each node in the current group's block,
  // or -1 where the group has not reached it yet.
  int* base = rank;
  for (int k = 0; k < nnode; k++) {
    base[k] = -1;
  }
  int nq = 0, nc = 0, widest = 1;
  for (int g = 0; g < ngroup; g++) {
    const int r0 = nt.group[g], n = d->efc_rownnz[r0];
    const int* col = d->efc_colind + d->efc_rowadr[r0];
    nt.gnodeAdr[g] = nq;
    nt.gcolAdr[g] = nc;
    int width = 0;
    for (int e = 0; e < n; e++) {
      const int k = nt.nodeOf[col[e]];
      if (base[k] < 0) {
        base[k] = width;
        nt.gnode[nq++] = k;
        width += nt.nodeSize[k];
      }
      nt.gcol[nc++] = base[k] + col[e] - nt.nodeDof[k];
    }
    for (int q = nt.gnodeAdr[g]; q < nq; q++) {
      base[nt.gnode[q]] = -1;
    }
    const int p = nq - nt.gnodeAdr[g];
    nentry += static_cast<std::int64_t>(p) * (p + 1) / 2;
    nt.gwidth[g] = width;
    nt.gadr[g] = static_cast<int>(hx);
    hx += static_cast<std::int64_t>(width) * width;
    widest = width > widest ? width : widest;
    if (hx > INT32_MAX / 2 || nentry > INT32_MAX / 2) {
      return false;
    }
  }
  nt.gnodeAdr[ngroup] = nq;
  nt.gcolAdr[ngroup] = nc;
  nt.Hx = nums(hx);
  nt.Hp = ints(nnode + 1);
  nt.Hrow = ints(nentry);
  nt.Hadr = ints(nentry);
  nt.Hrs = ints(nentry);
  nt.Hcs = ints(nentry);
  nt.rowE = nums(static_cast<std::int64_t>(kChunk) * widest);
  nt.wJ = nums(static_cast<std::int64_t>(kChunk) * widest);
  if (!room) {
    return false;
  }

  // H's entries by block columns: counted, then placed.
  int* cursor = rank;
  for (int k = 0; k <= nnode; k++) {
    nt.Hp[k] = 0;
  }
  const auto place = [&](bool count, int a, int b, int adr, int rs, int cs) {
    // Block of node a against b, element (u, v) at adr + u * rs + v * cs.
    const int c = a > b ? a : b;
    if (count) {
      nt.Hp[c + 1]++;
      return;
    }
    const int e = cursor[c]++;
    nt.Hrow[e] = a > b ? b : a;
    nt.Hadr[e] = adr;
    nt.Hrs[e] = a > b ? cs : rs;
    nt.Hcs[e] = a > b ? rs : cs;
  };
  for (const bool count : {true, false}) {
    if (!count) {
      for (int k = 0; k < nnode; k++) {
        nt.Hp[k + 1] += nt.Hp[k];
        cursor[k] = nt.Hp[k];
      }
    }
    for (int k = 0; k < nnode; k++) {
      const int s = nt.nodeSize[k];
      place(count, k, k, nt.Madr[k], s, 1);
      int off = nt.Madr[k] + s * s;
      for (int j = m->dof_parentid[nt.nodeDof[k]], prev = -1; j >= 0; j = m->dof_parentid[j]) {
        if (nt.nodeOf[j] != prev) {
          prev = nt.nodeOf[j];
          place(count, k, prev, off, nt.nodeSize[prev], 1);
          off += s * nt.nodeSize[prev];
        }
      }
    }
    for (int g = 0; g < ngroup; g++) {
      const int N = nt.gwidth[g];
      for (int u = nt.gnodeAdr[g], bu = 0; u < nt.gnodeAdr[g + 1];
           bu += nt.nodeSize[nt.gnode[u++]]) {
        for (int v = u, bv = bu; v < nt.gnodeAdr[g + 1]; bv += nt.nodeSize[nt.gnode[v++]]) {
          place(count, nt.gnode[u], nt.gnode[v], nt.gadr[g] + bu * N + bv, N, 1);
        }
      }
    }
  }

  // The elimination tree of the nodes and the column counts of L, then the
  // patterns of the block rows (each in the tree's topological order) and
  // the slots of their blocks.
  nt.parent = ints(nnode);
  int* flag = ints(nnode);
  int* count = ints(nnode);
  int* stack = ints(nnode);
  int* colDofs = ints(nnode);
  if (!room) {
    return false;
  }
  const int* Hp = nt.Hp;
  const int* Hrow = nt.Hrow;
  std::int64_t npat = 0, nlx = 0;
  for (int k = 0; k < nnode; k++) {
    nt.parent[k] = -1;
    flag[k] = k;
    count[k] = 0;
    colDofs[k] = 0;
    for (int e = Hp[k]; e < Hp[k + 1]; e++) {
      for (int i = Hrow[e]; i != k && flag[i] != k; i = nt.parent[i]) {
        if (nt.parent[i] == -1) {
          nt.parent[i] = k;
        }
        count[i]++;
        colDofs[i] += nt.nodeSize[k];
        flag[i] = k;
        npat++;
        nlx += nt.nodeSize[k] * nt.nodeSize[i];
      }
    }
  }
  // Work: scalar column j of node i has the later dofs of i and colDofs[i]
  // below it.
  std::int64_t flops = 0;
  for (int i = 0; i < nnode; i++) {
    for (int j = 0; j < nt.nodeSize[i]; j++) {
      const std::int64_t c = colDofs[i] + nt.nodeSize[i] - 1 - j;
      flops += c * c;
    }
  }
  nt.flops = flops;
  if (flops > kMaxFactorWork * (nnzJ + m->nM)) {
    return false;  // a dense clump of many bodies: left to CG
  }
  nt.Lp = ints(nnode + 1);
  nt.rowPtr = ints(nnode + 1);
  nt.Ldadr = ints(nnode + 1);
  nt.Li = ints(npat);
  nt.Loff = ints(npat);
  nt.rowPat = ints(npat);
  nt.rowSlot = ints(npat);
  nt.Lx = nums(nlx);
  nt.Linv = nums(nv);
  if (!room) {
    return false;
  }
  std::int64_t ndiag = 0;
  nt.Lp[0] = 0;
  for (int k = 0; k < nnode; k++) {
    nt.Lp[k + 1] = nt.Lp[k] + count[k];
    count[k] = nt.Lp[k];
    flag[k] = -1;
    nt.Ldadr[k] = static_cast<int>(ndiag);
    ndiag += nt.nodeSize[k] * nt.nodeSize[k];
  }
  nt.Ldadr[nnode] = static_cast<int>(ndiag);
  nt.Ldiag = nums(ndiag);
  if (!room) {
    return false;
  }
  int q = 0, lx = 0;
  for (int k = 0; k < nnode; k++) {
    flag[k] = k;
    int top = nnode;
    for (int e = Hp[k]; e < Hp[k + 1]; e++) {
      int len = 0;
      for (int i = Hrow[e]; i != k && flag[i] != k; i = nt.parent[i]) {
        colDofs[len++] = i;
        flag[i] = k;
      }
      while (len > 0) {
        stack[--top] = colDofs[--len];
      }
    }
    nt.rowPtr[k] = q;
    for (int t = top; t < nnode; t++) {
      const int i = stack[t];
      const int slot = count[i]++;
      nt.Li[slot] = k;
      nt.Loff[slot] = lx;
      lx += nt.nodeSize[k] * nt.nodeSize[i];
      nt.rowPat[q] = i;
      nt.rowSlot[q++] = slot;
    }
  }
  nt.rowPtr[nnode] = q;

  nt.dirty = ints(nnode);
  nt.y = nums(nv);
  nt.Y = nums(static_cast<std::int64_t>(kNodeDofs) * nv);
  nt.weight = nums(nefc);
  nt.assembled = nums(nefc);
  if (!room) {
    return false;
  }
  for (int k = 0; k < nnode; k++) {
    nt.dirty[k] = 0;
  }
  for (int i = 0; i < kNodeDofs * nv; i++) {
    nt.Y[i] = 0;
  }
  return true;
}

bool kx_newtonFactor(kxNewtonFactor& nt) {
  const bool reuse = nt.factored;
  nt.assemble();
  nt.factored = true;
  if (!nt.numeric(reuse)) {
    nt.factored = false;
    return false;
  }
  return true;
}
