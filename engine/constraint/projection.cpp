// Projection of the dense problem into constraint space:
//   AR = J M^-1 J' + diag(R) = B B' + diag(R),   B = J L^-1 D^-1/2  (M = L' D L),
// and the elimination of the equality rows e from the others f:
//   fc_AR = A_ff - A_fe A_ee^-1 A_ef,   fc_e_rect = A_fe A_ee^-1,
// with A_ee = C C' factored into e_ARchol.
#include <cstddef>

#include "constants.h"
#include "constraint/constraint.h"
#include "kivaro.h"
#include "stack.h"

void kx_projectConstraint(const kxModel* m, kxData* d) {
  const int nefc = d->nefc;
  const int ne = d->ne;
  const int nv = m->nv;
  if (kx_isSparse(m) || nefc == 0) {
    return;
  }
  kxStackFrame frame(d);
  kxNum* B = frame.alloc(nefc * nv + ne + 1);
  if (!B) {
    kxu_zero(d->efc_AR, nefc * nefc);
    kxu_zero(d->fc_AR, (nefc - ne) * (nefc - ne));
    return;
  }

  // Rows of B: the half solve keeps each row inside its support, which is
  // closed under dof ancestors, so AR(i, j) needs only row i's support.
  kx_backsubM2(m, d, B, d->efc_J, nefc);
  kxNum* AR = d->efc_AR;
  for (int i = 0; i < nefc; i++) {
    const kxNum* bi = B + static_cast<std::ptrdiff_t>(i) * nv;
    const int* col = d->efc_colind + d->efc_rowadr[i];
    const int n = d->efc_rownnz[i];
    for (int j = 0; j <= i; j++) {
      const kxNum* bj = B + static_cast<std::ptrdiff_t>(j) * nv;
      kxNum sum = 0;
      for (int k = 0; k < n; k++) {
        sum += bi[col[k]] * bj[col[k]];
      }
      AR[i * nefc + j] = AR[j * nefc + i] = sum;
    }
    AR[i * nefc + i] += d->efc_R[i];
  }

  const int nfc = nefc - ne;
  if (ne == 0) {
    kxu_copy(d->fc_AR, AR, nefc * nefc);
    return;
  }
  kxNum* chol = d->e_ARchol;
  for (int i = 0; i < ne; i++) {
    kxu_copy(chol + i * ne, AR + i * nefc, ne);
  }
  kxu_cholFactor(chol, B + nefc * nv, ne, kxMINVAL, 0, nullptr);
  if (nfc == 0) {
    return;
  }

  // Rows of C^-1 A_ef, one per non-equality row, then the Schur complement
  // A_ff - (C^-1 A_ef)' (C^-1 A_ef), then the backward phase.
  kxNum* rect = d->fc_e_rect;
  for (int j = 0; j < nfc; j++) {
    kxu_cholBacksub(rect + j * ne, chol, AR + (ne + j) * nefc, ne, 1, 1);
  }
  kxNum* fc = d->fc_AR;
  for (int i = 0; i < nfc; i++) {
    const kxNum* ri = rect + i * ne;
    for (int j = 0; j <= i; j++) {
      const kxNum v = AR[(ne + i) * nefc + ne + j] - kxu_dot(ri, rect + j * ne, ne);
      fc[i * nfc + j] = fc[j * nfc + i] = v;
    }
  }
  kxu_cholBacksub(rect, chol, rect, ne, nfc, 2);
}
