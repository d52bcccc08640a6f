// Shared by the camera and perturbation code: mouse motion to a global
// direction.
#ifndef KIVARO_VISUAL_VISUAL_INTERNAL_H_
#define KIVARO_VISUAL_VISUAL_INTERNAL_H_

#include "kivaro.h"

// Mouse displacement (fractions of the window) of a rotate or move action
// as a vector (right, forward, up) of the horizontal view along forward,
// aligned to global axes with kxv_alignToCamera. Any other action is an
// engine error; res is then zero and the result false.
bool kxv_convert2D(kxNum res[3], int action, kxNum reldx, kxNum reldy, const kxNum forward[3]);

#endif  // KIVARO_VISUAL_VISUAL_INTERNAL_H_
