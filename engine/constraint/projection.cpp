// Projection of the dense problem into constraint space:
//   AR = J M^-1 J' + diag(R) = B B' + diag(R),   B = J L^-1 D^-1/2  (M = L' D L),
// and the elimination of the equality rows e from the others f:
//   fc_AR = A_ff - A_fe A_ee^-1 A_ef,   fc_e_rect = A_fe A_ee^-1,
// with A_ee = C C' factored into e_ARchol. Rows of different islands are
// not coupled: each island gets its own blocks (kxIslandBlocks), and no
// work is spent on the pairs between islands.
#include <cstddef>

#include "constants.h"
#include "constraint/constraint.h"
#include "invariants.h"
#include "kivaro.h"
#include "layout.h"
#include "stack.h"

namespace {

// Rows of B = J L^-1 D^-1/2 (J L^-1 = (L'^-1 J')'), as kx_backsubM2 forms
// them, but over each row's support only: the support is closed under dof
// ancestors, so the solve with L' never leaves it, and the same operations
// run in the same order as over all nv columns, of which only the support
// is ever read. Entries outside the supports are left unset.
void halfSolveRows(const kxModel* m, kxData* d, kxNum* B) {
  if (d->factor_pending) {
    kx_factorM(m, d);
  }
  const int nv = m->nv;
  const kxNum* qLD = d->qLD;
  for (int r = 0; r < d->nefc; r++) {
    const kxNum* J = d->efc_J + static_cast<std::ptrdiff_t>(r) * nv;
    kxNum* x = B + static_cast<std::ptrdiff_t>(r) * nv;
    const int* col = d->efc_colind + d->efc_rowadr[r];
    const int n = d->efc_rownnz[r];
    for (int k = 0; k < n; k++) {
      x[col[k]] = J[col[k]];
    }
    kx_solveLtOnList(m, qLD, x, col, n);
    for (int k = 0; k < n; k++) {
      x[col[k]] *= d->qLDiagSqrtInv[col[k]];
    }
  }
}

// The blocks of one island (n rows, ne of them equalities) from the rows of
// B and the column lists; work holds ne + 1 numbers.
void projectIsland(const kxModel* m, kxData* d, const kxIslandBlocks& island, const kxNum* B,
                   const int* coladr, const int* colcnt, const int* colrows, const int* local,
                   kxNum* work) {
  const int nv = m->nv;
  const int n = island.nrow;
  const int ne = island.ne;
  kxNum* AR = island.AR;
  kxu_zero(AR, n * n);
  for (int li = 0; li < n; li++) {
    const int i = island.rows[li];
    const kxNum* bi = B + static_cast<std::ptrdiff_t>(i) * nv;
    kxNum* row = AR + static_cast<std::ptrdiff_t>(li) * n;
    const int* col = d->efc_colind + d->efc_rowadr[i];
    for (int k = 0; k < d->efc_rownnz[i]; k++) {
      const int c = col[k];
      const kxNum bic = bi[c];
      const int* rows = colrows + coladr[c];
      for (int q = 0; q < colcnt[c]; q++) {
        row[local[rows[q]]] += bic * B[static_cast<std::ptrdiff_t>(rows[q]) * nv + c];
      }
    }
    row[li] += d->efc_R[i];
  }

  const int nfc = n - ne;
  if (ne == 0) {
    kxu_copy(island.fcAR, AR, n * n);
    return;
  }
  kxNum* chol = island.chol;
  for (int i = 0; i < ne; i++) {
    kxu_copy(chol + i * ne, AR + i * n, ne);
  }
  kxu_cholFactor(chol, work, ne, kxMINVAL, 0, nullptr);
  if (nfc == 0) {
    return;
  }

  // Rows of C^-1 A_ef, one per non-equality row, then the Schur complement
  // A_ff - (C^-1 A_ef)' (C^-1 A_ef), then the backward phase.
  kxNum* rect = island.rect;
  for (int j = 0; j < nfc; j++) {
    kxu_cholBacksub(rect + j * ne, chol, AR + (ne + j) * n, ne, 1, 1);
  }
  kxNum* fc = island.fcAR;
  for (int i = 0; i < nfc; i++) {
    const kxNum* ri = rect + i * ne;
    for (int j = 0; j <= i; j++) {
      const kxNum v = AR[(ne + i) * n + ne + j] - kxu_dot(ri, rect + j * ne, ne);
      fc[i * nfc + j] = fc[j * nfc + i] = v;
    }
  }
  kxu_cholBacksub(rect, chol, rect, ne, nfc, 2);
}

}  // namespace

void kx_projectConstraint(const kxModel* m, kxData* d) {
  kxEntryCheck entry(d);
  const int nefc = d->nefc;
  const int ne = d->ne;
  const int nv = m->nv;
  if (kx_isSparse(m) || nefc == 0) {
    return;
  }
  if (!kx_dataDense(d)) {
    kxu_error("kxData made for a sparse solver has no dense constraint matrices: make it again");
    return;
  }
  kxStackFrame frame(d);
  int nnz = 0;
  for (int i = 0; i < nefc; i++) {
    nnz += d->efc_rownnz[i];
  }
  kxNum* B = frame.alloc(nefc * nv + ne + 1);
  int* coladr = frame.allocInt(2 * nv + 1);
  int* colrows = frame.allocInt(nnz + nefc + 1);
  if (!B || !coladr || !colrows) {
    kxu_zero(d->efc_AR, nefc * nefc);
    kxu_zero(d->fc_AR, (nefc - ne) * (nefc - ne));
    return;
  }

  // Rows of B: the half solve keeps each row inside its support, which is
  // closed under dof ancestors. AR(i, j) = sum of B_i[c] B_j[c] over the
  // columns c of both supports: row i of AR gathers, for each column of its
  // support, the rows that share that column (listed in increasing order),
  // so the work is the number of row pairs that share dofs, not nefc^2 nv.
  // Both (i, j) and (j, i) sum the same products in increasing column
  // order, so AR is exactly symmetric.
  halfSolveRows(m, d, B);
  int* colcnt = coladr + nv;
  for (int c = 0; c < nv; c++) {
    colcnt[c] = 0;
  }
  for (int i = 0; i < nefc; i++) {
    const int* col = d->efc_colind + d->efc_rowadr[i];
    for (int k = 0; k < d->efc_rownnz[i]; k++) {
      colcnt[col[k]]++;
    }
  }
  for (int c = 0, adr = 0; c < nv; c++) {
    coladr[c] = adr;
    adr += colcnt[c];
    colcnt[c] = 0;
  }
  for (int i = 0; i < nefc; i++) {
    const int* col = d->efc_colind + d->efc_rowadr[i];
    for (int k = 0; k < d->efc_rownnz[i]; k++) {
      const int c = col[k];
      colrows[coladr[c] + colcnt[c]++] = i;
    }
  }
  // Each island's rows index its own block: local[i] is row i's place in
  // its island. Rows of different islands share no column, so the gather
  // below never leaves the island.
  int* local = colrows + nnz;
  for (int k = 0; k < d->nisland; k++) {
    const int* rows = d->island_efcind + d->island_efcadr[k];
    for (int q = 0; q < d->island_efcnum[k]; q++) {
      local[rows[q]] = q;
    }
  }
  kxIslandBlocks island(d);
  for (int k = 0; k < d->nisland; k++) {
    island.next(k);
    projectIsland(m, d, island, B, coladr, colcnt, colrows, local, B + nefc * nv);
  }
}
