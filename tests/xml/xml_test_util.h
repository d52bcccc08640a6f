// Reading, compiling and writing model files from strings in tests.
#ifndef KIVARO_TESTS_XML_XML_TEST_UTIL_H_
#define KIVARO_TESTS_XML_XML_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "compiler/user_model.h"
#include "kivaro.h"
#include "xml/xml_load.h"
#include "xml/xml_writer.h"

namespace kxtest {

struct ModelDeleter {
  void operator()(kxModel* m) const { kx_deleteModel(m); }
};
using ModelPtr = std::unique_ptr<kxModel, ModelDeleter>;

// A model file read into a user model and compiled.
struct LoadedXML {
  std::unique_ptr<kxCModel> user;
  ModelPtr model;
  std::string error;  // reading or compiling error; empty on success
};

inline LoadedXML loadXML(const std::string& text, const std::string& dir = "") {
  LoadedXML out;
  out.user.reset(kxXReadText(text, dir, out.error));
  if (!out.user) {
    return out;
  }
  out.model.reset(out.user->Compile());
  if (!out.model) {
    out.error = out.user->GetError().message;
  }
  return out;
}

// The reading error of a model file (empty when it reads).
inline std::string readError(const std::string& text) {
  std::string error;
  std::unique_ptr<kxCModel> user(kxXReadText(text, "", error));
  return error;
}

// The file the writer makes for a compiled model, after copying the
// compiled values back as saving does.
inline std::string saveXML(LoadedXML& loaded) {
  EXPECT_TRUE(loaded.user->CopyBack(loaded.model.get())) << loaded.user->GetError().message;
  kxXWriter writer(loaded.user.get());
  return writer.WriteString();
}

// "XML Error: <detail>\nElement '<name>', line L, column C\n".
inline std::string xmlError(const std::string& detail, const char* element, int line, int column) {
  return "XML Error: " + detail + "\nElement '" + element + "', line " + std::to_string(line) +
         ", column " + std::to_string(column) + "\n";
}

// A model file with the given body of the root element.
inline std::string model(const std::string& inner) {
  return "<kivaro model=\"test\">\n" + inner + "\n</kivaro>\n";
}

}  // namespace kxtest

#endif  // KIVARO_TESTS_XML_XML_TEST_UTIL_H_
