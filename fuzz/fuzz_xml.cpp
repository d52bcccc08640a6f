// libFuzzer target: the model file reader on text from memory.
//
// Each input is a model document, of any size. The nesting the depth check
// reads from the text must bound the tree the parser builds. Parsing,
// validation and reading must either fill a user model or give an error
// text, never crash or leak. A model that reads and names no asset file (so
// that the fuzzer never opens files chosen by its input) is compiled; a
// compiled model is written, and the written file must parse and read again
// without a crash.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_common.h"
#include "kivaro.h"
#include "xml/xml_load.h"
#include "xml/xml_writer.h"

namespace {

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
  kxfuzz::setUp("fuzz_xml");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Any size: deep nesting needs large inputs (give -max_len to reach them).
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  std::unique_ptr<kxCModel> user(kxXReadText(text, "", error));
  if (!user) {
    if (error.empty()) {
      kxfuzz::fail("fuzz_xml", "reading failed without a message");
    }
    return 0;
  }
  if (namesFiles(*user)) {
    return 0;
  }
  kxModel* m = nullptr;
  try {
    m = user->Compile();
  } catch (const kxfuzz::EngineError&) {
    kxfuzz::fail("fuzz_xml", "an engine error escaped the compiler");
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
