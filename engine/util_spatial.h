// Spatial algebra used inside the engine by kinematics, composite inertia and
// the recursive Newton-Euler pass. Spatial vectors are (rotation, translation);
// com-based inertias are (Ixx, Iyy, Izz, Ixy, Ixz, Iyz, m*dx, m*dy, m*dz, m).
// Results must not overlap the inputs. Inline: they sit in the innermost
// loops of the smooth dynamics.
#ifndef KIVARO_ENGINE_UTIL_SPATIAL_H_
#define KIVARO_ENGINE_UTIL_SPATIAL_H_

#include "kivaro.h"
#include "util_inline.h"

// Motion cross product a x b: (a_rot x b_rot, a_rot x b_lin + a_lin x b_rot).
inline void kxu_motionCross(kxNum res[6], const kxNum a[6], const kxNum b[6]) {
  kxNum tmp[3];
  kxi::cross(res, a, b);
  kxi::cross(res + 3, a, b + 3);
  kxi::cross(tmp, a + 3, b);
  kxi::addTo3(res + 3, tmp);
}

// Force cross product v x* f: (v_rot x f_rot + v_lin x f_lin, v_rot x f_lin).
inline void kxu_forceCross(kxNum res[6], const kxNum v[6], const kxNum f[6]) {
  kxNum tmp[3];
  kxi::cross(res, v, f);
  kxi::cross(tmp, v + 3, f + 3);
  kxi::addTo3(res, tmp);
  kxi::cross(res + 3, v, f + 3);
}

// Spatial inertia times motion vector:
// res_rot = I vec_rot + (m d) x vec_lin, res_lin = m vec_lin + vec_rot x (m d).
inline void kxu_mulComInertia(kxNum res[6], const kxNum cinert[10], const kxNum vec[6]) {
  const kxNum* w = vec;
  const kxNum* v = vec + 3;
  const kxNum* md = cinert + 6;
  const kxNum m = cinert[9];
  kxNum tmp[3];

  // Rotational inertia (Ixx, Iyy, Izz, Ixy, Ixz, Iyz) as a symmetric matrix.
  res[0] = cinert[0] * w[0] + cinert[3] * w[1] + cinert[4] * w[2];
  res[1] = cinert[3] * w[0] + cinert[1] * w[1] + cinert[5] * w[2];
  res[2] = cinert[4] * w[0] + cinert[5] * w[1] + cinert[2] * w[2];
  kxi::cross(tmp, md, v);
  kxi::addTo3(res, tmp);

  kxi::cross(tmp, w, md);
  res[3] = m * v[0] + tmp[0];
  res[4] = m * v[1] + tmp[1];
  res[5] = m * v[2] + tmp[2];
}

// Two lanes of plain IEEE arithmetic (no contraction, no reordering): each
// lane computes what the scalar form does, in the same order.
typedef kxNum kxPair __attribute__((vector_size(2 * sizeof(kxNum))));

// kxu_mulComInertia of one inertia applied to two motions at once, a in the
// first lane and b in the second: the same operations in the same order as
// the scalar form, so each lane has its bits.
inline void kxu_mulComInertia2(kxNum ra[6], kxNum rb[6], const kxNum cinert[10], const kxNum a[6],
                               const kxNum b[6]) {
  kxPair w[3], v[3];
  for (int k = 0; k < 3; k++) {
    w[k] = kxPair{a[k], b[k]};
    v[k] = kxPair{a[3 + k], b[3 + k]};
  }
  const kxPair c0 = {cinert[0], cinert[0]}, c1 = {cinert[1], cinert[1]};
  const kxPair c2 = {cinert[2], cinert[2]}, c3 = {cinert[3], cinert[3]};
  const kxPair c4 = {cinert[4], cinert[4]}, c5 = {cinert[5], cinert[5]};
  const kxPair md0 = {cinert[6], cinert[6]}, md1 = {cinert[7], cinert[7]};
  const kxPair md2 = {cinert[8], cinert[8]}, mass = {cinert[9], cinert[9]};
  kxPair res[6];
  res[0] = c0 * w[0] + c3 * w[1] + c4 * w[2];
  res[1] = c3 * w[0] + c1 * w[1] + c5 * w[2];
  res[2] = c4 * w[0] + c5 * w[1] + c2 * w[2];
  res[0] += md1 * v[2] - md2 * v[1];
  res[1] += md2 * v[0] - md0 * v[2];
  res[2] += md0 * v[1] - md1 * v[0];
  res[3] = mass * v[0] + (w[1] * md2 - w[2] * md1);
  res[4] = mass * v[1] + (w[2] * md0 - w[0] * md2);
  res[5] = mass * v[2] + (w[0] * md1 - w[1] * md0);
  for (int k = 0; k < 6; k++) {
    ra[k] = res[k][0];
    rb[k] = res[k][1];
  }
}

// Com-based inertia of a body with principal inertia inert in the frame mat,
// centre of mass at dif from the reference point, and the given mass:
// R diag(inert) R' about the centre of mass, moved to the reference point by
// the parallel-axis theorem, I + m (|d|^2 E - d d'). Element (i, j) of the
// rotated inertia is sum over k of (mat[3i + k] inert[k]) mat[3j + k]; the
// six elements are formed two at a time, each lane in that order.
inline void kxu_comInertia(kxNum res[10], const kxNum inert[3], const kxNum mat[9],
                           const kxNum dif[3], kxNum mass) {
  // Lanes: (0, 0) and (1, 1); (2, 2) and (0, 1); (0, 2) and (1, 2).
  constexpr int kI[6] = {0, 1, 2, 0, 0, 1};
  constexpr int kJ[6] = {0, 1, 2, 1, 2, 2};
  kxPair full[3];
  for (int p = 0; p < 3; p++) {
    const int ia = kI[2 * p], ja = kJ[2 * p], ib = kI[2 * p + 1], jb = kJ[2 * p + 1];
    kxPair sum = kxPair{mat[3 * ia], mat[3 * ib]} * kxPair{inert[0], inert[0]} *
                 kxPair{mat[3 * ja], mat[3 * jb]};
    for (int k = 1; k < 3; k++) {
      sum += kxPair{mat[3 * ia + k], mat[3 * ib + k]} * kxPair{inert[k], inert[k]} *
             kxPair{mat[3 * ja + k], mat[3 * jb + k]};
    }
    full[p] = sum;
  }
  const kxNum dx = dif[0], dy = dif[1], dz = dif[2];
  const kxPair m2 = {mass, mass};
  const kxPair diag01 =
      full[0] + m2 * (kxPair{dy, dx} * kxPair{dy, dx} + kxPair{dz, dz} * kxPair{dz, dz});
  const kxPair off = kxPair{full[1][1], full[2][0]} - m2 * kxPair{dx, dx} * kxPair{dy, dz};
  res[0] = diag01[0];
  res[1] = diag01[1];
  res[2] = full[1][0] + mass * (dx * dx + dy * dy);
  res[3] = off[0];
  res[4] = off[1];
  res[5] = full[2][1] - mass * dy * dz;
  res[6] = mass * dx;
  res[7] = mass * dy;
  res[8] = mass * dz;
  res[9] = mass;
}

#endif  // KIVARO_ENGINE_UTIL_SPATIAL_H_
