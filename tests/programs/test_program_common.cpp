// The pieces the interactive programs share: strict option numbers and the
// pacing of simulated time to the wall clock, driven by a scripted clock.
#include <gtest/gtest.h>

#include <cmath>

#include "fp_traps.h"
#include "programs/common/pacer.h"
#include "programs/common/view.h"

namespace {

TEST(ProgramOptions, NumbersAreWholeAndFinite) {
  kxtest::NoFpTraps no_traps;  // "1e999" overflows on purpose
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  const Case cases[] = {{"1", true, 1},    {"-2.5", true, -2.5}, {"1e3", true, 1000},
                        {" 7", true, 7},   {"abc", false, 0},    {"", false, 0},
                        {"1x", false, 0},  {"1 ", false, 0},     {"nan", false, 0},
                        {"inf", false, 0}, {"1e999", false, 0},  {"0x10", true, 16}};
  for (const Case& c : cases) {
    double v = -99;
    EXPECT_EQ(kxprog::parseNumber(c.text, &v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : -99) << c.text;
  }
  struct IntCase {
    const char* text;
    bool ok;
    long value;
  };
  const IntCase ints[] = {
      {"0", true, 0},    {"10", true, 10},  {"11", false, 0}, {"-1", false, 0},
      {"abc", false, 0}, {"3.5", false, 0}, {"", false, 0},   {"99999999999999999999", false, 0}};
  for (const IntCase& c : ints) {
    long v = -99;
    EXPECT_EQ(kxprog::parseInt(c.text, 0, 10, &v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : -99) << c.text;
  }
}

// Runs frames at the given period for the given wall time, stepping dt per
// step as the viewer does; returns the simulated time reached and checks
// that it never runs ahead of the wall clock.
double paced(double period, double dt, double duration, double slowframe = -1) {
  kxprog::Pacer pacer;
  double sim = 0, wall = 0, lead = -1e9;
  long frames = 0;
  while (wall < duration) {
    const long n = pacer.steps(sim, wall, dt);
    for (long k = 0; k < n; k++) {
      sim += dt;
    }
    lead = std::max(lead, sim - wall);
    wall += frames++ == 10 && slowframe > 0 ? slowframe : period;
  }
  EXPECT_LE(lead, 1e-9) << period << " " << dt;
  return sim;
}

TEST(Pacer, SimulatedTimeFollowsTheWallClock) {
  // Frames faster and slower than the step, steps that do not divide the
  // frame period: after 10 s of frames the simulation is within one step
  // and one frame of the wall clock, never ahead. Taking at least one whole
  // step per frame instead would run 1 / (period / dt rounded up) fast.
  struct Case {
    double period, dt;
  };
  const Case cases[] = {{1.0 / 60, 0.002}, {1.0 / 60, 0.005}, {0.001, 0.002},
                        {1.0 / 144, 0.01}, {0.02, 0.0011},    {1.0 / 60, 1.0 / 60}};
  for (const Case& c : cases) {
    const double wall = 10;
    const double sim = paced(c.period, c.dt, wall);
    EXPECT_GE(sim, wall - c.dt - c.period - 1e-9) << c.period << " " << c.dt;
  }
}

TEST(Pacer, ALongFrameCostsAtMostTheLagAndAResyncStartsOver) {
  // One frame of 2 s: the simulation catches up only 0.1 s of it and then
  // runs in step with the wall clock again, 1.9 s behind.
  const double sim = paced(0.01, 0.002, 10, 2);
  EXPECT_NEAR(sim, 10 - 1.9, 0.02);

  kxprog::Pacer pacer;
  EXPECT_EQ(pacer.steps(0, 5, 0.01), 0);  // the first frame sets the anchor
  EXPECT_EQ(pacer.steps(0, 5.05, 0.01), 5);
  // Paused: resync, and the time paused is not made up afterwards.
  pacer.resync();
  EXPECT_EQ(pacer.steps(0.05, 60, 0.01), 0);
  EXPECT_EQ(pacer.steps(0.05, 60.03, 0.01), 3);
  // No time step: nothing to do.
  EXPECT_EQ(pacer.steps(0, 61, 0), 0);
}

}  // namespace
