// Internal Jacobian routines for engine callers that work on the dof chain of
// one body rather than on whole 3 x nv rows.
#ifndef KIVARO_ENGINE_JACOBIAN_H_
#define KIVARO_ENGINE_JACOBIAN_H_

#include "kivaro.h"

// The dofs on the chain from body up to the world, in decreasing order, into
// chain (room for nv); returns their number. Bodies without dofs take the
// chain of their nearest ancestor with dofs; the world and invalid ids give 0.
int kx_bodyChain(const kxModel* m, int body, int* chain);

// Jacobian columns (3 x n each, either may be null) of the global point on
// body for the n dofs listed in chain, which must decrease strictly and hold
// every dof of the body's chain. Columns of listed dofs off the body's chain
// are zero.
void kx_jacChain(const kxModel* m, const kxData* d, kxNum* jacp, kxNum* jacr, const kxNum point[3],
                 int body, int n, const int* chain);

// res (nv) += scale (jacp' vecp + jacr' vecr), with jacp and jacr the
// Jacobians of the global point on body: the generalised force of a force
// vecp and a torque vecr acting there, or the moment arm of a length whose
// gradient in the point's position is vecp. Walks only the body's dof chain;
// either vector may be null.
void kx_addJacT(const kxModel* m, const kxData* d, kxNum* res, const kxNum point[3], int body,
                const kxNum vecp[3], const kxNum vecr[3], kxNum scale);

// Add the generalised forces of every non-zero row of xfrc_applied, acting at
// the body's centre of mass, to qfrc_target (nv).
void kx_xfrcAccumulate(const kxModel* m, kxData* d, kxNum* qfrc_target);

#endif  // KIVARO_ENGINE_JACOBIAN_H_
