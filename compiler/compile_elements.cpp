// Element rules outside the tree: contact pairs and exclusions, equality
// constraints, tendons and their paths, actuators, sensors and custom data.
#include <cmath>
#include <cstdint>

#include "compiler/compiler_internal.h"
#include "compiler/nearest_name.h"
#include "sensor_kinds.h"

namespace {

// Body pairs are encoded as (b1 + 1) 65536 + (b2 + 1), which fits an int
// only while both ids stay below 32767.
constexpr int kMaxSignatureBodies = 32767;

// Packs two body ids into one number, so that a pair and an exclusion naming the same bodies get
// equal values. The order of the ids matters; callers pass the smaller one first.
int signature(const kxCBase* obj, int body1, int body2) {
  int nbody = static_cast<int>(obj->model->bodies.size());
  if (nbody > kMaxSignatureBodies) {
    kxCThrow(obj, "too many bodies for pair and exclude signatures: %d (at most 32767)", nullptr,
             nbody);
  }
  // The constant 65537 supplies both + 1 terms: bodies 1 and 2 give 65536 + 2 + 65537 = 131075.
  // The largest allowed ids, 32766 twice, give 2147450879, which still fits an int.
  std::int64_t sig = std::int64_t{body1} * 65536 + body2 + 65537;
  return static_cast<int>(sig);
}

int bodyOf(const kxCBase* geom) {
  return static_cast<const kxCGeom*>(geom)->body->id;
}

}  // namespace

//---------------------------------- pair and exclude ---------------------------

void kxCPair::Compile() {
  if (condim != 1 && condim != 3 && condim != 4 && condim != 6) {
    kxCThrow(this, "invalid condim in collision %d", nullptr, id);
  }
  kxCBase* g1 = model->FindObject(kxOBJ_GEOM, geom1);
  if (!g1) {
    kxCThrowUnknownName(this, kxOBJ_GEOM, geom1, "geom '%s' not found in collision %d",
                        geom1.c_str(), id);
  }
  kxCBase* g2 = model->FindObject(kxOBJ_GEOM, geom2);
  if (!g2) {
    kxCThrowUnknownName(this, kxOBJ_GEOM, geom2, "geom '%s' not found in collision %d",
                        geom2.c_str(), id);
  }
  // The geom on the lower body comes first, which makes the signature independent of the order in
  // the input. Names and pointers are swapped together so that names and ids keep matching.
  if (bodyOf(g2) < bodyOf(g1)) {
    std::swap(geom1, geom2);
    std::swap(g1, g2);
  }
  geomid1 = g1->id;
  geomid2 = g2->id;
  // The leading :: is needed because the member signature hides the function inside this class.
  signature = ::signature(this, bodyOf(g1), bodyOf(g2));

  // Values a reader left undefined come from the two geoms.
  const kxCGeom* a = static_cast<const kxCGeom*>(g1);
  const kxCGeom* b = static_cast<const kxCGeom*>(g2);
  // Only the first element decides whether an array was given, so a reader must define the whole
  // array or leave it undefined. The two solver arrays are averaged, while margin, gap and
  // friction take the larger value.
  if (!kxCDefined(solref[0])) {
    for (int i = 0; i < 2; i++) {
      solref[i] = (a->solref[i] + b->solref[i]) / 2;
    }
  }
  if (!kxCDefined(solimp[0])) {
    for (int i = 0; i < 3; i++) {
      solimp[i] = (a->solimp[i] + b->solimp[i]) / 2;
    }
  }
  if (!kxCDefined(margin)) {
    margin = std::fmax(a->margin, b->margin);
  }
  if (!kxCDefined(gap)) {
    gap = std::fmax(a->gap, b->gap);
  }
  if (!kxCDefined(friction[0])) {
    kxNum slide = std::fmax(a->friction[0], b->friction[0]);
    kxNum spin = std::fmax(a->friction[1], b->friction[1]);
    kxNum roll = std::fmax(a->friction[2], b->friction[2]);
    // Three geom coefficients spread over five contact directions: two sliding, one spinning, two
    // rolling. Geoms with (1, 0.005, 0.0001) and (0.5, 0.01, 0.0001) give (1, 1, 0.01, 0.0001,
    // 0.0001).
    const kxNum f[5] = {slide, slide, spin, roll, roll};
    for (int i = 0; i < 5; i++) {
      friction[i] = f[i];
    }
  }
}

void kxCExclude::Compile() {
  kxCBase* b1 = model->FindObject(kxOBJ_BODY, body1);
  if (!b1) {
    kxCThrowUnknownName(this, kxOBJ_BODY, body1, "body '%s' not found in bodypair %d",
                        body1.c_str(), id);
  }
  kxCBase* b2 = model->FindObject(kxOBJ_BODY, body2);
  if (!b2) {
    kxCThrowUnknownName(this, kxOBJ_BODY, body2, "body '%s' not found in bodypair %d",
                        body2.c_str(), id);
  }
  // The same ordering as in kxCPair, without which the two signatures could differ for the same
  // bodies.
  if (b2->id < b1->id) {
    std::swap(body1, body2);
    std::swap(b1, b2);
  }
  bodyid1 = b1->id;
  bodyid2 = b2->id;
  signature = ::signature(this, bodyid1, bodyid2);
}

//---------------------------------- equality -----------------------------------

void kxCEquality::Compile() {
  int objtype;
  switch (type) {
    case kxEQ_CONNECT:
    case kxEQ_WELD:
      objtype = kxOBJ_BODY;
      break;
    case kxEQ_JOINT:
      objtype = kxOBJ_JOINT;
      break;
    case kxEQ_TENDON:
      objtype = kxOBJ_TENDON;
      break;
    case kxEQ_DISTANCE:
      objtype = kxOBJ_GEOM;
      break;
    // This call must not return, because objtype would have no value for the lookups below.
    default:
      kxCThrow(this, "invalid type in equality constraint '%s' (id = %d)'", name.c_str(), id);
  }

  kxCBase* obj1 = model->FindObject(objtype, name1);
  if (!obj1) {
    kxCThrowUnknownName(this, objtype, name1, "unknown element '%s' in equality constraint %d",
                        name1.c_str(), id);
  }
  obj1id = obj1->id;
  kxCBase* obj2 = nullptr;
  if (!name2.empty()) {
    obj2 = model->FindObject(objtype, name2);
    if (!obj2) {
      kxCThrowUnknownName(this, objtype, name2, "unknown element '%s' in equality constraint %d",
                          name2.c_str(), id);
    }
    obj2id = obj2->id;
  } else if (type == kxEQ_DISTANCE) {
    kxCThrow(this, "both geom are required in equality constraint '%s' (id = %d)", name.c_str(),
             id);
  } else if (objtype == kxOBJ_BODY) {
    obj2id = 0;
  } else {
    obj2id = -1;
  }
  // Ids are compared rather than names, so naming the world first and leaving out the second body
  // is also caught, as both ids are 0.
  if (obj1id == obj2id) {
    kxCThrow(this, "element '%s' is repeated in equality constraint %d", name1.c_str(), id);
  }

  if (type == kxEQ_JOINT) {
    for (kxCBase* obj : {obj1, obj2}) {
      // A missing second joint counts as a hinge, so it passes the test without being
      // dereferenced.
      int jtype = obj ? static_cast<kxCJoint*>(obj)->type : kxJNT_HINGE;
      if (jtype != kxJNT_HINGE && jtype != kxJNT_SLIDE) {
        kxCThrow(this, "only HINGE and SLIDE joint allowed in constraint '%s' (id = %d)",
                 name.c_str(), id);
      }
    }
  }

  // With local coordinates the anchor is already in the frame of body 1 and stays untouched.
  // Otherwise pos and quat of that body must be final, so the body tree has to be compiled before
  // this runs.
  if (type == kxEQ_CONNECT && model->global) {
    // anchor into the frame of body 1: R(q1)' (a - p1)
    kxCBody* b1 = static_cast<kxCBody*>(obj1);
    kxNum diff[3], conj[4];
    kxu_sub3(diff, data, b1->pos);
    kxu_negQuat(conj, b1->quat);
    kxu_rotVecQuat(data, diff, conj);
  }
}

//---------------------------------- tendon -------------------------------------

void kxCWrap::Compile() {
  int tid = tendon->id;
  switch (type) {
    case kxWRAP_JOINT: {
      kxCBase* j = model->FindObject(kxOBJ_JOINT, name);
      if (!j) {
        kxCThrowUnknownName(this, kxOBJ_JOINT, name, "joint '%s' not found in tendon %d, wrap %d",
                            name.c_str(), tid, id);
      }
      objid = j->id;
      break;
    }
    case kxWRAP_PULLEY:
      // Zero passes; only negative divisors are rejected.
      if (prm < 0) {
        kxCThrow(this, "pulley has negative divisor in tendon %d, wrap %d", nullptr, tid, id);
      }
      break;
    case kxWRAP_SITE: {
      kxCBase* s = model->FindObject(kxOBJ_SITE, name);
      if (!s) {
        kxCThrowUnknownName(this, kxOBJ_SITE, name, "site '%s' not found in wrap %d", name.c_str(),
                            id);
      }
      objid = s->id;
      break;
    }
    case kxWRAP_SPHERE:
    case kxWRAP_CYLINDER: {
      kxCBase* g = model->FindObject(kxOBJ_GEOM, name);
      if (!g) {
        kxCThrowUnknownName(this, kxOBJ_GEOM, name, "geom '%s' not found in tendon %d, wrap %d",
                            name.c_str(), tid, id);
      }
      // The geom's actual type replaces the one given, so a wrap read as a sphere becomes a
      // cylinder if the named geom is one. The tendon's path check then sees the corrected type.
      int gtype = static_cast<kxCGeom*>(g)->type;
      if (gtype == kxGEOM_SPHERE) {
        type = kxWRAP_SPHERE;
      } else if (gtype == kxGEOM_CYLINDER) {
        type = kxWRAP_CYLINDER;
      } else {
        kxCThrow(this, "geom '%s' in tendon %d, wrap %d is not sphere or cylinder", name.c_str(),
                 tid, id);
      }
      objid = g->id;
      // The side site is optional, and sideid keeps its earlier value when none is named.
      if (!sidesite.empty()) {
        kxCBase* s = model->FindObject(kxOBJ_SITE, sidesite);
        if (!s) {
          kxCThrowUnknownName(this, kxOBJ_SITE, sidesite,
                              "side site '%s' not found in tendon %d, wrap %d", sidesite.c_str(),
                              tid, id);
        }
        sideid = s->id;
      }
      break;
    }
    default:
      kxCThrow(this, "unknown wrap type in tendon %d, wrap %d", nullptr, tid, id);
  }
}

// Checks the form of the path. The first element decides the kind of tendon: a joint makes it
// fixed, and then joints alone are allowed; anything else makes it spatial, and then joints are
// forbidden.
void kxCTendon::Compile() {
  kxCResize(userdata, model->nuser_tendon);
  const char* nm = name.c_str();
  int n = static_cast<int>(path.size());
  if (n == 0) {
    kxCThrow(this, "tendon '%s' (id = %d): path cannot be empty", nm, id);
  }
  bool fixed = path[0]->type == kxWRAP_JOINT;
  // A fixed tendon may consist of one joint, and its width is not checked.
  if (!fixed) {
    if (n < 2) {
      kxCThrow(this, "tendon '%s' (id = %d): spatial path must contain at least two objects", nm,
               id);
    }
    if (width <= 0) {
      kxCThrow(this, "tendon '%s' (id = %d) must have positive width", nm, id);
    }
  }
  // The elements go first because the checks below need their final types and, for repeated sites,
  // their objid.
  for (kxCWrap* w : path) {
    w->Compile();
  }

  // Positions outside the path return -1, which matches no wrap type, so the neighbour tests need
  // no special cases at the ends.
  auto typeAt = [&](int i) {
    return i >= 0 && i < n ? path[static_cast<std::size_t>(i)]->type : -1;
  };
  for (int i = 0; i < n; i++) {
    int t = typeAt(i);
    if (fixed) {
      if (t != kxWRAP_JOINT) {
        kxCThrow(this, "tendon '%s' (id = %d): spatial object found in fixed path at pos %d", nm,
                 id, i);
      }
      continue;
    }
    switch (t) {
      case kxWRAP_JOINT:
        kxCThrow(this, "tendon '%s (id = %d)': joint wrap found in spatial path at pos %d", nm, id,
                 i);
      case kxWRAP_PULLEY:
        // Looking back is enough, since the second of two adjacent pulleys reports the fault. A
        // pulley may open the path, but not close it.
        if (typeAt(i - 1) == kxWRAP_PULLEY) {
          kxCThrow(this, "tendon '%s' (id = %d): consequtive pulleys (pos %d)", nm, id, i);
        }
        if (i == n - 1) {
          kxCThrow(this, "tendon '%s' (id = %d): path ends with pulley", nm, id);
        }
        break;
      case kxWRAP_SITE: {
        // A pulley splits the path into branches, and a site alone in its branch spans no length.
        // In site, pulley, site, site the first site fails, as it has nothing on its left and a
        // pulley on its right.
        bool left = i > 0 && typeAt(i - 1) != kxWRAP_PULLEY;
        bool right = i < n - 1 && typeAt(i + 1) != kxWRAP_PULLEY;
        if (!left && !right) {
          kxCThrow(this, "tendon '%s' (id = %d): site %d needs a neighbor that is not a pulley", nm,
                   id, i);
        }
        // Only direct neighbours are compared, because the segment between them would have zero
        // length. The same site may appear again later in the path.
        if (typeAt(i + 1) == kxWRAP_SITE && path[static_cast<std::size_t>(i + 1)]->objid ==
                                                path[static_cast<std::size_t>(i)]->objid) {
          kxCThrow(this, "tendon '%s' (id = %d): site %d is repeated", nm, id, i);
        }
        break;
      }
      case kxWRAP_SPHERE:
      case kxWRAP_CYLINDER:
        // A wrapping geom needs a segment to bend, so a site must stand on each side. At either
        // end of the path typeAt gives -1 and the test fails.
        if (typeAt(i - 1) != kxWRAP_SITE || typeAt(i + 1) != kxWRAP_SITE) {
          kxCThrow(this, "tendon '%s' (id = %d): geom at pos %d not bracketed by sites", nm, id, i);
        }
        break;
      default:
        kxCThrow(this, "tendon '%s (id = %d)': invalid wrap object at pos %d", nm, id, i);
    }
  }

  if (limited && range[0] >= range[1]) {
    kxCThrow(this, "invalid limits in tendon '%s (id = %d)'", nm, id);
  }
}

//---------------------------------- actuator -----------------------------------

void kxCActuator::Compile() {
  kxCResize(userdata, model->nuser_actuator);
  const char* nm = name.c_str();
  if (forcelimited && forcerange[0] >= forcerange[1]) {
    kxCThrow(this, "invalid force range for actuator '%s' (id = %d)", nm, id);
  }
  if (ctrllimited && ctrlrange[0] >= ctrlrange[1]) {
    kxCThrow(this, "invalid control range for actuator '%s' (id = %d)", nm, id);
  }
  if (target.empty()) {
    kxCThrow(this, "missing transmission target for actuator '%s' (id = %d)", nm, id);
  }

  kxCBase* obj = nullptr;
  switch (trntype) {
    case kxTRN_JOINT:
    case kxTRN_JOINTINPARENT: {
      obj = model->FindObject(kxOBJ_JOINT, target);
      if (!obj) {
        kxCThrowUnknownName(this, kxOBJ_JOINT, target,
                            "unknown transmission target '%s' for actuator id = %d", target.c_str(),
                            id);
      }
      // A positive effort limit on the joint replaces the actuator's own force range and switches
      // limiting on: effort 30 gives -30 to 30. This comes after the range checks above, so a bad
      // explicit range is still reported.
      kxNum effort = static_cast<kxCJoint*>(obj)->urdfeffort;
      if (effort > 0) {
        forcerange[0] = -effort;
        forcerange[1] = effort;
        forcelimited = true;
      }
      break;
    }
    case kxTRN_SLIDERCRANK: {
      if (slidersite.empty()) {
        kxCThrow(this, "missing base site for slider-crank '%s' (id = %d)", nm, id);
      }
      kxCBase* base = model->FindObject(kxOBJ_SITE, slidersite);
      if (!base) {
        kxCThrowUnknownName(this, kxOBJ_SITE, slidersite,
                            "base site '%s' not found for actuator %d", slidersite.c_str(), id);
      }
      trnid[1] = base->id;
      if (cranklength <= 0) {
        kxCThrow(this, "crank length must be positive in actuator '%s' (id = %d)", nm, id);
      }
      // A failed lookup here and in the two cases below is left to the shared test after the
      // switch.
      obj = model->FindObject(kxOBJ_SITE, target);
      break;
    }
    case kxTRN_TENDON:
      obj = model->FindObject(kxOBJ_TENDON, target);
      break;
    case kxTRN_SITE:
      obj = model->FindObject(kxOBJ_SITE, target);
      break;
    default:
      kxCThrow(this, "invalid transmission type in actuator '%s' (id = %d)", nm, id);
  }
  // Joints have already reported a missing target, so what remains is a tendon or a site.
  if (!obj) {
    kxCThrowUnknownName(this, trntype == kxTRN_TENDON ? kxOBJ_TENDON : kxOBJ_SITE, target,
                        "transmission target '%s' not found in actuator %d", target.c_str(), id);
  }
  trnid[0] = obj->id;
}

//---------------------------------- sensor -------------------------------------

namespace {

// The message must take the sensor's name and id, in that order.
void sensorRequires(const kxCSensor* s, bool ok, const char* msg) {
  if (!ok) {
    kxCThrow(s, msg, s->name.c_str(), s->id);
  }
}

}  // namespace

// Resolves the sensed object first, then checks it against the table entry for the sensor type.
// For built-in types the table also supplies the output size, data type and stage.
void kxCSensor::Compile() {
  kxCResize(userdata, model->nuser_sensor);
  const char* nm = name.c_str();
  if (noise < 0) {
    kxCThrow(this, "negative noise in sensor '%s' (id = %d)", nm, id);
  }
  if (objtype == kxOBJ_UNKNOWN) {
    kxCThrow(this, "invalid type in sensor '%s' (id = %d)", nm, id);
  }
  if (objname.empty()) {
    kxCThrow(this, "missing name of sensorized object in sensor '%s' (id = %d)", nm, id);
  }
  kxCBase* obj = model->FindObject(objtype, objname);
  if (!obj) {
    kxCThrowUnknownName(this, objtype, objname,
                        "unrecognized name of sensorized object in sensor '%s' (id = %d)", nm, id);
  }
  objid = obj->id;

  const kxSensorKind* kind = kxSensorKindOf(type);
  if (!kind) {
    kxCThrow(this, "invalid type in sensor '%s' (id = %d)", nm, id);
  }
  // User sensors keep the dim, datatype and needstage they were given, so these are checked here
  // and the method returns before the table values would overwrite them.
  if (kind->form == kxSENSOR_USER) {
    sensorRequires(this, dim > 0, "sensor dim must be positive: sensor '%s' (id = %d)");
    sensorRequires(this, datatype != kxDATATYPE_AXIS || dim == 3,
                   "datatype AXIS requires dim=3 in sensor '%s' (id = %d)");
    sensorRequires(this, datatype != kxDATATYPE_QUAT || dim == 4,
                   "datatype QUAT requires dim=4 in sensor '%s' (id = %d)");
    return;
  }
  if (kind->form == kxSENSOR_FRAME) {
    const bool frame = objtype == kxOBJ_BODY || objtype == kxOBJ_XBODY || objtype == kxOBJ_GEOM ||
                       objtype == kxOBJ_SITE || objtype == kxOBJ_CAMERA;
    sensorRequires(
        this, frame,
        "sensor must be attached to (x)body, geom, site or camera: sensor '%s' (id = %d)");
  } else if (type == kxSENS_TOUCH) {
    sensorRequires(this, objtype == kxOBJ_SITE,
                   "touch sensor must be attached to site: sensor '%s' (id = %d)");
    const int stype = static_cast<kxCSite*>(obj)->type;
    sensorRequires(this, stype == kxGEOM_BOX || stype == kxGEOM_ELLIPSOID,
                   "touch sensor site must be box or ellipsoid in sensor '%s' (id = %d)");
  } else {
    // The attribute that names the object is the name of its type.
    const std::string attached =
        std::string("sensor must be attached to ") + kind->attribute + ": sensor '%s' (id = %d)";
    sensorRequires(this, objtype == kind->objtype, attached.c_str());
  }
  // jnttypes holds one bit per joint type, and zero means no restriction. A joint type with value
  // 2 is allowed if bit 4 is set. The cast is valid only if entries with a nonzero mask also
  // require a joint as their object.
  if (kind->jnttypes && !(kind->jnttypes & (1u << static_cast<kxCJoint*>(obj)->type))) {
    kxCThrow(this,
             kind->jnttypes == KX_SENSOR_JOINTS_BALL
                 ? "joint must be ball in sensor '%s' (id = %d)"
                 : "joint must be slide or hinge in sensor '%s' (id = %d)",
             nm, id);
  }
  // These overwrite whatever a reader stored, so the table is the only source for built-in types.
  dim = kind->dim;
  datatype = kind->datatype;
  needstage = kind->stage;
}

//---------------------------------- custom data --------------------------------

void kxCNumeric::Compile() {
  int len = static_cast<int>(data.size());
  if (size == 0) {
    size = len;
  } else if (len > 0 && size < len) {
    kxCThrow(this, "numeric '%s' (id = %d): specified size smaller than initialization array",
             name.c_str(), id);
  }
  // Reached with 0 when neither size nor data was given, or with a negative size and no data.
  if (size <= 0) {
    kxCThrow(this, "numeric '%s' (id = %d): size cannot be zero", name.c_str(), id);
  }
}

void kxCText::Compile() {
  if (data.empty()) {
    kxCThrow(this, "text '%s' (id = %d): size cannot be zero", name.c_str(), id);
  }
}

void kxCTuple::Compile() {
  if (objtype.empty()) {
    kxCThrow(this, "tuple '%s' (id = %d) is empty", name.c_str(), id);
  }
  // Element i is described by entry i of all three arrays, so their lengths must agree before they
  // are indexed together.
  if (objtype.size() != objname.size() || objtype.size() != objprm.size()) {
    kxCThrow(this, "tuple '%s' (id = %d) has object arrays with different sizes", name.c_str(), id);
  }
  // Ids are sized to match and start at -1; the loop replaces each one or throws.
  objid.assign(objtype.size(), -1);
  for (std::size_t i = 0; i < objtype.size(); i++) {
    kxCBase* obj = model->FindObject(objtype[i], objname[i]);
    if (!obj) {
      kxCThrow(this, "unrecognized object '%s' in tuple %d", objname[i].c_str(), id);
    }
    objid[i] = obj->id;
  }
}
