// Planar pieces of tendon wrapping: the path around a circle and the
// segment-crossing test it uses to reject wrappings that fold over
// themselves.
#ifndef KIVARO_ENGINE_WRAP_H_
#define KIVARO_ENGINE_WRAP_H_

#include "kivaro.h"

// Shortest wrapping of the segment p0-p1 around the circle of radius r at
// the origin, on the side of the point side (2, may be null). Returns the arc
// length between the two tangent points written to out (4), or -1 when the
// straight segment is used.
kxNum kx_wrapCircle(kxNum out[4], const kxNum p0[2], const kxNum p1[2], const kxNum* side,
                    kxNum radius);

// True when the segments a0-a1 and b0-b1 intersect (both parameters in
// [0, 1]); parallel segments never do.
bool kx_segmentsCross(const kxNum a0[2], const kxNum a1[2], const kxNum b0[2], const kxNum b1[2]);

#endif  // KIVARO_ENGINE_WRAP_H_
