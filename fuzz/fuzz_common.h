// What the fuzz targets and their seed writers share.
//
// A fatal engine error becomes a C++ exception, as in a host that recovers
// from it: for a target an error is a clean refusal, while an out-of-bounds
// access, a trap on undefined behaviour, a leak or a hang is a fault.
// Warnings are dropped, and the log file goes nowhere: every refused input
// would append to it.
#ifndef KIVARO_FUZZ_FUZZ_COMMON_H_
#define KIVARO_FUZZ_FUZZ_COMMON_H_

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kivaro.h"
#include "layout.h"

namespace kxfuzz {

struct EngineError {};

inline void throwError(const char*) {
  throw EngineError{};
}

inline void quietWarning(const char*) {}

// The handlers above, and KIVARO_LOG.TXT in the working directory made a
// link to /dev/null unless it already exists; target names the message.
inline void setUp(const char* target) {
  kxu_user_error = throwError;
  kxu_user_warning = quietWarning;
  struct stat st;
  if (lstat("KIVARO_LOG.TXT", &st) != 0 && symlink("/dev/null", "KIVARO_LOG.TXT") == 0) {
    std::fprintf(stderr, "%s: KIVARO_LOG.TXT -> /dev/null\n", target);
  }
}

// A broken promise: the message on stderr and an abort, which the fuzzer
// records with its input.
[[noreturn]] inline void fail(const char* target, const char* what) {
  std::fprintf(stderr, "%s: %s\n", target, what);
  std::abort();
}

// The binary model in data, or null when the loader refuses it.
inline kxModel* loadModel(const std::uint8_t* data, std::size_t size) {
  if (size > INT_MAX) {
    return nullptr;
  }
  try {
    return kx_loadModel(nullptr, data, static_cast<int>(size));
  } catch (const EngineError&) {
    return nullptr;
  }
}

// Data for m, or null when it would be large: the loader accepts buffers
// that a host would refuse to allocate, and their use is no different.
inline kxData* moderateData(const kxModel* m) {
  const kxLayoutTotal total = kx_dataBufferTotal(m);
  if (!total.ok || total.offset >= (1 << 24) || m->nstack >= (1 << 20)) {
    return nullptr;
  }
  return kx_makeData(m);
}

// A seed writer's main, for the directory given as its only argument: each
// model saved there as <name>.kxb and deleted; 0 when every model was made.
struct Seed {
  const char* name;
  kxModel* model;
};

template <std::size_t N>
int writeSeeds(int argc, char** argv, const Seed (&seeds)[N]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  std::size_t written = 0;
  for (const Seed& s : seeds) {
    if (!s.model) {
      continue;
    }
    const std::string path = std::string(argv[1]) + "/" + s.name + ".kxb";
    kx_saveModel(s.model, path.c_str(), nullptr, 0);
    kx_deleteModel(s.model);
    written++;
  }
  std::printf("%zu seed models written to %s\n", written, argv[1]);
  return written == N ? 0 : 1;
}

}  // namespace kxfuzz

#endif  // KIVARO_FUZZ_FUZZ_COMMON_H_
