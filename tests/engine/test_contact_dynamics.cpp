// Whole steps with contacts: a box resting on a plane with every solver, a
// box on an incline below and above the friction angle, elliptic friction
// bounded by its cone, and a touch sensor under a resting box. Soft
// contacts settle with a small penetration, so heights and forces are
// compared after the box has come to rest, with tolerances stated per case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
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
// about x; friction mu on both geoms (the contact takes the larger).
struct BoxOnPlane {
  int box = 0, site = 0;
  kxModel* make(kxNum theta, kxNum mu, kxNum mass = 1, bool touch = false) {
    ModelBuilder b;
    const kxtest::Quat tilt = {std::cos(theta / 2), std::sin(theta / 2), 0, 0};
    b.geom(0, kxGEOM_PLANE, {0, 0, 0}, tilt, {5, 5, 1});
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

// Down the slope of BoxOnPlane's plane tilted by theta: (0, -cos, -sin).
kxNum downhill(const kxData* d, kxNum theta) {
  return -std::cos(theta) * d->qvel[1] - std::sin(theta) * d->qvel[2];
}

// Without friction (the contact's floor of 1e-5) the box slides down a 30
// degree incline at g sin(theta) = 4.905 m/s^2 with every solver; elliptic
// cones keep the friction force within 1e-5 of the normal force.
TEST(Contact, FrictionlessInclineAcceleratesAtGSinTheta) {
  const kxNum theta = kPi / 6;
  for (int solver :
       {kxSOL_CG, kxSOL_CGELLIPTIC, kxSOL_PCGSPARSE, kxSOL_PCG, kxSOL_PGS, kxSOL_ELLIPTIC}) {
    BoxOnPlane setup;
    Sim s(setup.make(theta, 0));
    s.m->opt.solver = solver;
    kxNum worst = 0;
    while (s.d->time < 0.5) {
      kx_step(s.m, s.d);
    }
    const kxNum v0 = downhill(s.d, theta), t0 = s.d->time;
    while (s.d->time < 1.0) {
      kx_step(s.m, s.d);
      if (!kx_isPyramid(s.m)) {
        kx_forward(s.m, s.d);
        for (int c = 0; c < s.d->ncon; c++) {
          kxNum f[6];
          kx_contactForce(s.m, s.d, c, f);
          worst = std::fmax(worst, std::hypot(f[1], f[2]) / f[0]);
        }
      }
    }
    const kxNum a = (downhill(s.d, theta) - v0) / (s.d->time - t0);
    const kxNum expected = kG * std::sin(theta);
    EXPECT_NEAR(a, expected, 1e-3 * expected) << "solver " << solver;
    EXPECT_LE(worst, 1e-5 * (1 + 1e-9)) << "solver " << solver;
  }
}

// The elliptic Gauss-Seidel meets its tolerance once its contacts settle,
// inside the cone (a resting box), on its surface (sliding down an incline
// with mu = 0.3, pushed sideways on a plane) and without friction: its
// residual is zero at the solution, so no step runs to the raised limit.
TEST(Contact, EllipticPGSMeetsItsTolerance) {
  struct Case {
    const char* name;
    kxNum theta, mu, push;
  };
  const Case cases[] = {{"resting", 0, 1, 0},
                        {"sliding down", kPi / 6, 0.3, 0},
                        {"frictionless incline", kPi / 6, 0, 0},
                        {"pushed sideways", 0, 0.5, 2}};
  for (const Case& c : cases) {
    BoxOnPlane setup;
    Sim s(setup.make(c.theta, c.mu));
    s.m->opt.solver = kxSOL_ELLIPTIC;
    s.m->opt.iterations = 1000;
    s.d->xfrc_applied[6 + 0] = c.push * c.mu * kG;
    while (s.d->time < 0.5) {
      kx_step(s.m, s.d);
    }
    int most = 0;
    for (int k = 0; k < 100; k++) {
      kx_step(s.m, s.d);
      most = std::max(most, s.d->solver_iter);
      EXPECT_LT(s.d->solver_trace[std::min(s.d->solver_iter, 200) - 1], s.m->opt.tolerance)
          << c.name;
    }
    EXPECT_LT(most, 1000) << c.name;
  }
}

// The direct reference solref = (-stiffness, -damping) with the impedance
// held at d (solimp = (d, d, w)) makes a frictionless contact a damped
// linear oscillator in the penetration x = dist:
//   x'' + damping x' + stiffness x = -(1 - d) g,
// as long as the contact pushes (its force is m (x'' + g) >= 0, i.e.
// damping x' + stiffness x <= d g). A sphere that meets the plane at v0
// leaves it at the speed this oscillator and the free flight after the
// force reaches zero give, with or without kxDSBL_REFSAFE (which raises
// only time constants). Every solver, at 2e-5 s steps.
TEST(Contact, DirectReferenceBouncesAsItsDampedOscillator) {
  struct Case {
    kxNum stiffness, damping;
    bool refsafe;
  };
  const Case cases[] = {{1e4, 0, true}, {1e4, 20, true}, {4e4, 100, true}, {1e4, 20, false}};
  const kxNum d = 0.95, v0 = 1, h = 2e-5;
  for (const Case& c : cases) {
    // Closed form: y = x + (1 - d) g / k solves y'' + b y' + k y = 0 from
    // y(0) = (1 - d) g / k, y'(0) = -v0.
    const kxNum k = c.stiffness, b = c.damping, beta = b / 2, shift = (1 - d) * kG / k;
    const kxNum wd = std::sqrt(k - beta * beta);
    const kxNum B = (-v0 + beta * shift) / wd;
    auto x = [&](kxNum t) {
      return std::exp(-beta * t) * (shift * std::cos(wd * t) + B * std::sin(wd * t)) - shift;
    };
    auto v = [&](kxNum t) {
      return std::exp(-beta * t) * ((B * wd - beta * shift) * std::cos(wd * t) -
                                    (shift * wd + beta * B) * std::sin(wd * t));
    };
    // The bottom (v = 0), then the end of contact: x back at 0 or the force
    // at zero, whichever comes first, by bisection; then free flight.
    kxNum bottom = 0, hi = kPi / wd;
    for (int it = 0; it < 200; it++) {
      const kxNum mid = 0.5 * (bottom + hi);
      (v(mid) < 0 ? bottom : hi) = mid;
    }
    auto pushing = [&](kxNum t) { return x(t) < 0 && b * v(t) + k * x(t) < d * kG; };
    kxNum lo = bottom;
    hi = 2 * kPi / wd;
    for (int it = 0; it < 200; it++) {
      const kxNum mid = 0.5 * (lo + hi);
      (pushing(mid) ? lo : hi) = mid;
    }
    const kxNum vout = std::sqrt(v(lo) * v(lo) + 2 * kG * x(lo));
    ASSERT_GT(vout, 0);

    for (int solver :
         {kxSOL_CG, kxSOL_CGELLIPTIC, kxSOL_PCGSPARSE, kxSOL_PCG, kxSOL_PGS, kxSOL_ELLIPTIC}) {
      ModelBuilder bld;
      bld.geom(0, kxGEOM_PLANE, {0, 0, 0}, kIdentity, {5, 5, 1});
      const int ball = bld.body(0, {0, 0, 0.1}, kIdentity, 1, {0.004, 0.004, 0.004});
      bld.joint(ball, kxJNT_FREE);
      bld.geom(ball, kxGEOM_SPHERE, {0, 0, 0}, kIdentity, {0.1, 0.1, 0.1});
      Sim s(bld.build(100000, 20, 100));
      kxModel* m = s.m;
      for (int g = 0; g < 2; g++) {
        m->geom_condim[g] = 1;
        m->geom_solref[2 * g] = -c.stiffness;
        m->geom_solref[2 * g + 1] = -c.damping;
        m->geom_solimp[3 * g] = m->geom_solimp[3 * g + 1] = d;
      }
      m->opt.timestep = h;
      m->opt.solver = solver;
      if (!c.refsafe) {
        m->opt.disableflags |= kxDSBL_REFSAFE;
      }
      kx_setConst(m, s.d, 0);
      s.d->qvel[2] = -v0;
      bool touched = false;
      kxNum lowest = 1;
      for (int step = 0; step < 5000; step++) {  // 0.1 s; a reset restarts time
        kx_step(m, s.d);
        lowest = std::fmin(lowest, s.d->qpos[2]);
        touched = touched || s.d->ncon > 0;
        if (touched && s.d->qpos[2] > 0.1 && s.d->qvel[2] > 0) {
          break;
        }
      }
      SCOPED_TRACE("stiffness " + std::to_string(c.stiffness) + " damping " +
                   std::to_string(c.damping) + " solver " + std::to_string(solver));
      ASSERT_TRUE(touched);
      // Semi-implicit Euler at h = 2e-5 s against the closed form: 2e-4 of v0
      // (one step of h g) and of the depth.
      EXPECT_NEAR(s.d->qvel[2], vout, 1e-3 * v0);
      EXPECT_NEAR(lowest - 0.1, x(bottom), 1e-3 * std::fabs(x(bottom)));
    }
  }
}

// Ten 0.1 m cubes of 1 kg stacked on a level plane at the default contact
// and solver settings: after the first second (the soft contacts settle by
// about 7 mm in all) no box moves by more than 5 mm in 10 s, and none leaves
// its column by more than 5 mm. Start k shifts box i sideways by k pm, in
// signs that alternate up the stack: an exactly aligned stack is symmetric,
// and a stack whose box-box contacts change with a turn of the boxes by
// rounding drifts by millimetres from such offsets, so a solver holds only
// if it holds from each start. One entry per solver with its starts, each
// its own test so that they run in parallel; iterations 0 is the default
// limit. Every solver holds at its defaults from each of 30 starts measured
// (three offset patterns, k = 1 to 10; 0.4 mm at most, PGS); the entries
// keep a few. The dense PCG and PGS build AR at every step.
struct StackEntry {
  const char* name;
  int solver;
  int iterations;
  std::vector<int> starts;
};

void PrintTo(const StackEntry& e, std::ostream* os) {
  *os << e.name;
}

class TenBoxStack : public ::testing::TestWithParam<StackEntry> {};

TEST_P(TenBoxStack, StandsAtDefaultSettings) {
  const StackEntry& e = GetParam();
  for (int k : e.starts) {
    ModelBuilder b;
    b.geom(0, kxGEOM_PLANE, {0, 0, 0}, kIdentity, {5, 5, 1});
    for (int i = 0; i < 10; i++) {
      const kxNum x = (i % 2 ? k : -k) * 1e-12, y = ((i / 2) % 2 ? k : -k) * 1e-12;
      const int box =
          b.body(0, {x, y, 0.05 + 0.1 * i}, kIdentity, 1, {1.0 / 600, 1.0 / 600, 1.0 / 600});
      b.joint(box, kxJNT_FREE);
      b.geom(box, kxGEOM_BOX, {0, 0, 0}, kIdentity, {0.05, 0.05, 0.05});
    }
    Sim s(b.build(1000000, 200, 2000));
    s.m->opt.solver = e.solver;
    if (e.iterations > 0) {
      s.m->opt.iterations = e.iterations;
    }
    kx_setConst(s.m, s.d, 0);
    std::vector<kxNum> settled;
    kxNum moved = 0, sideways = 0;
    while (s.d->time < 10) {
      kx_step(s.m, s.d);
      if (settled.empty() && s.d->time >= 1) {
        settled.assign(s.d->qpos, s.d->qpos + s.m->nq);
      }
      for (int i = 0; i < 10; i++) {
        const kxNum* p = s.d->qpos + 7 * i;
        sideways = std::fmax(sideways, std::hypot(p[0], p[1]));
        if (!settled.empty()) {
          const kxNum* q = settled.data() + 7 * i;
          moved = std::fmax(moved, std::sqrt(std::pow(p[0] - q[0], 2) + std::pow(p[1] - q[1], 2) +
                                             std::pow(p[2] - q[2], 2)));
        }
      }
    }
    EXPECT_LT(moved, 5e-3) << "start " << k;
    EXPECT_LT(sideways, 5e-3) << "start " << k;
    EXPECT_EQ(s.d->nwarning[kxWARN_BADQACC], 0) << "start " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Contact, TenBoxStack,
                         ::testing::Values(StackEntry{"CG", kxSOL_CG, 0, {1, 3}},
                                           StackEntry{"CGELLIPTIC", kxSOL_CGELLIPTIC, 0, {1, 3}},
                                           StackEntry{"PCGSPARSE", kxSOL_PCGSPARSE, 0, {1, 3}},
                                           StackEntry{"PCG", kxSOL_PCG, 0, {3}},
                                           StackEntry{"PGS", kxSOL_PGS, 0, {3}},
                                           StackEntry{"ELLIPTIC", kxSOL_ELLIPTIC, 0, {3}},
                                           StackEntry{"NEWTON", kxSOL_NEWTON, 0, {1, 3}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A 0.1 m cube resting on a fixed box whose edge runs along y at x = 0.2:
// with its centre of mass 1 cm short of the edge it stays put, 1 cm beyond
// it the cube pivots about the edge and has turned past 0.3 rad after a
// second (from rest the lean grows at about 20 / s^2 times itself). The
// cube that stays leans by a few milliradians only: its soft contacts sink
// deeper on the loaded side.
TEST(Contact, BoxTipsOverAnEdgeOnlyWithItsCentreBeyond) {
  for (int solver : {kxSOL_CG, kxSOL_CGELLIPTIC, kxSOL_PCGSPARSE, kxSOL_PCG, kxSOL_PGS,
                     kxSOL_ELLIPTIC, kxSOL_NEWTON}) {
    for (kxNum beyond : {-0.01, 0.01}) {
      ModelBuilder b;
      b.geom(0, kxGEOM_BOX, {0, 0, 0.05}, kIdentity, {0.2, 0.2, 0.05});
      const int box =
          b.body(0, {0.2 + beyond, 0, 0.15}, kIdentity, 1, {1.0 / 600, 1.0 / 600, 1.0 / 600});
      b.joint(box, kxJNT_FREE);
      b.geom(box, kxGEOM_BOX, {0, 0, 0}, kIdentity, {0.05, 0.05, 0.05});
      Sim s(b.build(100000, 20, 100));
      s.m->opt.solver = solver;
      kx_setConst(s.m, s.d, 0);
      while (s.d->time < 1) {
        kx_step(s.m, s.d);
      }
      const kxNum* q = s.d->qpos + 3;
      const kxNum lean = 2 * std::atan2(std::hypot(q[1], q[2], q[3]), std::fabs(q[0]));
      if (beyond < 0) {
        EXPECT_LT(lean, 1e-2) << "solver " << solver;
        EXPECT_NEAR(s.d->qpos[0], 0.2 + beyond, 1e-3) << "solver " << solver;
      } else {
        EXPECT_GT(lean, 0.3) << "solver " << solver;
      }
    }
  }
}

// One such cube on a plane tilted by 30 degrees with mu = 0.6 (above
// tan 30 = 0.577): at default settings every solver holds it, creeping
// below 1 cm/s (the soft friction rows creep by design) from 2 s to 10 s.
TEST(Contact, BoxOnInclineCreepsBelowOneCentimetrePerSecond) {
  const kxNum theta = kPi / 6;
  for (int solver :
       {kxSOL_CG, kxSOL_CGELLIPTIC, kxSOL_PCGSPARSE, kxSOL_PCG, kxSOL_PGS, kxSOL_ELLIPTIC}) {
    ModelBuilder b;
    const kxtest::Quat tilt = {std::cos(theta / 2), std::sin(theta / 2), 0, 0};
    b.geom(0, kxGEOM_PLANE, {0, 0, 0}, tilt, {5, 5, 1});
    const int box = b.body(0, {0, -0.05 * std::sin(theta), 0.05 * std::cos(theta)}, tilt, 1,
                           {1.0 / 600, 1.0 / 600, 1.0 / 600});
    b.joint(box, kxJNT_FREE);
    b.geom(box, kxGEOM_BOX, {0, 0, 0}, kIdentity, {0.05, 0.05, 0.05});
    Sim s(b.build(100000, 20, 100));
    for (int g = 0; g < 2; g++)
      s.m->geom_friction[3 * g] = 0.6;
    s.m->opt.solver = solver;
    kx_setConst(s.m, s.d, 0);
    kxNum at2[3] = {0, 0, 0}, fastest = 0;
    while (s.d->time < 10) {
      kx_step(s.m, s.d);
      if (s.d->time < 2) {
        kxu_copy3(at2, s.d->qpos);
      } else {
        fastest = std::fmax(fastest, kxu_norm3(s.d->qvel));
      }
    }
    kxNum path[3];
    kxu_sub3(path, s.d->qpos, at2);
    EXPECT_LT(kxu_norm3(path) / (s.d->time - 2), 1e-2) << "solver " << solver;
    EXPECT_LT(fastest, 3e-2) << "solver " << solver;
  }
}

}  // namespace
