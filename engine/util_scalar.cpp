// Scalar utilities, the standard-normal generator, float and double
// conversions, the closed-form spring-damper and the friction-pyramid
// conversion of contact forces.
#include <cmath>

#include "constants.h"
#include "kivaro.h"
#include "random.h"
#include "util_inline.h"

static_assert(sizeof(kxNum) == sizeof(double), "kxu_n2d and kxu_d2n assume kxNum is double");

//---------------------------------- scalars -----------------------------------

// Not fmin/fmax: with a NaN operand the second argument is returned.
kxNum kxu_min(kxNum a, kxNum b) {
  return kxi::min(a, b);
}

kxNum kxu_max(kxNum a, kxNum b) {
  return kxi::max(a, b);
}

kxNum kxu_sign(kxNum x) {
  return kxi::sign(x);
}

// Nearest integer, halves rounded towards +infinity.
int kxu_round(kxNum x) {
  kxNum lower = std::floor(x);
  kxNum upper = std::ceil(x);
  return static_cast<int>(upper - x > x - lower ? lower : upper);
}

int kxu_isBad(kxNum x) {
  return kxi::isBad(x);
}

int kxu_isZero(const kxNum* vec, int n) {
  for (int i = 0; i < n; i++) {
    if (vec[i] != 0) {
      return 0;
    }
  }
  return 1;
}

//---------------------------------- random samples ----------------------------

// Marsaglia's polar method: a point uniform in the unit disc, with s its
// squared radius, gives two independent N(0, 1) samples u sqrt(-2 ln(s) / s).
// next() returns integers in 0 .. kxRAND_MAX.
template <class Next>
static kxNum polarNormal(Next next, kxNum* num2) {
  kxNum u1, u2, s;
  do {
    u1 = next() * 2.0 / kxRAND_MAX - 1;
    u2 = next() * 2.0 / kxRAND_MAX - 1;
    s = u1 * u1 + u2 * u2;
  } while (!(s > 0 && s < 1));
  kxNum f = std::sqrt(-2 * std::log(s) / s);
  if (num2) {
    *num2 = u2 * f;
  }
  return u1 * f;
}

kxNum kxu_standardNormal(kxNum* num2) {
  return polarNormal([] { return kx_rand(); }, num2);
}

kxNum kx_standardNormalState(unsigned* state, kxNum* num2) {
  return polarNormal([state] { return kx_randState(state); }, num2);
}

//---------------------------------- conversions -------------------------------

void kxu_f2n(kxNum* res, const float* vec, int n) {
  for (int i = 0; i < n; i++) {
    res[i] = static_cast<kxNum>(vec[i]);
  }
}

void kxu_n2f(float* res, const kxNum* vec, int n) {
  for (int i = 0; i < n; i++) {
    res[i] = static_cast<float>(vec[i]);
  }
}

// kxNum is double: both directions are the same 64-bit copy.
void kxu_n2d(double* res, const kxNum* vec, int n) {
  kxu_copy(res, vec, n);
}

void kxu_d2n(kxNum* res, const double* vec, int n) {
  kxu_copy(res, vec, n);
}

//---------------------------------- spring-damper -----------------------------

// x(dt) for x'' = -Kp x - Kv x', x(0) = pos0, x'(0) = vel0. The roots of
// r^2 + Kv r + Kp = 0 select the regime by the sign of disc = Kv^2 - 4 Kp.
kxNum kxu_springDamper(kxNum pos0, kxNum vel0, kxNum Kp, kxNum Kv, kxNum dt) {
  const kxNum disc = Kv * Kv - 4 * Kp;
  if (disc > kxMINVAL) {
    // Over-damped: two real roots r1 < r2.
    kxNum root = std::sqrt(disc);
    kxNum r1 = -Kv / 2 - root / 2;
    kxNum r2 = -Kv / 2 + root / 2;
    return std::exp(r1 * dt) * (r2 * pos0 - vel0) / (r2 - r1) +
           std::exp(r2 * dt) * (r1 * pos0 - vel0) / (r1 - r2);
  }
  if (std::fabs(disc) <= kxMINVAL) {
    // Critical: the double root -Kv/2.
    return std::exp(-Kv * dt / 2) * ((pos0 * Kv / 2 + vel0) * dt + pos0);
  }
  // Under-damped: oscillation at w = sqrt(4 Kp - Kv^2) / 2.
  kxNum w = std::sqrt(std::fabs(disc)) / 2;
  return std::exp(-Kv * dt / 2) *
         (pos0 * std::cos(w * dt) + (pos0 * Kv / 2 + vel0) * std::sin(w * dt) / w);
}

//---------------------------------- friction pyramid --------------------------

// The normal force f0 is shared equally by the dim - 1 friction directions;
// direction i splits its share b into the two pyramid edges so that their
// sum is b and their difference is force(i+1)/mu(i) (capped at b). With no
// friction direction the single row carries the normal force.
void kxu_encodePyramid(kxNum* pyramid, const kxNum* force, const kxNum* mu, int dim) {
  if (dim < 1) {
    return;
  }
  if (dim == 1) {
    pyramid[0] = force[0];
    return;
  }
  kxNum b = force[0] / (dim - 1);
  for (int i = 0; i < dim - 1; i++) {
    kxNum d = kxu_min(b, force[i + 1] / mu[i]);
    pyramid[2 * i] = (b + d) / 2;
    pyramid[2 * i + 1] = (b - d) / 2;
  }
}

void kxu_decodePyramid(kxNum* force, const kxNum* pyramid, const kxNum* mu, int dim) {
  if (dim < 1) {
    return;
  }
  if (dim == 1) {
    force[0] = pyramid[0];
    return;
  }
  force[0] = 0;
  for (int i = 0; i < 2 * (dim - 1); i++) {
    force[0] += pyramid[i];
  }
  for (int i = 0; i < dim - 1; i++) {
    force[i + 1] = (pyramid[2 * i] - pyramid[2 * i + 1]) * mu[i];
  }
}
