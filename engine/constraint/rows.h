// Internal interface between the row builders: the work arrays they share,
// the contact rows (built in rows_contact.cpp) and the grouping of a
// contact's rows.
#ifndef KIVARO_ENGINE_CONSTRAINT_ROWS_H_
#define KIVARO_ENGINE_CONSTRAINT_ROWS_H_

#include "kivaro.h"
#include "kxassert.h"

// Work arrays shared by the builders, taken once per kx_makeConstraint.
struct kxRowScratch {
  kxNum* jp1;  // 3 x nv translational Jacobian of the first body
  kxNum* jr1;  // 3 x nv rotational
  kxNum* jp2;  // second body
  kxNum* jr2;
  kxNum* rows;  // 6 x nv block of rows
  kxNum* pair;  // 2 x nv pyramid pair
  int* chain;   // nv dofs
  int* from;    // per chain dof: 1 on body 1's chain only, 2 on body 2's, 3 on both
};

// kx_mergeDofChains, and for each dof of the list the chains it is on.
int kx_mergeChainsFrom(const kxModel* m, int* dofs, int* from, int body1, int body2);

// Contact rows of the dense solvers (through kx_addConstraint) and of the
// sparse solvers (in place, complete with diagonal and solver parameters).
void kx_denseContactRows(const kxModel* m, kxData* d, const kxRowScratch& s);
void kx_sparseContactRows(const kxModel* m, kxData* d, const kxRowScratch& s);

// Rows from r on that belong to one contact: a contact's rows lie one after
// another (all 2 (dim - 1) of a pyramid, dim of an elliptic cone), and in
// the sparse layout they share one column list; every other row stands
// alone. r must be the first row of its group.
inline int kx_sharedRows(const kxData* d, int r) {
  const int type = d->efc_type[r];
  int size = 1;
  if (type == kxCNSTR_CONTACT_PYRAMIDAL) {
    size = 2 * (d->contact[d->efc_id[r]].dim - 1);
  } else if (type == kxCNSTR_CONTACT_ELLIPTIC) {
    size = d->contact[d->efc_id[r]].dim;
  }
  kxASSERT(r + size <= d->nefc, "a contact's rows are all present");
  return size;
}

#endif  // KIVARO_ENGINE_CONSTRAINT_ROWS_H_
