// Forward dynamics, stepping and integrators: analytic motions (free fall,
// pendulum period, damped step), conservation (energy, momenta), identities
// between the entry points (split step, skipped stages, repeated runs), the
// blow-up checks and the stage timers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "check.h"
#include "fixtures/collision.h"
#include "fixtures/handlers.h"
#include "fixtures/model_builder.h"
#include "fixtures/smooth.h"
#include "kivaro.h"

namespace {

using kxtest::kIdentity;
using kxtest::maxDiff;
using kxtest::ModelBuilder;
using kxtest::Sim;

constexpr kxNum kPi = 3.14159265358979323846;

// One free body of mass 2 starting at height 1.
kxModel* makeFreeBody() {
  ModelBuilder b;
  int body = b.body(0, {0, 0, 1}, kIdentity, 2, {0.1, 0.2, 0.3});
  b.joint(body, kxJNT_FREE);
  return b.build();
}

// A hinge about y at the origin carrying a point-like mass m at distance L
// below it: I = m L^2 + Icom about the hinge.
kxModel* makePendulum(kxNum mass = 1, kxNum length = 0.5, kxNum icom = 1e-4) {
  ModelBuilder b;
  int body = b.body(0, {0, 0, 0}, kIdentity, mass, {icom, icom, icom}, {0, 0, -length});
  b.joint(body, kxJNT_HINGE, {0, 1, 0});
  return b.build();
}

std::vector<kxNum> state(const kxModel* m, const kxData* d) {
  std::vector<kxNum> s(d->qpos, d->qpos + m->nq);
  s.insert(s.end(), d->qvel, d->qvel + m->nv);
  s.insert(s.end(), d->act, d->act + m->na);
  s.push_back(d->time);
  return s;
}

//---------------------------------- analytic motions ---------------------------

// Semi-implicit Euler: v_k = -g k h, z_n = z0 - g h^2 n (n + 1) / 2.
// RK4 integrates the quadratic exactly: z = z0 - g t^2 / 2.
TEST(Forward, FreeFallEulerAndRungeKutta) {
  for (int integrator : {kxINT_EULER, kxINT_RK4}) {
    Sim s(makeFreeBody());
    s.m->opt.integrator = integrator;
    const kxNum h = s.m->opt.timestep, g = 9.81;
    const int n = 100;

    kx_step(s.m, s.d);
    EXPECT_NEAR(s.d->qvel[2], -g * h, 1e-14);
    if (integrator == kxINT_EULER) {
      EXPECT_NEAR(s.d->qpos[2], 1 - h * g * h, 1e-14);
    }
    for (int k = 1; k < n; k++) {
      kx_step(s.m, s.d);
    }
    const kxNum z =
        integrator == kxINT_EULER ? 1 - g * h * h * n * (n + 1) / 2 : 1 - g * (n * h) * (n * h) / 2;
    EXPECT_NEAR(s.d->qpos[2], z, 1e-12) << "integrator " << integrator;
    EXPECT_NEAR(s.d->qvel[2], -g * n * h, 1e-12);
    EXPECT_NEAR(s.d->time, n * h, 1e-14);
    EXPECT_EQ(s.d->qpos[0], 0);
    EXPECT_EQ(s.d->qpos[1], 0);
  }
}

// Small oscillations: T = 2 pi sqrt(I / (m g L)). The period is measured
// between upward zero crossings of the angle (linear interpolation); with
// RK4 at h = 1 ms the error is dominated by the amplitude (1e-2 rad gives a
// relative lengthening of about theta^2 / 16 ~ 6e-6).
TEST(Forward, SmallAnglePendulumPeriod) {
  const kxNum mass = 1, length = 0.5, icom = 1e-4;
  Sim s(makePendulum(mass, length, icom));
  s.m->opt.integrator = kxINT_RK4;
  s.m->opt.timestep = 1e-3;
  s.d->qpos[0] = 0.01;
  const kxNum expected =
      2 * kPi * std::sqrt((mass * length * length + icom) / (mass * 9.81 * length));

  std::vector<kxNum> crossings;
  kxNum prev = s.d->qpos[0], prevTime = s.d->time;
  while (crossings.size() < 3 && s.d->time < 10) {
    kx_step(s.m, s.d);
    const kxNum q = s.d->qpos[0];
    if (prev < 0 && q >= 0) {
      crossings.push_back(prevTime + (s.d->time - prevTime) * (-prev) / (q - prev));
    }
    prev = q;
    prevTime = s.d->time;
  }
  ASSERT_EQ(crossings.size(), 3u);
  EXPECT_NEAR((crossings[2] - crossings[0]) / 2, expected, 1e-4 * expected);
}

// With RK4 an undamped pendulum keeps its energy to 1e-6 relative over 10 s
// (error of order h^4 per unit time); semi-implicit Euler is symplectic, so
// its energy error oscillates without drift, bounded by a few percent at h = 2 ms.
TEST(Forward, PendulumEnergyConservation) {
  for (int integrator : {kxINT_RK4, kxINT_EULER}) {
    Sim s(makePendulum());
    s.m->opt.integrator = integrator;
    s.m->opt.enableflags |= kxENBL_ENERGY;
    s.d->qpos[0] = 1.0;
    kx_forward(s.m, s.d);
    const kxNum e0 = s.d->energy[0] + s.d->energy[1];
    kxNum worst = 0;
    while (s.d->time < 10) {
      kx_step(s.m, s.d);
      kx_forward(s.m, s.d);
      worst = std::fmax(worst, std::fabs(s.d->energy[0] + s.d->energy[1] - e0));
    }
    const kxNum bound = integrator == kxINT_RK4 ? 1e-6 : 3e-2;
    EXPECT_LT(worst / std::fabs(e0), bound) << "integrator " << integrator;
  }
}

// The damping force -d v taken implicitly: (M + h d) a = -d v, so
// v' = v + h a = v / (1 + h d / M) (explicitly it would be v (1 - h d / M)).
TEST(Forward, DampedEulerStepDividesTheVelocity) {
  const kxNum mass = 1, length = 0.5, icom = 1e-4, damping = 40;
  Sim s(makePendulum(mass, length, icom));
  s.m->opt.disableflags |= kxDSBL_GRAVITY;
  s.m->dof_damping[0] = damping;
  s.d->qvel[0] = 2;
  const kxNum M = mass * length * length + icom, h = s.m->opt.timestep;

  kx_step(s.m, s.d);
  EXPECT_NEAR(s.d->qvel[0], 2 / (1 + h * damping / M), 1e-12);
  EXPECT_NEAR(s.d->qpos[0], h * s.d->qvel[0], 1e-15);
  // The explicit acceleration stays in qacc, and the inertia is restored.
  EXPECT_NEAR(s.d->qacc[0], -damping * 2 / M, 1e-10);
  EXPECT_NEAR(s.d->qM[0], M, 1e-15);
  EXPECT_NEAR(s.d->qLD[0], M, 1e-15);
  EXPECT_NEAR(s.d->qLDiagInv[0], 1 / M, 1e-12);
}

// With gravity off a free system keeps its total linear momentum and its
// angular momentum about its centre of mass (the subtree quantities of the
// root body); RK4 at h = 1 ms keeps them to about 1e-9 over a second.
TEST(Forward, FreeSystemConservesMomentaUnderRungeKutta) {
  Sim s(kxtest::makeMixedTree());
  s.m->opt.integrator = kxINT_RK4;
  s.m->opt.timestep = 1e-3;
  s.m->opt.disableflags |= kxDSBL_GRAVITY;
  kxtest::randomState(s.m, s.d, 5);
  auto momenta = [&s] {
    kx_forward(s.m, s.d);
    kx_subtreeVel(s.m, s.d);  // the model has no sensor that asks for them
    std::vector<kxNum> p(6);
    for (int k = 0; k < 3; k++) {
      p[k] = s.d->subtree_linvel[3 + k] * s.m->body_subtreemass[1];
      p[3 + k] = s.d->subtree_angmom[3 + k];
    }
    return p;
  };
  const std::vector<kxNum> p0 = momenta();
  ASSERT_GT(kxtest::maxAbs(p0), 0.05);
  for (int k = 0; k < 1000; k++) {
    kx_step(s.m, s.d);
  }
  EXPECT_LT(maxDiff(momenta(), p0), 1e-8);
}

// RK4 is fourth order on rotations: the drift of a conserved angular
// momentum over 1 s falls 16 times when the step halves. A torque-free brick
// on a free joint (inertia 1 : 2 : 3 about its centre, tumbling about all
// three axes) keeps its whole angular momentum; a symmetric top on a ball
// joint, its centre of mass 0.1 m up its axis, under gravity keeps the
// vertical component about its pivot. h = 0.02 s and 0.01 s; at order 2 the
// ratio would be 4.
TEST(Forward, RungeKuttaIsFourthOrderOnRotations) {
  struct Case {
    const char* name;
    int type;
    kxtest::Vec3 inertia, ipos, spin;
  };
  const Case cases[] = {{"free brick", kxJNT_FREE, {0.1, 0.2, 0.3}, {0, 0, 0}, {1, 4, 1.5}},
                        {"top", kxJNT_BALL, {0.002, 0.002, 0.004}, {0, 0, 0.1}, {1, 0.5, 30}}};
  for (const Case& c : cases) {
    kxNum drift[2];
    for (int pass = 0; pass < 2; pass++) {
      ModelBuilder b;
      const kxtest::Quat tilt = {std::cos(0.15), std::sin(0.15), 0, 0};
      const int body = b.body(0, {0, 0, 0}, tilt, 1, c.inertia, c.ipos);
      b.joint(body, c.type);
      Sim s(b.build());
      s.m->opt.integrator = kxINT_RK4;
      s.m->opt.timestep = pass == 0 ? 0.02 : 0.01;
      if (c.type == kxJNT_FREE) {
        s.m->opt.disableflags |= kxDSBL_GRAVITY;
      }
      const int w = c.type == kxJNT_FREE ? 3 : 0;
      for (int k = 0; k < 3; k++)
        s.d->qvel[w + k] = c.spin[k];
      // Angular momentum about the joint's anchor (the body origin) in the
      // world frame: R (Icom + m (|p|^2 - p p')) w, R the body's orientation
      // (for the ball joint its reference tilt times the joint rotation).
      auto momentum = [&](kxNum L[3]) {
        const kxNum* p = c.ipos.data();
        kxNum local[3], R[9];
        for (int i = 0; i < 3; i++) {
          local[i] = c.inertia[i] * s.d->qvel[w + i];
          for (int j = 0; j < 3; j++)
            local[i] += ((i == j ? kxu_dot3(p, p) : 0) - p[i] * p[j]) * s.d->qvel[w + j];
        }
        kx_kinematics(s.m, s.d);
        kxu_quat2Mat(R, s.d->xquat + 4 * body);
        kxu_mulMatVec(L, R, local, 3, 3);
      };
      kxNum L0[3], L1[3];
      momentum(L0);
      while (s.d->time < 1 - 1e-9)
        kx_step(s.m, s.d);
      momentum(L1);
      drift[pass] = c.type == kxJNT_FREE
                        ? std::sqrt(std::pow(L1[0] - L0[0], 2) + std::pow(L1[1] - L0[1], 2) +
                                    std::pow(L1[2] - L0[2], 2))
                        : std::fabs(L1[2] - L0[2]);
    }
    EXPECT_GT(drift[0] / drift[1], 12) << c.name << " " << drift[0] << " " << drift[1];
  }
}

// A filter actuator's activation follows act' = (u - act) / tau; RK4 with
// h = tau / 10 matches act = u (1 - exp(-t / tau)) to about 1e-7.
TEST(Forward, RungeKuttaIntegratesActivations) {
  ModelBuilder b;
  int body = b.body(0, {0, 0, 0});
  int joint = b.joint(body, kxJNT_SLIDE, {1, 0, 0});
  ModelBuilder::Actuator act;
  act.trnid[0] = joint;
  act.dyntype = kxDYN_FILTER;
  act.dynprm = {0.02, 0, 0};
  b.actuator(act);
  Sim s(b.build());
  s.m->opt.integrator = kxINT_RK4;
  s.m->opt.timestep = 0.002;
  s.m->opt.disableflags |= kxDSBL_GRAVITY;
  s.d->ctrl[0] = 2;
  for (int k = 0; k < 50; k++)
    kx_step(s.m, s.d);
  EXPECT_NEAR(s.d->act[0], 2 * (1 - std::exp(-s.d->time / 0.02)), 1e-6);
}

//---------------------------------- identities ---------------------------------

// The split step does exactly what the whole step does with Euler.
TEST(Forward, SplitStepEqualsStepBitwise) {
  Sim a(kxtest::makeHumanoidTree()), b(kxtest::makeHumanoidTree());
  for (Sim* s : {&a, &b}) {
    kxtest::randomState(s->m, s->d, 9);
    for (int i = 0; i < s->m->nv; i++)
      s->m->dof_damping[i] = 0.1 * (i % 3);
    s->d->qfrc_applied[7] = 0.5;
    s->d->xfrc_applied[6 * 3 + 1] = 2;
  }
  for (int k = 0; k < 20; k++) {
    kx_step(a.m, a.d);
    kx_step1(b.m, b.d);
    kx_step2(b.m, b.d);
  }
  EXPECT_EQ(state(a.m, a.d), state(b.m, b.d));
  EXPECT_EQ(0, std::memcmp(a.d->qacc, b.d->qacc, sizeof(kxNum) * a.m->nv));
  EXPECT_EQ(a.d->timer_ncall[kxTIMER_STEP], 20);
  EXPECT_EQ(b.d->timer_ncall[kxTIMER_STEP], 20);
}

// kx_step1 and kx_step2 integrate with Euler whatever opt.integrator says.
TEST(Forward, SplitStepIgnoresRungeKutta) {
  Sim a(kxtest::makeMixedTree()), b(kxtest::makeMixedTree());
  b.m->opt.integrator = kxINT_RK4;
  kxtest::randomState(a.m, a.d, 3);
  kxtest::randomState(b.m, b.d, 3);
  kx_step(a.m, a.d);
  kx_step1(b.m, b.d);
  kx_step2(b.m, b.d);
  EXPECT_EQ(state(a.m, a.d), state(b.m, b.d));
}

// After new controls and applied forces, recomputing from the velocity
// stage gives what the whole forward pass gives.
TEST(Forward, ForwardSkipFromVelocityStageEqualsForward) {
  Sim a(kxtest::makeTendonArm(2)), b(kxtest::makeTendonArm(2));
  for (Sim* s : {&a, &b}) {
    kxtest::randomState(s->m, s->d, 17);
    kx_forward(s->m, s->d);
    for (int i = 0; i < s->m->nu; i++)
      s->d->ctrl[i] = 0.3 + 0.1 * i;
    s->d->qfrc_applied[1] = 3;
    s->d->xfrc_applied[6 * 2 + 2] = -4;
  }
  kx_forward(a.m, a.d);
  const int positions = b.d->timer_ncall[kxTIMER_POSITION];
  const int velocities = b.d->timer_ncall[kxTIMER_VELOCITY];
  kx_forwardSkip(b.m, b.d, kxSTAGE_VEL, 0);
  EXPECT_EQ(b.d->timer_ncall[kxTIMER_POSITION], positions);
  EXPECT_EQ(b.d->timer_ncall[kxTIMER_VELOCITY], velocities);
  const int nv = a.m->nv;
  ASSERT_GT(a.m->nu, 0);
  EXPECT_EQ(0, std::memcmp(a.d->qacc, b.d->qacc, sizeof(kxNum) * nv));
  EXPECT_EQ(0, std::memcmp(a.d->qfrc_unc, b.d->qfrc_unc, sizeof(kxNum) * nv));
  EXPECT_EQ(0, std::memcmp(a.d->act_dot, b.d->act_dot, sizeof(kxNum) * a.m->na));
  EXPECT_EQ(a.d->timer_ncall[kxTIMER_ACTUATION], 2);

  // From the position stage: the velocity stage runs again.
  kx_forwardSkip(b.m, b.d, kxSTAGE_POS, 1);
  EXPECT_EQ(b.d->timer_ncall[kxTIMER_POSITION], positions);
  EXPECT_EQ(b.d->timer_ncall[kxTIMER_VELOCITY], velocities + 1);
  EXPECT_EQ(0, std::memcmp(a.d->qacc, b.d->qacc, sizeof(kxNum) * nv));
}

// The same model stepped from the same state gives the same trajectory,
// bit for bit, with both integrators.
TEST(Forward, RepeatedRunsAreBitwiseEqual) {
  for (int integrator : {kxINT_EULER, kxINT_RK4}) {
    Sim s(kxtest::makeTendonArm(2));
    s.m->opt.integrator = integrator;
    std::vector<std::vector<kxNum>> runs;
    for (int run = 0; run < 2; run++) {
      kx_resetData(s.m, s.d);
      kxtest::randomState(s.m, s.d, 23);
      for (int i = 0; i < s.m->nu; i++)
        s.d->ctrl[i] = 0.5;
      std::vector<kxNum> trajectory;
      for (int k = 0; k < 50; k++) {
        kx_step(s.m, s.d);
        const std::vector<kxNum> x = state(s.m, s.d);
        trajectory.insert(trajectory.end(), x.begin(), x.end());
      }
      runs.push_back(trajectory);
    }
    EXPECT_EQ(runs[0], runs[1]) << "integrator " << integrator;
  }
}

// Without constraints the constrained acceleration is the unconstrained one
// and the actuation and constraint timers do not count.
TEST(Forward, NoActuatorsNoConstraints) {
  Sim s(kxtest::makeMixedTree());
  kxtest::randomState(s.m, s.d, 2);
  kx_step(s.m, s.d);
  EXPECT_EQ(0, std::memcmp(s.d->qacc, s.d->qacc_unc, sizeof(kxNum) * s.m->nv));
  EXPECT_EQ(s.d->timer_ncall[kxTIMER_ACTUATION], 0);
  EXPECT_EQ(s.d->timer_ncall[kxTIMER_CONSTRAINT], 0);
  for (int t : {kxTIMER_STEP, kxTIMER_FORWARD, kxTIMER_POSITION, kxTIMER_VELOCITY,
                kxTIMER_ACCELERATION, kxTIMER_POS_KINEMATICS, kxTIMER_POS_INERTIA,
                kxTIMER_POS_COLLISION, kxTIMER_POS_MAKE, kxTIMER_POS_PROJECT}) {
    EXPECT_EQ(s.d->timer_ncall[t], 1) << kxTIMERSTRING[t];
  }
}

//---------------------------------- timers -------------------------------------

int64_t ticks = 0;
int64_t tick() {
  return ticks++;
}

// Each timed function reads the clock at its start and end; the stage
// groups share their boundary readings. With a clock that advances by one
// per reading every duration is positive, and the stages' durations fit in
// the step's.
TEST(Forward, TimersAddDurationsOfTheHook) {
  Sim s(kxtest::makeHingeChain(5));
  ticks = 0;
  kxcb_time = tick;
  kx_step(s.m, s.d);
  kxcb_time = nullptr;
  const kxNum* dur = s.d->timer_duration;
  for (int t : {kxTIMER_STEP, kxTIMER_FORWARD, kxTIMER_POSITION, kxTIMER_VELOCITY,
                kxTIMER_ACCELERATION, kxTIMER_POS_KINEMATICS, kxTIMER_POS_INERTIA,
                kxTIMER_POS_COLLISION, kxTIMER_POS_MAKE, kxTIMER_POS_PROJECT}) {
    EXPECT_GT(dur[t], 0) << kxTIMERSTRING[t];
  }
  EXPECT_EQ(dur[kxTIMER_POSITION], dur[kxTIMER_POS_KINEMATICS] + dur[kxTIMER_POS_INERTIA] +
                                       dur[kxTIMER_POS_COLLISION] + dur[kxTIMER_POS_MAKE] +
                                       dur[kxTIMER_POS_PROJECT]);
  EXPECT_LT(dur[kxTIMER_FORWARD], dur[kxTIMER_STEP]);
  EXPECT_LT(dur[kxTIMER_POSITION] + dur[kxTIMER_VELOCITY] + dur[kxTIMER_ACCELERATION],
            dur[kxTIMER_FORWARD]);
}

//---------------------------------- blow-up checks -----------------------------

// A NaN velocity at dof 3: one warning naming dof 3, the data back at qpos0
// and time 0, the warning counted once with its info.
TEST(Forward, BadVelocityWarnsOnceAndResets) {
  kxtest::RecordingHandlers handlers;
  Sim s(kxtest::makeMixedTree());
  kxtest::randomState(s.m, s.d, 4);
  s.d->time = 1.5;
  s.d->qvel[3] = NAN;
  kx_checkVel(s.m, s.d);
  ASSERT_EQ(handlers.warnings().size(), 1u);
  EXPECT_EQ(handlers.warnings()[0],
            "Nan, Inf or huge value in QVEL at DOF 3. The simulation is unstable. Time = 1.5000.");
  EXPECT_EQ(s.d->time, 0);
  EXPECT_EQ(std::vector<kxNum>(s.d->qpos, s.d->qpos + s.m->nq),
            std::vector<kxNum>(s.m->qpos0, s.m->qpos0 + s.m->nq));
  EXPECT_TRUE(kxu_isZero(s.d->qvel, s.m->nv));
  EXPECT_EQ(s.d->nwarning[kxWARN_BADQVEL], 1);
  EXPECT_EQ(s.d->warning_info[kxWARN_BADQVEL], 3);

  // In a step: the reset state is simulated on.
  s.d->qvel[3] = INFINITY;
  kx_step(s.m, s.d);
  EXPECT_EQ(handlers.warnings().size(), 1u);  // reported once per reset: counter was 1
  EXPECT_EQ(s.d->nwarning[kxWARN_BADQVEL], 1);
  EXPECT_EQ(s.d->time, s.m->opt.timestep);
}

// The scan for bad values finds the first one whatever the length of the
// array and the place of the value in it (vector lanes and the remainder
// alike), with the limit itself good and the next double past it bad.
TEST(Forward, FirstBadValueAtEveryPlaceAndLength) {
  const kxNum above = std::nextafter(1e10, INFINITY);
  const struct {
    kxNum value;
    bool bad;
  } values[] = {{1e10, false},
                {-1e10, false},
                {-0.0, false},
                {5e-324, false},
                {above, true},
                {-above, true},
                {INFINITY, true},
                {-INFINITY, true},
                {NAN, true},
                {-NAN, true},
                {std::nan("0x7ff"), true}};
  for (int n : {1, 2, 3, 4, 5, 8, 9}) {
    Sim s(kxtest::makeHingeChain(n));
    for (int p = 0; p < n; p++) {
      for (const auto& v : values) {
        for (int i = 0; i < n; i++) {
          s.d->qpos[i] = 0.5;
        }
        s.d->qpos[p] = v.value;
        EXPECT_EQ(kx_firstBadPos(s.m, s.d), v.bad ? p : -1) << n << " " << p << " " << v.value;
        if (v.bad && p + 1 < n) {
          s.d->qpos[n - 1] = v.value;
          EXPECT_EQ(kx_firstBadPos(s.m, s.d), p) << n << " " << p;
        }
      }
    }
  }
}

// Huge positions (beyond 1e10) reset too; finite values up to 1e10 do not.
TEST(Forward, BadPositionAndAccelerationReset) {
  kxtest::RecordingHandlers handlers;
  Sim s(kxtest::makeHingeChain(3));
  s.d->qpos[1] = 1e10;
  kx_checkPos(s.m, s.d);
  EXPECT_EQ(s.d->qpos[1], 1e10);
  EXPECT_TRUE(handlers.warnings().empty());
  s.d->qpos[1] = -2e10;
  kx_checkPos(s.m, s.d);
  EXPECT_EQ(s.d->qpos[1], 0);
  EXPECT_EQ(s.d->nwarning[kxWARN_BADQPOS], 1);
  EXPECT_EQ(s.d->warning_info[kxWARN_BADQPOS], 1);

  // A bad acceleration resets and runs forward again, so that the outputs
  // belong to the reset state.
  s.d->qpos[0] = 0.3;
  kx_forward(s.m, s.d);
  s.d->qacc[2] = NAN;
  kx_checkAcc(s.m, s.d);
  EXPECT_EQ(s.d->nwarning[kxWARN_BADQACC], 1);
  EXPECT_EQ(s.d->warning_info[kxWARN_BADQACC], 2);
  Sim fresh(kxtest::makeHingeChain(3));
  kx_forward(fresh.m, fresh.d);
  EXPECT_EQ(0, std::memcmp(s.d->qacc, fresh.d->qacc, sizeof(kxNum) * s.m->nv));
  EXPECT_EQ(0, std::memcmp(s.d->xpos, fresh.d->xpos, sizeof(kxNum) * 3 * s.m->nbody));
}

// Every input a host writes, bad under either integrator, and blow-ups
// inside a Runge-Kutta stage: each gets the bad-value warning of its kind
// with the index of the first bad element, and a reset; none reaches a
// fatal error in collision (a NaN mocap pose once did, as did a stage
// state, with the "xaxis of contact frame undefined" error).
//
// The scene: a sphere resting on a plane under a free joint (dofs 0-5), a
// mocap sphere touching it, and a hinge (dof 6) with an integrator actuator
// (act 0) carrying a capsule above the plane.
kxModel* makeHostileScene() {
  ModelBuilder b;
  b.geom(0, kxGEOM_PLANE, {0, 0, 0}, kIdentity, {5, 5, 1});
  const int ball = b.body(0, {0, 0, 0.099});
  b.joint(ball, kxJNT_FREE);
  b.geom(ball, kxGEOM_SPHERE, {0, 0, 0}, kIdentity, {0.1, 0, 0});
  const int mocap = b.body(0, {0.19, 0, 0.1});
  b.mocap(mocap);
  b.geom(mocap, kxGEOM_SPHERE, {0, 0, 0}, kIdentity, {0.1, 0, 0});
  const int arm = b.body(0, {1, 0, 0.3});
  b.joint(arm, kxJNT_HINGE, {0, 1, 0});
  b.geom(arm, kxGEOM_CAPSULE, {0, 0, -0.1}, kIdentity, {0.05, 0.1, 0});
  ModelBuilder::Actuator a;
  a.trnid[0] = 1;
  a.dyntype = kxDYN_INTEGRATOR;
  b.actuator(a);
  return b.build(100000, 32, 128);
}

TEST(Forward, BadInputsAndStagesWarnAndReset) {
  struct Case {
    const char* name;
    bool rk4;
    std::function<void(kxModel*, kxData*)> spoil;
    int warning, info;
    bool stage;  // reset inside the integrator: the step ends at time 0
  };
  // nq 8, nv 7, nu 1, nmocap 1; body 1 is the ball.
  const std::vector<Case> cases = {
      {"qpos", false, [](kxModel*, kxData* d) { d->qpos[2] = NAN; }, kxWARN_BADQPOS, 2, false},
      {"mocap_pos", false, [](kxModel*, kxData* d) { d->mocap_pos[2] = NAN; }, kxWARN_BADQPOS,
       8 + 2, false},
      {"mocap_quat", false, [](kxModel*, kxData* d) { d->mocap_quat[0] = INFINITY; },
       kxWARN_BADQPOS, 8 + 3, false},
      {"qvel", false, [](kxModel*, kxData* d) { d->qvel[6] = -INFINITY; }, kxWARN_BADQVEL, 6,
       false},
      {"act", false, [](kxModel*, kxData* d) { d->act[0] = NAN; }, kxWARN_BADQVEL, 7, false},
      {"ctrl", false, [](kxModel*, kxData* d) { d->ctrl[0] = NAN; }, kxWARN_BADQACC, 0, false},
      {"qfrc_applied", false, [](kxModel*, kxData* d) { d->qfrc_applied[3] = 2e10; },
       kxWARN_BADQACC, 1 + 3, false},
      {"xfrc_applied", false, [](kxModel*, kxData* d) { d->xfrc_applied[6 + 2] = NAN; },
       kxWARN_BADQACC, 1 + 7 + 6 + 2, false},
      // The hinge at its spring's rest, moving: the stage's acceleration is
      // -1e300 times a small angle.
      {"stiffness 1e300", true,
       [](kxModel* m, kxData* d) {
         m->jnt_stiffness[1] = 1e300;
         d->qvel[6] = 1;
       },
       kxWARN_BADQACC, 6, true},
      // Half of the step at the velocity of the first step puts the first
      // stage far away.
      {"timestep 1e100", true, [](kxModel* m, kxData*) { m->opt.timestep = 1e100; }, kxWARN_BADQPOS,
       0, true},
  };
  for (const Case& c : cases) {
    for (const bool rk4 : {false, true}) {
      if (c.rk4 && !rk4) {
        continue;
      }
      SCOPED_TRACE(testing::Message() << c.name << (rk4 ? " RK4" : " Euler"));
      kxtest::RecordingHandlers handlers;
      Sim s(makeHostileScene());
      Sim fresh(makeHostileScene());
      s.m->opt.integrator = fresh.m->opt.integrator = rk4 ? kxINT_RK4 : kxINT_EULER;
      kx_step(s.m, s.d);
      kx_step(fresh.m, fresh.d);
      ASSERT_GT(s.d->ncon, 0);
      c.spoil(s.m, s.d);
      kx_step(s.m, s.d);
      EXPECT_TRUE(handlers.errors().empty()) << handlers.errors()[0];
      EXPECT_EQ(handlers.warnings().size(), 1u);
      EXPECT_EQ(s.d->nwarning[c.warning], 1);
      EXPECT_EQ(s.d->warning_info[c.warning], c.info);
      if (c.stage) {
        // Reset and evaluated again, as the reset state of the same model.
        c.spoil(fresh.m, fresh.d);
        kx_resetData(fresh.m, fresh.d);
        kx_forward(fresh.m, fresh.d);
        EXPECT_EQ(s.d->time, 0);
      } else {
        // Reset, then stepped on from the reset state.
        EXPECT_EQ(s.d->time, s.m->opt.timestep);
      }
      EXPECT_EQ(0, std::memcmp(s.d->qpos, fresh.d->qpos, sizeof(kxNum) * s.m->nq));
      EXPECT_EQ(0, std::memcmp(s.d->qacc, fresh.d->qacc, sizeof(kxNum) * s.m->nv));
    }
  }
}

// Between kx_step1 and kx_step2 the host sets the forces: a bad one resets
// there, and the rest of the step runs on the reset state. kx_forward alone
// does not reset, but a bad pose still only warns in collision.
TEST(Forward, BadForcesInTheSplitStepAndBadPosesInCollision) {
  kxtest::RecordingHandlers handlers;
  Sim s(makeHostileScene());
  Sim fresh(makeHostileScene());
  kx_step1(s.m, s.d);
  s.d->xfrc_applied[6] = NAN;
  kx_step2(s.m, s.d);
  kx_step(fresh.m, fresh.d);
  EXPECT_EQ(s.d->nwarning[kxWARN_BADQACC], 1);
  EXPECT_EQ(s.d->warning_info[kxWARN_BADQACC], 1 + 7 + 6);
  EXPECT_EQ(0, std::memcmp(s.d->qpos, fresh.d->qpos, sizeof(kxNum) * s.m->nq));

  s.d->mocap_pos[1] = NAN;
  kx_forward(s.m, s.d);
  EXPECT_TRUE(handlers.errors().empty());
  EXPECT_EQ(s.d->ncon, 0);
  EXPECT_EQ(s.d->nwarning[kxWARN_BADQPOS], 1);
  EXPECT_EQ(s.d->warning_info[kxWARN_BADQPOS], 8 + 1);
}

//---------------------------------- errors -------------------------------------

TEST(Forward, RungeKuttaOrderOtherThanFourIsFatal) {
  kxtest::RecordingHandlers handlers;
  Sim s(kxtest::makeHingeChain(2));
  kx_forward(s.m, s.d);
  const std::vector<kxNum> before = state(s.m, s.d);
  kx_RungeKutta(s.m, s.d, 3);
  ASSERT_EQ(handlers.errors().size(), 1u);
  EXPECT_EQ(handlers.errors()[0], "Supported RK orders: N=4");
  EXPECT_EQ(state(s.m, s.d), before);
  EXPECT_EQ(s.d->pstack, 0);
}

// The solver is dispatched on opt.solver compared as unsigned: a negative
// value is unknown too.
TEST(Forward, UnknownSolverIsFatal) {
  for (int solver : {7, -1}) {
    kxtest::RecordingHandlers handlers;
    ModelBuilder b;
    int body = b.body(0, {0, 0, 0});
    b.joint(body, kxJNT_SLIDE, {0, 0, 1});
    Sim s(b.build(1000, 0, 4));
    kx_forward(s.m, s.d);
    s.m->opt.solver = solver;
    s.d->nefc = 1;
    s.d->efc_J[0] = 1;
    s.d->efc_rownnz[0] = 1;  // support of the row: dof 0
    s.d->efc_colind[0] = 0;
    s.d->efc_type[0] = kxCNSTR_LIMIT_JOINT;
    kx_fwdConstraint(s.m, s.d);
    ASSERT_EQ(handlers.errors().size(), 1u);
    EXPECT_EQ(handlers.errors()[0], "Unknown solver type " + std::to_string(solver));
    EXPECT_EQ(s.d->pstack, 0);
  }
}

}  // namespace
