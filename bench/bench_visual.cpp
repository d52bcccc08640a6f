// Scene timings: kxv_updateScene (every visual geom, the lights and the two
// eye cameras) on a chain of n bodies that each carry a capsule geom and a
// site, below a world plane, camera and light (kxtest::makeGeomChain).
//
// Arguments: bodies; decor 0 with the default options (model geoms and
// sites only), 1 with joints, inertia boxes, centres of mass, connectors
// and body frames on as well. Counter ngeom: visual geoms per call.
#include <benchmark/benchmark.h>

#include "fixtures/smooth.h"
#include "fixtures/visual.h"
#include "kivaro.h"

namespace {

void BM_UpdateScene(benchmark::State& state) {
  kxtest::Sim s(kxtest::makeGeomChain(static_cast<int>(state.range(0))));
  kxtest::randomState(s.m, s.d, 1);
  kxtest::smoothStage(s.m, s.d);
  kxtest::Viz v(20000);
  if (state.range(1)) {
    for (int f : {kxVIS_JOINT, kxVIS_INERTIA, kxVIS_COM, kxVIS_AUTOCONNECT})
      v.opt.flags[f] = 1;
    v.opt.frame = kxFRAME_BODY;
  }
  for (auto _ : state) {
    kxv_updateScene(s.m, s.d, &v.opt, &v.pert, &v.cam, kxCAT_ALL, &v.scn);
    benchmark::DoNotOptimize(v.scn.geoms);
    benchmark::ClobberMemory();
  }
  state.counters["ngeom"] = v.scn.ngeom;
}
BENCHMARK(BM_UpdateScene)->ArgsProduct({{20, 200}, {0, 1}})->ArgNames({"bodies", "decor"});

}  // namespace
