// URDF documents into the user model.
#include "xml/xml_urdf.h"

#include <cmath>
#include <string>

#include "compiler/compiler_internal.h"
#include "compiler/nearest_name.h"
#include "xml/xml_hints.h"
#include "xml/xml_reader.h"

namespace {

// Builds a user model from a parsed URDF tree. ParseRoot runs the passes in a fixed order:
// settings, materials, links, the parent relation taken from joints, bodies, link contents and
// finally joints. Links live in parallel arrays indexed by a link number, with linkindex mapping a
// name to that number and bodyof mapping it to the created body. Bodies must all exist before Link
// and Joint look them up, and Link must come before Joint because it resets the body frame that
// Joint then fills from the joint's origin.
enum kxXURDFJointType {
  kxXURDF_REVOLUTE = 0,
  kxXURDF_CONTINUOUS,
  kxXURDF_PRISMATIC,
  kxXURDF_FIXED,
  kxXURDF_FLOATING,
  kxXURDF_PLANAR
};

// The numbers must equal the kxXURDFJointType values, since Joint switches on the number looked up
// here. The count in the table below must follow any added row.
const kxXKeyword urdfJointTypes[] = {{"revolute", 0}, {"continuous", 1}, {"prismatic", 2},
                                     {"fixed", 3},    {"floating", 4},   {"planar", 5}};
const kxXKeywordTable kxXURDFJointTable = {urdfJointTypes, 6};

// A message whose lines after the first come from the file's names.
template <typename Element>
[[noreturn]] void fail(Element elem, const std::string& detail) {
  // The text goes through "%s" because it holds names from the file: a percent sign in a link name
  // must not be read as a format.
  throw kxXError(elem, "%s", detail.c_str());
}

// "\n" and the hint when there is one.
std::string onNewLine(const std::string& hint) {
  // An empty hint stays empty, so a message without a suggestion does not end in a blank line.
  return hint.empty() ? hint : "\n" + hint;
}

// Frame of an origin child: xyz, and rpy as rotations about the fixed x, y
// and z axes in that order (q = Rz Ry Rx), in radians.
void readOrigin(pugi::xml_node elem, kxNum pos[3], kxNum quat[4]) {
  // The identity frame is written first, so a missing origin, or one lacking xyz or rpy, still
  // leaves defined values. With rpy="0 0 1.5708" the result is a quarter turn about z, about
  // (0.7071, 0, 0, 0.7071) with the scalar first.
  pos[0] = pos[1] = pos[2] = 0;
  quat[0] = 1;
  quat[1] = quat[2] = quat[3] = 0;
  pugi::xml_node origin = kxXBase::UniqueChild(elem, "origin");
  if (!origin) {
    return;
  }
  kxXBase::ReadNumbers(origin, "xyz", 3, pos);
  kxCOrientation alt;
  if (kxXBase::ReadNumbers(origin, "rpy", 3, alt.euler)) {
    alt.Set(quat, nullptr, false, "XYZ");
  }
}

}  // namespace

// Fills the model in passes over the same robot element; each pass relies on tables left by the
// earlier ones.
void kxXURDF::ParseRoot(pugi::xml_node robot) {
  // These two are defaults: they are set before the kivaro section is read, so that its compiler
  // element can still change them.
  model->strippath = true;
  model->discardvisual = true;
  if (pugi::xml_node section = UniqueChild(robot, "kivaro")) {
    if (pugi::xml_node s = UniqueChild(section, "compiler")) {
      kxXReader::Compiler(s, model);
    }
    if (pugi::xml_node s = UniqueChild(section, "option")) {
      kxXReader::Option(s, &model->option);
    }
    if (pugi::xml_node s = UniqueChild(section, "size")) {
      kxXReader::Size(s, model);
    }
  }
  // Set after the kivaro section, so a compiler element there cannot change them: URDF angles are
  // radians and its frames are relative to the parent.
  model->global = false;
  model->degree = false;
  ReadString(robot, "name", model->modelname);

  CollectMaterials(robot);
  CollectLinks(robot);
  BuildTree(robot);
  // Only links that no joint names as child start a subtree. Links whose joints form a loop all
  // have a parent, so none of them is reached here and Link reports them later.
  for (int i = 0; i < static_cast<int>(linkname.size()); i++) {
    if (linkparent[i] < 0) {
      CreateSubtree(i);
    }
  }
  for (pugi::xml_node e = robot.child("link"); e; e = e.next_sibling("link")) {
    Link(e);
  }
  // Joints come after all links, because Link sets pos and quat of its body to identity and would
  // otherwise wipe the joint's origin.
  for (pugi::xml_node e = robot.child("joint"); e; e = e.next_sibling("joint")) {
    Joint(e);
  }
}

void kxXURDF::CollectMaterials(pugi::xml_node robot) {
  // Depth first in document order, without recursion.
  pugi::xml_node e = kxXFirstElement(robot);
  while (e) {
    if (std::string(e.name()) == "material") {
      std::string name;
      ReadString(e, "name", name);
      bool known = false;
      for (const std::string& n : matname) {
        known = known || n == name;
      }
      pugi::xml_node color = e.child("color");
      // A material with just a name is a reference and is not stored. The first coloured
      // definition of a name wins, and matname and matrgba grow together so that one index serves
      // both.
      if (!name.empty() && !known && color) {
        std::vector<float> rgba(4, 0.0f);
        ReadFloats(color, "rgba", 4, rgba.data());
        matname.push_back(name);
        matrgba.push_back(rgba);
      }
    }
    if (pugi::xml_node child = kxXFirstElement(e)) {
      e = child;
      continue;
    }
    // With no child to enter, climb until an element with a next sibling is found. Stopping at
    // robot keeps the walk from leaving the robot element, and ends it once everything below has
    // been seen.
    while (e && e != robot && !kxXNextElement(e)) {
      e = e.parent();
    }
    e = (e && e != robot) ? kxXNextElement(e) : pugi::xml_node();
  }
}

void kxXURDF::CollectLinks(pugi::xml_node robot) {
  for (pugi::xml_node e = robot.child("link"); e; e = e.next_sibling("link")) {
    std::string name;
    ReadString(e, "name", name, true);
    if (linkindex.count(name)) {
      throw kxXError(e, "repeated URDF name: %s", name.c_str());
    }
    // The index is the array size before the push, so the first link gets 0. The four containers
    // must be extended together, as a link number indexes linkname, linkparent and linkchildren
    // alike.
    linkindex[name] = static_cast<int>(linkname.size());
    linkname.push_back(name);
    linkparent.push_back(-1);
    linkchildren.emplace_back();
  }
}

int kxXURDF::FindLink(const std::string& name) const {
  auto it = linkindex.find(name);
  return it == linkindex.end() ? -1 : it->second;
}

kxCBody* kxXURDF::FindBody(const std::string& name) const {
  auto it = bodyof.find(name);
  return it == bodyof.end() ? nullptr : it->second;
}

// Records who hangs from whom, by link number, without creating bodies. Joints may appear in any
// order in the file, which is why bodies are made only once all the parents are known.
void kxXURDF::BuildTree(pugi::xml_node robot) {
  std::vector<std::string> parentjoint(linkname.size());  // the joint that gave the parent
  for (pugi::xml_node e = robot.child("joint"); e; e = e.next_sibling("joint")) {
    std::string name, parent, child;
    ReadString(e, "name", name);
    ReadString(UniqueChild(e, "parent", true), "link", parent, true);
    ReadString(UniqueChild(e, "child", true), "link", child, true);
    const int p = FindLink(parent);
    const int c = FindLink(child);
    // When both ends are undefined the parent is the one reported. The hint offers a near match
    // among the links that do exist.
    if (p < 0 || c < 0) {
      const bool noparent = p < 0;
      const std::string& missing = noparent ? parent : child;
      fail(e, "URDF joint parent or child missing\nJoint '" + name +
                  "': " + (noparent ? "parent" : "child") + " link '" + missing +
                  "' is not defined" + onNewLine(kxXNameHint(missing, linkname, "links")));
    }
    // A second joint with the same child would give it two parents, which a body tree cannot hold.
    // Rejecting it here also means each link is pushed at most once in CreateSubtree.
    if (linkparent[c] >= 0) {
      fail(e, "URDF body has multiple parents:" + child + "\nJoint '" + name + "' makes link '" +
                  child + "' a child of '" + parent + "', joint '" + parentjoint[c] +
                  "' already of '" + linkname[linkparent[c]] + "'");
    }
    parentjoint[c] = name;
    linkparent[c] = p;
    linkchildren[p].push_back(c);
  }
}

void kxXURDF::CreateSubtree(int root) {
  // Preorder with an explicit stack: chains of any length.
  std::vector<int> stack = {root};
  while (!stack.empty()) {
    const int i = stack.back();
    stack.pop_back();
    kxCBody* parent = model->GetWorld();
    if (linkparent[i] >= 0) {
      // A parent is popped and given its body before its children are pushed, so this lookup
      // succeeds in a walk that begins at a root link.
      parent = FindBody(linkname[linkparent[i]]);
      if (!parent) {
        throw kxXError(nullptr, "URDF body parent should already be in tree: %s",
                       linkname[linkparent[i]].c_str());
      }
    }
    // A link named "world" gets no body of its own. Its name maps to the body it would have been
    // added to, which for a root link is the model's world body, and its children attach there.
    if (linkname[i] == "world") {
      bodyof[linkname[i]] = parent;
    } else {
      kxCBody* body = parent->AddBody();
      body->name = linkname[i];
      bodyof[linkname[i]] = body;
    }
    // Pushed in reverse so that they pop in joint order: children 3 and 5 are pushed as 5, 3, and
    // link 3 gets its body first.
    for (auto it = linkchildren[i].rbegin(); it != linkchildren[i].rend(); ++it) {
      stack.push_back(*it);
    }
  }
}

void kxXURDF::Link(pugi::xml_node link) {
  std::string name;
  ReadString(link, "name", name, true);
  kxCBody* body = FindBody(name);
  if (!body) {
    // Every link below a root link has a body: this one's joints form a loop.
    fail(link, "URDF body not found\nLink '" + name +
                   "' is not below a root link: its chain of parent joints is a loop");
  }
  kxXSetPosition(body, link);

  if (pugi::xml_node inertial = UniqueChild(link, "inertial")) {
    kxNum q0[4];
    readOrigin(inertial, body->ipos, q0);
    ReadNumbers(UniqueChild(inertial, "mass", true), "value", 1, &body->mass, true);
    pugi::xml_node inertia = UniqueChild(inertial, "inertia", true);
    kxCOrientation full;
    const char* names[6] = {"ixx", "iyy", "izz", "ixy", "ixz", "iyz"};
    // The order of names is the layout of fullinertia: the three diagonal terms, then xy, xz and
    // yz.
    for (int i = 0; i < 6; i++) {
      ReadNumbers(inertia, names[i], 1, full.fullinertia + i, true);
    }
    // The principal axes qp are relative to the inertial origin: iquat =
    // q0 qp. A tensor without positive eigenvalues is left to the compiler,
    // which rejects it with the body named.
    kxNum qp[4], diag[3];
    // The decomposition is tried on a copy, so that full still holds the six numbers from the file
    // if it fails and has to be handed on through ialt.
    kxCOrientation probe = full;
    if (!probe.Set(qp, diag, false, "XYZ")) {
      kxu_mulQuat(body->iquat, q0, qp);
      kxu_copy3(body->inertia, diag);
    } else {
      kxu_copy(body->iquat, q0, 4);
      body->ialt = full;
    }
  }

  // Identity until Joint places the body. A root link is no joint's child, so it keeps this frame.
  body->pos[0] = body->pos[1] = body->pos[2] = 0;
  body->quat[0] = 1;
  body->quat[1] = body->quat[2] = body->quat[3] = 0;

  // A negative first component means no colour yet; Geom tests for it. The array lives across the
  // loop, so a visual's colour carries over to later geoms of the same link until another material
  // replaces it.
  float rgba[4] = {-1, 0, 0, 0};
  for (pugi::xml_node e = kxXFirstElement(link); e; e = kxXNextElement(e)) {
    const std::string kind = e.name();
    if (kind == "visual") {
      if (pugi::xml_node mat = UniqueChild(e, "material")) {
        if (pugi::xml_node color = UniqueChild(mat, "color")) {
          ReadFloats(color, "rgba", 4, rgba);
        } else {
          std::string matn;
          ReadString(mat, "name", matn, true);
          for (std::size_t i = 0; i < matname.size(); i++) {
            if (matname[i] == matn) {
              for (int k = 0; k < 4; k++) {
                rgba[k] = matrgba[i][k];
              }
              break;
            }
          }
        }
      }
      // The material above is read even when visuals are discarded, so that collision geoms after
      // it still take its colour.
      if (!model->discardvisual) {
        Geom(e, body, false, rgba);
      }
    } else if (kind == "collision") {
      Geom(e, body, true, rgba);
    }
  }
}

// Adds one geom to the body from a visual or collision element. A shape is looked for in the order
// box, cylinder, sphere, mesh, and the first one present decides.
void kxXURDF::Geom(pugi::xml_node elem, kxCBody* body, bool collision, const float rgba[4]) {
  pugi::xml_node geometry = UniqueChild(elem, "geometry", true);
  kxCGeom* geom = body->AddGeom();
  geom->name.clear();
  geom->type = kxGEOM_BOX;
  if (collision) {
    geom->contype = geom->conaffinity = 1;
  } else {
    // A visual geom takes no part in contacts, and zero density keeps it from adding mass to the
    // body.
    geom->contype = geom->conaffinity = 0;
    geom->group = 1;
    geom->density = 0;
  }

  if (pugi::xml_node box = geometry.child("box")) {
    ReadNumbers(box, "size", 3, geom->size, true);
    // URDF gives full edge lengths while the model keeps half sizes: a box of 0.4 0.2 0.1 becomes
    // 0.2 0.1 0.05. The cylinder length below is halved likewise, and radii are kept.
    for (int i = 0; i < 3; i++) {
      geom->size[i] /= 2;
    }
  } else if (pugi::xml_node cyl = geometry.child("cylinder")) {
    geom->type = kxGEOM_CYLINDER;
    ReadNumbers(cyl, "radius", 1, geom->size, true);
    ReadNumbers(cyl, "length", 1, geom->size + 1, true);
    geom->size[1] /= 2;
  } else if (pugi::xml_node sphere = geometry.child("sphere")) {
    geom->type = kxGEOM_SPHERE;
    ReadNumbers(sphere, "radius", 1, geom->size, true);
  } else if (pugi::xml_node mesh = geometry.child("mesh")) {
    geom->type = kxGEOM_MESH;
    std::string file;
    ReadString(mesh, "filename", file, true);
    kxNum scale[3] = {1, 1, 1};
    ReadNumbers(mesh, "scale", 3, scale);
    // A package URL is resolved by the compiler (against the model's folder
    // and the package search path), so it is kept whole.
    if (model->strippath && file.rfind("package://", 0) != 0) {
      const std::size_t slash = file.find_last_of("/\\");
      if (slash != std::string::npos) {
        file = file.substr(slash + 1);
      }
    }
    std::string base = file.substr(
        file.find_last_of("/\\") == std::string::npos ? 0 : file.find_last_of("/\\") + 1);
    const std::size_t dot = base.find_last_of('.');
    if (dot != std::string::npos) {
      base = base.substr(0, dot);
    }
    // One mesh per file and scale. A new scale of a known name gets the
    // suffix "1", a further one "2", and so on: the first name not taken.
    kxCMesh* found = nullptr;
    for (kxCMesh* m : model->meshes) {
      if (m->file == file && m->scale[0] == scale[0] && m->scale[1] == scale[1] &&
          m->scale[2] == scale[2]) {
        found = m;
        break;
      }
    }
    if (!found) {
      std::string name = base;
      // If "link1" is taken by another scale, the loop tries "link11", then "link12". The search
      // covers every mesh of the model, so two files with the same base name also get distinct
      // names.
      for (int k = 1; model->FindObject(kxOBJ_MESH, name); k++) {
        name = base + std::to_string(k);
      }
      found = model->AddMesh();
      kxXSetPosition(found, mesh);
      found->name = name;
      found->file = file;
      kxu_copy3(found->scale, scale);
    }
    geom->mesh = found->name;
  } else {
    fail(geometry, "visual geometry specification not found\nLink '" + body->name +
                       "': the geometry element needs a box, cylinder, sphere or mesh");
  }
  kxXSetPosition(geom, elem);

  readOrigin(elem, geom->pos, geom->quat);
  if (rgba[0] >= 0) {
    for (int k = 0; k < 4; k++) {
      geom->rgba[k] = rgba[k];
    }
  }
}

void kxXURDF::Joint(pugi::xml_node elem) {
  std::string typetext, name, parent, child;
  ReadString(elem, "name", name);
  // The type is checked before the name is required, so an unknown type is reported even for a
  // joint without a name.
  ReadString(elem, "type", typetext, true);
  const int type = kxXKeywordValue(kxXURDFJointTable, typetext);
  if (type < 0) {
    std::string valid;
    kxNearestName nearest(typetext);
    for (const kxXKeyword& k : urdfJointTypes) {
      valid += (valid.empty() ? "" : ", ") + std::string(k.text);
      nearest.Offer(k.text);
    }
    fail(elem, "unknown URDF joint type '" + typetext + "'\nJoint '" + name +
                   "': valid types are " + valid + onNewLine(nearest.Hint()));
  }
  ReadString(elem, "name", name, true);
  ReadString(UniqueChild(elem, "parent", true), "link", parent, true);
  pugi::xml_node childelem = UniqueChild(elem, "child", true);
  ReadString(childelem, "link", child, true);
  kxCBody* body = FindBody(child);
  if (!body) {
    fail(childelem, "invalid child name in URDF joint definition\nJoint '" + name +
                        "': child link '" + child + "' is not below a root link");
  }

  // The URDF default axis is x, used when the axis element or its xyz is missing. The joint's
  // origin becomes the frame of the child body in its parent.
  kxNum axis[3] = {1, 0, 0};
  readOrigin(elem, body->pos, body->quat);
  if (pugi::xml_node a = UniqueChild(elem, "axis")) {
    ReadNumbers(a, "xyz", 3, axis);
  }

  kxCJoint* joints[3] = {nullptr, nullptr, nullptr};
  const auto addJoint = [&]() {
    kxCJoint* j = body->AddJoint();
    kxXSetPosition(j, elem);
    return j;
  };
  switch (type) {
    case kxXURDF_REVOLUTE:
    case kxXURDF_CONTINUOUS:
    case kxXURDF_PRISMATIC:
      joints[0] = addJoint();
      joints[0]->name = name;
      joints[0]->type = type == kxXURDF_PRISMATIC ? kxJNT_SLIDE : kxJNT_HINGE;
      kxu_copy3(joints[0]->axis, axis);
      break;
    case kxXURDF_FLOATING:
      joints[0] = addJoint();
      joints[0]->name = name;
      joints[0]->type = kxJNT_FREE;
      break;
    case kxXURDF_PLANAR: {
      // Slides along the first two columns of the smallest rotation taking
      // z to the axis, a hinge about the axis.
      kxNum unit[3] = {axis[0], axis[1], axis[2]};
      const kxNum n = kxu_norm3(unit);
      // A zero axis is left as it is, to avoid dividing by zero.
      if (n > 0) {
        kxu_scl3(unit, unit, 1 / n);
      }
      kxNum q[4], mat[9];
      kxCQuatZ2Vec(q, unit);
      kxu_quat2Mat(mat, q);
      const char* suffix[3] = {"_TX", "_TY", "_RZ"};
      for (int k = 0; k < 3; k++) {
        joints[k] = addJoint();
        joints[k]->name = name + suffix[k];
        joints[k]->type = k < 2 ? kxJNT_SLIDE : kxJNT_HINGE;
        joints[k]->pos[0] = joints[k]->pos[1] = joints[k]->pos[2] = 0;
        for (int r = 0; r < 3; r++) {
          // mat is stored by rows, so 3 * r + k walks down column k. The default axis 1 0 0 turns
          // z onto x, which gives slides along 0 0 -1 and 0 1 0 and a hinge about x.
          joints[k]->axis[r] = k < 2 ? mat[3 * r + k] : axis[r];
        }
      }
      break;
    }
    default:  // fixed: the child is welded to its parent
      return;
  }
  // A URDF joint sits at the origin of its child link, which is the origin of this body's frame.
  for (kxCJoint* j : joints) {
    if (j) {
      j->pos[0] = j->pos[1] = j->pos[2] = 0;
    }
  }

  kxCJoint* first = joints[0];
  if (pugi::xml_node dyn = UniqueChild(elem, "dynamics")) {
    ReadNumbers(dyn, "damping", 1, &first->damping);
    if (ReadNumbers(dyn, "friction", 1, &first->frictionloss)) {
      first->frictional = true;
    }
    // The later joints of a planar joint get the same damping and friction as the first; for the
    // other types these slots are null.
    for (int k = 1; k < 3; k++) {
      if (joints[k]) {
        joints[k]->damping = first->damping;
        joints[k]->frictionloss = first->frictionloss;
        joints[k]->frictional = first->frictional;
      }
    }
  }
  first->limited = false;
  if (pugi::xml_node limit = UniqueChild(elem, "limit")) {
    ReadNumbers(limit, "lower", 1, first->range);
    ReadNumbers(limit, "upper", 1, first->range + 1);
    // A range counts when both bounds are numbers and upper exceeds lower: -1 and 1 limit the
    // joint, while 0 and 0 leave it free.
    first->limited = !std::isnan(first->range[0]) && !std::isnan(first->range[1]) &&
                     first->range[1] > first->range[0];
    ReadNumbers(limit, "effort", 1, &first->urdfeffort);
  }
}
