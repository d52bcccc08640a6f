// Structural validation of a whole model (engine/model_check.h).
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "engine/full_model.h"
#include "engine/io_test_support.h"
#include "fixtures/model_builder.h"
#include "model_check.h"

namespace kxtest {
namespace {

// Runs the structural validator over sound models, over a table of single faults, and over data
// blocks that overlap. Two tests share the fault table: one calls the validator directly on a
// changed model, the other saves that model and expects loading it to fail with the matching text.
// Both build a fresh full model for each entry, because an entry changes the model in place. The
// last test builds its own models, in which each block is in range by itself but the blocks
// together claim far more than the data holds.
class ModelCheck : public IoTest {};

// The validator returns null for a sound model and a message otherwise. Mapping null to an empty
// string lets the tests compare by content rather than by pointer, and lets a failed comparison
// print the text.
std::string check(const kxModel* m) {
  const char* msg = kx_validateModel(m);
  return msg ? msg : "";
}

// ... and a model without the world body does not.
TEST_F(ModelCheck, SoundModelsPass) {
  // The list is built in full before the first check, so all five models exist at once. The loop
  // owns them and deletes each after its check.
  for (kxModel* m : {makeHingeChain(1), makeHingeChain(6), makeMixedTree(), makeHumanoidTree(),
                     makeFullModel()}) {
    EXPECT_EQ(check(m), "");
    kx_deleteModel(m);
  }
  // Sizes of zero are accepted when the model is made, so this one allocates normally and is
  // refused only by the validator. Creating a model and validating it are separate steps with
  // different rules.
  kxModel* empty = kx_makeModel(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(check(empty), "Invalid model: nbody is 0: a model needs the world body");
  kx_deleteModel(empty);
  // Null is an ordinary input for the validator, answered with a message of its own.
  EXPECT_EQ(check(nullptr), "Invalid model: model is null");
}

// One change to the full model, and the message that names the field.
struct Case {
  // The complete expected text, compared exactly. It names the field the validator reports, which
  // need not be the field that was changed: raising text_size[0] to 7 is reported as text_adr,
  // because the start and length together overrun the data, while a text_size of 0 is reported as
  // text_size.
  const char* message;
  // Applied to a freshly built full model. It overwrites values but never reallocates, so changing
  // a count such as nM or nsensordata leaves the arrays as they were and only makes the numbers
  // disagree.
  std::function<void(kxModel*)> mutate;
};

// The table is a function-local static, built on the first call and shared by reference
// afterwards, so references to its entries stay valid for the whole run. An entry added here is
// picked up by both tests that loop over it, so its fault must be one that LoadReportsTheField can
// also handle.
const std::vector<Case>& cases() {
  // Many entries sit right at a limit. The full model has body ids 0 to 3, so jnt_bodyid 4 is the
  // first bad value, and -1 or -2 tests the lower side. Others pick values whose product
  // overflows: INT_MAX rows by INT_MAX columns would wrap to 1 in 32 bits and look like a tiny
  // height field, so the entry passes only if the size is computed more widely. Where a change
  // breaks several rules, the text is that of the rule reported first, so reordering the
  // validator's checks can change what belongs here.
  static const std::vector<Case> kCases = {
      // sizes
      {"Invalid model: nuserdata negative", [](kxModel* m) { m->nuserdata = -1; }},
      {"Invalid model: nstack negative", [](kxModel* m) { m->nstack = -5; }},
      {"Invalid model: nbuffer does not match the sizes", [](kxModel* m) { m->nbuffer += 8; }},
      {"Invalid model: nM does not match the dof tree", [](kxModel* m) { m->nM++; }},
      {"Invalid model: nmocap does not match body_mocapid", [](kxModel* m) { m->nmocap = 2; }},
      {"Invalid model: sensor_adr out of range", [](kxModel* m) { m->nsensordata--; }},
      // options
      {"Invalid model: opt.solver out of range", [](kxModel* m) { m->opt.solver = 7; }},
      {"Invalid model: opt.integrator out of range", [](kxModel* m) { m->opt.integrator = -1; }},
      {"Invalid model: opt.collision out of range", [](kxModel* m) { m->opt.collision = 3; }},
      {"Invalid model: opt.impedance out of range", [](kxModel* m) { m->opt.impedance = 4; }},
      {"Invalid model: opt.reference out of range", [](kxModel* m) { m->opt.reference = 2; }},
      {"Invalid model: opt.iterations negative", [](kxModel* m) { m->opt.iterations = -1; }},
      {"Invalid model: opt.mpr_iterations negative",
       [](kxModel* m) { m->opt.mpr_iterations = -1; }},
      // bodies
      {"Invalid model: body_parentid out of range", [](kxModel* m) { m->body_parentid[0] = 1; }},
      {"Invalid model: body_parentid out of range", [](kxModel* m) { m->body_parentid[2] = 2; }},
      {"Invalid model: body_rootid out of range", [](kxModel* m) { m->body_rootid[1] = 4; }},
      {"Invalid model: body_weldid out of range", [](kxModel* m) { m->body_weldid[1] = -1; }},
      {"Invalid model: body_mocapid out of range", [](kxModel* m) { m->body_mocapid[3] = 1; }},
      {"Invalid model: body_mocapid out of range", [](kxModel* m) { m->body_mocapid[0] = -2; }},
      {"Invalid model: body_jntadr out of range", [](kxModel* m) { m->body_jntadr[2] = 2; }},
      {"Invalid model: body_jntnum out of range", [](kxModel* m) { m->body_jntnum[0] = -1; }},
      {"Invalid model: body_jntadr does not match jnt_bodyid",
       [](kxModel* m) { m->body_jntadr[1] = 1; }},
      {"Invalid model: body_dofadr out of range", [](kxModel* m) { m->body_dofnum[2] = 5; }},
      {"Invalid model: body_geomadr out of range", [](kxModel* m) { m->body_geomadr[2] = 4; }},
      // an element its body does not list (the free joint of b1, a dof and a
      // geom of b2): kinematics would leave its frame unwritten
      {"Invalid model: jnt_bodyid does not match body_jntadr",
       [](kxModel* m) { m->body_jntnum[1] = 0; }},
      {"Invalid model: dof_bodyid does not match body_dofadr",
       [](kxModel* m) { m->body_dofnum[2] = 3; }},
      {"Invalid model: geom_bodyid does not match body_geomadr",
       [](kxModel* m) { m->body_geomnum[0] = 1; }},
      // joints and dofs
      {"Invalid model: jnt_type out of range", [](kxModel* m) { m->jnt_type[0] = 4; }},
      {"Invalid model: jnt_qposadr out of range", [](kxModel* m) { m->jnt_qposadr[1] = 9; }},
      {"Invalid model: jnt_qposadr out of range", [](kxModel* m) { m->jnt_qposadr[2] = -1; }},
      {"Invalid model: jnt_dofadr out of range", [](kxModel* m) { m->jnt_dofadr[0] = 5; }},
      {"Invalid model: jnt_bodyid out of range", [](kxModel* m) { m->jnt_bodyid[0] = 4; }},
      {"Invalid model: dof_jntid out of range", [](kxModel* m) { m->dof_jntid[3] = 3; }},
      {"Invalid model: jnt_dofadr does not match dof_jntid",
       [](kxModel* m) { m->dof_jntid[3] = 1; }},
      // the ball made a hinge: its last two dofs belong to no joint's range
      {"Invalid model: dof_jntid does not match jnt_dofadr",
       [](kxModel* m) { m->jnt_type[1] = kxJNT_HINGE; }},
      {"Invalid model: dof_bodyid out of range", [](kxModel* m) { m->dof_bodyid[0] = 9; }},
      {"Invalid model: dof_parentid out of range", [](kxModel* m) { m->dof_parentid[4] = 4; }},
      {"Invalid model: dof_Madr does not match the dof tree", [](kxModel* m) { m->dof_Madr[2]++; }},
      // geoms, sites, cameras, lights
      {"Invalid model: geom_type out of range", [](kxModel* m) { m->geom_type[2] = 8; }},
      {"Invalid model: geom_condim out of range", [](kxModel* m) { m->geom_condim[0] = 2; }},
      {"Invalid model: geom_bodyid out of range", [](kxModel* m) { m->geom_bodyid[0] = -1; }},
      {"Invalid model: geom_dataid out of range", [](kxModel* m) { m->geom_dataid[3] = 2; }},
      {"Invalid model: geom_dataid out of range", [](kxModel* m) { m->geom_dataid[1] = 1; }},
      {"Invalid model: geom_dataid out of range", [](kxModel* m) { m->geom_dataid[2] = 0; }},
      {"Invalid model: geom_matid out of range", [](kxModel* m) { m->geom_matid[0] = 2; }},
      {"Invalid model: site_type out of range", [](kxModel* m) { m->site_type[0] = -1; }},
      {"Invalid model: site_bodyid out of range", [](kxModel* m) { m->site_bodyid[1] = 4; }},
      {"Invalid model: site_matid out of range", [](kxModel* m) { m->site_matid[1] = -2; }},
      {"Invalid model: cam_mode out of range", [](kxModel* m) { m->cam_mode[0] = 5; }},
      {"Invalid model: cam_targetbodyid out of range",
       [](kxModel* m) { m->cam_targetbodyid[0] = 4; }},
      {"Invalid model: light_bodyid out of range", [](kxModel* m) { m->light_bodyid[0] = -1; }},
      {"Invalid model: light_mode out of range", [](kxModel* m) { m->light_mode[0] = 7; }},
      // meshes
      {"Invalid model: mesh_vertadr out of range", [](kxModel* m) { m->mesh_vertadr[1] = 5; }},
      {"Invalid model: mesh_vertnum out of range", [](kxModel* m) { m->mesh_vertnum[1] = 0; }},
      {"Invalid model: mesh_faceadr out of range", [](kxModel* m) { m->mesh_faceadr[1] = 5; }},
      {"Invalid model: mesh_face out of range", [](kxModel* m) { m->mesh_face[14] = 3; }},
      {"Invalid model: mesh_face out of range", [](kxModel* m) { m->mesh_face[0] = -1; }},
      {"Invalid model: mesh_graphadr out of range", [](kxModel* m) { m->mesh_graphadr[1] = 37; }},
      {"Invalid model: mesh_graph has a bad vertex or face count",
       [](kxModel* m) { m->mesh_graph[0] = 0; }},
      {"Invalid model: mesh_graph block exceeds nmeshgraph",
       [](kxModel* m) { m->mesh_graph[1] = 5; }},
      {"Invalid model: mesh_graph edge address out of range",
       [](kxModel* m) { m->mesh_graph[5] = 16; }},
      {"Invalid model: mesh_graph vertex id out of range",
       [](kxModel* m) { m->mesh_graph[9] = 4; }},
      {"Invalid model: mesh_graph edge out of range", [](kxModel* m) { m->mesh_graph[10] = 4; }},
      {"Invalid model: mesh_graph edge list not terminated",
       [](kxModel* m) { m->mesh_graph[25] = 0; }},
      {"Invalid model: mesh_graph face out of range", [](kxModel* m) { m->mesh_graph[37] = 4; }},
      // height fields, textures, materials
      {"Invalid model: hfield_adr out of range", [](kxModel* m) { m->hfield_adr[0] = 1; }},
      {"Invalid model: hfield_nrow out of range", [](kxModel* m) { m->hfield_nrow[0] = 0; }},
      {"Invalid model: hfield_adr out of range",
       [](kxModel* m) { m->hfield_nrow[0] = m->hfield_ncol[0] = INT_MAX; }},
      {"Invalid model: tex_type out of range", [](kxModel* m) { m->tex_type[0] = 3; }},
      {"Invalid model: tex_adr out of range", [](kxModel* m) { m->tex_width[0] = 3; }},
      {"Invalid model: tex_adr out of range",
       [](kxModel* m) { m->tex_width[0] = m->tex_height[0] = INT_MAX; }},
      {"Invalid model: tex_width out of range", [](kxModel* m) { m->tex_width[0] = -2; }},
      {"Invalid model: mat_texid out of range", [](kxModel* m) { m->mat_texid[1] = 1; }},
      // pairs, equalities
      {"Invalid model: pair_dim out of range", [](kxModel* m) { m->pair_dim[0] = 5; }},
      {"Invalid model: pair_geom2 out of range", [](kxModel* m) { m->pair_geom2[0] = 4; }},
      {"Invalid model: eq_type out of range", [](kxModel* m) { m->eq_type[0] = 5; }},
      {"Invalid model: eq_obj1id out of range", [](kxModel* m) { m->eq_obj1id[0] = 4; }},
      {"Invalid model: eq_obj2id out of range", [](kxModel* m) { m->eq_obj2id[1] = -2; }},
      {"Invalid model: eq_obj1id out of range", [](kxModel* m) { m->eq_obj1id[2] = 3; }},
      {"Invalid model: eq_obj1id out of range", [](kxModel* m) { m->eq_obj1id[3] = 2; }},
      {"Invalid model: eq_obj2id out of range", [](kxModel* m) { m->eq_obj2id[4] = -1; }},
      // tendons
      {"Invalid model: tendon_adr out of range", [](kxModel* m) { m->tendon_adr[1] = 2; }},
      {"Invalid model: tendon_num out of range", [](kxModel* m) { m->tendon_num[0] = -1; }},
      {"Invalid model: tendon_matid out of range", [](kxModel* m) { m->tendon_matid[0] = 2; }},
      {"Invalid model: wrap_type out of range", [](kxModel* m) { m->wrap_type[3] = 6; }},
      {"Invalid model: wrap_objid out of range", [](kxModel* m) { m->wrap_objid[0] = 3; }},
      {"Invalid model: wrap_objid out of range", [](kxModel* m) { m->wrap_objid[1] = 3; }},
      {"Invalid model: wrap_objid out of range", [](kxModel* m) { m->wrap_objid[2] = 4; }},
      {"Invalid model: wrap_prm side site out of range", [](kxModel* m) { m->wrap_prm[2] = 3; }},
      {"Invalid model: wrap_type does not form a valid tendon path",
       [](kxModel* m) { m->wrap_type[5] = kxWRAP_PULLEY; }},
      {"Invalid model: wrap_type does not form a valid tendon path",
       [](kxModel* m) {
         // Two writes make up this one fault: the last type is changed together with its object
         // id, and the expected text concerns the form of the path, not wrap_objid.
         m->wrap_type[6] = kxWRAP_PULLEY;
         m->wrap_objid[6] = 0;
       }},
      {"Invalid model: wrap_type does not form a valid tendon path",
       [](kxModel* m) { m->wrap_type[1] = kxWRAP_CYLINDER; }},
      {"Invalid model: wrap_type does not form a valid tendon path",
       [](kxModel* m) { m->wrap_type[3] = kxWRAP_JOINT; }},
      {"Invalid model: wrap_type does not form a valid tendon path",
       [](kxModel* m) { m->wrap_type[0] = kxWRAP_PULLEY; }},
      // actuators
      {"Invalid model: actuator_trntype out of range",
       [](kxModel* m) { m->actuator_trntype[0] = 5; }},
      {"Invalid model: actuator_trnid out of range", [](kxModel* m) { m->actuator_trnid[0] = 3; }},
      {"Invalid model: actuator_trnid out of range", [](kxModel* m) { m->actuator_trnid[2] = 2; }},
      {"Invalid model: actuator_trnid out of range", [](kxModel* m) { m->actuator_trnid[7] = 3; }},
      {"Invalid model: actuator_dyntype does not match na (actuators with dynamics come last)",
       [](kxModel* m) { m->actuator_dyntype[0] = kxDYN_FILTER; }},
      {"Invalid model: actuator_dyntype does not match na (actuators with dynamics come last)",
       [](kxModel* m) { m->actuator_dyntype[4] = kxDYN_NONE; }},
      {"Invalid model: actuator_gaintype out of range",
       [](kxModel* m) { m->actuator_gaintype[1] = 2; }},
      {"Invalid model: actuator_biastype out of range",
       [](kxModel* m) { m->actuator_biastype[1] = 3; }},
      // sensors
      {"Invalid model: sensor_type out of range", [](kxModel* m) { m->sensor_type[0] = 29; }},
      {"Invalid model: sensor_objtype out of range",
       [](kxModel* m) { m->sensor_objtype[0] = kxOBJ_BODY; }},
      {"Invalid model: sensor_objtype out of range",
       [](kxModel* m) { m->sensor_objtype[2] = kxOBJ_LIGHT; }},
      {"Invalid model: sensor_objtype out of range", [](kxModel* m) { m->sensor_objtype[5] = 0; }},
      {"Invalid model: sensor_objid out of range", [](kxModel* m) { m->sensor_objid[3] = 3; }},
      {"Invalid model: sensor_objid is a joint of the wrong type",
       [](kxModel* m) { m->sensor_objid[1] = 2; }},
      {"Invalid model: sensor_objid is a joint of the wrong type",
       [](kxModel* m) { m->sensor_objid[0] = 0; }},
      {"Invalid model: sensor_dim out of range", [](kxModel* m) { m->sensor_dim[0] = 0; }},
      {"Invalid model: sensor_dim out of range",
       [](kxModel* m) { m->sensor_datatype[5] = kxDATATYPE_QUAT; }},
      {"Invalid model: sensor_datatype out of range",
       [](kxModel* m) { m->sensor_datatype[1] = kxDATATYPE_AXIS; }},
      {"Invalid model: sensor_needstage out of range",
       [](kxModel* m) { m->sensor_needstage[3] = kxSTAGE_POS; }},
      {"Invalid model: sensor_needstage out of range",
       [](kxModel* m) { m->sensor_needstage[5] = 4; }},
      {"Invalid model: sensor_dim out of range", [](kxModel* m) { m->sensor_dim[5] = -1; }},
      // custom data
      {"Invalid model: numeric_adr out of range", [](kxModel* m) { m->numeric_adr[1] = 3; }},
      {"Invalid model: numeric_size out of range", [](kxModel* m) { m->numeric_size[0] = -1; }},
      {"Invalid model: text_size out of range", [](kxModel* m) { m->text_size[0] = 0; }},
      {"Invalid model: text_data not terminated", [](kxModel* m) { m->text_data[5] = '!'; }},
      {"Invalid model: text_adr out of range", [](kxModel* m) { m->text_size[0] = 7; }},
      {"Invalid model: tuple_adr out of range", [](kxModel* m) { m->tuple_size[0] = 4; }},
      {"Invalid model: tuple_objtype out of range", [](kxModel* m) { m->tuple_objtype[0] = 0; }},
      {"Invalid model: tuple_objid out of range", [](kxModel* m) { m->tuple_objid[2] = 8; }},
      // names
      {"Invalid model: names not terminated", [](kxModel* m) { m->names[m->nnames - 1] = 'x'; }},
      {"Invalid model: name_bodyadr out of range",
       [](kxModel* m) { m->name_bodyadr[3] = m->nnames; }},
      {"Invalid model: name_tupleadr out of range", [](kxModel* m) { m->name_tupleadr[0] = -1; }},
      {"Invalid model: name_sensoradr out of range",
       [](kxModel* m) { m->name_sensoradr[7] = INT_MAX; }},
  };
  return kCases;
}

TEST_F(ModelCheck, EachFaultNamesItsField) {
  for (std::size_t i = 0; i < cases().size(); i++) {
    // A reference is enough, since the table outlives the loop.
    const Case& c = cases()[i];
    // The index is part of the trace because many entries share the same message. "wrap_objid out
    // of range" alone appears three times, so the text would not tell which change failed.
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.message);
    // Built anew on every pass, so one entry's damage can't hide or cause the next one's message.
    kxModel* m = makeFullModel();
    c.mutate(m);
    EXPECT_EQ(check(m), c.message);
    // The model is deleted with its fault still in place, so deletion has to cope with every
    // change in the table.
    kx_deleteModel(m);
  }
}

// The reader reports the same text as a fatal error, after releasing the
// model.
TEST_F(ModelCheck, LoadReportsTheField) {
  // Every entry takes one of three routes. The nbuffer entry fails while saving, negative sizes
  // are refused by the loader under a different text, and the rest are saved, loaded and reported
  // with the validator's own message.
  for (std::size_t i = 0; i < cases().size(); i++) {
    const Case& c = cases()[i];
    SCOPED_TRACE(c.message);
    kxModel* m = makeFullModel();
    c.mutate(m);
    // A model whose sizes disagree with its buffer cannot be saved at all.
    if (kx_validateModel(m) && std::string(c.message).find("nbuffer") != std::string::npos) {
      // errorOf runs the call and hands back the error text it raised, so here it is saving, not
      // loading, that is expected to fail.
      EXPECT_EQ(errorOf([&] { saveBytes(m); }), "kxModel buffer size mismatch");
      // Undoes the 8 bytes that the table entry added, so the model is deleted with its true size.
      // The two numbers must change together.
      m->nbuffer -= 8;
      kx_deleteModel(m);
      continue;
    }
    // The saved bytes hold the fault on their own, so the model can be deleted before the load is
    // tried.
    std::vector<unsigned char> bytes = saveBytes(m);
    kx_deleteModel(m);
    std::string expected = c.message;
    // Messages with this ending concern either a size or an option. Sizes get the other wording,
    // while names starting with "opt." keep the validator's text, because options are not among
    // the sizes checked when a model is made.
    const std::string suffix = " negative";
    if (expected.size() > suffix.size() &&
        expected.compare(expected.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        expected.find("opt.") == std::string::npos) {
      // Negative sizes are refused before validation, by name.
      expected = expected.substr(expected.find(": ") + 2);
      // Keeps only the word before the first space. "Invalid model: nuserdata negative" is first
      // cut to "nuserdata negative" and then becomes "Negative size 'nuserdata' in kxModel".
      expected = "Negative size '" + expected.substr(0, expected.find(' ')) + "' in kxModel";
    }
    // The first argument is null because the model comes from the byte buffer in memory. The
    // returned pointer is ignored, since only the reported error matters here.
    EXPECT_EQ(errorOf([&] { kx_loadModel(nullptr, bytes.data(), static_cast<int>(bytes.size())); }),
              expected);
  }
}

// Overlapping hostile blocks are refused without walking each of them.
TEST_F(ModelCheck, OverlappingBlocksAreBounded) {
  // 20000 meshes, each claiming all 20000 faces.
  const int n = 20000;
  // Counting from zero, the arguments at 10, 11 and 12 set 20000 meshes, 3 vertices and 20000
  // faces, the one at 4 sets a single body, and the last gives two bytes of names.
  kxModel* m = kx_makeModel(0, 0, 0, 0, 1, 0, 0, 0, 0, 0, n, 3, n, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2);
  m->name_bodyadr[0] = 0;
  for (int i = 0; i < n; i++) {
    // The buffer starts zero-filled, so every mesh begins at vertex 0 and face 0. All of them
    // share the same three vertices and the same faces, and each range fits the data when looked
    // at alone.
    m->mesh_vertnum[i] = 3;
    m->mesh_facenum[i] = n;
    // Marks the mesh as having no graph. The zero left by the fill would instead point at a block
    // in graph data that has no entries.
    m->mesh_graphadr[i] = -1;
    m->name_meshadr[i] = 0;
  }
  // A steady clock is used because it never jumps when the system time is adjusted.
  const auto start = std::chrono::steady_clock::now();
  // Together the meshes claim 20000 * 20000 = 400 million faces against 20000 stored. Comparing
  // the running sum with the data size finds this without visiting the faces, which is what the
  // one-second limit below guards.
  EXPECT_EQ(check(m), "Invalid model: mesh_facenum add up to more than the data");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  kx_deleteModel(m);

  // 1000 tendons over the same 1000 wraps.
  m = kx_makeModel(0, 0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1000, 1000, 0,
                   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2);
  // Both sites are made valid, so the tendons are the only fault. The material must be set to -1,
  // meaning none, because the zero-filled value would name material 0 in a model without
  // materials.
  m->site_bodyid[0] = m->site_bodyid[1] = 0;
  m->site_matid[0] = m->site_matid[1] = -1;
  // One index serves both tendons and wraps because there are 1000 of each. Every tendon keeps
  // start address 0 from the zero fill and spans all the wraps, and each wrap is a site with
  // object id 0.
  for (int t = 0; t < 1000; t++) {
    m->tendon_num[t] = 1000;
    m->tendon_matid[t] = -1;
    m->wrap_type[t] = kxWRAP_SITE;
  }
  // The tendons claim 1000 * 1000 = 1000000 wraps while 1000 exist, so the sum is refused even
  // though each tendon fits by itself.
  EXPECT_EQ(check(m), "Invalid model: tendon_num add up to more than the data");
  kx_deleteModel(m);
}

}  // namespace
}  // namespace kxtest
