// Shared pieces of the Jacobian and query tests: a model with its data, a
// seeded random configuration, and a recording error handler.
#ifndef KIVARO_TESTS_ENGINE_QUERY_FIXTURE_H_
#define KIVARO_TESTS_ENGINE_QUERY_FIXTURE_H_

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "kivaro.h"

namespace kxtest {

// Owns a model and one data object of it.
struct Sim {
  kxModel* m;
  kxData* d;
  explicit Sim(kxModel* model) : m(model), d(kx_makeData(model)) {}
  ~Sim() {
    kx_deleteData(d);
    kx_deleteModel(m);
  }
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;

  // Poses, subtree centres of mass and dof axes.
  void positions() {
    kx_kinematics(m, d);
    kx_comPos(m, d);
  }
};

// Coordinates in [-1, 1] and unit quaternions of random direction, so any
// rotation angle occurs.
inline void randomConfig(const kxModel* m, kxNum* qpos, std::mt19937& gen) {
  std::uniform_real_distribution<kxNum> u(-1, 1);
  for (int j = 0; j < m->njnt; j++) {
    kxNum* q = qpos + m->jnt_qposadr[j];
    const int type = m->jnt_type[j];
    const int n = type == kxJNT_FREE ? 7 : type == kxJNT_BALL ? 4 : 1;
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

// Installs a handler that records fatal errors and returns; restores the
// default handlers when it goes out of scope.
class ErrorLog {
 public:
  ErrorLog() {
    messages().clear();
    kxu_user_error = record;
  }
  ~ErrorLog() { kxu_clearHandlers(); }
  ErrorLog(const ErrorLog&) = delete;
  ErrorLog& operator=(const ErrorLog&) = delete;

  static std::vector<std::string>& messages() {
    static std::vector<std::string> list;
    return list;
  }

 private:
  static void record(const char* msg) { messages().emplace_back(msg); }
};

// A handler that throws, for checking that the stack is given back.
inline void throwingError(const char* msg) {
  throw std::runtime_error(msg);
}

}  // namespace kxtest

#endif  // KIVARO_TESTS_ENGINE_QUERY_FIXTURE_H_
