// Smooth dynamics timings: the position stage (kinematics, centres of mass,
// tendons and transmissions, composite inertia, factorisation) and the
// Newton-Euler bias force, on hinge chains, branching trees and arms with
// spatial tendons.
//
// Counters: nv; nM, the stored inertia elements (sum of dof depths, the cost
// of kx_crb); sumDepth2, the sum of squared depths (the cost of kx_factorM).
// A chain is the worst case (nM = nv (nv + 1) / 2, sumDepth2 ~ nv^3 / 3); a
// branching tree of bounded depth D costs about nv D and nv D^2. Models with
// tendons also report ntendon, nwrap (path elements) and nu.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "fixtures/model_builder.h"
#include "kivaro.h"

namespace {

// A model and its data at a fixed, non-trivial state.
struct Bench {
  explicit Bench(kxModel* model) : m(model), d(kx_makeData(model)) {
    for (int j = 0; j < m->njnt; j++) {
      if (m->jnt_type[j] == kxJNT_HINGE || m->jnt_type[j] == kxJNT_SLIDE) {
        d->qpos[m->jnt_qposadr[j]] = 0.1 * ((j % 7) - 3);
      }
    }
    for (int i = 0; i < m->nv; i++)
      d->qvel[i] = 0.2 * ((i % 5) - 2);
    kx_kinematics(m, d);
    kx_comPos(m, d);
    kx_tendon(m, d);
    kx_transmission(m, d);
    kx_crb(m, d);
    kx_factorM(m, d);
    kx_comVel(m, d);
  }
  ~Bench() {
    kx_deleteData(d);
    kx_deleteModel(m);
  }
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  void counters(benchmark::State& state) const {
    std::vector<int> depth(m->nv);
    double sum2 = 0;
    for (int i = 0; i < m->nv; i++) {
      int p = m->dof_parentid[i];
      depth[i] = 1 + (p >= 0 ? depth[p] : 0);
      sum2 += static_cast<double>(depth[i]) * depth[i];
    }
    state.counters["nv"] = m->nv;
    state.counters["nM"] = m->nM;
    state.counters["sumDepth2"] = sum2;
    if (m->ntendon > 0) {
      state.counters["ntendon"] = m->ntendon;
      state.counters["nwrap"] = m->nwrap;
      state.counters["nu"] = m->nu;
    }
  }

  kxModel* m;
  kxData* d;
};

// A root hinge with hinge chains of `depth - 1` below it until nv dofs:
// one tree, branching at the root, no dof deeper than `depth`.
kxModel* makeBranchingTree(int nv, int depth) {
  kxtest::ModelBuilder b;
  int root = b.body(0, {0, 0, 1}, kxtest::kIdentity, 2, {0.05, 0.05, 0.05}, {0, 0, -0.1});
  b.joint(root, kxJNT_HINGE, {0, 0, 1});
  int made = 1, branch = 0;
  while (made < nv) {
    int parent = root;
    for (int k = 0; k < depth - 1 && made < nv; k++, made++) {
      const kxtest::Vec3 pos = k == 0 ? kxtest::Vec3{0.1 * (branch % 5), 0.1 * (branch / 5), 0}
                                      : kxtest::Vec3{0, 0, -0.3};
      parent = b.body(parent, pos, kxtest::kIdentity, 1, {0.02, 0.03, 0.01}, {0.01, 0, -0.15});
      b.joint(parent, kxJNT_HINGE, k % 2 ? kxtest::Vec3{1, 0, 0} : kxtest::Vec3{0, 1, 0});
    }
    branch++;
  }
  return b.build();
}

std::unique_ptr<Bench> makeModel(int kind, int n) {
  switch (kind) {
    case 0:
      return std::make_unique<Bench>(kxtest::makeHingeChain(n));
    case 1:
      return std::make_unique<Bench>(makeBranchingTree(n, 7));
    case 3:
      // A slide base and (nv - 1) / 2 two-hinge arms.
      return std::make_unique<Bench>(kxtest::makeTendonArm((n - 1) / 2));
    default:
      return std::make_unique<Bench>(kxtest::makeHumanoidTree());
  }
}

// Arguments: model kind (0 chain, 1 branching tree of depth 7, 2 humanoid,
// 3 tendon arms), nv.
void modelArgs(benchmark::internal::Benchmark* b) {
  for (int n : {7, 30, 100})
    b->Args({0, n});
  for (int n : {30, 100})
    b->Args({1, n});
  b->Args({2, 27});
  for (int n : {3, 9, 31})
    b->Args({3, n});
  b->ArgNames({"kind", "nv"});
}

// Tendon arms only.
void tendonArgs(benchmark::internal::Benchmark* b) {
  for (int n : {3, 9, 31})
    b->Args({3, n});
  b->ArgNames({"kind", "nv"});
}

void BM_PositionStage(benchmark::State& state) {
  auto s = makeModel(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    kx_kinematics(s->m, s->d);
    kx_comPos(s->m, s->d);
    kx_tendon(s->m, s->d);
    kx_transmission(s->m, s->d);
    kx_crb(s->m, s->d);
    kx_factorM(s->m, s->d);
    benchmark::DoNotOptimize(s->d->qLD);
    benchmark::ClobberMemory();
  }
  s->counters(state);
}
BENCHMARK(BM_PositionStage)->Apply(modelArgs);

// Tendon lengths, moment rows and path points, then the transmissions.
void BM_TendonTransmission(benchmark::State& state) {
  auto s = makeModel(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    kx_tendon(s->m, s->d);
    kx_transmission(s->m, s->d);
    benchmark::DoNotOptimize(s->d->actuator_moment);
    benchmark::ClobberMemory();
  }
  s->counters(state);
}
BENCHMARK(BM_TendonTransmission)->Apply(tendonArgs);

void BM_Crb(benchmark::State& state) {
  auto s = makeModel(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    kx_crb(s->m, s->d);
    benchmark::DoNotOptimize(s->d->qM);
    benchmark::ClobberMemory();
  }
  s->counters(state);
}
BENCHMARK(BM_Crb)->Apply(modelArgs);

void BM_FactorM(benchmark::State& state) {
  auto s = makeModel(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    kx_factorM(s->m, s->d);
    benchmark::DoNotOptimize(s->d->qLD);
    benchmark::ClobberMemory();
  }
  s->counters(state);
}
BENCHMARK(BM_FactorM)->Apply(modelArgs);

void BM_Rne(benchmark::State& state) {
  auto s = makeModel(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    kx_rne(s->m, s->d, 0, s->d->qfrc_bias);
    benchmark::DoNotOptimize(s->d->qfrc_bias);
    benchmark::ClobberMemory();
  }
  s->counters(state);
}
BENCHMARK(BM_Rne)->Apply(modelArgs);

}  // namespace
