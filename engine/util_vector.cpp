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
#include "util_inline.h"

//---------------------------------- 3-vectors ---------------------------------

void kxu_zero3(kxNum res[3]) {
  kxi::zero3(res);
}

void kxu_copy3(kxNum res[3], const kxNum data[3]) {
  kxi::copy3(res, data);
}

void kxu_scl3(kxNum res[3], const kxNum vec[3], kxNum scl) {
  kxi::scl3(res, vec, scl);
}

void kxu_add3(kxNum res[3], const kxNum vec1[3], const kxNum vec2[3]) {
  kxi::add3(res, vec1, vec2);
}

void kxu_sub3(kxNum res[3], const kxNum vec1[3], const kxNum vec2[3]) {
  kxi::sub3(res, vec1, vec2);
}

void kxu_addTo3(kxNum res[3], const kxNum vec[3]) {
  kxi::addTo3(res, vec);
}

void kxu_addToScl3(kxNum res[3], const kxNum vec[3], kxNum scl) {
  kxi::addToScl3(res, vec, scl);
}

void kxu_addScl3(kxNum res[3], const kxNum vec1[3], const kxNum vec2[3], kxNum scl) {
  kxi::addScl3(res, vec1, vec2, scl);
}

// A degenerate vector becomes (1, 0, 0); the small former norm is returned so
// that the caller can tell.
kxNum kxu_normalize3(kxNum vec[3]) {
  return kxi::normalize3(vec);
}

kxNum kxu_norm3(const kxNum vec[3]) {
  return kxi::norm3(vec);
}

kxNum kxu_dot3(const kxNum vec1[3], const kxNum vec2[3]) {
  return kxi::dot3(vec1, vec2);
}

kxNum kxu_dist3(const kxNum pos1[3], const kxNum pos2[3]) {
  return kxi::dist3(pos1, pos2);
}

void kxu_rotVecMat(kxNum res[3], const kxNum vec[3], const kxNum mat[9]) {
  kxi::rotVecMat(res, vec, mat);
}

void kxu_rotVecMatT(kxNum res[3], const kxNum vec[3], const kxNum mat[9]) {
  kxi::rotVecMatT(res, vec, mat);
}

void kxu_cross(kxNum res[3], const kxNum a[3], const kxNum b[3]) {
  kxi::cross(res, a, b);
}

//---------------------------------- n-vectors ---------------------------------

void kxu_zero(kxNum* res, int n) {
  kxi::zero(res, n);
}

void kxu_copy(kxNum* res, const kxNum* data, int n) {
  kxi::copy(res, data, n);
}

void kxu_scl(kxNum* res, const kxNum* vec, kxNum scl, int n) {
  kxi::scl(res, vec, scl, n);
}

void kxu_add(kxNum* res, const kxNum* vec1, const kxNum* vec2, int n) {
  kxi::add(res, vec1, vec2, n);
}

void kxu_sub(kxNum* res, const kxNum* vec1, const kxNum* vec2, int n) {
  kxi::sub(res, vec1, vec2, n);
}

void kxu_addTo(kxNum* res, const kxNum* vec, int n) {
  kxi::addTo(res, vec, n);
}

void kxu_addToScl(kxNum* res, const kxNum* vec, kxNum scl, int n) {
  kxi::addToScl(res, vec, scl, n);
}

void kxu_addScl(kxNum* res, const kxNum* vec1, const kxNum* vec2, kxNum scl, int n) {
  kxi::addScl(res, vec1, vec2, scl, n);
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

kxNum kxu_dot(const kxNum* vec1, const kxNum* vec2, int n) {
  return kxi::dot(vec1, vec2, n);
}
