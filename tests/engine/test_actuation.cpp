// Actuation: each actuator kind against its closed form, activation
// dynamics integrated against their solutions, clamping, the user hooks and
// their fall-backs, the disable flag and the timer; the muscle and pneumatic
// utilities.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "fixtures/model_builder.h"
#include "fixtures/smooth.h"
#include "fp_traps.h"
#include "kivaro.h"

namespace {

using kxtest::ModelBuilder;
using kxtest::Sim;
using Actuator = ModelBuilder::Actuator;

// Positions, transmissions, their velocities, then actuation.
void actuationStage(const kxModel* m, kxData* d) {
  kx_kinematics(m, d);
  kx_comPos(m, d);
  kx_tendon(m, d);
  kx_transmission(m, d);
  kxu_mulMatVec(d->actuator_velocity, d->actuator_moment, d->qvel, m->nu, m->nv);
  kx_fwdActuation(m, d);
}

// One hinge (gear 2) driven by the given actuators.
kxModel* makeHingeActuators(const std::vector<Actuator>& acts) {
  ModelBuilder b;
  const int body = b.body(0, {0, 0, 0});
  b.joint(body, kxJNT_HINGE, {0, 1, 0});
  for (Actuator a : acts) {
    a.trnid[0] = 0;
    a.gear[0] = 2;
    b.actuator(a);
  }
  return b.build();
}

// Position servo: kp (ctrl - length); velocity servo: kv (ctrl - velocity);
// both act on the hinge through the gear: qfrc = 2 force.
TEST(Actuation, ServosMatchTheirClosedForms) {
  const kxNum kp = 5, kv = 3, q = 0.3, v = -0.4;
  Actuator pos;
  pos.gainprm = {kp, 0, 0};
  pos.biastype = kxBIAS_AFFINE;
  pos.biasprm = {0, -kp, 0};
  Actuator vel;
  vel.gainprm = {kv, 0, 0};
  vel.biastype = kxBIAS_AFFINE;
  vel.biasprm = {0, 0, -kv};
  Sim s(makeHingeActuators({pos, vel}));
  s.d->qpos[0] = q;
  s.d->qvel[0] = v;
  s.d->ctrl[0] = 0.5;
  s.d->ctrl[1] = 0.1;
  actuationStage(s.m, s.d);
  const kxNum fp = kp * (0.5 - 2 * q), fv = kv * (0.1 - 2 * v);
  EXPECT_NEAR(s.d->actuator_force[0], fp, 1e-14);
  EXPECT_NEAR(s.d->actuator_force[1], fv, 1e-14);
  EXPECT_NEAR(s.d->qfrc_actuator[0], 2 * (fp + fv), 1e-14);
}

// The activations integrated with RK4 (step 1e-3, error ~1e-14) from
// act_dot follow the closed forms: filter ctrl + (a0 - ctrl) exp(-t / tau),
// integrator a0 + ctrl t; the force is gain times the activation.
TEST(Actuation, ActivationDynamicsMatchTheirSolutions) {
  const kxNum tau = 0.2, ctrl = 0.8, a0 = 0.1, gain = 4;
  Actuator filter;
  filter.dyntype = kxDYN_FILTER;
  filter.dynprm = {tau, 0, 0};
  filter.gainprm = {gain, 0, 0};
  Actuator integrator;
  integrator.dyntype = kxDYN_INTEGRATOR;
  Sim s(makeHingeActuators({filter, integrator}));
  kxData* d = s.d;
  d->ctrl[0] = d->ctrl[1] = ctrl;
  auto rate = [&](const kxNum* act, kxNum* out) {
    kxu_copy(d->act, act, 2);
    actuationStage(s.m, d);
    kxu_copy(out, d->act_dot, 2);
  };
  kxNum act[2] = {a0, a0};
  const kxNum dt = 1e-3;
  for (int step = 0; step < 500; step++) {
    kxNum k1[2], k2[2], k3[2], k4[2], tmp[2];
    rate(act, k1);
    kxu_addScl(tmp, act, k1, dt / 2, 2);
    rate(tmp, k2);
    kxu_addScl(tmp, act, k2, dt / 2, 2);
    rate(tmp, k3);
    kxu_addScl(tmp, act, k3, dt, 2);
    rate(tmp, k4);
    for (int i = 0; i < 2; i++) {
      act[i] += dt / 6 * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]);
    }
  }
  const kxNum t = 0.5;
  EXPECT_NEAR(act[0], ctrl + (a0 - ctrl) * std::exp(-t / tau), 1e-12);
  EXPECT_NEAR(act[1], a0 + ctrl * t, 1e-12);
  kxu_copy(d->act, act, 2);
  actuationStage(s.m, d);
  EXPECT_DOUBLE_EQ(d->actuator_force[0], gain * act[0]);
  EXPECT_DOUBLE_EQ(d->actuator_force[1], act[1]);
}

TEST(Actuation, FilterWithZeroTimeConstantIsFinite) {
  Actuator filter;
  filter.dyntype = kxDYN_FILTER;
  filter.dynprm = {0, 0, 0};
  Sim s(makeHingeActuators({filter}));
  s.d->ctrl[0] = 1;
  s.d->act[0] = 0.5;
  actuationStage(s.m, s.d);
  EXPECT_EQ(s.d->act_dot[0], 0.5 / 1e-14);
}

// Controls are clamped in place unless clamping is disabled, forces always
// when limited; NaN passes both.
TEST(Actuation, ClampsControlsAndForces) {
  kxtest::NoFpTraps no_traps;  // a NaN control is clamped on purpose
  Actuator a;
  a.ctrllimited = true;
  a.ctrlrange = {-1, 1};
  a.gainprm = {10, 0, 0};
  a.forcelimited = true;
  a.forcerange = {-4, 6};
  Sim s(makeHingeActuators({a}));
  const kxNum nan = std::numeric_limits<kxNum>::quiet_NaN();
  struct Case {
    kxNum ctrl;
    bool noclamp;
    kxNum ctrlAfter, force;
  };
  const Case cases[] = {
      {5, false, 1, 6}, {-3, false, -1, -4}, {0.3, false, 0.3, 3},
      {5, true, 5, 6},  {0.5, true, 0.5, 5}, {nan, false, nan, nan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("ctrl " + std::to_string(c.ctrl) + (c.noclamp ? ", no clamp" : ""));
    s.m->opt.disableflags = c.noclamp ? kxDSBL_CLAMPCTRL : 0;
    s.d->ctrl[0] = c.ctrl;
    actuationStage(s.m, s.d);
    if (std::isnan(c.ctrlAfter)) {
      EXPECT_TRUE(std::isnan(s.d->ctrl[0]));
      EXPECT_TRUE(std::isnan(s.d->actuator_force[0]));
    } else {
      EXPECT_EQ(s.d->ctrl[0], c.ctrlAfter);
      EXPECT_DOUBLE_EQ(s.d->actuator_force[0], c.force);
      EXPECT_DOUBLE_EQ(s.d->qfrc_actuator[0], 2 * c.force);
    }
  }
}

//---------------------------------- user hooks --------------------------------

// Gain 3, bias 0.5 and act_dot -2 by id, each leaving stack memory taken.
kxNum takeStack(const kxData* d) {
  kx_stackAlloc(const_cast<kxData*>(d), 8);
  return 0;
}
kxNum userGain(const kxModel*, const kxData* d, int) {
  return 3 + takeStack(d);
}
kxNum userBias(const kxModel*, const kxData* d, int) {
  return 0.5 + takeStack(d);
}
kxNum userDyn(const kxModel*, const kxData* d, int) {
  return -2 + takeStack(d);
}

TEST(Actuation, UserTypesUseTheHooksOrFallBack) {
  Actuator a;
  a.dyntype = kxDYN_USER;
  a.gaintype = kxGAIN_USER;
  a.biastype = kxBIAS_USER;
  Sim s(makeHingeActuators({a}));
  s.d->act[0] = 0.25;
  s.d->ctrl[0] = 0.7;

  // Without hooks: gain 1, bias 0, act_dot 0.
  actuationStage(s.m, s.d);
  EXPECT_EQ(s.d->actuator_force[0], 0.25);
  EXPECT_EQ(s.d->act_dot[0], 0);

  kxcb_act_gain = userGain;
  kxcb_act_bias = userBias;
  kxcb_act_dyn = userDyn;
  actuationStage(s.m, s.d);
  kx_resetCallbacks();
  EXPECT_EQ(s.d->actuator_force[0], 3 * 0.25 + 0.5);
  EXPECT_EQ(s.d->act_dot[0], -2);
  EXPECT_EQ(s.d->pstack, 0);
}

// Muscle on the arm's flexor: gain -FVL(length, velocity), bias -passive
// force, so force = -(FVL act + passive), within the force range [-100, 0].
const kxNum kMusclePrm[6] = {0.75, 1.05, 0.5, 2, 80, 112};
kxNum muscleGain(const kxModel*, const kxData* d, int id) {
  return -kxu_muscleFVL(d->actuator_length[id], d->actuator_velocity[id], 0.3, 0.9, kMusclePrm);
}
kxNum muscleBias(const kxModel*, const kxData* d, int id) {
  return -kxu_musclePassive(d->actuator_length[id], 0.3, 0.9, kMusclePrm);
}

TEST(Actuation, MuscleThroughHooks) {
  Sim s(kxtest::makeTendonArm(1));
  kxtest::randomState(s.m, s.d, 2);
  const int flexor = 2;
  for (int i = 0; i < s.m->na; i++) {
    s.d->act[i] = 0.6;
  }
  kxcb_act_gain = muscleGain;
  kxcb_act_bias = muscleBias;
  actuationStage(s.m, s.d);
  kx_resetCallbacks();
  const kxNum l = s.d->actuator_length[flexor], v = s.d->actuator_velocity[flexor];
  const kxNum expected = -(kxu_muscleFVL(l, v, 0.3, 0.9, kMusclePrm) * 0.6 +
                           kxu_musclePassive(l, 0.3, 0.9, kMusclePrm));
  ASSERT_LT(expected, 0);
  EXPECT_DOUBLE_EQ(s.d->actuator_force[flexor], std::fmax(-100, expected));
  // qfrc_actuator is the sum of force times moment row.
  std::vector<kxNum> qfrc(s.m->nv, 0);
  for (int a = 0; a < s.m->nu; a++) {
    for (int i = 0; i < s.m->nv; i++) {
      qfrc[i] += s.d->actuator_force[a] * s.d->actuator_moment[a * s.m->nv + i];
    }
  }
  for (int i = 0; i < s.m->nv; i++) {
    EXPECT_NEAR(s.d->qfrc_actuator[i], qfrc[i], 1e-12);
  }
}

// Disabled actuation: zero forces, no timer count; enabled: one count and
// the duration between the two readings of kxcb_time.
TEST(Actuation, DisableFlagAndTimer) {
  Actuator a;
  Sim s(makeHingeActuators({a}));
  s.d->ctrl[0] = 1;
  static int64_t clock = 0;
  kxcb_time = [] { return clock += 5; };
  s.m->opt.disableflags = kxDSBL_ACTUATION;
  actuationStage(s.m, s.d);
  EXPECT_EQ(s.d->actuator_force[0], 0);
  EXPECT_EQ(s.d->qfrc_actuator[0], 0);
  EXPECT_EQ(s.d->timer_ncall[kxTIMER_ACTUATION], 0);
  s.m->opt.disableflags = 0;
  actuationStage(s.m, s.d);
  kx_resetCallbacks();
  EXPECT_EQ(s.d->actuator_force[0], 1);
  EXPECT_EQ(s.d->timer_ncall[kxTIMER_ACTUATION], 1);
  EXPECT_EQ(s.d->timer_duration[kxTIMER_ACTUATION], 5);
}

//---------------------------------- utilities ---------------------------------

// Length range [1, 1.3] over the operating range [0.75, 1.05]: L0 = 1.
// Width 0.5, velocity scale 2, peak 80, lengthening force 112 (F = 1.4,
// c = -0.4): FL = exp(-x^2 / 0.5), y = v / 2, and FV per branch.
TEST(Muscle, ForceLengthVelocity) {
  const kxNum prm[6] = {0.75, 1.05, 0.5, 2, 80, 112};
  struct Case {
    const char* name;
    kxNum l, v, force;
  };
  const Case cases[] = {
      {"optimal, isometric", 1, 0, 80},
      {"stretched", 1.2, 0, 80 * std::exp(-0.04 / 0.5)},
      {"shortening", 1, 1, 80 * 0.25},
      {"faster than the scale", 1, 2.5, 0},
      {"lengthening", 1, -0.4, 80 * (1.4 - 0.04 / 0.4)},
      {"lengthening fast", 1, -3, 80 * 1.4},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(kxu_muscleFVL(c.l, c.v, 1, 1.3, prm), c.force, 1e-12) << c.name;
  }
  // Passive: prm[2] x^2 with x = (l - L0) / (lmax - L0), zero below L0.
  EXPECT_EQ(kxu_musclePassive(0.9, 1, 1.3, prm), 0);
  EXPECT_NEAR(kxu_musclePassive(1.15, 1, 1.3, prm), 0.5 * 0.25, 1e-12);
}

TEST(Muscle, Pneumatic) {
  kxNum out = 0;
  EXPECT_EQ(kxu_pneumatic(9, 9, 9, 9, 1, 2, 3, &out), 2 * 3 + 1);
  EXPECT_EQ(out, 3);
  EXPECT_EQ(kxu_pneumatic(0, 0, 0, 0, 1, 2, 3, nullptr), 7);
}

}  // namespace
