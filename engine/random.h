// The engine's own pseudo-random integer generator, so that sequences are the
// same on every platform whatever the C library's rand() does. Process-wide,
// unprotected state: callers on several threads share and race on it.
#ifndef KIVARO_ENGINE_RANDOM_H_
#define KIVARO_ENGINE_RANDOM_H_

// Largest value returned by kx_rand.
constexpr int kxRAND_MAX = 32767;

// Next integer in 0 .. kxRAND_MAX.
int kx_rand(void);

// Next integer in 0 .. kxRAND_MAX of a generator whose state the caller
// owns (the same sequence as kx_rand from the same state).
int kx_randState(unsigned* state);

// Restart the sequence; the state at load time is that of seed 1.
void kx_srand(unsigned seed);

#endif  // KIVARO_ENGINE_RANDOM_H_
