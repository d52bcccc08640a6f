// The engine's own pseudo-random integer generator, so that sequences are the
// same on every platform whatever the C library's rand() does. kx_rand keeps
// a process-wide, unprotected state that callers on several threads share and
// race on; kx_randState serves callers that own their state (such as each
// data object's sensor-noise stream).
#ifndef KIVARO_ENGINE_RANDOM_H_
#define KIVARO_ENGINE_RANDOM_H_

#include "kxmodel.h"

// Largest value returned by kx_rand.
constexpr int kxRAND_MAX = 32767;

// Next integer in 0 .. kxRAND_MAX.
int kx_rand(void);

// Next integer in 0 .. kxRAND_MAX of a generator whose state the caller
// owns (the same sequence as kx_rand from the same state).
int kx_randState(unsigned* state);

// Restart the sequence; the state at load time is that of seed 1.
void kx_srand(unsigned seed);

// A standard-normal sample (and a second into num2 when given) drawn from a
// generator whose state the caller owns: the same sequence that
// kxu_standardNormal draws from the process-wide state. Re-entrant.
kxNum kx_standardNormalState(unsigned* state, kxNum* num2);

#endif  // KIVARO_ENGINE_RANDOM_H_
