// Writes the seed corpus of fuzz_step_model: binary model files of the
// simulation fixtures (contacts, a deep tree, tendons, every equality and
// sensor kind, every solver) and one the loader refuses, into the directory given as the only
// argument.
#include <cstdio>
#include <string>

#include "engine/full_model.h"
#include "engine/rich_model.h"
#include "fixtures/model_builder.h"
#include "fixtures/scenes.h"
#include "kivaro.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  kxtest::Rich rich;
  struct Seed {
    const char* name;
    kxModel* model;
  };
  const Seed seeds[] = {
      {"box_pile", kxtest::makeBoxPile(12)},
      {"humanoid_scene", kxtest::makeHumanoidScene()},
      {"tendon_arm", kxtest::makeTendonArm(2)},
      {"hinge_chain", kxtest::makeHingeChain(4)},
      {"full", kxtest::makeFullModel()},
      {"rich_cg", kxtest::makeRich(&rich, kxSOL_CG)},
      {"rich_cgelliptic", kxtest::makeRich(&rich, kxSOL_CGELLIPTIC)},
      {"rich_pcgsparse", kxtest::makeRich(&rich, kxSOL_PCGSPARSE)},
      {"rich_pcg", kxtest::makeRich(&rich, kxSOL_PCG)},
      {"rich_pgs", kxtest::makeRich(&rich, kxSOL_PGS)},
      {"rich_elliptic", kxtest::makeRich(&rich, kxSOL_ELLIPTIC)},
      // Every size 0: no world body, which the loader must refuse.
      {"no_world_body", kx_makeModel(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)},
  };
  const int count = static_cast<int>(sizeof(seeds) / sizeof(seeds[0]));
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
  return written == count ? 0 : 1;
}
