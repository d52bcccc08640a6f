// Tendons, wrapping and transmissions: moment rows against central finite
// differences of the lengths, analytic lengths of wrapped paths, fixed
// tendons and pulleys, path points, analytic transmissions and the fatal
// errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/query_fixture.h"
#include "fixtures/model_builder.h"
#include "kivaro.h"
#include "wrap.h"

namespace {

using kxtest::ModelBuilder;
using kxtest::RecordingHandlers;
using kxtest::Sim;
using Wrap = ModelBuilder::Wrap;
using Actuator = ModelBuilder::Actuator;

constexpr kxNum kPi = 3.14159265358979323846;

void tendonStage(const kxModel* m, kxData* d) {
  kx_kinematics(m, d);
  kx_comPos(m, d);
  kx_tendon(m, d);
  kx_transmission(m, d);
}

// Tangent-point count of every tendon, to tell when a perturbation crossed
// a switch between straight and wrapped.
std::vector<int> wrapState(const kxModel* m, const kxData* d) {
  return std::vector<int>(d->ten_wrapnum, d->ten_wrapnum + m->ntendon);
}

// ten_moment and actuator_moment against central differences of ten_length
// and actuator_length along each dof (qpos moved by kx_integratePos, so
// quaternion joints are covered). Truncation h^2 L''' ~ 1e-12 and rounding
// 1e-16 / h ~ 1e-10 for lengths of order 1 and curvatures up to 1 / (wrap
// radius); 1e-6 bounds both for radii down to 0.04.
void expectMomentsMatchDifferences(Sim& s, const std::vector<int>& skipActuators = {}) {
  const kxModel* m = s.m;
  kxData* d = s.d;
  const int nv = m->nv;
  const kxNum h = 1e-6;
  tendonStage(m, d);
  const std::vector<kxNum> tmom(d->ten_moment, d->ten_moment + m->ntendon * nv);
  const std::vector<kxNum> amom(d->actuator_moment, d->actuator_moment + m->nu * nv);
  const std::vector<int> state = wrapState(m, d);
  std::vector<kxNum> q0(d->qpos, d->qpos + m->nq), dir(nv);
  for (int i = 0; i < nv; i++) {
    std::vector<kxNum> lt[2], la[2];
    for (int side = 0; side < 2; side++) {
      std::fill(dir.begin(), dir.end(), 0);
      dir[i] = 1;
      std::copy(q0.begin(), q0.end(), d->qpos);
      kx_integratePos(m, d->qpos, dir.data(), side ? h : -h);
      tendonStage(m, d);
      ASSERT_EQ(wrapState(m, d), state) << "dof " << i << " crosses a switch point";
      lt[side].assign(d->ten_length, d->ten_length + m->ntendon);
      la[side].assign(d->actuator_length, d->actuator_length + m->nu);
    }
    for (int t = 0; t < m->ntendon; t++) {
      EXPECT_NEAR(tmom[t * nv + i], (lt[1][t] - lt[0][t]) / (2 * h), 1e-6)
          << "tendon " << t << ", dof " << i;
    }
    for (int a = 0; a < m->nu; a++) {
      if (std::find(skipActuators.begin(), skipActuators.end(), a) != skipActuators.end()) {
        continue;
      }
      EXPECT_NEAR(amom[a * nv + i], (la[1][a] - la[0][a]) / (2 * h), 1e-6)
          << "actuator " << a << ", dof " << i;
    }
  }
  std::copy(q0.begin(), q0.end(), d->qpos);
  tendonStage(m, d);
  EXPECT_EQ(d->pstack, 0);
}

//---------------------------------- planar wrapping ---------------------------

TEST(Wrap, SegmentsCross) {
  struct Case {
    const char* name;
    kxNum a0[2], a1[2], b0[2], b1[2];
    bool cross;
  };
  const Case cases[] = {
      {"crossing", {0, 0}, {2, 2}, {0, 2}, {2, 0}, true},
      {"touching at an end", {0, 0}, {1, 1}, {1, 1}, {2, 0}, true},
      {"apart", {0, 0}, {1, 0}, {0, 1}, {1, 2}, false},
      {"lines cross beyond an end", {0, 0}, {1, 1}, {3, 0}, {2, 1}, false},
      {"parallel", {0, 0}, {1, 0}, {0, 1e-20}, {1, 1e-20}, false},
      {"collinear overlap", {0, 0}, {2, 0}, {1, 0}, {3, 0}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kx_segmentsCross(c.a0, c.a1, c.b0, c.b1), c.cross) << c.name;
  }
}

// A segment at height h across a unit circle, ends at x = -+d: the path
// goes over the top (or under, when a side point asks), the tangent points
// lie on the circle with their tangents through the ends, and the arc is the
// angle between them:
//   over:  pi - 2 atan2(h, d) - 2 acos(1 / rho),  under:  pi + 2 atan2(h, d) - 2 acos(1 / rho).
TEST(Wrap, CircleArcs) {
  const kxNum d = 2;
  struct Case {
    const char* name;
    kxNum h;
    bool hasSide;
    kxNum side[2];
    kxNum arc;  // -1: straight
  };
  const kxNum rho = std::hypot(d, 0.5), rho2 = std::hypot(d, 1.5);
  const Case cases[] = {
      {"cuts the circle",
       0.5,
       false,
       {0, 0},
       kPi - 2 * std::atan2(0.5, d) - 2 * std::acos(1 / rho)},
      {"clears the circle", 1.5, false, {0, 0}, -1},
      {"near side point", 1.5, true, {0, 1}, -1},
      {"far side point",
       1.5,
       true,
       {0, -1},
       kPi + 2 * std::atan2(1.5, d) - 2 * std::acos(1 / rho2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const kxNum p0[2] = {-d, c.h}, p1[2] = {d, c.h};
    kxNum out[4];
    const kxNum arc = kx_wrapCircle(out, p0, p1, c.hasSide ? c.side : nullptr, 1);
    EXPECT_NEAR(arc, c.arc, 1e-12);
    if (arc < 0) {
      continue;
    }
    const kxNum* ends[2] = {p0, p1};
    for (int k = 0; k < 2; k++) {
      const kxNum* t = out + 2 * k;
      EXPECT_NEAR(t[0] * t[0] + t[1] * t[1], 1, 1e-12);
      EXPECT_NEAR((ends[k][0] - t[0]) * t[0] + (ends[k][1] - t[1]) * t[1], 0, 1e-12);
      EXPECT_EQ(t[1] > 0, !c.hasSide);
    }
  }
}

TEST(Wrap, DegenerateCirclesAreStraight) {
  kxNum out[4];
  const kxNum outside[2] = {2, 0.1}, other[2] = {-2, 0.1}, inside[2] = {0.5, 0};
  EXPECT_EQ(kx_wrapCircle(out, inside, other, nullptr, 1), -1);
  EXPECT_EQ(kx_wrapCircle(out, outside, inside, nullptr, 1), -1);
  EXPECT_EQ(kx_wrapCircle(out, outside, other, nullptr, 0), -1);
  EXPECT_EQ(kx_wrapCircle(out, outside, outside, nullptr, 1), -1);
}

TEST(Wrap, UnknownTypeIsFatal) {
  RecordingHandlers handlers;
  const kxNum x0[3] = {2, 0, 0}, x1[3] = {-2, 0.1, 0}, pos[3] = {0, 0, 0}, size[3] = {1, 0, 0};
  const kxNum mat[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  kxNum wpnt[6] = {7, 7, 7, 7, 7, 7};
  EXPECT_EQ(kxu_wrap(wpnt, x0, x1, pos, mat, size, kxWRAP_SITE, nullptr), -1);
  ASSERT_EQ(RecordingHandlers::errors().size(), 1u);
  EXPECT_EQ(RecordingHandlers::errors()[0], "kxu_wrap: unknown wrapping object type 3");
  for (kxNum w : wpnt) {
    EXPECT_EQ(w, 0);
  }
}

//---------------------------------- spatial tendons ---------------------------

// A wrap geom (unit radius) on the world at the origin, a fixed site at a,
// and a second site at b on a body turning about z through the origin.
struct WrapScene {
  int geomType;
  kxtest::Vec3 a, b;
  int side = -1;           // -1: none; else a world site at sidePos
  kxtest::Vec3 sidePos{};  //
};

kxModel* makeWrapScene(const WrapScene& w) {
  ModelBuilder b;
  const int arm = b.body(0, {0, 0, 0}, kxtest::kIdentity, 1, {0.1, 0.1, 0.1});
  b.joint(arm, kxJNT_HINGE, {0, 0, 1});
  const int g = b.geom(0, w.geomType, {0, 0, 0}, kxtest::kIdentity, {1, 1, 0});
  const int s0 = b.site(0, w.a);
  const int s1 = b.site(arm, w.b);
  int side = -1;
  if (w.side >= 0) {
    side = b.site(0, w.sidePos);
  }
  const int type = w.geomType == kxGEOM_SPHERE ? kxWRAP_SPHERE : kxWRAP_CYLINDER;
  b.tendon({{kxWRAP_SITE, s0, 0}, {type, g, static_cast<kxNum>(side)}, {kxWRAP_SITE, s1, 0}});
  return b.build();
}

// Unit sphere, sites at (d, h, 0) and (-d, h, 0): two tangents of length
// sqrt(rho^2 - 1) and the arc over the top. On the unit cylinder with the
// sites at heights z0 and z1 the path unrolls to a straight line:
//   L = sqrt(T^2 + (z1 - z0)^2),  T = 2 sqrt(rho^2 - 1) + arc.
TEST(Tendon, AnalyticWrappedLengths) {
  const kxNum d = 2, h = 0.5, rho = std::hypot(d, h);
  const kxNum planar =
      2 * std::sqrt(rho * rho - 1) + kPi - 2 * std::atan2(h, d) - 2 * std::acos(1 / rho);
  struct Case {
    const char* name;
    WrapScene scene;
    kxNum length;
  };
  const Case cases[] = {
      {"sphere", {kxGEOM_SPHERE, {d, h, 0}, {-d, h, 0}}, planar},
      {"cylinder", {kxGEOM_CYLINDER, {d, h, 0.3}, {-d, h, -0.4}}, std::hypot(planar, 0.7)},
      {"sphere missed", {kxGEOM_SPHERE, {d, 1.5, 0}, {-d, 1.5, 0}}, 2 * d},
      {"site inside", {kxGEOM_SPHERE, {0.5, 0.2, 0}, {-d, h, 0}}, std::hypot(d + 0.5, h - 0.2)},
      {"far side site", {kxGEOM_SPHERE, {d, 1.5, 0}, {-d, 1.5, 0}, 0, {0, -3, 0}}, -1},
      {"near side site", {kxGEOM_SPHERE, {d, 1.5, 0}, {-d, 1.5, 0}, 0, {0, 3, 0}}, 2 * d},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sim s(makeWrapScene(c.scene));
    tendonStage(s.m, s.d);
    const kxNum straight =
        kxu_dist3(s.d->site_xpos + 3 * s.m->wrap_objid[0], s.d->site_xpos + 3 * s.m->wrap_objid[2]);
    if (c.length < 0) {
      // Around the far side: longer than straight, four path points.
      EXPECT_GT(s.d->ten_length[0], straight + 1);
      EXPECT_EQ(s.d->ten_wrapnum[0], 4);
    } else {
      EXPECT_NEAR(s.d->ten_length[0], c.length, 1e-12);
      EXPECT_EQ(s.d->ten_wrapnum[0], c.length > straight + 1e-9 ? 4 : 2);
    }
  }
}

TEST(Tendon, WrappedMomentsMatchDifferences) {
  const WrapScene scenes[] = {
      {kxGEOM_SPHERE, {2, 0.5, 0.3}, {-2, 0.5, -0.2}},
      {kxGEOM_CYLINDER, {2, 0.5, 0.3}, {-1.5, 0.5, -0.4}},
      {kxGEOM_SPHERE, {2, 1.5, 0}, {-2, 1.5, 0.1}, 0, {0, -3, 0}},
      {kxGEOM_CYLINDER, {2, 1.5, 0}, {-2, 1.5, 0.5}, 0, {0.2, -3, 0}},
  };
  for (const WrapScene& w : scenes) {
    Sim s(makeWrapScene(w));
    s.d->qpos[0] = 0.3;
    tendonStage(s.m, s.d);
    ASSERT_EQ(s.d->ten_wrapnum[0], 4);
    expectMomentsMatchDifferences(s);
  }
}

// Every wrap and transmission kind on the arm, at seeded states; the free
// and ball joints of the mixed tree under a spatial tendon wrapped on a
// moving sphere.
TEST(Tendon, ArmMomentsMatchDifferences) {
  Sim s(kxtest::makeTendonArm(2));
  std::mt19937 gen(3);
  std::uniform_real_distribution<kxNum> u(-0.4, 0.4);
  for (int trial = 0; trial < 3; trial++) {
    for (int i = 0; i < s.m->nq; i++) {
      s.d->qpos[i] = u(gen);
    }
    expectMomentsMatchDifferences(s);
  }
}

TEST(Tendon, QuaternionJointMomentsMatchDifferences) {
  ModelBuilder b;
  const int root = b.body(0, {0.1, 0, 1}, kxtest::kIdentity, 2);
  b.joint(root, kxJNT_FREE);
  const int child = b.body(root, {0.5, 0, 0}, kxtest::kIdentity, 1);
  b.joint(child, kxJNT_BALL);
  const int g = b.geom(root, kxGEOM_SPHERE, {0.25, 0, 0}, kxtest::kIdentity, {0.1, 0, 0});
  const int s0 = b.site(0, {0.3, 0.05, 2});
  const int s1 = b.site(root, {0.1, 0.08, 0});
  const int s2 = b.site(child, {0.2, 0.05, 0.02});
  b.tendon(
      {{kxWRAP_SITE, s0, 0}, {kxWRAP_SITE, s1, 0}, {kxWRAP_SPHERE, g, -1}, {kxWRAP_SITE, s2, 0}});
  Sim s(b.build());
  std::mt19937 gen(5);
  kxtest::randomConfig(s.m, s.d->qpos, gen);
  // Small rotations keep the path wrapped around the sphere.
  s.d->qpos[3] = 1;
  s.d->qpos[4] = 0.1;
  s.d->qpos[5] = -0.05;
  s.d->qpos[6] = 0.02;
  s.d->qpos[7] = 1;
  s.d->qpos[8] = 0.05;
  s.d->qpos[9] = -0.03;
  s.d->qpos[10] = 0.04;
  kx_normalizeQuat(s.m, s.d->qpos);
  tendonStage(s.m, s.d);
  ASSERT_EQ(s.d->ten_wrapnum[0], 5);
  expectMomentsMatchDifferences(s);
}

TEST(Tendon, ArmPathPoints) {
  Sim s(kxtest::makeTendonArm(1));
  tendonStage(s.m, s.d);
  const int cyl = s.m->wrap_objid[1], sphere = s.m->wrap_objid[3];
  const std::vector<std::vector<int>> expected = {
      {-1, cyl, cyl, -1, sphere, sphere, -1}, {-1, -1, -2, -1, -1}, {}};
  ASSERT_EQ(s.m->ntendon, 3);
  for (int t = 0; t < 3; t++) {
    const int adr = s.d->ten_wrapadr[t];
    EXPECT_EQ(std::vector<int>(s.d->wrap_obj + adr, s.d->wrap_obj + adr + s.d->ten_wrapnum[t]),
              expected[t])
        << "tendon " << t;
  }
  // Site points are the sites, tangent points lie on their geoms, the
  // pulley marker is at 0.
  const kxNum* p = s.d->wrap_xpos;
  EXPECT_EQ(kxu_dist3(p, s.d->site_xpos + 3 * s.m->wrap_objid[0]), 0);
  EXPECT_NEAR(kxu_dist3(p + 3 * 4, s.d->geom_xpos + 3 * sphere), 0.04, 1e-12);
  EXPECT_TRUE(kxu_isZero(p + 3 * (s.d->ten_wrapadr[1] + 2), 3));
}

TEST(Tendon, FixedTendonIsLinearInJoints) {
  ModelBuilder b;
  const int b1 = b.body(0, {0, 0, 0});
  const int j0 = b.joint(b1, kxJNT_HINGE);
  const int b2 = b.body(b1, {0, 0, -1});
  const int j1 = b.joint(b2, kxJNT_SLIDE);
  b.tendon({{kxWRAP_JOINT, j0, 2}, {kxWRAP_JOINT, j1, -1}});
  b.tendon({{kxWRAP_JOINT, j0, 0.5}, {kxWRAP_JOINT, j1, 1}, {kxWRAP_JOINT, j0, 0.25}});
  Sim s(b.build());
  s.d->qpos[0] = 0.7;
  s.d->qpos[1] = -0.3;
  tendonStage(s.m, s.d);
  EXPECT_DOUBLE_EQ(s.d->ten_length[0], 2 * 0.7 + 0.3);
  EXPECT_EQ(s.d->ten_moment[0], 2);
  EXPECT_EQ(s.d->ten_moment[1], -1);
  EXPECT_DOUBLE_EQ(s.d->ten_length[1], 0.75 * 0.7 - 0.3);
  EXPECT_EQ(s.d->ten_moment[2], 0.75);
  EXPECT_EQ(s.d->ten_moment[3], 1);
  EXPECT_EQ(s.d->ten_wrapnum[0], 0);
}

// Sites s0 (world), s1 (hinge body), s2 (world), s3 (hinge body): the
// pulley tendon s0-s1 | 2 | s2-s3 against the two straight tendons.
TEST(Tendon, PulleyDividesItsBranch) {
  for (kxNum divisor : {2.0, 0.0}) {
    SCOPED_TRACE("divisor " + std::to_string(divisor));
    ModelBuilder b;
    const int arm = b.body(0, {0, 0, 0});
    b.joint(arm, kxJNT_HINGE, {0, 0, 1});
    const int s0 = b.site(0, {1, 0, 0});
    const int s1 = b.site(arm, {0, 1, 0});
    const int s2 = b.site(0, {-1, 0.5, 0});
    const int s3 = b.site(arm, {0.2, -0.7, 0.1});
    b.tendon({{kxWRAP_SITE, s0, 0},
              {kxWRAP_SITE, s1, 0},
              {kxWRAP_PULLEY, -1, divisor},
              {kxWRAP_SITE, s2, 0},
              {kxWRAP_SITE, s3, 0}});
    b.tendon({{kxWRAP_SITE, s0, 0}, {kxWRAP_SITE, s1, 0}});
    b.tendon({{kxWRAP_SITE, s2, 0}, {kxWRAP_SITE, s3, 0}});
    b.tendon({{kxWRAP_SITE, s0, 0}, {kxWRAP_SITE, s2, 0}});  // both on the world
    Sim s(b.build());
    s.d->qpos[0] = 0.4;
    tendonStage(s.m, s.d);
    const kxNum* len = s.d->ten_length;
    const kxNum* mom = s.d->ten_moment;
    if (divisor == 2) {
      EXPECT_NEAR(len[0], len[1] + len[2] / 2, 1e-15);
      EXPECT_NEAR(mom[0], mom[1] + mom[2] / 2, 1e-15);
    } else {
      // A divisor of 0 is floored, so the tendon stays finite.
      EXPECT_TRUE(std::isfinite(len[0]) && std::isfinite(mom[0]));
    }
    EXPECT_NE(mom[1], 0);
    EXPECT_EQ(mom[3], 0);
  }
}

TEST(Tendon, InvalidSideSiteIsFatal) {
  Sim s(makeWrapScene({kxGEOM_SPHERE, {2, 0.5, 0}, {-2, 0.5, 0}}));
  s.m->wrap_prm[1] = 7;
  s.d->ten_length[0] = 5;
  RecordingHandlers handlers;
  tendonStage(s.m, s.d);
  ASSERT_EQ(RecordingHandlers::errors().size(), 1u);
  EXPECT_EQ(RecordingHandlers::errors()[0], "Invalid sideid 7 in wrap_prm");
  EXPECT_EQ(s.d->ten_length[0], 0);
  EXPECT_EQ(s.d->ten_wrapnum[0], 0);
  EXPECT_EQ(s.d->ten_moment[0], 0);
  EXPECT_EQ(s.d->pstack, 0);

  // A throwing handler sees the outputs already cleared.
  s.m->wrap_prm[1] = -1;
  tendonStage(s.m, s.d);
  ASSERT_GT(s.d->ten_length[0], 0);
  s.m->wrap_prm[1] = -2;
  kxtest::ThrowingErrorHandler throwing;
  EXPECT_THROW(kx_tendon(s.m, s.d), kxtest::EngineError);
  EXPECT_EQ(s.d->ten_length[0], 0);
  EXPECT_EQ(s.d->ten_wrapnum[0], 0);
}

//---------------------------------- transmissions -----------------------------

// A crank site on a hinge arm and a slider site on a second hinge body whose
// z axis is the world x axis at rest; v = crank - slider, a = v . x, det = a^2 + l^2 - |v|^2.
TEST(Transmission, SliderCrankLengths) {
  const kxNum h = std::sqrt(0.5);
  struct Case {
    const char* name;
    kxtest::Vec3 crank;
    kxNum rod, length;
  };
  const Case cases[] = {
      {"crank on the axis", {2, 0, 0}, 0.5, 2 - 0.5},
      {"crank off the axis", {2, 0.3, 0}, 0.5, 2 - 0.4},
      {"rod too short", {2, 0.8, 0}, 0.5, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelBuilder b;
    const int arm = b.body(0, {0, 0, 0});
    b.joint(arm, kxJNT_HINGE, {0, 0, 1});
    const int crank = b.site(arm, c.crank);
    // The slider turns too, so that the axis Jacobian takes part.
    const int base = b.body(0, {0, 0, 0});
    b.joint(base, kxJNT_HINGE, {0, 1, 0});
    const int slider = b.site(base, {0, 0, 0}, {h, 0, h, 0});
    Actuator a;
    a.trntype = kxTRN_SLIDERCRANK;
    a.trnid[0] = crank;
    a.trnid[1] = slider;
    a.cranklength = c.rod;
    a.gear[0] = 3;
    b.actuator(a);
    Sim s(b.build());
    tendonStage(s.m, s.d);
    EXPECT_NEAR(s.d->actuator_length[0], 3 * c.length, 1e-12);
    s.d->qpos[0] = 0.05;
    s.d->qpos[1] = 0.1;
    expectMomentsMatchDifferences(s);
  }
}

// Joint transmissions on hinge, slide, ball and free joints, joint and
// joint-in-parent, and a site transmission, against their closed forms.
TEST(Transmission, JointAndSiteForms) {
  ModelBuilder b;
  const int root = b.body(0, {0, 0, 1});
  const int free = b.joint(root, kxJNT_FREE);
  const int bb = b.body(root, {0.3, 0, 0});
  const int ball = b.joint(bb, kxJNT_BALL);
  const int hb = b.body(bb, {0.3, 0, 0});
  const int hinge = b.joint(hb, kxJNT_HINGE, {0, 1, 0});
  const int slide = b.joint(hb, kxJNT_SLIDE, {1, 0, 0});
  const int site = b.site(hb, {0.1, 0.2, 0}, {std::cos(0.3), 0, 0, std::sin(0.3)});
  const std::array<kxNum, 6> gear = {0.6, 0, 0.8, 1, 2, 3};
  for (int type : {kxTRN_JOINT, kxTRN_JOINTINPARENT}) {
    for (int j : {free, ball, hinge, slide}) {
      Actuator a;
      a.trntype = type;
      a.trnid[0] = j;
      a.gear = gear;
      b.actuator(a);
    }
  }
  Actuator a;
  a.trntype = kxTRN_SITE;
  a.trnid[0] = site;
  a.gear = gear;
  b.actuator(a);
  Sim s(b.build());
  const kxModel* m = s.m;
  kxData* d = s.d;
  const int nv = m->nv;

  // The ball turned by 0.5 about the gear axis (its quaternion q), the free
  // body turned by 0.4 about z (quaternion r).
  kxNum* qb = d->qpos + 7;
  kxu_axisAngle2Quat(qb, gear.data(), 0.5);
  kxu_axisAngle2Quat(d->qpos + 3, std::array<kxNum, 3>{0, 0, 1}.data(), 0.4);
  d->qpos[11] = 0.2;
  d->qpos[12] = -0.1;
  tendonStage(m, d);

  const kxNum* row = d->actuator_moment;
  for (int inParent = 0; inParent < 2; inParent++) {
    SCOPED_TRACE(inParent ? "joint in parent" : "joint");
    const int a0 = 4 * inParent;
    // Free: translation gear as is, rotation gear local (or rotated from the
    // parent frame into the body frame).
    EXPECT_EQ(d->actuator_length[a0], 0);
    kxNum rot[3] = {1, 2, 3};
    if (inParent) {
      const kxNum* r = d->qpos + 3;
      const kxNum conj[4] = {r[0], -r[1], -r[2], -r[3]};
      kxu_rotVecQuat(rot, gear.data() + 3, conj);
    }
    for (int k = 0; k < 3; k++) {
      EXPECT_EQ(row[a0 * nv + k], gear[k]);
      EXPECT_NEAR(row[a0 * nv + 3 + k], rot[k], 1e-15);
    }
    // Ball: rotated about its own gear axis, which that rotation leaves fixed.
    EXPECT_NEAR(d->actuator_length[a0 + 1], 0.5, 1e-12);
    for (int k = 0; k < 3; k++) {
      EXPECT_NEAR(row[(a0 + 1) * nv + 6 + k], gear[k], 1e-12);
    }
    EXPECT_DOUBLE_EQ(d->actuator_length[a0 + 2], 0.2 * 0.6);
    EXPECT_EQ(row[(a0 + 2) * nv + 9], 0.6);
    EXPECT_DOUBLE_EQ(d->actuator_length[a0 + 3], -0.1 * 0.6);
    EXPECT_EQ(row[(a0 + 3) * nv + 10], 0.6);
  }

  // Site: J_p' R g[0:3] + J_r' R g[3:6] from the dense site Jacobians.
  std::vector<kxNum> jp(3 * nv), jr(3 * nv);
  kx_jacSite(m, d, jp.data(), jr.data(), 0);
  kxNum f[3], t[3];
  kxu_rotVecMat(f, gear.data(), d->site_xmat);
  kxu_rotVecMat(t, gear.data() + 3, d->site_xmat);
  for (int i = 0; i < nv; i++) {
    kxNum expected = 0;
    for (int k = 0; k < 3; k++) {
      expected += jp[k * nv + i] * f[k] + jr[k * nv + i] * t[k];
    }
    EXPECT_NEAR(row[8 * nv + i], expected, 1e-12) << "dof " << i;
  }
  EXPECT_EQ(d->actuator_length[8], 0);

  // Away from the gear axis the ball's moment is the exact derivative only
  // at the rest pose; hinge and slide everywhere.
  kxu_axisAngle2Quat(qb, std::array<kxNum, 3>{1, 0, 0}.data(), 0);
  expectMomentsMatchDifferences(s, {0, 4, 8});
}

TEST(Transmission, TendonScalesByGear) {
  Sim s(kxtest::makeTendonArm(1));
  tendonStage(s.m, s.d);
  // Actuators 2 and 3 drive the flexor (tendon 0) and extensor (tendon 1).
  for (int a : {2, 3}) {
    const int t = s.m->actuator_trnid[2 * a];
    EXPECT_EQ(s.d->actuator_length[a], s.d->ten_length[t]);
    for (int i = 0; i < s.m->nv; i++) {
      EXPECT_EQ(s.d->actuator_moment[a * s.m->nv + i], s.d->ten_moment[t * s.m->nv + i]);
    }
  }
}

TEST(Transmission, UnknownTypeIsFatal) {
  Sim s(kxtest::makeTendonArm(1));
  tendonStage(s.m, s.d);
  s.m->actuator_trntype[2] = 9;
  RecordingHandlers handlers;
  kx_transmission(s.m, s.d);
  ASSERT_EQ(RecordingHandlers::errors().size(), 1u);
  EXPECT_EQ(RecordingHandlers::errors()[0], "Unknown transmission type 9");
  for (int i = 0; i < s.m->nu; i++) {
    EXPECT_EQ(s.d->actuator_length[i], 0);
  }
  EXPECT_TRUE(kxu_isZero(s.d->actuator_moment, s.m->nu * s.m->nv));
}

}  // namespace
