// The width of a joint in the position and velocity vectors by kxJointType:
// a free joint has 7 coordinates (position and unit quaternion) and 6 dofs,
// a ball joint 4 and 3, a slide or hinge 1 and 1.
#ifndef KIVARO_ENGINE_JOINT_WIDTH_H_
#define KIVARO_ENGINE_JOINT_WIDTH_H_

#include "kivaro.h"

constexpr int kx_jointNq(int type) {
  return type == kxJNT_FREE ? 7 : type == kxJNT_BALL ? 4 : 1;
}

constexpr int kx_jointNv(int type) {
  return type == kxJNT_FREE ? 6 : type == kxJNT_BALL ? 3 : 1;
}

#endif  // KIVARO_ENGINE_JOINT_WIDTH_H_
