// Writes the seed corpus of fuzz_load_model: one binary model file per test
// fixture (all valid but "empty", every size 0, which lacks the world body), into the directory
// given as the only argument.
#include <cstdio>
#include <string>

#include "engine/full_model.h"
#include "fixtures/model_builder.h"
#include "kivaro.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  struct Seed {
    const char* name;
    kxModel* model;
  };
  const Seed seeds[] = {
      {"empty", kx_makeModel(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                             0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)},
      {"hinge_chain", kxtest::makeHingeChain(3)},
      {"mixed_tree", kxtest::makeMixedTree()},
      {"humanoid", kxtest::makeHumanoidTree()},
      {"full", kxtest::makeFullModel()},
  };
  int written = 0;
  for (const Seed& s : seeds) {
    if (!s.model) {
      continue;
    }
    const std::string path = std::string(argv[1]) + "/" + s.name + ".kxb";
    kx_saveModel(s.model, path.c_str(), nullptr, 0);
    kx_deleteModel(s.model);
    written++;
  }
  std::printf("%d seed models written to %s\n", written, argv[1]);
  return written == 5 ? 0 : 1;
}
