// Internals of the Newton solver that tests and measurements reach.
#ifndef KIVARO_ENGINE_CONSTRAINT_SOLVER_NEWTON_H_
#define KIVARO_ENGINE_CONSTRAINT_SOLVER_NEWTON_H_

#include "kivaro.h"

// Newton's iterations alone, from the current qacc (qacc_unc without warm
// start). False when the step is to be left to CG: no room on the stack
// for H and its factor, a factor costlier than the CG iterations it saves,
// or a failed pivot; qacc then holds the iterate reached.
bool kx_newtonIterations(const kxModel* m, kxData* d);

// The factor L L' of H = M + J' W J at the row pieces of the current
// qacc, multiplied out in dof order into LDL (nv x nv, row-major): H to
// rounding. With qacc0, H is first factored at the pieces of qacc0 and
// then refactored (as between Newton iterations, only what changed) at
// those of qacc. False (LDL zero) where kx_newtonIterations would refuse
// the factor.
bool kx_newtonFactorDense(const kxModel* m, kxData* d, const kxNum* qacc0, kxNum* LDL);

#endif  // KIVARO_ENGINE_CONSTRAINT_SOLVER_NEWTON_H_
