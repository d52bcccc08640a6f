// Model loading shared by the programs: binary model files (".kxb") with
// kx_loadModel, model files and robot descriptions with kx_loadXML.
#ifndef KIVARO_PROGRAMS_COMMON_LOAD_H_
#define KIVARO_PROGRAMS_COMMON_LOAD_H_

#include <cstdio>
#include <cstring>
#include <string>

#include "kivaro.h"

namespace kxprog {

inline bool endsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Engine errors end the program with the message and status 1 instead of
// the console prompt, which would wait for input in a script.
inline void exitOnError(const char* msg) {
  std::fprintf(stderr, "ERROR: %s\n", msg);
  std::exit(1);
}

// The model in path, or null with the reason in err.
inline kxModel* loadModel(const std::string& path, std::string* err) {
  if (!endsWith(path, ".kxb")) {
    char error[1000] = "";
    kxModel* m = kx_loadXML(path.c_str(), nullptr, error, sizeof(error));
    if (!m) {
      *err = "could not load model file '" + path + "': " + error;
    }
    return m;
  }
  kxModel* m = kx_loadModel(path.c_str(), nullptr, 0);
  if (!m) {
    *err = "could not load binary model file '" + path + "'";
  }
  return m;
}

}  // namespace kxprog

#endif  // KIVARO_PROGRAMS_COMMON_LOAD_H_
