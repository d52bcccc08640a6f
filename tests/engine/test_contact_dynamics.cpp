// Whole steps with contacts: a box resting on a plane with every solver, a
// box on an incline below and above the friction angle, elliptic friction
// bounded by its cone, and a touch sensor under a resting box. Soft
// contacts settle with a small penetration, so heights and forces are
// compared after the box has come to rest, with tolerances stated per case.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fixtures/model_builder.h"
#include "fixtures/smooth.h"
#include "kivaro.h"

namespace {

using kxtest::kIdentity;
using kxtest::ModelBuilder;
using kxtest::Sim;

constexpr kxNum kPi = 3.14159265358979323846;
constexpr kxNum kG = 9.81;

// A box of half size 0.1 and the given mass on a plane tilted by theta
// about x; friction mu on both geoms (the contact takes the larger). The
// model constants (inverse weights that scale the constraint regulariser)
// are set as the compiler sets them.
struct BoxOnPlane {
  int box = 0, site = 0;
  kxModel* make(kxNum theta, kxNum mu, kxNum mass = 1, bool touch = false) {
    ModelBuilder b;
    const kxtest::Quat tilt = {std::cos(theta / 2), std::sin(theta / 2), 0, 0};
    b.geom(0, kxGEOM_PLANE, {0, 0, 0}, tilt, {0, 0, 1});
    // The box sits on the tilted plane, its faces parallel to it.
    const kxtest::Vec3 pos = {0, -0.1 * std::sin(theta), 0.1 * std::cos(theta)};
    box = b.body(0, pos, tilt, mass, {mass / 150, mass / 150, mass / 150});
    b.joint(box, kxJNT_FREE);
    b.geom(box, kxGEOM_BOX);
    if (touch) {
      // A flat box zone covering the bottom face.
      site = b.site(box, {0, 0, -0.1}, kIdentity, "", kxGEOM_BOX, {0.11, 0.11, 0.02});
      b.sensor({kxSENS_TOUCH, kxOBJ_SITE, site, 1, kxSTAGE_ACC});
    }
    kxModel* m = b.build(100000, 20, 100);
    for (int g = 0; g < 2; g++)
      m->geom_friction[3 * g] = mu;
    m->geom_rbound[0] = 0;  // an infinite plane has no bounding sphere
    kxData* d = kx_makeData(m);
    kx_setConst(m, d, 0);
    kx_deleteData(d);
    return m;
  }
};

// Sum of the normal forces of the active contacts.
kxNum normalForce(const kxModel* m, const kxData* d) {
  kxNum sum = 0;
  for (int c = 0; c < d->ncon; c++) {
    kxNum f[6];
    kx_contactForce(m, d, c, f);
    sum += f[0];
  }
  return sum;
}

class RestingBox : public ::testing::TestWithParam<int> {};

// At rest the contacts carry the weight: normal forces sum to m g (1 %),
// and the box keeps its height within 1 mm over 10 s.
TEST_P(RestingBox, KeepsItsHeightAndCarriesItsWeight) {
  BoxOnPlane setup;
  const kxNum mass = 2;
  Sim s(setup.make(0, 1, mass));
  s.m->opt.solver = GetParam();
  kxNum lowest = 1, highest = 0;
  while (s.d->time < 10) {
    kx_step(s.m, s.d);
    lowest = std::fmin(lowest, s.d->qpos[2]);
    highest = std::fmax(highest, s.d->qpos[2]);
  }
  EXPECT_GT(lowest, 0.1 - 1e-3);
  EXPECT_LT(highest, 0.1 + 1e-3);
  kx_forward(s.m, s.d);
  EXPECT_GE(s.d->ncon, 1);
  EXPECT_NEAR(normalForce(s.m, s.d), mass * kG, 0.01 * mass * kG);
  EXPECT_LT(std::fabs(s.d->qvel[0]) + std::fabs(s.d->qvel[1]), 1e-3);
  EXPECT_EQ(s.d->nwarning[kxWARN_BADQACC], 0);
}

INSTANTIATE_TEST_SUITE_P(Contact, RestingBox,
                         ::testing::Values(kxSOL_CG, kxSOL_CGELLIPTIC, kxSOL_PCGSPARSE, kxSOL_PCG,
                                           kxSOL_PGS, kxSOL_ELLIPTIC, kxSOL_NEWTON),
                         [](const auto& info) { return std::to_string(info.param); });

// On an incline of 30 degrees (tan = 0.577) a box with mu = 1 sticks: a
// soft friction row only creeps (below 1 cm/s, against 4.9 m/s of free
// sliding after a second). With mu = 0.3 it slides with
// a = g (sin - mu cos) = 2.36 m/s^2, measured over the second half second
// of sliding (2 % for the soft contact).
TEST(Contact, InclineSticksBelowAndSlidesAboveTheFrictionAngle) {
  const kxNum theta = kPi / 6;
  for (int solver : {kxSOL_CG, kxSOL_CGELLIPTIC, kxSOL_PCGSPARSE, kxSOL_PCG, kxSOL_PGS,
                     kxSOL_ELLIPTIC, kxSOL_NEWTON}) {
    for (kxNum mu : {1.0, 0.3}) {
      BoxOnPlane setup;
      Sim s(setup.make(theta, mu));
      s.m->opt.solver = solver;
      auto downhillSpeed = [&s, theta] {
        // Down the slope: (0, -cos, -sin).
        return -std::cos(theta) * s.d->qvel[1] - std::sin(theta) * s.d->qvel[2];
      };
      while (s.d->time < 0.5) {
        kx_step(s.m, s.d);
      }
      const kxNum v0 = downhillSpeed(), t0 = s.d->time;
      while (s.d->time < 1.0) {
        kx_step(s.m, s.d);
      }
      const kxNum a = (downhillSpeed() - v0) / (s.d->time - t0);
      if (mu > std::tan(theta)) {
        EXPECT_LT(std::fabs(downhillSpeed()), 1e-2) << "solver " << solver;
        EXPECT_LT(std::fabs(a), 1e-2) << "solver " << solver;
      } else {
        const kxNum expected = kG * (std::sin(theta) - mu * std::cos(theta));
        EXPECT_NEAR(a, expected, 0.02 * expected) << "solver " << solver;
      }
    }
  }
}

// A box on a flat plane pushed sideways in a direction phi: with elliptic
// cones the friction force never exceeds mu times the normal force in any
// direction, and when the push exceeds it the friction reaches it.
TEST(Contact, EllipticFrictionStaysInsideItsCone) {
  const kxNum mu = 0.5, mass = 1;
  for (int solver : {kxSOL_ELLIPTIC, kxSOL_CGELLIPTIC}) {
    for (kxNum phi : {0.0, 0.4, kPi / 4, 2.0, 3.5}) {
      for (kxNum push : {0.3, 2.0}) {  // times mu m g
        BoxOnPlane setup;
        Sim s(setup.make(0, mu, mass));
        s.m->opt.solver = solver;
        while (s.d->time < 0.3) {
          kx_step(s.m, s.d);
        }
        const kxNum F = push * mu * mass * kG;
        s.d->xfrc_applied[6 + 0] = F * std::cos(phi);
        s.d->xfrc_applied[6 + 1] = F * std::sin(phi);
        kxNum worst = 0, friction = 0, normal = 0;
        for (int k = 0; k < 100; k++) {
          kx_step(s.m, s.d);
          kx_forward(s.m, s.d);
          kxNum ft[3] = {0, 0, 0};
          normal = 0;
          for (int c = 0; c < s.d->ncon; c++) {
            kxNum f[6], world[3];
            kx_contactForce(s.m, s.d, c, f);
            const kxNum tangential[3] = {0, f[1], f[2]};
            const kxNum fn = f[0];
            kxu_mulMatTVec(world, s.d->contact[c].frame, tangential, 3, 3);
            kxu_addTo3(ft, world);
            normal += fn;
            worst = std::fmax(worst, std::hypot(f[1], f[2]) - mu * fn);
          }
          friction = kxu_norm3(ft);
        }
        EXPECT_LE(worst, 1e-6 * mass * kG) << solver << " " << phi << " " << push;
        if (push > 1) {
          EXPECT_NEAR(friction, mu * normal, 0.01 * mu * normal) << solver << " " << phi;
        } else {
          EXPECT_NEAR(friction, F, 0.01 * F) << solver << " " << phi;
        }
      }
    }
  }
}

// A touch sensor covering the bottom face reads the weight of the resting box.
TEST(Contact, TouchSensorUnderARestingBoxReadsItsWeight) {
  BoxOnPlane setup;
  const kxNum mass = 3;
  Sim s(setup.make(0, 1, mass, true));
  while (s.d->time < 2) {
    kx_step(s.m, s.d);
  }
  kx_forward(s.m, s.d);
  EXPECT_NEAR(s.d->sensordata[0], mass * kG, 0.01 * mass * kG);
}

// Contacts inside their friction cones: the soft-constraint forces follow
// from qacc, so forward and inverse agree.
TEST(Contact, ForwardAndInverseAgreeAtRest) {
  BoxOnPlane setup;
  Sim s(setup.make(0, 1, 1));
  s.m->opt.enableflags |= kxENBL_FWDINV;
  while (s.d->time < 2) {
    kx_step(s.m, s.d);
  }
  EXPECT_GT(s.d->nefc, 0);
  EXPECT_LT(s.d->solver_fwdinv[0], 1e-3 * kG);
}

}  // namespace
