// A small model with at least one object of every kind, built by hand with
// kx_makeModel: bodies with free, ball and hinge joints and a mocap body,
// geoms of primitive, mesh and height-field type, sites, a camera, a light,
// two meshes (one with a convex-hull graph), a height field, a texture,
// materials, a pair and an exclude, equalities of every type, a fixed and a
// spatial tendon (sphere wrap with side site, pulley), actuators of every
// transmission with the last two dynamic, sensors, numerics, a text, a
// tuple, a keyframe, user parameters and names. Every value array is filled
// with distinct numbers, so that a byte-wise comparison means something.
// Header-only: used by the model file and validation tests and by the fuzz
// seed generator.
#ifndef KIVARO_TESTS_ENGINE_FULL_MODEL_H_
#define KIVARO_TESTS_ENGINE_FULL_MODEL_H_

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "kivaro.h"

namespace kxtest {

inline kxModel* makeFullModel() {
  // Names: the model's own first, then one per object.
  std::string names("full");
  names.push_back('\0');
  auto name = [&names](const std::string& n) {
    int adr = static_cast<int>(names.size());
    names += n;
    names.push_back('\0');
    return adr;
  };
  std::vector<int> adr;
  const char* objects[] = {
      "world", "b1", "b2", "mocap", "free", "ball", "hinge", "plane", "terrain", "ball_g",
      "tet_g", "s0", "s1", "s2",    "cam",  "lamp", "tet",   "tri",   "hf",      "tex",
      "m0",    "m1", "e0", "e1",    "e2",   "e3",   "e4",    "fixed", "spatial", "a0",
      "a1",    "a2", "a3", "a4",    "jp",   "bq",   "fp",    "touch", "af",      "user",
      "sc",    "tp", "n0", "n1",    "txt",  "tup"};
  for (const char* o : objects) {
    adr.push_back(name(o));
  }

  const int nq = 12, nv = 10, nu = 5, na = 2, nbody = 4, njnt = 3, ngeom = 4, nsite = 3;
  const int ncam = 1, nlight = 1, nmesh = 2, nmeshvert = 7, nmeshface = 5, nmeshgraph = 38;
  const int nhfield = 1, nhfielddata = 6, ntex = 1, ntexdata = 12, nmat = 2, npair = 1;
  const int nexclude = 1, neq = 5, ntendon = 2, nwrap = 7, nsensor = 8, nnumeric = 2;
  const int nnumericdata = 5, ntext = 1, ntextdata = 6, ntuple = 1, ntupledata = 3, nkey = 1;
  kxModel* m =
      kx_makeModel(nq, nv, nu, na, nbody, njnt, ngeom, nsite, ncam, nlight, nmesh, nmeshvert,
                   nmeshface, nmeshgraph, nhfield, nhfielddata, ntex, ntexdata, nmat, npair,
                   nexclude, neq, ntendon, nwrap, nsensor, nnumeric, nnumericdata, ntext, ntextdata,
                   ntuple, ntupledata, nkey, 1, 2, 1, 0, 1, 2, 2, static_cast<int>(names.size()));
  if (!m) {
    return nullptr;
  }

  // Distinct values in every kxNum, float and kxByte array first; the index
  // arrays and index-like numbers are set below.
  int counter = 1;
#define KX_FILL_(type, field, rows, cols)                             \
  {                                                                   \
    const long n = static_cast<long>(rows) * static_cast<long>(cols); \
    for (long i = 0; i < n; i++) {                                    \
      if (std::is_same<type, kxNum>::value)                           \
        reinterpret_cast<kxNum*>(m->field)[i] = 0.25 * counter;       \
      if (std::is_same<type, float>::value)                           \
        reinterpret_cast<float*>(m->field)[i] = 0.5f * counter;       \
      if (std::is_same<type, kxByte>::value)                          \
        reinterpret_cast<kxByte*>(m->field)[i] = counter & 1;         \
      counter++;                                                      \
    }                                                                 \
  }
  {
    const int nuser_body = m->nuser_body, nuser_jnt = m->nuser_jnt, nuser_geom = m->nuser_geom;
    const int nuser_site = m->nuser_site, nuser_tendon = m->nuser_tendon;
    const int nuser_actuator = m->nuser_actuator, nuser_sensor = m->nuser_sensor;
    const int nnames = m->nnames;
    (void)nuser_site;
    (void)nnames;
    KX_MODEL_ARRAYS(KX_FILL_)
  }
#undef KX_FILL_
  std::memcpy(m->names, names.data(), names.size());

  // Bodies: world; b1 free below the world; b2 with ball and hinge below b1;
  // a mocap body below the world.
  const int parent[4] = {0, 0, 1, 0}, root[4] = {0, 1, 1, 3}, weld[4] = {0, 1, 2, 0};
  const int jntadr[4] = {-1, 0, 1, -1}, jntnum[4] = {0, 1, 2, 0};
  const int dofadr[4] = {-1, 0, 6, -1}, dofnum[4] = {0, 6, 4, 0};
  const int geomadr[4] = {0, 2, 3, -1}, geomnum[4] = {2, 1, 1, 0};
  for (int i = 0; i < nbody; i++) {
    m->body_parentid[i] = parent[i];
    m->body_rootid[i] = root[i];
    m->body_weldid[i] = weld[i];
    m->body_mocapid[i] = i == 3 ? 0 : -1;
    m->body_jntadr[i] = jntadr[i];
    m->body_jntnum[i] = jntnum[i];
    m->body_dofadr[i] = dofadr[i];
    m->body_dofnum[i] = dofnum[i];
    m->body_geomadr[i] = geomadr[i];
    m->body_geomnum[i] = geomnum[i];
    m->name_bodyadr[i] = adr[i];
  }

  // Joints and dofs: one chain of 10 dofs.
  const int jtype[3] = {kxJNT_FREE, kxJNT_BALL, kxJNT_HINGE}, jbody[3] = {1, 2, 2};
  const int qposadr[3] = {0, 7, 11}, jdofadr[3] = {0, 6, 9};
  for (int j = 0; j < njnt; j++) {
    m->jnt_type[j] = jtype[j];
    m->jnt_bodyid[j] = jbody[j];
    m->jnt_qposadr[j] = qposadr[j];
    m->jnt_dofadr[j] = jdofadr[j];
    m->name_jntadr[j] = adr[4 + j];
  }
  int nM = 0;
  for (int v = 0; v < nv; v++) {
    m->dof_jntid[v] = v < 6 ? 0 : v < 9 ? 1 : 2;
    m->dof_bodyid[v] = v < 6 ? 1 : 2;
    m->dof_parentid[v] = v - 1;
    m->dof_Madr[v] = nM;
    nM += v + 1;
  }

  // Geoms: plane and height field on the world, a sphere on b1, a mesh on b2.
  const int gtype[4] = {kxGEOM_PLANE, kxGEOM_HFIELD, kxGEOM_SPHERE, kxGEOM_MESH};
  const int gbody[4] = {0, 0, 1, 2}, gdata[4] = {-1, 0, -1, 0}, gmat[4] = {-1, 1, 0, -1};
  const int condim[4] = {3, 1, 4, 6};
  for (int g = 0; g < ngeom; g++) {
    m->geom_type[g] = gtype[g];
    m->geom_bodyid[g] = gbody[g];
    m->geom_dataid[g] = gdata[g];
    m->geom_matid[g] = gmat[g];
    m->geom_condim[g] = condim[g];
    m->geom_contype[g] = m->geom_conaffinity[g] = 1;
    m->name_geomadr[g] = adr[7 + g];
  }
  const int sbody[3] = {1, 2, 0};
  for (int s = 0; s < nsite; s++) {
    m->site_type[s] = kxGEOM_BOX;
    m->site_bodyid[s] = sbody[s];
    m->site_matid[s] = s == 1 ? 1 : -1;
    m->name_siteadr[s] = adr[11 + s];
  }
  m->cam_mode[0] = kxCAMLIGHT_TARGETBODY;
  m->cam_bodyid[0] = 1;
  m->cam_targetbodyid[0] = 2;
  m->name_camadr[0] = adr[14];
  m->light_mode[0] = kxCAMLIGHT_FIXED;
  m->light_bodyid[0] = 0;
  m->light_targetbodyid[0] = -1;
  m->name_lightadr[0] = adr[15];

  // Meshes: a tetrahedron with its hull graph, and a triangle without.
  m->mesh_vertadr[0] = 0;
  m->mesh_vertnum[0] = 4;
  m->mesh_faceadr[0] = 0;
  m->mesh_facenum[0] = 4;
  m->mesh_graphadr[0] = 0;
  m->mesh_vertadr[1] = 4;
  m->mesh_vertnum[1] = 3;
  m->mesh_faceadr[1] = 4;
  m->mesh_facenum[1] = 1;
  m->mesh_graphadr[1] = -1;
  const int faces[15] = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3, 0, 1, 2};
  std::memcpy(m->mesh_face, faces, sizeof(faces));
  const int graph[38] = {4, 4,                                                // V, F
                         0, 4, 8, 12,                                         // edge addresses
                         0, 1, 2, 3,                                          // vertex ids
                         1, 2, 3, -1, 0, 2, 3, -1, 0, 1, 3, -1, 0, 1, 2, -1,  // edges
                         0, 2, 1, 0,  1, 3, 0, 3,  2, 1, 2, 3};               // faces
  std::memcpy(m->mesh_graph, graph, sizeof(graph));
  m->name_meshadr[0] = adr[16];
  m->name_meshadr[1] = adr[17];

  m->hfield_nrow[0] = 2;
  m->hfield_ncol[0] = 3;
  m->hfield_adr[0] = 0;
  m->name_hfieldadr[0] = adr[18];
  m->tex_type[0] = kxTEXTURE_2D;
  m->tex_width[0] = 2;
  m->tex_height[0] = 2;
  m->tex_adr[0] = 0;
  m->name_texadr[0] = adr[19];
  m->mat_texid[0] = 0;
  m->mat_texid[1] = -1;
  m->name_matadr[0] = adr[20];
  m->name_matadr[1] = adr[21];

  m->pair_dim[0] = 3;
  m->pair_geom1[0] = 2;
  m->pair_geom2[0] = 3;
  m->pair_signature[0] = (1 << 16) + 2;
  m->exclude_signature[0] = (1 << 16) + 2;

  // Equalities: connect to the world, weld of two bodies, joint, tendon,
  // distance of two geoms.
  const int etype[5] = {kxEQ_CONNECT, kxEQ_WELD, kxEQ_JOINT, kxEQ_TENDON, kxEQ_DISTANCE};
  const int obj1[5] = {1, 1, 2, 0, 2}, obj2[5] = {-1, 2, -1, -1, 3};
  for (int e = 0; e < neq; e++) {
    m->eq_type[e] = etype[e];
    m->eq_obj1id[e] = obj1[e];
    m->eq_obj2id[e] = obj2[e];
    m->name_eqadr[e] = adr[22 + e];
  }

  // Tendons: fixed on the hinge; spatial s2 - sphere (side site s0) - s1 -
  // pulley - s0 - s2.
  m->tendon_adr[0] = 0;
  m->tendon_num[0] = 1;
  m->tendon_adr[1] = 1;
  m->tendon_num[1] = 6;
  m->tendon_matid[0] = -1;
  m->tendon_matid[1] = 1;
  m->name_tendonadr[0] = adr[27];
  m->name_tendonadr[1] = adr[28];
  const int wtype[7] = {kxWRAP_JOINT,  kxWRAP_SITE, kxWRAP_SPHERE, kxWRAP_SITE,
                        kxWRAP_PULLEY, kxWRAP_SITE, kxWRAP_SITE};
  const int wobj[7] = {2, 2, 2, 1, -1, 0, 2};
  const kxNum wprm[7] = {1, 0, 0, 0, 2, 0, 0};
  for (int w = 0; w < nwrap; w++) {
    m->wrap_type[w] = wtype[w];
    m->wrap_objid[w] = wobj[w];
    m->wrap_prm[w] = wprm[w];
  }

  // Actuators: joint, tendon, site, then slider-crank and joint-in-parent
  // with activation dynamics.
  const int trntype[5] = {kxTRN_JOINT, kxTRN_TENDON, kxTRN_SITE, kxTRN_SLIDERCRANK,
                          kxTRN_JOINTINPARENT};
  const int trnid[10] = {2, -1, 0, -1, 1, -1, 0, 1, 1, -1};
  const int dyntype[5] = {kxDYN_NONE, kxDYN_NONE, kxDYN_NONE, kxDYN_INTEGRATOR, kxDYN_FILTER};
  for (int a = 0; a < nu; a++) {
    m->actuator_trntype[a] = trntype[a];
    m->actuator_dyntype[a] = dyntype[a];
    m->actuator_gaintype[a] = a == 2 ? kxGAIN_USER : kxGAIN_FIXED;
    m->actuator_biastype[a] = a == 1 ? kxBIAS_AFFINE : kxBIAS_NONE;
    m->actuator_trnid[2 * a] = trnid[2 * a];
    m->actuator_trnid[2 * a + 1] = trnid[2 * a + 1];
    m->name_actuatoradr[a] = adr[29 + a];
  }

  // Sensors, in sensordata order.
  struct Sensor {
    int type, datatype, stage, objtype, objid, dim;
  };
  const Sensor sensors[8] = {
      {kxSENS_JOINTPOS, kxDATATYPE_REAL, kxSTAGE_POS, kxOBJ_JOINT, 2, 1},
      {kxSENS_BALLQUAT, kxDATATYPE_QUAT, kxSTAGE_POS, kxOBJ_JOINT, 1, 4},
      {kxSENS_FRAMEPOS, kxDATATYPE_REAL, kxSTAGE_POS, kxOBJ_GEOM, 3, 3},
      {kxSENS_TOUCH, kxDATATYPE_REAL, kxSTAGE_ACC, kxOBJ_SITE, 0, 1},
      {kxSENS_ACTUATORFRC, kxDATATYPE_REAL, kxSTAGE_ACC, kxOBJ_ACTUATOR, 0, 1},
      {kxSENS_USER, kxDATATYPE_REAL, kxSTAGE_VEL, kxOBJ_BODY, 2, 2},
      {kxSENS_SUBTREECOM, kxDATATYPE_REAL, kxSTAGE_POS, kxOBJ_BODY, 1, 3},
      {kxSENS_TENDONPOS, kxDATATYPE_REAL, kxSTAGE_POS, kxOBJ_TENDON, 1, 1},
  };
  int sadr = 0;
  for (int s = 0; s < nsensor; s++) {
    m->sensor_type[s] = sensors[s].type;
    m->sensor_datatype[s] = sensors[s].datatype;
    m->sensor_needstage[s] = sensors[s].stage;
    m->sensor_objtype[s] = sensors[s].objtype;
    m->sensor_objid[s] = sensors[s].objid;
    m->sensor_dim[s] = sensors[s].dim;
    m->sensor_adr[s] = sadr;
    sadr += sensors[s].dim;
    m->name_sensoradr[s] = adr[34 + s];
  }

  m->numeric_adr[0] = 0;
  m->numeric_size[0] = 2;
  m->numeric_adr[1] = 2;
  m->numeric_size[1] = 3;
  m->name_numericadr[0] = adr[42];
  m->name_numericadr[1] = adr[43];
  m->text_adr[0] = 0;
  m->text_size[0] = 6;
  std::memcpy(m->text_data, "hello", 6);
  m->name_textadr[0] = adr[44];
  m->tuple_adr[0] = 0;
  m->tuple_size[0] = 3;
  const int tupletype[3] = {kxOBJ_BODY, kxOBJ_GEOM, kxOBJ_SENSOR}, tupleid[3] = {1, 3, 0};
  for (int t = 0; t < ntupledata; t++) {
    m->tuple_objtype[t] = tupletype[t];
    m->tuple_objid[t] = tupleid[t];
  }
  m->name_tupleadr[0] = adr[45];

  // The data sizes, and records that differ from the defaults.
  m->nM = nM;
  m->nemax = 10;
  m->njmax = 100;
  m->nconmax = 20;
  m->nstack = 5000;
  m->nuserdata = 3;
  m->nmocap = 1;
  m->nsensordata = sadr;
  m->opt.timestep = 0.005;
  m->opt.solver = kxSOL_CG;
  m->opt.integrator = kxINT_RK4;
  m->opt.enableflags = kxENBL_ENERGY;
  m->vis.global.offwidth = 800;
  m->vis.rgba.fog[1] = 0.25f;
  m->stat.extent = 3.5;
  return m;
}

}  // namespace kxtest

#endif  // KIVARO_TESTS_ENGINE_FULL_MODEL_H_
