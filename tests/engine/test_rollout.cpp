// Batched rollouts against stepping the same data objects one after another:
// bit for bit for every thread count, with noisy sensors, contacts, given
// controls and a control callback; bad requests and an engine error inside
// one rollout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/handlers.h"
#include "kivaro.h"
#include "kxrollout.h"

namespace {

// Inputs and outputs are flat arrays ordered by rollout, then step, then element, so step t of
// rollout b is row b * kSteps + t; rollout 3, step 5 is row 125.
constexpr int kBatch = 12, kSteps = 40;

// Owns the model and one data object per rollout and deletes them in its destructor, so it must be
// passed by reference: a copy would delete them twice.
struct Batch {
  kxModel* m = nullptr;
  std::vector<kxData*> d;
  std::vector<kxNum> qpos0, qvel0, ctrl;
  std::vector<unsigned> seed;

  Batch() {
    char error[1000] = "";
    m = kx_loadXML(KIVARO_MODELS_DIR "/sensors.xml", nullptr, error, sizeof(error));
    EXPECT_TRUE(m) << error;
    for (int i = 0; i < m->nsensor; i++) {
      m->sensor_noise[i] = 0.01;
    }
    // Noise makes the sensor readings depend on each rollout's seed, so comparing them also checks
    // that the random streams stay separate.
    m->opt.enableflags |= kxENBL_SENSORNOISE;
    for (int b = 0; b < kBatch; b++) {
      d.push_back(kx_makeData(m));
      seed.push_back(1000 + 17 * b);
      for (int i = 0; i < m->nq; i++) {
        // Only every third coordinate is shifted, by 0.01 per rollout; rollout 0 starts exactly at
        // the model's qpos0.
        qpos0.push_back(m->qpos0[i] + 0.01 * b * (i % 3 == 0));
      }
      for (int i = 0; i < m->nv; i++) {
        qvel0.push_back(0.1 * ((b + i) % 5) - 0.2);
      }
      for (int t = 0; t < kSteps; t++) {
        for (int i = 0; i < m->nu; i++) {
          // The remainder runs from 0 to 8, so controls stay within -0.2 to 0.2 and vary with
          // rollout, step and actuator: b = 1, t = 2, i = 0 gives 13 % 9 = 4, hence 0.
          ctrl.push_back(0.05 * ((b * 7 + t * 3 + i) % 9) - 0.2);
        }
      }
    }
  }
  ~Batch() {
    for (kxData* x : d) {
      kx_deleteData(x);
    }
    kx_deleteModel(m);
  }

  // The request only borrows pointers into this object's vectors, so the Batch must outlive it.
  // Output pointers and the callback keep their defaults until the test sets them.
  kxRollout request() const {
    kxRollout r;
    kx_defaultRollout(&r);
    r.qpos0 = qpos0.data();
    r.qvel0 = qvel0.data();
    r.seed = seed.data();
    r.ctrl = ctrl.data();
    return r;
  }
};

// What the rollouts must give: every data object reset, started and
// stepped on this thread.
struct Outputs {
  std::vector<kxNum> qpos, qvel, sensordata, time;
  // Holds n rows, all zero at first; the engine error test relies on this to recognise rows that
  // were never written.
  Outputs(const kxModel* m, int n)
      : qpos(static_cast<std::size_t>(n) * m->nq),
        qvel(static_cast<std::size_t>(n) * m->nv),
        sensordata(static_cast<std::size_t>(n) * m->nsensordata),
        time(static_cast<std::size_t>(n)) {}
  void into(kxRollout* r) {
    r->qpos = qpos.data();
    r->qvel = qvel.data();
    r->sensordata = sensordata.data();
    r->time = time.data();
  }
  // Exact comparison without tolerance: a difference in the last bit fails, and so does a NaN on
  // either side.
  bool operator==(const Outputs& o) const {
    return qpos == o.qpos && qvel == o.qvel && sensordata == o.sensordata && time == o.time;
  }
};

// The force depends on both indices, so a callback given the wrong rollout or step changes the
// result: rollout 2, step 5 gives 0.02 - 0.005 = 0.015. It assigns rather than adds, so nothing
// accumulates.
void extraForce(const kxModel* m, kxData* d, int rollout, int step, void*) {
  d->qfrc_applied[m->nv - 1] = 0.01 * rollout - 0.001 * step;
}

Outputs sequential(Batch& s, bool callback) {
  const kxModel* m = s.m;
  Outputs out(m, kBatch * kSteps);
  for (int b = 0; b < kBatch; b++) {
    kxData* d = s.d[b];
    kx_seedNoise(d, s.seed[b]);
    kx_resetData(m, d);
    std::copy_n(s.qpos0.begin() + b * m->nq, m->nq, d->qpos);
    std::copy_n(s.qvel0.begin() + b * m->nv, m->nv, d->qvel);
    for (int t = 0; t < kSteps; t++) {
      const int row = b * kSteps + t;
      std::copy_n(s.ctrl.begin() + row * m->nu, m->nu, d->ctrl);
      // The callback runs after the controls are set and before the step, so its force acts in
      // this step. Row t then holds the state after t + 1 steps.
      if (callback) {
        extraForce(m, d, b, t, nullptr);
      }
      kx_step(m, d);
      std::copy_n(d->qpos, m->nq, out.qpos.begin() + row * m->nq);
      std::copy_n(d->qvel, m->nv, out.qvel.begin() + row * m->nv);
      std::copy_n(d->sensordata, m->nsensordata, out.sensordata.begin() + row * m->nsensordata);
      out.time[row] = d->time;
    }
  }
  return out;
}

TEST(RolloutThreads, EqualsSequentialSteppingForEveryThreadCount) {
  Batch s;
  ASSERT_TRUE(s.m);
  for (bool callback : {false, true}) {
    const Outputs expect = sequential(s, callback);
    // Twelve rollouts do not divide evenly among 8 threads, and a count of 0 must be accepted too.
    for (int nthread : {1, 2, 3, 8, 0}) {
      // Dirty the data objects: the rollouts must start from their inputs.
      for (kxData* d : s.d) {
        kx_step(s.m, d);
      }
      kxRollout r = s.request();
      if (callback) {
        r.control = extraForce;
      }
      Outputs got(s.m, kBatch * kSteps);
      got.into(&r);
      // Starts non-empty to show that a successful call clears the message.
      char error[200] = "x";
      ASSERT_EQ(kx_rollout(s.m, s.d.data(), kBatch, kSteps, nthread, &r, error, sizeof(error)), 1);
      EXPECT_STREQ(error, "");
      EXPECT_TRUE(got == expect) << "nthread " << nthread << " callback " << callback;
    }
  }
}

// Without initial states the rollouts continue from the data objects as
// they are, and a second half continues the first exactly.
TEST(RolloutThreads, ContinuesFromTheCurrentStateWithoutInputs) {
  Batch s;
  ASSERT_TRUE(s.m);
  const Outputs expect = sequential(s, false);
  kxRollout r = s.request();
  Outputs first(s.m, kBatch * kSteps);
  first.into(&r);
  r.ctrl = nullptr;
  std::vector<kxNum> half;  // controls of the first half, then of the second
  // Also undoes the steps that sequential() left in the data objects.
  ASSERT_EQ(kx_rollout(s.m, s.d.data(), kBatch, 0, 4, &r, nullptr, 0), 1);  // resets only
  for (int part = 0; part < 2; part++) {
    half.clear();
    for (int b = 0; b < kBatch; b++) {
      const auto start = s.ctrl.begin() + (b * kSteps + part * kSteps / 2) * s.m->nu;
      half.insert(half.end(), start, start + kSteps / 2 * s.m->nu);
    }
    kxRollout cont;
    kx_defaultRollout(&cont);
    cont.ctrl = half.data();
    Outputs out(s.m, kBatch * kSteps / 2);
    out.into(&cont);
    ASSERT_EQ(kx_rollout(s.m, s.d.data(), kBatch, kSteps / 2, 4, &cont, nullptr, 0), 1);
    for (int b = 0; b < kBatch; b++) {
      for (int t = 0; t < kSteps / 2; t++) {
        // The expected outputs cover all 40 steps, this call's only 20: for b = 2, part = 1, t =
        // 3, row is 103 and mine is 43.
        const int row = b * kSteps + part * kSteps / 2 + t, mine = b * kSteps / 2 + t;
        ASSERT_EQ(out.time[mine], expect.time[row]);
        for (int i = 0; i < s.m->nq; i++) {
          ASSERT_EQ(out.qpos[mine * s.m->nq + i], expect.qpos[row * s.m->nq + i]);
        }
      }
    }
  }
}

void failSome(const kxModel*, kxData*, int rollout, int step, void*) {
  // Two rollouts fail at the same step, yet the message must name the lower one, whichever thread
  // gets there first.
  if ((rollout == 3 || rollout == 7) && step == 5) {
    kxu_error_i("controller of rollout %d failed", rollout);
  }
}

TEST(RolloutThreads, AnEngineErrorStopsOnlyItsRollout) {
  Batch s;
  ASSERT_TRUE(s.m);
  const Outputs expect = sequential(s, false);
  kxRollout r = s.request();
  r.control = failSome;
  Outputs got(s.m, kBatch * kSteps);
  got.into(&r);
  char error[200] = "";
  EXPECT_EQ(kx_rollout(s.m, s.d.data(), kBatch, kSteps, 4, &r, error, sizeof(error)), 0);
  EXPECT_STREQ(error, "rollout 3, step 5: controller of rollout 3 failed");
  for (int b : {0, 4, 11}) {
    const int n = kSteps * s.m->nq;
    EXPECT_TRUE(std::equal(got.qpos.begin() + b * n, got.qpos.begin() + (b + 1) * n,
                           expect.qpos.begin() + b * n));
  }
  // The callback fails before step 5 is taken, so row 124 is the last one written for rollout 3.
  EXPECT_EQ(got.time[3 * kSteps + 4], expect.time[3 * kSteps + 4]);
  EXPECT_EQ(got.time[3 * kSteps + 5], 0);  // never written
}

TEST(Rollout, BadRequestsAreRefused) {
  Batch s;
  ASSERT_TRUE(s.m);
  kxModel* other = kx_copyModel(nullptr, s.m);
  // A different njmax is enough for data made from this copy to be refused with the original
  // model.
  other->njmax += 1;
  kxData* foreign = kx_makeData(other);
  kxRollout r;
  kx_defaultRollout(&r);
  // The repeated objects are not neighbours, so comparing adjacent entries would miss them.
  std::vector<kxData*> twice = {s.d[0], s.d[1], s.d[0]};
  std::vector<kxData*> mixed = {s.d[0], foreign};
  std::vector<kxData*> withNull = {s.d[0], nullptr};
  struct Case {
    kxData* const* d;
    int nbatch, nstep, nthread;
    const char* message;
  } cases[] = {
      {s.d.data(), -1, 1, 1, "negative batch, step or thread count"},
      {s.d.data(), 1, -1, 1, "negative batch, step or thread count"},
      {s.d.data(), 1, 1, -2, "negative batch, step or thread count"},
      {nullptr, 2, 1, 1, "null model, data or request"},
      {withNull.data(), 2, 1, 1, "null data object 1"},
      {mixed.data(), 2, 1, 1, "data object 1 was not made for this model"},
      {twice.data(), 3, 1, 1, "a data object appears twice in the batch"},
  };
  for (const Case& c : cases) {
    char error[200] = "";
    EXPECT_EQ(kx_rollout(s.m, c.d, c.nbatch, c.nstep, c.nthread, &r, error, sizeof(error)), 0);
    EXPECT_STREQ(error, c.message);
  }
  char error[200] = "x";
  // A null data array is accepted when the batch is empty, whereas the same null with two rollouts
  // is refused above.
  EXPECT_EQ(kx_rollout(s.m, nullptr, 0, 10, 4, &r, error, sizeof(error)), 1);  // empty batch
  EXPECT_STREQ(error, "");
  kx_deleteData(foreign);
  kx_deleteModel(other);
}

}  // namespace
