// Fill-reducing order of the columns of a sparse symmetric factor over the
// dofs: the kinematic trees are ordered by minimum degree on the graph of
// the trees that constraint rows couple, each tree's dofs stay together,
// children before parents, so that the tree itself fills in nothing.
#ifndef KIVARO_ENGINE_CONSTRAINT_ORDERING_H_
#define KIVARO_ENGINE_CONSTRAINT_ORDERING_H_

#include "kivaro.h"

// order[k] = the dof at position k of the factor (nv ints). rows: nrows
// constraint rows whose columns couple their trees (one row of each set of
// rows sharing their columns is enough). Temporaries come from the stack;
// without room for them, or without rows coupling two trees, the order is
// the reversed dof order.
void kx_factorOrder(const kxModel* m, kxData* d, const int* rows, int nrows, int* order);

#endif  // KIVARO_ENGINE_CONSTRAINT_ORDERING_H_
