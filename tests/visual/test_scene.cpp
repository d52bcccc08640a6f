// The abstract scene: which geoms appear, in which category, with which
// material, size and pose; decorations built from hand-filled contacts,
// tendon paths and constraints; bounded labels; the full-buffer warning.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/handlers.h"
#include "fixtures/model_builder.h"
#include "fixtures/smooth.h"
#include "fixtures/visual.h"
#include "fp_traps.h"
#include "kivaro.h"

namespace {

using kxtest::kIdentity;
using kxtest::ModelBuilder;
using kxtest::Sim;
using kxtest::Viz;

// A model of the given counts with every array zero except: unit body
// quaternions, geoms and sites as 0.1 boxes on body 1 without material,
// in the default grey. Data poses are set with identityPoses.
struct Counts {
  // The default of two bodies is the world plus body 1, which bareModel needs because it attaches
  // its geoms and sites to body 1. A test with more bodies must raise nbody itself.
  int nu = 0, njnt = 0, nbody = 2, ngeom = 0, nsite = 0, nmesh = 0, nmeshgraph = 0, nmat = 0,
      neq = 0, ntendon = 0, nwrap = 0, nconmax = 0, njmax = 0;
};

kxModel* bareModel(const Counts& c) {
  kxModel* m = kx_makeModel(0, 0, c.nu, 0, c.nbody, c.njnt, c.ngeom, c.nsite, 0, 0, c.nmesh, 0, 0,
                            c.nmeshgraph, 0, 0, 0, 0, c.nmat, 0, 0, c.neq, c.ntendon, c.nwrap, 0, 0,
                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
  // These sizes are not passed to kx_makeModel, so they are written straight into the model before
  // it is handed to Sim. Tests that fill contacts by hand depend on nconmax being large enough for
  // the ones they write.
  m->nstack = 1000;
  m->nconmax = c.nconmax;
  m->njmax = c.njmax;
  for (int i = 0; i < c.nbody; i++) {
    // Quaternions store the scalar part first, so writing 1 at index 4 * i completes a unit
    // quaternion only while the other three entries are still zero.
    m->body_quat[4 * i] = m->body_iquat[4 * i] = 1;
    m->body_rootid[i] = i;
  }
  // Geoms and sites keep the same fields in separate arrays, so one lambda fills both. It takes
  // pointers that are already advanced to element i and writes that element alone.
  auto shape = [](int* type, int* bodyid, int* matid, kxNum* size, float* rgba) {
    *type = kxGEOM_BOX;
    *bodyid = 1;
    *matid = -1;
    size[0] = size[1] = size[2] = 0.1;
    rgba[0] = rgba[1] = rgba[2] = 0.5f;
    // An alpha of 1 makes the shape visible. Tests that want the geom or site without drawing it
    // set this entry to 0 later, so that the geom counts cover decorations alone.
    rgba[3] = 1;
  };
  for (int i = 0; i < c.ngeom; i++) {
    shape(m->geom_type + i, m->geom_bodyid + i, m->geom_matid + i, m->geom_size + 3 * i,
          m->geom_rgba + 4 * i);
    m->geom_dataid[i] = -1;
  }
  for (int i = 0; i < c.nsite; i++) {
    shape(m->site_type + i, m->site_bodyid + i, m->site_matid + i, m->site_size + 3 * i,
          m->site_rgba + 4 * i);
  }
  for (int i = 0; i < c.ntendon; i++) {
    m->tendon_matid[i] = -1;
  }
  return m;
}

// Writes n row-major 3x3 identity matrices. The diagonal entries of a block are k = 0, 4 and 8,
// which are the values of k divisible by 4.
void setIdentity(kxNum* mat, int n) {
  for (int i = 0; i < n; i++) {
    for (int k = 0; k < 9; k++)
      mat[9 * i + k] = k % 4 == 0 ? 1 : 0;
  }
}

// Stands in for a kinematics pass on a bare model. Orientations become identity while positions
// are left as they are, so a test can place a body or site by writing just the coordinates it
// needs.
void identityPoses(const kxModel* m, kxData* d) {
  setIdentity(d->xmat, m->nbody);
  setIdentity(d->ximat, m->nbody);
  setIdentity(d->geom_xmat, m->ngeom);
  setIdentity(d->site_xmat, m->nsite);
  for (int i = 0; i < m->nbody; i++)
    d->xquat[4 * i] = 1;
}

// Column k of a geom's orientation.
std::vector<kxNum> axis(const kxvGeom* g, int k) {
  // The matrix is stored by rows, so a column takes every third entry: k = 2 reads mat[2], mat[5]
  // and mat[8], the local z axis in world coordinates. Arrows, capsules and cylinders are checked
  // through that column.
  return {g->mat[k], g->mat[3 + k], g->mat[6 + k]};
}

// The length of want decides how many components are compared, so v must hold at least that many.
// The default tolerance of 1e-6 allows for scene geoms storing float while the expected values are
// kxNum.
void expectVec(const float* v, std::vector<kxNum> want, kxNum tol = 1e-6) {
  for (int k = 0; k < static_cast<int>(want.size()); k++)
    EXPECT_NEAR(v[k], want[k], tol) << "component " << k;
}
void expectVec(const std::vector<kxNum>& v, std::vector<kxNum> want, kxNum tol = 1e-6) {
  // The temporary float vector lives until the end of this full expression, so its data pointer
  // stays valid during the call.
  expectVec(std::vector<float>(v.begin(), v.end()).data(), want, tol);
}

//---------------------------------- options and scene -------------------------

TEST(VisualScene, DefaultsFollowTheExportedTables) {
  kxvOption opt;
  kxv_defaultOption(&opt);
  EXPECT_EQ(opt.label, kxLABEL_NONE);
  EXPECT_EQ(opt.frame, kxFRAME_NONE);
  const kxByte groups[kxNGROUP] = {1, 1, 1, 0, 0};
  EXPECT_EQ(std::memcmp(opt.geomgroup, groups, kxNGROUP), 0);
  EXPECT_EQ(std::memcmp(opt.sitegroup, groups, kxNGROUP), 0);
  for (int i = 0; i < kxNVISFLAG; i++) {
    // Three flags start switched on and the rest must be 0. Comparing the whole array this way
    // makes a newly added flag fail here unless it defaults to off or is added to this condition.
    const bool on = i == kxVIS_TEXTURE || i == kxVIS_PERTOBJ || i == kxVIS_STATIC;
    EXPECT_EQ(opt.flags[i], on ? 1 : 0) << kxVISSTRING[i][0];
  }
  EXPECT_STREQ(kxVISSTRING[kxVIS_CONTACTSPLIT][0], "Contact S&plit");
  EXPECT_STREQ(kxVISSTRING[kxVIS_STATIC][2], "D");
  EXPECT_STREQ(kxRNDSTRING[kxRND_SKYBOX][0], "Skybox");
  EXPECT_STREQ(kxLABELSTRING[kxLABEL_CONTACTFORCE], "ContactForce");
  EXPECT_STREQ(kxFRAMESTRING[kxFRAME_WORLD], "World");

  kxvScene scn;
  kxv_makeScene(&scn, 10);
  ASSERT_NE(scn.geoms, nullptr);
  ASSERT_NE(scn.geomorder, nullptr);
  EXPECT_EQ(scn.maxgeom, 10);
  EXPECT_EQ(scn.ngeom, 0);
  const kxByte flags[kxNRNDFLAG] = {1, 0, 1, 0, 1};
  EXPECT_EQ(std::memcmp(scn.flags, flags, kxNRNDFLAG), 0);
  EXPECT_EQ(scn.rotate[0], 1);
  EXPECT_EQ(scn.scale, 1);
  kxv_freeScene(&scn);
  // Freeing must also clear the pointer and the capacity, so that the same struct can be passed to
  // kxv_makeScene again, as happens next.
  EXPECT_EQ(scn.geoms, nullptr);
  EXPECT_EQ(scn.maxgeom, 0);

  // A capacity of zero is a valid request that leaves both buffers null, and kxv_freeScene has to
  // accept that state.
  kxv_makeScene(&scn, 0);
  EXPECT_EQ(scn.geoms, nullptr);
  EXPECT_EQ(scn.geomorder, nullptr);
  kxv_freeScene(&scn);
}

TEST(VisualScene, FailedAllocationIsReportedAndLeavesNoBuffers) {
  kxtest::RecordingHandlers handlers;
  // The allocation hook is a global function pointer, so it affects any code that allocates
  // through it until it is reset. A lambda without captures converts to that pointer type.
  kxu_user_malloc = [](size_t) -> void* { return nullptr; };
  kxvScene scn;
  kxv_makeScene(&scn, 10);
  // The hook is reset before the first assertion because ASSERT_FALSE returns from the test on
  // failure, which would otherwise leave later tests with an allocator that returns null.
  kxu_user_malloc = nullptr;
  ASSERT_FALSE(handlers.errors().empty());
  EXPECT_EQ(handlers.errors().back(), "Could not allocate geom buffers");
  EXPECT_EQ(scn.geoms, nullptr);
  EXPECT_EQ(scn.geomorder, nullptr);
  EXPECT_EQ(scn.maxgeom, 0);
  // Freeing after a failed allocation must work too, since a caller may clean up without checking
  // whether the buffers were made.
  kxv_freeScene(&scn);
}

//---------------------------------- model geoms -------------------------------

TEST(VisualScene, OneBoxBodyGivesOneDynamicGeom) {
  ModelBuilder b;
  int body = b.body(0, {0.1, 0.2, 1});
  b.joint(body, kxJNT_FREE);
  b.geom(body, kxGEOM_BOX, {0, 0, 0}, kIdentity, {0.1, 0.2, 0.3});
  Sim s(b.build());
  s.positions();
  Viz v;
  v.add(s.m, s.d);
  ASSERT_EQ(v.scn.ngeom, 1);
  const kxvGeom& g = v.scn.geoms[0];
  EXPECT_EQ(g.type, kxGEOM_BOX);
  EXPECT_EQ(g.category, kxCAT_DYNAMIC);
  EXPECT_EQ(g.objtype, kxOBJ_GEOM);
  EXPECT_EQ(g.objid, 0);
  EXPECT_EQ(g.dataid, -1);
  EXPECT_EQ(g.texid, -1);
  expectVec(g.size, {0.1, 0.2, 0.3});
  // The geom has no offset and the free joint is at its initial pose, so the geom's centre equals
  // the body position.
  expectVec(g.pos, {0.1, 0.2, 1});
  expectVec(g.mat, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  // The bounding radius of a model box is its half diagonal: 0.01 + 0.04 + 0.09 = 0.14 under the
  // root.
  EXPECT_FLOAT_EQ(g.rbound, std::sqrt(0.14f));
  EXPECT_STREQ(g.label, "");
}

TEST(VisualScene, GeomVisibilityByGroupCategoryAndAlpha) {
  struct Case {
    const char* name;
    int type, body, group;
    float alpha;
    int catmask;
    bool staticFlag, shown;
  };
  // The default options show groups 0 to 2. Group -2 is therefore clamped to 0 and shown, while
  // group 9 is clamped to 4 and hidden. The last three rows vary the static flag and the category
  // mask while the group and alpha stay visible.
  const Case cases[] = {
      {"moving box", kxGEOM_BOX, 1, 0, 1, kxCAT_ALL, true, true},
      {"group 3 box hidden", kxGEOM_BOX, 1, 3, 1, kxCAT_ALL, true, false},
      {"group 3 plane shown", kxGEOM_PLANE, 0, 3, 1, kxCAT_ALL, true, true},
      {"group below 0 counts as 0", kxGEOM_BOX, 1, -2, 1, kxCAT_ALL, true, true},
      {"group above 4 counts as 4", kxGEOM_BOX, 1, 9, 1, kxCAT_ALL, true, false},
      {"alpha 0 skipped", kxGEOM_BOX, 1, 0, 0, kxCAT_ALL, true, false},
      {"static with static flag off", kxGEOM_BOX, 0, 0, 1, kxCAT_ALL, false, false},
      {"static outside the mask", kxGEOM_BOX, 0, 0, 1, kxCAT_DYNAMIC, true, false},
      {"dynamic outside the mask", kxGEOM_BOX, 1, 0, 1, kxCAT_STATIC | kxCAT_DECOR, true, false},
  };
  for (const Case& c : cases) {
    Counts counts;
    counts.ngeom = 1;
    // A new model and Viz are built for each row, so an option or geom field changed by one case
    // cannot carry over to the next.
    Sim s(bareModel(counts));
    identityPoses(s.m, s.d);
    s.m->geom_type[0] = c.type;
    s.m->geom_bodyid[0] = c.body;
    s.m->geom_group[0] = c.group;
    s.m->geom_rgba[3] = c.alpha;
    Viz v;
    v.opt.flags[kxVIS_STATIC] = c.staticFlag;
    v.add(s.m, s.d, c.catmask);
    EXPECT_EQ(v.scn.ngeom, c.shown ? 1 : 0) << c.name;
    // The category can be read only when a geom was added. It depends on the body: the world body
    // gives a static geom and body 1 a dynamic one.
    if (v.scn.ngeom == 1) {
      EXPECT_EQ(v.scn.geoms[0].category, c.body ? kxCAT_DYNAMIC : kxCAT_STATIC) << c.name;
    }
  }
}

TEST(VisualScene, MaterialPrecedence) {
  // Material 0: colour, texture 3 and surface properties of its own.
  Counts c;
  c.ngeom = 4;
  c.nmat = 1;
  Sim s(bareModel(c));
  kxModel* m = s.m;
  identityPoses(m, s.d);
  const float matRgba[4] = {0.9f, 0.8f, 0.7f, 0.6f};
  std::memcpy(m->mat_rgba, matRgba, sizeof(matRgba));
  m->mat_texid[0] = 3;
  m->mat_texuniform[0] = 1;
  m->mat_texrepeat[0] = 2;
  m->mat_texrepeat[1] = 4;
  m->mat_emission[0] = 0.1f;
  m->mat_specular[0] = 0.2f;
  m->mat_shininess[0] = 0.3f;
  m->mat_reflectance[0] = 0.4f;
  const float own[4] = {0.1f, 0.2f, 0.3f, 1};
  // 0: no material, own colour; 1: material, default colour; 2: material,
  // own colour; 3: material on the world body.
  std::memcpy(m->geom_rgba, own, sizeof(own));
  // Geom 1 keeps the grey from bareModel, which counts as having no colour of its own, so the
  // material colour wins. Geom 2 gets an explicit colour below, which beats the material colour
  // but leaves the material's surface values in force.
  m->geom_matid[1] = m->geom_matid[2] = m->geom_matid[3] = 0;
  std::memcpy(m->geom_rgba + 8, own, sizeof(own));
  m->geom_bodyid[3] = 0;

  Viz v;
  v.add(m, s.d);
  ASSERT_EQ(v.scn.ngeom, 4);
  // This pointer is used again after the second add call, so it relies on the scene refilling the
  // same buffer rather than allocating another one.
  const kxvGeom* g = v.scn.geoms;
  expectVec(g[0].rgba, {0.1, 0.2, 0.3, 1});
  EXPECT_EQ(g[0].texid, -1);
  EXPECT_FLOAT_EQ(g[0].specular, 0.5f);
  EXPECT_FLOAT_EQ(g[0].shininess, 0.5f);
  expectVec(g[1].rgba, {0.9, 0.8, 0.7, 0.6});
  EXPECT_EQ(g[1].texid, 3);
  EXPECT_EQ(g[1].texuniform, 1);
  expectVec(g[1].texrepeat, {2, 4});
  EXPECT_FLOAT_EQ(g[1].emission, 0.1f);
  EXPECT_FLOAT_EQ(g[1].specular, 0.2f);
  EXPECT_FLOAT_EQ(g[1].shininess, 0.3f);
  EXPECT_FLOAT_EQ(g[1].reflectance, 0.4f);
  expectVec(g[2].rgba, {0.1, 0.2, 0.3, 1});
  // The geom's own colour replaces just the colour: the specular value still comes from the
  // material, 0.2 instead of the 0.5 used without one.
  EXPECT_FLOAT_EQ(g[2].specular, 0.2f);

  // Without textures the texture id goes; transparency scales moving geoms.
  v.opt.flags[kxVIS_TEXTURE] = 0;
  v.opt.flags[kxVIS_TRANSPARENT] = 1;
  v.add(m, s.d);
  ASSERT_EQ(v.scn.ngeom, 4);
  EXPECT_EQ(g[1].texid, -1);
  EXPECT_FLOAT_EQ(g[0].rgba[3], m->vis.map.alpha);
  // Transparency multiplies the alpha already chosen, here the material's 0.6. Geom 3 has the same
  // material but sits on the world, so it stays at 0.6.
  EXPECT_FLOAT_EQ(g[1].rgba[3], 0.6f * m->vis.map.alpha);
  EXPECT_FLOAT_EQ(g[3].rgba[3], 0.6f);
  EXPECT_EQ(g[3].category, kxCAT_STATIC);
}

TEST(VisualScene, MeshAndPlaneDataIds) {
  // Geoms: plane on the world (hidden with the static flag off), mesh 0
  // with a hull graph, mesh 1 without, a second plane on body 1.
  Counts c;
  c.ngeom = 4;
  c.nmesh = 2;
  c.nmeshgraph = 4;
  Sim s(bareModel(c));
  kxModel* m = s.m;
  identityPoses(m, s.d);
  m->geom_type[0] = m->geom_type[3] = kxGEOM_PLANE;
  m->geom_bodyid[0] = 0;
  m->geom_type[1] = m->geom_type[2] = kxGEOM_MESH;
  m->geom_dataid[1] = 0;
  m->geom_dataid[2] = 1;
  m->mesh_graphadr[0] = 0;
  // A graph address of -1 marks a mesh without a hull, which decides below whether the convex hull
  // flag has an effect.
  m->mesh_graphadr[1] = -1;
  Viz v;
  v.opt.flags[kxVIS_STATIC] = 0;
  v.add(m, s.d);
  ASSERT_EQ(v.scn.ngeom, 3);
  // Mesh i is drawn with data id 2 * i and its hull with 2 * i + 1. Mesh 0 gives 0 here and 1 once
  // hulls are requested, while mesh 1 stays at 2 because it has no hull graph.
  EXPECT_EQ(v.scn.geoms[0].dataid, 0);
  EXPECT_EQ(v.scn.geoms[1].dataid, 2);
  // Planes are numbered over the whole model, so the hidden world plane still uses up number 0.
  EXPECT_EQ(v.scn.geoms[2].dataid, 1);  // the second plane of the model
  v.opt.flags[kxVIS_CONVEXHULL] = 1;
  v.add(m, s.d);
  EXPECT_EQ(v.scn.geoms[0].dataid, 1);
  EXPECT_EQ(v.scn.geoms[1].dataid, 2);
}

TEST(VisualScene, ShapeSizesOfGeomsAndSites) {
  Counts c;
  c.ngeom = 3;
  c.nsite = 1;
  Sim s(bareModel(c));
  kxModel* m = s.m;
  identityPoses(m, s.d);
  const int types[3] = {kxGEOM_SPHERE, kxGEOM_CAPSULE, kxGEOM_ELLIPSOID};
  for (int i = 0; i < 3; i++) {
    m->geom_type[i] = types[i];
    m->geom_size[3 * i] = 0.1;
    m->geom_size[3 * i + 1] = 0.2;
    m->geom_size[3 * i + 2] = 0.3;
  }
  m->site_type[0] = kxGEOM_CYLINDER;
  m->site_size[0] = 0.05;
  m->site_size[1] = 0.4;
  Viz v;
  v.add(m, s.d);
  ASSERT_EQ(v.scn.ngeom, 4);
  // The sphere repeats its radius on all three axes and ignores the other two model sizes. The
  // capsule and the cylinder use (radius, radius, half length), and the ellipsoid keeps its three
  // sizes.
  expectVec(v.scn.geoms[0].size, {0.1, 0.1, 0.1});
  expectVec(v.scn.geoms[1].size, {0.1, 0.1, 0.2});
  expectVec(v.scn.geoms[2].size, {0.1, 0.2, 0.3});
  expectVec(v.scn.geoms[3].size, {0.05, 0.05, 0.4});
  EXPECT_EQ(v.scn.geoms[3].objtype, kxOBJ_SITE);
  // For the site the radius is its largest size, 0.4, and not the distance to the cylinder's rim,
  // which would be about 0.403.
  EXPECT_FLOAT_EQ(v.scn.geoms[3].rbound, 0.4f);
}

//---------------------------------- capacity ----------------------------------

TEST(VisualScene, FullBufferWarnsOnceWithItsCapacityAndStops) {
  // Capacity 0 overflows on the first geom and capacity 2 on the third, so both an empty and a
  // partly filled buffer are covered.
  for (int maxgeom : {0, 2}) {
    kxtest::RecordingHandlers handlers;
    Counts c;
    c.ngeom = 3;
    Sim s(bareModel(c));
    identityPoses(s.m, s.d);
    Viz v(maxgeom);
    v.opt.flags[kxVIS_COM] = 1;  // a later group that must not be reached
    v.add(s.m, s.d);
    EXPECT_EQ(v.scn.ngeom, maxgeom);
    // A count of one also shows that the scene stopped at the first overflow: going on to the
    // centre of mass group would have run out of room again.
    EXPECT_EQ(s.d->nwarning[kxWARN_VGEOMFULL], 1);
    EXPECT_EQ(s.d->warning_info[kxWARN_VGEOMFULL], maxgeom);
    ASSERT_EQ(handlers.warnings().size(), 1u);
    EXPECT_NE(handlers.warnings()[0].find("Increase maxgeom above " + std::to_string(maxgeom)),
              std::string::npos);
  }
}

//---------------------------------- selection ---------------------------------

kxModel* twoBoxBodies() {
  // The two bodies are separate free trees half a unit apart. The centre of mass lies 0.1 above
  // the body frame, so a test can tell a decoration placed at xipos from one placed at xpos.
  ModelBuilder b;
  for (int i = 0; i < 2; i++) {
    int body = b.body(0, {0.5 * i, 0, 1}, kIdentity, 2, {0.1, 0.2, 0.25}, {0, 0, 0.1});
    b.joint(body, kxJNT_FREE);
    b.geom(body, kxGEOM_BOX);
  }
  return b.build();
}

TEST(VisualScene, SelectedBodyGlows) {
  Sim s(twoBoxBodies());
  s.positions();
  Viz v;
  v.pert.select = 1;
  v.opt.flags[kxVIS_INERTIA] = 1;
  v.add(s.m, s.d);
  const float glow = s.m->vis.global.glow;
  auto boxes = v.ofType(kxGEOM_BOX);
  ASSERT_EQ(boxes.size(), 4u);  // two inertia boxes, two geoms
  for (const kxvGeom* g : boxes) {
    // An inertia box carries a body id and a model geom carries a geom id, so the body is looked
    // up differently before its emission is compared.
    const int body = g->objtype == kxOBJ_BODY ? g->objid : s.m->geom_bodyid[g->objid];
    EXPECT_FLOAT_EQ(g->emission, body == 1 ? glow : 0) << "objtype " << g->objtype;
  }
}

TEST(VisualScene, StaleOrNegativeSelectionSelectsNothing) {
  Sim s(twoBoxBodies());
  s.positions();
  // The values cover one past the last body, far beyond it, and a negative index. Any of them
  // would read outside the body arrays if it were used as an index.
  for (int select : {s.m->nbody, s.m->nbody + 1000, -5}) {
    Viz v;
    v.pert.select = select;
    v.pert.active = kxPERT_TRANSLATE | kxPERT_ROTATE;
    v.opt.flags[kxVIS_SELECT] = 1;
    v.opt.flags[kxVIS_INERTIA] = 1;
    v.opt.label = kxLABEL_SELECTION;
    v.add(s.m, s.d);
    // Only the two inertia boxes and the two geoms, none glowing or labelled.
    ASSERT_EQ(v.scn.ngeom, 4) << select;
    for (int i = 0; i < v.scn.ngeom; i++) {
      EXPECT_EQ(v.scn.geoms[i].emission, 0);
      EXPECT_STREQ(v.scn.geoms[i].label, "");
    }
    // With the inertia boxes off, nothing is left that could carry a body label, so a count of 2
    // shows that no separate label geom was added either.
    v.opt.flags[kxVIS_INERTIA] = 0;
    v.add(s.m, s.d);
    EXPECT_EQ(v.scn.ngeom, 2) << "no body label for select " << select;
  }
}

TEST(VisualScene, PerturbationObjectAndSelectionPoint) {
  Sim s(twoBoxBodies());
  s.positions();
  Viz v;
  v.pert.select = 2;
  v.pert.active = kxPERT_TRANSLATE | kxPERT_ROTATE;
  // Three numbers per body, so offset 6 is body 2. The reference is placed 0.6 away along x, which
  // makes the connecting capsule 0.3 in half length with its centre 0.3 from the body's centre of
  // mass.
  const kxNum* xipos = s.d->xipos + 6;
  for (int k = 0; k < 3; k++)
    v.pert.refpos[k] = xipos[k] + (k == 0 ? 0.6 : 0);
  const kxNum half = std::sqrt(0.5);
  const kxNum refquat[4] = {half, 0, 0, half};  // a quarter turn about z
  std::copy(refquat, refquat + 4, v.pert.refquat);
  v.pert.localpos[0] = 0.2;
  v.opt.flags[kxVIS_SELECT] = 1;
  v.add(s.m, s.d, kxCAT_DECOR);
  ASSERT_EQ(v.scn.ngeom, 3);
  const kxvGeom& capsule = v.scn.geoms[0];
  EXPECT_EQ(capsule.type, kxGEOM_CAPSULE);
  EXPECT_FLOAT_EQ(capsule.size[2], 0.3f);
  expectVec(capsule.pos, {xipos[0] + 0.3, xipos[1], xipos[2]});
  expectVec(axis(&capsule, 2), {1, 0, 0});
  const kxvGeom& box = v.scn.geoms[1];
  EXPECT_EQ(box.type, kxGEOM_BOX);
  EXPECT_FLOAT_EQ(box.size[0], s.m->stat.meansize);
  // A quarter turn about z carries the x axis onto y, so the first column shows that the box
  // follows the reference orientation and not the body's.
  expectVec(axis(&box, 0), {0, 1, 0});
  const kxvGeom& point = v.scn.geoms[2];
  EXPECT_EQ(point.type, kxGEOM_SPHERE);
  // The selection point is local to the body frame, not the inertial frame: the origin (0.5, 0, 1)
  // plus 0.2 along x. Measured from the centre of mass, z would be 1.1.
  expectVec(point.pos, {0.5 + 0.2, 0, 1});
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(v.scn.geoms[i].category, kxCAT_DECOR);
}

//---------------------------------- labels ------------------------------------

TEST(VisualScene, LabelsAreNamesOrTypeAndIndexAndStayBounded) {
  kxtest::NoFpTraps no_traps;  // a selection point at 1e300 overflows the float geoms on purpose
  ModelBuilder b;
  const std::string longName(300, 'x');
  int body = b.body(0, {0, 0, 1}, kIdentity, 1, {0.1, 0.1, 0.1}, {0, 0, 0}, kIdentity, longName);
  b.joint(body, kxJNT_HINGE);
  b.geom(body, kxGEOM_BOX);
  Sim s(b.build());
  s.positions();
  Viz v;
  v.opt.label = kxLABEL_BODY;
  v.add(s.m, s.d);
  auto labels = v.ofType(kxGEOM_LABEL);
  ASSERT_EQ(labels.size(), 1u);
  // The 300-character name has to be cut to 99 characters, with the terminator still in place.
  EXPECT_EQ(std::string(labels[0]->label), std::string(99, 'x'));

  v.opt.label = kxLABEL_GEOM;
  v.add(s.m, s.d);
  // The geom was added without a name, so the label falls back to its type and index.
  EXPECT_STREQ(v.ofType(kxGEOM_BOX)[0]->label, "geom 0");

  // A selection point far out does not overrun its label.
  v.pert.select = 1;
  v.pert.localpos[0] = 1e300;
  v.pert.localpos[1] = -1e300;
  v.opt.flags[kxVIS_SELECT] = 1;
  v.opt.label = kxLABEL_SELPNT;
  v.add(s.m, s.d);
  auto spheres = v.ofType(kxGEOM_SPHERE);
  ASSERT_EQ(spheres.size(), 1u);
  // Written out in full, 1e300 takes 301 digits, so the first coordinate alone overfills the label
  // and the text must stop at 99 characters.
  EXPECT_EQ(std::strlen(spheres[0]->label), 99u);
  EXPECT_EQ(std::string(spheres[0]->label).substr(0, 5), "10000");

  v.pert.localpos[0] = 0.5;
  v.pert.localpos[1] = 0;
  v.add(s.m, s.d);
  // The world point comes first and the local one second. The body sits unrotated at height 1, so
  // local (0.5, 0, 0) becomes (0.5, 0, 1).
  EXPECT_STREQ(v.ofType(kxGEOM_SPHERE)[0]->label, "0.500 0.000 1.000 (local 0.500 0.000 0.000)");
}

//---------------------------------- decorations -------------------------------

TEST(VisualScene, InertiaBoxOfABoxBodyHasItsHalfSizes) {
  // A uniform box of mass m and half-sizes (a, b, c): I1 = m (b^2 + c^2) / 3.
  const kxNum mass = 2, a = 0.1, bb = 0.2, c = 0.3;
  ModelBuilder b;
  int body = b.body(
      0, {0, 0, 1}, {std::cos(0.2), 0, std::sin(0.2), 0}, mass,
      {mass * (bb * bb + c * c) / 3, mass * (a * a + c * c) / 3, mass * (a * a + bb * bb) / 3},
      {0.1, 0, 0});
  b.joint(body, kxJNT_FREE);
  Sim s(b.build());
  s.positions();
  Viz v;
  v.opt.flags[kxVIS_INERTIA] = 1;
  v.opt.label = kxLABEL_BODY;
  v.add(s.m, s.d);
  ASSERT_EQ(v.scn.ngeom, 1);  // the box carries the label, no separate label geom
  const kxvGeom& g = v.scn.geoms[0];
  EXPECT_EQ(g.type, kxGEOM_BOX);
  EXPECT_EQ(g.category, kxCAT_DYNAMIC);
  EXPECT_EQ(g.objtype, kxOBJ_BODY);
  expectVec(g.size, {a, bb, c});
  EXPECT_FLOAT_EQ(g.rbound, 0.3f);
  // The body is tilted and its centre of mass is 0.1 off its frame, so a box drawn at the body
  // origin would fail here.
  expectVec(g.pos, {s.d->xipos[3], s.d->xipos[4], s.d->xipos[5]});
  EXPECT_STREQ(g.label, "body 1");
}

TEST(VisualScene, JointsShowTheirTypeAtTheAnchor) {
  Sim s(kxtest::makeMixedTree());
  kxtest::randomState(s.m, s.d, 3);
  s.positions();
  Viz v;
  v.opt.flags[kxVIS_JOINT] = 1;
  v.add(s.m, s.d, kxCAT_DECOR);
  ASSERT_EQ(v.scn.ngeom, s.m->njnt);
  const kxNum len = s.m->vis.scale.jointlength * s.m->stat.meansize;
  for (int j = 0; j < s.m->njnt; j++) {
    const kxvGeom& g = v.scn.geoms[j];
    // The table is indexed by the joint type's value, so its order must match that enum. Slide
    // joints give the plain arrow and hinges the ARROW1 type, as in the actuator test.
    const int want[4] = {kxGEOM_BOX, kxGEOM_SPHERE, kxGEOM_ARROW, kxGEOM_ARROW1};
    EXPECT_EQ(g.type, want[s.m->jnt_type[j]]);
    EXPECT_EQ(g.objtype, kxOBJ_JOINT);
    EXPECT_EQ(g.objid, j);
    const kxNum* anchor = s.d->xanchor + 3 * j;
    expectVec(g.pos, {anchor[0], anchor[1], anchor[2]});
    // Boxes and spheres have no axis to compare, so length and direction are checked on the arrows
    // alone.
    if (g.type == kxGEOM_ARROW || g.type == kxGEOM_ARROW1) {
      EXPECT_NEAR(g.size[2], len, 1e-6);
      const kxNum* ax = s.d->xaxis + 3 * j;
      expectVec(axis(&g, 2), {ax[0], ax[1], ax[2]});
    }
  }
}

TEST(VisualScene, ActuatorArrowsOnSlideAndHingeJoints) {
  // Actuators: 0 on a slide, 1 on a hinge (in parent), 2 on a ball,
  // 3 a tendon transmission; only the first two show.
  Counts c;
  c.nu = 4;
  c.njnt = 3;
  Sim s(bareModel(c));
  kxModel* m = s.m;
  const int jtype[3] = {kxJNT_SLIDE, kxJNT_HINGE, kxJNT_BALL};
  const int trn[4] = {kxTRN_JOINT, kxTRN_JOINTINPARENT, kxTRN_JOINT, kxTRN_TENDON};
  for (int j = 0; j < 3; j++) {
    m->jnt_type[j] = jtype[j];
    m->jnt_bodyid[j] = 1;
    // The anchors lie at x = 0, 1 and 2, so the position of an arrow tells which joint it was
    // drawn for. The shared axis is y.
    s.d->xanchor[3 * j] = j;
    s.d->xaxis[3 * j + 1] = 1;
  }
  for (int i = 0; i < 4; i++) {
    m->actuator_trntype[i] = trn[i];
    m->actuator_trnid[2 * i] = i < 3 ? i : 0;
  }
  Viz v;
  v.opt.flags[kxVIS_ACTUATOR] = 1;
  v.opt.label = kxLABEL_ACTUATOR;
  v.add(m, s.d);
  ASSERT_EQ(v.scn.ngeom, 2);
  const kxNum len = m->vis.scale.actuatorlength * m->stat.meansize;
  for (int i = 0; i < 2; i++) {
    const kxvGeom& g = v.scn.geoms[i];
    EXPECT_EQ(g.type, i == 0 ? kxGEOM_ARROW : kxGEOM_ARROW1);
    EXPECT_EQ(g.objtype, kxOBJ_ACTUATOR);
    EXPECT_EQ(g.objid, i);
    expectVec(g.pos, {static_cast<kxNum>(i), 0, 0});
    EXPECT_NEAR(g.size[2], len, 1e-7);
    expectVec(axis(&g, 2), {0, 1, 0});
    EXPECT_EQ(std::string(g.label), "actuator " + std::to_string(i));
  }
}

TEST(VisualScene, ForceArrowRunsFromAToB) {
  // Arrow connector: pos = a, size[2] = |b - a|, z axis along b - a.
  Sim s(twoBoxBodies());
  s.positions();
  // Six numbers per body, force before torque, so offset 6 is the force on body 1. Its length is
  // sqrt(100^2 + 200^2 + 200^2) = 300, which gives the direction (1/3, -2/3, 2/3) checked below.
  kxNum* frc = s.d->xfrc_applied + 6;
  frc[0] = 100;
  frc[1] = -200;
  frc[2] = 200;
  s.d->xfrc_applied[12 + 3] = 5;  // a torque alone draws nothing
  Viz v;
  v.opt.flags[kxVIS_PERTFORCE] = 1;
  v.add(s.m, s.d, kxCAT_DECOR);
  ASSERT_EQ(v.scn.ngeom, 1);
  const kxvGeom& g = v.scn.geoms[0];
  const kxNum scl = s.m->vis.map.force / s.m->stat.meanmass;
  EXPECT_EQ(g.type, kxGEOM_ARROW);
  EXPECT_EQ(g.objid, 1);
  expectVec(g.pos, {s.d->xipos[3], s.d->xipos[4], s.d->xipos[5]});
  EXPECT_NEAR(g.size[2], 300 * scl, 1e-6);
  EXPECT_NEAR(g.size[0], s.m->vis.scale.forcewidth * s.m->stat.meansize, 1e-7);
  expectVec(axis(&g, 2), {1.0 / 3, -2.0 / 3, 2.0 / 3});
  expectVec(g.rgba, {s.m->vis.rgba.force[0], s.m->vis.rgba.force[1], s.m->vis.rgba.force[2],
                     s.m->vis.rgba.force[3]});
}

TEST(VisualScene, TendonPathCapsules) {
  // Path: site, two tangent points on geom 0, pulley, two sites.
  Counts c;
  c.ngeom = 1;
  c.ntendon = 1;
  // Six path points are written below for three wrap objects, so the test relies on the data
  // arrays holding two points per object.
  c.nwrap = 3;
  Sim s(bareModel(c));
  identityPoses(s.m, s.d);
  // Hiding the geom leaves the capsules as the sole entries in the scene, while the path can still
  // refer to the geom by id.
  s.m->geom_rgba[3] = 0;
  s.m->tendon_width[0] = 0.02;
  const float rgba[4] = {0.1f, 0.9f, 0.1f, 1};
  std::memcpy(s.m->tendon_rgba, rgba, sizeof(rgba));
  s.d->ten_wrapadr[0] = 0;
  s.d->ten_wrapnum[0] = 6;
  // An entry of -1 is a site, -2 a pulley and 0 or more a geom id. The two pairs touching the
  // pulley draw nothing, so five pairs leave three capsules.
  const int obj[6] = {-1, 0, 0, -2, -1, -1};
  const kxNum pts[6][3] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 0, 0}, {1, 0, 0}, {1, 0, 2}};
  for (int j = 0; j < 6; j++) {
    s.d->wrap_obj[j] = obj[j];
    std::copy(pts[j], pts[j] + 3, s.d->wrap_xpos + 3 * j);
  }
  Viz v;
  v.opt.label = kxLABEL_TENDON;
  v.add(s.m, s.d);
  ASSERT_EQ(v.scn.ngeom, 3);
  // The segment between the two tangent points on the geom is drawn at half the tendon's width.
  // The lengths are 1, 1 and 2, and a capsule stores half of its length.
  const kxNum width[3] = {0.02, 0.01, 0.02}, half[3] = {0.5, 0.5, 1};
  const std::vector<kxNum> mid[3] = {{0, 0, 0.5}, {0, 0.5, 1}, {1, 0, 1}};
  for (int i = 0; i < 3; i++) {
    const kxvGeom& g = v.scn.geoms[i];
    EXPECT_EQ(g.type, kxGEOM_CAPSULE);
    EXPECT_EQ(g.objtype, kxOBJ_TENDON);
    EXPECT_EQ(g.category, kxCAT_DYNAMIC);
    EXPECT_FLOAT_EQ(g.size[0], width[i]);
    EXPECT_FLOAT_EQ(g.size[2], half[i]);
    expectVec(g.pos, mid[i]);
    expectVec(g.rgba, {0.1, 0.9, 0.1, 1});
    // The first segment alone carries the label, so a tendon with many segments is named once.
    EXPECT_STREQ(g.label, i == 0 ? "tendon 0" : "");
  }
  v.add(s.m, s.d, kxCAT_STATIC | kxCAT_DECOR);
  EXPECT_EQ(v.scn.ngeom, 0);
}

TEST(VisualScene, TendonAndSliderCrankGeomsFollowTheComputedPaths) {
  // Computed paths with sites, wrapping geoms and pulleys: one capsule per
  // pair of consecutive path points that are not pulley markers, from one
  // point to the next; the slider-crank rod has the crank length.
  Sim s(kxtest::makeTendonArm(2));
  // The order matters: the tendon paths are computed from the position stage, and both must be
  // ready before the scene reads the wrap points and actuator data.
  kxtest::randomState(s.m, s.d, 4);
  kxtest::positionStage(s.m, s.d);
  kx_tendon(s.m, s.d);
  kx_transmission(s.m, s.d);
  Viz v;
  v.add(s.m, s.d, kxCAT_DYNAMIC);
  int g = 0;
  // Geoms and sites come earlier in the list, so this moves on to the first tendon capsule. From
  // there g must advance in step with the path points.
  while (g < v.scn.ngeom && v.scn.geoms[g].objtype != kxOBJ_TENDON)
    g++;
  for (int t = 0; t < s.m->ntendon; t++) {
    const int adr = s.d->ten_wrapadr[t], num = s.d->ten_wrapnum[t];
    // A path of num points has num - 1 consecutive pairs, and stopping at j + 1 keeps the last
    // pair from reaching into the next tendon's points.
    for (int j = adr; j + 1 < adr + num; j++) {
      if (s.d->wrap_obj[j] == -2 || s.d->wrap_obj[j + 1] == -2) {
        continue;
      }
      ASSERT_LT(g, v.scn.ngeom);
      const kxvGeom& c = v.scn.geoms[g++];
      EXPECT_EQ(c.objtype, kxOBJ_TENDON);
      EXPECT_EQ(c.objid, t);
      const kxNum* a = s.d->wrap_xpos + 3 * j;
      const kxNum* b = a + 3;
      expectVec(c.pos, {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2});
      EXPECT_NEAR(c.size[2], kxu_dist3(a, b) / 2, 1e-6);
    }
  }
  int rods = 0, whole = 0;
  for (; g < v.scn.ngeom; g++) {
    const kxvGeom& c = v.scn.geoms[g];
    ASSERT_EQ(c.objtype, kxOBJ_ACTUATOR);
    if (c.type == kxGEOM_CAPSULE) {
      rods++;
      // A broken rod is recognised by its red component alone, so the check relies on the broken
      // and normal crank colours differing there. Such a rod cannot span its gap and is left out
      // of the length check.
      const bool broken = c.rgba[0] == s.m->vis.rgba.crankbroken[0];
      if (!broken) {
        whole++;
        EXPECT_NEAR(2 * c.size[2], s.m->actuator_cranklength[c.objid], 1e-6);
      }
    }
  }
  EXPECT_EQ(rods, 2);
  // At least one rod must be whole, or the length check above would never have run.
  EXPECT_GT(whole, 0);
}

TEST(VisualScene, SliderCrankRodMeetsTheAxis) {
  struct Case {
    kxNum cranklength;
    bool broken;
    // The pin is 0.3 from the axis. A rod of 0.5 spans sqrt(0.25 - 0.09) = 0.4 along it, so the
    // foot is at 0.8 - 0.4 = 0.4. A rod of 0.2 is too short, and the foot is then the point
    // nearest the pin, at 0.8.
    kxNum foot;  // where the rod meets the slider axis (z)
  };
  // Crank pin at (0.3, 0, 0.8) above a slider along z at the origin: a rod
  // of 0.5 meets the axis at z = 0.8 - 0.4; a rod of 0.2 cannot reach it.
  for (const Case& c : {Case{0.5, false, 0.4}, Case{0.2, true, 0.8}}) {
    Counts counts;
    counts.nu = 1;
    counts.nsite = 2;
    Sim s(bareModel(counts));
    identityPoses(s.m, s.d);
    // Entries 3 and 7 are the alphas of the two sites, so hiding them leaves the slider and the
    // rod as the two geoms in the scene.
    s.m->site_rgba[3] = s.m->site_rgba[7] = 0;
    s.m->actuator_trntype[0] = kxTRN_SLIDERCRANK;
    // The first id is the crank pin's site and the second the slider's. The slider's site stays at
    // the origin with identity orientation, which puts its axis along world z.
    s.m->actuator_trnid[0] = 0;
    s.m->actuator_trnid[1] = 1;
    s.m->actuator_cranklength[0] = c.cranklength;
    s.d->site_xpos[0] = 0.3;
    s.d->site_xpos[2] = 0.8;
    Viz v;
    v.add(s.m, s.d);
    ASSERT_EQ(v.scn.ngeom, 2);
    const kxvGeom& slider = v.scn.geoms[0];
    const kxvGeom& rod = v.scn.geoms[1];
    EXPECT_EQ(slider.type, kxGEOM_CYLINDER);
    EXPECT_NEAR(slider.size[2], c.foot / 2, 1e-6);
    EXPECT_EQ(rod.type, kxGEOM_CAPSULE);
    const kxNum dz = 0.8 - c.foot;
    // The rod is drawn from the pin to the foot in both cases. The whole one has half length
    // sqrt(0.09 + 0.16) / 2 = 0.25, the broken one 0.3 / 2 = 0.15, longer than its crank length
    // allows.
    EXPECT_NEAR(rod.size[2], std::sqrt(0.09 + dz * dz) / 2, 1e-6);
    const float* want = c.broken ? s.m->vis.rgba.crankbroken : s.m->vis.rgba.slidercrank;
    expectVec(rod.rgba, {want[0], want[1], want[2], want[3]});
    EXPECT_EQ(rod.objtype, kxOBJ_ACTUATOR);
  }
}

TEST(VisualScene, DecorationGroupsByFlag) {
  ModelBuilder b;
  int root = b.body(0, {0, 0, 1});
  b.joint(root, kxJNT_FREE);
  int child = b.body(root, {0, 0, -0.5}, kIdentity, 1, {0.1, 0.1, 0.1}, {0, 0, -0.1});
  b.joint(child, kxJNT_HINGE, {0, 1, 0});
  b.joint(child, kxJNT_SLIDE, {0, 0, 1}, {0, 0, 0.1});
  b.camera(0, kxCAMLIGHT_FIXED, {0, -2, 1});
  b.light(0, kxCAMLIGHT_FIXED, {0, 0, 3});
  Sim s(b.build());
  // Just the steps the decorations read are run: body poses, centres of mass, then camera and
  // light poses.
  kx_kinematics(s.m, s.d);
  kx_comPos(s.m, s.d);
  kx_camlight(s.m, s.d);
  struct Case {
    const char* name;
    void (*set)(kxvOption*);
    int count, type;
  };
  // A frame adds three cylinders, so two cameras with frames give 2 + 3 = 5 geoms and two bodies
  // give 6. The type column is compared with the first geom alone, which is why the camera frame
  // row expects a box.
  const Case cases[] = {
      {"cameras", [](kxvOption* o) { o->flags[kxVIS_CAMERA] = 1; }, 2, kxGEOM_BOX},
      {"camera frames",
       [](kxvOption* o) {
         o->flags[kxVIS_CAMERA] = 1;
         o->frame = kxFRAME_CAMERA;
       },
       5, kxGEOM_BOX},
      {"lights", [](kxvOption* o) { o->flags[kxVIS_LIGHT] = 1; }, 1, kxGEOM_CYLINDER},
      {"centres of mass of the trees", [](kxvOption* o) { o->flags[kxVIS_COM] = 1; }, 1,
       kxGEOM_SPHERE},
      // child com -> slide anchor -> hinge anchor -> root com
      {"auto connect", [](kxvOption* o) { o->flags[kxVIS_AUTOCONNECT] = 1; }, 3, kxGEOM_CAPSULE},
      {"world frame", [](kxvOption* o) { o->frame = kxFRAME_WORLD; }, 3, kxGEOM_CYLINDER},
      {"body frames", [](kxvOption* o) { o->frame = kxFRAME_BODY; }, 6, kxGEOM_CYLINDER},
      {"body labels", [](kxvOption* o) { o->label = kxLABEL_BODY; }, 2, kxGEOM_LABEL},
  };
  for (const Case& c : cases) {
    Viz v;
    c.set(&v.opt);
    v.add(s.m, s.d);
    ASSERT_EQ(v.scn.ngeom, c.count) << c.name;
    EXPECT_EQ(v.scn.geoms[0].type, c.type) << c.name;
    // All these groups are decor, so leaving that category out of the mask must empty the scene
    // even with the option still set.
    v.add(s.m, s.d, kxCAT_DYNAMIC | kxCAT_STATIC);
    EXPECT_EQ(v.scn.ngeom, 0) << c.name << " outside the mask";
  }

  // The world frame's axes are twice as long as a body frame's, and red
  // along x.
  Viz v;
  v.opt.frame = kxFRAME_WORLD;
  v.add(s.m, s.d);
  const kxNum len = 2 * s.m->vis.scale.framelength * s.m->stat.meansize;
  // The cylinder stores its half length and is centred halfway along the axis, so it runs from the
  // world origin to len.
  EXPECT_NEAR(v.scn.geoms[0].size[2], len / 2, 1e-6);
  expectVec(v.scn.geoms[0].pos, {len / 2, 0, 0});
  expectVec(v.scn.geoms[0].rgba, {0.9, 0, 0, 1});
}

TEST(VisualScene, ConnectConstraintsAndDistanceContacts) {
  // Equality 0: connect between body 1 and the world; 1: connect, off;
  // 2: distance, shown through its contact at the end of the list.
  Counts c;
  c.neq = 3;
  c.nconmax = 3;
  Sim s(bareModel(c));
  kxModel* m = s.m;
  kxData* d = s.d;
  identityPoses(m, d);
  // Body 1 moves to (1, 0, 0), so its local anchor at 0.5 lands at x = 1.5.
  d->xpos[3] = 1;
  m->eq_type[0] = m->eq_type[1] = kxEQ_CONNECT;
  m->eq_type[2] = kxEQ_DISTANCE;
  m->eq_active[0] = m->eq_active[2] = 1;
  m->eq_obj1id[0] = m->eq_obj1id[1] = 1;
  // An id of -1 for the second object stands for the world, whose anchor is taken in global
  // coordinates.
  m->eq_obj2id[0] = m->eq_obj2id[1] = -1;
  m->eq_data[0] = 0.5;  // anchor in body 1: (1.5, 0, 0)
  m->eq_data[5] = 2;    // anchor in the world: (0, 0, 2)
  // There are seven values per equality, so index 14 is the first one of equality 2, its target
  // distance.
  m->eq_data[14] = 0.2;
  d->ncon = 2;
  d->contact[0].exclude = kxEXCLUDE_NONE;
  d->contact[0].efc_address = kxEFC_NONE;
  kxContact& con = d->contact[1];
  con.exclude = kxEXCLUDE_DISTANCE;
  // The address encodes which equality the contact belongs to, and the scene has to decode it to
  // report object id 2. Contact 0 is an ordinary contact without rows and draws nothing here.
  con.efc_address = kxEFC_DISTANCE(2);
  con.dist = 0.5;
  con.pos[0] = 3;
  con.frame[2] = 1;
  Viz v;
  v.opt.flags[kxVIS_CONSTRAINT] = 1;
  v.opt.label = kxLABEL_CONSTRAINT;
  v.add(m, d);
  ASSERT_EQ(v.scn.ngeom, 2);
  const kxvGeom& connect = v.scn.geoms[0];
  EXPECT_EQ(connect.objtype, kxOBJ_EQUALITY);
  EXPECT_EQ(connect.objid, 0);
  // The capsule joins (1.5, 0, 0) and (0, 0, 2): its midpoint is (0.75, 0, 1) and its half length
  // sqrt(2.25 + 4) / 2 = 1.25.
  expectVec(connect.pos, {0.75, 0, 1});
  EXPECT_NEAR(connect.size[2], std::sqrt(1.5 * 1.5 + 4) / 2, 1e-6);
  EXPECT_STREQ(connect.label, "equality 0");
  const kxvGeom& distance = v.scn.geoms[1];
  EXPECT_EQ(distance.objid, 2);
  expectVec(distance.pos, {3, 0, 0});
  EXPECT_NEAR(distance.size[2], 0.15, 1e-6);  // half of the violation 0.5 - 0.2
}

//---------------------------------- contacts ----------------------------------

// The world plane (geom 0) and boxes on bodies 1 (geom 1) and 2 (geom 2).
struct ContactScene {
  // Kinematics alone is run and the contacts are then written by hand, so the expected arrows do
  // not depend on collision detection or the solver. Running a later stage after this could
  // overwrite them.
  ContactScene() : s(build()) {
    kx_kinematics(s.m, s.d);
    s.d->ncon = 3;
    kxContact* c = s.d->contact;
    // 0: frictionless, plane against box 1, normal +z, force 2.
    c[0].geom1 = 0;
    c[0].geom2 = 1;
    c[0].dim = 1;
    c[0].efc_address = 0;
    setFrame(c[0].frame, {0, 0, 1}, {1, 0, 0}, {0, 1, 0});
    s.d->efc_force[0] = 2;
    // 1: box 2 against box 1 (geom2's body smaller: arrows reversed),
    // normal +x, force (3, 4, 0) under elliptic cones.
    c[1].geom1 = 2;
    c[1].geom2 = 1;
    c[1].dim = 3;
    // The rows start after the single one of contact 0. With dimension 3 they are 1 to 3: the
    // normal force 3, the first friction force 4 and the second left at zero.
    c[1].efc_address = 1;
    c[1].pos[0] = 1;
    setFrame(c[1].frame, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
    s.d->efc_force[1] = 3;
    s.d->efc_force[2] = 4;
    // 2: no constraint rows.
    c[2].geom1 = 0;
    c[2].geom2 = 2;
    c[2].dim = 3;
    c[2].efc_address = -1;
    // Under elliptic cones the rows are the force components themselves. The pyramidal test
    // switches the solver, which changes how the same rows are read.
    s.m->opt.solver = kxSOL_ELLIPTIC;
  }
  static kxModel* build() {
    ModelBuilder b;
    b.geom(0, kxGEOM_PLANE, {0, 0, 0}, kIdentity, {1, 1, 0.1});
    for (int i = 0; i < 2; i++) {
      int body = b.body(0, {0.5 * i, 0, 0.1});
      b.joint(body, kxJNT_FREE);
      b.geom(body, kxGEOM_BOX);
    }
    return b.build(1000, 4, 10);
  }
  // The frame is stored by rows with the normal first and the two tangents after it, the order in
  // which the force components are applied.
  static void setFrame(kxNum* f, std::vector<kxNum> n, std::vector<kxNum> t1,
                       std::vector<kxNum> t2) {
    for (int k = 0; k < 3; k++) {
      f[k] = n[k];
      f[3 + k] = t1[k];
      f[6 + k] = t2[k];
    }
  }
  Sim s;
};

TEST(VisualScene, ContactForceArrowsAndSplit) {
  ContactScene cs;
  const kxModel* m = cs.s.m;
  const kxNum scl = m->vis.map.force / m->stat.meanmass;
  const float* normal = m->vis.rgba.contactforce;
  const float* friction = m->vis.rgba.contactfriction;
  Viz v;
  v.opt.flags[kxVIS_CONTACTFORCE] = 1;
  v.opt.label = kxLABEL_CONTACTFORCE;
  v.add(m, cs.s.d, kxCAT_DECOR);
  // One arrow per contact with rows: the whole force.
  ASSERT_EQ(v.scn.ngeom, 2);
  const kxvGeom& plane = v.scn.geoms[0];
  EXPECT_EQ(plane.type, kxGEOM_ARROW);  // the world is involved
  EXPECT_NEAR(plane.size[2], 2 * scl, 1e-7);
  expectVec(axis(&plane, 2), {0, 0, 1});
  EXPECT_STREQ(plane.label, "2");
  const kxvGeom& boxes = v.scn.geoms[1];
  // Both bodies can move here, so the arrow is the ARROW2 type, unlike the contact with the world.
  EXPECT_EQ(boxes.type, kxGEOM_ARROW2);
  EXPECT_NEAR(boxes.size[2], 5 * scl, 1e-7);
  // The force (3, 4, 0) has length 5. Its direction (0.6, 0.8, 0) is negated because geom 2's body
  // comes before geom 1's in this contact.
  expectVec(axis(&boxes, 2), {-0.6, -0.8, 0});
  expectVec(boxes.pos, {1, 0, 0});
  expectVec(boxes.rgba, {normal[0], normal[1], normal[2], normal[3]});
  EXPECT_STREQ(boxes.label, "5");

  // Split: the frictionless contact keeps one arrow, the other gets two.
  v.opt.flags[kxVIS_CONTACTSPLIT] = 1;
  v.add(m, cs.s.d, kxCAT_DECOR);
  ASSERT_EQ(v.scn.ngeom, 3);
  EXPECT_NEAR(v.scn.geoms[0].size[2], 2 * scl, 1e-7);
  const kxvGeom& n = v.scn.geoms[1];
  const kxvGeom& t = v.scn.geoms[2];
  EXPECT_NEAR(n.size[2], 3 * scl, 1e-7);
  expectVec(axis(&n, 2), {-1, 0, 0});
  expectVec(n.rgba, {normal[0], normal[1], normal[2], normal[3]});
  // After the split the normal arrow still shows the total force, 5, rather than its own 3, and
  // the friction arrow has no label.
  EXPECT_STREQ(n.label, "5");
  EXPECT_NEAR(t.size[2], 4 * scl, 1e-7);
  expectVec(axis(&t, 2), {0, -1, 0});
  expectVec(t.rgba, {friction[0], friction[1], friction[2], friction[3]});
  EXPECT_STREQ(t.label, "");
}

TEST(VisualScene, PyramidalForcesAreDecodedAndContactPointsFollowTheFrame) {
  ContactScene cs;
  kxModel* m = cs.s.m;
  kxData* d = cs.s.d;
  // With this solver the force rows are read as pyramid edges, so contact 1 now takes four rows
  // instead of three.
  m->opt.solver = kxSOL_PGS;
  // Pyramid (1, 0, 0.5, 0.5) with mu 0.5: normal 2, friction (0.5, 0).
  d->contact[1].friction[0] = d->contact[1].friction[1] = 0.5;
  const kxNum pyramid[4] = {1, 0, 0.5, 0.5};
  // The edges go to rows 1 to 4. Their sum 1 + 0 + 0.5 + 0.5 = 2 is the normal force, and the
  // differences of the pairs times mu give the friction: (1 - 0) * 0.5 = 0.5 and (0.5 - 0.5) * 0.5
  // = 0.
  std::copy(pyramid, pyramid + 4, d->efc_force + 1);
  Viz v;
  v.opt.flags[kxVIS_CONTACTFORCE] = 1;
  v.opt.flags[kxVIS_CONTACTPOINT] = 1;
  v.add(m, d, kxCAT_DECOR);
  // point, arrow of contact 0; point, arrow of contact 1
  ASSERT_EQ(v.scn.ngeom, 4);
  const kxvGeom& point = v.scn.geoms[2];
  EXPECT_EQ(point.type, kxGEOM_CYLINDER);
  // The contact frame lists the normal first, but a cylinder's axis is its z column. The columns
  // are therefore tangent, tangent, normal, which lays the disc flat against the contact surface.
  expectVec(axis(&point, 0), {0, 1, 0});
  expectVec(axis(&point, 1), {0, 0, 1});
  expectVec(axis(&point, 2), {1, 0, 0});
  const kxNum contactwidth = m->vis.scale.contactwidth * m->stat.meansize;
  EXPECT_NEAR(point.size[0], contactwidth, 1e-7);
  const kxvGeom& arrow = v.scn.geoms[3];
  const kxNum scl = m->vis.map.force / m->stat.meanmass;
  // The whole force has length sqrt(2^2 + 0.5^2) = sqrt(4.25). Using the raw edge forces would
  // give sqrt(1.5) instead.
  EXPECT_NEAR(arrow.size[2], std::sqrt(4.25) * scl, 1e-7);
}

}  // namespace
