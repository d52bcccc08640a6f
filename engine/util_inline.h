// Inline forms of the small vector and matrix utilities, for the engine's
// own hot loops: a call to an exported kxu_ function from another file is a
// real call that the compiler cannot inline. The exported kxu_ functions are
// defined by these, so both give the same results bit for bit.
//
// Element-wise functions accept a result that is the same array as an input:
// each element is read before it is written, in increasing index order.
#ifndef KIVARO_ENGINE_UTIL_INLINE_H_
#define KIVARO_ENGINE_UTIL_INLINE_H_

#include <cstddef>
#include <cstring>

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

}  // namespace kxi

#endif  // KIVARO_ENGINE_UTIL_INLINE_H_
