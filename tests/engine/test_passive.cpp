// Passive forces: springs against the gradient of their energy, dampers,
// the forces of the medium against closed forms and invariances, the
// passive hook and the disable flag.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fixtures/model_builder.h"
#include "fixtures/smooth.h"
#include "kivaro.h"

namespace {

using kxtest::ModelBuilder;
using kxtest::Sim;

constexpr kxNum kPi = 3.14159265358979323846;

// Positions, tendons, velocities of bodies and tendons, passive forces.
void passiveStage(const kxModel* m, kxData* d) {
  kx_kinematics(m, d);
  kx_comPos(m, d);
  kx_tendon(m, d);
  kx_transmission(m, d);
  kxu_mulMatVec(d->ten_velocity, d->ten_moment, d->qvel, m->ntendon, m->nv);
  kx_comVel(m, d);
  kx_passive(m, d);
}

// Rotation angle in [0, pi] from quaternion s to quaternion q.
kxNum rotationAngle(const kxNum* s, const kxNum* q) {
  const kxNum dot = s[0] * q[0] + s[1] * q[1] + s[2] * q[2] + s[3] * q[3];
  return 2 * std::acos(std::fmin(1.0, std::fabs(dot)));
}

// Spring energy: k (q - q_s)^2 / 2 per hinge, slide and free translation,
// k theta^2 / 2 per ball or free rotation, k (L - L_s)^2 / 2 per tendon.
kxNum springEnergy(const kxModel* m, kxData* d) {
  kx_kinematics(m, d);
  kx_comPos(m, d);
  kx_tendon(m, d);
  kxNum e = 0;
  for (int j = 0; j < m->njnt; j++) {
    const kxNum k = m->jnt_stiffness[j];
    const kxNum* q = d->qpos + m->jnt_qposadr[j];
    const kxNum* s = m->qpos_spring + m->jnt_qposadr[j];
    switch (m->jnt_type[j]) {
      case kxJNT_FREE: {
        for (int i = 0; i < 3; i++) {
          e += 0.5 * k * (q[i] - s[i]) * (q[i] - s[i]);
        }
        const kxNum a = rotationAngle(s + 3, q + 3);
        e += 0.5 * k * a * a;
        break;
      }
      case kxJNT_BALL: {
        const kxNum a = rotationAngle(s, q);
        e += 0.5 * k * a * a;
        break;
      }
      default:
        e += 0.5 * k * (q[0] - s[0]) * (q[0] - s[0]);
    }
  }
  for (int t = 0; t < m->ntendon; t++) {
    const kxNum x = d->ten_length[t] - m->tendon_lengthspring[t];
    e += 0.5 * m->tendon_stiffness[t] * x * x;
  }
  return e;
}

// The mixed tree (free, ball, slide, hinge) with a spring on every joint,
// the ball turned by 3 rad from its rest pose (close to the switch at pi).
kxModel* makeSprungTree() {
  kxModel* m = kxtest::makeMixedTree();
  for (int j = 0; j < m->njnt; j++) {
    m->jnt_stiffness[j] = 1.5 + j;
  }
  return m;
}

// At rest (qvel = 0) qfrc_passive is minus the gradient of the spring
// energy; central differences with step 1e-6 along each dof have
// truncation ~1e-12 and rounding ~1e-10.
TEST(Passive, SpringsAreMinusTheEnergyGradient) {
  for (auto make : {makeSprungTree, +[] { return kxtest::makeTendonArm(2); }}) {
    Sim s(make());
    const kxModel* m = s.m;
    kxData* d = s.d;
    kxtest::randomState(m, d, 21);
    for (int i = 0; i < m->nv; i++) {
      d->qvel[i] = 0;
    }
    if (m->jnt_type[1] == kxJNT_BALL) {
      kxNum* q = d->qpos + m->jnt_qposadr[1];
      const kxNum axis[3] = {0.48, 0.6, 0.64};
      kxu_axisAngle2Quat(q, axis, 3.0);
      ASSERT_GT(rotationAngle(m->qpos_spring + m->jnt_qposadr[1], q), 2.99);
    }
    passiveStage(m, d);
    const std::vector<kxNum> frc(d->qfrc_passive, d->qfrc_passive + m->nv);
    const std::vector<kxNum> q0(d->qpos, d->qpos + m->nq);
    const kxNum h = 1e-6;
    std::vector<kxNum> dir(m->nv);
    for (int i = 0; i < m->nv; i++) {
      kxNum e[2];
      for (int side = 0; side < 2; side++) {
        std::fill(dir.begin(), dir.end(), 0);
        dir[i] = 1;
        std::copy(q0.begin(), q0.end(), d->qpos);
        kx_integratePos(m, d->qpos, dir.data(), side ? h : -h);
        e[side] = springEnergy(m, d);
      }
      EXPECT_NEAR(frc[i], -(e[1] - e[0]) / (2 * h), 1e-6) << "nv " << m->nv << ", dof " << i;
    }
    std::copy(q0.begin(), q0.end(), d->qpos);
  }
}

// 3 pi / 2 about z is -pi / 2 the short way: torque +k pi / 2 about z.
TEST(Passive, BallSpringTakesTheShortWay) {
  ModelBuilder b;
  const int body = b.body(0, {0, 0, 0});
  const int ball = b.joint(body, kxJNT_BALL);
  b.jointSpring(ball, 2);
  Sim s(b.build());
  const kxNum z[3] = {0, 0, 1};
  kxu_axisAngle2Quat(s.d->qpos, z, 1.5 * kPi);
  passiveStage(s.m, s.d);
  EXPECT_NEAR(s.d->qfrc_passive[0], 0, 1e-12);
  EXPECT_NEAR(s.d->qfrc_passive[1], 0, 1e-12);
  EXPECT_NEAR(s.d->qfrc_passive[2], 2 * kPi / 2, 1e-12);
}

// Damping is linear in qvel: the change from qvel = 0 is -b qvel per dof and
// -b_t (M_t qvel) M_t per tendon with moment row M_t.
TEST(Passive, DampersOpposeVelocity) {
  Sim s(kxtest::makeTendonArm(1));
  const kxModel* m = s.m;
  kxData* d = s.d;
  const int nv = m->nv;
  kxtest::randomState(m, d, 4);
  const std::vector<kxNum> qvel(d->qvel, d->qvel + nv);
  kxu_zero(d->qvel, nv);
  passiveStage(m, d);
  std::vector<kxNum> expected(d->qfrc_passive, d->qfrc_passive + nv);
  std::copy(qvel.begin(), qvel.end(), d->qvel);
  passiveStage(m, d);
  for (int i = 0; i < nv; i++) {
    expected[i] -= m->dof_damping[i] * qvel[i];
  }
  for (int t = 0; t < m->ntendon; t++) {
    const kxNum* row = d->ten_moment + t * nv;
    const kxNum vel = kxu_dot(row, qvel.data(), nv);
    for (int i = 0; i < nv; i++) {
      expected[i] -= m->tendon_damping[t] * vel * row[i];
    }
  }
  for (int i = 0; i < nv; i++) {
    EXPECT_NEAR(d->qfrc_passive[i], expected[i], 1e-12) << "dof " << i;
  }
}

//---------------------------------- medium ------------------------------------

// A free sphere of mass 2 and radius 0.1 (inertia 2/5 m r^2): its
// equivalent box is a cube of side d = sqrt(6 I / m).
struct Ball {
  kxNum mass = 2, inertia = 0.4 * 2 * 0.01;
  kxNum side() const { return std::sqrt(6 * inertia / mass); }
};

kxModel* makeFreeBall(const kxtest::Quat& quat = kxtest::kIdentity,
                      kxtest::Vec3 inertia = {0.008, 0.008, 0.008}) {
  ModelBuilder b;
  const int body = b.body(0, {0, 0, 1}, quat, 2, inertia);
  b.joint(body, kxJNT_FREE);
  // A massless body without joints is legal and must not poison the sum.
  b.body(body, {0.1, 0, 0}, kxtest::kIdentity, 0, {0, 0, 0});
  return b.build();
}

// Stokes drag balances gravity at the terminal velocity m g / (3 pi d mu);
// a spin w meets the torque -pi d^3 mu w.
TEST(Passive, ViscousDragGivesTerminalVelocity) {
  const Ball ball;
  const kxNum mu = 0.5, g = 9.81, w = 0.7;
  const kxNum d = ball.side();
  Sim s(makeFreeBall());
  s.m->opt.viscosity = mu;
  s.d->qvel[2] = -ball.mass * g / (3 * kPi * d * mu);
  s.d->qvel[3] = w;
  passiveStage(s.m, s.d);
  EXPECT_NEAR(s.d->qfrc_passive[0], 0, 1e-12);
  EXPECT_NEAR(s.d->qfrc_passive[1], 0, 1e-12);
  EXPECT_NEAR(s.d->qfrc_passive[2], ball.mass * g, 1e-12);
  EXPECT_NEAR(s.d->qfrc_passive[3], -kPi * d * d * d * mu * w, 1e-12);
  EXPECT_NEAR(s.d->qfrc_passive[4], 0, 1e-12);

  // Falling from rest under m v' = -m g + f(v), RK4 with step 0.01 (error
  // ~1e-10 for the time constant tau = m / (3 pi d mu) ~ 2.7 s) reaches
  //   v(t) = -v_t (1 - exp(-t / tau)).
  const kxNum vt = ball.mass * g / (3 * kPi * d * mu), tau = ball.mass / (3 * kPi * d * mu);
  auto acc = [&](kxNum v) {
    kxu_zero(s.d->qvel, 6);
    s.d->qvel[2] = v;
    passiveStage(s.m, s.d);
    return s.d->qfrc_passive[2] / ball.mass - g;
  };
  kxNum v = 0;
  const kxNum dt = 0.01;
  for (int step = 1; step <= 1000; step++) {
    const kxNum k1 = acc(v), k2 = acc(v + dt / 2 * k1), k3 = acc(v + dt / 2 * k2),
                k4 = acc(v + dt * k3);
    v += dt / 6 * (k1 + 2 * k2 + 2 * k3 + k4);
    if (step % 250 == 0) {
      EXPECT_NEAR(v, -vt * (1 - std::exp(-step * dt / tau)), 1e-9) << "t = " << step * dt;
    }
  }
}

// Quadratic drag -rho d^2 |u| u / 2 on the cube's face; a body at rest in
// a wind feels the same force as the body moving against still air.
TEST(Passive, QuadraticDragAndWind) {
  const Ball ball;
  const kxNum rho = 1.2, d = ball.side();
  struct Case {
    const char* name;
    kxNum vel, wind;
  };
  for (const Case& c : {Case{"moving", -3, 0}, Case{"wind", 0, 3}, Case{"still", 0, 0}}) {
    SCOPED_TRACE(c.name);
    Sim s(makeFreeBall());
    s.m->opt.density = rho;
    s.m->opt.wind[0] = c.wind;
    s.d->qvel[0] = c.vel;
    passiveStage(s.m, s.d);
    const kxNum rel = c.vel - c.wind;
    EXPECT_NEAR(s.d->qfrc_passive[0], -0.5 * rho * d * d * std::fabs(rel) * rel, 1e-12);
    for (int i = 1; i < 6; i++) {
      EXPECT_NEAR(s.d->qfrc_passive[i], 0, 1e-12);
    }
  }
}

// The medium acts in the body's inertial frame: a flat body turned by 90
// degrees about z in a wind along x feels the force the unturned body feels
// in a wind along y, turned.
TEST(Passive, MediumForcesFollowTheBodyFrame) {
  const kxtest::Vec3 inertia = {0.002, 0.01, 0.011};
  const kxNum c = std::sqrt(0.5);
  Sim turned(makeFreeBall({c, 0, 0, c}, inertia));
  Sim upright(makeFreeBall(kxtest::kIdentity, inertia));
  for (Sim* s : {&turned, &upright}) {
    s->m->opt.density = 1.2;
    s->m->opt.viscosity = 0.1;
  }
  turned.m->opt.wind[0] = 2;
  upright.m->opt.wind[1] = -2;
  passiveStage(turned.m, turned.d);
  passiveStage(upright.m, upright.d);
  const kxNum* ft = turned.d->qfrc_passive;
  const kxNum* fu = upright.d->qfrc_passive;
  // Rotation by +90 degrees about z: (x, y) -> (-y, x).
  EXPECT_NEAR(ft[0], -fu[1], 1e-12);
  EXPECT_NEAR(ft[1], fu[0], 1e-12);
  EXPECT_GT(ft[0], 0);
  for (int i = 0; i < 6; i++) {
    EXPECT_TRUE(std::isfinite(ft[i]));
  }
}

//---------------------------------- hook and flag -----------------------------

int hookCalls = 0;

// Adds 1 to every dof and leaves stack memory taken.
void passiveHook(const kxModel* m, kxData* d) {
  hookCalls++;
  kx_stackAlloc(d, 16);
  for (int i = 0; i < m->nv; i++) {
    d->qfrc_passive[i] += 1;
  }
}

TEST(Passive, HookAddsForcesAndGetsTheStackBack) {
  Sim s(kxtest::makeTendonArm(1));
  kxtest::randomState(s.m, s.d, 8);
  passiveStage(s.m, s.d);
  const std::vector<kxNum> base(s.d->qfrc_passive, s.d->qfrc_passive + s.m->nv);
  hookCalls = 0;
  kxcb_passive = passiveHook;
  passiveStage(s.m, s.d);
  EXPECT_EQ(hookCalls, 1);
  EXPECT_EQ(s.d->pstack, 0);
  for (int i = 0; i < s.m->nv; i++) {
    EXPECT_DOUBLE_EQ(s.d->qfrc_passive[i], base[i] + 1);
  }

  // Disabled: zero, and the hook is not called.
  s.m->opt.disableflags |= kxDSBL_PASSIVE;
  passiveStage(s.m, s.d);
  kx_resetCallbacks();
  EXPECT_EQ(hookCalls, 1);
  EXPECT_TRUE(kxu_isZero(s.d->qfrc_passive, s.m->nv));
}

}  // namespace
