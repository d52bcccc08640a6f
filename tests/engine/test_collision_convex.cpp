// Support functions, the convex penetration query, plane against convex
// geoms and height fields.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "collision/collision.h"
#include "fixtures/collision.h"
#include "fixtures/handlers.h"
#include "fixtures/model_builder.h"
#include "fixtures/smooth.h"
#include "fp_traps.h"
#include "kivaro.h"

namespace {

using kxtest::makePose;
using kxtest::setPose;

// A convex mesh: a latitude-longitude lattice on the ellipsoid with radii
// (0.3, 0.2, 0.4), whose cells are planar trapezoids, so the lattice edges
// and cell diagonals contain every hull edge. Mesh vertex 0 is an interior
// point that is not on the hull, so hull vertex i is mesh vertex i + 1.
struct LatticeMesh {
  std::vector<float> vert;
  std::vector<int> graph;
};

LatticeMesh latticeMesh() {
  const int nlat = 6, nlon = 10;
  LatticeMesh mesh;
  std::vector<std::array<float, 3>> hull;
  hull.push_back({0, 0, 0.4f});
  for (int i = 1; i <= nlat; i++) {
    const double th = M_PI * i / (nlat + 1);
    for (int j = 0; j < nlon; j++) {
      const double ph = 2 * M_PI * j / nlon;
      hull.push_back({static_cast<float>(0.3 * std::sin(th) * std::cos(ph)),
                      static_cast<float>(0.2 * std::sin(th) * std::sin(ph)),
                      static_cast<float>(0.4 * std::cos(th))});
    }
  }
  hull.push_back({0, 0, -0.4f});
  const int V = static_cast<int>(hull.size());
  auto ring = [&](int i, int j) { return 1 + (i - 1) * nlon + (j % nlon); };
  std::vector<std::array<int, 3>> faces;
  for (int j = 0; j < nlon; j++) {
    faces.push_back({0, ring(1, j), ring(1, j + 1)});
    faces.push_back({V - 1, ring(nlat, j + 1), ring(nlat, j)});
    for (int i = 1; i < nlat; i++) {
      faces.push_back({ring(i, j), ring(i + 1, j), ring(i + 1, j + 1)});
      faces.push_back({ring(i, j), ring(i + 1, j + 1), ring(i, j + 1)});
    }
  }
  std::vector<std::set<int>> adj(V);
  for (const auto& f : faces) {
    for (int k = 0; k < 3; k++) {
      adj[f[k]].insert(f[(k + 1) % 3]);
      adj[f[(k + 1) % 3]].insert(f[k]);
    }
  }
  const int F = static_cast<int>(faces.size());
  mesh.vert = {0, 0, 0};
  for (const auto& p : hull) {
    mesh.vert.insert(mesh.vert.end(), p.begin(), p.end());
  }
  std::vector<int> edgeadr, vertid, edges;
  for (int v = 0; v < V; v++) {
    edgeadr.push_back(static_cast<int>(edges.size()));
    vertid.push_back(v + 1);
    edges.insert(edges.end(), adj[v].begin(), adj[v].end());
    edges.push_back(-1);
  }
  EXPECT_EQ(static_cast<int>(edges.size()), V + 3 * F);  // a closed triangulated hull
  mesh.graph = {V, F};
  mesh.graph.insert(mesh.graph.end(), edgeadr.begin(), edgeadr.end());
  mesh.graph.insert(mesh.graph.end(), vertid.begin(), vertid.end());
  mesh.graph.insert(mesh.graph.end(), edges.begin(), edges.end());
  for (const auto& f : faces) {
    for (int k = 0; k < 3; k++) {
      mesh.graph.push_back(f[k] + 1);
    }
  }
  return mesh;
}

// One geom of each convex type on the world body, the mesh twice: with its
// hull graph (geom 5) and without (geom 6).
kxModel* makeConvexSet() {
  kxtest::ModelBuilder b;
  const LatticeMesh mesh = latticeMesh();
  const int withGraph = b.mesh(mesh.vert, mesh.graph);
  const int without = b.mesh(mesh.vert);
  b.geom(0, kxGEOM_SPHERE, {0, 0, 0}, kxtest::kIdentity, {0.3, 0, 0});
  b.geom(0, kxGEOM_CAPSULE, {0, 0, 0}, kxtest::kIdentity, {0.2, 0.5, 0});
  b.geom(0, kxGEOM_ELLIPSOID, {0, 0, 0}, kxtest::kIdentity, {0.3, 0.2, 0.5});
  b.geom(0, kxGEOM_CYLINDER, {0, 0, 0}, kxtest::kIdentity, {0.3, 0.4, 0});
  b.geom(0, kxGEOM_BOX, {0, 0, 0}, kxtest::kIdentity, {0.2, 0.3, 0.4});
  b.geomData(b.geom(0, kxGEOM_MESH), withGraph);
  b.geomData(b.geom(0, kxGEOM_MESH), without);
  return b.build();
}

// Largest dot product of a local direction with the geom, from its shape.
kxNum supportValue(const kxModel* m, int g, const kxNum d[3]) {
  const kxNum* s = m->geom_size + 3 * g;
  const kxNum rxy = std::sqrt(d[0] * d[0] + d[1] * d[1]);
  switch (m->geom_type[g]) {
    case kxGEOM_SPHERE:
      return s[0] * kxu_norm3(d);
    case kxGEOM_CAPSULE:
      return s[0] * kxu_norm3(d) + s[1] * std::fabs(d[2]);
    case kxGEOM_ELLIPSOID:
      return std::sqrt(s[0] * s[0] * d[0] * d[0] + s[1] * s[1] * d[1] * d[1] +
                       s[2] * s[2] * d[2] * d[2]);
    case kxGEOM_CYLINDER:
      return s[0] * rxy + s[1] * std::fabs(d[2]);
    case kxGEOM_BOX:
      return s[0] * std::fabs(d[0]) + s[1] * std::fabs(d[1]) + s[2] * std::fabs(d[2]);
    default: {
      const int id = m->geom_dataid[g];
      const float* v = m->mesh_vert + 3 * m->mesh_vertadr[id];
      kxNum best = -1e30;
      for (int k = 0; k < m->mesh_vertnum[id]; k++) {
        best = std::max(best, d[0] * v[3 * k] + d[1] * v[3 * k + 1] + d[2] * v[3 * k + 2]);
      }
      return best;
    }
  }
}

TEST(ConvexSupport, SupportValueOfEveryTypeAndTheHullWalk) {
  kxtest::Sim s(makeConvexSet());
  std::mt19937 rng(5);
  std::normal_distribution<kxNum> n(0, 1);
  const kxNum margin = 0.1;
  for (int g = 0; g < s.m->ngeom; g++) {
    SCOPED_TRACE(::testing::Message() << "geom " << g);
    const kxtest::Pose p = kxtest::randomPose(rng, 1);
    setPose(s.d, g, p);
    kxccdObject obj;
    kx_ccdObject(&obj, s.m, s.d, g, margin);
    for (int trial = 0; trial < 200; trial++) {
      kxNum dir[3] = {n(rng), n(rng), n(rng)};
      kxu_normalize3(dir);
      // Axis-aligned directions hit the ties of boxes and cylinders.
      if (trial < 6) {
        kxu_zero3(dir);
        dir[trial / 2] = trial % 2 ? -1 : 1;
        kxNum w[3];
        kxu_rotVecMat(w, dir, p.mat.data());
        kxu_copy3(dir, w);
      }
      const ccd_vec3_t cd = {{dir[0], dir[1], dir[2]}};
      ccd_vec3_t res;
      kxccd_support(&obj, &cd, &res);
      kxNum local[3], point[3] = {res.v[0], res.v[1], res.v[2]}, rel[3];
      kxu_rotVecMatT(local, dir, p.mat.data());
      kxu_sub3(rel, point, p.pos.data());
      EXPECT_NEAR(kxu_dot3(rel, dir), supportValue(s.m, g, local) + margin / 2, 1e-12);
      if (g == 5) {
        // The walk on the hull graph finds the vertex the scan finds.
        kxccdObject scanned = obj;
        scanned.geom = 6;
        ccd_vec3_t scan;
        kxccd_support(&scanned, &cd, &scan);
        for (int k = 0; k < 3; k++) {
          EXPECT_EQ(scan.v[k], res.v[k]);
        }
      }
    }
  }
}

TEST(ConvexSupport, UndefinedTypeAndEmptyMesh) {
  kxtest::RecordingHandlers rec;
  kxtest::ModelBuilder b;
  b.geom(0, kxGEOM_PLANE);
  b.geomData(b.geom(0, kxGEOM_MESH), b.mesh({0, 0, 0}));
  kxtest::Sim s(b.build());
  s.m->mesh_vertnum[0] = 0;
  const kxNum dir[3] = {0, 0, 1};
  kxNum res[3] = {1, 1, 1};
  kx_geomSupport(s.m, 0, dir, res);
  ASSERT_EQ(rec.errors().size(), 1u);
  EXPECT_EQ(rec.errors()[0], "ccd support function is undefined for geom type 0");
  EXPECT_TRUE(kxu_isZero(res, 3));
  res[0] = 1;
  kx_geomSupport(s.m, 1, dir, res);
  ASSERT_EQ(rec.warnings().size(), 1u);
  EXPECT_EQ(rec.warnings()[0], "kxccd_support could not find support vertex");
  EXPECT_TRUE(kxu_isZero(res, 3));
}

// Two geoms of the world body for the pairwise tests.
kxModel* makePair(int t1, kxtest::Vec3 s1, int t2, kxtest::Vec3 s2) {
  kxtest::ModelBuilder b;
  b.geom(0, t1, {0, 0, 0}, kxtest::kIdentity, s1);
  b.geom(0, t2, {0, 0, 0}, kxtest::kIdentity, s2);
  return b.build();
}

TEST(ConvexCollider, SphereSphereMatchesTheAnalyticDistance) {
  kxtest::Sim s(makePair(kxGEOM_SPHERE, {0.5, 0, 0}, kxGEOM_SPHERE, {0.3, 0, 0}));
  s.m->opt.mpr_tolerance = 1e-10;
  s.m->opt.mpr_iterations = 100;
  std::mt19937 rng(3);
  std::uniform_real_distribution<kxNum> u(-1, 1);
  const kxNum margin = 0.2;
  int found = 0;
  for (int trial = 0; trial < 100; trial++) {
    const kxNum c1[3] = {u(rng), u(rng), u(rng)};
    kxNum dir[3] = {u(rng), u(rng), u(rng)};
    kxu_normalize3(dir);
    const kxNum gap = 0.3 * u(rng) - 0.05;  // surface distance in [-0.35, 0.25]
    kxNum c2[3];
    kxu_addScl3(c2, c1, dir, 0.8 + gap);
    setPose(s.d, 0, makePose({c1[0], c1[1], c1[2]}, {1, 0, 0, 0}));
    setPose(s.d, 1, kxtest::randomPose(rng, 0));
    kxu_copy3(s.d->geom_xpos + 3, c2);
    kxContact con[kxMAXPAIRCON];
    const int n = kx_collideConvex(s.m, s.d, con, 0, 1, margin);
    if (gap > margin + 1e-6) {
      EXPECT_EQ(n, 0);
      continue;
    }
    if (gap < margin - 1e-6) {
      ASSERT_EQ(n, 1) << "gap " << gap;
      found++;
      EXPECT_NEAR(con[0].dist, gap, 1e-8);
      for (int k = 0; k < 3; k++) {
        EXPECT_NEAR(con[0].frame[k], dir[k], 1e-6);
      }
    }
  }
  EXPECT_GT(found, 50);
}

// A model file (found by fuzz_step_model) whose body and geom quaternions are
// far from unit: the geom frames scale by hundreds and skew, and libccd's
// portal refinement on its mesh pair never met its tolerance, so the first
// step never returned. The support budget ends it with no contact.
TEST(ConvexCollider, SkewedFramesFromAFileEnd) {
  // The scaled and skewed frames drive the solver's numbers past the double
  // range; that the step survives them is what this checks.
  kxtest::NoFpTraps no_traps;
  const std::string file(__FILE__);
  const std::string path = file.substr(0, file.rfind('/')) + "/../data/mpr_skewed_frames.kxb";
  kxModel* m = kx_loadModel(path.c_str(), nullptr, 0);
  ASSERT_NE(m, nullptr);
  kxData* d = kx_makeData(m);
  kx_forward(m, d);
  kx_inverse(m, d);
  for (int i = 0; i < 3; i++) {
    kx_step(m, d);
  }
  EXPECT_LE(d->ncon, m->nconmax);
  kx_deleteData(d);
  kx_deleteModel(m);
}

TEST(ConvexCollider, PlaneAgainstEllipsoidAndMesh) {
  kxtest::Sim s(makePair(kxGEOM_PLANE, {1, 1, 1}, kxGEOM_ELLIPSOID, {0.3, 0.2, 0.5}));
  std::mt19937 rng(8);
  const kxNum margin = 0.1;
  int found = 0;
  for (int trial = 0; trial < 100; trial++) {
    const kxtest::Pose plane = kxtest::randomPose(rng, 1);
    const kxtest::Pose geom = kxtest::randomPose(rng, 1);
    setPose(s.d, 0, plane);
    setPose(s.d, 1, geom);
    const kxNum normal[3] = {plane.mat[2], plane.mat[5], plane.mat[8]};
    kxNum rel[3], local[3];
    kxu_sub3(rel, geom.pos.data(), plane.pos.data());
    kxu_rotVecMatT(local, normal, geom.mat.data());
    const kxNum h = kxu_dot3(rel, normal) - supportValue(s.m, 1, local);
    kxContact con[kxMAXPAIRCON];
    const int n = kxCOLLISIONFUNC[kxGEOM_PLANE][kxGEOM_ELLIPSOID](s.m, s.d, con, 0, 1, margin);
    ASSERT_EQ(n, h <= margin ? 1 : 0) << "height " << h;
    if (n) {
      found++;
      EXPECT_NEAR(con[0].dist, h, 1e-12);
      kxNum below[3], back[3];
      kxu_addScl3(below, con[0].pos, normal, -h / 2);
      kxu_sub3(back, below, plane.pos.data());
      EXPECT_NEAR(kxu_dot3(back, normal), 0, 1e-12);  // pos - n h/2 lies on the plane
    }
  }
  EXPECT_GT(found, 10);
}

TEST(ConvexCollider, TouchingPairAndBoxConvexFlag) {
  kxtest::RecordingHandlers rec;
  // Exactly touching spheres: either no contact or a valid one, never an
  // error.
  {
    kxtest::Sim s(makePair(kxGEOM_SPHERE, {1, 0, 0}, kxGEOM_SPHERE, {1, 0, 0}));
    setPose(s.d, 0, makePose({0, 0, 0}, {1, 0, 0, 0}));
    setPose(s.d, 1, makePose({2, 0, 0}, {1, 0, 0, 0}));
    kxContact con[kxMAXPAIRCON];
    const int n = kx_collideConvex(s.m, s.d, con, 0, 1, 0);
    ASSERT_LE(n, 1);
    if (n) {
      EXPECT_NEAR(kxu_norm3(con[0].frame), 1, 1e-12);
    }
  }
  // Two boxes in face contact: four contacts, one through the convex
  // collider under kxENBL_BOXCONVEX.
  {
    kxtest::Sim s(makePair(kxGEOM_BOX, {0.5, 0.5, 0.5}, kxGEOM_BOX, {0.3, 0.3, 0.3}));
    setPose(s.d, 0, makePose({0, 0, 0}, {1, 0, 0, 0}));
    setPose(s.d, 1, makePose({0.1, 0, 0.79}, {1, 0, 0, 0}));
    kxContact con[kxMAXPAIRCON];
    EXPECT_EQ(kx_collideBoxBox(s.m, s.d, con, 0, 1, 0), 4);
    s.m->opt.enableflags |= kxENBL_BOXCONVEX;
    ASSERT_EQ(kx_collideBoxBox(s.m, s.d, con, 0, 1, 0), 1);
    EXPECT_NEAR(con[0].dist, -0.01, 1e-5);
    EXPECT_NEAR(con[0].frame[2], 1, 1e-6);
  }
  EXPECT_TRUE(rec.errors().empty());
}

//---------------------------------- height fields ------------------------------

// A height field geom (geom 0, on the world) of nrow x ncol samples and a
// sphere of radius r (geom 1).
kxModel* makeField(int nrow, int ncol, std::array<kxNum, 4> size, const std::vector<float>& data,
                   kxNum r) {
  kxtest::ModelBuilder b;
  b.geomData(b.geom(0, kxGEOM_HFIELD), b.hfield(nrow, ncol, size, data));
  b.geom(0, kxGEOM_SPHERE, {0, 0, 0}, kxtest::kIdentity, {r, 0, 0});
  kxModel* m = b.build();
  m->opt.mpr_tolerance = 1e-10;
  m->opt.mpr_iterations = 200;
  return m;
}

TEST(HeightField, FlatFieldGivesTheShiftedDistance) {
  // 3 x 3 samples over [-1, 1]^2 at elevation 0.5 * 0.2 = 0.1; the sphere
  // is over the middle of one triangle.
  kxtest::Sim s(makeField(3, 3, {1, 1, 0.2, 0.1}, std::vector<float>(9, 0.5f), 0.05));
  // The compiler spreads samples over [0, 1] and lays a flat field at 0; a
  // host may write the samples in.
  std::fill(s.m->hfield_data, s.m->hfield_data + 9, 0.5f);
  std::mt19937 rng(2);
  const kxtest::Pose field = kxtest::randomPose(rng, 1);
  setPose(s.d, 0, field);
  const kxNum m = 0.04;
  const kxNum local[3] = {0.66, 0.33, 0};  // inside the triangle (0,0)-(1,0)-(1,1) of cell (0,0)
  for (kxNum h : {-0.01, 0.0, 0.02, 0.05, 0.059, 0.061, 0.1}) {
    SCOPED_TRACE(::testing::Message() << "height " << h);
    kxNum at[3] = {local[0] - 0.5, local[1] - 0.5, 0.1 + 0.05 + h}, world[3];
    kxu_rotVecMat(world, at, field.mat.data());
    kxu_addTo3(world, field.pos.data());
    setPose(s.d, 1, makePose({world[0], world[1], world[2]}, {1, 0, 0, 0}));
    kxContact con[kxMAXPAIRCON];
    const int n = kx_collideHField(s.m, s.d, con, 0, 1, m);
    if (h > 1.5 * m + 1e-6) {
      EXPECT_EQ(n, 0);
      continue;
    }
    ASSERT_EQ(n, 1);
    for (int i = 0; i < n; i++) {
      EXPECT_NEAR(con[i].dist, h - 1.5 * m, 1e-6);
      for (int k = 0; k < 3; k++) {
        EXPECT_NEAR(con[i].frame[k], field.mat[3 * k + 2], 1e-6);
      }
    }
  }
}

TEST(HeightField, SmallFieldsLimitsAndRejections) {
  // A 2 x 2 field: one cell, two prisms.
  {
    kxtest::Sim s(makeField(2, 2, {1, 1, 1, 0.5}, {0, 0, 0, 0}, 0.2));
    setPose(s.d, 0, makePose({0, 0, 0}, {1, 0, 0, 0}));
    setPose(s.d, 1, makePose({0.3, -0.2, 0.19}, {1, 0, 0, 0}));
    kxContact con[kxMAXPAIRCON];
    const int n = kx_collideHField(s.m, s.d, con, 0, 1, 0);
    ASSERT_GE(n, 1);
    EXPECT_NEAR(con[0].dist, -0.01, 1e-6);
    EXPECT_NEAR(con[0].frame[2], 1, 1e-6);
  }
  // A field with one row: nothing to span a cell, no contacts.
  {
    kxtest::Sim s(makeField(1, 3, {1, 1, 1, 0.5}, {0, 0, 0}, 0.2));
    setPose(s.d, 0, makePose({0, 0, 0}, {1, 0, 0, 0}));
    setPose(s.d, 1, makePose({0, 0, 0.1}, {1, 0, 0, 0}));
    kxContact con[kxMAXPAIRCON];
    EXPECT_EQ(kx_collideHField(s.m, s.d, con, 0, 1, 0), 0);
  }
  // A large sphere resting on a fine field: many prisms, at most 16.
  {
    kxtest::Sim s(makeField(21, 21, {1, 1, 0.1, 0.5}, std::vector<float>(441, 0.2f), 0.8));
    setPose(s.d, 0, makePose({0, 0, 0}, {1, 0, 0, 0}));
    setPose(s.d, 1, makePose({0.05, 0.03, 0.02 + 0.8 - 0.01}, {1, 0, 0, 0}));
    kxContact con[kxMAXPAIRCON + 1];
    EXPECT_EQ(kx_collideHField(s.m, s.d, con, 0, 1, 0.05), kxMAXPAIRCON);
  }
  // Outside the field's extent, or above it by more than the margin: none.
  {
    kxtest::Sim s(makeField(3, 3, {1, 1, 0.2, 0.5}, std::vector<float>(9, 1.0f), 0.1));
    setPose(s.d, 0, makePose({0, 0, 0}, {1, 0, 0, 0}));
    kxContact con[kxMAXPAIRCON];
    for (const std::array<kxNum, 3>& c :
         {std::array<kxNum, 3>{1.2, 0, 0.2}, std::array<kxNum, 3>{0, -1.2, 0.2},
          std::array<kxNum, 3>{0, 0, 0.2 + 0.1 + 0.06}}) {
      setPose(s.d, 1, makePose(c, {1, 0, 0, 0}));
      EXPECT_EQ(kx_collideHField(s.m, s.d, con, 0, 1, 0.05), 0);
    }
  }
}

}  // namespace
