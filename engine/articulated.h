// Articulated-body solve of M x = y for deep trees without constraint rows.
#ifndef KIVARO_ENGINE_ARTICULATED_H_
#define KIVARO_ENGINE_ARTICULATED_H_

#include "kivaro.h"

// 1 when the forward pass should solve qacc_unc by kx_solveArticulated and
// leave kx_factorM to the first kx_backsubM that needs it.
int kx_preferArticulated(const kxModel* m, const kxData* d);

// x = M^-1 y (nv each; x may equal y) in O(nv) from cdof, cinert and
// dof_armature, the state of kx_fwdPosition; temporaries from the stack.
void kx_solveArticulated(const kxModel* m, kxData* d, kxNum* x, const kxNum* y);

#endif  // KIVARO_ENGINE_ARTICULATED_H_
