// Collision stage timings (kx_collision after one kx_kinematics): piles of
// boxes or spheres resting on a plane, a capsule chain lying on a plane, and
// one body over a height field.
//
// Counters: n, the bodies; ncon, the contacts found; colliders, the collider
// calls per pass (the geom pairs left after the broad phase, the filters and
// the bounding-sphere tests), counted through the exported table outside
// the timed loop.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "fixtures/collision.h"
#include "fixtures/model_builder.h"
#include "kivaro.h"

namespace {

// Collider calls of one kx_collision, counted by wrapping every entry of
// the exported table.
kxfCollision savedTable[kxNGEOMTYPES][kxNGEOMTYPES];
long colliderCalls = 0;

int countingCollider(const kxModel* m, const kxData* d, kxContact* con, int g1, int g2,
                     kxNum margin) {
  colliderCalls++;
  return savedTable[m->geom_type[g1]][m->geom_type[g2]](m, d, con, g1, g2, margin);
}

long countColliderCalls(const kxModel* m, kxData* d) {
  for (int i = 0; i < kxNGEOMTYPES; i++) {
    for (int j = 0; j < kxNGEOMTYPES; j++) {
      savedTable[i][j] = kxCOLLISIONFUNC[i][j];
      if (kxCOLLISIONFUNC[i][j]) {
        kxCOLLISIONFUNC[i][j] = countingCollider;
      }
    }
  }
  colliderCalls = 0;
  kx_collision(m, d);
  for (int i = 0; i < kxNGEOMTYPES; i++) {
    for (int j = 0; j < kxNGEOMTYPES; j++) {
      kxCOLLISIONFUNC[i][j] = savedTable[i][j];
    }
  }
  return colliderCalls;
}

struct Bench {
  explicit Bench(kxModel* model) : m(model), d(kx_makeData(model)) { kx_kinematics(m, d); }
  ~Bench() {
    kx_deleteData(d);
    kx_deleteModel(m);
  }
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  void counters(benchmark::State& state, int n) {
    state.counters["n"] = n;
    state.counters["colliders"] = static_cast<double>(countColliderCalls(m, d));
    state.counters["ncon"] = d->ncon;
  }

  kxModel* m;
  kxData* d;
};

// n free boxes or spheres of half-size 0.1 in layers of at most 10 x 10 on
// a plane, each layer resting on the one below with 1 mm of overlap, each
// body turned by a small yaw of its own (as in a settled pile), so that box
// faces are not exactly aligned.
kxModel* makePile(int n, int type) {
  kxtest::ModelBuilder b;
  b.geom(0, kxGEOM_PLANE);
  const int side = std::min(10, static_cast<int>(std::ceil(std::sqrt(n))));
  const kxNum step = 0.199;
  for (int i = 0; i < n; i++) {
    const int layer = i / (side * side), k = i % (side * side);
    const kxNum yaw = 0.01 * std::sin(1.7 * i);
    const int body =
        b.body(0, {step * (k % side) + 0.002 * layer, step * (k / side), 0.0999 + step * layer},
               {std::cos(yaw), 0, 0, std::sin(yaw)});
    b.joint(body, kxJNT_FREE);
    b.geom(body, type, {0, 0, 0}, kxtest::kIdentity, {0.1, 0.1, 0.1});
  }
  return b.build(200000 + 400 * n, 50 * n);
}

// A chain of n hinged capsules lying along x on a plane.
kxModel* makeCapsuleChain(int n) {
  kxtest::ModelBuilder b;
  b.geom(0, kxGEOM_PLANE);
  const kxtest::Quat alongX = {std::sqrt(0.5), 0, std::sqrt(0.5), 0};
  int parent = 0;
  for (int i = 0; i < n; i++) {
    parent = b.body(parent, {i == 0 ? 0.0 : 0.2, 0, i == 0 ? 0.0499 : 0.0});
    if (i == 0) {
      b.joint(parent, kxJNT_FREE);
    } else {
      b.joint(parent, kxJNT_HINGE, {0, 0, 1}, {-0.1, 0, 0});
    }
    b.geom(parent, kxGEOM_CAPSULE, {0, 0, 0}, alongX, {0.05, 0.1, 0});
  }
  return b.build(200000, 10 * n);
}

// A body of the given type over a 40 x 40 field of smooth bumps.
kxModel* makeFieldScene(int type) {
  kxtest::ModelBuilder b;
  const int nr = 40;
  std::vector<float> data(nr * nr);
  for (int r = 0; r < nr; r++) {
    for (int c = 0; c < nr; c++) {
      data[r * nr + c] = static_cast<float>(0.5 + 0.5 * std::sin(0.4 * r) * std::cos(0.3 * c));
    }
  }
  b.geomData(b.geom(0, kxGEOM_HFIELD), b.hfield(nr, nr, {2, 2, 0.2, 0.1}, data));
  const int body = b.body(0, {0.1, -0.05, 0.25});
  b.joint(body, kxJNT_FREE);
  b.geom(body, type, {0, 0, 0}, kxtest::kIdentity, {0.2, 0.15, 0.1});
  return b.build(200000, 100);
}

// Arguments: n, type (kxGeomType: 2 sphere, 6 box), broad phase on (1) or off (0).
void BM_Pile(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Bench bench(makePile(n, static_cast<int>(state.range(1))));
  if (!state.range(2)) {
    bench.m->opt.disableflags |= kxDSBL_BROADPHASE;
  }
  for (auto _ : state) {
    kx_collision(bench.m, bench.d);
    benchmark::DoNotOptimize(bench.d->ncon);
  }
  bench.counters(state, n);
}
BENCHMARK(BM_Pile)
    ->ArgNames({"n", "type", "broadphase"})
    ->ArgsProduct({{10, 100, 1000}, {kxGEOM_SPHERE, kxGEOM_BOX}, {1}})
    ->ArgsProduct({{10, 100, 1000}, {kxGEOM_BOX}, {0}});

void BM_CapsuleChain(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Bench bench(makeCapsuleChain(n));
  for (auto _ : state) {
    kx_collision(bench.m, bench.d);
    benchmark::DoNotOptimize(bench.d->ncon);
  }
  bench.counters(state, n);
}
BENCHMARK(BM_CapsuleChain)->ArgNames({"n"})->Arg(10)->Arg(100);

// Argument: the type of the body over the field.
void BM_HeightField(benchmark::State& state) {
  Bench bench(makeFieldScene(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    kx_collision(bench.m, bench.d);
    benchmark::DoNotOptimize(bench.d->ncon);
  }
  bench.counters(state, 1);
}
BENCHMARK(BM_HeightField)
    ->ArgNames({"type"})
    ->Arg(kxGEOM_SPHERE)
    ->Arg(kxGEOM_ELLIPSOID)
    ->Arg(kxGEOM_BOX);

}  // namespace
