// Writes the seed corpus of fuzz_load_model: one binary model file per test
// fixture (all valid but "empty", every size 0, which lacks the world body), into the directory
// given as the only argument.
#include "engine/full_model.h"
#include "fixtures/model_builder.h"
#include "fuzz_common.h"
#include "kivaro.h"

int main(int argc, char** argv) {
  const kxfuzz::Seed seeds[] = {
      {"empty", kx_makeModel(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                             0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)},
      {"hinge_chain", kxtest::makeHingeChain(3)},
      {"mixed_tree", kxtest::makeMixedTree()},
      {"humanoid", kxtest::makeHumanoidTree()},
      {"full", kxtest::makeFullModel()},
  };
  return kxfuzz::writeSeeds(argc, argv, seeds);
}
