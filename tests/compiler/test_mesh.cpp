// Mesh assets: STL loading and vertex merging, the principal frame and the
// boxes, the convex-hull graph, fitted primitives, and rejected files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <set>

#include "asset_file.h"
#include "compiler/asset_files.h"
#include "fp_traps.h"
#include "mesh.h"

namespace {

using kxtest::Bytes;
using kxtest::ScratchDir;
using kxtest::Triangle;

const kxNum kUnitHalf[3] = {0.5, 0.5, 0.5};
const kxNum kOne[3] = {1, 1, 1};

bool parse(const Bytes& bytes, kxMeshData& mesh, std::string& error, const kxNum scale[3] = kOne) {
  return kx_meshParse(bytes.data(), bytes.size(), kxMESH_STL, "m.stl", scale, mesh, error);
}

// Checks the hull graph layout: sizes, -1-terminated neighbour lists of
// local ids that are symmetric, and triangles of hull vertices.
void expectHullGraph(const kxMeshData& mesh, int V, int F) {
  const std::vector<int>& g = mesh.graph;
  ASSERT_EQ(g.size(), static_cast<size_t>(2 + 3 * V + 6 * F));
  ASSERT_EQ(g[0], V);
  ASSERT_EQ(g[1], F);
  const int* adr = &g[2];
  const int* gid = adr + V;
  const int* edge = gid + V;
  const int* tri = edge + V + 3 * F;
  std::set<int> hull(gid, gid + V);
  EXPECT_EQ(hull.size(), static_cast<size_t>(V));
  std::set<std::pair<int, int>> edges;
  for (int i = 0; i < V; i++) {
    EXPECT_GE(gid[i], 0);
    EXPECT_LT(gid[i], mesh.nvert());
    int k = adr[i];
    for (; edge[k] != -1; k++) {
      ASSERT_GE(edge[k], 0);
      ASSERT_LT(edge[k], V);
      EXPECT_NE(edge[k], i);
      edges.insert({i, edge[k]});
    }
    if (i + 1 < V) {
      EXPECT_EQ(adr[i + 1], k + 1);
    }
  }
  for (const auto& e : edges) {
    EXPECT_TRUE(edges.count({e.second, e.first})) << e.first << " " << e.second;
  }
  EXPECT_EQ(edges.size(), static_cast<size_t>(3 * F));  // each edge twice, E = 3F / 2
  for (int k = 0; k < 3 * F; k++) {
    EXPECT_TRUE(hull.count(tri[k]));
  }
}

// The same unit cube in every format: binary and ASCII STL, OBJ, and
// COLLADA in centimetres placed by a node translation (its unit and node
// transform apply, its declared up axis does not).
TEST(Mesh, UnitCubeInEveryFormatMergesCentresAndHasTheBoxInertia) {
  ScratchDir scratch;
  const kxNum pos[3] = {1, -2, 3};
  const double move[3] = {1, -2, 3};
  const std::vector<Triangle> moved = kxtest::boxTriangles(kUnitHalf, nullptr, pos);
  Bytes solidHeader = kxtest::stlBytes(moved);  // a binary file whose header says "solid"
  std::memcpy(solidHeader.data(), "solid cube", 10);
  const struct {
    const char* file;
    Bytes bytes;
  } cases[] = {
      {"cube.STL", kxtest::stlBytes(moved)},
      {"solid.stl", solidHeader},
      {"ascii.stl", kxtest::asciiStlBytes(moved)},
      {"cube.obj", kxtest::objBytes(moved)},
      {"cube.dae", kxtest::daeBytes(kxtest::boxTriangles(kUnitHalf), 0.01, move)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    scratch.write(c.file, c.bytes);
    kxMeshSpec spec;
    spec.name = "cube";
    spec.file = c.file;
    spec.modelfiledir = scratch.dir();
    spec.buildhull = true;
    kxMeshData mesh;
    std::string error;
    ASSERT_TRUE(kx_meshCompile(spec, mesh, error)) << error;

    EXPECT_EQ(mesh.nvert(), 8);
    EXPECT_EQ(mesh.nface(), 12);
    EXPECT_NEAR(mesh.volume, 1, 1e-12);
    EXPECT_NEAR(mesh.mass, 1000, 1e-9);
    for (int k = 0; k < 3; k++) {
      EXPECT_NEAR(mesh.pos[k], pos[k], 1e-6);
      EXPECT_NEAR(mesh.boxsz[k], 0.5, 1e-6);
      EXPECT_NEAR(mesh.aabb[k], 0.5, 1e-6);
      EXPECT_NEAR(mesh.inertia[k], 1000.0 / 6, 1e-6);  // m (1 + 1) / 12
    }
    for (int i = 0; i < 8; i++) {
      for (int k = 0; k < 3; k++) {
        EXPECT_NEAR(std::fabs(mesh.vert[3 * i + k]), 0.5, 1e-6);
      }
      const float* n = &mesh.normal[3 * i];
      EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1, 1e-6);
    }
    expectHullGraph(mesh, 8, 12);
    EXPECT_TRUE(mesh.warning.empty());
  }
}

// A box of half-sizes (0.1, 0.2, 0.3) turned and moved: the principal frame
// recovers the box axes (largest inertia about the shortest axis), the
// boxes recover the half-sizes, and the vertices land on the box corners.
TEST(Mesh, RotatedBoxRecoversItsPrincipalFrame) {
  const kxNum half[3] = {0.1, 0.2, 0.3}, pos[3] = {0.5, 0.25, -1};
  kxNum quat[4] = {0.9, 0.2, -0.3, 0.25};
  kxu_normalize(quat, 4);
  kxMeshData mesh;
  std::string error;
  ASSERT_TRUE(parse(kxtest::stlBytes(kxtest::boxTriangles(half, quat, pos)), mesh, error));
  EXPECT_EQ(mesh.nvert(), 8);
  ASSERT_TRUE(kx_meshHull(mesh, error)) << error;
  ASSERT_TRUE(kx_meshProcess(mesh, 500, "box", error)) << error;

  const kxNum mass = 500 * 8 * 0.1 * 0.2 * 0.3;
  EXPECT_NEAR(mesh.mass, mass, 1e-6);
  EXPECT_NEAR(mesh.inertia[0], mass * (0.04 + 0.09) / 3, 1e-6);  // float corners
  EXPECT_NEAR(mesh.inertia[2], mass * (0.01 + 0.04) / 3, 1e-6);
  kxNum R[9], B[9];
  kxu_quat2Mat(R, mesh.quat);
  kxu_quat2Mat(B, quat);
  for (int k = 0; k < 3; k++) {
    EXPECT_NEAR(mesh.pos[k], pos[k], 1e-6);
    EXPECT_NEAR(mesh.boxsz[k], half[k], 1e-6);
    EXPECT_NEAR(mesh.aabb[k], half[k], 1e-6);
    // Principal axis k is box axis k up to sign: |column k of R' B| = e_k.
    for (int j = 0; j < 3; j++) {
      const kxNum dot = R[k] * B[j] + R[3 + k] * B[3 + j] + R[6 + k] * B[6 + j];
      EXPECT_NEAR(std::fabs(dot), j == k ? 1 : 0, 1e-6) << k << j;
    }
  }
  for (int i = 0; i < 8; i++) {
    for (int k = 0; k < 3; k++) {
      EXPECT_NEAR(std::fabs(mesh.vert[3 * i + k]), half[k], 1e-6);
    }
  }
  expectHullGraph(mesh, 8, 12);
}

// Three corners share x = 0 and are interleaved in file order; equal
// corners must still become neighbours in the sort and merge.
TEST(Mesh, EqualVerticesMergeWhateverTheirOrder) {
  const float A[3] = {0, 0, 0}, B[3] = {0, 1, 0}, C[3] = {0, 0, 1}, D[3] = {1, 0, 0};
  auto tri = [](const float* p, const float* q, const float* r) {
    Triangle t;
    for (int k = 0; k < 3; k++) {
      t.v[0][k] = p[k];
      t.v[1][k] = q[k];
      t.v[2][k] = r[k];
    }
    return t;
  };
  const std::vector<Triangle> tetra = {tri(A, C, B), tri(A, B, D), tri(A, D, C), tri(B, C, D)};
  kxMeshData mesh;
  std::string error;
  ASSERT_TRUE(parse(kxtest::stlBytes(tetra), mesh, error));
  ASSERT_EQ(mesh.nvert(), 4);
  // Survivors keep file order: A, C, B, D.
  const float expect[12] = {0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0};
  for (int k = 0; k < 12; k++) {
    EXPECT_EQ(mesh.vert[k], expect[k]);
  }
  const int faces[12] = {0, 1, 2, 0, 2, 3, 0, 3, 1, 2, 1, 3};
  for (int k = 0; k < 12; k++) {
    EXPECT_EQ(mesh.face[k], faces[k]);
  }
  ASSERT_TRUE(kx_meshProcess(mesh, 1000, "tetra", error)) << error;
  EXPECT_NEAR(mesh.volume, 1.0 / 6, 1e-12);
  EXPECT_NEAR(mesh.pos[0], 0.25, 1e-7);
}

TEST(Mesh, MirroredScaleReversesEveryFace) {
  const Bytes bytes = kxtest::stlBytes(kxtest::boxTriangles(kUnitHalf));
  const kxNum mirror[3] = {-1, 1, 1}, scale2[3] = {2, 3, 4};
  kxMeshData plain, mirrored, scaled;
  std::string error;
  ASSERT_TRUE(parse(bytes, plain, error));
  ASSERT_TRUE(parse(bytes, mirrored, error, mirror));
  ASSERT_TRUE(parse(bytes, scaled, error, scale2));
  ASSERT_EQ(plain.face.size(), mirrored.face.size());
  for (int f = 0; f < plain.nface(); f++) {
    EXPECT_EQ(mirrored.face[3 * f], plain.face[3 * f]);
    EXPECT_EQ(mirrored.face[3 * f + 1], plain.face[3 * f + 2]);
    EXPECT_EQ(mirrored.face[3 * f + 2], plain.face[3 * f + 1]);
  }
  for (int i = 0; i < plain.nvert(); i++) {
    for (int k = 0; k < 3; k++) {
      EXPECT_EQ(mirrored.vert[3 * i + k], plain.vert[3 * i + k] * mirror[k]);
      EXPECT_EQ(scaled.vert[3 * i + k], plain.vert[3 * i + k] * scale2[k]);
    }
  }
}

TEST(Mesh, FewerThanFourVerticesGetNoHull) {
  const std::vector<Triangle> one = {{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}};
  kxMeshData mesh;
  std::string error;
  ASSERT_TRUE(parse(kxtest::stlBytes(one), mesh, error));
  ASSERT_TRUE(kx_meshHull(mesh, error));
  EXPECT_TRUE(mesh.graph.empty());
  // A triangle's normal is its face normal.
  EXPECT_EQ(mesh.normal[2], 1.0f);
}

TEST(Mesh, FittedPrimitivesFromTheInertiaBox) {
  kxMeshData mesh;
  std::string error;
  const kxNum pos[3] = {1, 2, 3};
  ASSERT_TRUE(parse(kxtest::stlBytes(kxtest::boxTriangles(kUnitHalf, nullptr, pos)), mesh, error));
  ASSERT_TRUE(kx_meshProcess(mesh, 1000, "cube", error));
  const kxNum r2 = std::sqrt(0.5);
  struct Case {
    int type;
    bool aabb;
    kxNum size[3];
  } cases[] = {
      {kxGEOM_SPHERE, false, {0.5, -1, -1}},      {kxGEOM_CAPSULE, false, {0.5, 0.25, -1}},
      {kxGEOM_CYLINDER, false, {0.5, 0.5, -1}},   {kxGEOM_BOX, false, {0.5, 0.5, 0.5}},
      {kxGEOM_ELLIPSOID, false, {0.5, 0.5, 0.5}}, {kxGEOM_SPHERE, true, {std::sqrt(0.75), -1, -1}},
      {kxGEOM_CAPSULE, true, {r2, 0.5, -1}},      {kxGEOM_CYLINDER, true, {r2, 0.5, -1}},
      {kxGEOM_BOX, true, {0.5, 0.5, 0.5}},
  };
  for (const Case& c : cases) {
    kxNum size[3] = {-1, -1, -1}, offset[3];
    ASSERT_TRUE(kx_meshFit(mesh, "cube", c.type, c.aabb, 2, size, offset, error));
    for (int k = 0; k < 3; k++) {
      EXPECT_NEAR(size[k], c.size[k] < 0 ? -1 : 2 * c.size[k], 1e-6) << c.type << c.aabb << k;
      EXPECT_NEAR(offset[k], pos[k], 1e-6);
    }
  }
  kxNum size[3], offset[3];
  EXPECT_FALSE(kx_meshFit(mesh, "cube", kxGEOM_PLANE, false, 1, size, offset, error));
  EXPECT_EQ(error, "invalid geom type in fitting mesh cube");
  EXPECT_FALSE(kx_meshFit(mesh, "cube", kxGEOM_MESH, true, 1, size, offset, error));
  EXPECT_EQ(error, "invalid fittype in mesh cube");
}

// Two boxes side by side: the bounding box is not centred on the centre of
// mass. The box fitted with fitaabb, placed by offset and the mesh
// orientation, must cover exactly the file's bounding box.
TEST(Mesh, FittedBoundingBoxSitsOnTheMeshInTheFileFrame) {
  const kxNum bigh[3] = {0.5, 0.4, 0.3}, smallh[3] = {0.1, 0.1, 0.2};
  const kxNum bigpos[3] = {1, 1, 1}, smallpos[3] = {3, 1, 1};
  std::vector<Triangle> tris = kxtest::boxTriangles(bigh, nullptr, bigpos);
  for (const Triangle& t : kxtest::boxTriangles(smallh, nullptr, smallpos)) {
    tris.push_back(t);
  }
  kxMeshData mesh;
  std::string error;
  ASSERT_TRUE(parse(kxtest::stlBytes(tris), mesh, error));
  ASSERT_TRUE(kx_meshProcess(mesh, 1000, "pair", error)) << error;
  kxNum size[3], offset[3];
  ASSERT_TRUE(kx_meshFit(mesh, "pair", kxGEOM_BOX, true, 1, size, offset, error));
  const kxNum lo[3] = {0.5, 0.6, 0.7}, hi[3] = {3.1, 1.4, 1.3};
  kxNum R[9];
  kxu_quat2Mat(R, mesh.quat);
  for (int k = 0; k < 3; k++) {
    EXPECT_NEAR(offset[k], (lo[k] + hi[k]) / 2, 1e-6);
    // Half-extent of the rotated box along file axis k.
    const kxNum extent = std::fabs(R[3 * k]) * size[0] + std::fabs(R[3 * k + 1]) * size[1] +
                         std::fabs(R[3 * k + 2]) * size[2];
    EXPECT_NEAR(extent, (hi[k] - lo[k]) / 2, 1e-6);
  }
}

TEST(Mesh, BadFilesAreRejectedWithTheirMessage) {
  kxtest::NoFpTraps no_traps;  // hostile files hold coordinates that overflow a float and NaN
  const Bytes cube = kxtest::stlBytes(kxtest::boxTriangles(kUnitHalf));
  Bytes nan = cube, inf = cube, shortfile = cube;
  const float bad[2] = {std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::infinity()};
  std::memcpy(&nan[84 + 12 + 4], &bad[0], 4);
  std::memcpy(&inf[84 + 50 * 5 + 12 + 8 * 4], &bad[1], 4);
  shortfile.pop_back();
  Bytes solidShort = shortfile;  // truncated binary whose header says "solid"
  std::memcpy(solidShort.data(), "solid", 5);
  const kxNum huge[3] = {1e39, 1e39, 1e39};  // 0.5e39 is beyond float
  const std::vector<Triangle> flat = {{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
                                      {{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}}};
  struct Case {
    Bytes bytes;
    const kxNum* scale;
    const char* error;
  } cases[] = {
      {Bytes(83, 0), kOne, "invalid header in STL file 'm.stl'"},
      {kxtest::stlBytes({}, 0), kOne,
       "number of faces should be between 1 and 200000 in STL file 'm.stl'; perhaps this is "
       "an ASCII file?"},
      {kxtest::stlBytes({}, 200001), kOne,
       "number of faces should be between 1 and 200000 in STL file 'm.stl'; perhaps this is "
       "an ASCII file?"},
      {kxtest::stlBytes({}, 0xffffffffLL), kOne,
       "number of faces should be between 1 and 200000 in STL file 'm.stl'; perhaps this is "
       "an ASCII file?"},
      {kxtest::stlBytes({}, 200000), kOne,
       "STL file 'm.stl' has wrong size; perhaps this is an ASCII file?"},
      {shortfile, kOne, "STL file 'm.stl' has wrong size; perhaps this is an ASCII file?"},
      {solidShort, kOne, "STL file 'm.stl' has wrong size; perhaps this is an ASCII file?"},
      {nan, kOne, "STL file 'm.stl' has a vertex coordinate that is not finite"},
      {inf, kOne, "STL file 'm.stl' has a vertex coordinate that is not finite"},
      {cube, huge, "STL file 'm.stl' has a vertex coordinate that is not finite"},
  };
  for (const Case& c : cases) {
    kxMeshData mesh;
    std::string error;
    EXPECT_FALSE(parse(c.bytes, mesh, error, c.scale));
    EXPECT_EQ(error, c.error);
  }

  kxMeshData mesh;
  std::string error;
  ASSERT_TRUE(parse(kxtest::stlBytes(flat), mesh, error));
  EXPECT_FALSE(kx_meshProcess(mesh, 1000, "flat", error));
  EXPECT_EQ(error, "mesh volume is too small: flat");
  mesh = kxMeshData();
  EXPECT_FALSE(kx_meshProcess(mesh, 1000, "empty", error));
  EXPECT_EQ(error, "mesh surface area is too small: empty");
  ASSERT_TRUE(parse(cube, mesh, error));
  EXPECT_FALSE(kx_meshProcess(mesh, 0, "light", error));
  EXPECT_EQ(error, "eigenvalue of mesh inertia too small: light");
}

// Qhull fails on a flat point set and says why on standard error unless
// it is kept quiet: nothing may reach the process's standard error.
TEST(Mesh, QhullFailureIsAnEngineErrorAndStaysQuiet) {
  std::vector<Triangle> square = {{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}},
                                  {{{0, 0, 0}, {1, 1, 0}, {0, 1, 0}}}};
  kxMeshData mesh;
  std::string error;
  ASSERT_TRUE(parse(kxtest::stlBytes(square), mesh, error));
  ASSERT_EQ(mesh.nvert(), 4);

  ScratchDir scratch;
  const std::string capture = scratch.write("stderr.txt", {});
  std::fflush(stderr);
  const int saved = dup(2);
  const int fd = open(capture.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  dup2(fd, 2);
  close(fd);
  const bool ok = kx_meshHull(mesh, error);
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);

  EXPECT_FALSE(ok);
  EXPECT_EQ(error, "engine error: Qhull error");
  EXPECT_TRUE(mesh.graph.empty());
  FILE* f = std::fopen(capture.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::fseek(f, 0, SEEK_END);
  EXPECT_EQ(std::ftell(f), 0L);
  std::fclose(f);
}

TEST(Mesh, CompileChecksTheNameAndOpensOnlyRegularFiles) {
  ScratchDir scratch;
  scratch.write("cube.stl", kxtest::stlBytes(kxtest::boxTriangles(kUnitHalf)));
  scratch.fifo("pipe.stl");
  scratch.fifo("pipe.obj");
  scratch.subdir("dir.stl");
  // Text files one byte over the cap (sparse: nothing is written but the
  // start, which for the STL file is the text of an ASCII file).
  for (const char* big : {"big.obj", "big.stl"}) {
    ASSERT_EQ(
        truncate(scratch.write(big, kxtest::textBytes("solid x\n" + std::string(600, ' '))).c_str(),
                 static_cast<off_t>(kxMESH_MAXTEXTBYTES) + 1),
        0);
  }
  const std::string d = scratch.dir();
  struct Case {
    std::string file, meshdir, modeldir;
    bool strip;
    std::string error;  // empty: compiles
  } cases[] = {
      {"cube.ply", "", d, false, "Unknown mesh file type: cube.ply"},
      {"cube.st", "", d, false, "Unknown mesh file type: cube.st"},
      {"missing.obj", "", d, false, "could not open OBJ file '" + d + "missing.obj'"},
      {"missing.DAE", "", d, false, "could not open COLLADA file '" + d + "missing.DAE'"},
      {"pipe.obj", "", d, false, "could not open OBJ file '" + d + "pipe.obj'"},
      {"big.obj", "", d, false, "OBJ file '" + d + "big.obj' is larger than 16777216 bytes"},
      {"big.stl", "", d, false, "STL file '" + d + "big.stl' is larger than 16777216 bytes"},
      {"missing.stl", "", d, false, "could not open STL file '" + d + "missing.stl'"},
      {"pipe.stl", "", d, false, "could not open STL file '" + d + "pipe.stl'"},
      {"dir.stl", "", d, false, "could not open STL file '" + d + "dir.stl'"},
      {"/dev/zero.stl", "", d, false, "could not open STL file '/dev/zero.stl'"},
      {"cube.stl", d, "/nowhere/", false, ""},           // absolute meshdir
      {d + "cube.stl", "sub/", "/nowhere/", false, ""},  // absolute file
      {"any/where/cube.stl", "", d, true, ""},           // strippath
      {"any/where/cube.stl", "", d, false, "could not open STL file '" + d + "any/where/cube.stl'"},
      {"%s%n.stl", "", d, false, "could not open STL file '" + d + "%s%n.stl'"},
  };
  for (const Case& c : cases) {
    kxMeshSpec spec;
    spec.name = "m";
    spec.file = c.file;
    spec.meshdir = c.meshdir;
    spec.modelfiledir = c.modeldir;
    spec.strippath = c.strip;
    kxMeshData mesh;
    std::string error;
    EXPECT_EQ(kx_meshCompile(spec, mesh, error), c.error.empty()) << c.file;
    EXPECT_EQ(error, c.error);
  }
}

// package://NAME/REST: beside the model file first, then the model file's
// own package folder above it, then the search path; a URL resolves to the
// first that exists and keeps its folders under strippath.
TEST(Mesh, PackageUrlsResolveBesideAboveAndOnTheSearchPath) {
  ScratchDir scratch;
  const std::string d = scratch.dir();
  for (const char* dir :
       {"robot", "robot/beside", "robot/beside/m", "own", "own/urdf", "own/meshes", "search",
        "search/beside", "search/beside/m", "search/far"}) {
    scratch.subdir(dir);
  }
  const Bytes cube = kxtest::stlBytes(kxtest::boxTriangles(kUnitHalf));
  scratch.write("robot/beside/m/a.stl", cube);
  scratch.write("search/beside/m/a.stl", cube);
  scratch.write("own/meshes/b.stl", cube);
  scratch.write("search/far/c.stl", cube);
  ASSERT_EQ(setenv("KIVARO_PACKAGE_PATH", ("/nowhere::" + d + "search").c_str(), 1), 0);
  const struct {
    std::string url, modeldir, path;  // path empty: error instead
    std::string error;
  } cases[] = {
      {"package://beside/m/a.stl", d + "robot/", d + "robot/beside/m/a.stl", ""},
      {"package://own/meshes/b.stl", d + "own/urdf/", d + "own/meshes/b.stl", ""},
      {"package://far/c.stl", d + "robot/", d + "search/far/c.stl", ""},
      {"package://far/none.stl", d + "robot/", "",
       "'package://far/none.stl' not found as '" + d +
           "robot/far/none.stl', '/nowhere/far/none.stl', '" + d +
           "search/far/none.stl' (more folders go in KIVARO_PACKAGE_PATH)"},
      {"package://far", d, "", "'package://far' names no file (expected package://NAME/PATH)"},
      {"package:///c.stl", d, "",
       "'package:///c.stl' names no file (expected package://NAME/PATH)"},
      {"package://far/../far/c.stl", d + "search/", "",
       "'package://far/../far/c.stl' names no file (expected package://NAME/PATH)"},
  };
  for (const auto& c : cases) {
    std::string path, error;
    EXPECT_EQ(kx_assetResolvePackage(c.url, c.modeldir, path, error), !c.path.empty()) << c.url;
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(error, c.error);
  }

  // The compiler keeps the URL whole under strippath and ignores meshdir.
  kxMeshSpec spec;
  spec.name = "m";
  spec.file = "package://own/meshes/b.stl";
  spec.strippath = true;
  spec.meshdir = "elsewhere/";
  spec.modelfiledir = d + "own/urdf/";
  kxMeshData mesh;
  std::string error;
  EXPECT_TRUE(kx_meshCompile(spec, mesh, error)) << error;
  spec.file = "package://own/meshes/x.stl";
  EXPECT_FALSE(kx_meshCompile(spec, mesh, error));
  EXPECT_EQ(error.rfind("could not open STL file: 'package://own/meshes/x.stl' not found as '", 0),
            0u)
      << error;
  unsetenv("KIVARO_PACKAGE_PATH");
}

// The text formats go through the mesh library: its own texts follow our
// prefix (checked up to the colon), what is checked here after it comes in
// full.
TEST(Mesh, TextFormatsRejectBadFilesWithTheirMessage) {
  kxtest::NoFpTraps no_traps;  // assimp's readers overflow on the hostile numbers of these files
  std::string deep = "<COLLADA>";
  for (int i = 0; i < 300; i++) {
    deep += "<node>";
  }
  const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  const struct {
    kxMeshFormat format;
    std::string text;
    std::string error;
    bool prefix;  // error is the start of the message
  } cases[] = {
      {kxMESH_OBJ, tri + "f 1 2 9\n", "could not read OBJ file 'm': ", true},
      {kxMESH_OBJ, "", "could not read OBJ file 'm': ", true},
      {kxMESH_OBJ, "v nan 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
       "OBJ file 'm' has a vertex coordinate that is not finite", false},
      {kxMESH_OBJ, "v 1e39 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
       "OBJ file 'm' has a vertex coordinate that is not finite", false},
      {kxMESH_OBJ, tri + "l 1 2\n", "OBJ file 'm' has no triangles", false},
      {kxMESH_STL, "solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0\n",
       "could not read STL file 'm': ", true},
      {kxMESH_DAE, deep, "COLLADA file 'm' nests elements more than 256 deep", false},
      {kxMESH_DAE, "not xml at all", "could not read COLLADA file 'm': ", true},
      {kxMESH_DAE, "<COLLADA><p>0 1 a 2</p></COLLADA>",
       "COLLADA file 'm' has an index list <p> that holds more than digits", false},
      {kxMESH_DAE, "<COLLADA><vcount count=\"2\">3 -3</vcount></COLLADA>",
       "COLLADA file 'm' has an index list <vcount> that holds more than digits", false},
      // A data array with text and no positive count crashed the importer.
      {kxMESH_DAE, "<COLLADA><float_array id=\"a\" xcount=\"3\">1 2 3</float_array></COLLADA>",
       "COLLADA file 'm' has a data array <float_array> without a positive count", false},
      {kxMESH_DAE, "<COLLADA><float_array count=\"0\">1 2 3</float_array></COLLADA>",
       "COLLADA file 'm' has a data array <float_array> without a positive count", false},
      {kxMESH_DAE, "<COLLADA><int_array count='2x'>1 2</int_array></COLLADA>",
       "COLLADA file 'm' has a data array <int_array> without a positive count", false},
      // A count far beyond the values made the importer allocate what it
      // named (17 GB for this one, which a 64-bit wrap of the count gives).
      {kxMESH_DAE,
       "<COLLADA><float_array count=\"66666666666666666666666666108\">1 2 3</float_array>"
       "</COLLADA>",
       "COLLADA file 'm' has a data array <float_array> whose count exceeds its values", false},
      {kxMESH_DAE, "<COLLADA><float_array count=\"4\"> 1 2\n3 </float_array></COLLADA>",
       "COLLADA file 'm' has a data array <float_array> whose count exceeds its values", false},
      {kxMESH_DAE, "<COLLADA version=\"1.4.1\"></COLLADA>",
       "could not read COLLADA file 'm': ", true},
      {kxMESH_UNKNOWN, tri, "Unknown mesh file type: m", false},
      {kxMESH_OBJ, tri + std::string("f 1 2 3\0", 8),
       "OBJ file 'm' is not a text file (byte 0x00 at offset 31)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    kxMeshData mesh;
    std::string error;
    const Bytes bytes = kxtest::textBytes(c.text);
    EXPECT_FALSE(kx_meshParse(bytes.data(), bytes.size(), c.format, "m", kOne, mesh, error));
    if (c.prefix) {
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
      EXPECT_GT(error.size(), c.error.size());
    } else {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(mesh.nvert(), 0);
  }
}

}  // namespace
