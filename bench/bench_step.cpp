// Full simulation steps (kx_step) on models built in code: a humanoid-like
// tree standing on a plane, an arm, hinge chains, and piles of boxes and of
// spheres on a plane. Each case first settles for a while, then times steps
// of the continuing simulation.
//
// Counters: nv; contacts and rows, the mean ncon and nefc per timed step;
// and the share of the step in the stage timers, measured in a separate
// untimed run with kxcb_time installed: kin (kinematics, tendons,
// transmission), inertia (composite inertia, factorisation), collision,
// make (constraint rows), project (dense projection), velocity, actuation,
// acceleration and constraint (the solver).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "fixtures/model_builder.h"
#include "kivaro.h"

namespace {

using kxtest::kIdentity;
using kxtest::ModelBuilder;
using kxtest::Vec3;

// Capsule between two points in the body frame, as a capsule geom along z
// rotated onto the segment.
void capsule(ModelBuilder& b, int body, Vec3 from, Vec3 to, kxNum radius) {
  kxNum mid[3], axis[3], quat[4];
  for (int k = 0; k < 3; k++) {
    mid[k] = 0.5 * (from[k] + to[k]);
    axis[k] = to[k] - from[k];
  }
  const kxNum half = 0.5 * kxu_normalize3(axis);
  kxu_quatZ2Vec(quat, axis);
  b.geom(body, kxGEOM_CAPSULE, {mid[0], mid[1], mid[2]}, {quat[0], quat[1], quat[2], quat[3]},
         {radius, half, 0});
}

// The 27-dof humanoid-like tree of the fixtures with capsule limbs, feet
// just touching a plane.
kxModel* makeStandingHumanoid() {
  ModelBuilder b;
  b.geom(0, kxGEOM_PLANE, {0, 0, 0}, kIdentity, {5, 5, 1});
  int torso = b.body(0, {0, 0, 1.24}, kIdentity, 8, {0.3, 0.3, 0.1}, {0, 0, 0}, kIdentity, "torso");
  b.joint(torso, kxJNT_FREE);
  capsule(b, torso, {0, -0.15, 0.1}, {0, 0.15, 0.1}, 0.1);
  int pelvis = b.body(torso, {0, 0, -0.3}, kIdentity, 4, {0.1, 0.1, 0.05}, {0, 0, -0.05});
  b.joint(pelvis, kxJNT_HINGE, {0, 0, 1});
  b.joint(pelvis, kxJNT_HINGE, {0, 1, 0});
  b.joint(pelvis, kxJNT_HINGE, {1, 0, 0});
  capsule(b, pelvis, {0, -0.1, 0}, {0, 0.1, 0}, 0.09);
  for (int side = -1; side <= 1; side += 2) {
    int thigh =
        b.body(pelvis, {0, 0.1 * side, -0.1}, kIdentity, 4, {0.05, 0.05, 0.01}, {0, 0, -0.2});
    b.joint(thigh, kxJNT_BALL);
    capsule(b, thigh, {0, 0, 0}, {0, 0, -0.4}, 0.06);
    int shin = b.body(thigh, {0, 0, -0.4}, kIdentity, 2.5, {0.03, 0.03, 0.005}, {0, 0, -0.2});
    b.joint(shin, kxJNT_HINGE, {0, 1, 0});
    capsule(b, shin, {0, 0, 0}, {0, 0, -0.35}, 0.05);
    int foot = b.body(shin, {0, 0, -0.4}, kIdentity, 1, {0.005, 0.01, 0.01}, {0.05, 0, -0.03});
    b.joint(foot, kxJNT_HINGE, {0, 1, 0});
    b.joint(foot, kxJNT_HINGE, {1, 0, 0});
    capsule(b, foot, {-0.05, 0, -0.005}, {0.15, 0, -0.005}, 0.035);
    int upper =
        b.body(torso, {0, 0.2 * side, 0.2}, kIdentity, 1.5, {0.01, 0.01, 0.002}, {0, 0, -0.15});
    b.joint(upper, kxJNT_HINGE, {1, 0, 0});
    b.joint(upper, kxJNT_HINGE, {0, 1, 0});
    capsule(b, upper, {0, 0, 0}, {0, 0, -0.28}, 0.04);
    int lower = b.body(upper, {0, 0, -0.3}, kIdentity, 1, {0.008, 0.008, 0.001}, {0, 0, -0.15});
    b.joint(lower, kxJNT_HINGE, {0, 1, 0});
    capsule(b, lower, {0, 0, 0}, {0, 0, -0.28}, 0.035);
  }
  kxModel* m = b.build(200000, 200, 1000);
  for (int i = 6; i < m->nv; i++) {
    m->dof_damping[i] = 1;
    m->dof_armature[i] = 0.01;
  }
  return m;
}

// A 7-dof arm: hinges alternating about y and x, capsule links, damped.
kxModel* makeArm() {
  ModelBuilder b;
  int parent = 0;
  for (int i = 0; i < 7; i++) {
    parent = b.body(parent, {0, 0, i == 0 ? 1.0 : 0.3}, kIdentity, 2.0 - 0.2 * i,
                    {0.02, 0.02, 0.005}, {0, 0, 0.15});
    b.joint(parent, kxJNT_HINGE, i % 2 ? Vec3{1, 0, 0} : Vec3{0, 1, 0});
    capsule(b, parent, {0, 0, 0}, {0, 0, 0.3}, 0.04);
  }
  kxModel* m = b.build(100000, 50, 200);
  for (int i = 0; i < m->nv; i++)
    m->dof_damping[i] = 0.5;
  return m;
}

// n free boxes (half size 0.1) or spheres (radius 0.1) in layers of up to
// 10 x 10 above a plane, slightly offset so that the pile is not symmetric.
kxModel* makePile(int n, bool boxes) {
  ModelBuilder b;
  b.geom(0, kxGEOM_PLANE, {0, 0, 0}, kIdentity, {5, 5, 1});
  const int side = n < 100 ? static_cast<int>(std::ceil(std::sqrt(n))) : 10;
  for (int i = 0; i < n; i++) {
    const int layer = i / (side * side), cell = i % (side * side);
    const Vec3 pos = {0.22 * (cell % side) + 0.03 * (layer % 2),
                      0.22 * (cell / side) + 0.02 * (layer % 3), 0.12 + 0.22 * layer};
    int body = b.body(0, pos, kIdentity, 1, {0.0067, 0.0067, 0.0067});
    b.joint(body, kxJNT_FREE);
    b.geom(body, boxes ? kxGEOM_BOX : kxGEOM_SPHERE, {0, 0, 0}, kIdentity,
           boxes ? Vec3{0.1, 0.1, 0.1} : Vec3{0.1, 0, 0});
  }
  // Room for four contacts per body, of up to three rows each on average
  // (the dense data arrays grow with the square of njmax).
  const int nconmax = 4 * n;
  return b.build(20000 + 400 * n, nconmax, 12 * n);
}

// The model of a kind; kx_setConst puts the tendons' rest lengths at the
// spring pose, as a model file has them, in place of the builder's.
kxModel* makeModel(int kind, int n) {
  kxModel* m = kind == 0   ? makeStandingHumanoid()
               : kind == 1 ? makeArm()
               : kind == 2 ? kxtest::makeHingeChain(n)
                           : makePile(n, kind == 3);
  kxData* d = kx_makeData(m);
  kx_setConst(m, d, 0);
  kx_deleteData(d);
  return m;
}

int64_t nanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Arguments: model kind (0 humanoid, 1 arm, 2 chain, 3 box pile, 4 sphere
// pile), size, solver.
void stepArgs(benchmark::internal::Benchmark* b) {
  b->Args({0, 27, kxSOL_PGS});
  b->Args({1, 7, kxSOL_PGS});
  for (int n : {5, 20, 50})
    b->Args({2, n, kxSOL_PGS});
  // Piles: the dense solver on the small pile only (its projection grows with
  // rows^2 nv), the sparse primal solver on all.
  for (int kind : {3, 4}) {
    b->Args({kind, 10, kxSOL_PGS});
    for (int n : {10, 100, 500})
      b->Args({kind, n, kxSOL_CG});
  }
  b->ArgNames({"kind", "n", "solver"});
}

void BM_Step(benchmark::State& state) {
  kxModel* m = makeModel(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  m->opt.solver = static_cast<int>(state.range(2));
  kxData* d = kx_makeData(m);
  if (m->nbody > 1 && m->njnt > 0 && m->jnt_type[0] == kxJNT_HINGE) {
    for (int j = 0; j < m->nv; j++)
      d->qpos[j] = 0.3 * std::sin(j + 1.0);
  }
  // Settle for 0.5 s of simulated time.
  while (d->time < 0.5) {
    kx_step(m, d);
  }

  long contacts = 0, rows = 0, steps = 0;
  for (auto _ : state) {
    kx_step(m, d);
    contacts += d->ncon;
    rows += d->nefc;
    steps++;
  }

  // Where the time goes: stage timers over 200 more steps.
  std::memset(d->timer_duration, 0, sizeof(d->timer_duration));
  kxcb_time = nanoseconds;
  for (int k = 0; k < 200; k++) {
    kx_step(m, d);
  }
  kxcb_time = nullptr;
  const kxNum total = d->timer_duration[kxTIMER_STEP];
  const struct {
    const char* name;
    int timer;
  } shares[] = {{"kin", kxTIMER_POS_KINEMATICS},      {"inertia", kxTIMER_POS_INERTIA},
                {"collision", kxTIMER_POS_COLLISION}, {"make", kxTIMER_POS_MAKE},
                {"project", kxTIMER_POS_PROJECT},     {"velocity", kxTIMER_VELOCITY},
                {"actuation", kxTIMER_ACTUATION},     {"acceleration", kxTIMER_ACCELERATION},
                {"constraint", kxTIMER_CONSTRAINT}};
  for (const auto& s : shares) {
    state.counters[s.name] = total > 0 ? d->timer_duration[s.timer] / total : 0;
  }
  state.counters["nv"] = m->nv;
  state.counters["contacts"] = steps ? static_cast<double>(contacts) / steps : 0;
  state.counters["rows"] = steps ? static_cast<double>(rows) / steps : 0;
  kx_deleteData(d);
  kx_deleteModel(m);
}
BENCHMARK(BM_Step)->Apply(stepArgs)->Unit(benchmark::kMicrosecond);

}  // namespace
