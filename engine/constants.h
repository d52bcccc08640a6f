// Numerical constants shared across the engine.
#ifndef KIVARO_ENGINE_CONSTANTS_H_
#define KIVARO_ENGINE_CONSTANTS_H_

#include "kivaro.h"

// The floor below which a norm, mass, pivot, discriminant or divisor counts
// as zero: a division by it is not taken, or it is raised to this value.
constexpr kxNum kxMINVAL = 1e-14;

constexpr kxNum kxPI = 3.14159265358979323846;

#endif  // KIVARO_ENGINE_CONSTANTS_H_
