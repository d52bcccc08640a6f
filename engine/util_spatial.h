// Spatial algebra used inside the engine by kinematics, composite inertia and
// the recursive Newton-Euler pass. Spatial vectors are (rotation, translation);
// com-based inertias are (Ixx, Iyy, Izz, Ixy, Ixz, Iyz, m*dx, m*dy, m*dz, m).
// Results must not overlap the inputs.
#ifndef KIVARO_ENGINE_UTIL_SPATIAL_H_
#define KIVARO_ENGINE_UTIL_SPATIAL_H_

#include "kivaro.h"

// Motion cross product a x b: (a_rot x b_rot, a_rot x b_lin + a_lin x b_rot).
void kxu_motionCross(kxNum res[6], const kxNum a[6], const kxNum b[6]);

// Force cross product v x* f: (v_rot x f_rot + v_lin x f_lin, v_rot x f_lin).
void kxu_forceCross(kxNum res[6], const kxNum v[6], const kxNum f[6]);

// Com-based inertia of a body with principal inertia inert in the frame mat,
// centre of mass at dif from the reference point, and the given mass.
void kxu_comInertia(kxNum res[10], const kxNum inert[3], const kxNum mat[9], const kxNum dif[3],
                    kxNum mass);

// Spatial inertia times motion vector:
// res_rot = I vec_rot + (m d) x vec_lin, res_lin = m vec_lin + vec_rot x (m d).
void kxu_mulComInertia(kxNum res[6], const kxNum cinert[10], const kxNum vec[6]);

#endif  // KIVARO_ENGINE_UTIL_SPATIAL_H_
