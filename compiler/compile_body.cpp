// Element rules of the kinematic tree: bodies, joints, geoms, sites, cameras
// and lights.
#include <cmath>

#include "compiler/compiler_internal.h"
#include "compiler/nearest_name.h"
#include "joint_width.h"

namespace {

// Checks the objects of the body tree and turns the poses given for them into frames relative to
// their body or parent. kxCBody::Compile drives the work: it links its children, compiles its
// geoms, settles its own frame, mass and inertia, and then compiles joints, sites, cameras and
// lights, which read that settled frame. It does not descend into child bodies, so parents must be
// compiled before children, which depend on the parent's links, pos and quat. Bad input ends in
// kxCThrow, and the code after such a call relies on it not returning.
void checkSizes(const kxCBase* obj, int type, const kxNum size[3]) {
  for (int i = 0; i < kxCNumPositiveSizes(type); i++) {
    if (size[i] <= 0) {
      kxCThrow(obj, "sizes must be positive in object '%s' (id = %d)", obj->name.c_str(), obj->id);
    }
  }
}

// Id of the body named target; -1 for an empty name.
int targetBody(kxCModel* model, const kxCBase* obj, const std::string& target, const char* unknown,
               const char* parent, int ownbody) {
  if (target.empty()) {
    return -1;
  }
  kxCBase* b = model->FindObject(kxOBJ_BODY, target);
  if (!b) {
    kxCThrowUnknownName(obj, kxOBJ_BODY, target, unknown, obj->name.c_str(), obj->id);
  }
  // A camera or light cannot aim at the body that carries it.
  if (b->id == ownbody) {
    kxCThrow(obj, parent, obj->name.c_str(), obj->id);
  }
  return b->id;
}

}  // namespace

//---------------------------------- body ---------------------------------------

void kxCBody::Compile() {
  kxCModel* m = model;
  bool world = (this == m->GetWorld());
  kxCResize(userdata, m->nuser_body);

  // Only global coordinates may leave pos open, because it can then be filled from ipos further
  // down.
  if (!m->global && !kxCDefined(pos[0])) {
    kxCThrow(this, "body pos must be explicit when using local coordinates");
  }
  kxCNormalize(quat, 4);
  kxCNormalize(iquat, 4);

  // Children are linked here, before their own Compile reads parentid. A child without joints
  // cannot move against this body and shares its weldid; a child with joints starts a group under
  // its own id. If this body has weldid 2, a jointless child 5 gets 2 and a jointed child 6 gets
  // 6.
  for (kxCBody* child : bodies) {
    child->parentid = id;
    child->weldid = child->joints.empty() ? weldid : child->id;
  }

  if (const char* err = alt.Set(quat, nullptr, m->degree, m->eulerseq)) {
    kxCThrow(this, "error '%s' in frame alternative", err);
  }
  // Unlike the body frame above, this alternative may also write inertia, since a full inertia
  // matrix yields both the axes and the moments.
  if (const char* err = ialt.Set(iquat, inertia, m->degree, m->eulerseq)) {
    kxCThrow(this, "error '%s' in inertia alternative", err);
  }

  // Geoms go first because InertiaFromGeom reads their finished pos, quat, mass_ and inertia.
  for (kxCGeom* g : geoms) {
    g->Compile();
  }

  // TRUE replaces even an explicit inertial frame, while AUTO steps in only when ipos was not
  // given.
  if (!world && (m->inertiafromgeom == kxCINERTIA_TRUE ||
                 (m->inertiafromgeom == kxCINERTIA_AUTO && !kxCDefined(ipos[0])))) {
    InertiaFromGeom();
  }

  // A missing frame is copied whole from the other one, position and orientation together. This
  // must follow InertiaFromGeom, which may just have supplied ipos.
  if (!kxCDefined(ipos[0])) {
    if (!kxCDefined(pos[0])) {
      kxCThrow(this, "body pos and ipos are both undefined");
    }
    kxu_copy3(ipos, pos);
    kxu_copy(iquat, quat, 4);
  } else if (!kxCDefined(pos[0])) {
    kxu_copy3(pos, ipos);
    kxu_copy(quat, iquat, 4);
  }

  if (!world) {
    // The lower bounds are applied before the sign tests, so a positive bound also lifts a zero or
    // negative value and the tests see the raised result.
    mass = std::fmax(mass, m->boundmass);
    for (kxNum& v : inertia) {
      v = std::fmax(v, m->boundinertia);
    }
    if (mass < 0 || inertia[0] < 0 || inertia[1] < 0 || inertia[2] < 0) {
      kxCThrow(this, "mass and inertia cannot be negative");
    }
    // Only bodies with joints need positive mass and inertia; a body without joints may have zero
    // for both.
    if (!joints.empty() && (mass < kxMINVAL || inertia[0] < kxMINVAL || inertia[1] < kxMINVAL ||
                            inertia[2] < kxMINVAL)) {
      kxCThrow(this, "mass and inertia of moving bodies must be positive");
    }
    kxNum* I = inertia;
    // No principal moment of a real body exceeds the sum of the other two. Moments 1, 1, 5 fail
    // because 5 > 2; with balanceinertia each becomes 7/3, which keeps their sum.
    if (I[2] > I[1] + I[0] || I[1] > I[0] + I[2] || I[0] > I[1] + I[2]) {
      if (m->balanceinertia) {
        kxNum mean = (I[0] + I[1] + I[2]) / 3;
        I[0] = I[1] = I[2] = mean;
      } else {
        kxCThrow(this, "inertia must satisfy A + B >= C; use 'balanceinertia' to fix");
      }
    }
    // The parent's pos and quat must already be final here. The inertial frame is taken relative
    // to this body, not to the parent.
    kxCFrameRel(locpos, locquat, pos, quat, parent->pos, parent->quat, m->global);
    kxCFrameRel(locipos, lociquat, ipos, iquat, pos, quat, m->global);
  } else {
    kxu_zero3(locpos);
    kxu_copy(locquat, quat, 4);
    kxu_copy3(locipos, ipos);
    kxu_copy(lociquat, iquat, 4);
  }

  // Geom frames wait until now because pos and quat may have been copied from ipos after the geoms
  // were compiled.
  GeomFrame();

  dofnum = 0;
  bool ball = false;
  for (kxCJoint* j : joints) {
    // The flag stays set across slides, so ball, slide, hinge is rejected, while hinge followed by
    // ball passes.
    if (ball && (j->type == kxJNT_BALL || j->type == kxJNT_HINGE)) {
      kxCThrow(this, "ball followed by rotation in body '%s'", name.c_str());
    }
    ball = ball || j->type == kxJNT_BALL;
    dofnum += j->Compile();
  }
  // A rigid body has six degrees of freedom, so a sum of six passes and seven is rejected.
  if (dofnum > 6) {
    kxCThrow(this, "more than 6 dofs in body '%s'", name.c_str());
  }

  // parentid was written by the parent's Compile; 0 means the parent is the world.
  if (mocap && (dofnum > 0 || parentid != 0)) {
    kxCThrow(this, "mocap body '%s' is not a fixed child of world", name.c_str());
  }

  for (kxCSite* s : sites) {
    s->Compile();
  }
  for (kxCCamera* c : cameras) {
    c->Compile();
  }
  for (kxCLight* l : lights) {
    l->Compile();
  }
}

void kxCBody::GeomFrame() {
  for (kxCGeom* g : geoms) {
    kxCFrameRel(g->locpos, g->locquat, g->pos, g->quat, pos, quat, model->global);
  }
}

// Mass and inertia of the selected geoms about their joint centre of mass:
//   m = sum m_i,  c = sum m_i p_i / m,
//   I = sum R_i diag(I_i) R_i' + m_i (|d_i|^2 E - d_i d_i'),  d_i = p_i - c,
// resolved into principal axes like a fullinertia alternative.
void kxCBody::InertiaFromGeom() {
  // Both ends of the group range are inclusive.
  const int* range = model->inertiagrouprange;
  std::vector<kxCGeom*> sel;
  for (kxCGeom* g : geoms) {
    if (g->group >= range[0] && g->group <= range[1]) {
      sel.push_back(g);
    }
  }
  // With no geom selected, ipos, mass and inertia keep their values, and Compile falls back on the
  // body frame if ipos is still undefined.
  if (sel.empty()) {
    return;
  }
  // A single geom already has principal axes and moments about its own centre, so they are copied
  // without a new decomposition.
  if (sel.size() == 1) {
    kxCGeom* g = sel[0];
    kxu_copy3(ipos, g->pos);
    kxu_copy(iquat, g->quat, 4);
    mass = g->mass_;
    kxu_copy3(inertia, g->inertia);
    return;
  }

  // The centre is the mass-weighted mean: masses 1 at x = 0 and 3 at x = 4 give 12 / 4 = 3.
  mass = 0;
  kxNum com[3] = {0, 0, 0};
  for (kxCGeom* g : sel) {
    mass += g->mass_;
    kxu_addToScl3(com, g->pos, g->mass_);
  }
  // Guards the division by mass that follows.
  if (mass < kxMINVAL) {
    kxCThrow(this, "mass of sel in body is too small, cannot compute center of mass");
  }
  kxu_scl3(ipos, com, 1 / mass);

  kxNum full[6] = {0, 0, 0, 0, 0, 0};  // xx, yy, zz, xy, xz, yz
  for (kxCGeom* g : sel) {
    // R D R' turns the geom's diagonal inertia into the axes in which the geom poses are given, so
    // that the matrices can be added.
    kxNum R[9], tmp[9], rot[9];
    kxu_quat2Mat(R, g->quat);
    const kxNum D[9] = {g->inertia[0], 0, 0, 0, g->inertia[1], 0, 0, 0, g->inertia[2]};
    kxu_mulMatMat(tmp, R, D, 3, 3, 3);
    kxu_mulMatMatT(rot, tmp, R, 3, 3, 3);
    kxNum d[3];
    kxu_sub3(d, g->pos, ipos);
    kxNum mi = g->mass_;
    // The parallel axis terms move each inertia to the common centre. In the example above d is -3
    // and 1 along x, which adds 1 * 9 + 3 * 1 = 12 to yy and zz and nothing to xx.
    full[0] += rot[0] + mi * (d[1] * d[1] + d[2] * d[2]);
    full[1] += rot[4] + mi * (d[0] * d[0] + d[2] * d[2]);
    full[2] += rot[8] + mi * (d[0] * d[0] + d[1] * d[1]);
    full[3] += rot[1] - mi * d[0] * d[1];
    full[4] += rot[2] - mi * d[0] * d[2];
    full[5] += rot[5] - mi * d[1] * d[2];
  }
  kxCOrientation principal;
  for (int i = 0; i < 6; i++) {
    principal.fullinertia[i] = full[i];
  }
  if (const char* err = principal.Set(iquat, inertia, false, "xyz")) {
    kxCThrow(this, "error '%s' in alternative for principal axes", err);
  }
}

//---------------------------------- joint --------------------------------------

int kxCJoint::Compile() {
  kxCModel* m = model;
  kxCResize(userdata, m->nuser_jnt);

  // Both values zero means not defined; one positive value alone is rejected.
  if ((springdamper[0] != 0 || springdamper[1] != 0) &&
      !(springdamper[0] > 0 && springdamper[1] > 0)) {
    kxCThrow(this, "when defined, springdamper values must be positive in joint '%s' (id = %d)",
             name.c_str(), id);
  }

  if (limited) {
    if (type != kxJNT_BALL && range[0] >= range[1]) {
      kxCThrow(this, "range[0] should be smaller than range[1] in joint '%s' (id = %d)",
               name.c_str(), id);
    }
    if (type == kxJNT_BALL && range[0] != 0) {
      kxCThrow(this, "range[0] should be 0 in ball joint '%s' (id = %d)", name.c_str(), id);
    }
    // Slide ranges are lengths and stay as they are, so only the angles of ball and hinge joints
    // are converted.
    if (m->degree && (type == kxJNT_BALL || type == kxJNT_HINGE)) {
      for (kxNum& r : range) {
        if (r != 0) {
          r *= kxCDeg2Rad;
        }
      }
    }
  }

  // These types have no axis of their own. The fixed z axis lets them pass the length test below
  // whatever was given.
  if (type == kxJNT_FREE || type == kxJNT_BALL) {
    axis[0] = axis[1] = 0;
    axis[2] = 1;
  }
  if (type == kxJNT_FREE) {
    kxu_zero3(pos);
  }
  if (!kxCNormalize(axis, 3)) {
    kxCThrow(this, "axis too small in joint '%s' (id = %d)", name.c_str(), id);
  }
  if (type == kxJNT_FREE && limited) {
    kxCThrow(this, "limits should not be defined in free joint '%s' (id = %d)", name.c_str(), id);
  }

  if (type == kxJNT_FREE) {
    kxu_zero3(locpos);
  } else if (m->global) {
    // The anchor becomes R(body)' (pos - body pos). With the body at (1, 0, 0) turned 90 degrees
    // about z, an anchor at (1, 2, 0) differs by (0, 2, 0) and becomes (2, 0, 0).
    kxNum diff[3], conj[4];
    kxu_sub3(diff, pos, body->pos);
    kxu_negQuat(conj, body->quat);
    kxu_rotVecQuat(locpos, diff, conj);
  } else {
    kxu_copy3(locpos, pos);
  }
  kxCDirRel(locaxis, axis, body->quat, m->global);

  if (m->degree && type == kxJNT_HINGE) {
    ref *= kxCDeg2Rad;
    springref *= kxCDeg2Rad;
  }

  return kx_jointNv(type);
}

//---------------------------------- geom ---------------------------------------

kxNum kxCGeom::GetVolume() const {
  switch (type) {
    case kxGEOM_SPHERE:
      return 4.0 / 3.0 * kxPI * size[0] * size[0] * size[0];
    case kxGEOM_CAPSULE:
      // end caps count as length r, not 4r/3
      return kxPI * size[0] * size[0] * (2 * size[1] + size[0]);
    case kxGEOM_ELLIPSOID:
      return 4.0 / 3.0 * kxPI * size[0] * size[1] * size[2];
    case kxGEOM_CYLINDER:
      return kxPI * size[0] * size[0] * 2 * size[1];
    case kxGEOM_BOX:
      return 8 * size[0] * size[1] * size[2];
    case kxGEOM_MESH: {
      if (meshid < 0 || meshid >= static_cast<int>(model->meshes.size())) {
        kxCThrow(this, "invalid meshid in mesh geom '%s' (id = %d)", name.c_str(), id);
      }
      const kxNum* b = model->meshes[static_cast<std::size_t>(meshid)]->boxsz;
      return 8 * b[0] * b[1] * b[2];
    }
    default:
      return 0;
  }
}

// Fills the principal moments about the geom's centre from mass_, which must be set first.
void kxCGeom::SetInertia() {
  kxNum m = mass_;
  const kxNum* s = size;
  switch (type) {
    case kxGEOM_SPHERE:
      inertia[0] = inertia[1] = inertia[2] = 0.4 * m * s[0] * s[0];
      return;
    case kxGEOM_CAPSULE: {
      // The same effective length as in GetVolume, so the capsule is treated as one cylinder;
      // change both together.
      kxNum len = 2 * s[1] + s[0];
      inertia[0] = inertia[1] = m * (3 * s[0] * s[0] + len * len) / 12;
      inertia[2] = m * s[0] * s[0] / 2;
      return;
    }
    case kxGEOM_ELLIPSOID:
      inertia[0] = m * (s[1] * s[1] + s[2] * s[2]) / 5;
      inertia[1] = m * (s[0] * s[0] + s[2] * s[2]) / 5;
      inertia[2] = m * (s[0] * s[0] + s[1] * s[1]) / 5;
      return;
    case kxGEOM_CYLINDER:
      inertia[0] = inertia[1] = m * (3 * s[0] * s[0] + 4 * s[1] * s[1]) / 12;
      inertia[2] = m * s[0] * s[0] / 2;
      return;
    case kxGEOM_BOX:
    case kxGEOM_MESH: {
      // A mesh is treated as the box with half sizes boxsz, the same box that gives its volume.
      // The divisor is 3 rather than 12 because half sizes are squared.
      const kxNum* b = s;
      if (type == kxGEOM_MESH) {
        b = model->meshes[static_cast<std::size_t>(meshid)]->boxsz;
      }
      inertia[0] = m * (b[1] * b[1] + b[2] * b[2]) / 3;
      inertia[1] = m * (b[0] * b[0] + b[2] * b[2]) / 3;
      inertia[2] = m * (b[0] * b[0] + b[1] * b[1]) / 3;
      return;
    }
    default:
      inertia[0] = inertia[1] = inertia[2] = 0;
      return;
  }
}

// Settles type, pose, size, mass and bounding radius in that order, since each step reads the
// results of earlier ones. The frame relative to the body is left to kxCBody::GeomFrame.
void kxCGeom::Compile() {
  kxCModel* m = model;
  kxCResize(userdata, m->nuser_geom);
  if (type < 0 || type > kxGEOM_MESH) {
    kxCThrow(this, "invalid type in geom '%s' (id = %d)", name.c_str(), id);
  }
  if (condim != 1 && condim != 3 && condim != 4 && condim != 6) {
    kxCThrow(this, "invalid condim in geom '%s' (id = %d)", name.c_str(), id);
  }
  if (type == kxGEOM_MESH && meshid < 0) {
    kxCThrow(this, "mesh geom '%s' (id = %d) must have valid meshid", name.c_str(), id);
  }
  // The comparison works both ways: a height field needs an hfieldid, and any other type must not
  // have one.
  if ((type == kxGEOM_HFIELD) != (hfieldid >= 0)) {
    kxCThrow(this, "hfield geom '%s' (id = %d) must have valid hfieldid", name.c_str(), id);
  }
  if ((type == kxGEOM_PLANE || type == kxGEOM_HFIELD) && body != m->GetWorld()) {
    kxCThrow(this, "plane and hfield only allowed in worldbody: geom '%s' (id = %d)", name.c_str(),
             id);
  }

  kxCNormalize(quat, 4);

  if (!kxCDefined(fromto[0])) {
    if (const char* err = alt.Set(quat, nullptr, m->degree, m->eulerseq)) {
      kxCThrow(this, "alternative specification error '%s' in geom %d", err, id);
    }
  } else {
    if (type != kxGEOM_CAPSULE && type != kxGEOM_CYLINDER) {
      kxCThrow(this, "fromto requires capsule or cylinder in geom '%s' (id = %d)", name.c_str(),
               id);
    }
    if (pos[0] != 0 || pos[1] != 0 || pos[2] != 0) {
      kxCThrow(this, "both pos and fromto defined in geom '%s' (id = %d)", name.c_str(), id);
    }
    const kxNum* A = fromto;
    const kxNum* B = fromto + 3;
    // The z axis points from the second point to the first. Points (0, 0, 0) and (0, 0, 4) give
    // half length 2, centre (0, 0, 2) and direction (0, 0, -1).
    kxNum vec[3] = {A[0] - B[0], A[1] - B[1], A[2] - B[2]};
    size[1] = kxu_norm3(vec) / 2;
    if (size[1] < kxMINVAL) {
      kxCThrow(this, "fromto points too close in geom '%s' (id = %d)", name.c_str(), id);
    }
    for (int i = 0; i < 3; i++) {
      pos[i] = (A[i] + B[i]) / 2;
    }
    kxCNormalize(vec, 3);
    kxCQuatZ2Vec(quat, vec);
  }

  if (meshid >= 0) {
    if (kxCDefined(fromto[0])) {
      kxCThrow(this, "fromto cannot be used with mesh geom '%s' (id = %d)", name.c_str(), id);
    }
    const kxCMesh* pmesh = m->meshes[static_cast<std::size_t>(meshid)];
    kxNum offset[3];
    if (type == kxGEOM_MESH) {
      kxu_copy3(offset, pmesh->offset);
    } else {
      // A primitive that names a mesh is fitted to it once; the mesh reference is then dropped, so
      // later steps see a plain primitive.
      pmesh->FitGeom(this, offset);
      mesh.clear();
      meshid = -1;
    }
    // pos += R(quat) offset, quat := quat * mesh orientation
    kxNum rotated[3], q[4];
    // The offset is rotated with the geom's own quat, so this must happen before the mesh
    // orientation is multiplied in.
    kxu_rotVecQuat(rotated, offset, quat);
    kxu_addTo3(pos, rotated);
    kxu_mulQuat(q, quat, pmesh->quat);
    kxCNormalize(q, 4);
    kxu_copy(quat, q, 4);
  }

  // Runs after fromto and the mesh fit have had their chance to supply sizes, and before height
  // fields and meshes take theirs from the asset.
  checkSizes(this, type, size);

  if (type == kxGEOM_HFIELD) {
    const kxCHField* h = m->hfields[static_cast<std::size_t>(hfieldid)];
    size[0] = h->size[0];
    size[1] = h->size[1];
    size[2] = (h->size[2] + h->size[3]) / 2;
  } else if (type == kxGEOM_MESH) {
    kxu_copy3(size, m->meshes[static_cast<std::size_t>(meshid)]->aabb);
  }

  kxNum volume = GetVolume();
  // An explicit mass wins and density is derived from it: mass 2 in a box with half sizes 0.5 has
  // volume 1 and density 2. A geom with no volume gets its mass from the density branch, so it
  // ends up at 0.
  if (kxCDefined(mass) && volume > kxMINVAL) {
    mass_ = mass;
    density = mass / volume;
  } else {
    mass_ = volume * density;
  }
  SetInertia();
  if (mass_ < 0 || inertia[0] < 0 || inertia[1] < 0 || inertia[2] < 0 || density < 0) {
    kxCThrow(this, "mass, inertia or density are negative in geom '%s' (id = %d)", name.c_str(),
             id);
  }

  // Radius of a sphere about the geom's centre that encloses it; a cylinder with radius 3 and half
  // length 4 gets 5. Planes and height fields get 0. A mesh uses the sizes taken from its aabb
  // above.
  switch (type) {
    case kxGEOM_SPHERE:
      rbound = size[0];
      break;
    case kxGEOM_CAPSULE:
      rbound = size[0] + size[1];
      break;
    case kxGEOM_ELLIPSOID:
      rbound = std::fmax(size[0], std::fmax(size[1], size[2]));
      break;
    case kxGEOM_CYLINDER:
      rbound = std::sqrt(size[0] * size[0] + size[1] * size[1]);
      break;
    case kxGEOM_BOX:
    case kxGEOM_MESH:
      rbound = std::sqrt(size[0] * size[0] + size[1] * size[1] + size[2] * size[2]);
      break;
    default:
      rbound = 0;
      break;
  }
}

//---------------------------------- site, camera, light ------------------------

void kxCSite::Compile() {
  kxCModel* m = model;
  kxCResize(userdata, m->nuser_site);
  if (type < 0 || type > kxGEOM_MESH) {
    kxCThrow(this, "invalid type in site '%s' (id = %d)", name.c_str(), id);
  }
  // These types pass the range test above but have no meaning for a site.
  if (type == kxGEOM_MESH || type == kxGEOM_HFIELD || type == kxGEOM_PLANE) {
    kxCThrow(this, "meshes, hfields and planes not allowed in site '%s' (id = %d)", name.c_str(),
             id);
  }
  checkSizes(this, type, size);
  if (const char* err = alt.Set(quat, nullptr, m->degree, m->eulerseq)) {
    kxCThrow(this, "alternative specification error '%s' in site %d", err, id);
  }
  kxCFrameRel(locpos, locquat, pos, quat, body->pos, body->quat, m->global);
}

void kxCCamera::Compile() {
  kxCModel* m = model;
  if (const char* err = alt.Set(quat, nullptr, m->degree, m->eulerseq)) {
    kxCThrow(this, err);
  }
  kxCFrameRel(locpos, locquat, pos, quat, body->pos, body->quat, m->global);
  targetbodyid = targetBody(m, this, target, "unknown target body in caamera '%s' (id = %d)",
                            "parent-targeting in camera '%s' (id = %d)", body->id);
}

void kxCLight::Compile() {
  kxCModel* m = model;
  if (!kxCNormalize(dir, 3)) {
    kxCThrow(this, "zero direction in light '%s' (id = %d)", name.c_str(), id);
  }
  // A light has a direction instead of an orientation, so the body's quat stands in for its own
  // and the resulting quat is dropped.
  kxNum unusedquat[4];
  kxCFrameRel(locpos, unusedquat, pos, body->quat, body->pos, body->quat, m->global);
  kxCDirRel(locdir, dir, body->quat, m->global);
  targetbodyid = targetBody(m, this, target, "unknown target body in light '%s' (id = %d)",
                            "parent-targeting in light '%s' (id = %d)", body->id);
}
