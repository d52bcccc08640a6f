// Contact frames: colliders hand over the unit normal in row 0 and a
// preferred tangent, or zero, in row 1; the remaining rows are derived here.
#include "contact_frame.h"

#include "kivaro.h"
#include "util_inline.h"

void kx_contactFrame(kxNum frame[9]) {
  // Colliders always produce unit normals; a short one is a collider bug.
  if (kxi::normalize3(frame) < 0.5) {
    kxu_error("xaxis of contact frame undefined");
    return;
  }

  // Default tangent: y unless the normal is close to y, then z.
  kxNum* tangent = frame + 3;
  if (kxi::norm3(tangent) < 0.5) {
    const bool nearY = frame[1] <= -0.5 || frame[1] >= 0.5;
    tangent[0] = 0;
    tangent[1] = nearY ? 0 : 1;
    tangent[2] = nearY ? 1 : 0;
  }

  // Gram-Schmidt against the normal, then the right-handed third axis.
  kxi::addToScl3(tangent, frame, -kxi::dot3(tangent, frame));
  kxi::normalize3(tangent);
  kxi::cross(frame + 6, frame, tangent);
}
