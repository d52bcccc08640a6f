// Shared pieces of the Jacobian and query tests: a seeded random
// configuration; models with their data and the handlers come from the
// common fixtures.
#ifndef KIVARO_TESTS_ENGINE_QUERY_FIXTURE_H_
#define KIVARO_TESTS_ENGINE_QUERY_FIXTURE_H_

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures/handlers.h"
#include "fixtures/smooth.h"
#include "joint_width.h"
#include "kivaro.h"

namespace kxtest {

// Coordinates in [-1, 1] and unit quaternions of random direction, so any
// rotation angle occurs.
inline void randomConfig(const kxModel* m, kxNum* qpos, std::mt19937& gen) {
  std::uniform_real_distribution<kxNum> u(-1, 1);
  for (int j = 0; j < m->njnt; j++) {
    kxNum* q = qpos + m->jnt_qposadr[j];
    const int type = m->jnt_type[j];
    const int n = kx_jointNq(type);
    for (int k = 0; k < n; k++) {
      q[k] = u(gen);
    }
    if (type == kxJNT_FREE) {
      kxu_normalize(q + 3, 4);
    } else if (type == kxJNT_BALL) {
      kxu_normalize(q, 4);
    }
  }
}

}  // namespace kxtest

#endif  // KIVARO_TESTS_ENGINE_QUERY_FIXTURE_H_
