// User model: construction, the Add... operations, default classes, lookups
// and the error record.
#include "compiler/user_model.h"

#include <cstdio>
#include <cstring>

//---------------------------------- error record -------------------------------

namespace {

// Append a formatted piece to buf (capacity cap, zero-terminated) without
// ever passing outside text as a format.
void appendText(char* buf, int cap, const char* text) {
  // The text must already be zero-terminated within cap, so cap - len is at least 1 and snprintf
  // cuts a piece that does not fit. With cap 501 and 498 characters present, 3 bytes remain: two
  // more characters and the terminator.
  int len = static_cast<int>(std::strlen(buf));
  std::snprintf(buf + len, static_cast<std::size_t>(cap - len), "%s", text);
}

void appendInt(char* buf, int cap, int value) {
  int len = static_cast<int>(std::strlen(buf));
  std::snprintf(buf + len, static_cast<std::size_t>(cap - len), "%d", value);
}

}  // namespace

// Walks msg once and appends each literal character or conversion at the end of message, so an
// overlong text is truncated, not overrun. The element line comes last and is therefore the first
// part to be lost.
kxCError::kxCError(const kxCBase* obj, const char* msg, const char* str, int pos1, int pos2,
                   int pos3) {
  constexpr int cap = kMaxMessage + 1;
  message[0] = 0;
  if (msg) {
    appendText(message, cap, "Error: ");
    // %s takes str, %d the next integer; anything else is copied as is.
    const int ints[3] = {pos1, pos2, pos3};
    int next = 0;
    char piece[2] = {0, 0};
    for (const char* c = msg; *c; c++) {
      if (c[0] == '%' && c[1] == 's') {
        appendText(message, cap, str ? str : "");
        c++;
      } else if (c[0] == '%' && c[1] == 'd') {
        // Only three integers are passed in; a fourth %d prints 0 instead of reading past ints.
        appendInt(message, cap, next < 3 ? ints[next] : 0);
        next++;
        c++;
      } else if (c[0] == '%' && c[1] == '%') {
        appendText(message, cap, "%");
        c++;
      } else {
        // A % that ends msg also lands here: the look-ahead c[1] then reads the terminator, which
        // matches no conversion.
        piece[0] = *c;
        appendText(message, cap, piece);
      }
    }
  }
  if (obj) {
    if (!msg) {
      appendText(message, cap, "Error");
    }
    char line[kMaxMessage + 1];
    // The last three %s become empty strings for an element of the main model file, so the line
    // ends after the column number.
    if (obj->xmlpos[0] >= 0) {
      std::snprintf(line, sizeof(line), "\nObject name = %s, id = %d, line = %d, column = %d%s%s%s",
                    obj->name.c_str(), obj->id, obj->xmlpos[0], obj->xmlpos[1],
                    obj->xmlfile.empty() ? "" : " of included file '", obj->xmlfile.c_str(),
                    obj->xmlfile.empty() ? "" : "'");
    } else {
      std::snprintf(line, sizeof(line), "\nObject name = %s, id = %d", obj->name.c_str(), obj->id);
    }
    appendText(message, cap, line);
  }
}

//---------------------------------- orientation --------------------------------

kxCOrientation::kxCOrientation() {
  // NaN in the first element marks each alternative as not given. The loops below zero the
  // remaining elements so that no copy of this object carries indeterminate values.
  for (kxNum* v : {axisangle, xyaxes, zaxis, euler, fullinertia}) {
    v[0] = kxCUndefined;
  }
  for (int i = 1; i < 4; i++) {
    axisangle[i] = 0;
  }
  for (int i = 1; i < 6; i++) {
    xyaxes[i] = 0;
    fullinertia[i] = 0;
  }
  for (int i = 1; i < 3; i++) {
    zaxis[i] = 0;
    euler[i] = 0;
  }
}

//---------------------------------- body ---------------------------------------

namespace {

// Deletes the elements and leaves the list empty, so it may be filled again, as the tendon
// assignment does. Use it only on lists that own their elements.
template <typename T>
void deleteAll(std::vector<T*>& list) {
  for (T* p : list) {
    delete p;
  }
  list.clear();
}

// A tree element copied from the prototype of def, owned by body.
template <typename T>
T* makeChild(const T& prototype, kxCDefault* def, kxCBody* body, std::vector<T*>& list) {
  // The copy also brings the prototype's def, model and body pointers, so all three are set again
  // below. The id stays as copied, unlike in addToList, which numbers its elements.
  T* obj = new T(prototype);
  obj->def = def;
  obj->model = body->model;
  obj->body = body;
  list.push_back(obj);
  return obj;
}

}  // namespace

kxCBody::~kxCBody() {
  // Child bodies are released through a work list rather than by recursion,
  // so that a deeply nested tree cannot exhaust the call stack.
  std::vector<kxCBody*> pending;
  pending.swap(bodies);
  while (!pending.empty()) {
    kxCBody* b = pending.back();
    pending.pop_back();
    // The children of b are taken over before b is deleted, and its list is cleared so that its
    // own destructor neither recurses nor deletes them again. For world > A > B, pending goes from
    // {A} to {B} to empty.
    pending.insert(pending.end(), b->bodies.begin(), b->bodies.end());
    b->bodies.clear();
    delete b;
  }
#define KX_C_DELETE_LIST_(Type, list, ...) deleteAll(list);
  KX_C_BODY_LISTS(KX_C_DELETE_LIST_)
#undef KX_C_DELETE_LIST_
}

// The new body is linked only into this body's list, not into the model's flattened one. Model
// and, for a null cls, def are handed down from the parent, so they reach every depth from the
// world body.
kxCBody* kxCBody::AddBody(kxCDefault* cls) {
  kxCBody* b = new kxCBody();
  b->def = cls ? cls : def;
  b->model = model;
  b->parent = this;
  bodies.push_back(b);
  return b;
}

// For the joint row this defines AddJoint, which copies d->joint into joints. With a null cls the
// body's own def must be set, because d is dereferenced without a check.
#define KX_C_DEFINE_ADD_(Type, list, Add, type, prototype) \
  Type* kxCBody::Add(kxCDefault* cls) {                    \
    kxCDefault* d = cls ? cls : def;                       \
    return makeChild(d->prototype, d, this, list);         \
  }
KX_C_BODY_LISTS(KX_C_DEFINE_ADD_)
#undef KX_C_DEFINE_ADD_

namespace {

// Linear scan in which the first match wins, so of two elements with the same name the earlier is
// returned. An empty name matches the first unnamed element.
template <typename T>
kxCBase* findIn(const std::vector<T*>& list, const std::string& name) {
  for (T* p : list) {
    if (p->name == name) {
      return p;
    }
  }
  return nullptr;
}

}  // namespace

kxCBase* kxCBody::FindObject(int type, const std::string& searchname) {
  // Depth first in child order, without recursion.
  std::vector<kxCBody*> pending(1, this);
  while (!pending.empty()) {
    kxCBody* b = pending.back();
    pending.pop_back();
    if ((type == kxOBJ_BODY || type == kxOBJ_XBODY) && b->name == searchname) {
      return b;
    }
    kxCBase* found = nullptr;
    switch (type) {
      case kxOBJ_BODY:
      case kxOBJ_XBODY:
        // All direct children are compared before any subtree is entered. If the children are A
        // and B and A holds another body named B, the direct child B is returned.
        found = findIn(b->bodies, searchname);
        break;
#define KX_C_FIND_(Type, list, Add, objtype, prototype) \
  case kxOBJ_##objtype:                                 \
    found = findIn(b->list, searchname);                \
    break;
        KX_C_BODY_LISTS(KX_C_FIND_)
#undef KX_C_FIND_
      default:
        return nullptr;
    }
    if (found) {
      return found;
    }
    // The list is pushed in reverse because pending is popped from the back: children A, B go in
    // as B, A, and A with its whole subtree is searched before B.
    pending.insert(pending.end(), b->bodies.rbegin(), b->bodies.rend());
  }
  return nullptr;
}

//---------------------------------- tendon -------------------------------------

kxCTendon::~kxCTendon() {
  deleteAll(path);
}

// The members first take their default initialisers, so path is empty when the assignment clears
// it. A memberwise copy would share the wraps, and both destructors would delete them.
kxCTendon::kxCTendon(const kxCTendon& other) : kxCBase(other) {
  *this = other;
}

// Copies field by field so that path can be cloned. A field added to kxCTendon must be added here
// too, or it is lost whenever a tendon is copied, including from a class prototype.
kxCTendon& kxCTendon::operator=(const kxCTendon& other) {
  // Without this check, self-assignment would delete the wraps in path before they could be
  // copied.
  if (this == &other) {
    return *this;
  }
  static_cast<kxCBase&>(*this) = other;
  material = other.material;
  limited = other.limited;
  frictional = other.frictional;
  width = other.width;
  std::memcpy(solreflimit, other.solreflimit, sizeof(solreflimit));
  std::memcpy(solimplimit, other.solimplimit, sizeof(solimplimit));
  std::memcpy(solreffriction, other.solreffriction, sizeof(solreffriction));
  std::memcpy(solimpfriction, other.solimpfriction, sizeof(solimpfriction));
  std::memcpy(range, other.range, sizeof(range));
  margin = other.margin;
  stiffness = other.stiffness;
  damping = other.damping;
  frictionloss = other.frictionloss;
  userdata = other.userdata;
  std::memcpy(rgba, other.rgba, sizeof(rgba));
  matid = other.matid;
  deleteAll(path);
  for (const kxCWrap* w : other.path) {
    kxCWrap* copy = new kxCWrap(*w);
    // The cloned wrap still points to the source tendon; its model pointer also stays that of the
    // source until adopt replaces it.
    copy->tendon = this;
    path.push_back(copy);
  }
  return *this;
}

kxCWrap* kxCTendon::AddWrap(int wraptype, const std::string& objname, int line, int column) {
  kxCWrap* w = new kxCWrap();
  w->type = wraptype;
  w->name = objname;
  w->model = model;
  w->def = def;
  w->tendon = this;
  w->xmlpos[0] = line;
  w->xmlpos[1] = column;
  // The id is the position within this tendon's path, taken before the push, so the first wrap
  // gets 0.
  w->id = static_cast<int>(path.size());
  path.push_back(w);
  return w;
}

kxCWrap* kxCTendon::WrapSite(const std::string& sitename, int line, int column) {
  return AddWrap(kxWRAP_SITE, sitename, line, column);
}

kxCWrap* kxCTendon::WrapGeom(const std::string& geomname, const std::string& side, int line,
                             int column) {
  // Only the geom's name is known here, so the type is set to sphere whatever shape the geom has.
  kxCWrap* w = AddWrap(kxWRAP_SPHERE, geomname, line, column);
  w->sidesite = side;
  return w;
}

kxCWrap* kxCTendon::WrapJoint(const std::string& jointname, kxNum coef, int line, int column) {
  kxCWrap* w = AddWrap(kxWRAP_JOINT, jointname, line, column);
  w->prm = coef;
  return w;
}

kxCWrap* kxCTendon::WrapPulley(kxNum divisor, int line, int column) {
  kxCWrap* w = AddWrap(kxWRAP_PULLEY, "", line, column);
  w->prm = divisor;
  return w;
}

//---------------------------------- model --------------------------------------

kxCModel::kxCModel() {
  kx_defaultOption(&option);
  kx_defaultVisual(&visual);
  // The root class must exist before the world body is set up: the world takes it as def, and the
  // Add functions fall back on defaults[0] for a null class.
  defaults.push_back(new kxCDefault());
  world_ = new kxCBody();
  world_->name = "world";
  world_->id = 0;
  world_->def = defaults[0];
  world_->model = this;
  // A new body starts with NaN in pos[0] and ipos[0], meaning undefined; the world is given
  // explicit zeros instead.
  for (int i = 0; i < 3; i++) {
    world_->pos[i] = 0;
    world_->ipos[i] = 0;
  }
  world_->parentid = 0;
  world_->weldid = 0;
  bodies.push_back(world_);
}

kxCModel::~kxCModel() {
  // Frees the whole element tree. The flattened lists (bodies, joints, geoms and so on) point into
  // that tree, so they must not be deleted as well.
  delete world_;
#define KX_C_DELETE_LIST_(Type, list, ...) deleteAll(list);
  KX_C_CLASS_LISTS(KX_C_DELETE_LIST_)
  KX_C_PLAIN_LISTS(KX_C_DELETE_LIST_)
#undef KX_C_DELETE_LIST_
  deleteAll(keys);
  deleteAll(defaults);
}

// Drops computed results but keeps the owned elements, since the lists cleared here do not own
// what they point to. Of the size settings, njmax and nconmax also return to -1, while nstack and
// the user sizes keep their values.
void kxCModel::Clear() {
  njmax = -1;
  nconmax = -1;
  nbody = njnt = ngeom = nsite = ncam = nlight = 0;
  nmesh = nmeshvert = nmeshface = nmeshgraph = 0;
  nhfield = nhfielddata = ntex = ntexdata = nmat = 0;
  npair = nexclude = neq = ntendon = nwrap = 0;
  nsensor = nnumeric = nnumericdata = ntext = ntextdata = 0;
  ntuple = ntupledata = nnames = 0;
  nq = nv = nu = na = nM = nemax = nsensordata = 0;
  bodies.clear();
  joints.clear();
  geoms.clear();
  sites.clear();
  cameras.clear();
  lights.clear();
  compiled = false;
  errInfo = kxCError();
  for (auto& map : index_) {
    map.clear();
  }
  // Must be reset together with the maps: with the flag still set, FindObject would search empty
  // maps and miss existing names.
  indexed_ = false;
}

namespace {

// A tendon's path elements belong to the tendon's model too.
void adopt(kxCBase* obj, kxCModel* model) {
  obj->model = model;
}
// Overload resolution prefers this exact match for a kxCTendon*. It is needed because wraps cloned
// from a prototype do not yet point to this model.
void adopt(kxCTendon* t, kxCModel* model) {
  t->model = model;
  for (kxCWrap* w : t->path) {
    w->model = model;
  }
}

template <typename T>
T* addToList(T* obj, kxCModel* model, std::vector<T*>& list) {
  adopt(obj, model);
  // Taken before the push, so the id equals the element's index in the list.
  obj->id = static_cast<int>(list.size());
  list.push_back(obj);
  return obj;
}

}  // namespace

// The new object's def is set after the copy, because the prototype's own def pointer was copied
// along with it.
#define KX_C_DEFINE_CLASS_ADD_(Type, list, Add, type, prototype) \
  Type* kxCModel::Add(kxCDefault* def) {                         \
    kxCDefault* d = def ? def : defaults[0];                     \
    Type* obj = addToList(new Type(d->prototype), this, list);   \
    obj->def = d;                                                \
    return obj;                                                  \
  }
#define KX_C_DEFINE_PLAIN_ADD_(Type, list, Add, type) \
  Type* kxCModel::Add() {                             \
    return addToList(new Type(), this, list);         \
  }
KX_C_CLASS_LISTS(KX_C_DEFINE_CLASS_ADD_)
KX_C_PLAIN_LISTS(KX_C_DEFINE_PLAIN_ADD_)
#undef KX_C_DEFINE_CLASS_ADD_
#undef KX_C_DEFINE_PLAIN_ADD_

kxCKey* kxCModel::AddKey() {
  return addToList(new kxCKey(), this, keys);
}

// Names are unique across all classes, not just among siblings. An empty classname is refused too
// while some class, such as a root not yet named, has an empty name. An invalid parentid gives
// constructor prototypes and is stored as passed.
kxCDefault* kxCModel::AddDefault(const std::string& classname, int parentid) {
  if (FindDefault(classname)) {
    return nullptr;
  }
  int n = static_cast<int>(defaults.size());
  kxCDefault* d = nullptr;
  if (parentid >= 0 && parentid < n) {
    // The prototypes are copied at this moment, so later changes to the parent do not reach the
    // new class.
    d = new kxCDefault(*defaults[parentid]);
    // The copied child list belongs to the parent. With three classes and parentid 1, the new
    // class starts with no children, and class 1 records child 3, the index the push below gives
    // it.
    d->childid.clear();
    defaults[parentid]->childid.push_back(n);
  } else {
    d = new kxCDefault();
  }
  d->name = classname;
  d->parentid = parentid;
  defaults.push_back(d);
  return d;
}

kxCDefault* kxCModel::FindDefault(const std::string& classname) {
  for (kxCDefault* d : defaults) {
    if (d->name == classname) {
      return d;
    }
  }
  return nullptr;
}

namespace {

template <typename T>
kxCBase* elementAt(const std::vector<T*>& list, int id) {
  if (id < 0 || id >= static_cast<int>(list.size())) {
    return nullptr;
  }
  return list[static_cast<std::size_t>(id)];
}

}  // namespace

// f applied to the list of a kxObjType; to an empty list for a type without
// one (dofs, unknown).
template <typename Model, typename F>
auto onList(Model& model, int type, F f) {
  // Each case must yield the same return type from f, as the function's type is deduced. Model is
  // a template parameter so that const and non-const models both work.
  switch (type) {
    case kxOBJ_BODY:
    case kxOBJ_XBODY:
      return f(model.bodies);
#define KX_C_CASE_(Type, list, Add, objtype) \
  case kxOBJ_##objtype:                      \
    return f(model.list);
#define KX_C_PROTOTYPE_CASE_(Type, list, Add, objtype, prototype) \
  KX_C_CASE_(Type, list, Add, objtype)
      KX_C_BODY_LISTS(KX_C_PROTOTYPE_CASE_)
      KX_C_CLASS_LISTS(KX_C_PROTOTYPE_CASE_)
      KX_C_PLAIN_LISTS(KX_C_CASE_)
#undef KX_C_PROTOTYPE_CASE_
#undef KX_C_CASE_
    default:
      // This list is a temporary, so f must not return a reference or iterator into it.
      return f(std::vector<kxCBase*>());
  }
}

kxCBase* kxCModel::FindObject(int type, const std::string& searchname) {
  // Also keeps lookup within index_, which has kxNOBJTYPE slots.
  if (type < 0 || type >= kxNOBJTYPE) {
    return nullptr;
  }
  int lookup = type == kxOBJ_XBODY ? kxOBJ_BODY : type;
  // While compiling, names resolve through the hash index; an empty name
  // never matches there. Pairs and excludes have no index.
  if (indexed_ && lookup != kxOBJ_PAIR && lookup != kxOBJ_EXCLUDE) {
    const auto& map = index_[lookup];
    auto it = map.find(searchname);
    return it == map.end() ? nullptr : GetObject(lookup, it->second);
  }
  // Scans the model's own lists, so body, joint, geom, site, camera and light names are found only
  // once the flattened lists are filled. Before that, kxCBody::FindObject on the world body
  // searches the tree itself.
  return onList(*this, type, [&](const auto& list) { return findIn(list, searchname); });
}

kxCBase* kxCModel::GetObject(int type, int id) {
  return onList(*this, type, [id](const auto& list) { return elementAt(list, id); });
}

int kxCModel::NumObjects(int type) const {
  return onList(*this, type, [](const auto& list) { return static_cast<int>(list.size()); });
}
