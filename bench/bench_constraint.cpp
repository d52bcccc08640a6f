// Constraint stage timings: rows (kx_makeConstraint), projection
// (kx_projectConstraint, dense solvers only), reference and the solve, per
// solver setting, on box piles and on a humanoid-like tree standing on a
// plane. Contacts are placed by hand at the contact points a collider would
// report (four corners per resting face), so the figures do not include
// collision detection. Each iteration starts from the previous solution, as
// consecutive simulation steps do (warm start), after ten settling calls.
//
// Counters: nefc (rows), ncon, iter (solver_iter of the last solve).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "constraint/constraint.h"
#include "fixtures/constraint.h"
#include "fixtures/model_builder.h"
#include "kivaro.h"

namespace {

constexpr kxNum kHalf = 0.1;  // box half size

struct Scene {
  Scene(kxModel* model, int solver) : m(model), d(nullptr) {
    m->opt.solver = solver;
    d = kx_makeData(m);
    kxtest::positionStage(m, d);
    kxtest::setInvWeights(m, d);
  }
  ~Scene() {
    kx_deleteData(d);
    kx_deleteModel(m);
  }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // Four contacts at the corners of a horizontal face at height z.
  void face(int g1, int g2, kxNum x, kxNum y, kxNum z) {
    for (int c = 0; c < 4; c++) {
      const kxNum cx = x + (c & 1 ? kHalf : -kHalf), cy = y + (c & 2 ? kHalf : -kHalf);
      kxtest::addContact(m, d, g1, g2, -0.001, {cx, cy, z}, {0, 0, 1});
    }
  }

  kxModel* m;
  kxData* d;
};

// Stacks of 10 boxes on a plane, each box free; every box rests on the one
// below (the lowest on the plane) with four corner contacts.
std::unique_ptr<Scene> makePile(int boxes, int solver) {
  kxtest::ModelBuilder b;
  b.geom(0, kxGEOM_PLANE, {0, 0, 0}, kxtest::kIdentity, {5, 5, 1});
  for (int i = 0; i < boxes; i++) {
    const int s = i / 10, k = i % 10;
    int body = b.body(0, {0.5 * s, 0, kHalf + 2 * kHalf * k});
    b.joint(body, kxJNT_FREE);
    b.geom(body, kxGEOM_BOX, {0, 0, 0}, kxtest::kIdentity, {kHalf, kHalf, kHalf});
  }
  const int ncon = 4 * boxes;
  kxModel* m = b.build(6000000, ncon, 4 * ncon + 10);
  auto scene = std::make_unique<Scene>(m, solver);
  for (int i = 0; i < boxes; i++) {
    const int s = i / 10, k = i % 10;
    // Geom ids: the plane is 0, box i is i + 1.
    scene->face(k == 0 ? 0 : i, i + 1, 0.5 * s, 0, 2 * kHalf * k);
  }
  return scene;
}

// The humanoid-like tree of the fixtures with box feet on a plane and
// limited knees, four corner contacts per foot.
std::unique_ptr<Scene> makeHumanoidOnPlane(int solver) {
  kxtest::ModelBuilder b;
  int torso = b.body(0, {0, 0, 1.3}, kxtest::kIdentity, 8, {0.3, 0.3, 0.1});
  b.joint(torso, kxJNT_FREE);
  int pelvis = b.body(torso, {0, 0, -0.3}, kxtest::kIdentity, 4, {0.1, 0.1, 0.05}, {0, 0, -0.05});
  b.joint(pelvis, kxJNT_HINGE, {0, 0, 1});
  b.joint(pelvis, kxJNT_HINGE, {0, 1, 0});
  b.joint(pelvis, kxJNT_HINGE, {1, 0, 0});
  b.geom(0, kxGEOM_PLANE, {0, 0, 0}, kxtest::kIdentity, {5, 5, 1});
  std::vector<int> feet;
  for (int side = -1; side <= 1; side += 2) {
    int thigh = b.body(pelvis, {0, 0.1 * side, -0.1}, kxtest::kIdentity, 4, {0.05, 0.05, 0.01},
                       {0, 0, -0.2});
    b.joint(thigh, kxJNT_BALL);
    int shin =
        b.body(thigh, {0, 0, -0.4}, kxtest::kIdentity, 2.5, {0.03, 0.03, 0.005}, {0, 0, -0.2});
    b.joint(shin, kxJNT_HINGE, {0, 1, 0});
    int foot =
        b.body(shin, {0, 0, -0.4}, kxtest::kIdentity, 1, {0.005, 0.01, 0.01}, {0.05, 0, -0.03});
    b.joint(foot, kxJNT_HINGE, {0, 1, 0});
    b.joint(foot, kxJNT_HINGE, {1, 0, 0});
    feet.push_back(
        b.geom(foot, kxGEOM_BOX, {0.05, 0, -0.05}, kxtest::kIdentity, {kHalf, kHalf, 0.05}));
    int upper = b.body(torso, {0, 0.2 * side, 0.2}, kxtest::kIdentity, 1.5, {0.01, 0.01, 0.002},
                       {0, 0, -0.15});
    b.joint(upper, kxJNT_HINGE, {1, 0, 0});
    b.joint(upper, kxJNT_HINGE, {0, 1, 0});
    int lower =
        b.body(upper, {0, 0, -0.3}, kxtest::kIdentity, 1, {0.008, 0.008, 0.001}, {0, 0, -0.15});
    b.joint(lower, kxJNT_HINGE, {0, 1, 0});
  }
  kxModel* m = b.build(1000000, 8, 60);
  // Knees (joints 5 and 12) at their lower limit, inside the margin: two
  // limit rows.
  for (int j : {5, 12}) {
    m->jnt_limited[j] = 1;
    m->jnt_range[2 * j] = 0;
    m->jnt_range[2 * j + 1] = 2;
    m->jnt_margin[j] = 0.01;
  }
  auto scene = std::make_unique<Scene>(m, solver);
  for (int side = 0; side < 2; side++) {
    // Foot sole at z = 0, centred at x = 0.05.
    scene->face(0, feet[side], 0.05, side ? 0.1 : -0.1, 0);
  }
  return scene;
}

std::unique_ptr<Scene> makeScene(int kind, int solver) {
  switch (kind) {
    case 0:
      return makePile(10, solver);
    case 1:
      return makePile(100, solver);
    default:
      return makeHumanoidOnPlane(solver);
  }
}

void BM_ConstraintStage(benchmark::State& state) {
  auto s = makeScene(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const kxModel* m = s->m;
  kxData* d = s->d;
  kxtest::unconstrained(m, d);
  kxu_copy(d->qacc, d->qacc_unc, m->nv);
  // Settle the warm start first: a cold start needs more iterations than
  // the default limit on the larger piles, consecutive steps do not.
  for (int i = 0; i < 10; i++) {
    kx_makeConstraint(m, d);
    kx_projectConstraint(m, d);
    kx_referenceConstraint(m, d);
    kx_constraintSolve(m, d);
  }
  for (auto _ : state) {
    kx_makeConstraint(m, d);
    kx_projectConstraint(m, d);
    kx_referenceConstraint(m, d);
    kx_constraintSolve(m, d);
    benchmark::DoNotOptimize(d->qacc);
    benchmark::ClobberMemory();
  }
  state.counters["nefc"] = d->nefc;
  state.counters["ncon"] = d->ncon;
  state.counters["iter"] = d->solver_iter;
  state.counters["nv"] = m->nv;
}

// Arguments: scene (0 pile of 10 boxes, 1 pile of 100, 2 humanoid on a
// plane), solver (kxSolverType).
void sceneArgs(benchmark::internal::Benchmark* b) {
  for (int scene : {0, 1, 2})
    for (int solver :
         {kxSOL_CG, kxSOL_CGELLIPTIC, kxSOL_PCGSPARSE, kxSOL_PCG, kxSOL_PGS, kxSOL_ELLIPTIC})
      b->Args({scene, solver});
  b->ArgNames({"scene", "solver"});
  b->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_ConstraintStage)->Apply(sceneArgs);

}  // namespace
