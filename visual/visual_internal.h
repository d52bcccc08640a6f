// Shared by the camera and perturbation code: mouse motion to a global
// direction and the camera's head and view direction.
#ifndef KIVARO_VISUAL_VISUAL_INTERNAL_H_
#define KIVARO_VISUAL_VISUAL_INTERNAL_H_

#include "kivaro.h"

// Mouse displacement (fractions of the window) of a rotate or move action
// as a vector (right, forward, up) of the horizontal view along forward,
// aligned to global axes with kxv_alignToCamera. Any other action is an
// engine error; res is then zero and the result false.
bool kxv_convert2D(kxNum res[3], int action, kxNum reldx, kxNum reldy, const kxNum forward[3]);

// kxv_cameraInModel and kxv_cameraInRoom that tell whether they succeeded,
// so that callers stop after a reported error.
bool kxv_eyesInModel(kxNum headpos[3], kxNum forward[3], const kxvScene* scn);
bool kxv_eyesInRoom(kxNum headpos[3], kxNum forward[3], const kxvScene* scn);

#endif  // KIVARO_VISUAL_VISUAL_INTERNAL_H_
