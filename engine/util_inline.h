// Inline forms of the small vector and matrix utilities, for the engine's
// own hot loops: a call to an exported kxu_ function from another file is a
// real call that the compiler cannot inline. The exported kxu_ functions are
// defined by these, so both give the same results bit for bit.
//
// Element-wise functions accept a result that is the same array as an input:
// each element is read before it is written, in increasing index order.
#ifndef KIVARO_ENGINE_UTIL_INLINE_H_
#define KIVARO_ENGINE_UTIL_INLINE_H_

#include <cmath>
#include <cstddef>
#include <cstring>

#include "constants.h"
#include "kivaro.h"

namespace kxi {

// NaN, or beyond +-1e10 (infinities included): the bad-value test.
inline bool isBad(kxNum x) {
  return x != x || x > 1e10 || x < -1e10;
}

//---------------------------------- 3-vectors ---------------------------------

inline void zero3(kxNum res[3]) {
  res[0] = 0;
  res[1] = 0;
  res[2] = 0;
}

inline void copy3(kxNum res[3], const kxNum data[3]) {
  res[0] = data[0];
  res[1] = data[1];
  res[2] = data[2];
}

inline void scl3(kxNum res[3], const kxNum vec[3], kxNum scl) {
  res[0] = vec[0] * scl;
  res[1] = vec[1] * scl;
  res[2] = vec[2] * scl;
}

inline void add3(kxNum res[3], const kxNum vec1[3], const kxNum vec2[3]) {
  res[0] = vec1[0] + vec2[0];
  res[1] = vec1[1] + vec2[1];
  res[2] = vec1[2] + vec2[2];
}

inline void sub3(kxNum res[3], const kxNum vec1[3], const kxNum vec2[3]) {
  res[0] = vec1[0] - vec2[0];
  res[1] = vec1[1] - vec2[1];
  res[2] = vec1[2] - vec2[2];
}

inline void addTo3(kxNum res[3], const kxNum vec[3]) {
  res[0] += vec[0];
  res[1] += vec[1];
  res[2] += vec[2];
}

inline void addToScl3(kxNum res[3], const kxNum vec[3], kxNum scl) {
  res[0] += vec[0] * scl;
  res[1] += vec[1] * scl;
  res[2] += vec[2] * scl;
}

inline void addScl3(kxNum res[3], const kxNum vec1[3], const kxNum vec2[3], kxNum scl) {
  res[0] = vec1[0] + vec2[0] * scl;
  res[1] = vec1[1] + vec2[1] * scl;
  res[2] = vec1[2] + vec2[2] * scl;
}

inline kxNum dot3(const kxNum vec1[3], const kxNum vec2[3]) {
  return vec1[0] * vec2[0] + vec1[1] * vec2[1] + vec1[2] * vec2[2];
}

// mat vec and mat' vec for a 3x3 mat.
inline void rotVecMat(kxNum res[3], const kxNum vec[3], const kxNum mat[9]) {
  res[0] = mat[0] * vec[0] + mat[1] * vec[1] + mat[2] * vec[2];
  res[1] = mat[3] * vec[0] + mat[4] * vec[1] + mat[5] * vec[2];
  res[2] = mat[6] * vec[0] + mat[7] * vec[1] + mat[8] * vec[2];
}

inline void rotVecMatT(kxNum res[3], const kxNum vec[3], const kxNum mat[9]) {
  res[0] = mat[0] * vec[0] + mat[3] * vec[1] + mat[6] * vec[2];
  res[1] = mat[1] * vec[0] + mat[4] * vec[1] + mat[7] * vec[2];
  res[2] = mat[2] * vec[0] + mat[5] * vec[1] + mat[8] * vec[2];
}

inline void cross(kxNum res[3], const kxNum a[3], const kxNum b[3]) {
  res[0] = a[1] * b[2] - a[2] * b[1];
  res[1] = a[2] * b[0] - a[0] * b[2];
  res[2] = a[0] * b[1] - a[1] * b[0];
}

inline kxNum norm3(const kxNum vec[3]) {
  return std::sqrt(vec[0] * vec[0] + vec[1] * vec[1] + vec[2] * vec[2]);
}

inline kxNum dist3(const kxNum pos1[3], const kxNum pos2[3]) {
  const kxNum dif[3] = {pos1[0] - pos2[0], pos1[1] - pos2[1], pos1[2] - pos2[2]};
  return std::sqrt(dif[0] * dif[0] + dif[1] * dif[1] + dif[2] * dif[2]);
}

// Scales vec to unit length and returns its former length; a vector shorter
// than kxMINVAL becomes (1, 0, 0).
inline kxNum normalize3(kxNum vec[3]) {
  const kxNum norm = std::sqrt(vec[0] * vec[0] + vec[1] * vec[1] + vec[2] * vec[2]);
  if (norm < kxMINVAL) {
    vec[0] = 1;
    vec[1] = 0;
    vec[2] = 0;
  } else {
    const kxNum scl = 1 / norm;
    vec[0] *= scl;
    vec[1] *= scl;
    vec[2] *= scl;
  }
  return norm;
}

//---------------------------------- n-vectors ---------------------------------

inline void zero(kxNum* res, int n) {
  if (n > 0) {
    std::memset(res, 0, static_cast<std::size_t>(n) * sizeof(kxNum));
  }
}

// A copy onto itself is a no-op; memmove keeps other overlaps defined.
inline void copy(kxNum* res, const kxNum* data, int n) {
  if (n > 0 && res != data) {
    std::memmove(res, data, static_cast<std::size_t>(n) * sizeof(kxNum));
  }
}

inline void scl(kxNum* res, const kxNum* vec, kxNum scl, int n) {
  for (int i = 0; i < n; i++) {
    res[i] = vec[i] * scl;
  }
}

inline void add(kxNum* res, const kxNum* vec1, const kxNum* vec2, int n) {
  for (int i = 0; i < n; i++) {
    res[i] = vec1[i] + vec2[i];
  }
}

inline void sub(kxNum* res, const kxNum* vec1, const kxNum* vec2, int n) {
  for (int i = 0; i < n; i++) {
    res[i] = vec1[i] - vec2[i];
  }
}

inline void addTo(kxNum* res, const kxNum* vec, int n) {
  for (int i = 0; i < n; i++) {
    res[i] += vec[i];
  }
}

inline void addToScl(kxNum* res, const kxNum* vec, kxNum scl, int n) {
  for (int i = 0; i < n; i++) {
    res[i] += vec[i] * scl;
  }
}

inline void addScl(kxNum* res, const kxNum* vec1, const kxNum* vec2, kxNum scl, int n) {
  for (int i = 0; i < n; i++) {
    res[i] = vec1[i] + vec2[i] * scl;
  }
}

// One running sum in index order, so that a result never depends on how the
// loop is split; the products themselves may be computed in parallel.
inline kxNum dot(const kxNum* vec1, const kxNum* vec2, int n) {
  kxNum res = 0;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    res += vec1[i] * vec2[i];
    res += vec1[i + 1] * vec2[i + 1];
    res += vec1[i + 2] * vec2[i + 2];
    res += vec1[i + 3] * vec2[i + 3];
  }
  for (; i < n; i++) {
    res += vec1[i] * vec2[i];
  }
  return res;
}

// Four running sums over the elements i = 0, 1, 2, 3 mod 4, added as
// (s0 + s1) + (s2 + s3): independent additions instead of one dependent
// chain, for the long rows of the dense solvers. Its last bits differ from
// dot's; for a given n the order of every operation is fixed, so the same
// build gives the same bits.
inline kxNum dotSplit(const kxNum* vec1, const kxNum* vec2, int n) {
  kxNum s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += vec1[i] * vec2[i];
    s1 += vec1[i + 1] * vec2[i + 1];
    s2 += vec1[i + 2] * vec2[i + 2];
    s3 += vec1[i + 3] * vec2[i + 3];
  }
  for (; i < n; i++) {
    s0 += vec1[i] * vec2[i];
  }
  return (s0 + s1) + (s2 + s3);
}

inline kxNum min(kxNum a, kxNum b) {
  return a <= b ? a : b;
}

inline kxNum max(kxNum a, kxNum b) {
  return a >= b ? a : b;
}

inline kxNum sign(kxNum x) {
  return x < 0 ? -1 : (x > 0 ? 1 : 0);
}

//---------------------------------- matrices ----------------------------------

inline void mulMatVec(kxNum* res, const kxNum* mat, const kxNum* vec, int nr, int nc) {
  for (int i = 0; i < nr; i++) {
    res[i] = dot(mat + static_cast<std::size_t>(i) * nc, vec, nc);
  }
}

// res = sum over rows i of vec(i) * row i.
inline void mulMatTVec(kxNum* res, const kxNum* mat, const kxNum* vec, int nr, int nc) {
  zero(res, nc);
  for (int i = 0; i < nr; i++) {
    if (vec[i] != 0) {
      addToScl(res, mat + static_cast<std::size_t>(i) * nc, vec[i], nc);
    }
  }
}

// res (c1 x c2) = mat1' mat2 for mat1 of r1 x c1 and mat2 of r1 x c2: rows
// of mat2 added in row order, each scaled by a non-zero entry of mat1.
inline void mulMatTMat(kxNum* res, const kxNum* mat1, const kxNum* mat2, int r1, int c1, int c2) {
  zero(res, c1 * c2);
  for (int i = 0; i < r1; i++) {
    const kxNum* row2 = mat2 + static_cast<std::size_t>(i) * c2;
    for (int j = 0; j < c1; j++) {
      const kxNum scl = mat1[static_cast<std::size_t>(i) * c1 + j];
      if (scl != 0) {
        addToScl(res + static_cast<std::size_t>(j) * c2, row2, scl, c2);
      }
    }
  }
}

//---------------------------------- quaternions -------------------------------

inline void mulQuat(kxNum res[4], const kxNum quat1[4], const kxNum quat2[4]) {
  const kxNum w1 = quat1[0], x1 = quat1[1], y1 = quat1[2], z1 = quat1[3];
  const kxNum w2 = quat2[0], x2 = quat2[1], y2 = quat2[2], z2 = quat2[3];
  res[0] = w1 * w2 - x1 * x2 - y1 * y2 - z1 * z2;
  res[1] = w1 * x2 + x1 * w2 + y1 * z2 - z1 * y2;
  res[2] = w1 * y2 - x1 * z2 + y1 * w2 + z1 * x2;
  res[3] = w1 * z2 + x1 * y2 - y1 * x2 + z1 * w2;
}

inline void quat2Mat(kxNum res[9], const kxNum quat[4]) {
  const kxNum q00 = quat[0] * quat[0], q01 = quat[0] * quat[1], q02 = quat[0] * quat[2];
  const kxNum q03 = quat[0] * quat[3], q11 = quat[1] * quat[1], q12 = quat[1] * quat[2];
  const kxNum q13 = quat[1] * quat[3], q22 = quat[2] * quat[2], q23 = quat[2] * quat[3];
  const kxNum q33 = quat[3] * quat[3];
  res[0] = q00 + q11 - q22 - q33;
  res[4] = q00 - q11 + q22 - q33;
  res[8] = q00 - q11 - q22 + q33;
  res[1] = 2 * (q12 - q03);
  res[2] = 2 * (q13 + q02);
  res[3] = 2 * (q12 + q03);
  res[5] = 2 * (q23 - q01);
  res[6] = 2 * (q13 - q02);
  res[7] = 2 * (q23 + q01);
}

inline void rotVecQuat(kxNum res[3], const kxNum vec[3], const kxNum quat[4]) {
  kxNum mat[9];
  quat2Mat(mat, quat);
  rotVecMat(res, vec, mat);
}

// quat = normalise(quat * exp(vel scale / 2)), vel in the local frame: the
// rotation by |vel| scale about vel / |vel| (kxu_quatIntegrate), inline for
// the position update of every ball and free joint.
inline void quatIntegrate(kxNum quat[4], const kxNum vel[3], kxNum scale) {
  kxNum axis[3] = {vel[0], vel[1], vel[2]};
  const kxNum angle = normalize3(axis) * scale;
  const kxNum s = std::sin(angle * 0.5);
  const kxNum rot[4] = {std::cos(angle * 0.5), axis[0] * s, axis[1] * s, axis[2] * s};
  kxNum res[4];
  mulQuat(res, quat, rot);
  const kxNum norm = std::sqrt(dot(res, res, 4));
  if (norm < kxMINVAL) {
    quat[0] = 1;
    quat[1] = quat[2] = quat[3] = 0;
  } else {
    const kxNum scl = 1 / norm;
    for (int i = 0; i < 4; i++) {
      quat[i] = res[i] * scl;
    }
  }
}

}  // namespace kxi

#endif  // KIVARO_ENGINE_UTIL_INLINE_H_
