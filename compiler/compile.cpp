// The compilation pipeline: orders and numbers the elements, resolves names,
// runs the element rules, computes the sizes, allocates the kxModel, copies
// every element into its arrays, computes the model constants and checks the
// result with one step.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "compiler/compiler_internal.h"
#include "compiler/element_fields.h"
#include "compiler/nearest_name.h"
#include "compiler/texture.h"
#include "errors_internal.h"
#include "joint_width.h"

namespace {

//---------------------------------- limits -------------------------------------

// Sizes a model file may ask for. They keep every derived buffer size far
// inside int range and reject absurd requests before anything is allocated.
constexpr int kMaxRows = 1000000;       // njmax, nconmax
constexpr int kMaxUser = 10000;         // nuser_*
constexpr int kMaxUserData = 10000000;  // nuserdata
// Run adds keys one at a time until there are nkey of them, so this also bounds that loop.
constexpr int kMaxKeys = 100000;        // nkey
// This limit and the next hold for one element. The sum over many elements can still pass an int,
// which checkedSize catches.
constexpr int kMaxSensorDim = 1000000;  // dim of one user sensor
constexpr int kMaxNumericSize = 100000000;
// The data stack must fit an int number of bytes.
constexpr std::int64_t kMaxStack = INT_MAX / static_cast<int>(sizeof(kxNum));

// A size setting from the model; minvalue INT_MIN means that any negative
// value is allowed (it selects the default).
void checkSetting(const char* name, int value, int maxvalue, int minvalue = 0) {
  if (value > maxvalue) {
    kxCThrow(nullptr, "size %s = %d is out of range (at most %d)", name, value, maxvalue);
  }
  if (value < minvalue) {
    kxCThrow(nullptr, "size %s = %d is out of range (0 to %d)", name, value, maxvalue);
  }
}

// A size summed in 64 bits; it must fit an int.
int checkedSize(const char* name, std::int64_t value) {
  // The callers add up in 64 bits, so a total of 3000000000 arrives here as it is and is refused,
  // where an int sum would have overflowed.
  if (value < 0 || value > INT_MAX) {
    kxCThrow(nullptr, "size %s is too large (more than %d)", name, INT_MAX);
  }
  return static_cast<int>(value);
}

//---------------------------------- handlers -----------------------------------

thread_local std::string compile_warning;

// Turns an engine error into an exception. An engine call made by Run then unwinds to the catch in
// kxCModel::Compile, and the kxCCompiler destructor releases the model and data on the way.
void compilerError(const char* msg) {
  throw kxCError(nullptr, "engine error: %s", msg);
}

// Keeps just the latest message of this thread. Run empties the string before its test step and
// looks at it afterwards.
void compilerWarning(const char* msg) {
  compile_warning = msg ? msg : "";
}

// Installs the compiler's handlers for this thread and restores the previous
// ones on every exit.
class HandlerScope {
 public:
  HandlerScope() {
    kxThreadHandlers mine;
    mine.error = compilerError;
    mine.warning = compilerWarning;
    // The call returns the handlers that were in place, which the destructor needs to put them
    // back.
    saved_ = kx_setThreadHandlers(mine);
  }
  ~HandlerScope() { kx_setThreadHandlers(saved_); }
  // A copy would restore the saved handlers a second time, perhaps after others had been
  // installed.
  HandlerScope(const HandlerScope&) = delete;
  HandlerScope& operator=(const HandlerScope&) = delete;

 private:
  kxThreadHandlers saved_;
};

//---------------------------------- small helpers ------------------------------

template <typename T>
void copyArray(T* dst, const T* src, int n) {
  // With n = 0 neither pointer is touched, so data() of an empty vector may be passed.
  for (int i = 0; i < n; i++) {
    dst[i] = src[i];
  }
}

// Compiles every element of each list, list after list.
template <typename... Lists>
void compileEach(const Lists&... lists) {
  auto compileList = [](const auto& list) {
    for (auto* element : list) {
      element->Compile();
    }
  };
  (compileList(lists), ...);
}

// Copies exactly n values: {1, 2} with n = 4 gives 1, 2, 0, 0, and with n = 1 gives 1. CopyLists
// uses it for numeric data too, where the size may exceed the values given.
void copyUser(kxNum* dst, const std::vector<kxNum>& src, int n) {
  for (int i = 0; i < n; i++) {
    dst[i] = i < static_cast<int>(src.size()) ? src[static_cast<std::size_t>(i)] : 0;
  }
}

// The named lists of the user model, in compiled order: the list, its count,
// its name in messages, the kxObjType of its name index and the compiled
// array of its names' addresses. Pairs, exclusions and keys have no names.
#define KX_C_NAMED_LISTS(X)                                \
  X(bodies, nbody, body, BODY, name_bodyadr)               \
  X(joints, njnt, joint, JOINT, name_jntadr)               \
  X(geoms, ngeom, geom, GEOM, name_geomadr)                \
  X(sites, nsite, site, SITE, name_siteadr)                \
  X(cameras, ncam, camera, CAMERA, name_camadr)            \
  X(lights, nlight, light, LIGHT, name_lightadr)           \
  X(meshes, nmesh, mesh, MESH, name_meshadr)               \
  X(hfields, nhfield, hfield, HFIELD, name_hfieldadr)      \
  X(textures, ntex, texture, TEXTURE, name_texadr)         \
  X(materials, nmat, material, MATERIAL, name_matadr)      \
  X(equalities, neq, equality, EQUALITY, name_eqadr)       \
  X(tendons, ntendon, tendon, TENDON, name_tendonadr)      \
  X(actuators, nu, actuator, ACTUATOR, name_actuatoradr)   \
  X(sensors, nsensor, sensor, SENSOR, name_sensoradr)      \
  X(numerics, nnumeric, numeric, NUMERIC, name_numericadr) \
  X(texts, ntext, text, TEXT, name_textadr)                \
  X(tuples, ntuple, tuple, TUPLE, name_tupleadr)

}  // namespace

//---------------------------------- the compiler -------------------------------

// The pipeline's state and steps; a friend of kxCModel.
class kxCCompiler {
 public:
  explicit kxCCompiler(kxCModel* model) : u(model) {}
  // Releases whatever Run had built when an exception left it. After a success both pointers are
  // null, since Run has deleted the data and handed the model to its caller.
  ~kxCCompiler() {
    kx_deleteData(d);
    kx_deleteModel(m);
  }
  kxCCompiler(const kxCCompiler&) = delete;
  kxCCompiler& operator=(const kxCCompiler&) = delete;

  kxModel* Run();

 private:
  void Flatten(kxCBody* body);
  template <typename T>
  void CheckList(std::vector<T*>& list, const char* what, int objtype, bool names);
  void CheckNames();
  void DefaultAssetNames();
  void ResolveReferences();
  void PruneMeshes();
  void ComputeSizes();
  void CopyNames();
  void CopyTree();
  void CopyKeys();
  void CopyLists();
  void SpringDampers();
  void Statistics();

  // Borrowed: the user model outlives the compiler object and is changed in place by its steps.
  kxCModel* u;
  // Owned, like d, until Run returns; a step that throws can leave both to the destructor.
  kxModel* m = nullptr;
  kxData* d = nullptr;
  // Kept here and not in the user model like the other sizes. ComputeSizes sets it and Run passes
  // it to kx_makeModel.
  int ntupledata = 0;
};

// Depth first in child order, with an explicit stack: a file may nest
// bodies deeper than the call stack allows.
void kxCCompiler::Flatten(kxCBody* root) {
  // Children are pushed in reverse so that the first is popped first. For a world with children A
  // and B, where A has child C, the order is A, C, B. A parent thus always precedes its children,
  // which CopyTree depends on when it reads the parent's root and last dof.
  std::vector<kxCBody*> pending(1, root);
  while (!pending.empty()) {
    kxCBody* body = pending.back();
    pending.pop_back();
    // Run has already stored the world as body 0, so adding it here would list it twice.
    if (body != u->world_) {
      u->bodies.push_back(body);
    }
// Appending a body's lists when the body is visited keeps its elements together and in body order.
// The running counters in CopyTree produce the same ids only because of this.
#define KX_C_FLATTEN_(Type, list, Add, objtype, prototype) \
  u->list.insert(u->list.end(), body->list.begin(), body->list.end());
    KX_C_BODY_LISTS(KX_C_FLATTEN_)
#undef KX_C_FLATTEN_
    pending.insert(pending.end(), body->bodies.rbegin(), body->bodies.rend());
  }
}

// Ids must be -1 or the position; non-empty names must not repeat. Names go
// into a hash map per type, which also serves every later lookup.
template <typename T>
void kxCCompiler::CheckList(std::vector<T*>& list, const char* what, int objtype, bool names) {
  // An objtype of -1 marks a list without a name index.
  std::unordered_map<std::string, int>* index = objtype >= 0 ? &u->index_[objtype] : nullptr;
  if (index) {
    index->clear();
    index->reserve(list.size());
  }
  for (std::size_t i = 0; i < list.size(); i++) {
    T* obj = list[i];
    int pos = static_cast<int>(i);
    // An id of -1 means not yet numbered. Any other value must already equal the position, or
    // references made through that id would point at another element.
    if (obj->id != -1 && obj->id != pos) {
      kxCThrow(obj, "incompatible id in %s array, position %d", what, pos);
    }
    obj->id = pos;
    if (names && !obj->name.empty()) {
      // emplace leaves the first entry in place and reports false when the name is taken, so one
      // hash operation both stores the name and finds a repeat.
      bool inserted = index ? index->emplace(obj->name, pos).second : true;
      if (!inserted) {
        kxCThrow(obj, "repeated name in %s array, position %d", what, pos);
      }
    }
  }
}

void kxCCompiler::CheckNames() {
// Pastes the list's kxObjType and turns its message name into a string, so a list added to
// KX_C_NAMED_LISTS is numbered and checked without further code here.
#define KX_C_CHECK_(list, n, what, type, adr) CheckList(u->list, #what, kxOBJ_##type, true);
  KX_C_NAMED_LISTS(KX_C_CHECK_)
#undef KX_C_CHECK_
  CheckList(u->pairs, "pair", -1, false);
  CheckList(u->excludes, "exclude", -1, false);
  CheckList(u->keys, "key", -1, false);
  // From here on index_ holds the names given in the model. DefaultAssetNames adds to it, and
  // PruneMeshes rebuilds its mesh part.
  u->indexed_ = true;
}

// Gives unnamed meshes, height fields and textures a name from their file. It has to run after
// CheckNames, which sets the ids and fills the index used here, and before ResolveReferences, so
// that geoms and materials can refer to the names made here.
void kxCCompiler::DefaultAssetNames() {
  auto fromFile = [](const std::string& file) { return kxCStripExt(kx_assetStripPath(file)); };
  auto rename = [&](kxCBase* obj, int type, const char* what, const std::string& file) {
    obj->name = fromFile(file);
    // The same index holds the explicit names, so a derived name may clash with either kind.
    // Unnamed meshes from "a/part.stl" and "b/part.stl" get the same name, and the second one
    // throws.
    if (!obj->name.empty() && !u->index_[type].emplace(obj->name, obj->id).second) {
      kxCThrow(obj, "repeated name in %s array, position %d", what, obj->id);
    }
  };
  for (kxCMesh* mesh : u->meshes) {
    if (mesh->name.empty()) {
      rename(mesh, kxOBJ_MESH, "mesh", mesh->file);
      if (mesh->name.empty()) {
        kxCThrow(mesh, "empty name in mesh");
      }
    }
  }
  for (kxCHField* h : u->hfields) {
    if (h->name.empty()) {
      rename(h, kxOBJ_HFIELD, "hfield", h->file);
      if (h->name.empty()) {
        kxCThrow(h, "empty name in height field");
      }
    }
  }
  for (kxCTexture* t : u->textures) {
    if (t->name.empty()) {
      rename(t, kxOBJ_TEXTURE, "texture", t->file);
      // A skybox texture may stay nameless; every other texture needs a name by now.
      if (t->name.empty() && t->type != kxTEXTURE_SKYBOX) {
        kxCThrow(t, "empty name in texture");
      }
    }
  }
  for (kxCMaterial* mat : u->materials) {
    // A material has no file to take a name from, so an empty name is an error at once.
    if (mat->name.empty()) {
      kxCThrow(mat, "empty name in material");
    }
  }
}

// Turns names into ids. Run calls it twice: before the elements are compiled, and again after
// PruneMeshes, because dropping and reordering meshes changes their ids and would leave the stored
// meshid values stale.
void kxCCompiler::ResolveReferences() {
  // An empty reference means none (-1).
  auto find = [&](const kxCBase* obj, int type, const std::string& name, const char* what,
                  const char* where) {
    return name.empty() ? -1 : kxCFindNamed(u, obj, type, name, what, where)->id;
  };
  for (kxCGeom* g : u->geoms) {
    g->matid = find(g, kxOBJ_MATERIAL, g->material, "material", "geom");
    g->meshid = find(g, kxOBJ_MESH, g->mesh, "mesh", "geom");
    g->hfieldid = find(g, kxOBJ_HFIELD, g->hfield, "hfield", "geom");
  }
  for (kxCSite* s : u->sites) {
    s->matid = find(s, kxOBJ_MATERIAL, s->material, "material", "site");
  }
  for (kxCTendon* t : u->tendons) {
    t->matid = find(t, kxOBJ_MATERIAL, t->material, "material", "tendon");
  }
  for (kxCMaterial* mat : u->materials) {
    mat->texid = find(mat, kxOBJ_TEXTURE, mat->texture, "texture", "material");
  }
}

// Only meshes that a mesh geom uses stay, ordered by the last geom that uses
// each; meshes that only served to fit primitives go.
void kxCCompiler::PruneMeshes() {
  for (kxCMesh* mesh : u->meshes) {
    mesh->used = false;
    mesh->refgeom = -1;
  }
  for (kxCGeom* g : u->geoms) {
    if (g->type == kxGEOM_MESH && g->meshid >= 0) {
      kxCMesh* mesh = u->meshes[static_cast<std::size_t>(g->meshid)];
      mesh->used = true;
      // Geoms are visited in id order, so the last write leaves the highest geom id. If geoms 0, 1
      // and 2 use meshes A, B and A, then A gets 2 and B gets 1, and the sort below puts B first.
      mesh->refgeom = g->id;
    }
  }
  std::vector<kxCMesh*> kept;
  for (kxCMesh* mesh : u->meshes) {
    if (mesh->used) {
      kept.push_back(mesh);
    } else {
      delete mesh;
    }
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const kxCMesh* a, const kxCMesh* b) { return a->refgeom < b->refgeom; });
  u->meshes = kept;
  // The old entries hold positions in the old list. Ids and index must agree with the new order
  // before ResolveReferences runs again.
  auto& index = u->index_[kxOBJ_MESH];
  index.clear();
  for (std::size_t i = 0; i < kept.size(); i++) {
    kept[i]->id = static_cast<int>(i);
    if (!kept[i]->name.empty()) {
      index.emplace(kept[i]->name, kept[i]->id);
    }
  }
}

// Counts everything kx_makeModel must allocate. It has to follow PruneMeshes, so that dropped
// meshes take no space, and its sums must match what CopyNames, CopyTree and CopyLists write
// later.
void kxCCompiler::ComputeSizes() {
  kxCModel& c = *u;
  auto count = [](const auto& list) { return static_cast<int>(list.size()); };
#define KX_C_COUNT_(list, n, what, type, adr) c.n = count(c.list);
  KX_C_NAMED_LISTS(KX_C_COUNT_)
#undef KX_C_COUNT_
  c.npair = count(c.pairs);
  c.nexclude = count(c.excludes);

  std::int64_t nq = 0, nv = 0;
  for (const kxCJoint* j : c.joints) {
    // Positions and dofs are summed apart because they differ for joints with a quaternion:
    // CopyTree fills 7 positions for a free joint and 4 for a ball joint, which have 6 and 3 dofs.
    nq += kx_jointNq(j->type);
    nv += kx_jointNv(j->type);
  }
  c.nq = checkedSize("nq", nq);
  c.nv = checkedSize("nv", nv);

  c.na = 0;
  for (const kxCActuator* a : c.actuators) {
    // Actuators with activation must form the tail of the list. With the order none, filter, none,
    // the second makes na 1 and the third throws.
    if (a->dyntype != kxDYN_NONE) {
      c.na++;
    } else if (c.na > 0) {
      kxCThrow(a, "2nd-order actuators must come before 3rd-order");
    }
  }

  std::int64_t vert = 0, face = 0, graph = 0, hdata = 0, texdata = 0, wrap = 0, sdata = 0,
               ndata = 0, tdata = 0, tupdata = 0, names = 0, emax = 0;
  for (const kxCMesh* mesh : c.meshes) {
    vert += mesh->nvert();
    face += mesh->nface();
    graph += static_cast<std::int64_t>(mesh->graph.size());
  }
  for (const kxCHField* h : c.hfields) {
    // One factor is widened before the multiplication: 50000 x 50000 is 2500000000, which does not
    // fit an int.
    hdata += std::int64_t{h->nrow} * h->ncol;
  }
  for (const kxCTexture* t : c.textures) {
    texdata += 3 * std::int64_t{t->width} * t->height;
  }
  for (const kxCTendon* t : c.tendons) {
    wrap += static_cast<std::int64_t>(t->path.size());
  }
  for (const kxCSensor* s : c.sensors) {
    if (s->dim > kMaxSensorDim) {
      kxCThrow(s, "sensor dim %d is too large (at most %d)", nullptr, s->dim, kMaxSensorDim);
    }
    sdata += s->dim;
  }
  for (const kxCNumeric* n : c.numerics) {
    if (n->size > kMaxNumericSize) {
      kxCThrow(n, "numeric size %d is too large (at most %d)", nullptr, n->size, kMaxNumericSize);
    }
    ndata += n->size;
  }
  for (const kxCText* t : c.texts) {
    // The extra character is the terminating zero, which CopyLists copies along with the text.
    tdata += static_cast<std::int64_t>(t->data.size()) + 1;
  }
  for (const kxCTuple* t : c.tuples) {
    tupdata += static_cast<std::int64_t>(t->objtype.size());
  }
  // The model name comes first in the names buffer, and each name takes one more byte for its
  // terminating zero, also when it is empty. CopyNames must write in exactly this order and
  // amount.
  names = static_cast<std::int64_t>(c.modelname.size()) + 1;
  auto addNames = [&](const auto& list) {
    for (const auto* obj : list) {
      names += static_cast<std::int64_t>(obj->name.size()) + 1;
    }
  };
#define KX_C_ADD_NAMES_(list, n, what, type, adr) addNames(c.list);
  KX_C_NAMED_LISTS(KX_C_ADD_NAMES_)
#undef KX_C_ADD_NAMES_
  for (const kxCEquality* e : c.equalities) {
    // Rows reserved by type: 3 for a connect, 7 for a weld and 1 for any other. One of each gives
    // 3 + 7 + 1 = 11.
    emax += e->type == kxEQ_CONNECT ? 3 : e->type == kxEQ_WELD ? 7 : 1;
  }

  c.nmeshvert = checkedSize("nmeshvert", vert);
  c.nmeshface = checkedSize("nmeshface", face);
  c.nmeshgraph = checkedSize("nmeshgraph", graph);
  c.nhfielddata = checkedSize("nhfielddata", hdata);
  c.ntexdata = checkedSize("ntexdata", texdata);
  c.nwrap = checkedSize("nwrap", wrap);
  c.nsensordata = checkedSize("nsensordata", sdata);
  c.nnumericdata = checkedSize("nnumericdata", ndata);
  c.ntextdata = checkedSize("ntextdata", tdata);
  ntupledata = checkedSize("ntupledata", tupdata);
  c.nnames = checkedSize("nnames", names);
  c.nemax = checkedSize("nemax", emax);
  // Only a negative value selects the default; 0 is kept as given.
  c.njmax = c.njmax < 0 ? 500 : c.njmax;
  c.nconmax = c.nconmax < 0 ? 100 : c.nconmax;
}

void kxCCompiler::CopyNames() {
  int adr = 0;
  auto put = [&](const std::string& name) {
    int start = adr;
    int len = static_cast<int>(name.size());
    // A name that does not fit is not written, but adr still advances. The comparison at the end
    // then sees the full total and throws, with nothing written past the buffer.
    if (adr + len + 1 <= m->nnames) {
      std::memcpy(m->names + adr, name.c_str(), static_cast<std::size_t>(len) + 1);
    }
    adr += len + 1;
    return start;
  };
  // The model name takes address 0. If it is "ab", it fills 3 bytes and the first body's name
  // starts at address 3.
  put(u->modelname);
  auto putList = [&](const auto& list, int* adrs) {
    for (std::size_t i = 0; i < list.size(); i++) {
      adrs[i] = put(list[i]->name);
    }
  };
#define KX_C_PUT_NAMES_(list, n, what, type, adr) putList(u->list, m->adr);
  KX_C_NAMED_LISTS(KX_C_PUT_NAMES_)
#undef KX_C_PUT_NAMES_
  if (adr != m->nnames) {
    kxCThrow(nullptr, "size mismatch in %s: expected %d, got %d", "names", m->nnames, adr);
  }
}

// Writes the bodies with their joints, dofs, geoms, sites, cameras and lights in one pass,
// numbering each kind with a running counter. It relies on the order made by Flatten and on the
// bodies being compiled already, since mass, weldid and dofnum are read here.
void kxCCompiler::CopyTree() {
  int qposadr = 0, dofadr = 0, jntid = 0, geomid = 0, siteid = 0, camid = 0, lightid = 0;
  int nmocap = 0;
  // last dof of each body after its own dofs were numbered
  std::vector<int> lastdof(static_cast<std::size_t>(m->nbody), -1);

  for (int b = 0; b < m->nbody; b++) {
    kxCBody* body = u->bodies[static_cast<std::size_t>(b)];
    // The world is its own parent.
    int parent = b == 0 ? 0 : body->parentid;
    m->body_parentid[b] = parent;
    // A body directly below the world is the root of its tree, and deeper bodies take over their
    // parent's root. That entry is already set because parents come first.
    m->body_rootid[b] = (b == 0 || parent == 0) ? b : m->body_rootid[parent];
    m->body_weldid[b] = body->weldid;
    m->body_mocapid[b] = body->mocap ? nmocap++ : -1;
    int njnt = static_cast<int>(body->joints.size());
    m->body_jntnum[b] = njnt;
    // An address of -1 marks a body without joints, as it does below for dofs and geoms; the count
    // is then 0.
    m->body_jntadr[b] = njnt ? jntid : -1;
    m->body_dofnum[b] = body->dofnum;
    m->body_dofadr[b] = body->dofnum ? dofadr : -1;
    int ngeom = static_cast<int>(body->geoms.size());
    m->body_geomnum[b] = ngeom;
    m->body_geomadr[b] = ngeom ? body->geoms[0]->id : -1;
    kxCopyFields(m, b, body);
    // Only the body's own mass for now; the loop at the end of this method adds the descendants.
    m->body_subtreemass[b] = body->mass;

    int nfree = 0;
    for (const kxCJoint* j : body->joints) {
      nfree += j->type == kxJNT_FREE;
    }
    // A free joint sets the whole pose of its body, so another joint beside it is refused. The
    // next check refuses one on a body whose parent can itself move or is not the world.
    if (nfree > 1 || (nfree == 1 && njnt > 1)) {
      kxCThrow(body, "free joint can only appear by itself");
    }
    if (nfree && parent != 0) {
      kxCThrow(body, "free joint can only be used on top level");
    }

    // A body without joints passes its parent's last dof on. If body 1 has dofs 0 and 1, its child
    // 2 has none and body 3 below that has dof 2, then the parent of dof 2 is dof 1.
    int last = b == 0 ? -1 : lastdof[static_cast<std::size_t>(parent)];
    for (kxCJoint* j : body->joints) {
      int id = jntid++;
      kxCopyFields(m, id, j);
      m->jnt_qposadr[id] = qposadr;
      m->jnt_dofadr[id] = dofadr;
      m->jnt_bodyid[id] = b;

      kxNum* q0 = m->qpos0 + qposadr;
      kxNum* qs = m->qpos_spring + qposadr;
      switch (j->type) {
        case kxJNT_FREE:
          // A free joint starts at the pose given for the body, position first and then
          // quaternion, and its spring reference is that same pose.
          copyArray(q0, body->pos, 3);
          copyArray(q0 + 3, body->quat, 4);
          copyArray(qs, q0, 7);
          break;
        case kxJNT_BALL:
          // The identity quaternion (1, 0, 0, 0), both as the start and as the spring reference: a
          // ball joint is measured from the body's own orientation.
          q0[0] = qs[0] = 1;
          q0[1] = q0[2] = q0[3] = qs[1] = qs[2] = qs[3] = 0;
          break;
        case kxJNT_SLIDE:
        case kxJNT_HINGE:
          // The start value and the spring's rest value are separate settings, so a joint can
          // start with its spring already loaded.
          q0[0] = j->ref;
          qs[0] = j->springref;
          break;
        default:
          kxCThrow(j, "unknown joint type");
      }

      for (int k = 0; k < kx_jointNv(j->type); k++) {
        int v = dofadr++;
        m->dof_frictional[v] = j->frictional;
        m->dof_bodyid[v] = b;
        m->dof_jntid[v] = id;
        copyArray(m->dof_solref + 2 * v, j->solreffriction, 2);
        copyArray(m->dof_solimp + 3 * v, j->solimpfriction, 3);
        m->dof_frictionloss[v] = j->frictionloss;
        m->dof_armature[v] = j->armature;
        m->dof_damping[v] = j->damping;
        // The first dof of a body hangs on the last dof above it and each further one on the dof
        // before it, also within one joint. A parent index is therefore always lower than the
        // dof's own.
        m->dof_parentid[v] = last;
        last = v;
      }
      qposadr += kx_jointNq(j->type);
    }
    lastdof[static_cast<std::size_t>(b)] = last;

    for (kxCGeom* g : body->geoms) {
      int id = geomid++;
      kxCopyFields(m, id, g);
      m->geom_bodyid[id] = b;
      // Meshes and height fields share this one field, so geom_type is needed to know which list
      // the id belongs to. -1 means neither.
      m->geom_dataid[id] = g->meshid >= 0 ? g->meshid : g->hfieldid >= 0 ? g->hfieldid : -1;
      m->geom_matid[id] = g->matid;
      m->geom_rbound[id] = g->rbound;
    }
    for (kxCSite* s : body->sites) {
      int id = siteid++;
      kxCopyFields(m, id, s);
      m->site_bodyid[id] = b;
      m->site_matid[id] = s->matid;
    }
    for (kxCCamera* cam : body->cameras) {
      int id = camid++;
      kxCopyFields(m, id, cam);
      m->cam_bodyid[id] = b;
      m->cam_targetbodyid[id] = cam->targetbodyid;
    }
    for (kxCLight* l : body->lights) {
      int id = lightid++;
      kxCopyFields(m, id, l);
      m->light_bodyid[id] = b;
      m->light_targetbodyid[id] = l->targetbodyid;
    }
  }
  // The count is known only after this pass and is not among the arguments of kx_makeModel.
  m->nmocap = nmocap;

  if (dofadr != m->nv) {
    kxCThrow(nullptr, "unexpected number of DOFs");
  }

  // Each row of the tree-sparse inertia holds the dof's ancestors and itself:
  // the row length is the dof's depth in the dof tree.
  std::vector<int> depth(static_cast<std::size_t>(m->nv), 1);
  // For dofs with parents -1, 0, 1 and 0 the depths are 1, 2, 3 and 2, so the rows start at 0, 1,
  // 3 and 6 and nM is 8. The sum grows with the square of the depth: a single chain of 65536 dofs
  // needs 2147516416 entries, just over an int.
  std::int64_t madr = 0;
  for (int v = 0; v < m->nv; v++) {
    int p = m->dof_parentid[v];
    if (p >= 0) {
      depth[static_cast<std::size_t>(v)] = depth[static_cast<std::size_t>(p)] + 1;
    }
    m->dof_Madr[v] = static_cast<int>(madr);
    madr += depth[static_cast<std::size_t>(v)];
    if (madr > INT_MAX) {
      kxCThrow(nullptr, "size %s is too large (more than %d)", "nM", INT_MAX);
    }
  }
  m->nM = static_cast<int>(madr);
  u->nM = m->nM;

  // Going backwards, every body has its descendants' mass before it is added to its parent. With
  // masses 0, 2 and 3 in a chain, body 1 becomes 5 and then the world becomes 5.
  for (int b = m->nbody - 1; b > 0; b--) {
    m->body_subtreemass[m->body_parentid[b]] += m->body_subtreemass[b];
  }
}

// Fills empty key fields with defaults and refuses vectors of a wrong length. It must run after
// CopyTree, which sets qpos0, and before CopyLists, which copies nq, nv and na values from each
// key without looking at the vector sizes.
void kxCCompiler::CopyKeys() {
  for (std::size_t k = 0; k < u->keys.size(); k++) {
    kxCKey* key = u->keys[k];
    int n = static_cast<int>(k);
    if (key->qpos.empty()) {
      key->qpos.assign(m->qpos0, m->qpos0 + m->nq);
    } else if (static_cast<int>(key->qpos.size()) != m->nq) {
      kxCThrow(key, "key %d: invalid qpos size", nullptr, n);
    }
    if (key->qvel.empty()) {
      key->qvel.assign(static_cast<std::size_t>(m->nv), 0);
    } else if (static_cast<int>(key->qvel.size()) != m->nv) {
      kxCThrow(key, "key %d: invalid qvel size", nullptr, n);
    }
    if (key->act.empty()) {
      key->act.assign(static_cast<std::size_t>(m->na), 0);
    } else if (static_cast<int>(key->act.size()) != m->na) {
      kxCThrow(key, "key %d: invalid act size", nullptr, n);
    }
  }
}

void kxCCompiler::CopyLists() {
  // These sizes are not arguments of kx_makeModel, so they are set here, before kx_makeData uses
  // the model. nstack may still be below 1 at this point; Run then works out a value.
  m->nemax = u->nemax;
  m->njmax = u->njmax;
  m->nconmax = u->nconmax;
  m->nstack = u->nstack;
  m->nsensordata = u->nsensordata;
  m->nuserdata = u->nuserdata;

  int vertadr = 0, faceadr = 0, graphadr = 0;
  for (int i = 0; i < m->nmesh; i++) {
    const kxCMesh* mesh = u->meshes[static_cast<std::size_t>(i)];
    int nvert = mesh->nvert(), nface = mesh->nface(), ngraph = static_cast<int>(mesh->graph.size());
    m->mesh_vertadr[i] = vertadr;
    m->mesh_vertnum[i] = nvert;
    m->mesh_faceadr[i] = faceadr;
    m->mesh_facenum[i] = nface;
    // -1 marks a mesh without graph data, so that its address is not taken for that of the next
    // mesh.
    m->mesh_graphadr[i] = ngraph ? graphadr : -1;
    copyArray(m->mesh_vert + 3 * vertadr, mesh->vert.data(), 3 * nvert);
    // Normals are stored one per vertex and use the same address as the vertices.
    copyArray(m->mesh_normal + 3 * vertadr, mesh->normal.data(), 3 * nvert);
    // The vertex indices are copied unchanged, without adding vertadr, so a reader of mesh_face
    // has to add mesh_vertadr itself.
    copyArray(m->mesh_face + 3 * faceadr, mesh->face.data(), 3 * nface);
    copyArray(m->mesh_graph + graphadr, mesh->graph.data(), ngraph);
    vertadr += nvert;
    faceadr += nface;
    graphadr += ngraph;
  }

  int hadr = 0;
  for (int i = 0; i < m->nhfield; i++) {
    const kxCHField* h = u->hfields[static_cast<std::size_t>(i)];
    copyArray(m->hfield_size + 4 * i, h->size, 4);
    m->hfield_nrow[i] = h->nrow;
    m->hfield_ncol[i] = h->ncol;
    m->hfield_adr[i] = hadr;
    // This product is one term of the sum that ComputeSizes has checked, so it fits an int here,
    // as does the texture size below.
    int n = h->nrow * h->ncol;
    copyArray(m->hfield_data + hadr, h->data.data(), n);
    hadr += n;
  }

  int texadr = 0;
  for (int i = 0; i < m->ntex; i++) {
    const kxCTexture* t = u->textures[static_cast<std::size_t>(i)];
    m->tex_type[i] = t->type;
    m->tex_height[i] = t->height;
    m->tex_width[i] = t->width;
    m->tex_adr[i] = texadr;
    int n = 3 * t->width * t->height;
    copyArray(m->tex_rgb + texadr, t->rgb.data(), n);
    texadr += n;
  }

  for (int i = 0; i < m->nmat; i++) {
    const kxCMaterial* mat = u->materials[static_cast<std::size_t>(i)];
    m->mat_texid[i] = mat->texid;
    kxCopyFields(m, i, mat);
  }

  for (int i = 0; i < m->npair; i++) {
    const kxCPair* p = u->pairs[static_cast<std::size_t>(i)];
    kxCopyFields(m, i, p);
    m->pair_geom1[i] = p->geomid1;
    m->pair_geom2[i] = p->geomid2;
    m->pair_signature[i] = p->signature;
  }
  for (int i = 0; i < m->nexclude; i++) {
    m->exclude_signature[i] = u->excludes[static_cast<std::size_t>(i)]->signature;
  }

  for (int i = 0; i < m->neq; i++) {
    kxCopyFields(m, i, u->equalities[static_cast<std::size_t>(i)]);
  }

  int wrapadr = 0;
  for (int i = 0; i < m->ntendon; i++) {
    const kxCTendon* t = u->tendons[static_cast<std::size_t>(i)];
    int n = static_cast<int>(t->path.size());
    m->tendon_adr[i] = wrapadr;
    m->tendon_num[i] = n;
    m->tendon_matid[i] = t->matid;
    kxCopyFields(m, i, t);
    for (const kxCWrap* w : t->path) {
      m->wrap_type[wrapadr] = w->type;
      m->wrap_objid[wrapadr] = w->objid;
      // wrap_prm has two meanings: for a sphere or cylinder it carries the id sideid, stored as a
      // number, and for the other types the parameter prm.
      bool geom = w->type == kxWRAP_SPHERE || w->type == kxWRAP_CYLINDER;
      m->wrap_prm[wrapadr] = geom ? static_cast<kxNum>(w->sideid) : w->prm;
      wrapadr++;
    }
  }

  for (int i = 0; i < m->nu; i++) {
    const kxCActuator* a = u->actuators[static_cast<std::size_t>(i)];
    kxCopyFields(m, i, a);
  }

  int sensoradr = 0;
  for (int i = 0; i < m->nsensor; i++) {
    const kxCSensor* s = u->sensors[static_cast<std::size_t>(i)];
    m->sensor_type[i] = s->type;
    m->sensor_datatype[i] = s->datatype;
    m->sensor_needstage[i] = s->needstage;
    m->sensor_objtype[i] = s->objtype;
    m->sensor_objid[i] = s->objid;
    m->sensor_dim[i] = s->dim;
    // The sensors' outputs lie one after another: dims 3, 1 and 4 give addresses 0, 3 and 4, and a
    // total of 8, the nsensordata of ComputeSizes.
    m->sensor_adr[i] = sensoradr;
    m->sensor_noise[i] = s->noise;
    sensoradr += s->dim;
  }

  int numadr = 0;
  for (int i = 0; i < m->nnumeric; i++) {
    const kxCNumeric* n = u->numerics[static_cast<std::size_t>(i)];
    m->numeric_adr[i] = numadr;
    m->numeric_size[i] = n->size;
    copyUser(m->numeric_data + numadr, n->data, n->size);
    numadr += n->size;
  }

  int textadr = 0;
  for (int i = 0; i < m->ntext; i++) {
    const kxCText* t = u->texts[static_cast<std::size_t>(i)];
    int n = static_cast<int>(t->data.size()) + 1;
    m->text_adr[i] = textadr;
    m->text_size[i] = n;
    // n includes the terminating zero, which c_str() provides, so each text can be read as a C
    // string from its address.
    std::memcpy(m->text_data + textadr, t->data.c_str(), static_cast<std::size_t>(n));
    textadr += n;
  }

  int tupleadr = 0;
  for (int i = 0; i < m->ntuple; i++) {
    const kxCTuple* t = u->tuples[static_cast<std::size_t>(i)];
    int n = static_cast<int>(t->objtype.size());
    m->tuple_adr[i] = tupleadr;
    m->tuple_size[i] = n;
    for (int k = 0; k < n; k++) {
      std::size_t ks = static_cast<std::size_t>(k);
      m->tuple_objtype[tupleadr + k] = t->objtype[ks];
      m->tuple_objid[tupleadr + k] = t->objid[ks];
      m->tuple_objprm[tupleadr + k] = t->objprm[ks];
    }
    tupleadr += n;
  }

  for (int k = 0; k < m->nkey; k++) {
    const kxCKey* key = u->keys[static_cast<std::size_t>(k)];
    m->key_time[k] = key->time;
    copyArray(m->key_qpos + m->nq * k, key->qpos.data(), m->nq);
    copyArray(m->key_qvel + m->nv * k, key->qvel.data(), m->nv);
    if (m->na > 0) {
      copyArray(m->key_act + m->na * k, key->act.data(), m->na);
    }
  }

// User data forms one row of nuser values per element; copyUser pads short rows with zeros and
// cuts long ones.
#define KX_C_COPY_USER_(list, nuser, array)                                              \
  for (std::size_t i = 0; i < u->list.size(); i++) {                                     \
    copyUser(m->array + m->nuser * static_cast<int>(i), u->list[i]->userdata, m->nuser); \
  }
  KX_C_USER_DATA(KX_C_COPY_USER_)
#undef KX_C_COPY_USER_
  u->qpos0.assign(m->qpos0, m->qpos0 + m->nq);
}

// Joint spring-dampers from a time constant T and damping ratio r:
//   M = n / sum(dof_invweight0),  k = M / (T r)^2,  b = 2 M / T
// with n the joint's dofs. Then M x'' + b x' + k x = 0 has natural frequency
// w = sqrt(k / M) = 1 / (T r) and damping ratio b / (2 sqrt(k M)) = r, and
// its motion decays as exp(-r w t) = exp(-t / T): T is the decay time, not a
// period.
void kxCCompiler::SpringDampers() {
  for (int j = 0; j < m->njnt; j++) {
    const kxCJoint* joint = u->joints[static_cast<std::size_t>(j)];
    kxNum T = joint->springdamper[0], r = joint->springdamper[1];
    // Written as a negation so that NaN is skipped as well as zero and negative values. Such
    // joints keep the stiffness and damping copied earlier.
    if (!(T > 0 && r > 0)) {
      continue;
    }
    int n = kx_jointNv(m->jnt_type[j]);
    int adr = m->jnt_dofadr[j];
    kxNum s = 0;
    for (int k = 0; k < n; k++) {
      // Read from the compiled model, so kx_setConst must have run before this method.
      s += m->dof_invweight0[adr + k];
    }
    // With T = 0.5, r = 1, one dof and s = 0.5, mass is 2, the stiffness is 2 / 0.25 = 8 and the
    // damping is 2 * 2 / 0.5 = 8. The damping ratio is then 8 / (2 * sqrt(8 * 2)) = 1, as asked.
    // The lower bounds avoid a division by zero.
    kxNum mass = n / std::fmax(kxMINVAL, s);
    m->jnt_stiffness[j] = mass / std::fmax(kxMINVAL, (T * r) * (T * r));
    for (int k = 0; k < n; k++) {
      m->dof_damping[adr + k] = 2 * mass / std::fmax(kxMINVAL, T);
    }
  }
}

// Puts the values given in the model over those in m->stat; an undefined one leaves what is there.
// Run calls this after kx_setConst, so that the given values are the ones that stay.
void kxCCompiler::Statistics() {
  if (kxCDefined(u->extent)) {
    m->stat.extent = u->extent;
  }
  if (kxCDefined(u->meanmass)) {
    m->stat.meanmass = u->meanmass;
  }
  if (kxCDefined(u->meansize)) {
    m->stat.meansize = u->meansize;
  }
  // The first component decides for all three, so a centre has to be given as a whole.
  if (kxCDefined(u->center[0])) {
    copyArray(m->stat.center, u->center, 3);
  }
}

// Runs the steps in an order they depend on: number and name, resolve, compile, prune, count,
// allocate, copy, then derive constants. The lists of the user model are changed on the way, so on
// a throw they are left half done, and kxCModel::Compile clears them.
kxModel* kxCCompiler::Run() {
  kxCModel& c = *u;
  kxTextureRandom rng;  // seeded with 123, private to this compilation

  // A quiet NaN must test as NaN, or undefined values would pass as given.
  volatile kxNum nan = kxCUndefined;
  // Compiler options that assume finite arithmetic may fold such tests to a constant. volatile
  // makes the value be read at run time, so the check sees how NaN really behaves in this build.
  if (!std::isnan(nan) || nan == nan) {
    kxCThrow(nullptr, "NaN test does not work for present compiler/options");
  }
  // The world is fixed; CopyTree also treats it as a body with no dof above it.
  if (!c.world_->joints.empty()) {
    kxCThrow(nullptr, "joint found in world body");
  }

  checkSetting("njmax", c.njmax, kMaxRows, INT_MIN);
  checkSetting("nconmax", c.nconmax, kMaxRows, INT_MIN);
  checkSetting("nstack", c.nstack, static_cast<int>(kMaxStack), INT_MIN);
  checkSetting("nuserdata", c.nuserdata, kMaxUserData);
  checkSetting("nkey", c.nkey, kMaxKeys, INT_MIN);
  checkSetting("nuser_body", c.nuser_body, kMaxUser);
  checkSetting("nuser_jnt", c.nuser_jnt, kMaxUser);
  checkSetting("nuser_geom", c.nuser_geom, kMaxUser);
  checkSetting("nuser_site", c.nuser_site, kMaxUser);
  checkSetting("nuser_tendon", c.nuser_tendon, kMaxUser);
  checkSetting("nuser_actuator", c.nuser_actuator, kMaxUser);
  checkSetting("nuser_sensor", c.nuser_sensor, kMaxUser);

  for (std::string* dir : {&c.meshdir, &c.texturedir}) {
    // kx_assetPath joins its parts without a separator, so "tex" has to become "tex/". An empty
    // directory stays empty, or it would point at the root.
    if (!dir->empty() && dir->back() != '/' && dir->back() != '\\') {
      dir->push_back('/');
    }
  }
  // Adds empty keys up to nkey, which CopyKeys fills with defaults. When the model defines more
  // keys than nkey, all of them stay, as the allocation uses the length of the list.
  while (static_cast<int>(c.keys.size()) < c.nkey) {
    c.AddKey();
  }

  // The world goes first to become body 0. The element lists are emptied because Flatten appends
  // to them.
  c.bodies.assign(1, c.world_);
  c.joints.clear();
  c.geoms.clear();
  c.sites.clear();
  c.cameras.clear();
  c.lights.clear();
  Flatten(c.world_);
  CheckNames();
  DefaultAssetNames();
  ResolveReferences();
  for (const kxCGeom* g : c.geoms) {
    // A hull is asked for only where a mesh geom has a nonzero contype or conaffinity. The flag
    // must be set before the meshes are compiled below.
    if (g->type == kxGEOM_MESH && g->meshid >= 0 && (g->contype || g->conaffinity)) {
      c.meshes[static_cast<std::size_t>(g->meshid)]->needhull = true;
    }
  }

  // Meshes before the bodies, whose geoms take sizes from them; textures in
  // their order, as they draw from one random sequence.
  compileEach(c.meshes, c.bodies, c.hfields);
  for (kxCTexture* t : c.textures) {
    t->Compile(rng);
  }
  compileEach(c.pairs, c.excludes, c.equalities, c.tendons, c.actuators, c.sensors, c.numerics,
              c.texts);

  for (kxCDefault* def : c.defaults) {
    kxCResize(def->joint.userdata, c.nuser_jnt);
    kxCResize(def->geom.userdata, c.nuser_geom);
    kxCResize(def->site.userdata, c.nuser_site);
    kxCResize(def->tendon.userdata, c.nuser_tendon);
    kxCResize(def->actuator.userdata, c.nuser_actuator);
  }

  // Sorted by signature; the stable sort keeps entries with equal signatures in the order of the
  // model. The ids from CheckNames no longer match the positions afterwards, so they are assigned
  // again.
  std::stable_sort(c.pairs.begin(), c.pairs.end(),
                   [](const kxCPair* a, const kxCPair* b) { return a->signature < b->signature; });
  std::stable_sort(
      c.excludes.begin(), c.excludes.end(),
      [](const kxCExclude* a, const kxCExclude* b) { return a->signature < b->signature; });
  for (std::size_t i = 0; i < c.pairs.size(); i++) {
    c.pairs[i]->id = static_cast<int>(i);
  }
  for (std::size_t i = 0; i < c.excludes.size(); i++) {
    c.excludes[i]->id = static_cast<int>(i);
  }

  PruneMeshes();
  ResolveReferences();
  ComputeSizes();
  // Tuples refer to other elements by id, so they wait until PruneMeshes has settled the mesh ids.
  for (kxCTuple* t : c.tuples) {
    t->Compile();
  }

  m = kx_makeModel(c.nq, c.nv, c.nu, c.na, c.nbody, c.njnt, c.ngeom, c.nsite, c.ncam, c.nlight,
                   c.nmesh, c.nmeshvert, c.nmeshface, c.nmeshgraph, c.nhfield, c.nhfielddata,
                   c.ntex, c.ntexdata, c.nmat, c.npair, c.nexclude, c.neq, c.ntendon, c.nwrap,
                   c.nsensor, c.nnumeric, c.nnumericdata, c.ntext, c.ntextdata, c.ntuple,
                   ntupledata, static_cast<int>(c.keys.size()), c.nuser_body, c.nuser_jnt,
                   c.nuser_geom, c.nuser_site, c.nuser_tendon, c.nuser_actuator, c.nuser_sensor,
                   c.nnames);
  if (!m) {
    kxCThrow(nullptr, "could not create kxModel");
  }
  m->opt = c.option;
  m->vis = c.visual;

  CopyNames();
  CopyTree();
  CopyKeys();
  CopyLists();

  // Scaled before kx_setConst, so that the constants are computed from the final masses. Zero or a
  // negative value leaves the masses alone.
  if (c.settotalmass > 0) {
    kx_setTotalmass(m, c.settotalmass);
  }

  // Stack: P^2 for the dense constraint matrices, linear terms for the rest.
  if (c.nstack < 1) {
    // With njmax 500, 10 dofs and no equalities, P is 510 and the square term 5 * 510 * 510 =
    // 1300500. For an 8-byte kxNum the limit is 268435455, which the square term alone passes from
    // P = 7328 on.
    std::int64_t P = std::int64_t{m->njmax} + m->nv + m->neq;
    std::int64_t S = std::int64_t{m->nq} + 2 * std::int64_t{m->nv} + m->nu + m->na + m->nbody +
                     m->njnt + m->ngeom + m->nsite + m->neq + m->ntendon + m->nwrap;
    std::int64_t stack = std::max<std::int64_t>(1000, 5 * P * P + 20 * S);
    if (stack > kMaxStack) {
      kxCThrow(nullptr,
               "size %s is too large (more than %d); set a smaller njmax or an explicit nstack",
               "nstack", static_cast<int>(kMaxStack));
    }
    m->nstack = static_cast<int>(stack);
  }

  // The data is allocated from the sizes in m, so this has to come after nstack has its final
  // value.
  d = kx_makeData(m);
  if (!d) {
    kxCThrow(nullptr, "could not create kxData");
  }
  // Key quaternions are made unit once, here, as kx_normalizeQuat does at run
  // time (a zero quaternion becomes the identity).
  for (int k = 0; k < m->nkey; k++) {
    kx_normalizeQuat(m, m->key_qpos + m->nq * k);
  }

  // Must precede SpringDampers, which reads dof_invweight0.
  kx_setConst(m, d, 1);
  SpringDampers();
  Statistics();

  // Drops warnings from the earlier steps, so that only what the test step reports reaches
  // errInfo.
  compile_warning.clear();
  kx_step(m, d);
  if (!compile_warning.empty()) {
    // A warning does not fail the compile: the model is still returned, and errInfo carries the
    // text with its warning flag set. An engine error in the step throws instead.
    c.errInfo = kxCError(nullptr, "%s", compile_warning.c_str());
    c.errInfo.warning = true;
  }

  kx_deleteData(d);
  d = nullptr;
  c.compiled = true;
  // Clearing m takes the model away from the destructor, which would otherwise delete what is
  // being returned.
  kxModel* result = m;
  m = nullptr;
  return result;
}

//---------------------------------- entry point --------------------------------

kxModel* kxCModel::Compile() {
  // Declared outside the try block, so the compiler's handlers are still installed while the
  // kxCCompiler destructor frees the model and data.
  HandlerScope handlers;
  errInfo = kxCError();
  // A second call returns null but leaves the compiled lists alone, unlike a failed compile, which
  // clears them.
  if (compiled) {
    // The compiled lists stay as they are, for CopyBack and the writer.
    errInfo = kxCError(nullptr, "model already compiled");
    return nullptr;
  }
  try {
    kxCCompiler compiler(this);
    return compiler.Run();
  } catch (const kxCError& err) {
    errInfo = err;
  } catch (const std::bad_alloc&) {
    errInfo = kxCError(nullptr, "could not allocate memory");
  }
  // Failure: the partial model and data are gone with the compiler; the
  // lists go back to the world body alone.
  kxCError saved = errInfo;
  // errInfo was copied first, so that the message survives whatever Clear does to the model's
  // members.
  Clear();
  bodies.push_back(world_);
  errInfo = saved;
  return nullptr;
}
