// Analytic colliders: random poses against brute-force signed distances and
// the surfaces, invariance under rigid motion, and the contact sets of
// resting configurations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "collision/collision.h"
#include "fixtures/collision.h"
#include "fixtures/model_builder.h"
#include "fixtures/smooth.h"
#include "kivaro.h"

namespace {

using kxtest::makePose;
using kxtest::Pose;
using kxtest::setPose;
using kxtest::signedDistance;

// Two geoms of the world body: geom 0 of type t1, geom 1 of type t2.
kxModel* makePair(int t1, kxtest::Vec3 s1, int t2, kxtest::Vec3 s2) {
  kxtest::ModelBuilder b;
  b.geom(0, t1, {0, 0, 0}, kxtest::kIdentity, s1);
  b.geom(0, t2, {0, 0, 0}, kxtest::kIdentity, s2);
  return b.build();
}

int collide(const kxModel* m, const kxData* d, kxContact* con, kxNum margin) {
  return kxCOLLISIONFUNC[m->geom_type[0]][m->geom_type[1]](m, d, con, 0, 1, margin);
}

// Brute-force signed distance between geom 0 and geom 1 from samples of
// their extreme features, and whether the inner cores (sphere centre,
// capsule segment) stay outside a box or plane partner so that the surface
// points are defined. Box-box has its own depth below.
kxNum bruteDistance(const kxModel* m, const kxData* d, bool* coresApart) {
  const int t1 = m->geom_type[0], t2 = m->geom_type[1];
  const kxNum* s2 = m->geom_size + 3;
  *coresApart = true;
  kxNum best = 1e30;
  auto point = [&](const kxNum local[3], int g, kxNum res[3]) {
    kxu_rotVecMat(res, local, d->geom_xmat + 9 * g);
    kxu_addTo3(res, d->geom_xpos + 3 * g);
  };
  if (t1 == kxGEOM_PLANE) {
    // Lowest extreme point of geom 1: corners, rim samples, end spheres.
    std::vector<std::array<kxNum, 4>> pts;  // local point, radius
    if (t2 == kxGEOM_SPHERE) {
      pts.push_back({0, 0, 0, s2[0]});
    } else if (t2 == kxGEOM_CAPSULE) {
      pts.push_back({0, 0, s2[1], s2[0]});
      pts.push_back({0, 0, -s2[1], s2[0]});
    } else if (t2 == kxGEOM_CYLINDER) {
      for (int k = 0; k < 3600; k++) {
        const kxNum a = 2 * M_PI * k / 3600;
        pts.push_back({s2[0] * std::cos(a), s2[0] * std::sin(a), s2[1], 0});
        pts.push_back({s2[0] * std::cos(a), s2[0] * std::sin(a), -s2[1], 0});
      }
    } else {
      for (int i = 0; i < 8; i++) {
        pts.push_back({i & 1 ? s2[0] : -s2[0], i & 2 ? s2[1] : -s2[1], i & 4 ? s2[2] : -s2[2], 0});
      }
    }
    for (const auto& p : pts) {
      kxNum w[3];
      point(p.data(), 1, w);
      best = std::min(best, signedDistance(m, d, 0, w) - p[3]);
    }
    return best;
  }
  // Sphere-swept geom 0 (point or segment core) against geom 1.
  const kxNum r1 = m->geom_size[0];
  const kxNum h1 = t1 == kxGEOM_CAPSULE ? m->geom_size[1] : 0;
  const int nsample = h1 > 0 ? 20001 : 1;
  for (int k = 0; k < nsample; k++) {
    const kxNum local[3] = {0, 0, nsample > 1 ? -h1 + 2 * h1 * k / (nsample - 1) : 0};
    kxNum w[3];
    point(local, 0, w);
    kxNum dist;
    if (t2 == kxGEOM_BOX) {
      dist = signedDistance(m, d, 1, w);
      *coresApart = *coresApart && dist > 1e-6;
    } else {
      kxNum l[3];
      kxtest::toLocal(d, 1, w, l);
      dist = kxtest::segmentDistance(l, t2 == kxGEOM_CAPSULE ? s2[1] : 0) - s2[0];
    }
    best = std::min(best, dist - r1);
  }
  return best;
}

// A point on the surface of the geom; for a capsule, on the surface of one
// of the spheres swept along its segment (the contacts of capsule ends and
// of the second capsule-box point are such sphere points).
void expectOnSurface(const kxModel* m, const kxData* d, int g, const kxNum x[3]) {
  if (m->geom_type[g] != kxGEOM_CAPSULE) {
    EXPECT_NEAR(signedDistance(m, d, g, x), 0, 1e-9) << "geom " << g;
    return;
  }
  kxNum l[3];
  kxtest::toLocal(d, g, x, l);
  const kxNum r = m->geom_size[3 * g], h = m->geom_size[3 * g + 1];
  const kxNum top[3] = {l[0], l[1], l[2] - h}, bottom[3] = {l[0], l[1], l[2] + h};
  EXPECT_LE(kxtest::segmentDistance(l, h), r + 1e-9) << "geom " << g;
  EXPECT_GE(std::max(kxu_norm3(top), kxu_norm3(bottom)), r - 1e-9) << "geom " << g;
}

// Penetration depth of two boxes (geoms 0 and 1) by brute force: the
// smallest overlap of their projections on the 15 candidate axes (face
// normals and edge cross products), which for penetrating convex polytopes
// is the exact depth; negative when an axis separates them.
kxNum boxDepth(const kxModel* m, const kxData* d) {
  const kxNum* R[2] = {d->geom_xmat, d->geom_xmat + 9};
  const kxNum* s[2] = {m->geom_size, m->geom_size + 3};
  kxNum diff[3], axes[15][3];
  kxu_sub3(diff, d->geom_xpos + 3, d->geom_xpos);
  int na = 0;
  for (int b = 0; b < 2; b++) {
    for (int i = 0; i < 3; i++, na++) {
      for (int k = 0; k < 3; k++) {
        axes[na][k] = R[b][3 * k + i];
      }
    }
  }
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) {
      const kxNum a[3] = {R[0][i], R[0][3 + i], R[0][6 + i]};
      const kxNum c[3] = {R[1][j], R[1][3 + j], R[1][6 + j]};
      kxu_cross(axes[na], a, c);
      if (kxu_normalize3(axes[na]) > 1e-6) {
        na++;
      }
    }
  }
  kxNum best = 1e30;
  for (int a = 0; a < na; a++) {
    kxNum reach = 0;
    for (int b = 0; b < 2; b++) {
      for (int i = 0; i < 3; i++) {
        const kxNum x[3] = {R[b][i], R[b][3 + i], R[b][6 + i]};
        reach += s[b][i] * std::fabs(kxu_dot3(x, axes[a]));
      }
    }
    best = std::min(best, reach - std::fabs(kxu_dot3(diff, axes[a])));
  }
  return best;
}

struct PairCase {
  const char* name;
  int t1, t2;
  kxtest::Vec3 s1, s2;
};

void PrintTo(const PairCase& c, std::ostream* os) {
  *os << c.name;
}

const PairCase kPairs[] = {
    {"plane-sphere", kxGEOM_PLANE, kxGEOM_SPHERE, {1, 1, 1}, {0.4, 0, 0}},
    {"plane-capsule", kxGEOM_PLANE, kxGEOM_CAPSULE, {1, 1, 1}, {0.2, 0.5, 0}},
    {"plane-cylinder", kxGEOM_PLANE, kxGEOM_CYLINDER, {1, 1, 1}, {0.3, 0.4, 0}},
    {"plane-box", kxGEOM_PLANE, kxGEOM_BOX, {1, 1, 1}, {0.2, 0.3, 0.5}},
    {"sphere-sphere", kxGEOM_SPHERE, kxGEOM_SPHERE, {0.3, 0, 0}, {0.5, 0, 0}},
    {"sphere-capsule", kxGEOM_SPHERE, kxGEOM_CAPSULE, {0.3, 0, 0}, {0.2, 0.6, 0}},
    {"sphere-box", kxGEOM_SPHERE, kxGEOM_BOX, {0.3, 0, 0}, {0.2, 0.4, 0.6}},
    {"capsule-capsule", kxGEOM_CAPSULE, kxGEOM_CAPSULE, {0.2, 0.5, 0}, {0.3, 0.4, 0}},
    {"capsule-box", kxGEOM_CAPSULE, kxGEOM_BOX, {0.2, 0.5, 0}, {0.3, 0.4, 0.5}},
    {"box-box", kxGEOM_BOX, kxGEOM_BOX, {0.2, 0.3, 0.4}, {0.5, 0.3, 0.2}},
};

class RandomPoses : public ::testing::TestWithParam<PairCase> {};

TEST_P(RandomPoses, NormalsSurfacesDistancesAndRigidMotion) {
  const PairCase& pc = GetParam();
  kxtest::Sim s(makePair(pc.t1, pc.s1, pc.t2, pc.s2));
  const bool boxbox = pc.t1 == kxGEOM_BOX;
  const kxNum margin = 0.3;
  std::mt19937 rng(11);
  int tested = 0, touching = 0;
  for (int trial = 0; trial < 400; trial++) {
    const Pose p1 = kxtest::randomPose(rng, pc.t1 == kxGEOM_PLANE ? 0.0 : 0.5);
    const Pose p2 = kxtest::randomPose(rng, 0.8);
    setPose(s.d, 0, p1);
    setPose(s.d, 1, p2);
    bool coresApart = true;
    const kxNum brute = boxbox ? 0 : bruteDistance(s.m, s.d, &coresApart);
    if (!coresApart) {
      continue;
    }
    tested++;
    kxContact con[kxMAXPAIRCON];
    const int n = collide(s.m, s.d, con, margin);
    ASSERT_LE(n, kxMAXPAIRCON);
    if (!boxbox) {
      if (brute < margin - 1e-6) {
        ASSERT_GE(n, 1) << "trial " << trial << " distance " << brute;
      }
      if (brute > margin + 1e-6) {
        ASSERT_EQ(n, 0) << "trial " << trial << " distance " << brute;
      }
    }
    touching += n > 0;
    kxNum mindist = 1e30;
    for (int i = 0; i < n; i++) {
      const kxContact& c = con[i];
      SCOPED_TRACE(::testing::Message() << "trial " << trial << " contact " << i);
      EXPECT_NEAR(kxu_norm3(c.frame), 1, 1e-12);
      EXPECT_LE(c.dist, margin + 1e-12);
      mindist = std::min(mindist, c.dist);
      if (pc.t1 == kxGEOM_PLANE) {
        for (int k = 0; k < 3; k++) {
          EXPECT_NEAR(c.frame[k], p1.mat[3 * k + 2], 1e-15);
        }
      } else {
        kxNum diff[3];
        kxu_sub3(diff, p2.pos.data(), p1.pos.data());
        EXPECT_GT(kxu_dot3(diff, c.frame), 0);
      }
      if (!boxbox) {
        // pos -/+ dist/2 along the normal lies on geom 1 / geom 2.
        kxNum on1[3], on2[3];
        kxu_addScl3(on1, c.pos, c.frame, -c.dist / 2);
        kxu_addScl3(on2, c.pos, c.frame, c.dist / 2);
        expectOnSurface(s.m, s.d, 0, on1);
        expectOnSurface(s.m, s.d, 1, on2);
      }
    }
    if (!boxbox && n > 0) {
      EXPECT_NEAR(mindist, brute, 1e-6) << "trial " << trial;
    }
    if (boxbox) {
      // Penetrating boxes: the deepest contact is the penetration depth.
      const kxNum depth = boxDepth(s.m, s.d);
      if (depth > 1e-9) {
        ASSERT_GE(n, 1) << "trial " << trial;
        EXPECT_NEAR(mindist, -depth, 1e-9) << "trial " << trial;
      }
    }

    // The same configuration moved rigidly gives the moved contacts.
    const Pose t = kxtest::randomPose(rng, 3);
    setPose(s.d, 0, kxtest::moved(p1, t.mat, t.pos));
    setPose(s.d, 1, kxtest::moved(p2, t.mat, t.pos));
    kxContact con2[kxMAXPAIRCON];
    const int n2 = collide(s.m, s.d, con2, margin);
    ASSERT_EQ(n2, n) << "trial " << trial;
    for (int i = 0; i < n; i++) {
      kxNum pos[3], normal[3];
      kxu_rotVecMat(pos, con[i].pos, t.mat.data());
      kxu_addTo3(pos, t.pos.data());
      kxu_rotVecMat(normal, con[i].frame, t.mat.data());
      EXPECT_NEAR(con2[i].dist, con[i].dist, 1e-9);
      for (int k = 0; k < 3; k++) {
        EXPECT_NEAR(con2[i].pos[k], pos[k], 1e-9);
        EXPECT_NEAR(con2[i].frame[k], normal[k], 1e-9);
      }
    }
  }
  // The poses must exercise both outcomes.
  EXPECT_GT(tested, 100);
  EXPECT_GT(touching, 20);
  EXPECT_LT(touching, tested);
}

INSTANTIATE_TEST_SUITE_P(Colliders, RandomPoses, ::testing::ValuesIn(kPairs),
                         [](const ::testing::TestParamInfo<PairCase>& info) {
                           std::string name = info.param.name;
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

// Resting configurations: the number of contacts, their depths and, for
// the capsule on the plane, the tangent along its axis.
TEST(PrimitiveColliders, RestingContactSets) {
  const kxNum q45[4] = {std::cos(M_PI / 8), std::sin(M_PI / 8), 0, 0};  // 45 degrees about x
  const kxNum q90[4] = {std::sqrt(0.5), std::sqrt(0.5), 0, 0};          // 90 degrees about x
  struct Case {
    const char* name;
    int t1, t2;
    kxtest::Vec3 s1, s2;
    Pose p1, p2;
    kxNum margin;
    int ncon;
    kxNum dist;  // every contact's dist; NaN: not checked
  };
  const Case cases[] = {
      {"box on plane",
       kxGEOM_PLANE,
       kxGEOM_BOX,
       {1, 1, 1},
       {0.3, 0.2, 0.1},
       makePose({0, 0, 0}, {1, 0, 0, 0}),
       makePose({0.5, 0.2, 0.099}, {1, 0, 0, 0}),
       0,
       4,
       -0.001},
      {"upright cylinder on plane",
       kxGEOM_PLANE,
       kxGEOM_CYLINDER,
       {1, 1, 1},
       {0.3, 0.2, 0},
       makePose({0, 0, 0}, {1, 0, 0, 0}),
       makePose({0, 0, 0.199}, {1, 0, 0, 0}),
       0,
       3,
       -0.001},
      {"lying cylinder on plane",
       kxGEOM_PLANE,
       kxGEOM_CYLINDER,
       {1, 1, 1},
       {0.3, 0.2, 0},
       makePose({0, 0, 0}, {1, 0, 0, 0}),
       makePose({0, 0, 0.299}, {q90[0], q90[1], 0, 0}),
       0,
       2,
       -0.001},
      {"lying capsule on plane",
       kxGEOM_PLANE,
       kxGEOM_CAPSULE,
       {1, 1, 1},
       {0.1, 0.5, 0},
       makePose({0, 0, 0}, {1, 0, 0, 0}),
       makePose({0, 0, 0.099}, {q90[0], q90[1], 0, 0}),
       0,
       2,
       -0.001},
      {"parallel capsules",
       kxGEOM_CAPSULE,
       kxGEOM_CAPSULE,
       {0.1, 0.5, 0},
       {0.1, 0.5, 0},
       makePose({0, 0, 0}, {1, 0, 0, 0}),
       makePose({0.19, 0, 0.2}, {1, 0, 0, 0}),
       0,
       2,
       -0.01},
      {"crossed capsules",
       kxGEOM_CAPSULE,
       kxGEOM_CAPSULE,
       {0.1, 0.5, 0},
       {0.1, 0.5, 0},
       makePose({0, 0, 0}, {1, 0, 0, 0}),
       makePose({0.19, 0, 0}, {q90[0], q90[1], 0, 0}),
       0,
       1,
       -0.01},
      {"capsule lying on a box",
       kxGEOM_CAPSULE,
       kxGEOM_BOX,
       {0.1, 0.5, 0},
       {1, 1, 0.2},
       makePose({0.3, 0, 0.299}, {std::sqrt(0.5), 0, std::sqrt(0.5), 0}),
       makePose({0, 0, 0}, {1, 0, 0, 0}),
       0,
       2,
       -0.001},
      {"boxes stacked face to face",
       kxGEOM_BOX,
       kxGEOM_BOX,
       {0.5, 0.5, 0.1},
       {0.2, 0.3, 0.1},
       makePose({0, 0, 0}, {1, 0, 0, 0}),
       makePose({0.1, 0.05, 0.199}, {1, 0, 0, 0}),
       0,
       4,
       -0.001},
      {"box on a box turned 45 degrees",
       kxGEOM_BOX,
       kxGEOM_BOX,
       {0.5, 0.5, 0.1},
       {0.2, 0.2, 0.2},
       makePose({0, 0, 0}, {1, 0, 0, 0}),
       makePose({0, 0, 0.299}, {std::cos(M_PI / 8), 0, 0, std::sin(M_PI / 8)}),
       0,
       4,
       -0.001},
      // An edge of each box, crossing at right angles: one edge-edge contact.
      {"box edge across box edge",
       kxGEOM_BOX,
       kxGEOM_BOX,
       {0.5, 0.5, 0.5},
       {0.5, 0.5, 0.5},
       makePose({0, 0, 0}, {q45[0], q45[1], 0, 0}),
       makePose({0.1, 0.05, std::sqrt(2.0) - 0.01}, {q45[0], 0, q45[1], 0}),
       0,
       1,
       -0.01},
      // Six corners within the margin, the lowest two below the plane.
      {"box on plane tilted 45 degrees",
       kxGEOM_PLANE,
       kxGEOM_BOX,
       {1, 1, 1},
       {0.2, 0.2, 0.2},
       makePose({0, 0, 0}, {1, 0, 0, 0}),
       makePose({0, 0, 0.2 * std::sqrt(2.0) - 0.001}, {q45[0], q45[1], 0, 0}),
       0.5,
       4,
       NAN},
      {"box on plane, large margin",
       kxGEOM_PLANE,
       kxGEOM_BOX,
       {1, 1, 1},
       {0.1, 0.1, 0.1},
       makePose({0, 0, 0}, {1, 0, 0, 0}),
       makePose({0, 0, 0.099}, {1, 0, 0, 0}),
       1,
       4,
       -0.001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kxtest::Sim s(makePair(c.t1, c.s1, c.t2, c.s2));
    setPose(s.d, 0, c.p1);
    setPose(s.d, 1, c.p2);
    kxContact con[kxMAXPAIRCON];
    const int n = collide(s.m, s.d, con, c.margin);
    ASSERT_EQ(n, c.ncon);
    for (int i = 0; i < n && !std::isnan(c.dist); i++) {
      EXPECT_NEAR(con[i].dist, c.dist, 1e-12) << "contact " << i;
    }
  }
}

TEST(PrimitiveColliders, MarginThresholdsAndSpecialNormals) {
  // Sphere of radius 1 above a plane, margin 0.5: contact at height 1.5,
  // none at 1.6.
  {
    kxtest::Sim s(makePair(kxGEOM_PLANE, {1, 1, 1}, kxGEOM_SPHERE, {1, 0, 0}));
    setPose(s.d, 0, makePose({0, 0, 0}, {1, 0, 0, 0}));
    kxContact con[kxMAXPAIRCON];
    setPose(s.d, 1, makePose({0, 0, 1.5}, {1, 0, 0, 0}));
    ASSERT_EQ(collide(s.m, s.d, con, 0.5), 1);
    EXPECT_DOUBLE_EQ(con[0].dist, 0.5);
    setPose(s.d, 1, makePose({0, 0, 1.6}, {1, 0, 0, 0}));
    EXPECT_EQ(collide(s.m, s.d, con, 0.5), 0);
  }
  // The capsule's contacts on a plane carry its axis as first tangent.
  {
    kxtest::Sim s(makePair(kxGEOM_PLANE, {1, 1, 1}, kxGEOM_CAPSULE, {0.1, 0.5, 0}));
    setPose(s.d, 0, makePose({0, 0, 0}, {1, 0, 0, 0}));
    setPose(s.d, 1, makePose({0, 0, 0.05}, {std::sqrt(0.5), 0, std::sqrt(0.5), 0}));
    kxContact con[kxMAXPAIRCON];
    ASSERT_EQ(collide(s.m, s.d, con, 0), 2);
    for (int i = 0; i < 2; i++) {
      EXPECT_NEAR(con[i].frame[3], 1, 1e-15);
      EXPECT_NEAR(con[i].pos[0], i == 0 ? 0.5 : -0.5, 1e-15);
    }
  }
  // Concentric spheres: the cross product of the z axes, (1, 0, 0) when
  // they are parallel.
  {
    kxtest::Sim s(makePair(kxGEOM_SPHERE, {0.3, 0, 0}, kxGEOM_SPHERE, {0.2, 0, 0}));
    setPose(s.d, 0, makePose({1, 2, 3}, {1, 0, 0, 0}));
    setPose(s.d, 1, makePose({1, 2, 3}, {1, 0, 0, 0}));
    kxContact con[kxMAXPAIRCON];
    ASSERT_EQ(collide(s.m, s.d, con, 0), 1);
    EXPECT_EQ(con[0].frame[0], 1);
    EXPECT_DOUBLE_EQ(con[0].dist, -0.5);
    setPose(s.d, 1, makePose({1, 2, 3}, {std::sqrt(0.5), std::sqrt(0.5), 0, 0}));
    ASSERT_EQ(collide(s.m, s.d, con, 0), 1);
    EXPECT_NEAR(con[0].frame[0], 1, 1e-15);  // z x (-y) = +x
  }
  // A sphere centre inside a box leaves through the nearest face with the
  // normal pointing into the box; at the centre the -x face wins the tie.
  {
    kxtest::Sim s(makePair(kxGEOM_SPHERE, {0.1, 0, 0}, kxGEOM_BOX, {0.5, 0.5, 0.5}));
    setPose(s.d, 1, makePose({0, 0, 0}, {1, 0, 0, 0}));
    kxContact con[kxMAXPAIRCON];
    const struct {
      std::array<kxNum, 3> centre;
      std::array<kxNum, 3> normal;
    } inside[] = {{{0, 0, 0}, {1, 0, 0}}, {{0, 0.4, 0}, {0, -1, 0}}, {{0, 0, -0.3}, {0, 0, 1}}};
    for (const auto& c : inside) {
      setPose(s.d, 0, makePose(c.centre, {1, 0, 0, 0}));
      ASSERT_EQ(collide(s.m, s.d, con, 0), 1);
      EXPECT_DOUBLE_EQ(con[0].dist, -0.1);
      for (int k = 0; k < 3; k++) {
        EXPECT_EQ(con[0].frame[k], c.normal[k]);
      }
    }
  }
}

// Two cubes stacked face to face, the upper one offset and turned about the
// vertical by tiny angles of either sign: always the four corners of the
// overlap, in the order (-,-), (+,-), (+,+), (-,+) of the lower box's axes,
// each moved from the aligned corner by no more than the turn can move it.
// Under such turns the clipped overlap has up to eight vertices, some a
// fraction of a millimetre apart, whose number and order change with the
// sign of the turn; the manifold must not.
TEST(PrimitiveColliders, BoxBoxFaceManifoldIsStableUnderTinyTurns) {
  const kxNum s = 0.05, depth = 1e-4;
  kxtest::Sim sim(makePair(kxGEOM_BOX, {s, s, s}, kxGEOM_BOX, {s, s, s}));
  setPose(sim.d, 0, makePose({0, 0, 0}, {1, 0, 0, 0}));
  const std::array<kxNum, 2> offsets[] = {{0, 0}, {3e-3, -2e-3}, {-1e-12, 1e-12}};
  const kxNum turns[] = {0, 1e-12, -1e-12, 1e-8, -1e-8, 1e-6, -1e-6, 1e-4, -1e-4};
  const kxNum sg[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (const auto& o : offsets) {
    for (kxNum psi : turns) {
      SCOPED_TRACE(::testing::Message() << "offset " << o[0] << " " << o[1] << " turn " << psi);
      setPose(sim.d, 1,
              makePose({o[0], o[1], 2 * s - depth}, {std::cos(psi / 2), 0, 0, std::sin(psi / 2)}));
      kxContact con[kxMAXPAIRCON];
      ASSERT_EQ(collide(sim.m, sim.d, con, 0), 4);
      for (int i = 0; i < 4; i++) {
        for (int k = 0; k < 2; k++) {
          const kxNum corner = sg[i][k] * s + (sg[i][k] * o[k] < 0 ? o[k] : 0);
          EXPECT_NEAR(con[i].pos[k], corner, 2 * std::fabs(psi) * s + 1e-15) << "contact " << i;
        }
        EXPECT_NEAR(con[i].dist, -depth, 1e-15) << "contact " << i;
        EXPECT_NEAR(con[i].pos[2], s - depth / 2, 1e-15) << "contact " << i;
      }
    }
  }
}

// Aligned and 45-degree box-box configurations hit every candidate kind at
// once; the collider must stop at the buffer's end. Face contacts come
// reduced to at most five points.
TEST(PrimitiveColliders, BoxBoxNeverWritesPastTheLimit) {
  kxtest::Sim s(makePair(kxGEOM_BOX, {0.5, 0.5, 0.5}, kxGEOM_BOX, {0.5, 0.5, 0.5}));
  const kxNum c = std::cos(M_PI / 8), sn = std::sin(M_PI / 8);
  const std::array<kxNum, 4> rots[] = {{1, 0, 0, 0}, {c, sn, 0, 0}, {c, 0, sn, 0}, {c, 0, 0, sn}};
  const kxNum offsets[] = {0, 0.5, 0.7071, 0.99, 1.0, 1.2};
  int maxseen = 0;
  for (const auto& r1 : rots) {
    for (const auto& r2 : rots) {
      for (kxNum ox : offsets) {
        for (kxNum oz : offsets) {
          setPose(s.d, 0, makePose({0, 0, 0}, r1));
          setPose(s.d, 1, makePose({ox, 0, oz}, r2));
          kxContact con[kxMAXPAIRCON + 2];
          std::memset(static_cast<void*>(con + kxMAXPAIRCON), 0x5a, 2 * sizeof(kxContact));
          const int n = collide(s.m, s.d, con, 0.5);
          ASSERT_LE(n, kxMAXPAIRCON);
          maxseen = std::max(maxseen, n);
          const unsigned char* guard = reinterpret_cast<unsigned char*>(con + kxMAXPAIRCON);
          for (size_t k = 0; k < 2 * sizeof(kxContact); k++) {
            ASSERT_EQ(guard[k], 0x5a);
          }
        }
      }
    }
  }
  EXPECT_GE(maxseen, 4);
}

}  // namespace
