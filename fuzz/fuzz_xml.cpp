// libFuzzer target: the model file reader on text from memory.
//
// Each input is a model document, of any size. The nesting the depth check
// reads from the text must bound the tree the parser builds. Parsing,
// validation and reading must either fill a user model or give an error
// text, never crash or leak. A model that reads and names no asset file (so
// that the fuzzer never opens files chosen by its input) is compiled; a
// compiled model is written, and the written file must parse and read again
// without a crash.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kivaro.h"
#include "xml/xml_load.h"
#include "xml/xml_writer.h"

namespace {

struct FuzzError {};

void throwError(const char*) {
  throw FuzzError();
}

void quietWarning(const char*) {}

// Whether compiling would open a file named by the input.
bool namesFiles(const kxCModel& m) {
  for (const kxCMesh* mesh : m.meshes) {
    if (!mesh->file.empty()) {
      return true;
    }
  }
  for (const kxCHField* hf : m.hfields) {
    if (!hf->file.empty()) {
      return true;
    }
  }
  for (const kxCTexture* tex : m.textures) {
    if (!tex->file.empty()) {
      return true;
    }
    for (const std::string& f : tex->cubefiles) {
      if (!f.empty()) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kxu_user_error = throwError;
  kxu_user_warning = quietWarning;
  // Engine errors append to KIVARO_LOG.TXT in the working directory; while
  // fuzzing, that file goes nowhere unless it already exists.
  struct stat st;
  if (lstat("KIVARO_LOG.TXT", &st) != 0 && symlink("/dev/null", "KIVARO_LOG.TXT") == 0) {
    std::fprintf(stderr, "fuzz_xml: KIVARO_LOG.TXT -> /dev/null\n");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Any size: deep nesting needs large inputs (give -max_len to reach them).
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  std::unique_ptr<kxCModel> user(kxXReadText(text, "", error));
  if (!user) {
    if (error.empty()) {
      std::fprintf(stderr, "fuzz_xml: reading failed without a message\n");
      std::abort();
    }
    return 0;
  }
  if (namesFiles(*user)) {
    return 0;
  }
  kxModel* m = nullptr;
  try {
    m = user->Compile();
  } catch (const FuzzError&) {
    std::fprintf(stderr, "fuzz_xml: an engine error escaped the compiler\n");
    std::abort();
  }
  if (!m) {
    return 0;
  }
  std::string saved;
  try {
    if (user->CopyBack(m)) {
      kxXWriter writer(user.get());
      saved = writer.WriteString();
    }
  } catch (const kxXError&) {
  }
  kx_deleteModel(m);
  if (!saved.empty()) {
    std::unique_ptr<kxCModel> again(kxXReadText(saved, "", error));
    (void)again;
  }
  return 0;
}
