// Writes the seed corpus of fuzz_step_model: binary model files of the
// simulation fixtures (contacts, a deep tree, tendons, every equality and
// sensor kind, every solver) and one the loader refuses, into the directory given as the only
// argument.
#include "engine/full_model.h"
#include "engine/rich_model.h"
#include "fixtures/model_builder.h"
#include "fixtures/scenes.h"
#include "fuzz_common.h"
#include "kivaro.h"

int main(int argc, char** argv) {
  kxtest::Rich rich;
  const kxfuzz::Seed seeds[] = {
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
  return kxfuzz::writeSeeds(argc, argv, seeds);
}
