// Assets through the whole pipeline: mesh geoms and their frames, fitted
// primitives, mesh pruning, height fields, textures and materials.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "compiler/asset_files.h"
#include "compiler/user_model.h"
#include "model_check.h"

namespace {

using kxtest::boxTriangles;
using kxtest::ScratchDir;
using kxtest::stlBytes;

// Builds small models in code, compiles them and compares the resulting arrays with values worked
// out by hand. The fixture writes two STL files to a scratch folder and points its model there;
// meshGeom then adds a geom that refers to a mesh by name, and compile turns the whole into a
// ModelPtr, which frees the result through kx_deleteModel. Assets and geoms must be in place
// before compile runs, and after a failure the message is read from the source model, not from the
// null result.
struct ModelDeleter {
  void operator()(kxModel* m) const { kx_deleteModel(m); }
};
using ModelPtr = std::unique_ptr<kxModel, ModelDeleter>;

// A failed compile returns null without recording a test failure, so the error tests can use this
// helper too. A model that compiles but does not validate is reported here and still returned.
ModelPtr compile(kxCModel& model) {
  ModelPtr m(model.Compile());
  if (m) {
    const char* bad = kx_validateModel(m.get());
    // The message is streamed only when the check fails, so a null pointer is never printed.
    EXPECT_EQ(bad, nullptr) << bad;
  }
  return m;
}

// A free body at the origin in model, holding one geom of the given type
// that refers to mesh.
kxCGeom* meshGeom(kxCModel& model, int type, const char* mesh) {
  kxCBody* b = model.GetWorld()->AddBody();
  b->pos[0] = b->pos[1] = b->pos[2] = 0;
  b->AddJoint()->type = kxJNT_FREE;
  kxCGeom* g = b->AddGeom();
  g->type = type;
  g->mesh = mesh;
  return g;
}

// The box of half-sizes (0.1, 0.2, 0.3) turned 30 degrees about (1, 1, 0)
// and moved to (0.5, -1, 2), in the file's coordinates.
const kxNum kHalf[3] = {0.1, 0.2, 0.3};
const kxNum kPos[3] = {0.5, -1, 2};
// Filled by SetUp, so it holds zeros until a fixture test starts.
kxNum kQuat[4];

class CompileAssets : public ::testing::Test {
 protected:
  void SetUp() override {
    // The direction (1, 1, 0) scaled to unit length; the angle below is pi / 6, or 30 degrees.
    const kxNum axis[3] = {std::sqrt(0.5), std::sqrt(0.5), 0};
    kxu_axisAngle2Quat(kQuat, axis, 3.14159265358979323846 / 6);
    const kxNum unit[3] = {0.5, 0.5, 0.5};
    scratch.write("cube.stl", stlBytes(boxTriangles(unit)));
    scratch.write("box.stl", stlBytes(boxTriangles(kHalf, kQuat, kPos)));
    model.modelfiledir = scratch.dir();
  }

  // Each column of R(quat) is, up to sign, the matching column of R(kQuat).
  static void expectBoxAxes(const kxNum quat[4]) {
    kxNum R[9], B[9];
    kxu_quat2Mat(R, quat);
    kxu_quat2Mat(B, kQuat);
    for (int c = 0; c < 3; c++) {
      // R is stored by rows, so column c sits at c, 3 + c and 6 + c. Two unit columns have a dot
      // product of 1 or -1 only when parallel, and a principal axis may point either way. The
      // columns can be matched by index because the three half-sizes differ, which gives each axis
      // its own moment of inertia.
      kxNum dot = R[c] * B[c] + R[3 + c] * B[3 + c] + R[6 + c] * B[6 + c];
      EXPECT_NEAR(std::fabs(dot), 1, 1e-6) << c;
    }
  }

  ScratchDir scratch;
  kxCModel model;
};

TEST_F(CompileAssets, UnitCubeMeshGeom) {
  kxCMesh* mesh = model.AddMesh();
  mesh->file = "cube.stl";  // unnamed: takes the file name
  // The mesh has no name yet at this point; the reference is resolved during the compile, after
  // the file has supplied one.
  meshGeom(model, kxGEOM_MESH, "cube");
  ModelPtr m = compile(model);
  ASSERT_TRUE(m) << model.GetError().message;
  EXPECT_EQ(mesh->name, "cube");
  ASSERT_EQ(m->nmesh, 1);
  // The 12 triangles bring 36 corners, which merge into 8 vertices.
  EXPECT_EQ(m->mesh_vertnum[0], 8);
  EXPECT_EQ(m->mesh_facenum[0], 12);
  // a colliding geom needs the hull: 2 + 3V + 6F ints
  EXPECT_EQ(m->mesh_graphadr[0], 0);
  EXPECT_EQ(m->nmeshgraph, 2 + 3 * 8 + 6 * 12);
  EXPECT_EQ(m->geom_dataid[0], 0);
  EXPECT_NEAR(m->body_mass[1], 1000, 1e-6);
  for (int i = 0; i < 3; i++) {
    EXPECT_NEAR(m->geom_size[i], 0.5, 1e-6);
    EXPECT_NEAR(m->geom_pos[i], 0, 1e-6);
    // Body 0 is the world, so the free body's three values start at 3. Each is m (h^2 + h^2) / 3 =
    // 1000 * 0.5 / 3, about 166.7.
    EXPECT_NEAR(m->body_inertia[3 + i], 1000 * 0.5 / 3, 1e-4);
  }
  EXPECT_NEAR(m->geom_rbound[0], std::sqrt(0.75), 1e-6);
  EXPECT_STREQ(m->names + m->name_meshadr[0], "cube");
}

// Vertices set in code, with no file, stand as given: not moved to their
// centre of mass or principal axes; the geom is sized by their bounds.
TEST_F(CompileAssets, MeshOfGivenVerticesIsKeptAsItStands) {
  kxCMesh* mesh = model.AddMesh();
  mesh->name = "corner";
  mesh->vert = {0, 0, 0, 1, 0, 0, 0, -2, 0, 0, 0, 3};
  meshGeom(model, kxGEOM_MESH, "corner");
  ModelPtr m = compile(model);
  ASSERT_TRUE(m) << model.GetError().message;
  ASSERT_EQ(m->nmeshvert, 4);
  EXPECT_EQ(std::vector<float>(m->mesh_vert, m->mesh_vert + 12), mesh->vert);
  // No hull is built, although this geom keeps its default contact settings.
  EXPECT_EQ(m->mesh_graphadr[0], -1);
  EXPECT_EQ(m->nmeshface, 0);
  for (int i = 0; i < 3; i++) {
    // Each size is the largest distance from the origin along that axis, not half the range: y
    // runs from -2 to 0 and gives 2, not 1. The bounding radius below follows as sqrt(1 + 4 + 9).
    EXPECT_EQ(m->geom_size[i], i + 1);
    EXPECT_EQ(m->geom_pos[i], 0);
  }
  EXPECT_EQ(m->geom_rbound[0], std::sqrt(14.0));
}

TEST_F(CompileAssets, MeshGeomSitsOnTheMeshCentreAndAxes) {
  kxCMesh* mesh = model.AddMesh();
  mesh->name = "box";
  mesh->file = "box.stl";
  kxCGeom* g = meshGeom(model, kxGEOM_MESH, "box");
  g->contype = g->conaffinity = 0;  // visual only: no hull
  ModelPtr m = compile(model);
  ASSERT_TRUE(m) << model.GetError().message;
  EXPECT_EQ(m->mesh_graphadr[0], -1);
  EXPECT_EQ(m->nmeshgraph, 0);
  for (int i = 0; i < 3; i++) {
    EXPECT_NEAR(m->geom_pos[i], kPos[i], 1e-5);
    EXPECT_NEAR(m->geom_size[i], kHalf[i], 1e-5);
  }
  expectBoxAxes(m->geom_quat);
  // The volume is 8 * 0.006 = 0.048, so the mass is 48.
  EXPECT_NEAR(m->body_mass[1], 1000 * 8 * 0.1 * 0.2 * 0.3, 1e-4);  // float vertices
}

TEST_F(CompileAssets, FittedPrimitivesReplaceThePrunedMesh) {
  for (bool aabb : {false, true}) {
    // Each pass needs its own model, because compiling removes the mesh and clears the geom's
    // reference to it.
    kxCModel fit;
    fit.modelfiledir = scratch.dir();
    fit.fitaabb = aabb;
    kxCMesh* mesh = fit.AddMesh();
    mesh->file = "box.stl";
    kxCGeom* g = meshGeom(fit, kxGEOM_BOX, "box");
    ModelPtr m = compile(fit);
    ASSERT_TRUE(m) << fit.GetError().message;
    EXPECT_EQ(m->nmesh, 0);
    EXPECT_EQ(m->geom_dataid[0], -1);
    EXPECT_EQ(g->mesh, "");
    // both fits place the box on the mesh: centre and principal axes
    for (int i = 0; i < 3; i++) {
      EXPECT_NEAR(m->geom_pos[i], kPos[i], 1e-5) << aabb;
      // The two fits agree only because the shape is a box: its inertia box and its bounding box
      // have the same size and centre.
      EXPECT_NEAR(m->geom_size[i], kHalf[i], 1e-5) << aabb;
    }
    expectBoxAxes(m->geom_quat);
  }
}

TEST_F(CompileAssets, MeshesFollowTheirLastGeom) {
  kxCMesh* cube = model.AddMesh();
  cube->file = "cube.stl";
  kxCMesh* box = model.AddMesh();
  box->file = "box.stl";
  kxCMesh* unused = model.AddMesh();
  // Named by hand, since the file name would give it the same name as the first mesh.
  unused->name = "unused";
  unused->file = "cube.stl";
  // The geoms use the meshes in the opposite order to the one they were added in, and the compiled
  // order follows the geoms.
  meshGeom(model, kxGEOM_MESH, "box");
  meshGeom(model, kxGEOM_MESH, "cube");
  ModelPtr m = compile(model);
  ASSERT_TRUE(m) << model.GetError().message;
  ASSERT_EQ(m->nmesh, 2);
  EXPECT_STREQ(m->names + m->name_meshadr[0], "box");
  EXPECT_STREQ(m->names + m->name_meshadr[1], "cube");
  EXPECT_EQ(m->geom_dataid[0], 0);
  EXPECT_EQ(m->geom_dataid[1], 1);
  EXPECT_EQ(m->mesh_vertadr[1], m->mesh_vertnum[0]);
  // The unused mesh leaves the source model as well, and the remaining ones are renumbered: box
  // was added second and ends with id 0.
  EXPECT_EQ(model.meshes.size(), 2u);
  EXPECT_EQ(box->id, 0);
  EXPECT_EQ(cube->id, 1);
}

TEST_F(CompileAssets, HeightFieldTextureAndMaterial) {
  kxCHField* h = model.AddHField();
  h->name = "terrain";
  h->nrow = 2;
  h->ncol = 3;
  h->data = {0, 1, 2, 3, 4, 5};
  const kxNum size[4] = {2, 3, 0.5, 0.1};
  for (int i = 0; i < 4; i++) {
    h->size[i] = size[i];
  }
  kxCGeom* ground = model.GetWorld()->AddGeom();
  ground->type = kxGEOM_HFIELD;
  ground->hfield = "terrain";
  kxCTexture* t = model.AddTexture();
  t->name = "grid";
  t->type = kxTEXTURE_2D;
  t->builtin = kxBUILTIN_CHECKER;
  t->width = t->height = 4;
  kxCMaterial* mat = model.AddMaterial();
  mat->name = "floor";
  mat->texture = "grid";
  ground->material = "floor";

  ModelPtr m = compile(model);
  ASSERT_TRUE(m) << model.GetError().message;
  ASSERT_EQ(m->nhfielddata, 6);
  for (int i = 0; i < 6; i++) {
    // The values 0 to 5 are scaled to [0, 1], so 3 becomes 0.6.
    EXPECT_NEAR(m->hfield_data[i], 0.2f * i, 1e-6);
  }
  EXPECT_EQ(m->geom_dataid[0], 0);
  EXPECT_EQ(m->geom_size[0], 2);
  EXPECT_EQ(m->geom_size[1], 3);
  // Half the sum of the last two height field sizes: (0.5 + 0.1) / 2.
  EXPECT_NEAR(m->geom_size[2], 0.3, 1e-12);
  EXPECT_EQ(m->geom_matid[0], 0);
  EXPECT_EQ(m->mat_texid[0], 0);
  EXPECT_EQ(m->ntexdata, 4 * 4 * 3);
  EXPECT_EQ(m->tex_rgb[0], static_cast<kxByte>(0.8 * 255));      // rgb1 at the top left
  // Pixel 3 of the first row starts at byte 9. The cast truncates, so 127.5 is expected as 127.
  EXPECT_EQ(m->tex_rgb[3 * 3], static_cast<kxByte>(0.5 * 255));  // rgb2 at the top right
}

TEST_F(CompileAssets, AssetErrorsNameTheElement) {
  kxCMesh* mesh = model.AddMesh();
  mesh->name = "ghost";
  mesh->file = "missing.stl";
  meshGeom(model, kxGEOM_MESH, "ghost");
  EXPECT_FALSE(compile(model));
  EXPECT_EQ(std::string(model.GetError().message), "Error: could not open STL file '" +
                                                       scratch.dir() + "missing.stl'\n" +
                                                       "Object name = ghost, id = 0");

  kxCModel bad;
  kxCHField* h = bad.AddHField();
  h->name = "flat";
  // The field has neither a size nor any elevations; the message shows that the size is checked
  // first.
  EXPECT_FALSE(compile(bad));
  EXPECT_EQ(std::string(bad.GetError().message),
            "Error: size parameter is not positive in hfield 'flat' (id = 0)\n"
            "Object name = flat, id = 0");
}

}  // namespace
