// libFuzzer target: kx_loadModel from a memory block.
//
// A fatal engine error becomes a C++ exception (as in a host that recovers
// from it); the engine must stay in bounds and leak-free under such a
// handler. A model that loads must pass validation, copy, save into the same
// bytes (apart from the option padding and extra bytes after the model),
// load back to the same buffer, and allocate and reset its data.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kivaro.h"
#include "layout.h"
#include "model_check.h"

namespace {

struct EngineError {};

void throwError(const char*) {
  throw EngineError{};
}
void quietWarning(const char*) {}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_load_model: %s\n", what);
  std::abort();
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

  // Data of a moderate size: allocation, reset and a keyframe.
  kxLayoutTotal total = kx_dataBufferTotal(m);
  if (total.ok && total.offset < (1 << 24) && m->nstack < (1 << 20)) {
    kxData* d = kx_makeData(m);
    kx_resetDataKeyframe(m, d, 0);
    kx_deleteData(d);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kxu_user_error = throwError;
  kxu_user_warning = quietWarning;
  // Every engine error appends to KIVARO_LOG.TXT in the working directory;
  // while fuzzing, that file goes nowhere unless it already exists.
  struct stat st;
  if (lstat("KIVARO_LOG.TXT", &st) != 0 && symlink("/dev/null", "KIVARO_LOG.TXT") == 0) {
    std::fprintf(stderr, "fuzz_load_model: KIVARO_LOG.TXT -> /dev/null\n");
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
  try {
    checkModel(m, data, size);
  } catch (const EngineError&) {
    fail("engine error on a model that loaded");
  }
  kx_deleteModel(m);
  return 0;
}
