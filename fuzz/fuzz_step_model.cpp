// libFuzzer target: a binary model that loads must also simulate.
//
// The input is read with kx_loadModel (which validates it); a model that
// loads gets its data and goes through kx_forward, kx_inverse and a few
// kx_step calls with the options stored in the model. An engine error is a
// clean refusal (the data stack too small, say).
#include <cstdint>

#include "fuzz_common.h"
#include "kivaro.h"

namespace {

// Steps per input: enough for warm starts, activations and the second
// half-step of the integrators to use what an earlier step left.
constexpr int kSteps = 3;

// Solver and convex-collider iteration limits in the millions are a valid
// (slow) choice of the model, not a fault; the fuzzer caps them so that an
// input runs in milliseconds.
constexpr int kMaxIterations = 100;

void simulate(kxModel* m) {
  if (m->opt.iterations > kMaxIterations) {
    m->opt.iterations = kMaxIterations;
  }
  if (m->opt.mpr_iterations > kMaxIterations) {
    m->opt.mpr_iterations = kMaxIterations;
  }
  kxData* d = kxfuzz::moderateData(m);
  if (!d) {
    return;
  }
  try {
    kx_forward(m, d);
    kx_inverse(m, d);
    for (int i = 0; i < kSteps; i++) {
      kx_step(m, d);
    }
  } catch (const kxfuzz::EngineError&) {
  }
  kx_deleteData(d);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kxfuzz::setUp("fuzz_step_model");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kxModel* m = kxfuzz::loadModel(data, size);
  if (!m) {
    return 0;
  }
  simulate(m);
  kx_deleteModel(m);
  return 0;
}
