// Model compilation time against model size: a generated tree of named
// bodies, each with a hinge, a sphere geom and a site, below parents chosen
// so that the tree stays shallow (parent of body i is body i / 4). Building
// the user model is not timed; Compile is, from the first check to the test
// step. The stack size and a small njmax are given, so that the data (whose
// dense constraint arrays hold njmax x nv numbers) does not hide the
// compiler's own time.
//
// Counter: bodies. The fitted complexity should stay near O(N): every list
// is numbered and every name resolved through hash maps.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "compiler/user_model.h"

namespace {

std::unique_ptr<kxCModel> makeTree(int nbody) {
  auto model = std::make_unique<kxCModel>();
  model->nstack = 1000000;
  model->njmax = 10;
  std::vector<kxCBody*> bodies(1, model->GetWorld());
  for (int i = 1; i <= nbody; i++) {
    kxCBody* b = bodies[static_cast<std::size_t>(i / 4)]->AddBody();
    std::string id = std::to_string(i);
    b->name = "body" + id;
    b->pos[0] = 0.1;
    b->pos[1] = b->pos[2] = 0;
    kxCJoint* j = b->AddJoint();
    j->name = "hinge" + id;
    kxCGeom* g = b->AddGeom();
    g->name = "geom" + id;
    g->size[0] = 0.05;
    kxCSite* s = b->AddSite();
    s->name = "site" + id;
    s->size[0] = 0.01;
    bodies.push_back(b);
  }
  return model;
}

void BM_Compile(benchmark::State& state) {
  int nbody = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<kxCModel> model = makeTree(nbody);
    state.ResumeTiming();
    kxModel* m = model->Compile();
    state.PauseTiming();
    if (!m) {
      state.SkipWithError(model->GetError().message);
    }
    kx_deleteModel(m);
    model.reset();
    state.ResumeTiming();
  }
  state.counters["bodies"] = nbody;
  state.SetComplexityN(nbody);
}
BENCHMARK(BM_Compile)
    ->RangeMultiplier(10)
    ->Range(100, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
