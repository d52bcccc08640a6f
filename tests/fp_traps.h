// Floating-point traps in the tests: the test main (tests/test_main.cpp)
// turns an invalid operation, a division by zero or an overflow into SIGFPE
// at the instruction that made it, so a NaN or an infinity that a stage
// produces shows where it is born instead of as a wrong number later.
//
// A test that makes such values on purpose (a NaN fed to the engine to see
// its bad-value reset, a comparison with NaN) opts out for a scope:
//
//   kxtest::NoFpTraps no_traps;
//
// The traps come back when the guard ends, and at the start of every test.
#ifndef KIVARO_TESTS_FP_TRAPS_H_
#define KIVARO_TESTS_FP_TRAPS_H_

#include <cfenv>

namespace kxtest {

// Invalid operation, division by zero, overflow; underflow and inexact are
// ordinary results.
constexpr int kFpTraps = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

// Sets the traps on; clears the flags first so that an old flag does not
// fire at once.
void enableFpTraps();
void disableFpTraps();
bool fpTrapsEnabled();

// Scoped opt-out.
class NoFpTraps {
 public:
  NoFpTraps() : was_(fpTrapsEnabled()) { disableFpTraps(); }
  ~NoFpTraps() {
    if (was_) {
      enableFpTraps();
    }
  }
  NoFpTraps(const NoFpTraps&) = delete;
  NoFpTraps& operator=(const NoFpTraps&) = delete;

 private:
  bool was_;
};

}  // namespace kxtest

#endif  // KIVARO_TESTS_FP_TRAPS_H_
