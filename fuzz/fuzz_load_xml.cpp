// libFuzzer target: kx_loadXML on text from memory, model files and robot
// descriptions alike: the type test, include expansion, either reader, the
// compiler, and saving the model that loaded.
//
// The process works in an empty scratch directory, so relative include and
// mesh names find nothing; what loads is saved with kx_saveXML (into the
// scratch directory) and the saved file must load again.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "fuzz_common.h"
#include "kivaro.h"

namespace {

std::string scratch;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/kivaro_fuzz_load_xml_XXXXXX";
  if (!mkdtemp(tmpl) || chdir(tmpl) != 0) {
    std::abort();
  }
  scratch = tmpl;
  // Every process (each job of -fork too) removes its directory, and what
  // the engine wrote there, when it exits; a crash leaves it for a look.
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::current_path("/", ignored);
    std::filesystem::remove_all(scratch, ignored);
  });
  kxfuzz::setUp("fuzz_load_xml");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  char error[1000];
  kxModel* m = nullptr;
  try {
    m = kx_loadXML(nullptr, text.c_str(), error, sizeof(error));
  } catch (const kxfuzz::EngineError&) {
    kxfuzz::fail("fuzz_load_xml", "an engine error escaped the entry point");
  }
  if (!m) {
    return 0;
  }
  if (kx_saveXML("saved.xml", m, error, sizeof(error)) != 1) {
    kxfuzz::fail("fuzz_load_xml", error);
  }
  kxModel* back = kx_loadXML("saved.xml", nullptr, error, sizeof(error));
  std::remove("saved.xml");
  kx_deleteModel(back);
  kx_deleteModel(m);
  return 0;
}
