// The engine's invariants at stage boundaries (invariants.h).
#include "invariants.h"

#include "constants.h"
#include "constraint/constraint.h"

void kx_assertConstraintRows(const kxModel* m, const kxData* d) {
#ifdef KIVARO_ASSERTIONS
  kxASSERT(d->ncon >= 0 && d->ncon <= m->nconmax, "more contacts than nconmax");
  kxASSERT(d->nefc >= 0 && d->nefc <= m->njmax, "more constraint rows than njmax");
  kxASSERT(d->ne >= 0 && d->nf >= 0 && d->ne + d->nf <= d->nefc, "row counts out of order");
  if (!kx_isSparse(m)) {
    return;
  }
  const int nv = m->nv;
  for (int r = 0; r < d->nefc; r++) {
    const int adr = d->efc_rowadr[r], nnz = d->efc_rownnz[r];
    kxASSERT(nnz >= 0 && nnz <= nv, "a sparse row longer than nv");
    kxASSERT(adr >= 0 && static_cast<long long>(adr) + nnz <= static_cast<long long>(m->njmax) * nv,
             "a sparse row outside the Jacobian's storage");
    // Rows copied from a dense Jacobian list their columns upwards, rows
    // built on a dof chain (kx_mergeDofChains) downwards, leaf first: either
    // way strictly, so that no column repeats.
    const int* col = d->efc_colind + adr;
    const bool up = nnz < 2 || col[0] < col[1];
    for (int k = 0; k < nnz; k++) {
      kxASSERT(col[k] >= 0 && col[k] < nv, "a sparse column outside [0, nv)");
      kxASSERT(k == 0 || (up ? col[k - 1] < col[k] : col[k - 1] > col[k]),
               "sparse columns not strictly sorted");
    }
  }
#else
  (void)m;
  (void)d;
#endif
}

void kx_assertPivots(const kxModel* m, const kxData* d) {
#ifdef KIVARO_ASSERTIONS
  for (int i = 0; i < m->nv; i++) {
    kxASSERT(!(d->qLD[m->dof_Madr[i]] < kxMINVAL), "a pivot of the factorisation below kxMINVAL");
  }
#else
  (void)m;
  (void)d;
#endif
}
