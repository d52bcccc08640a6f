// Vector utilities: fixed-size 3-vectors and dense n-vectors.
//
// Element-wise functions accept a result that is the same array as an input:
// each element is read before it is written, in increasing index order. The
// loops are plain so that the compiler may vectorize them; without fast-math
// and without contraction the results are those of the scalar loops.
#include <cmath>
#include <cstring>

#include "constants.h"
#include "kivaro.h"

// Below this norm a vector has no usable direction.

//---------------------------------- 3-vectors ---------------------------------

void kxu_zero3(kxNum res[3]) {
  res[0] = 0;
  res[1] = 0;
  res[2] = 0;
}

void kxu_copy3(kxNum res[3], const kxNum data[3]) {
  res[0] = data[0];
  res[1] = data[1];
  res[2] = data[2];
}

void kxu_scl3(kxNum res[3], const kxNum vec[3], kxNum scl) {
  res[0] = vec[0] * scl;
  res[1] = vec[1] * scl;
  res[2] = vec[2] * scl;
}

void kxu_add3(kxNum res[3], const kxNum vec1[3], const kxNum vec2[3]) {
  res[0] = vec1[0] + vec2[0];
  res[1] = vec1[1] + vec2[1];
  res[2] = vec1[2] + vec2[2];
}

void kxu_sub3(kxNum res[3], const kxNum vec1[3], const kxNum vec2[3]) {
  res[0] = vec1[0] - vec2[0];
  res[1] = vec1[1] - vec2[1];
  res[2] = vec1[2] - vec2[2];
}

void kxu_addTo3(kxNum res[3], const kxNum vec[3]) {
  res[0] += vec[0];
  res[1] += vec[1];
  res[2] += vec[2];
}

void kxu_addToScl3(kxNum res[3], const kxNum vec[3], kxNum scl) {
  res[0] += vec[0] * scl;
  res[1] += vec[1] * scl;
  res[2] += vec[2] * scl;
}

void kxu_addScl3(kxNum res[3], const kxNum vec1[3], const kxNum vec2[3], kxNum scl) {
  res[0] = vec1[0] + vec2[0] * scl;
  res[1] = vec1[1] + vec2[1] * scl;
  res[2] = vec1[2] + vec2[2] * scl;
}

// A degenerate vector becomes (1, 0, 0); the small former norm is returned so
// that the caller can tell.
kxNum kxu_normalize3(kxNum vec[3]) {
  kxNum norm = std::sqrt(vec[0] * vec[0] + vec[1] * vec[1] + vec[2] * vec[2]);
  if (norm < kxMINVAL) {
    vec[0] = 1;
    vec[1] = 0;
    vec[2] = 0;
  } else {
    kxNum scl = 1 / norm;
    vec[0] *= scl;
    vec[1] *= scl;
    vec[2] *= scl;
  }
  return norm;
}

kxNum kxu_norm3(const kxNum vec[3]) {
  return std::sqrt(vec[0] * vec[0] + vec[1] * vec[1] + vec[2] * vec[2]);
}

kxNum kxu_dot3(const kxNum vec1[3], const kxNum vec2[3]) {
  return vec1[0] * vec2[0] + vec1[1] * vec2[1] + vec1[2] * vec2[2];
}

kxNum kxu_dist3(const kxNum pos1[3], const kxNum pos2[3]) {
  kxNum dif[3] = {pos1[0] - pos2[0], pos1[1] - pos2[1], pos1[2] - pos2[2]};
  return std::sqrt(dif[0] * dif[0] + dif[1] * dif[1] + dif[2] * dif[2]);
}

void kxu_rotVecMat(kxNum res[3], const kxNum vec[3], const kxNum mat[9]) {
  res[0] = mat[0] * vec[0] + mat[1] * vec[1] + mat[2] * vec[2];
  res[1] = mat[3] * vec[0] + mat[4] * vec[1] + mat[5] * vec[2];
  res[2] = mat[6] * vec[0] + mat[7] * vec[1] + mat[8] * vec[2];
}

void kxu_rotVecMatT(kxNum res[3], const kxNum vec[3], const kxNum mat[9]) {
  res[0] = mat[0] * vec[0] + mat[3] * vec[1] + mat[6] * vec[2];
  res[1] = mat[1] * vec[0] + mat[4] * vec[1] + mat[7] * vec[2];
  res[2] = mat[2] * vec[0] + mat[5] * vec[1] + mat[8] * vec[2];
}

void kxu_cross(kxNum res[3], const kxNum a[3], const kxNum b[3]) {
  res[0] = a[1] * b[2] - a[2] * b[1];
  res[1] = a[2] * b[0] - a[0] * b[2];
  res[2] = a[0] * b[1] - a[1] * b[0];
}

//---------------------------------- n-vectors ---------------------------------

void kxu_zero(kxNum* res, int n) {
  if (n > 0) {
    std::memset(res, 0, static_cast<std::size_t>(n) * sizeof(kxNum));
  }
}

// A copy onto itself is a no-op; memmove keeps other overlaps defined.
void kxu_copy(kxNum* res, const kxNum* data, int n) {
  if (n > 0 && res != data) {
    std::memmove(res, data, static_cast<std::size_t>(n) * sizeof(kxNum));
  }
}

void kxu_scl(kxNum* res, const kxNum* vec, kxNum scl, int n) {
  for (int i = 0; i < n; i++) {
    res[i] = vec[i] * scl;
  }
}

void kxu_add(kxNum* res, const kxNum* vec1, const kxNum* vec2, int n) {
  for (int i = 0; i < n; i++) {
    res[i] = vec1[i] + vec2[i];
  }
}

void kxu_sub(kxNum* res, const kxNum* vec1, const kxNum* vec2, int n) {
  for (int i = 0; i < n; i++) {
    res[i] = vec1[i] - vec2[i];
  }
}

void kxu_addTo(kxNum* res, const kxNum* vec, int n) {
  for (int i = 0; i < n; i++) {
    res[i] += vec[i];
  }
}

void kxu_addToScl(kxNum* res, const kxNum* vec, kxNum scl, int n) {
  for (int i = 0; i < n; i++) {
    res[i] += vec[i] * scl;
  }
}

void kxu_addScl(kxNum* res, const kxNum* vec1, const kxNum* vec2, kxNum scl, int n) {
  for (int i = 0; i < n; i++) {
    res[i] = vec1[i] + vec2[i] * scl;
  }
}

// An empty vector has norm 0 and nothing to write, not even the unit element.
kxNum kxu_normalize(kxNum* vec, int n) {
  if (n <= 0) {
    return 0;
  }
  kxNum norm = std::sqrt(kxu_dot(vec, vec, n));
  if (norm < kxMINVAL) {
    vec[0] = 1;
    for (int i = 1; i < n; i++) {
      vec[i] = 0;
    }
  } else {
    kxNum scl = 1 / norm;
    for (int i = 0; i < n; i++) {
      vec[i] *= scl;
    }
  }
  return norm;
}

kxNum kxu_norm(const kxNum* vec, int n) {
  return std::sqrt(kxu_dot(vec, vec, n));
}

// One running sum in index order, so that a result never depends on how the
// loop is split; the products themselves may be computed in parallel.
kxNum kxu_dot(const kxNum* vec1, const kxNum* vec2, int n) {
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
