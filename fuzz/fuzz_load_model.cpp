// libFuzzer target: kx_loadModel from a memory block.
//
// A fatal engine error becomes a C++ exception (as in a host that recovers
// from it); the engine must stay in bounds and leak-free under such a
// handler. A model that loads must pass validation, copy, save into the same
// bytes (apart from the option padding and extra bytes after the model),
// load back to the same buffer, and allocate and reset its data.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_common.h"
#include "kivaro.h"
#include "model_check.h"

namespace {

[[noreturn]] void fail(const char* what) {
  kxfuzz::fail("fuzz_load_model", what);
}

void checkModel(kxModel* m, const uint8_t* data, size_t size) {
  if (const char* msg = kx_validateModel(m)) {
    fail(msg);
  }

  kxModel* copy = kx_copyModel(nullptr, m);
  const int n = kx_sizeModel(copy);
  if (n < 944 || static_cast<size_t>(n) > size) {
    fail("size differs from the input");
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  kx_saveModel(copy, nullptr, bytes.data(), n);
  kx_deleteModel(copy);
  // Bytes 424..427 are the option padding, written as zero.
  if (std::memcmp(bytes.data(), data, 424) != 0 ||
      std::memcmp(bytes.data() + 428, data + 428, static_cast<size_t>(n) - 428) != 0) {
    fail("saved bytes differ from the input");
  }
  kxModel* back = kx_loadModel(nullptr, bytes.data(), n);
  if (!back || back->nbuffer != m->nbuffer ||
      (m->nbuffer > 0 && std::memcmp(back->buffer, m->buffer, static_cast<size_t>(m->nbuffer)))) {
    fail("reloaded model differs");
  }
  kx_deleteModel(back);

  // Data: allocation, reset and a keyframe.
  if (kxData* d = kxfuzz::moderateData(m)) {
    kx_resetDataKeyframe(m, d, 0);
    kx_deleteData(d);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kxfuzz::setUp("fuzz_load_model");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kxModel* m = kxfuzz::loadModel(data, size);
  if (!m) {
    return 0;
  }
  try {
    checkModel(m, data, size);
  } catch (const kxfuzz::EngineError&) {
    fail("engine error on a model that loaded");
  }
  kx_deleteModel(m);
  return 0;
}
