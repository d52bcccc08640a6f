// The main of the test binaries: Google Test with floating-point traps on
// in every test (see fp_traps.h). KIVARO_FP_TRAPS=0 in the environment runs
// without them, to see every failure of a run that traps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "fp_traps.h"

namespace kxtest {

void enableFpTraps() {
  std::feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(kFpTraps);
}

void disableFpTraps() {
  fedisableexcept(FE_ALL_EXCEPT);
  std::feclearexcept(FE_ALL_EXCEPT);
}

bool fpTrapsEnabled() {
  return (fegetexcept() & kFpTraps) != 0;
}

namespace {

// Each test starts with the traps on, whatever the one before it left; they
// are off between tests, where Google Test itself compares and prints.
class FpTrapListener : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { enableFpTraps(); }
  void OnTestEnd(const testing::TestInfo&) override { disableFpTraps(); }
};

}  // namespace
}  // namespace kxtest

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const char* env = std::getenv("KIVARO_FP_TRAPS");
  if (!env || std::strcmp(env, "0") != 0) {
    testing::UnitTest::GetInstance()->listeners().Append(new kxtest::FpTrapListener);
  }
  return RUN_ALL_TESTS();
}
