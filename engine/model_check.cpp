// Structural validation of a whole kxModel (see model_check.h).
//
// The checks run in an order in which each one may rely on the ones before:
// sizes and layout first, then enumerations and plain id ranges (table
// driven), then address blocks (table driven), then the checks that index
// through ids already found in range. Every loop over the elements of an
// address block is preceded by a check that bounds its total work by the
// size of the target array, so that overlapping hostile blocks cannot turn
// a linear check into a quadratic one. Arithmetic on sizes is 64-bit.
#include "model_check.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "joint_width.h"
#include "layout.h"
#include "object_types.h"
#include "sensor_kinds.h"

namespace {

using i64 = std::int64_t;

thread_local char g_message[200];

const char* invalid(const char* field, const char* problem = "out of range") {
  std::snprintf(g_message, sizeof(g_message), "Invalid model: %s %s", field, problem);
  return g_message;
}

// v in [lo, hi)
inline bool inRange(i64 v, i64 lo, i64 hi) {
  return v >= lo && v < hi;
}

// The block [adr, adr + num) lies inside [0, total); an empty block may sit
// anywhere from -1 (none) to total. num and total are non-negative.
inline bool blockInside(i64 adr, i64 num, i64 total) {
  if (num == 0) {
    return adr >= -1 && adr <= total;
  }
  return adr >= 0 && adr <= total && num <= total - adr;
}

inline bool validCondim(int c) {
  return c == 1 || c == 3 || c == 4 || c == 6;
}

//---------------------------------- sizes and options -------------------------

const char* checkSizes(const kxModel* m) {
#define KX_CHECK_SIZE_(name) \
  if (m->name < 0)           \
    return invalid(#name, "negative");
  KX_MODEL_SIZES(KX_CHECK_SIZE_)
#undef KX_CHECK_SIZE_
  kxLayoutTotal total = kx_modelBufferTotal(m);
  if (!total.ok || total.offset != m->nbuffer) {
    return invalid("nbuffer", "does not match the sizes");
  }
  if (m->nbuffer > 0 && !m->buffer) {
    return invalid("buffer", "is null");
  }
  if (m->na > m->nu) {
    return invalid("na", "exceeds nu");
  }
  // Body 0 is the world: kinematics writes its pose and every id "0" in
  // the model means it, so a model cannot do without it.
  if (m->nbody < 1) {
    return invalid("nbody", "is 0: a model needs the world body");
  }
  return nullptr;
}

const char* checkOptions(const kxOption& opt) {
  struct Rule {
    const char* name;
    int value, lo, hi;
  };
  const Rule rules[] = {
      {"opt.integrator", opt.integrator, 0, kxINT_RK4 + 1},
      {"opt.collision", opt.collision, 0, kxCOL_DYNAMIC + 1},
      {"opt.impedance", opt.impedance, 0, kxIMP_USER + 1},
      {"opt.reference", opt.reference, 0, kxREF_USER + 1},
      {"opt.solver", opt.solver, 0, kxSOL_NEWTON + 1},
  };
  for (const Rule& r : rules) {
    if (!inRange(r.value, r.lo, r.hi)) {
      return invalid(r.name);
    }
  }
  if (opt.iterations < 0) {
    return invalid("opt.iterations", "negative");
  }
  if (opt.mpr_iterations < 0) {
    return invalid("opt.mpr_iterations", "negative");
  }
  return nullptr;
}

//---------------------------------- tables ------------------------------------

// Plain ranges: enumerations and ids that need nothing but a bound.
const char* checkRanges(const kxModel* m) {
  struct Range {
    const char* name;
    const int* data;
    i64 count;
    i64 lo, hi;  // [lo, hi)
  };
  const Range ranges[] = {
      {"body_rootid", m->body_rootid, m->nbody, 0, m->nbody},
      {"body_weldid", m->body_weldid, m->nbody, 0, m->nbody},
      {"jnt_type", m->jnt_type, m->njnt, 0, kxJNT_HINGE + 1},
      {"jnt_bodyid", m->jnt_bodyid, m->njnt, 0, m->nbody},
      {"dof_bodyid", m->dof_bodyid, m->nv, 0, m->nbody},
      {"dof_jntid", m->dof_jntid, m->nv, 0, m->njnt},
      {"geom_type", m->geom_type, m->ngeom, 0, kxNGEOMTYPES},
      {"geom_bodyid", m->geom_bodyid, m->ngeom, 0, m->nbody},
      {"geom_matid", m->geom_matid, m->ngeom, -1, m->nmat},
      {"site_type", m->site_type, m->nsite, 0, kxNGEOMTYPES},
      {"site_bodyid", m->site_bodyid, m->nsite, 0, m->nbody},
      {"site_matid", m->site_matid, m->nsite, -1, m->nmat},
      {"cam_mode", m->cam_mode, m->ncam, 0, kxCAMLIGHT_TARGETBODYCOM + 1},
      {"cam_bodyid", m->cam_bodyid, m->ncam, 0, m->nbody},
      {"cam_targetbodyid", m->cam_targetbodyid, m->ncam, -1, m->nbody},
      {"light_mode", m->light_mode, m->nlight, 0, kxCAMLIGHT_TARGETBODYCOM + 1},
      {"light_bodyid", m->light_bodyid, m->nlight, 0, m->nbody},
      {"light_targetbodyid", m->light_targetbodyid, m->nlight, -1, m->nbody},
      {"tex_type", m->tex_type, m->ntex, 0, kxTEXTURE_SKYBOX + 1},
      {"mat_texid", m->mat_texid, m->nmat, -1, m->ntex},
      {"pair_geom1", m->pair_geom1, m->npair, 0, m->ngeom},
      {"pair_geom2", m->pair_geom2, m->npair, 0, m->ngeom},
      {"eq_type", m->eq_type, m->neq, 0, kxEQ_DISTANCE + 1},
      {"tendon_matid", m->tendon_matid, m->ntendon, -1, m->nmat},
      {"wrap_type", m->wrap_type, m->nwrap, 0, kxWRAP_CYLINDER + 1},
      {"actuator_trntype", m->actuator_trntype, m->nu, 0, kxTRN_SITE + 1},
      {"actuator_dyntype", m->actuator_dyntype, m->nu, 0, kxDYN_USER + 1},
      {"actuator_gaintype", m->actuator_gaintype, m->nu, 0, kxGAIN_USER + 1},
      {"actuator_biastype", m->actuator_biastype, m->nu, 0, kxBIAS_USER + 1},
      {"sensor_type", m->sensor_type, m->nsensor, 0, kxSENS_USER + 1},
      {"sensor_datatype", m->sensor_datatype, m->nsensor, 0, kxDATATYPE_QUAT + 1},
      {"sensor_needstage", m->sensor_needstage, m->nsensor, 0, kxSTAGE_ACC + 1},
      {"sensor_objtype", m->sensor_objtype, m->nsensor, 0, kxNOBJTYPE},
      {"tuple_objtype", m->tuple_objtype, m->ntupledata, 1, kxNOBJTYPE},
  };
  for (const Range& r : ranges) {
    for (i64 i = 0; i < r.count; i++) {
      if (!inRange(r.data[i], r.lo, r.hi)) {
        return invalid(r.name);
      }
    }
  }
  return nullptr;
}

// Address blocks: adr[i] and num[i] of each object describe a block inside an
// array of `total` elements. With `bounded`, the blocks of all objects must
// also add up to at most `total`: the checks below walk those blocks.
const char* checkBlocks(const kxModel* m) {
  struct Block {
    const char* adrName;
    const char* numName;
    const int* adr;
    const int* num;
    i64 count;
    i64 total;
    int minNum;
    bool bounded;
  };
  const Block blocks[] = {
      {"body_jntadr", "body_jntnum", m->body_jntadr, m->body_jntnum, m->nbody, m->njnt, 0, false},
      {"body_dofadr", "body_dofnum", m->body_dofadr, m->body_dofnum, m->nbody, m->nv, 0, false},
      {"body_geomadr", "body_geomnum", m->body_geomadr, m->body_geomnum, m->nbody, m->ngeom, 0,
       false},
      {"mesh_vertadr", "mesh_vertnum", m->mesh_vertadr, m->mesh_vertnum, m->nmesh, m->nmeshvert, 1,
       false},
      {"mesh_faceadr", "mesh_facenum", m->mesh_faceadr, m->mesh_facenum, m->nmesh, m->nmeshface, 0,
       true},
      {"tendon_adr", "tendon_num", m->tendon_adr, m->tendon_num, m->ntendon, m->nwrap, 0, true},
      {"numeric_adr", "numeric_size", m->numeric_adr, m->numeric_size, m->nnumeric, m->nnumericdata,
       0, false},
      {"text_adr", "text_size", m->text_adr, m->text_size, m->ntext, m->ntextdata, 1, true},
      {"tuple_adr", "tuple_size", m->tuple_adr, m->tuple_size, m->ntuple, m->ntupledata, 0, false},
      {"sensor_adr", "sensor_dim", m->sensor_adr, m->sensor_dim, m->nsensor, m->nsensordata, 0,
       false},
  };
  for (const Block& b : blocks) {
    i64 sum = 0;
    for (i64 i = 0; i < b.count; i++) {
      if (b.num[i] < b.minNum) {
        return invalid(b.numName);
      }
      if (!blockInside(b.adr[i], b.num[i], b.total)) {
        return invalid(b.adrName);
      }
      sum += b.num[i];
      if (b.bounded && sum > b.total) {
        return invalid(b.numName, "add up to more than the data");
      }
    }
  }
  return nullptr;
}

// Name addresses: every name starts inside `names`, and `names` ends in a
// zero, so every name is terminated inside it.
const char* checkNames(const kxModel* m) {
  if (m->nnames > 0 && m->names[m->nnames - 1] != 0) {
    return invalid("names", "not terminated");
  }
  struct Names {
    const char* name;
    const int* adr;
    i64 count;
  };
  const Names names[] = {
      {"name_bodyadr", m->name_bodyadr, m->nbody},
      {"name_jntadr", m->name_jntadr, m->njnt},
      {"name_geomadr", m->name_geomadr, m->ngeom},
      {"name_siteadr", m->name_siteadr, m->nsite},
      {"name_camadr", m->name_camadr, m->ncam},
      {"name_lightadr", m->name_lightadr, m->nlight},
      {"name_meshadr", m->name_meshadr, m->nmesh},
      {"name_hfieldadr", m->name_hfieldadr, m->nhfield},
      {"name_texadr", m->name_texadr, m->ntex},
      {"name_matadr", m->name_matadr, m->nmat},
      {"name_eqadr", m->name_eqadr, m->neq},
      {"name_tendonadr", m->name_tendonadr, m->ntendon},
      {"name_actuatoradr", m->name_actuatoradr, m->nu},
      {"name_sensoradr", m->name_sensoradr, m->nsensor},
      {"name_numericadr", m->name_numericadr, m->nnumeric},
      {"name_textadr", m->name_textadr, m->ntext},
      {"name_tupleadr", m->name_tupleadr, m->ntuple},
  };
  for (const Names& n : names) {
    for (i64 i = 0; i < n.count; i++) {
      if (!inRange(n.adr[i], 0, m->nnames)) {
        return invalid(n.name);
      }
    }
  }
  return nullptr;
}

//---------------------------------- tree --------------------------------------

const char* checkBodies(const kxModel* m) {
  if (m->body_parentid[0] != 0) {
    return invalid("body_parentid");
  }
  for (int i = 1; i < m->nbody; i++) {
    if (!inRange(m->body_parentid[i], 0, i)) {
      return invalid("body_parentid");
    }
  }

  // Mocap ids: -1 or 0..nmocap-1, each used once, nmocap of them. The count
  // comes first, so the table below is never larger than nbody.
  i64 nmocap = 0;
  for (int i = 0; i < m->nbody; i++) {
    if (m->body_mocapid[i] < -1) {
      return invalid("body_mocapid");
    }
    nmocap += m->body_mocapid[i] >= 0;
  }
  if (nmocap != m->nmocap) {
    return invalid("nmocap", "does not match body_mocapid");
  }
  std::vector<char> used(static_cast<std::size_t>(nmocap), 0);
  for (int i = 0; i < m->nbody; i++) {
    int id = m->body_mocapid[i];
    if (id < 0) {
      continue;
    }
    if (id >= m->nmocap || used[id]) {
      return invalid("body_mocapid");
    }
    used[id] = 1;
  }

  // The joints, dofs and geoms of a body belong to it. Each element belongs
  // to one body, so the walks below take at most njnt + nv + ngeom steps
  // before they end or fail.
  for (int i = 0; i < m->nbody; i++) {
    for (int j = 0; j < m->body_jntnum[i]; j++) {
      if (m->jnt_bodyid[m->body_jntadr[i] + j] != i) {
        return invalid("body_jntadr", "does not match jnt_bodyid");
      }
    }
    for (int v = 0; v < m->body_dofnum[i]; v++) {
      if (m->dof_bodyid[m->body_dofadr[i] + v] != i) {
        return invalid("body_dofadr", "does not match dof_bodyid");
      }
    }
    for (int g = 0; g < m->body_geomnum[i]; g++) {
      if (m->geom_bodyid[m->body_geomadr[i] + g] != i) {
        return invalid("body_geomadr", "does not match geom_bodyid");
      }
    }
  }
  // ... and each element is listed by its body: the pipeline walks joints
  // body by body, so a joint outside its body's list would keep no anchor,
  // axis or motion axis at all.
  const auto listed = [](int k, int adr, int num) { return k >= adr && k - adr < num; };
  for (int j = 0; j < m->njnt; j++) {
    const int b = m->jnt_bodyid[j];
    if (!listed(j, m->body_jntadr[b], m->body_jntnum[b])) {
      return invalid("jnt_bodyid", "does not match body_jntadr");
    }
  }
  for (int v = 0; v < m->nv; v++) {
    const int b = m->dof_bodyid[v];
    if (!listed(v, m->body_dofadr[b], m->body_dofnum[b])) {
      return invalid("dof_bodyid", "does not match body_dofadr");
    }
  }
  for (int g = 0; g < m->ngeom; g++) {
    const int b = m->geom_bodyid[g];
    if (!listed(g, m->body_geomadr[b], m->body_geomnum[b])) {
      return invalid("geom_bodyid", "does not match body_geomadr");
    }
  }
  return nullptr;
}

const char* checkJointsAndDofs(const kxModel* m) {
  for (int j = 0; j < m->njnt; j++) {
    const int type = m->jnt_type[j];
    const i64 qadr = m->jnt_qposadr[j], dadr = m->jnt_dofadr[j];
    if (qadr < 0 || qadr > m->nq - kx_jointNq(type)) {
      return invalid("jnt_qposadr");
    }
    if (dadr < 0 || dadr > m->nv - kx_jointNv(type)) {
      return invalid("jnt_dofadr");
    }
    for (int k = 0; k < kx_jointNv(type); k++) {
      if (m->dof_jntid[dadr + k] != j) {
        return invalid("jnt_dofadr", "does not match dof_jntid");
      }
      if (m->dof_bodyid[dadr + k] != m->jnt_bodyid[j]) {
        return invalid("dof_bodyid", "does not match jnt_bodyid");
      }
    }
  }
  // Every dof lies in its joint's range, so that the joints' dofs are all nv
  // of them, each once: a dof outside would get no motion axis.
  for (int v = 0; v < m->nv; v++) {
    const int j = m->dof_jntid[v];
    const int adr = m->jnt_dofadr[j];
    if (v < adr || v - adr >= kx_jointNv(m->jnt_type[j])) {
      return invalid("dof_jntid", "does not match jnt_dofadr");
    }
  }

  // The dof tree: parents first; the sparse inertia stores depth(i) elements
  // of row i from dof_Madr[i] on, rows one after the other.
  std::vector<int> depth(static_cast<std::size_t>(m->nv));
  i64 adr = 0;
  for (int i = 0; i < m->nv; i++) {
    const int parent = m->dof_parentid[i];
    if (!inRange(parent, -1, i)) {
      return invalid("dof_parentid");
    }
    depth[i] = 1 + (parent >= 0 ? depth[parent] : 0);
    if (m->dof_Madr[i] != adr) {
      return invalid("dof_Madr", "does not match the dof tree");
    }
    adr += depth[i];
  }
  if (adr != m->nM) {
    return invalid("nM", "does not match the dof tree");
  }
  return nullptr;
}

//---------------------------------- geoms and assets --------------------------

const char* checkGeoms(const kxModel* m) {
  for (int g = 0; g < m->ngeom; g++) {
    if (!validCondim(m->geom_condim[g])) {
      return invalid("geom_condim");
    }
    const int type = m->geom_type[g], id = m->geom_dataid[g];
    const bool ok = type == kxGEOM_MESH     ? inRange(id, 0, m->nmesh)
                    : type == kxGEOM_HFIELD ? inRange(id, 0, m->nhfield)
                                            : id == -1;
    if (!ok) {
      return invalid("geom_dataid");
    }
  }
  for (int p = 0; p < m->npair; p++) {
    if (!validCondim(m->pair_dim[p])) {
      return invalid("pair_dim");
    }
  }
  return nullptr;
}

// Faces and the convex-hull graph of each mesh index its own vertices.
// Graph of V hull vertices and F triangles, 2 + 3V + 6F ints:
//   V, F | edge address (V) | vertex id (V) | edge lists (V + 3F) | faces (3F)
const char* checkMeshes(const kxModel* m) {
  i64 graphSum = 0;
  for (int i = 0; i < m->nmesh; i++) {
    const i64 nvert = m->mesh_vertnum[i];
    if (m->mesh_facenum[i] > 0) {
      const int* face = m->mesh_face + 3 * static_cast<i64>(m->mesh_faceadr[i]);
      for (i64 k = 0; k < 3 * static_cast<i64>(m->mesh_facenum[i]); k++) {
        if (!inRange(face[k], 0, nvert)) {
          return invalid("mesh_face");
        }
      }
    }

    const i64 gadr = m->mesh_graphadr[i];
    if (gadr == -1) {
      continue;
    }
    if (gadr < 0 || gadr > m->nmeshgraph - 2) {
      return invalid("mesh_graphadr");
    }
    const int* graph = m->mesh_graph + gadr;
    const i64 V = graph[0], F = graph[1];
    if (V < 1 || F < 0) {
      return invalid("mesh_graph", "has a bad vertex or face count");
    }
    const i64 length = 2 + 3 * V + 6 * F;
    graphSum += length;
    if (length > m->nmeshgraph - gadr || graphSum > m->nmeshgraph) {
      return invalid("mesh_graph", "block exceeds nmeshgraph");
    }
    const i64 nedge = V + 3 * F;
    const int* edgeadr = graph + 2;
    const int* vertid = graph + 2 + V;
    const int* edges = graph + 2 + 2 * V;
    const int* faces = graph + 2 + 3 * V + 3 * F;
    for (i64 k = 0; k < V; k++) {
      if (!inRange(edgeadr[k], 0, nedge)) {
        return invalid("mesh_graph", "edge address out of range");
      }
      if (!inRange(vertid[k], 0, nvert)) {
        return invalid("mesh_graph", "vertex id out of range");
      }
    }
    for (i64 k = 0; k < nedge; k++) {
      if (!inRange(edges[k], -1, V)) {
        return invalid("mesh_graph", "edge out of range");
      }
    }
    // The last list ends the block, so every walk from an edge address meets
    // a terminator inside it.
    if (edges[nedge - 1] != -1) {
      return invalid("mesh_graph", "edge list not terminated");
    }
    for (i64 k = 0; k < 3 * F; k++) {
      if (!inRange(faces[k], 0, nvert)) {
        return invalid("mesh_graph", "face out of range");
      }
    }
  }
  return nullptr;
}

const char* checkHfieldsAndTextures(const kxModel* m) {
  for (int i = 0; i < m->nhfield; i++) {
    if (m->hfield_nrow[i] < 1) {
      return invalid("hfield_nrow");
    }
    if (m->hfield_ncol[i] < 1) {
      return invalid("hfield_ncol");
    }
    const i64 adr = m->hfield_adr[i];
    const i64 n = static_cast<i64>(m->hfield_nrow[i]) * m->hfield_ncol[i];
    if (adr < 0 || adr > m->nhfielddata || n > m->nhfielddata - adr) {
      return invalid("hfield_adr");
    }
  }
  for (int i = 0; i < m->ntex; i++) {
    if (m->tex_width[i] < 0) {
      return invalid("tex_width");
    }
    if (m->tex_height[i] < 0) {
      return invalid("tex_height");
    }
    const i64 adr = m->tex_adr[i];
    const i64 pixels = static_cast<i64>(m->tex_width[i]) * m->tex_height[i];
    // 3 * pixels <= ntexdata - adr, without forming 3 * pixels.
    if (adr < 0 || adr > m->ntexdata || pixels > (m->ntexdata - adr) / 3) {
      return invalid("tex_adr");
    }
  }
  return nullptr;
}

//---------------------------------- constraints, tendons, actuators -----------

const char* checkEqualities(const kxModel* m) {
  for (int i = 0; i < m->neq; i++) {
    const int type = m->eq_type[i];
    const i64 n = type == kxEQ_JOINT      ? m->njnt
                  : type == kxEQ_TENDON   ? m->ntendon
                  : type == kxEQ_DISTANCE ? m->ngeom
                                          : m->nbody;
    // A distance constraint needs two geoms; the others may leave the second
    // object out (-1: the world for bodies, none for joints and tendons).
    const i64 lo2 = type == kxEQ_DISTANCE ? 0 : -1;
    if (!inRange(m->eq_obj1id[i], 0, n)) {
      return invalid("eq_obj1id");
    }
    if (!inRange(m->eq_obj2id[i], lo2, n)) {
      return invalid("eq_obj2id");
    }
  }
  return nullptr;
}

// Path elements index objects by their type; a fixed tendon holds joints
// only; a spatial one starts no walk outside its own elements: no joint, no
// pulley last or after a pulley, a sphere or cylinder with sites on both
// sides. Sphere and cylinder wraps keep an optional side site in wrap_prm.
const char* checkTendons(const kxModel* m) {
  for (int w = 0; w < m->nwrap; w++) {
    const int type = m->wrap_type[w], id = m->wrap_objid[w];
    bool ok = true;
    switch (type) {
      case kxWRAP_JOINT:
        ok = inRange(id, 0, m->njnt);
        break;
      case kxWRAP_SITE:
        ok = inRange(id, 0, m->nsite);
        break;
      case kxWRAP_SPHERE:
      case kxWRAP_CYLINDER: {
        ok = inRange(id, 0, m->ngeom);
        const kxNum side = m->wrap_prm[w];
        if (!(side > -1.5 && side < m->nsite - 0.5)) {
          return invalid("wrap_prm", "side site out of range");
        }
        break;
      }
      default:
        break;  // pulley and none refer to nothing
    }
    if (!ok) {
      return invalid("wrap_objid");
    }
  }
  for (int t = 0; t < m->ntendon; t++) {
    const int num = m->tendon_num[t];
    if (num == 0) {
      continue;
    }
    const int* type = m->wrap_type + m->tendon_adr[t];
    const bool fixed = type[0] == kxWRAP_JOINT;
    for (int k = 0; k < num; k++) {
      bool ok;
      switch (type[k]) {
        case kxWRAP_JOINT:
          ok = fixed;
          break;
        case kxWRAP_SITE:
          ok = !fixed;
          break;
        case kxWRAP_PULLEY:
          ok = !fixed && k < num - 1 && (k == 0 || type[k - 1] != kxWRAP_PULLEY);
          break;
        case kxWRAP_SPHERE:
        case kxWRAP_CYLINDER:
          ok = !fixed && k > 0 && k < num - 1 && type[k - 1] == kxWRAP_SITE &&
               type[k + 1] == kxWRAP_SITE;
          break;
        default:
          ok = false;
          break;
      }
      if (!ok) {
        return invalid("wrap_type", "does not form a valid tendon path");
      }
    }
  }
  return nullptr;
}

const char* checkActuators(const kxModel* m) {
  for (int i = 0; i < m->nu; i++) {
    const int* trnid = m->actuator_trnid + 2 * static_cast<i64>(i);
    bool ok;
    switch (m->actuator_trntype[i]) {
      case kxTRN_JOINT:
      case kxTRN_JOINTINPARENT:
        ok = inRange(trnid[0], 0, m->njnt);
        break;
      case kxTRN_TENDON:
        ok = inRange(trnid[0], 0, m->ntendon);
        break;
      case kxTRN_SITE:
        ok = inRange(trnid[0], 0, m->nsite);
        break;
      default:  // slider-crank: crank site, then slider site
        ok = inRange(trnid[0], 0, m->nsite) && inRange(trnid[1], 0, m->nsite);
        break;
    }
    if (!ok) {
      return invalid("actuator_trnid");
    }
    // Actuators with activation states are exactly the last na.
    const bool hasDynamics = m->actuator_dyntype[i] != kxDYN_NONE;
    if (hasDynamics != (i >= m->nu - m->na)) {
      return invalid("actuator_dyntype", "does not match na (actuators with dynamics come last)");
    }
  }
  return nullptr;
}

//---------------------------------- sensors and custom data -------------------

constexpr unsigned bit(int t) {
  return 1u << t;
}

// Frame sensors take any object type with a frame; the evaluation treats
// any object type other than (x)body, geom and site as a camera.
constexpr unsigned kFrame =
    bit(kxOBJ_BODY) | bit(kxOBJ_XBODY) | bit(kxOBJ_GEOM) | bit(kxOBJ_SITE) | bit(kxOBJ_CAMERA);

const char* checkSensors(const kxModel* m) {
  for (int i = 0; i < m->nsensor; i++) {
    const int type = m->sensor_type[i], objtype = m->sensor_objtype[i];
    const int dim = m->sensor_dim[i], datatype = m->sensor_datatype[i];
    // What the compiler sets per sensor kind; the evaluation writes exactly
    // these dims.
    const kxSensorKind& kind = kxSensorKinds[type];
    const unsigned allowed = kind.form == kxSENSOR_USER    ? ~bit(kxOBJ_UNKNOWN)
                             : kind.form == kxSENSOR_FRAME ? kFrame
                                                           : bit(kind.objtype);
    if (!(allowed & bit(objtype))) {
      return invalid("sensor_objtype");
    }
    if (!inRange(m->sensor_objid[i], 0, kx_objectCount(m, objtype))) {
      return invalid("sensor_objid");
    }
    if (kind.form == kxSENSOR_USER) {
      // Declared by the user; normalised data must have its natural dim.
      if ((datatype == kxDATATYPE_AXIS && dim != 3) || (datatype == kxDATATYPE_QUAT && dim != 4)) {
        return invalid("sensor_dim");
      }
      continue;
    }
    if (kind.jnttypes && !(kind.jnttypes & bit(m->jnt_type[m->sensor_objid[i]]))) {
      return invalid("sensor_objid", "is a joint of the wrong type");
    }
    if (dim != kind.dim) {
      return invalid("sensor_dim");
    }
    if (datatype != kind.datatype) {
      return invalid("sensor_datatype");
    }
    if (m->sensor_needstage[i] != kind.stage) {
      return invalid("sensor_needstage");
    }
  }
  return nullptr;
}

const char* checkCustom(const kxModel* m) {
  // text_size counts the terminator; the text ends inside its block.
  for (int i = 0; i < m->ntext; i++) {
    if (!std::memchr(m->text_data + m->text_adr[i], 0, static_cast<std::size_t>(m->text_size[i]))) {
      return invalid("text_data", "not terminated");
    }
  }
  for (int i = 0; i < m->ntupledata; i++) {
    if (!inRange(m->tuple_objid[i], 0, kx_objectCount(m, m->tuple_objtype[i]))) {
      return invalid("tuple_objid");
    }
  }
  return nullptr;
}

}  // namespace

const char* kx_validateModel(const kxModel* m) {
  if (!m) {
    return invalid("model", "is null");
  }
  // Sizes and layout first: every later check indexes the arrays.
  if (const char* msg = checkSizes(m)) {
    return msg;
  }
  using Check = const char* (*)(const kxModel*);
  static const Check kChecks[] = {
      [](const kxModel* model) { return checkOptions(model->opt); },
      checkRanges,
      checkBlocks,
      checkNames,
      checkBodies,
      checkJointsAndDofs,
      checkGeoms,
      checkMeshes,
      checkHfieldsAndTextures,
      checkEqualities,
      checkTendons,
      checkActuators,
      checkSensors,
      checkCustom,
  };
  for (Check check : kChecks) {
    if (const char* msg = check(m)) {
      return msg;
    }
  }
  return nullptr;
}
