// Dense row-major matrix utilities: products, transposes, symmetric squares,
// a regularised Cholesky factorisation and a 3x3 symmetric eigen-solver.
//
// Products built as sums of scaled rows skip exact-zero multipliers, which
// makes them cheap on sparse Jacobians; an Inf or NaN in a row scaled by an
// exact zero therefore does not reach the result. Results must not overlap
// the inputs.
#include <cmath>
#include <cstdio>
#include <limits>

#include "constants.h"
#include "kivaro.h"
#include "util_inline.h"

//---------------------------------- products ----------------------------------

void kxu_mulMatVec(kxNum* res, const kxNum* mat, const kxNum* vec, int nr, int nc) {
  kxi::mulMatVec(res, mat, vec, nr, nc);
}

void kxu_mulMatTVec(kxNum* res, const kxNum* mat, const kxNum* vec, int nr, int nc) {
  kxi::mulMatTVec(res, mat, vec, nr, nc);
}

void kxu_transpose(kxNum* res, const kxNum* mat, int nr, int nc) {
  for (int i = 0; i < nr; i++) {
    for (int j = 0; j < nc; j++) {
      res[static_cast<std::size_t>(j) * nr + i] = mat[static_cast<std::size_t>(i) * nc + j];
    }
  }
}

// Row i of res = sum over j of mat1(i, j) * row j of mat2.
void kxu_mulMatMat(kxNum* res, const kxNum* mat1, const kxNum* mat2, int r1, int c1, int c2) {
  kxu_zero(res, r1 * c2);
  for (int i = 0; i < r1; i++) {
    kxNum* row = res + static_cast<std::size_t>(i) * c2;
    for (int j = 0; j < c1; j++) {
      kxNum scl = mat1[static_cast<std::size_t>(i) * c1 + j];
      if (scl != 0) {
        kxu_addToScl(row, mat2 + static_cast<std::size_t>(j) * c2, scl, c2);
      }
    }
  }
}

// Entry (i, j) is the dot product of row i of mat1 and row j of mat2.
void kxu_mulMatMatT(kxNum* res, const kxNum* mat1, const kxNum* mat2, int r1, int c1, int r2) {
  for (int i = 0; i < r1; i++) {
    for (int j = 0; j < r2; j++) {
      res[static_cast<std::size_t>(i) * r2 + j] = kxu_dot(
          mat1 + static_cast<std::size_t>(i) * c1, mat2 + static_cast<std::size_t>(j) * c1, c1);
    }
  }
}

// Row j of res = sum over i of mat1(i, j) * row i of mat2.
void kxu_mulMatTMat(kxNum* res, const kxNum* mat1, const kxNum* mat2, int r1, int c1, int c2) {
  kxi::mulMatTMat(res, mat1, mat2, r1, c1, c2);
}

//---------------------------------- symmetric squares -------------------------

// Copy the lower triangle of the n x n matrix into its upper triangle.
static void mirrorLower(kxNum* res, int n) {
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < i; j++) {
      res[static_cast<std::size_t>(j) * n + i] = res[static_cast<std::size_t>(i) * n + j];
    }
  }
}

// res = mat mat'. Row i of the lower triangle is the sum over j of mat(i, j)
// times the first i+1 entries of column j; the transpose in scratch makes
// those columns contiguous.
void kxu_sqrMat(kxNum* res, const kxNum* mat, int nr, int nc, kxNum* scratch, int nscratch) {
  if (nscratch < nr * nc) {
    kxu_error("Insufficient scratch space in kxu_sqrMat");
    return;
  }
  kxu_transpose(scratch, mat, nr, nc);
  kxu_zero(res, nr * nr);
  for (int i = 0; i < nr; i++) {
    kxNum* row = res + static_cast<std::size_t>(i) * nr;
    for (int j = 0; j < nc; j++) {
      kxNum scl = mat[static_cast<std::size_t>(i) * nc + j];
      if (scl != 0) {
        kxu_addToScl(row, scratch + static_cast<std::size_t>(j) * nr, scl, i + 1);
      }
    }
  }
  mirrorLower(res, nr);
}

// res = mat' diag(diag) mat. Row i of the lower triangle is the sum over the
// rows j of mat of mat(j, i) diag(j) times the first i+1 entries of row j.
void kxu_sqrMatTD(kxNum* res, const kxNum* mat, const kxNum* diag, int nr, int nc) {
  kxu_zero(res, nc * nc);
  for (int i = 0; i < nc; i++) {
    kxNum* row = res + static_cast<std::size_t>(i) * nc;
    for (int j = 0; j < nr; j++) {
      const kxNum* rowj = mat + static_cast<std::size_t>(j) * nc;
      if (rowj[i] == 0 || (diag && diag[j] == 0)) {
        continue;
      }
      kxu_addToScl(row, rowj, diag ? rowj[i] * diag[j] : rowj[i], i + 1);
    }
  }
  mirrorLower(res, nc);
}

//---------------------------------- Cholesky ----------------------------------

// Factor A = L L' in place, reading the lower triangle of A. L(k, i) for
// k > i overwrites A(k, i) as soon as it is known, so row k of the strict
// lower triangle always holds the finished part of row k of L. Pivots below
// the minimum are raised to it; each raise lowers the returned rank.
int kxu_cholFactor(kxNum* mat, kxNum* diag, int n, kxNum mindiag, kxNum regularize,
                   kxNum* corrections) {
  if (corrections) {
    kxu_zero(corrections, n);
  }
  if (n <= 0) {
    return 0;
  }
  if (regularize > 0) {
    kxNum trace = 0;
    for (int i = 0; i < n; i++) {
      trace += mat[static_cast<std::size_t>(i) * (n + 1)];
    }
    mindiag = kxu_max(mindiag, regularize * trace / n);
  }
  const kxNum minimum = kxu_max(mindiag, kxMINVAL);

  int rank = n;
  for (int i = 0; i < n; i++) {
    const kxNum* rowi = mat + static_cast<std::size_t>(i) * n;
    kxNum pivot = rowi[i] - kxu_dot(rowi, rowi, i);
    if (pivot < minimum) {
      if (corrections) {
        corrections[i] = minimum - pivot;
      }
      rank--;
      pivot = minimum;
    }
    kxNum c = 1 / std::sqrt(pivot);
    diag[i] = c;
    for (int k = i + 1; k < n; k++) {
      kxNum* rowk = mat + static_cast<std::size_t>(k) * n;
      rowk[i] = (rowk[i] - kxu_dot(rowk, rowi, i)) * c;
    }
  }

  // The diagonal holds 1/L(i, i), so that back-substitution multiplies.
  for (int i = 0; i < n; i++) {
    mat[static_cast<std::size_t>(i) * (n + 1)] = diag[i];
  }
  return rank;
}

// Solve with the factor of kxu_cholFactor: bit 0 of flags solves L y = b,
// bit 1 solves L' x = y; both give x = A^-1 b for the regularised A.
void kxu_cholBacksub(kxNum* res, const kxNum* mat, const kxNum* vec, int n, int nvec, int flags) {
  if (!(flags & 3)) {
    kxu_error("cholBacksub called with both phases disabled");
    return;
  }
  if (res != vec) {
    kxu_copy(res, vec, n * nvec);
  }
  for (int v = 0; v < nvec; v++) {
    kxNum* x = res + static_cast<std::size_t>(v) * n;
    if (flags & 1) {
      for (int j = 0; j < n; j++) {
        const kxNum* rowj = mat + static_cast<std::size_t>(j) * n;
        x[j] = (x[j] - kxu_dot(rowj, x, j)) * rowj[j];
      }
    }
    if (flags & 2) {
      for (int k = n - 1; k >= 0; k--) {
        kxNum sum = 0;
        for (int f = k + 1; f < n; f++) {
          sum += mat[static_cast<std::size_t>(f) * n + k] * x[f];
        }
        x[k] = (x[k] - sum) * mat[static_cast<std::size_t>(k) * (n + 1)];
      }
    }
  }
}

//---------------------------------- eigen-decomposition -----------------------

namespace {

using Wide = long double;

Wide squaredNorm(const kxNum quat[4]) {
  const Wide w = quat[0], x = quat[1], y = quat[2], z = quat[3];
  return w * w + x * x + y * y + z * z;
}

// D = V' mat V for V the matrix of quat / |quat|, in extended precision and
// rounded once, so that the entries that steer the iteration carry half an
// ulp of error instead of the dozen roundings of two double products (and
// not the scaling by |quat|^2 of a quaternion that is unit only to rounding).
void rotatedMatrix(kxNum D[9], const kxNum quat[4], const kxNum mat[9]) {
  const Wide w = quat[0], x = quat[1], y = quat[2], z = quat[3];
  const Wide n = 1 / squaredNorm(quat);
  const Wide V[9] = {n * (w * w + x * x - y * y - z * z),
                     n * 2 * (x * y - w * z),
                     n * 2 * (x * z + w * y),
                     n * 2 * (x * y + w * z),
                     n * (w * w - x * x + y * y - z * z),
                     n * 2 * (y * z - w * x),
                     n * 2 * (x * z - w * y),
                     n * 2 * (y * z + w * x),
                     n * (w * w - x * x - y * y + z * z)};
  Wide AV[9];
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) {
      AV[3 * i + j] = mat[3 * i] * V[j] + mat[3 * i + 1] * V[3 + j] + mat[3 * i + 2] * V[6 + j];
    }
  }
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) {
      D[3 * i + j] = static_cast<kxNum>(V[i] * AV[j] + V[3 + i] * AV[3 + j] + V[6 + i] * AV[6 + j]);
    }
  }
}

}  // namespace

// Jacobi iteration for a symmetric 3x3 matrix with the accumulated rotation
// kept as a unit quaternion, so that the eigenvectors stay orthonormal. Each
// step annihilates the largest off-diagonal entry D(a, b) of
// D = eigvec' mat eigvec by a rotation about the remaining axis.
//
// Both stopping rules are relative to the matrix: the iteration stops when
// the largest off-diagonal entry is at most one ulp of the largest diagonal
// entry (a diagonal matrix stops at iteration 0), or when the rotation that
// would remove it no longer changes the quaternion, so that what remains is
// below its resolution. eigvec diag(eigval) eigvec' then reproduces mat to
// a few roundings of its largest eigenvalue, however badly it is scaled.
int kxu_eig3(kxNum eigval[3], kxNum eigvec[9], kxNum quat[4], const kxNum mat[9]) {
  static constexpr int kMaxIter = 500;
  static constexpr kxNum kOffDiag = std::numeric_limits<kxNum>::epsilon();
  static constexpr kxNum kHalfSqrt2 = 0.70710678118654752440;

  quat[0] = 1;
  quat[1] = 0;
  quat[2] = 0;
  quat[3] = 0;
  int iter = 0;
  while (iter < kMaxIter) {
    kxNum D[9];
    rotatedMatrix(D, quat, mat);
    eigval[0] = D[0];
    eigval[1] = D[4];
    eigval[2] = D[8];

    int a, b, axis;
    if (std::fabs(D[1]) > std::fabs(D[2]) && std::fabs(D[1]) > std::fabs(D[5])) {
      a = 0, b = 1, axis = 2;
    } else if (std::fabs(D[2]) > std::fabs(D[5])) {
      a = 0, b = 2, axis = 1;
    } else {
      a = 1, b = 2, axis = 0;
    }
    const kxNum dab = D[3 * a + b];
    const kxNum scale = std::fmax(std::fabs(D[0]), std::fmax(std::fabs(D[4]), std::fabs(D[8])));
    if (!(std::fabs(dab) > kOffDiag * scale)) {
      break;
    }

    // t = tan(phi) of the Jacobi angle, the smaller root of t^2 + 2 t theta = 1.
    kxNum theta = (D[4 * b] - D[4 * a]) / (2 * dab);
    kxNum t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
    kxNum c = 1 / std::sqrt(t * t + 1);

    // Half-angle sine of the rotation by -phi about z or x and +phi about y,
    // the orientation in which each of these rotations maps the pair (a, b):
    // sin(phi / 2) = sin(phi) / (2 cos(phi / 2)) = |t| c / sqrt(2 (1 + c)),
    // without the cancellation of sqrt((1 - c) / 2) at small angles.
    kxNum s = std::fabs(t) * c / std::sqrt(2 * (1 + c));
    if (theta >= 0) {
      s = -s;
    }
    kxNum rot[4] = {0, 0, 0, 0};
    rot[1 + axis] = (axis == 1 ? -s : s);
    rot[0] = std::sqrt(1 - s * s);
    kxu_normalize(rot, 4);

    kxNum next[4];
    kxu_mulQuat(next, quat, rot);
    kxu_normalize(next, 4);
    if (next[0] == quat[0] && next[1] == quat[1] && next[2] == quat[2] && next[3] == quat[3]) {
      break;
    }
    kxu_copy(quat, next, 4);
    iter++;
  }

  // Decreasing order. A quarter turn about z swaps columns 0 and 1 of the
  // eigenvector matrix, one about x swaps columns 1 and 2 (up to sign).
  static const kxNum kTurnZ[4] = {kHalfSqrt2, 0, 0, kHalfSqrt2};
  static const kxNum kTurnX[4] = {kHalfSqrt2, kHalfSqrt2, 0, 0};
  static const int kPair[3] = {0, 1, 0};
  for (int p : kPair) {
    if (eigval[p] < eigval[p + 1]) {
      kxNum swap = eigval[p];
      eigval[p] = eigval[p + 1];
      eigval[p + 1] = swap;
      kxNum next[4];
      kxu_mulQuat(next, quat, p == 0 ? kTurnZ : kTurnX);
      kxu_normalize(next, 4);
      kxu_copy(quat, next, 4);
    }
  }

  // Among the neighbours of the largest component, the quaternion whose norm
  // is nearest to 1, so that its matrix is a rotation to rounding; then the
  // moments of that frame.
  int big = 0;
  for (int i = 1; i < 4; i++) {
    if (std::fabs(quat[i]) > std::fabs(quat[big])) {
      big = i;
    }
  }
  const kxNum around[3] = {quat[big], std::nextafter(quat[big], 2.0),
                           std::nextafter(quat[big], -2.0)};
  kxNum best = around[0];
  Wide bestErr = std::fabs(squaredNorm(quat) - 1);
  for (int k = 1; k < 3; k++) {
    quat[big] = around[k];
    const Wide err = std::fabs(squaredNorm(quat) - 1);
    if (err < bestErr) {
      best = around[k];
      bestErr = err;
    }
  }
  quat[big] = best;
  kxNum D[9];
  rotatedMatrix(D, quat, mat);
  eigval[0] = D[0];
  eigval[1] = D[4];
  eigval[2] = D[8];
  // Equal moments may come out one rounding apart in either order.
  for (int p : kPair) {
    eigval[p + 1] = std::fmin(eigval[p + 1], eigval[p]);
  }
  kxu_quat2Mat(eigvec, quat);
  return iter;
}

//---------------------------------- printing ----------------------------------

void kxu_printMat(const kxNum* mat, int nr, int nc) {
  for (int i = 0; i < nr; i++) {
    for (int j = 0; j < nc; j++) {
      std::printf("%.8f ", mat[static_cast<std::size_t>(i) * nc + j]);
    }
    std::printf("\n");
  }
  std::printf("\n");
}
