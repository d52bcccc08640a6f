// 3-vector and n-vector utilities: degenerate normalisation, in-place use of
// the element-wise functions, and the summation order of the dot product.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "kivaro.h"
#include "util_inline.h"

namespace {

struct Normalize3Case {
  kxNum in[3];
  kxNum out[3];
  kxNum norm;
};

TEST(UtilVector, Normalize3DegenerateAndRegular) {
  const Normalize3Case cases[] = {
      {{0, 0, 0}, {1, 0, 0}, 0},
      {{1e-15, 0, 0}, {1, 0, 0}, 1e-15},
      {{0, -1e-15, 0}, {1, 0, 0}, 1e-15},
      {{3, 0, -4}, {0.6, 0, -0.8}, 5},
  };
  for (const auto& c : cases) {
    kxNum v[3] = {c.in[0], c.in[1], c.in[2]};
    // The norms are exact here; the components are one rounding from exact.
    EXPECT_EQ(kxu_normalize3(v), c.norm);
    for (int i = 0; i < 3; i++) {
      EXPECT_DOUBLE_EQ(v[i], c.out[i]) << "input " << c.in[0] << " " << c.in[1] << " " << c.in[2];
    }
  }
}

TEST(UtilVector, NormalizeOfLengthZeroTouchesNothing) {
  // A null pointer makes any access fail under the sanitizers and in practice.
  EXPECT_EQ(kxu_normalize(nullptr, 0), 0);
  EXPECT_EQ(kxu_normalize(nullptr, -3), 0);
}

TEST(UtilVector, NormalizeDegenerateGivesFirstUnitVector) {
  std::vector<kxNum> v = {0, 1e-16, 0, 0, 0};
  EXPECT_EQ(kxu_normalize(v.data(), 5), 1e-16);
  EXPECT_EQ(v, (std::vector<kxNum>{1, 0, 0, 0, 0}));

  std::vector<kxNum> w = {1, 2, 2, 4, 0, 0, 0, 0, 0, 0};  // norm 5
  EXPECT_EQ(kxu_normalize(w.data(), 10), 5);
  EXPECT_NEAR(kxu_norm(w.data(), 10), 1, 1e-15);  // one rounding per element
  EXPECT_DOUBLE_EQ(w[3], 0.8);
}

// Every element-wise function must give the same bits in place as into a
// separate result array.
TEST(UtilVector, ElementWiseFunctionsWorkInPlace) {
  const int n = 11;  // not a multiple of 4: exercises any tail loop
  std::mt19937 gen(7);
  std::uniform_real_distribution<kxNum> dist(-3, 3);
  std::vector<kxNum> a(n), b(n);
  for (int i = 0; i < n; i++) {
    a[i] = dist(gen);
    b[i] = dist(gen);
  }
  const kxNum s = 0.37;

  // Each operation writes res from (x, y) where x is the array that also
  // serves as res in the in-place run.
  struct Op {
    const char* name;
    int len;
    std::function<void(kxNum*, const kxNum*, const kxNum*)> run;
  };
  const Op ops[] = {
      {"scl", n, [&](kxNum* r, const kxNum* x, const kxNum*) { kxu_scl(r, x, s, n); }},
      {"add", n, [&](kxNum* r, const kxNum* x, const kxNum* y) { kxu_add(r, x, y, n); }},
      {"sub", n, [&](kxNum* r, const kxNum* x, const kxNum* y) { kxu_sub(r, x, y, n); }},
      {"subRight", n, [&](kxNum* r, const kxNum* x, const kxNum* y) { kxu_sub(r, y, x, n); }},
      {"addScl", n, [&](kxNum* r, const kxNum* x, const kxNum* y) { kxu_addScl(r, x, y, s, n); }},
      {"addSclRight", n,
       [&](kxNum* r, const kxNum* x, const kxNum* y) { kxu_addScl(r, y, x, s, n); }},
      {"copy", n, [&](kxNum* r, const kxNum* x, const kxNum*) { kxu_copy(r, x, n); }},
      {"scl3", 3, [&](kxNum* r, const kxNum* x, const kxNum*) { kxu_scl3(r, x, s); }},
      {"add3", 3, [&](kxNum* r, const kxNum* x, const kxNum* y) { kxu_add3(r, x, y); }},
      {"sub3", 3, [&](kxNum* r, const kxNum* x, const kxNum* y) { kxu_sub3(r, y, x); }},
      {"addScl3", 3, [&](kxNum* r, const kxNum* x, const kxNum* y) { kxu_addScl3(r, y, x, s); }},
      {"copy3", 3, [&](kxNum* r, const kxNum* x, const kxNum*) { kxu_copy3(r, x); }},
  };
  for (const auto& op : ops) {
    std::vector<kxNum> separate(n, 0), inplace = a;
    op.run(separate.data(), a.data(), b.data());
    op.run(inplace.data(), inplace.data(), b.data());
    for (int i = 0; i < op.len; i++) {
      EXPECT_EQ(inplace[i], separate[i]) << op.name << " element " << i;
    }
  }

  // The accumulating forms read their result: compare with the plain update.
  std::vector<kxNum> acc = a, expect = a;
  kxu_addTo(acc.data(), acc.data(), n);
  for (int i = 0; i < n; i++) {
    expect[i] = a[i] + a[i];
  }
  EXPECT_EQ(acc, expect);
  acc = a;
  kxu_addToScl(acc.data(), acc.data(), s, n);
  for (int i = 0; i < n; i++) {
    expect[i] = a[i] + a[i] * s;
  }
  EXPECT_EQ(acc, expect);
  kxNum v3[3] = {a[0], a[1], a[2]};
  kxu_addToScl3(v3, v3, s);
  kxu_addTo3(v3, v3);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(v3[i], (a[i] + a[i] * s) + (a[i] + a[i] * s));
  }
}

// Cancellation makes the result depend on the order of the additions: the
// dot product must be bit-identical to one running sum in index order.
TEST(UtilVector, DotIsOneSumInIndexOrder) {
  std::mt19937 gen(11);
  std::uniform_real_distribution<kxNum> mant(-1, 1);
  std::uniform_int_distribution<int> expo(-20, 20);
  for (int n = 0; n <= 37; n++) {
    std::vector<kxNum> a(n), b(n);
    for (int i = 0; i < n; i++) {
      a[i] = std::ldexp(mant(gen), expo(gen));
      b[i] = std::ldexp(mant(gen), expo(gen));
    }
    kxNum expect = 0;
    for (int i = 0; i < n; i++) {
      expect += a[i] * b[i];
    }
    EXPECT_EQ(kxu_dot(a.data(), b.data(), n), expect) << "n = " << n;

    // The dense solvers' product: four sums over i mod 4 (the tail in the
    // first), joined as (s0 + s1) + (s2 + s3).
    kxNum s[4] = {0, 0, 0, 0};
    for (int i = 0; i < n; i++) {
      s[i < n - n % 4 ? i % 4 : 0] += a[i] * b[i];
    }
    EXPECT_EQ(kxi::dotSplit(a.data(), b.data(), n), (s[0] + s[1]) + (s[2] + s[3])) << "n = " << n;
  }

  // ((1e16 + 1) - 1e16) + 1 is 1 in sequence; split sums would give 0 or 2.
  const kxNum a[4] = {1e16, 1, -1e16, 1};
  const kxNum ones[4] = {1, 1, 1, 1};
  EXPECT_EQ(kxu_dot(a, ones, 4), 1);
}

TEST(UtilVector, CrossAndMatrixRotations) {
  const kxNum ex[3] = {1, 0, 0}, ey[3] = {0, 1, 0};
  kxNum res[3];
  kxu_cross(res, ex, ey);
  EXPECT_EQ(res[0], 0);
  EXPECT_EQ(res[1], 0);
  EXPECT_EQ(res[2], 1);

  const kxNum a[3] = {1, 2, 3}, b[3] = {-4, 0.5, 2};
  kxu_cross(res, a, b);
  EXPECT_EQ(kxu_dot3(res, a), 0);  // small integers and halves: exact
  EXPECT_EQ(kxu_dot3(res, b), 0);

  // Quarter turn about z: columns are the images of the local axes.
  const kxNum rot[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  kxu_rotVecMat(res, ex, rot);
  EXPECT_EQ(res[0], 0);
  EXPECT_EQ(res[1], 1);
  kxNum back[3];
  kxu_rotVecMatT(back, res, rot);
  EXPECT_EQ(back[0], 1);
  EXPECT_EQ(back[1], 0);

  const kxNum p[3] = {1, 1, 1}, q[3] = {4, 5, 1};
  EXPECT_EQ(kxu_dist3(p, q), 5);
  EXPECT_EQ(kxu_norm3(a), std::sqrt(14.0));
}

TEST(UtilVector, ZeroAndCopyOfLengthZeroTouchNothing) {
  kxu_zero(nullptr, 0);
  kxu_copy(nullptr, nullptr, 0);
  EXPECT_EQ(kxu_dot(nullptr, nullptr, 0), 0);
  std::vector<kxNum> v = {1, 2, 3};
  kxu_zero(v.data(), 2);
  EXPECT_EQ(v, (std::vector<kxNum>{0, 0, 3}));
}

}  // namespace
