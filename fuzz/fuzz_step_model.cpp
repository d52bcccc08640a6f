// libFuzzer target: a binary model that loads must also simulate.
//
// The input is read with kx_loadModel (which validates it); a model that
// loads gets its data and goes through kx_forward, kx_inverse and a few
// kx_step calls with the options stored in the model. A fatal engine error
// becomes a C++ exception, as in a host that recovers from it: an error is a
// clean refusal (the data stack too small, say), while an out-of-bounds
// access, a trap on undefined behaviour or a hang is a fault.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>

#include "kivaro.h"
#include "layout.h"

namespace {

struct EngineError {};

void throwError(const char*) {
  throw EngineError{};
}
void quietWarning(const char*) {}

// Steps per input: enough for warm starts, activations and the second
// half-step of the integrators to use what an earlier step left.
constexpr int kSteps = 3;

// Solver and convex-collider iteration limits in the millions are a valid
// (slow) choice of the model, not a fault; the fuzzer caps them so that an
// input runs in milliseconds.
constexpr int kMaxIterations = 100;

void simulate(kxModel* m) {
  // Data of a moderate size only: the loader accepts buffers that a host
  // would refuse to allocate, and their step is no different.
  kxLayoutTotal total = kx_dataBufferTotal(m);
  if (!total.ok || total.offset >= (1 << 24) || m->nstack >= (1 << 20)) {
    return;
  }
  if (m->opt.iterations > kMaxIterations) {
    m->opt.iterations = kMaxIterations;
  }
  if (m->opt.mpr_iterations > kMaxIterations) {
    m->opt.mpr_iterations = kMaxIterations;
  }
  kxData* d = kx_makeData(m);
  if (!d) {
    return;
  }
  try {
    kx_forward(m, d);
    kx_inverse(m, d);
    for (int i = 0; i < kSteps; i++) {
      kx_step(m, d);
    }
  } catch (const EngineError&) {
  }
  kx_deleteData(d);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kxu_user_error = throwError;
  kxu_user_warning = quietWarning;
  // Every engine error appends to KIVARO_LOG.TXT in the working directory;
  // while fuzzing, that file goes nowhere unless it already exists.
  struct stat st;
  if (lstat("KIVARO_LOG.TXT", &st) != 0 && symlink("/dev/null", "KIVARO_LOG.TXT") == 0) {
    std::fprintf(stderr, "fuzz_step_model: KIVARO_LOG.TXT -> /dev/null\n");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > INT_MAX) {
    return 0;
  }
  kxModel* m = nullptr;
  try {
    m = kx_loadModel(nullptr, data, static_cast<int>(size));
  } catch (const EngineError&) {
    return 0;
  }
  if (!m) {
    return 0;
  }
  simulate(m);
  kx_deleteModel(m);
  return 0;
}
