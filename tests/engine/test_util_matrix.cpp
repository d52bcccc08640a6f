// Dense matrix utilities: products against plain triple loops, the symmetric
// squares, the regularised Cholesky factorisation and back-substitution, and
// the 3x3 symmetric eigen-solver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fixtures/handlers.h"
#include "fixtures/principal_axes.h"
#include "kivaro.h"

namespace {

using Mat = std::vector<kxNum>;

// Random matrix with about a third of the entries exactly zero, so that the
// zero-skipping paths of the products are taken.
Mat randomMat(std::mt19937& gen, int nr, int nc) {
  std::uniform_real_distribution<kxNum> dist(-2, 2);
  Mat m(static_cast<std::size_t>(nr) * nc);
  for (auto& x : m) {
    x = dist(gen);
    if (x > 0.7) {
      x = 0;
    }
  }
  return m;
}

// Plain product a (r x k) * b (k x c), summed over the inner index in order.
Mat reference(const Mat& a, const Mat& b, int r, int k, int c) {
  Mat res(static_cast<std::size_t>(r) * c, 0);
  for (int i = 0; i < r; i++) {
    for (int j = 0; j < c; j++) {
      for (int p = 0; p < k; p++) {
        res[i * c + j] += a[i * k + p] * b[p * c + j];
      }
    }
  }
  return res;
}

Mat transposed(const Mat& a, int nr, int nc) {
  Mat res(a.size());
  for (int i = 0; i < nr; i++) {
    for (int j = 0; j < nc; j++) {
      res[j * nr + i] = a[i * nc + j];
    }
  }
  return res;
}

kxNum maxAbsDiff(const Mat& a, const Mat& b) {
  kxNum m = 0;
  for (std::size_t i = 0; i < a.size(); i++) {
    m = std::max(m, std::fabs(a[i] - b[i]));
  }
  return m;
}

// Products of O(1) entries with at most 7 terms: the engine and the reference
// add the same terms, in a different association for some products; 1e-13
// is a few hundred ulps of the largest possible entry (7*4 = 28).
constexpr kxNum kProductTol = 1e-13;

TEST(UtilMatrix, ProductsMatchPlainLoops) {
  std::mt19937 gen(3);
  const int shapes[][3] = {{1, 1, 1}, {3, 4, 2}, {5, 7, 6}, {4, 1, 3}};
  for (const auto& s : shapes) {
    const int r = s[0], k = s[1], c = s[2];
    Mat a = randomMat(gen, r, k), b = randomMat(gen, k, c), res;
    SCOPED_TRACE(std::to_string(r) + "x" + std::to_string(k) + "x" + std::to_string(c));

    res.assign(r * c, -1);
    kxu_mulMatMat(res.data(), a.data(), b.data(), r, k, c);
    EXPECT_LE(maxAbsDiff(res, reference(a, b, r, k, c)), kProductTol);

    Mat bt = transposed(b, k, c);  // c x k
    res.assign(r * c, -1);
    kxu_mulMatMatT(res.data(), a.data(), bt.data(), r, k, c);
    EXPECT_LE(maxAbsDiff(res, reference(a, b, r, k, c)), kProductTol);

    Mat at = transposed(a, r, k);  // k x r
    res.assign(r * c, -1);
    kxu_mulMatTMat(res.data(), at.data(), b.data(), k, r, c);
    EXPECT_LE(maxAbsDiff(res, reference(a, b, r, k, c)), kProductTol);

    Mat t(a.size(), -1);
    kxu_transpose(t.data(), a.data(), r, k);
    EXPECT_EQ(t, at);

    Mat v = randomMat(gen, k, 1), w = randomMat(gen, r, 1);
    res.assign(r, -1);
    kxu_mulMatVec(res.data(), a.data(), v.data(), r, k);
    EXPECT_LE(maxAbsDiff(res, reference(a, v, r, k, 1)), kProductTol);
    res.assign(k, -1);
    kxu_mulMatTVec(res.data(), a.data(), w.data(), r, k);
    EXPECT_LE(maxAbsDiff(res, reference(at, w, k, r, 1)), kProductTol);
  }
}

// Rows scaled by an exact zero are skipped, so their NaN does not spread.
TEST(UtilMatrix, ZeroMultiplierSkipsNaNRow) {
  const kxNum nan = std::numeric_limits<kxNum>::quiet_NaN();
  const kxNum mat[6] = {1, 2, 3, nan, nan, nan};  // 2 x 3
  const kxNum vec[2] = {2, 0};
  kxNum res[3];
  kxu_mulMatTVec(res, mat, vec, 2, 3);
  EXPECT_EQ(res[0], 2);
  EXPECT_EQ(res[1], 4);
  EXPECT_EQ(res[2], 6);

  const kxNum left[2] = {1, 0};  // 1 x 2 times mat
  kxu_mulMatMat(res, left, mat, 1, 2, 3);
  EXPECT_EQ(res[2], 3);
}

TEST(UtilMatrix, SymmetricSquaresMatchProducts) {
  std::mt19937 gen(5);
  const int nr = 5, nc = 4;
  Mat a = randomMat(gen, nr, nc), at = transposed(a, nr, nc);
  Mat diag = {0.5, 0, 2, 1.5, 3};  // one zero weight: that row is skipped

  Mat scratch(nr * nc), res(nr * nr, -1);
  kxu_sqrMat(res.data(), a.data(), nr, nc, scratch.data(), nr * nc);
  EXPECT_LE(maxAbsDiff(res, reference(a, at, nr, nc, nr)), kProductTol);

  Mat da = a;  // diag(diag) * a
  for (int j = 0; j < nr; j++) {
    for (int i = 0; i < nc; i++) {
      da[j * nc + i] *= diag[j];
    }
  }
  res.assign(nc * nc, -1);
  kxu_sqrMatTD(res.data(), a.data(), diag.data(), nr, nc);
  EXPECT_LE(maxAbsDiff(res, reference(at, da, nc, nr, nc)), kProductTol);
  res.assign(nc * nc, -1);
  kxu_sqrMatTD(res.data(), a.data(), nullptr, nr, nc);
  EXPECT_LE(maxAbsDiff(res, reference(at, a, nc, nr, nc)), kProductTol);

  // Mirrored, so exactly symmetric.
  for (int i = 0; i < nc; i++) {
    for (int j = 0; j < nc; j++) {
      EXPECT_EQ(res[i * nc + j], res[j * nc + i]);
    }
  }
}

TEST(UtilMatrix, SqrMatReportsSmallScratchAndLeavesResult) {
  kxtest::RecordingHandlers handlers;
  const kxNum mat[6] = {1, 2, 3, 4, 5, 6};
  kxNum scratch[5];
  kxNum res[4] = {-1, -1, -1, -1};
  kxu_sqrMat(res, mat, 2, 3, scratch, 5);
  ASSERT_EQ(kxtest::RecordingHandlers::errors().size(), 1u);
  EXPECT_EQ(kxtest::RecordingHandlers::errors()[0], "Insufficient scratch space in kxu_sqrMat");
  for (kxNum x : res) {
    EXPECT_EQ(x, -1);
  }
}

//---------------------------------- Cholesky ----------------------------------

// Random symmetric positive definite matrix B B' + n I.
Mat randomSPD(std::mt19937& gen, int n) {
  std::uniform_real_distribution<kxNum> dist(-1, 1);
  Mat b(n * n), a(n * n, 0);
  for (auto& x : b) {
    x = dist(gen);
  }
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < n; j++) {
      for (int k = 0; k < n; k++) {
        a[i * n + j] += b[i * n + k] * b[j * n + k];
      }
    }
    a[i * n + i] += n;
  }
  return a;
}

// Dense lower factor from the in-place storage (diagonal holds 1/L(i, i)).
Mat lowerFactor(const Mat& f, int n) {
  Mat l(n * n, 0);
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < i; j++) {
      l[i * n + j] = f[i * n + j];
    }
    l[i * n + i] = 1 / f[i * n + i];
  }
  return l;
}

// Factors of well-conditioned matrices with entries up to about 2n: the
// reconstruction error is a small multiple of n * eps * max|A|, well under
// 1e-12 relative to the largest entry for n <= 9.
constexpr kxNum kCholTol = 1e-12;

TEST(UtilMatrix, CholeskyReproducesRandomSPD) {
  std::mt19937 gen(42);
  for (int n : {1, 2, 5, 9}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    Mat a = randomSPD(gen, n), f = a, diag(n), corr(n, -1);
    // Poison the upper triangle: it must be neither read nor written.
    for (int i = 0; i < n; i++) {
      for (int j = i + 1; j < n; j++) {
        f[i * n + j] = std::numeric_limits<kxNum>::quiet_NaN();
      }
    }
    EXPECT_EQ(kxu_cholFactor(f.data(), diag.data(), n, 0, 0, corr.data()), n);
    EXPECT_EQ(corr, Mat(n, 0));
    for (int i = 0; i < n; i++) {
      EXPECT_EQ(f[i * n + i], diag[i]);
      for (int j = i + 1; j < n; j++) {
        EXPECT_TRUE(std::isnan(f[i * n + j]));
      }
    }
    Mat l = lowerFactor(f, n);
    kxNum scale = *std::max_element(a.begin(), a.end());
    EXPECT_LE(maxAbsDiff(reference(l, transposed(l, n, n), n, n, n), a), kCholTol * scale);
  }
}

struct CholEdgeCase {
  const char* name;
  Mat mat;
  kxNum mindiag;
  kxNum regularize;
  int rank;
  Mat corrections;
  Mat diag;
};

TEST(UtilMatrix, CholeskyRaisesSmallPivots) {
  const CholEdgeCase cases[] = {
      // Floor 1e-14 applies to both pivots of a zero matrix.
      {"zero", {0, 0, 0, 0}, 0, 0, 0, {1e-14, 1e-14}, {1 / std::sqrt(1e-14), 1 / std::sqrt(1e-14)}},
      // Regularisation raises the minimum to 0.1 * trace / n = 0.5.
      {"regularized",
       {10, 0, 0, 0},
       0,
       0.1,
       1,
       {0, 0.5},
       {1 / std::sqrt(10.0), 1 / std::sqrt(0.5)}},
      // An explicit minimum larger than the regularised one wins.
      {"mindiag", {10, 0, 0, 0}, 0.8, 0.1, 1, {0, 0.8}, {1 / std::sqrt(10.0), 1 / std::sqrt(0.8)}},
      // A negative pivot is replaced, not square-rooted.
      {"indefinite", {1, 2, 2, 1}, 0, 0, 1, {0, 1e-14 + 3}, {1, 1 / std::sqrt(1e-14)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mat f = c.mat, diag(2), corr(2, -1);
    EXPECT_EQ(kxu_cholFactor(f.data(), diag.data(), 2, c.mindiag, c.regularize, corr.data()),
              c.rank);
    for (int i = 0; i < 2; i++) {
      // One rounding in the subtraction and in each of sqrt and the division.
      EXPECT_DOUBLE_EQ(corr[i], c.corrections[i]);
      EXPECT_DOUBLE_EQ(diag[i], c.diag[i]);
    }
    // Without a corrections array the rank is the same.
    f = c.mat;
    EXPECT_EQ(kxu_cholFactor(f.data(), diag.data(), 2, c.mindiag, c.regularize, nullptr), c.rank);
  }
}

TEST(UtilMatrix, CholeskySolvesBothPhases) {
  std::mt19937 gen(9);
  std::uniform_real_distribution<kxNum> dist(-1, 1);
  const int n = 6, nvec = 2;
  Mat a = randomSPD(gen, n), f = a, diag(n);
  ASSERT_EQ(kxu_cholFactor(f.data(), diag.data(), n, 0, 0, nullptr), n);
  Mat l = lowerFactor(f, n), lt = transposed(l, n, n);
  Mat b(n * nvec);
  for (auto& x : b) {
    x = dist(gen);
  }

  // Residuals of solves with condition number below about 10: 1e-12.
  const kxNum tol = 1e-12;
  struct Phase {
    int flags;
    const Mat* op;  // the operator that maps the solution back to b
  };
  Mat full = a;
  const Phase phases[] = {{1, &l}, {2, &lt}, {3, &full}};
  for (const auto& p : phases) {
    SCOPED_TRACE("flags " + std::to_string(p.flags));
    Mat x(n * nvec, 0);
    kxu_cholBacksub(x.data(), f.data(), b.data(), n, nvec, p.flags);
    Mat inplace = b;
    kxu_cholBacksub(inplace.data(), f.data(), inplace.data(), n, nvec, p.flags);
    EXPECT_EQ(inplace, x);
    for (int v = 0; v < nvec; v++) {
      Mat xv(x.begin() + v * n, x.begin() + (v + 1) * n);
      Mat bv(b.begin() + v * n, b.begin() + (v + 1) * n);
      EXPECT_LE(maxAbsDiff(reference(*p.op, xv, n, n, 1), bv), tol);
    }
  }
}

TEST(UtilMatrix, CholBacksubWithoutPhaseReportsAndLeavesResult) {
  kxtest::RecordingHandlers handlers;
  const kxNum mat[1] = {1};
  const kxNum vec[1] = {5};
  kxNum res[1] = {-1};
  kxu_cholBacksub(res, mat, vec, 1, 1, 4);  // bit 2 is not a phase
  ASSERT_EQ(kxtest::RecordingHandlers::errors().size(), 1u);
  EXPECT_EQ(kxtest::RecordingHandlers::errors()[0], "cholBacksub called with both phases disabled");
  EXPECT_EQ(res[0], -1);
}

//---------------------------------- eigen-decomposition -----------------------

TEST(UtilMatrix, Eig3DecomposesRandomSymmetric) {
  std::mt19937 gen(17);
  std::uniform_real_distribution<kxNum> dist(-5, 5);
  for (int trial = 0; trial < 50; trial++) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    Mat a(9);
    for (int i = 0; i < 3; i++) {
      for (int j = 0; j <= i; j++) {
        a[i * 3 + j] = a[j * 3 + i] = dist(gen);
      }
    }
    kxNum eigval[3], quat[4];
    Mat eigvec(9);
    int iter = kxu_eig3(eigval, eigvec.data(), quat, a.data());
    EXPECT_GE(iter, 0);
    EXPECT_LT(iter, 500);
    EXPECT_GE(eigval[0], eigval[1]);
    EXPECT_GE(eigval[1], eigval[2]);

    // eigvec is exactly the matrix of the returned unit quaternion.
    Mat fromQuat(9);
    kxu_quat2Mat(fromQuat.data(), quat);
    EXPECT_EQ(eigvec, fromQuat);
    EXPECT_NEAR(kxu_norm(quat, 4), 1, 1e-15);

    // A rotation: orthonormal with determinant +1, to rounding of the
    // quaternion formula (a few eps).
    Mat vtv = reference(transposed(eigvec, 3, 3), eigvec, 3, 3, 3);
    EXPECT_LE(maxAbsDiff(vtv, {1, 0, 0, 0, 1, 0, 0, 0, 1}), 1e-14);
    kxNum cross[3];
    kxu_cross(cross, &eigvec[0], &eigvec[3]);  // row0 x row1 = row2 for det +1
    EXPECT_NEAR(kxu_dot3(cross, &eigvec[6]), 1, 1e-14);

    // The off-diagonal entries of D = V' A V are rounding, and the moments
    // and axes reproduce A to rounding of the largest moment.
    const kxNum scale = std::fmax(std::fabs(eigval[0]), std::fabs(eigval[2]));
    Mat D = reference(reference(transposed(eigvec, 3, 3), a, 3, 3, 3), eigvec, 3, 3, 3);
    EXPECT_LE(std::fabs(D[1]), 1e-15 * scale);
    EXPECT_LE(std::fabs(D[2]), 1e-15 * scale);
    EXPECT_LE(std::fabs(D[5]), 1e-15 * scale);
    EXPECT_LE(kxtest::eig3ReconstructionError(eigval, eigvec.data(), a.data()), 1e-15);
  }
}

// Tensors R diag(moments) R' that an absolute or an angle threshold gets
// wrong: moments over twelve decades, a tensor of 1e-9 (a small link in kg
// m^2), moments equal to 1e-12 or within rounding of each other, and axes
// a micro-radian or a nano-radian off the coordinate axes, where the
// Jacobi rotation is below any fixed cosine test.
TEST(UtilMatrix, Eig3ReproducesBadlyScaledAndNearlyDegenerateTensors) {
  struct Case {
    const char* name;
    kxNum moments[3];
    kxNum axis[3];
    kxNum angle;
  };
  const Case cases[] = {
      {"twelve decades", {1e6, 1, 1e-6}, {0.3, -0.5, 0.8}, 0.7},
      {"small link", {3e-9, 2e-9, 1e-9}, {1, 2, 3}, 1.1},
      {"micro-radian", {2, 1.5, 1}, {0.2, 1, -0.4}, 1e-6},
      {"nano-radian", {3, 2, 1}, {1, -1, 0.5}, 1e-9},
      {"near-equal pair", {1, 1 + 1e-12, 2}, {0.6, 0.1, 0.3}, 0.4},
      {"pair equal to rounding", {1, 1 + 4.4e-16, 2}, {-0.2, 0.9, 0.1}, 2.0},
      {"three near-equal", {1, 1 + 1e-10, 1 - 1e-10}, {0.5, 0.5, -0.7}, 0.9},
      {"thin rod, tilted", {1, 1, 1e-8}, {0, 1, 0}, 1e-7},
      {"flat disk, tilted", {2, 1, 1}, {1, 0, 0}, 3e-8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kxNum axis[3] = {c.axis[0], c.axis[1], c.axis[2]};
    kxu_normalize3(axis);
    kxNum q[4], R[9];
    kxu_axisAngle2Quat(q, axis, c.angle);
    kxu_quat2Mat(R, q);
    kxNum a[9];
    for (int i = 0; i < 3; i++) {
      for (int j = i; j < 3; j++) {
        kxNum sum = 0;
        for (int k = 0; k < 3; k++) {
          sum += R[3 * i + k] * c.moments[k] * R[3 * j + k];
        }
        a[3 * i + j] = a[3 * j + i] = sum;
      }
    }
    kxNum eigval[3], eigvec[9], quat[4];
    const int iter = kxu_eig3(eigval, eigvec, quat, a);
    EXPECT_LT(iter, 50);
    EXPECT_GE(eigval[0], eigval[1]);
    EXPECT_GE(eigval[1], eigval[2]);
    EXPECT_LE(kxtest::eig3ReconstructionError(eigval, eigvec, a), 1e-15);
    // The moments themselves, sorted, to rounding of the largest.
    kxNum sorted[3] = {c.moments[0], c.moments[1], c.moments[2]};
    std::sort(sorted, sorted + 3, [](kxNum x, kxNum y) { return x > y; });
    for (int k = 0; k < 3; k++) {
      EXPECT_NEAR(eigval[k], sorted[k], 4e-16 * sorted[0]) << k;
    }
  }
}

TEST(UtilMatrix, Eig3OfDiagonalStopsAtOnceAndSorts) {
  const kxNum a[9] = {1, 0, 0, 0, 3, 0, 0, 0, 2};
  kxNum eigval[3], eigvec[9], quat[4];
  EXPECT_EQ(kxu_eig3(eigval, eigvec, quat, a), 0);
  EXPECT_EQ(eigval[0], 3);
  EXPECT_EQ(eigval[1], 2);
  EXPECT_EQ(eigval[2], 1);
  // Columns are the axes y, z, x up to sign; quarter-turn quaternions carry
  // rounding of 0.707106781186548 squared, hence 1e-14.
  const int axis[3] = {1, 2, 0};
  for (int col = 0; col < 3; col++) {
    for (int row = 0; row < 3; row++) {
      EXPECT_NEAR(std::fabs(eigvec[row * 3 + col]), row == axis[col] ? 1 : 0, 1e-14)
          << "row " << row << " col " << col;
    }
  }

  const kxNum equal[9] = {2, 0, 0, 0, 2, 0, 0, 0, 2};
  EXPECT_EQ(kxu_eig3(eigval, eigvec, quat, equal), 0);
  EXPECT_EQ(eigval[0], 2);
  EXPECT_EQ(eigval[2], 2);
  EXPECT_EQ(quat[0], 1);  // nothing to sort: the identity stays
}

TEST(UtilMatrix, PrintMatFormat) {
  const kxNum mat[4] = {1, -0.5, 3.123456789, 0};
  testing::internal::CaptureStdout();
  kxu_printMat(mat, 2, 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "1.00000000 -0.50000000 \n3.12345679 0.00000000 \n\n");
}

}  // namespace
