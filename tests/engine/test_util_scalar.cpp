// Scalar functions, the pseudo-random generator and standard-normal samples,
// conversions, the closed-form spring-damper and the friction pyramid.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fp_traps.h"
#include "kivaro.h"
#include "random.h"

namespace {

const kxNum kNaN = std::numeric_limits<kxNum>::quiet_NaN();
const kxNum kInf = std::numeric_limits<kxNum>::infinity();

TEST(UtilScalar, MinMaxReturnSecondOnNaN) {
  kxtest::NoFpTraps no_traps;  // NaN operands on purpose
  EXPECT_EQ(kxu_min(1, 2), 1);
  EXPECT_EQ(kxu_max(1, 2), 2);
  EXPECT_EQ(kxu_min(2, 2), 2);
  EXPECT_EQ(kxu_min(kNaN, 3), 3);
  EXPECT_TRUE(std::isnan(kxu_min(3, kNaN)));
  EXPECT_EQ(kxu_max(kNaN, 3), 3);
  EXPECT_TRUE(std::isnan(kxu_max(3, kNaN)));
}

TEST(UtilScalar, SignOfZeroAndNaNIsZero) {
  kxtest::NoFpTraps no_traps;  // NaN operands on purpose
  const kxNum in[] = {-2.5, 3, 0, -0.0, kNaN, -kInf};
  const kxNum out[] = {-1, 1, 0, 0, 0, -1};
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(kxu_sign(in[i]), out[i]) << "x = " << in[i];
  }
}

TEST(UtilScalar, RoundSendsHalvesUp) {
  const kxNum in[] = {2.5, -2.5, -2.6, 2.4, 0.5, -0.5, -0.49, 7, -7};
  const int out[] = {3, -2, -3, 2, 1, 0, 0, 7, -7};
  for (int i = 0; i < 9; i++) {
    EXPECT_EQ(kxu_round(in[i]), out[i]) << "x = " << in[i];
  }
}

TEST(UtilScalar, IsBadBoundsAndNaN) {
  const kxNum good[] = {1e10, -1e10, 0, 12345.6};
  for (kxNum x : good) {
    EXPECT_EQ(kxu_isBad(x), 0) << "x = " << x;
  }
  const kxNum bad[] = {1.0000001e10, -1.0000001e10, kNaN, kInf, -kInf};
  for (kxNum x : bad) {
    EXPECT_NE(kxu_isBad(x), 0) << "x = " << x;
  }
}

TEST(UtilScalar, IsZeroIsExactAndNaNIsNonZero) {
  const kxNum zeros[3] = {0, -0.0, 0};
  const kxNum tiny[3] = {0, 1e-300, 0};
  const kxNum nan[3] = {0, kNaN, 0};
  EXPECT_EQ(kxu_isZero(zeros, 3), 1);
  EXPECT_EQ(kxu_isZero(tiny, 3), 0);
  EXPECT_EQ(kxu_isZero(nan, 3), 0);
  EXPECT_EQ(kxu_isZero(nullptr, 0), 1);
  EXPECT_EQ(kxu_isZero(nullptr, -1), 1);
}

//---------------------------------- random samples ----------------------------

// The generator is the linear congruential one of random.cpp; these are its
// first outputs from seed 1.
TEST(UtilScalar, RandomSequenceIsFixed) {
  kx_srand(1);
  const int expect[5] = {16838, 5758, 10113, 17515, 31051};
  for (int e : expect) {
    EXPECT_EQ(kx_rand(), e);
  }
  kx_srand(123);
  int first = kx_rand();
  kx_srand(123);
  EXPECT_EQ(kx_rand(), first);

  int lo = kxRAND_MAX, hi = 0;
  for (int i = 0; i < 200000; i++) {
    int r = kx_rand();
    lo = r < lo ? r : lo;
    hi = r > hi ? r : hi;
  }
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, kxRAND_MAX);
}

// 100000 samples (50000 calls, each with its second sample): the standard
// error of the mean is 1/sqrt(1e5) = 0.0032 and of the variance
// sqrt(2/1e5) = 0.0045; the bounds are about six of them.
TEST(UtilScalar, StandardNormalHasUnitVariance) {
  kx_srand(123);
  const int calls = 50000;
  kxNum sum = 0, sumsq = 0;
  for (int i = 0; i < calls; i++) {
    kxNum second = kNaN;
    kxNum first = kxu_standardNormal(&second);
    ASSERT_TRUE(std::isfinite(first) && std::isfinite(second));
    sum += first + second;
    sumsq += first * first + second * second;
  }
  kxNum mean = sum / (2 * calls);
  kxNum var = sumsq / (2 * calls) - mean * mean;
  EXPECT_NEAR(mean, 0, 0.02);
  EXPECT_NEAR(var, 1, 0.03);

  // Without a second output the call still returns one finite sample.
  EXPECT_TRUE(std::isfinite(kxu_standardNormal(nullptr)));
}

//---------------------------------- conversions -------------------------------

TEST(UtilScalar, FloatAndDoubleConversions) {
  const float f[3] = {1.5f, -0.1f, 3e38f};
  kxNum n[3];
  kxu_f2n(n, f, 3);
  EXPECT_EQ(n[1], static_cast<kxNum>(-0.1f));
  float back[3];
  kxu_n2f(back, n, 3);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(back[i], f[i]);
  }
  const kxNum d[2] = {0.1, -kInf};
  double out[2];
  kxNum in[2];
  kxu_n2d(out, d, 2);
  kxu_d2n(in, out, 2);
  EXPECT_EQ(in[0], 0.1);
  EXPECT_EQ(in[1], -kInf);
}

//---------------------------------- spring-damper -----------------------------

// The closed form must solve x'' = -Kp x - Kv x' with x(0) = pos0 and
// x'(0) = vel0 in every regime. Derivatives are central differences:
// step 1e-5 for x' (truncation ~1e-10, rounding ~1e-11) and 1e-4 for x''
// (truncation ~1e-8, rounding ~1e-8), so 1e-6 and 1e-5 bound them for
// solutions of size ~1 with rates up to ~10.
TEST(UtilScalar, SpringDamperSolvesTheOde) {
  struct Case {
    const char* name;
    kxNum Kp, Kv;
  };
  const Case cases[] = {
      {"over-damped", 4, 5}, {"critical", 4, 4},  {"under-damped", 4, 1},
      {"undamped", 9, 0},    {"no spring", 0, 2}, {"strongly damped", 1, 10},
  };
  const kxNum pos0 = 0.8, vel0 = -1.3;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto x = [&](kxNum t) { return kxu_springDamper(pos0, vel0, c.Kp, c.Kv, t); };
    EXPECT_NEAR(x(0), pos0, 1e-14);
    const kxNum h1 = 1e-5;
    EXPECT_NEAR((x(h1) - x(-h1)) / (2 * h1), vel0, 1e-6);
    const kxNum h2 = 1e-4;
    for (kxNum t : {0.0, 0.3, 1.7}) {
      kxNum xt = x(t);
      kxNum dx = (x(t + h2) - x(t - h2)) / (2 * h2);
      kxNum ddx = (x(t + h2) - 2 * xt + x(t - h2)) / (h2 * h2);
      EXPECT_NEAR(ddx + c.Kv * dx + c.Kp * xt, 0, 1e-5) << "t = " << t;
    }
  }
}

// Just off the critical damping the closed forms of the neighbouring regimes
// must agree with the critical one. The over-damped form cancels terms of
// size 1/(r2 - r1) ~ 1e5 here, which costs about 1e-11; the true solutions
// differ by O(1e-10) in Kv.
TEST(UtilScalar, SpringDamperIsContinuousAtCriticalDamping) {
  const kxNum pos0 = 0.8, vel0 = -1.3;
  for (kxNum t : {0.3, 1.0, 2.5}) {
    kxNum critical = kxu_springDamper(pos0, vel0, 4, 4, t);
    EXPECT_NEAR(kxu_springDamper(pos0, vel0, 4, 4 + 1e-10, t), critical, 1e-9) << "t = " << t;
    EXPECT_NEAR(kxu_springDamper(pos0, vel0, 4, 4 - 1e-10, t), critical, 1e-9) << "t = " << t;
  }
}

// Against a fine RK4 integration of x'' = -Kp x - Kv x' (step 1e-3, global
// error ~1e-13 for rates of order 1) in each regime of Kv^2 - 4 Kp, and the
// free particle at rest, which stays put.
TEST(UtilScalar, SpringDamperMatchesRk4) {
  struct Case {
    const char* name;
    kxNum Kp, Kv;
  };
  const Case cases[] = {{"over-damped", 2, 3.5}, {"critical", 2.25, 3}, {"under-damped", 6, 0.4}};
  const kxNum pos0 = -0.6, vel0 = 1.1, dt = 1e-3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto acc = [&c](kxNum x, kxNum v) { return -c.Kp * x - c.Kv * v; };
    kxNum x = pos0, v = vel0;
    for (int step = 1; step <= 2000; step++) {
      const kxNum k1x = v, k1v = acc(x, v);
      const kxNum k2x = v + dt / 2 * k1v, k2v = acc(x + dt / 2 * k1x, v + dt / 2 * k1v);
      const kxNum k3x = v + dt / 2 * k2v, k3v = acc(x + dt / 2 * k2x, v + dt / 2 * k2v);
      const kxNum k4x = v + dt * k3v, k4v = acc(x + dt * k3x, v + dt * k3v);
      x += dt / 6 * (k1x + 2 * k2x + 2 * k3x + k4x);
      v += dt / 6 * (k1v + 2 * k2v + 2 * k3v + k4v);
      if (step % 500 == 0) {
        EXPECT_NEAR(kxu_springDamper(pos0, vel0, c.Kp, c.Kv, step * dt), x, 1e-11)
            << "t = " << step * dt;
      }
    }
  }
  for (kxNum t : {0.0, 1.0, 100.0}) {
    EXPECT_EQ(kxu_springDamper(1, 0, 0, 0, t), 1);
  }
}

//---------------------------------- friction pyramid --------------------------

TEST(UtilScalar, PyramidRoundTrip) {
  struct Case {
    int dim;
    std::vector<kxNum> force;
    std::vector<kxNum> mu;
  };
  // Forces inside the cone: |force(i+1)| / mu(i) <= force(0) / (dim - 1).
  const Case cases[] = {
      {1, {2.5}, {}},
      {3, {4, 1.5, -0.5}, {0.8, 0.8}},
      {4, {6, 0.2, -1.0, 0}, {1, 0.5, 0.01}},
      {6, {10, 1, -1, 0.01, 0.02, -0.001}, {1, 0.9, 0.1, 0.05, 0.005}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("dim " + std::to_string(c.dim));
    // Exact sizes: a write or read past the rows fails under the sanitizers.
    // With dim 1 there are no friction coefficients and the one row is the
    // normal force.
    const std::size_t rows = c.dim == 1 ? 1 : 2 * (c.dim - 1);
    std::vector<kxNum> pyramid(rows, kNaN), back(c.dim, kNaN);
    const kxNum* mu = c.mu.empty() ? nullptr : c.mu.data();
    kxu_encodePyramid(pyramid.data(), c.force.data(), mu, c.dim);
    kxNum total = 0;
    for (kxNum p : pyramid) {
      EXPECT_GE(p, 0);  // inside the cone every edge force is non-negative
      total += p;
    }
    EXPECT_NEAR(total, c.force[0], 1e-14);
    kxu_decodePyramid(back.data(), pyramid.data(), mu, c.dim);
    for (int i = 0; i < c.dim; i++) {
      // A few roundings of values up to 10.
      EXPECT_NEAR(back[i], c.force[i], 1e-14) << "component " << i;
    }
  }
}

// Friction beyond the cone is capped at the cone in the positive direction;
// there is no cap in the negative direction (an edge force turns negative).
TEST(UtilScalar, PyramidOutsideConeCapsOnlyPositiveFriction) {
  const kxNum mu[1] = {0.5};
  const kxNum over[2] = {2, 3};  // 3 / 0.5 = 6 > 2
  kxNum pyramid[2], back[2];
  kxu_encodePyramid(pyramid, over, mu, 2);
  EXPECT_EQ(pyramid[0], 2);
  EXPECT_EQ(pyramid[1], 0);
  kxu_decodePyramid(back, pyramid, mu, 2);
  EXPECT_EQ(back[1], 1);  // 2 * 0.5

  const kxNum under[2] = {2, -3};
  kxu_encodePyramid(pyramid, under, mu, 2);
  EXPECT_EQ(pyramid[0], -2);
  EXPECT_EQ(pyramid[1], 4);
  kxu_decodePyramid(back, pyramid, mu, 2);
  EXPECT_EQ(back[1], -3);
}

}  // namespace
