// The stage-output invariant (engine/invariants.h): a stage that leaves an
// output unwritten stops the run, and values a hostile state produces do not.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "engine/full_model.h"
#include "engine/rich_model.h"
#include "fp_traps.h"
#include "invariants.h"
#include "kivaro.h"

namespace kxtest {
namespace {

// Every bundled model with every solver stays finite through every stage's
// outputs for half a second of simulation (the engine cannot assert this of any
// model: the validator bounds no value).
TEST(StageOutputsFinite, BundledModelsWithEverySolver) {
  const char* const files[] = {"cartpole.xml",  "chain.xml",   "humanoid.xml",
                               "mesh_hull.xml", "pile.xml",    "sensors.xml",
                               "tendons.xml",   "terrain.xml", "arm7.urdf"};
  for (const char* file : files) {
    for (int solver = kxSOL_CG; solver <= kxSOL_NEWTON; solver++) {
      char err[1000] = "";
      const std::string path = std::string(KIVARO_MODELS_DIR "/") + file;
      kxModel* m = kx_loadXML(path.c_str(), nullptr, err, sizeof(err));
      ASSERT_NE(m, nullptr) << file << ": " << err;
      m->opt.solver = solver;
      kxData* d = kx_makeData(m);
      for (int step = 0; step * m->opt.timestep < 0.5; step++) {
        kx_step(m, d);
        int index = 0;
        const char* bad = kx_nonFiniteOutput(m, d, &index);
        ASSERT_EQ(bad, nullptr) << file << " solver " << solver << " step " << step << ": " << bad
                                << "[" << index << "]";
      }
      kx_deleteData(d);
      kx_deleteModel(m);
    }
  }
}

#ifdef KIVARO_ASSERTIONS

// The rich model has rows of every kind (dense for PGS, sparse for the
// sparse PCG), the full model actuators with activations.
enum Fixture { kRichDense, kRichSparse, kFull };

kxModel* make(Fixture f) {
  Rich r;
  switch (f) {
    case kRichDense:
      return makeRich(&r, kxSOL_PGS);
    case kRichSparse:
      return makeRich(&r, kxSOL_PCGSPARSE);
    default:
      return makeFullModel();
  }
}

struct Unwritten {
  Fixture fixture;
  kxPipelineStage stage;
  const char* array;
  int index;
  const char* stageName;
};

// Sets the fault for one test and clears it after.
struct Inject {
  Inject(kxPipelineStage stage, const char* array, int index) {
    kx_unwrittenOutput = {stage, array, index};
  }
  ~Inject() { kx_unwrittenOutput = kxUnwrittenOutput(); }
};

class StageOutputs : public ::testing::TestWithParam<Unwritten> {};

TEST_P(StageOutputs, AnOutputLeftUnwrittenStopsTheRun) {
  const Unwritten& c = GetParam();
  kxModel* m = make(c.fixture);
  kxData* d = kx_makeData(m);
  kx_forward(m, d);  // clean without the fault
  ASSERT_TRUE(c.fixture == kFull || d->nefc > 3);
  Inject fault(c.stage, c.array, c.index);
  const std::string expected = std::string(c.array) + "\\[" + std::to_string(c.index) +
                               "\\] not written by the " + c.stageName + " stage";
  EXPECT_DEATH(kx_forward(m, d), expected);
  kx_deleteData(d);
  kx_deleteModel(m);
}

INSTANTIATE_TEST_SUITE_P(
    EveryStage, StageOutputs,
    ::testing::Values(Unwritten{kRichDense, kxPIPE_POSITION, "xanchor", 4, "position"},
                      Unwritten{kRichDense, kxPIPE_POSITION, "cdof", 7, "position"},
                      Unwritten{kRichDense, kxPIPE_POSITION, "ten_moment", 1, "position"},
                      Unwritten{kRichDense, kxPIPE_POSITION, "efc_pos", 2, "position"},
                      Unwritten{kRichDense, kxPIPE_POSITION, "efc_AR", 3, "position"},
                      Unwritten{kRichSparse, kxPIPE_POSITION, "efc_JT", 0, "position"},
                      Unwritten{kRichDense, kxPIPE_VELOCITY, "cdof_dot", 5, "velocity"},
                      Unwritten{kRichDense, kxPIPE_VELOCITY, "efc_aref", 1, "velocity"},
                      Unwritten{kFull, kxPIPE_ACTUATION, "qfrc_actuator", 2, "actuation"},
                      Unwritten{kFull, kxPIPE_ACTUATION, "act_dot", 1, "actuation"},
                      Unwritten{kFull, kxPIPE_ACCELERATION, "qacc_unc", 9, "acceleration"},
                      Unwritten{kRichDense, kxPIPE_CONSTRAINT, "efc_b", 0, "constraint"},
                      Unwritten{kRichDense, kxPIPE_CONSTRAINT, "fc_b", 0, "constraint"},
                      Unwritten{kRichSparse, kxPIPE_CONSTRAINT, "qfrc_constraint", 3,
                                "constraint"}));

// An element past the rows (or a stage that does not run it) is no fault:
// only what the stage had to write is checked.
TEST(StageOutputsScope, OnlyWhatTheStageWritesIsChecked) {
  kxModel* m = make(kFull);
  kxData* d = kx_makeData(m);
  {
    Inject fault(kxPIPE_POSITION, "efc_pos", m->njmax - 1);
    kx_forward(m, d);
    ASSERT_LT(d->nefc, m->njmax);
  }
  // With actuation disabled act_dot keeps its rate and is not an output.
  m->opt.disableflags |= kxDSBL_ACTUATION;
  d->act_dot[0] = 0.25;
  {
    Inject fault(kxPIPE_ACTUATION, "act_dot", 0);
    kx_forward(m, d);
  }
  EXPECT_EQ(d->act_dot[0], 0.25);
  kx_deleteData(d);
  kx_deleteModel(m);
}

// NaN in the state (any payload, the arithmetic one or one that an older
// fill used) and inf from huge values flow through every stage unreported
// here: the step's bad-value checks handle them.
TEST(StageOutputsHostile, NonFiniteValuesAreNoUnwrittenOutput) {
  NoFpTraps no_traps;
  const std::uint64_t payloads[] = {0x7ff8000000000000ULL, 0xfff8000000000000ULL,
                                    0x7ff8dead5eed0badULL, 0x7ff0000000000001ULL};
  for (std::uint64_t bits : payloads) {
    Rich r;
    kxModel* m = makeRich(&r, kxSOL_PGS);
    kxData* d = kx_makeData(m);
    std::memcpy(d->qpos + 7, &bits, sizeof(bits));
    d->qvel[1] = std::numeric_limits<kxNum>::infinity();
    kx_forward(m, d);
    kx_deleteData(d);
    kx_deleteModel(m);
  }
  kxModel* m = makeFullModel();
  m->body_pos[3 * 1] = 1e300;
  m->body_mass[1] = 1e300;
  kxData* d = kx_makeData(m);
  kx_forward(m, d);
  kx_deleteData(d);
  kx_deleteModel(m);
}

#endif

}  // namespace
}  // namespace kxtest
