// Scaling of kx_rollout on models/humanoid.xml: a batch of 120 humanoids
// (a multiple of 1, 2, 4, 8 and 15 threads), 100 steps each, on K threads.
// items_per_second counts simulation steps per wall-clock second. The
// counter cpu_us_per_step is the CPU time of the whole process per step:
// it stays flat with K when the threads share nothing that slows them down,
// whatever else runs on the machine, while the wall-clock rate also depends
// on how many cores are free.
#include <benchmark/benchmark.h>

#include <ctime>
#include <thread>
#include <vector>

#include "kivaro.h"
#include "kxrollout.h"

namespace {

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

constexpr int kBatch = 120, kSteps = 100;

void BM_Rollout(benchmark::State& state) {
  const int nthread = static_cast<int>(state.range(0));
  char error[1000] = "";
  kxModel* m = kx_loadXML(KIVARO_MODELS_DIR "/humanoid.xml", nullptr, error, sizeof(error));
  if (!m) {
    state.SkipWithError(error);
    return;
  }
  std::vector<kxData*> d;
  for (int b = 0; b < kBatch; b++) {
    d.push_back(kx_makeData(m));
  }
  std::vector<kxNum> qpos0, qpos(static_cast<std::size_t>(kBatch) * kSteps * m->nq);
  for (int b = 0; b < kBatch; b++) {
    for (int i = 0; i < m->nq; i++) {
      qpos0.push_back(m->qpos0[i] + (i == 2 ? 0.001 * b : 0));
    }
  }
  kxRollout r;
  kx_defaultRollout(&r);
  r.qpos0 = qpos0.data();
  r.qpos = qpos.data();
  const double cpu0 = processCpuSeconds();
  for (auto _ : state) {
    if (!kx_rollout(m, d.data(), kBatch, kSteps, nthread, &r, error, sizeof(error))) {
      state.SkipWithError(error);
      break;
    }
    benchmark::DoNotOptimize(qpos.data());
  }
  const double steps = static_cast<double>(state.iterations()) * kBatch * kSteps;
  state.counters["cpu_us_per_step"] = 1e6 * (processCpuSeconds() - cpu0) / steps;
  state.SetItemsProcessed(state.iterations() * kBatch * kSteps);
  state.counters["threads"] = nthread;
  for (kxData* x : d) {
    kx_deleteData(x);
  }
  kx_deleteModel(m);
}

void threadCounts(benchmark::internal::Benchmark* b) {
  const int all = static_cast<int>(std::thread::hardware_concurrency());
  for (int k : {1, 2, 4, 8}) {
    if (k <= all) {
      b->Arg(k);
    }
  }
  if (all != 1 && all != 2 && all != 4 && all != 8) {
    b->Arg(all);
  }
}

BENCHMARK(BM_Rollout)->Apply(threadCounts)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
