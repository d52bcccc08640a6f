// Completion of a contact frame from the normal a collider reports.
#ifndef KIVARO_ENGINE_CONTACT_FRAME_H_
#define KIVARO_ENGINE_CONTACT_FRAME_H_

#include "kivaro.h"

// frame rows: normal (made unit), preferred tangent or zero (made unit and
// perpendicular to the normal), and their cross product.
void kx_contactFrame(kxNum frame[9]);

#endif  // KIVARO_ENGINE_CONTACT_FRAME_H_
