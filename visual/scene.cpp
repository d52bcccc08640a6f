// The abstract scene: visual geoms of the model's geoms and sites, and the
// decorations (inertia boxes, frames, joints, actuators, cameras, lights,
// tendons, slider-cranks, centres of mass, connectors, forces, constraints,
// contacts, perturbation markers and labels), appended in a fixed order of
// groups. The scene's buffers are allocated once; filling allocates nothing.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "constants.h"
#include "kivaro.h"

//---------------------------------- exported strings --------------------------

const char* kxVISSTRING[kxNVISFLAG][3] = {
    {"Convex &Hull", "0", "H"},    {"Te&xture", "1", "X"},       {"&Joint", "0", "J"},
    {"Act&uator", "0", "U"},       {"Camera", "0", "Q"},         {"Light", "0", "Z"},
    {"Co&nstraint", "0", "N"},     {"&Inertia", "0", "I"},       {"Pertur&b Force", "0", "B"},
    {"Perturb &Object", "1", "O"}, {"&Contact Point", "0", "C"}, {"Contact &Force", "0", "F"},
    {"Contact S&plit", "0", "P"},  {"&Transparent", "0", "T"},   {"&Auto Connect", "0", "A"},
    {"Center of &Mass", "0", "M"}, {"S&elect Point", "0", "E"},  {"Static Bo&dy", "1", "D"}};

// Each row holds a name, a default of "0" or "1", and a key. kxv_makeScene reads the first
// character of the middle string as the starting value of the flag with the same index, so rows
// must stay in flag order. A row left out at the end would hold null pointers, which that read
// would dereference.
const char* kxRNDSTRING[kxNRNDFLAG][3] = {{"Shadow", "1", "S"},
                                          {"Wireframe", "0", "W"},
                                          {"Reflection", "1", "R"},
                                          {"Fog", "0", "G"},
                                          {"Skybox", "1", "K"}};

const char* kxLABELSTRING[kxNLABEL] = {
    "None",   "Body",     "Joint",      "Geom",      "Site",     "Camera",      "Light",
    "Tendon", "Actuator", "Constraint", "Selection", "SelPoint", "ContactForce"};

// One name per frame mode. The array size is fixed by kxNFRAME, so extra names fail to compile,
// while missing ones become null pointers.
const char* kxFRAMESTRING[kxNFRAME] = {"None", "Body", "Geom", "Site", "Camera", "Light", "World"};

//---------------------------------- options and scene -------------------------

void kxv_defaultOption(kxvOption* opt) {
  opt->label = kxLABEL_NONE;
  opt->frame = kxFRAME_NONE;
  for (int i = 0; i < kxNGROUP; i++) {
    // Groups 0, 1 and 2 start visible for both geoms and sites; higher groups start hidden.
    opt->geomgroup[i] = opt->sitegroup[i] = i < 3 ? 1 : 0;
  }
  for (int i = 0; i < kxNVISFLAG; i++) {
    // The default lives in the string table, so changing the "0" or "1" there is enough to change
    // what a fresh option shows.
    opt->flags[i] = kxVISSTRING[i][1][0] == '1';
  }
}

// Gives the scene its default flags and model transform and allocates both buffers for maxgeom
// entries. The previous contents are overwritten without being freed, so a scene that already
// holds buffers must first go through kxv_freeScene.
void kxv_makeScene(kxvScene* scn, int maxgeom) {
  std::memset(scn, 0, sizeof(kxvScene));
  for (int i = 0; i < kxNRNDFLAG; i++) {
    scn->flags[i] = kxRNDSTRING[i][1][0] == '1';
  }
  // Identity rotation and unit scale. The zeros left by the memset would not do: kxv_room2model
  // and kxv_model2room report an error when the scale is below kxMINVAL.
  scn->rotate[0] = 1;
  scn->scale = 1;
  // A scene without capacity is valid. It keeps null buffers and maxgeom 0, which add() and slot()
  // treat as a full buffer.
  if (maxgeom <= 0) {
    return;
  }
  scn->geoms = static_cast<kxvGeom*>(kxu_malloc(sizeof(kxvGeom) * static_cast<size_t>(maxgeom)));
  scn->geomorder = static_cast<int*>(kxu_malloc(sizeof(int) * static_cast<size_t>(maxgeom)));
  // One allocation may succeed while the other fails, so both pointers are released and cleared
  // together; the scene never keeps just one of the buffers.
  if (!scn->geoms || !scn->geomorder) {
    // A returning handler leaves an empty scene without buffers.
    kxu_free(scn->geoms);
    kxu_free(scn->geomorder);
    scn->geoms = nullptr;
    scn->geomorder = nullptr;
    kxu_error("Could not allocate geom buffers");
    return;
  }
  // The capacity is set last, once both buffers exist, so a failed allocation leaves maxgeom at 0
  // and nothing gets written through a null pointer.
  scn->maxgeom = maxgeom;
}

void kxv_freeScene(kxvScene* scn) {
  kxu_free(scn->geoms);
  kxu_free(scn->geomorder);
  // Clearing the whole struct drops the freed pointers, but it also zeroes scale and rotate, so
  // the scene needs kxv_makeScene before it is used again.
  std::memset(scn, 0, sizeof(kxvScene));
}

//---------------------------------- geom helpers ------------------------------

namespace {

// This colour has two roles: initGeom starts each geom with it, and material() compares an
// element's colour with it byte by byte to decide whether the element has a colour of its own.
const float kDefaultRgba[4] = {0.5f, 0.5f, 0.5f, 1};

void setPos(kxvGeom* g, const kxNum pos[3]) {
  for (int k = 0; k < 3; k++)
    g->pos[k] = static_cast<float>(pos[k]);
}

// Matrices are stored by rows, so axis k of the frame is the column made of entries k, 3 + k and 6
// + k. Code below that reads or builds axes depends on this layout.
void setMat(kxvGeom* g, const kxNum mat[9]) {
  for (int k = 0; k < 9; k++)
    g->mat[k] = static_cast<float>(mat[k]);
}

void setSize(kxvGeom* g, kxNum s0, kxNum s1, kxNum s2) {
  g->size[0] = static_cast<float>(s0);
  g->size[1] = static_cast<float>(s1);
  g->size[2] = static_cast<float>(s2);
}

void setRgba(kxvGeom* g, const float rgba[4]) {
  for (int k = 0; k < 4; k++)
    g->rgba[k] = rgba[k];
}

// Sizes of a model geom or site as drawn: a sphere repeats its radius, a
// capsule and a cylinder are (radius, radius, half length).
void setShapeSize(kxvGeom* g, int type, const kxNum size[3]) {
  // A capsule with model sizes (0.05, 0.2, 0) is drawn as (0.05, 0.05, 0.2). The default case
  // passes the three sizes through unchanged.
  switch (type) {
    case kxGEOM_SPHERE:
      setSize(g, size[0], size[0], size[0]);
      break;
    case kxGEOM_CAPSULE:
    case kxGEOM_CYLINDER:
      setSize(g, size[0], size[0], size[1]);
      break;
    default:
      setSize(g, size[0], size[1], size[2]);
  }
}

// Fills the scene in group order. add() hands out the next geom initialised
// as an empty decoration, or null once the buffer is full (after the one
// warning), which ends kxv_addGeoms.
class SceneBuilder {
 public:
  SceneBuilder(const kxModel* m, kxData* d, const kxvOption* opt, const kxvPerturb* pert,
               int catmask, kxvScene* scn)
      : m_(m), d_(d), opt_(opt), scn_(scn), catmask_(catmask) {
    s_ = m->stat.meansize;
    // A selection of the world or past the bodies (a stale record after a
    // smaller model was loaded) selects nothing.
    if (pert && pert->select > 0 && pert->select < m->nbody) {
      // pert_ and sel_ are set together, so a nonzero sel_ guarantees that pert_ is not null.
      // perturbObject and selectionPoint test only sel_ before they read through pert_.
      pert_ = pert;
      sel_ = pert->select;
    }
  }

  void run();

 private:
  bool flag(int f) const { return opt_->flags[f] != 0; }
  bool decor() const { return (catmask_ & kxCAT_DECOR) != 0; }
  bool dynamic() const { return (catmask_ & kxCAT_DYNAMIC) != 0; }

  // The geom is counted before the caller fills it, so a caller that may still decide to drop the
  // geom should use slot() and commit() instead.
  kxvGeom* add();
  // The next free geom, not yet counted, initialised as add() does; a
  // scratch geom when the buffer is full. commit() counts it, or raises the
  // full-buffer warning and returns false for the scratch geom.
  kxvGeom* slot();
  bool commit(kxvGeom* g);
  static void initGeom(kxvGeom* g);

  // Sets type, size, position and orientation only; colour, ids and category stay as they were. It
  // returns false just for a type it can't place, which is why callers passing a fixed supported
  // type ignore the result.
  bool connector(kxvGeom* g, int type, kxNum width, const kxNum a[3], const kxNum b[3]);
  bool frameAxes(int objid, const kxNum pos[3], const kxNum mat[9], kxNum scale);
  void makeLabel(char* label, int objtype, int id) const;
  void material(kxvGeom* g, int matid, const float* rgba) const;

  // The groups share one convention: true means finished or switched off, and false ends the whole
  // fill, so the groups after it in run() are not drawn.
  bool inertiaBoxes();
  bool perturbObject();
  bool worldAndBodyFrames();
  bool selectionPoint();
  bool bodyLabels();
  bool joints();
  bool actuators();
  bool modelGeoms();
  bool sites();
  bool cameras();
  bool lights();
  bool tendons();
  bool sliderCranks();
  bool centresOfMass();
  bool autoConnect();
  bool perturbForces();
  bool constraints();
  bool contacts();

  const kxModel* m_;
  kxData* d_;
  const kxvOption* opt_;
  const kxvPerturb* pert_ = nullptr;
  kxvScene* scn_;
  // Not const, because run() removes the static category from this private copy when static bodies
  // are hidden.
  int catmask_;
  int sel_ = 0;  // selected body, 0 for none
  kxNum s_;      // mean body size: the unit of decoration sizes
  // Lets modelGeoms and sites fill in a geom and find out that it is invisible even when the
  // buffer is full, so invisible elements do not raise the full-buffer warning.
  kxvGeom scratch_;
};

void SceneBuilder::initGeom(kxvGeom* g) {
  // Zeroing also empties the label, so geoms that get no label text carry an empty string. The
  // fields whose neutral value is not zero are set afterwards.
  std::memset(g, 0, sizeof(kxvGeom));
  g->type = kxGEOM_NONE;
  g->dataid = -1;
  g->objtype = kxOBJ_UNKNOWN;
  g->objid = -1;
  g->category = kxCAT_DECOR;
  g->texid = -1;
  g->texrepeat[0] = g->texrepeat[1] = 1;
  setRgba(g, kDefaultRgba);
  g->specular = 0.5f;
  g->shininess = 0.5f;
  // Identity rotation on top of the zeros. Spheres such as the selection point and the centres of
  // mass never call setMat and rely on it.
  g->mat[0] = g->mat[4] = g->mat[8] = 1;
}

kxvGeom* SceneBuilder::add() {
  if (scn_->ngeom >= scn_->maxgeom || !scn_->geoms) {
    kx_warning(d_, kxWARN_VGEOMFULL, scn_->maxgeom);
    return nullptr;
  }
  kxvGeom* g = scn_->geoms + scn_->ngeom++;
  initGeom(g);
  return g;
}

kxvGeom* SceneBuilder::slot() {
  // The count does not move here, so calling slot() again without commit() hands out the same
  // geom, wiped. That is how a caller discards a geom: it simply goes on to the next element.
  kxvGeom* g = scn_->ngeom < scn_->maxgeom && scn_->geoms ? scn_->geoms + scn_->ngeom : &scratch_;
  initGeom(g);
  return g;
}

bool SceneBuilder::commit(kxvGeom* g) {
  // The scratch geom is recognised by its address, so g must be the pointer that slot() returned,
  // with no add() in between.
  if (g == &scratch_) {
    kx_warning(d_, kxWARN_VGEOMFULL, scn_->maxgeom);
    return false;
  }
  scn_->ngeom++;
  return true;
}

// A geom from a to b of the given width: arrows start at a and have the full
// length as size[2]; capsules and cylinders are centred, with half the
// length. The z axis turns onto b - a by the shortest rotation.
bool SceneBuilder::connector(kxvGeom* g, int type, kxNum width, const kxNum a[3],
                             const kxNum b[3]) {
  // For a = (0, 0, 0) and b = (0, 0, 2), an arrow gets position a and size[2] = 2, while a capsule
  // gets position (0, 0, 1) and size[2] = 1.
  kxNum dif[3], quat[4], mat[9];
  kxu_sub3(dif, b, a);
  const kxNum len = kxu_norm3(dif);
  switch (type) {
    case kxGEOM_ARROW:
    case kxGEOM_ARROW1:
    case kxGEOM_ARROW2:
      setSize(g, width, width, len);
      setPos(g, a);
      break;
    case kxGEOM_CAPSULE:
    case kxGEOM_CYLINDER: {
      setSize(g, width, width, len / 2);
      const kxNum mid[3] = {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
      setPos(g, mid);
      break;
    }
    default:
      kxu_error_i("Invalid geom type %d for connector", type);
      return false;
  }
  // The type is stored only after the switch has accepted it, so a rejected connector stays
  // kxGEOM_NONE.
  g->type = type;
  kxu_quatZ2Vec(quat, dif);
  kxu_quat2Mat(mat, quat);
  setMat(g, mat);
  return true;
}

// Three cylinders along the frame's x, y and z axes; scale 2 for the world.
bool SceneBuilder::frameAxes(int objid, const kxNum pos[3], const kxNum mat[9], kxNum scale) {
  static const float kAxisRgba[3][4] = {{0.9f, 0, 0, 1}, {0, 0.9f, 0, 1}, {0, 0, 0.9f, 1}};
  // Both length and width are multiples of the mean body size and of the frame's scale, so the
  // axes keep their proportions when the model or the scale changes.
  const kxNum len = scale * m_->vis.scale.framelength * s_;
  const kxNum width = scale * m_->vis.scale.framewidth * s_;
  for (int k = 0; k < 3; k++) {
    kxvGeom* g = add();
    if (!g) {
      return false;
    }
    // The end point is pos plus len times column k of the matrix, which is the frame's k-th axis
    // in global coordinates.
    const kxNum end[3] = {pos[0] + len * mat[k], pos[1] + len * mat[3 + k],
                          pos[2] + len * mat[6 + k]};
    if (!connector(g, kxGEOM_CYLINDER, width, pos, end)) {
      return false;
    }
    setRgba(g, kAxisRgba[k]);
    g->objid = objid;
  }
  return true;
}

// The element's name, else its type name and index, else the index; the
// label holds at most 99 characters.
void SceneBuilder::makeLabel(char* label, int objtype, int id) const {
  // sizeof does not evaluate its operand, so the null pointer is never dereferenced; it only names
  // the array. The label argument must therefore point to the label array of a kxvGeom, since
  // snprintf is given that array's size and cuts longer text to fit.
  const size_t size = sizeof(static_cast<kxvGeom*>(nullptr)->label);
  const char* name = kx_id2name(m_, objtype, id);
  const char* type = kxu_type2Str(objtype);
  if (name) {
    std::snprintf(label, size, "%s", name);
  } else if (type) {
    std::snprintf(label, size, "%s %d", type, id);
  } else {
    std::snprintf(label, size, "%d", id);
  }
}

// Material first, then the element's own colour when it has no material or
// its colour is not the default; transparency scales moving geoms' alpha.
void SceneBuilder::material(kxvGeom* g, int matid, const float* rgba) const {
  const bool hasMat = matid >= 0 && matid < m_->nmat;
  if (hasMat) {
    g->texrepeat[0] = m_->mat_texrepeat[2 * matid];
    g->texrepeat[1] = m_->mat_texrepeat[2 * matid + 1];
    setRgba(g, m_->mat_rgba + 4 * matid);
    g->texuniform = m_->mat_texuniform[matid];
    g->emission = m_->mat_emission[matid];
    g->specular = m_->mat_specular[matid];
    g->shininess = m_->mat_shininess[matid];
    g->reflectance = m_->mat_reflectance[matid];
    // With textures switched off, texid keeps the -1 from initGeom, while the material's colour
    // and its shading values still apply.
    if (flag(kxVIS_TEXTURE)) {
      g->texid = m_->mat_texid[matid];
    }
  }
  // A red material on an element with the default grey stays red; on an element coloured (0, 1, 0,
  // 1) the geom turns green but keeps the material's shininess and texture. An element coloured
  // exactly like the default counts as having no colour of its own.
  if (!hasMat || std::memcmp(rgba, kDefaultRgba, sizeof(kDefaultRgba)) != 0) {
    setRgba(g, rgba);
  }
  if (flag(kxVIS_TRANSPARENT) && g->category == kxCAT_DYNAMIC) {
    g->rgba[3] *= m_->vis.map.alpha;
  }
}

//---------------------------------- groups ------------------------------------

// Box of uniform density with the body's mass and principal inertia:
// I1 = m (b^2 + c^2) / 3 for half-sizes a, b, c, so
// a = sqrt(3 (I2 + I3 - I1) / (2 m)) = 1/2 sqrt(6 (I2 + I3 - I1) / m).
bool SceneBuilder::inertiaBoxes() {
  if (!flag(kxVIS_INERTIA) || !dynamic()) {
    return true;
  }
  // Body 0 is the world, which has no inertia box, so the loop starts at 1.
  for (int i = 1; i < m_->nbody; i++) {
    const kxNum mass = m_->body_mass[i];
    // The mass divides below, so bodies with almost no mass are skipped. Written as a negated
    // comparison, the test also skips a NaN mass.
    if (!(mass > kxMINVAL)) {
      continue;
    }
    const kxNum* I = m_->body_inertia + 3 * i;
    kxNum half[3];
    // The indices wrap around, so each axis adds the other two moments and subtracts its own. For
    // mass 3 and inertia (13, 10, 5) the sums are 2, 8 and 18, which give half-sizes 1, 2 and 3;
    // putting these back into the formula for I1 gives 3 (4 + 9) / 3 = 13.
    for (int k = 0; k < 3; k++) {
      // Rounding may take a flat body's sum just below zero.
      const kxNum sum = I[(k + 1) % 3] + I[(k + 2) % 3] - I[k];
      half[k] = 0.5 * std::sqrt(6 * kxu_max(sum, 0) / mass);
    }
    kxvGeom* g = add();
    if (!g) {
      return false;
    }
    g->type = kxGEOM_BOX;
    setSize(g, half[0], half[1], half[2]);
    g->rbound = static_cast<float>(kxu_max(half[0], kxu_max(half[1], half[2])));
    setPos(g, d_->xipos + 3 * i);
    setMat(g, d_->ximat + 9 * i);
    setRgba(g, m_->vis.rgba.inertia);
    g->objtype = kxOBJ_BODY;
    g->objid = i;
    g->category = kxCAT_DYNAMIC;
    if (i == sel_) {
      g->emission += m_->vis.global.glow;
    }
    // While inertia boxes are switched on they carry the body labels, and bodyLabels steps aside
    // so that no body is labelled twice.
    if (opt_->label == kxLABEL_BODY || (opt_->label == kxLABEL_SELECTION && i == sel_)) {
      makeLabel(g->label, kxOBJ_BODY, i);
    }
  }
  return true;
}

bool SceneBuilder::perturbObject() {
  // The test of sel_ also protects the reads through pert_ below, since pert_ is null when nothing
  // is selected.
  if (!flag(kxVIS_PERTOBJ) || !decor() || !sel_) {
    return true;
  }
  const kxNum* xipos = d_->xipos + 3 * sel_;
  // The two bits of active are tested separately, so a perturbation that both moves and turns the
  // body shows the capsule and the box together.
  if (pert_->active & kxPERT_TRANSLATE) {
    kxvGeom* g = add();
    if (!g || !connector(g, kxGEOM_CAPSULE, m_->vis.scale.constraint * s_, xipos, pert_->refpos)) {
      return false;
    }
    setRgba(g, m_->vis.rgba.constraint);
    g->objid = sel_;
  }
  if (pert_->active & kxPERT_ROTATE) {
    kxvGeom* g = add();
    if (!g) {
      return false;
    }
    kxNum mat[9];
    // The box sits at the body's present centre but takes the reference orientation, so it shows
    // the rotation being asked for, not the current one.
    kxu_quat2Mat(mat, pert_->refquat);
    g->type = kxGEOM_BOX;
    setSize(g, s_, s_, s_);
    setPos(g, xipos);
    setMat(g, mat);
    setRgba(g, m_->vis.rgba.inertia);
    g->objid = sel_;
  }
  return true;
}

bool SceneBuilder::worldAndBodyFrames() {
  if (!decor()) {
    return true;
  }
  // The first entries of xpos and xmat belong to body 0, the world, and the scale of 2 makes its
  // axes twice as long and thick as those of a body.
  if (opt_->frame == kxFRAME_WORLD) {
    return frameAxes(0, d_->xpos, d_->xmat, 2);
  }
  if (opt_->frame == kxFRAME_BODY) {
    for (int i = 1; i < m_->nbody; i++) {
      if (!frameAxes(i, d_->xpos + 3 * i, d_->xmat + 9 * i, 1)) {
        return false;
      }
    }
  }
  return true;
}

bool SceneBuilder::selectionPoint() {
  if (!flag(kxVIS_SELECT) || !decor() || !sel_) {
    return true;
  }
  kxvGeom* g = add();
  if (!g) {
    return false;
  }
  kxNum point[3];
  // localpos is given in the body's own frame. Rotating it by xmat and adding xpos gives the
  // global point, so the marker travels with the body.
  kxu_rotVecMat(point, pert_->localpos, d_->xmat + 9 * sel_);
  kxu_addTo3(point, d_->xpos + 3 * sel_);
  const kxNum r = m_->vis.scale.selectpoint * s_;
  g->type = kxGEOM_SPHERE;
  setSize(g, r, r, r);
  setPos(g, point);
  setRgba(g, m_->vis.rgba.selectpoint);
  g->objid = sel_;
  if (opt_->label == kxLABEL_SELPNT) {
    const kxNum* lp = pert_->localpos;
    std::snprintf(g->label, sizeof(g->label), "%.3f %.3f %.3f (local %.3f %.3f %.3f)", point[0],
                  point[1], point[2], lp[0], lp[1], lp[2]);
  }
  return true;
}

bool SceneBuilder::bodyLabels() {
  const bool body = opt_->label == kxLABEL_BODY;
  // Runs only for the body and selection label modes, and only when inertiaBoxes is not already
  // labelling the bodies.
  if (!decor() || flag(kxVIS_INERTIA) || (!body && opt_->label != kxLABEL_SELECTION)) {
    return true;
  }
  for (int i = 1; i < m_->nbody; i++) {
    // In selection mode with nothing selected sel_ is 0, which no index of this loop equals, so no
    // label is made.
    if (!body && i != sel_) {
      continue;
    }
    kxvGeom* g = add();
    if (!g) {
      return false;
    }
    g->type = kxGEOM_LABEL;
    setPos(g, d_->xipos + 3 * i);
    setMat(g, d_->ximat + 9 * i);
    g->objtype = kxOBJ_BODY;
    g->objid = i;
    makeLabel(g->label, kxOBJ_BODY, i);
  }
  return true;
}

bool SceneBuilder::joints() {
  if (!flag(kxVIS_JOINT) || !decor()) {
    return true;
  }
  const kxNum len = m_->vis.scale.jointlength * s_;
  const kxNum width = m_->vis.scale.jointwidth * s_;
  for (int i = 0; i < m_->njnt; i++) {
    const int type = m_->jnt_type[i];
    const kxNum* anchor = d_->xanchor + 3 * i;
    // The type is checked before add(), so an unknown joint takes no geom from the buffer, and the
    // switch below needs no default case. The range test relies on the four joint types being
    // consecutive, from free to hinge.
    if (type < kxJNT_FREE || type > kxJNT_HINGE) {
      kxu_error_i("Unknown joint type %d in kxv_visualize", type);
      return false;
    }
    kxvGeom* g = add();
    if (!g) {
      return false;
    }
    switch (type) {
      case kxJNT_FREE:
      case kxJNT_BALL: {
        const kxNum r = 0.3 * len;
        g->type = type == kxJNT_FREE ? kxGEOM_BOX : kxGEOM_SPHERE;
        setSize(g, r, r, r);
        setPos(g, anchor);
        // Free and ball joints have no single axis, so their marker is turned with the body
        // instead.
        setMat(g, d_->xmat + 9 * m_->jnt_bodyid[i]);
        break;
      }
      case kxJNT_SLIDE:
      case kxJNT_HINGE: {
        kxNum end[3];
        kxu_addScl3(end, anchor, d_->xaxis + 3 * i, len);
        connector(g, type == kxJNT_SLIDE ? kxGEOM_ARROW : kxGEOM_ARROW1, width, anchor, end);
        break;
      }
    }
    setRgba(g, m_->vis.rgba.joint);
    g->objtype = kxOBJ_JOINT;
    g->objid = i;
    if (opt_->label == kxLABEL_JOINT) {
      makeLabel(g->label, kxOBJ_JOINT, i);
    }
  }
  return true;
}

bool SceneBuilder::actuators() {
  if (!flag(kxVIS_ACTUATOR) || !decor()) {
    return true;
  }
  const kxNum len = m_->vis.scale.actuatorlength * s_;
  const kxNum width = m_->vis.scale.actuatorwidth * s_;
  for (int i = 0; i < m_->nu; i++) {
    const int trn = m_->actuator_trntype[i];
    const int j = m_->actuator_trnid[2 * i];
    // Only transmissions through a valid joint are drawn here; slider-cranks have a group of their
    // own. Free and ball joints are passed over next, as an arrow needs a single axis.
    if ((trn != kxTRN_JOINT && trn != kxTRN_JOINTINPARENT) || j < 0 || j >= m_->njnt) {
      continue;
    }
    const int jtype = m_->jnt_type[j];
    if (jtype != kxJNT_SLIDE && jtype != kxJNT_HINGE) {
      continue;
    }
    kxvGeom* g = add();
    if (!g) {
      return false;
    }
    kxNum end[3];
    const kxNum* anchor = d_->xanchor + 3 * j;
    kxu_addScl3(end, anchor, d_->xaxis + 3 * j, len);
    connector(g, jtype == kxJNT_SLIDE ? kxGEOM_ARROW : kxGEOM_ARROW1, width, anchor, end);
    setRgba(g, m_->vis.rgba.actuator);
    g->objtype = kxOBJ_ACTUATOR;
    g->objid = i;
    if (opt_->label == kxLABEL_ACTUATOR) {
      makeLabel(g->label, kxOBJ_ACTUATOR, i);
    }
  }
  return true;
}

bool SceneBuilder::modelGeoms() {
  // The counter must advance before any continue. In a model with a plane, a sphere and a plane,
  // the planes get 0 and 1 even when the first one is filtered out.
  int nplane = 0;
  for (int i = 0; i < m_->ngeom; i++) {
    const int type = m_->geom_type[i];
    // Planes are numbered over the whole model, shown or not: the renderer
    // keeps one asset per plane geom.
    const int planeid = type == kxGEOM_PLANE ? nplane++ : -1;
    const int body = m_->geom_bodyid[i];
    const int category = body == 0 ? kxCAT_STATIC : kxCAT_DYNAMIC;
    if (!(catmask_ & category)) {
      continue;
    }
    int group = m_->geom_group[i];
    // Groups outside the option array are clamped to its ends, so a negative group follows the
    // switch of group 0 and one that is too large follows the last.
    group = group < 0 ? 0 : (group >= kxNGROUP ? kxNGROUP - 1 : group);
    // Planes and height fields ignore the group switches; the category mask and a zero alpha can
    // still hide them.
    if (!opt_->geomgroup[group] && type != kxGEOM_PLANE && type != kxGEOM_HFIELD) {
      continue;
    }
    // slot() is used rather than add() because the final alpha is known only after material(), and
    // an invisible geom must neither be counted nor raise a warning.
    kxvGeom& g = *slot();
    g.type = type;
    setShapeSize(&g, type, m_->geom_size + 3 * i);
    setPos(&g, d_->geom_xpos + 3 * i);
    setMat(&g, d_->geom_xmat + 9 * i);
    g.dataid = m_->geom_dataid[i];
    g.rbound = static_cast<float>(m_->geom_rbound[i]);
    g.objtype = kxOBJ_GEOM;
    g.objid = i;
    g.category = category;
    material(&g, m_->geom_matid[i], m_->geom_rgba + 4 * i);
    if (g.rgba[3] == 0) {
      continue;
    }
    // The glow is added to the emission that material() may have set, so this has to come after
    // that call.
    if (sel_ && body == sel_) {
      g.emission += m_->vis.global.glow;
    }
    if (opt_->label == kxLABEL_GEOM) {
      makeLabel(g.label, kxOBJ_GEOM, i);
    }
    if (type == kxGEOM_MESH) {
      const int mesh = g.dataid;
      if (mesh >= 0 && mesh < m_->nmesh) {
        // Each mesh owns two consecutive data ids, the even one for the mesh and the odd one for
        // its hull: mesh 3 becomes 6, or 7 when hulls are shown and the mesh has a graph.
        const bool hull = m_->mesh_graphadr[mesh] >= 0 && flag(kxVIS_CONVEXHULL);
        g.dataid = 2 * mesh + (hull ? 1 : 0);
      } else {
        g.dataid = -1;
      }
    } else if (type == kxGEOM_PLANE) {
      g.dataid = planeid;
    }
    // The geom must be committed before its axes are drawn. frameAxes takes its geoms through
    // add(), which would otherwise hand out this same slot and overwrite it.
    if (!commit(&g)) {
      return false;
    }
    if (opt_->frame == kxFRAME_GEOM && decor() &&
        !frameAxes(i, d_->geom_xpos + 3 * i, d_->geom_xmat + 9 * i, 1)) {
      return false;
    }
  }
  return true;
}

bool SceneBuilder::sites() {
  for (int i = 0; i < m_->nsite; i++) {
    const int type = m_->site_type[i];
    const int body = m_->site_bodyid[i];
    const int category = body == 0 ? kxCAT_STATIC : kxCAT_DYNAMIC;
    if (!(catmask_ & category)) {
      continue;
    }
    int group = m_->site_group[i];
    group = group < 0 ? 0 : (group >= kxNGROUP ? kxNGROUP - 1 : group);
    // Unlike modelGeoms, there is no exception by type: a site in a hidden group is not drawn.
    if (!opt_->sitegroup[group]) {
      continue;
    }
    kxvGeom& g = *slot();
    g.type = type;
    setShapeSize(&g, type, m_->site_size + 3 * i);
    g.rbound = kxu_max(g.size[0], kxu_max(g.size[1], g.size[2]));
    setPos(&g, d_->site_xpos + 3 * i);
    setMat(&g, d_->site_xmat + 9 * i);
    g.objtype = kxOBJ_SITE;
    g.objid = i;
    g.category = category;
    material(&g, m_->site_matid[i], m_->site_rgba + 4 * i);
    if (g.rgba[3] == 0) {
      continue;
    }
    if (sel_ && body == sel_) {
      g.emission += m_->vis.global.glow;
    }
    if (opt_->label == kxLABEL_SITE) {
      makeLabel(g.label, kxOBJ_SITE, i);
    }
    // As with model geoms, the commit comes after the alpha test and before the site's axes, which
    // take the next slots.
    if (!commit(&g)) {
      return false;
    }
    if (opt_->frame == kxFRAME_SITE && decor() &&
        !frameAxes(i, d_->site_xpos + 3 * i, d_->site_xmat + 9 * i, 1)) {
      return false;
    }
  }
  return true;
}

// A box for the body of the camera and a cylinder for its lens, behind it
// along the camera's z axis (cameras look along -z).
bool SceneBuilder::cameras() {
  if (!flag(kxVIS_CAMERA) || !decor()) {
    return true;
  }
  const kxNum sc = m_->vis.scale.camera * s_;
  for (int i = 0; i < m_->ncam; i++) {
    const kxNum* pos = d_->cam_xpos + 3 * i;
    const kxNum* mat = d_->cam_xmat + 9 * i;
    kxvGeom* g = add();
    if (!g) {
      return false;
    }
    g->type = kxGEOM_BOX;
    setSize(g, sc, 0.8 * sc, 0.4 * sc);
    setPos(g, pos);
    setMat(g, mat);
    setRgba(g, m_->vis.rgba.camera);
    g->objtype = kxOBJ_CAMERA;
    g->objid = i;
    if (opt_->label == kxLABEL_CAMERA) {
      makeLabel(g->label, kxOBJ_CAMERA, i);
    }
    g = add();
    if (!g) {
      return false;
    }
    // Subtracting the matrix's third column moves the lens along the viewing direction. Centred at
    // 0.6 sc with half-length 0.3 sc, it reaches from 0.3 sc to 0.9 sc, so it starts inside the
    // box, whose face is at 0.4 sc.
    const kxNum lens[3] = {pos[0] - 0.6 * sc * mat[2], pos[1] - 0.6 * sc * mat[5],
                           pos[2] - 0.6 * sc * mat[8]};
    g->type = kxGEOM_CYLINDER;
    setSize(g, 0.4 * sc, 0.4 * sc, 0.3 * sc);
    setPos(g, lens);
    setMat(g, mat);
    setRgba(g, m_->vis.rgba.camera);
    // Only the three colour channels are halved; alpha stays, so the lens is as opaque as the box.
    for (int k = 0; k < 3; k++)
      g->rgba[k] *= 0.5f;
    g->objtype = kxOBJ_CAMERA;
    g->objid = i;
    if (opt_->frame == kxFRAME_CAMERA && !frameAxes(i, pos, mat, 1)) {
      return false;
    }
  }
  return true;
}

bool SceneBuilder::lights() {
  if (!flag(kxVIS_LIGHT) || !decor()) {
    return true;
  }
  const kxNum sc = m_->vis.scale.light * s_;
  for (int i = 0; i < m_->nlight; i++) {
    const kxNum* pos = d_->light_xpos + 3 * i;
    const kxNum* dir = d_->light_xdir + 3 * i;
    kxNum quat[4], mat[9], at[3];
    kxu_quatZ2Vec(quat, dir);
    kxu_quat2Mat(mat, quat);
    // The centre moves back by slightly more than the half-length sc, so the front face ends
    // 0.0001 behind the light's position and the position stays outside the cylinder.
    kxu_addScl3(at, pos, dir, -(sc + 0.0001));
    kxvGeom* g = add();
    if (!g) {
      return false;
    }
    g->type = kxGEOM_CYLINDER;
    setSize(g, 0.8 * sc, 0.8 * sc, sc);
    setPos(g, at);
    setMat(g, mat);
    setRgba(g, m_->vis.rgba.light);
    g->objtype = kxOBJ_LIGHT;
    g->objid = i;
    if (opt_->label == kxLABEL_LIGHT) {
      makeLabel(g->label, kxOBJ_LIGHT, i);
    }
    if (opt_->frame == kxFRAME_LIGHT && !frameAxes(i, pos, mat, 1)) {
      return false;
    }
  }
  return true;
}

// Capsules between consecutive path points; a pulley marker (-2) breaks the
// path. Segments along a wrapping geom (both ends on it) are thinner.
bool SceneBuilder::tendons() {
  if (!dynamic()) {
    return true;
  }
  // Upper limit for path point indices: room for two points per wrap object.
  const int npoint = 2 * m_->nwrap;
  for (int i = 0; i < m_->ntendon; i++) {
    const int adr = d_->ten_wrapadr[i];
    const int num = d_->ten_wrapnum[i];
    // A path needs two points to have a segment. The range test subtracts instead of adding adr
    // and num, so that large values cannot overflow.
    if (adr < 0 || num < 2 || adr > npoint - num) {
      continue;
    }
    bool first = true;
    for (int j = adr; j < adr + num - 1; j++) {
      const int o1 = d_->wrap_obj[j], o2 = d_->wrap_obj[j + 1];
      // For points marked -1, -1, -2, -1, -1 the pairs touching the marker are skipped, which
      // leaves two separate segments: first to second and fourth to fifth.
      if (o1 == -2 || o2 == -2) {
        continue;
      }
      kxNum width = m_->tendon_width[i];
      if (o1 >= 0 && o2 >= 0) {
        width *= 0.5;
      }
      kxvGeom* g = add();
      if (!g) {
        return false;
      }
      // The category is set before material(), which fades only dynamic geoms; set later, tendons
      // would ignore the transparency flag.
      g->category = kxCAT_DYNAMIC;
      connector(g, kxGEOM_CAPSULE, width, d_->wrap_xpos + 3 * j, d_->wrap_xpos + 3 * (j + 1));
      material(g, m_->tendon_matid[i], m_->tendon_rgba + 4 * i);
      g->objtype = kxOBJ_TENDON;
      g->objid = i;
      if (first && opt_->label == kxLABEL_TENDON) {
        makeLabel(g->label, kxOBJ_TENDON, i);
      }
      // Cleared only after a segment has been drawn, so the label goes on the first visible
      // segment even when the path begins with a skipped pair.
      first = false;
    }
  }
  return true;
}

// The rod of length l from the crank pin c meets the slider axis a (through
// the slider site r) at e = r + (p - sqrt(p^2 + l^2 - |v|^2)) a, with
// v = c - r and p = a.v; a negative discriminant means the rod cannot reach
// the axis (broken), and the foot of the perpendicular is used.
bool SceneBuilder::sliderCranks() {
  if (!dynamic()) {
    return true;
  }
  const kxNum width = m_->vis.scale.slidercrank * s_;
  for (int i = 0; i < m_->nu; i++) {
    if (m_->actuator_trntype[i] != kxTRN_SLIDERCRANK) {
      continue;
    }
    // The first id is the crank site and the second the slider site. If either is outside the
    // model, the actuator is not drawn.
    const int c = m_->actuator_trnid[2 * i], r = m_->actuator_trnid[2 * i + 1];
    if (c < 0 || c >= m_->nsite || r < 0 || r >= m_->nsite) {
      continue;
    }
    const kxNum* crank = d_->site_xpos + 3 * c;
    const kxNum* slider = d_->site_xpos + 3 * r;
    const kxNum* smat = d_->site_xmat + 9 * r;
    const kxNum axis[3] = {smat[2], smat[5], smat[8]};
    kxNum v[3], end[3];
    kxu_sub3(v, crank, slider);
    const kxNum p = kxu_dot3(axis, v);
    const kxNum len = m_->actuator_cranklength[i];
    // With the slider at the origin, its axis along z, the crank at (3, 0, 10) and length 5, p is
    // 10 and disc is 100 + 25 - 109 = 16, so the rod meets the axis at z = 10 - 4 = 6, which is 5
    // away from the crank. With length 2, disc is -5 and the end falls at z = 10.
    kxNum disc = p * p + len * len - kxu_dot3(v, v);
    const bool broken = disc < 0;
    // Zeroing the discriminant keeps sqrt from producing NaN; the flag remembers the case for the
    // rod's colour.
    if (broken) {
      disc = 0;
    }
    kxu_addScl3(end, slider, axis, p - std::sqrt(disc));

    kxvGeom* g = add();
    if (!g) {
      return false;
    }
    connector(g, kxGEOM_CYLINDER, width, slider, end);
    setRgba(g, m_->vis.rgba.slidercrank);
    g->objtype = kxOBJ_ACTUATOR;
    g->objid = i;
    g->category = kxCAT_DYNAMIC;
    if (opt_->label == kxLABEL_ACTUATOR) {
      makeLabel(g->label, kxOBJ_ACTUATOR, i);
    }
    g = add();
    if (!g) {
      return false;
    }
    connector(g, kxGEOM_CAPSULE, width / 2, end, crank);
    // Only the rod shows the broken colour; the slider cylinder keeps the normal one. The rod has
    // half the slider's width and no label, so an actuator is labelled once.
    setRgba(g, broken ? m_->vis.rgba.crankbroken : m_->vis.rgba.slidercrank);
    g->objtype = kxOBJ_ACTUATOR;
    g->objid = i;
    g->category = kxCAT_DYNAMIC;
  }
  return true;
}

bool SceneBuilder::centresOfMass() {
  if (!flag(kxVIS_COM) || !decor()) {
    return true;
  }
  const kxNum r = m_->vis.scale.com * s_;
  for (int i = 1; i < m_->nbody; i++) {
    // A body that is its own root starts a kinematic tree, so there is one sphere per tree, placed
    // at the centre of mass of that whole tree.
    if (m_->body_rootid[i] != i) {
      continue;
    }
    kxvGeom* g = add();
    if (!g) {
      return false;
    }
    g->type = kxGEOM_SPHERE;
    setSize(g, r, r, r);
    setPos(g, d_->subtree_com + 3 * i);
    setRgba(g, m_->vis.rgba.com);
    g->objid = i;
  }
  return true;
}

// The chain centre of mass -> last joint anchor -> ... -> first joint
// anchor -> parent's centre of mass, for bodies below other bodies.
bool SceneBuilder::autoConnect() {
  if (!flag(kxVIS_AUTOCONNECT) || !decor()) {
    return true;
  }
  const kxNum width = m_->vis.scale.connect * s_;
  for (int i = 1; i < m_->nbody; i++) {
    const int parent = m_->body_parentid[i];
    if (parent == 0) {
      continue;
    }
    const kxNum* from = d_->xipos + 3 * i;
    const int jnt0 = m_->body_jntadr[i];
    // The last step, k = -1, stands for the parent. A body with two joints gets three capsules,
    // and a body without joints gets one, straight from its own centre of mass to the parent's.
    for (int k = m_->body_jntnum[i] - 1; k >= -1; k--) {
      const kxNum* to = k >= 0 ? d_->xanchor + 3 * (jnt0 + k) : d_->xipos + 3 * parent;
      kxvGeom* g = add();
      if (!g) {
        return false;
      }
      connector(g, kxGEOM_CAPSULE, width, from, to);
      setRgba(g, m_->vis.rgba.connect);
      g->objid = i;
      from = to;
    }
  }
  return true;
}

bool SceneBuilder::perturbForces() {
  if (!flag(kxVIS_PERTFORCE) || !decor()) {
    return true;
  }
  // Dividing by the mean mass makes arrow lengths comparable between light and heavy models under
  // the same force setting.
  const kxNum scl = m_->vis.map.force / m_->stat.meanmass;
  for (int i = 1; i < m_->nbody; i++) {
    const kxNum* frc = d_->xfrc_applied + 6 * i;
    // kxu_norm3 covers just the first three components, the force, so a body under torque alone
    // gets no arrow.
    if (kxu_isZero(frc, 6) || kxu_norm3(frc) <= kxMINVAL) {
      continue;
    }
    kxvGeom* g = add();
    if (!g) {
      return false;
    }
    kxNum end[3];
    const kxNum* xipos = d_->xipos + 3 * i;
    kxu_addScl3(end, xipos, frc, scl);
    connector(g, kxGEOM_ARROW, m_->vis.scale.forcewidth * s_, xipos, end);
    setRgba(g, m_->vis.rgba.force);
    g->objid = i;
  }
  return true;
}

bool SceneBuilder::constraints() {
  if (!flag(kxVIS_CONSTRAINT) || !decor()) {
    return true;
  }
  const kxNum width = m_->vis.scale.constraint * s_;
  for (int i = 0; i < m_->neq; i++) {
    if (m_->eq_type[i] != kxEQ_CONNECT || !m_->eq_active[i]) {
      continue;
    }
    // A missing second body is the world.
    const int b1 = m_->eq_obj1id[i];
    const int b2 = m_->eq_obj2id[i] < 0 ? 0 : m_->eq_obj2id[i];
    if (b1 < 0 || b1 >= m_->nbody || b2 >= m_->nbody) {
      continue;
    }
    // The first three numbers are the anchor in the first body's frame and the next three the
    // anchor in the second's. Once both are global, the capsule between them shows how far apart
    // the connected points have drifted.
    const kxNum* data = m_->eq_data + 7 * i;
    kxNum p1[3], p2[3];
    kxu_rotVecMat(p1, data, d_->xmat + 9 * b1);
    kxu_addTo3(p1, d_->xpos + 3 * b1);
    kxu_rotVecMat(p2, data + 3, d_->xmat + 9 * b2);
    kxu_addTo3(p2, d_->xpos + 3 * b2);
    kxvGeom* g = add();
    if (!g) {
      return false;
    }
    connector(g, kxGEOM_CAPSULE, width, p1, p2);
    setRgba(g, m_->vis.rgba.constraint);
    g->objtype = kxOBJ_EQUALITY;
    g->objid = i;
    if (opt_->label == kxLABEL_CONSTRAINT) {
      makeLabel(g->label, kxOBJ_EQUALITY, i);
    }
  }

  // Distance equalities sit at the end of the contact list; the capsule
  // spans the violation g = dist - target along the normal.
  const int ncon = d_->ncon < m_->nconmax ? d_->ncon : m_->nconmax;
  // Walks backwards and stops at the first contact of another kind, so it finds just the unbroken
  // run at the end of the list.
  for (int c = ncon - 1; c >= 0 && d_->contact[c].exclude == kxEXCLUDE_DISTANCE; c--) {
    const kxContact* con = d_->contact + c;
    const int e = kxEFC_DISTANCE(con->efc_address);  // the map is its own inverse
    if (e < 0 || e >= m_->neq) {
      continue;
    }
    // With a distance of 0.5 and a target of 0.3 the gap is 0.2, and the capsule reaches 0.1 to
    // either side of the contact position. A negative gap only swaps the ends.
    const kxNum gap = con->dist - m_->eq_data[7 * e];
    kxNum a[3], b[3];
    kxu_addScl3(a, con->pos, con->frame, gap / 2);
    kxu_addScl3(b, con->pos, con->frame, -gap / 2);
    kxvGeom* g = add();
    if (!g) {
      return false;
    }
    connector(g, kxGEOM_CAPSULE, width, a, b);
    setRgba(g, m_->vis.rgba.constraint);
    g->objtype = kxOBJ_EQUALITY;
    g->objid = e;
  }
  return true;
}

bool SceneBuilder::contacts() {
  const bool point = flag(kxVIS_CONTACTPOINT), force = flag(kxVIS_CONTACTFORCE);
  if (!decor() || (!point && !force)) {
    return true;
  }
  const kxNum fscl = m_->vis.map.force / m_->stat.meanmass;
  const kxNum fwidth = m_->vis.scale.forcewidth * s_;
  // Limits the count to the size of the contact buffer, so the loop cannot read past it.
  const int ncon = d_->ncon < m_->nconmax ? d_->ncon : m_->nconmax;
  for (int i = 0; i < ncon; i++) {
    const kxContact* con = d_->contact + i;
    if (con->efc_address < 0) {
      continue;
    }
    const kxNum* fr = con->frame;  // rows: normal, tangent 1, tangent 2
    if (point) {
      kxvGeom* g = add();
      if (!g) {
        return false;
      }
      // The contact frame keeps its axes in rows, while a geom matrix keeps them in columns. The
      // columns here are tangent 1, tangent 2 and normal, which puts the cylinder's z axis along
      // the normal and keeps the frame's handedness.
      const kxNum mat[9] = {fr[3], fr[6], fr[0], fr[4], fr[7], fr[1], fr[5], fr[8], fr[2]};
      g->type = kxGEOM_CYLINDER;
      const kxNum w = m_->vis.scale.contactwidth * s_;
      setSize(g, w, w, m_->vis.scale.contactheight * s_);
      setPos(g, con->pos);
      setMat(g, mat);
      setRgba(g, m_->vis.rgba.contactpoint);
      g->objid = i;
    }
    if (!force) {
      continue;
    }
    const int g1 = con->geom1, g2 = con->geom2;
    // The body indices are looked up through the geoms, so a contact without two valid geoms gets
    // no arrows; its point marker above does not need them.
    if (g1 < 0 || g1 >= m_->ngeom || g2 < 0 || g2 >= m_->ngeom) {
      continue;
    }
    kxNum frc[6];
    kx_contactForce(m_, d_, i, frc);
    // At most the normal and the two tangent components are used. A contact of dimension 1 keeps
    // zero tangents, and components past the third are left out of both the arrow and its label.
    const int dim = con->dim < 3 ? con->dim : 3;
    kxNum f[3] = {0, 0, 0};
    for (int k = 0; k < dim; k++)
      f[k] = frc[k];
    const kxNum fnorm = kxu_norm3(f);
    if (fnorm < kxMINVAL) {
      continue;
    }
    const int b1 = m_->geom_bodyid[g1], b2 = m_->geom_bodyid[g2];
    // Arrows point from the body of the smaller index to the other.
    const kxNum scl = b2 < b1 ? -fscl : fscl;
    // Contacts with the world use the plain arrow type; contacts between two moving bodies use
    // kxGEOM_ARROW2.
    const int type = b1 == 0 || b2 == 0 ? kxGEOM_ARROW : kxGEOM_ARROW2;
    const bool split = flag(kxVIS_CONTACTSPLIT) && con->dim > 1;
    kxNum parts[2][3];
    for (int k = 0; k < 3; k++) {
      // With f = (10, 3, 4), the first part is 10 along the normal and the second has length 5 in
      // the tangent plane. Without the split they are summed into one arrow of length about 11.2,
      // before scaling.
      parts[0][k] = f[0] * fr[k];
      parts[1][k] = f[1] * fr[3 + k] + f[2] * fr[6 + k];
    }
    if (!split) {
      kxu_addTo3(parts[0], parts[1]);
    }
    for (int part = 0; part < (split ? 2 : 1); part++) {
      kxvGeom* g = add();
      if (!g) {
        return false;
      }
      kxNum end[3];
      kxu_addScl3(end, con->pos, parts[part], scl);
      connector(g, type, fwidth, con->pos, end);
      setRgba(g, part == 1 ? m_->vis.rgba.contactfriction : m_->vis.rgba.contactforce);
      g->objid = i;
      // The label goes on the first arrow only and gives the full force, so a split contact shows
      // 11.2 in the example above, not the normal part's 10.
      if (part == 0 && opt_->label == kxLABEL_CONTACTFORCE) {
        std::snprintf(g->label, sizeof(g->label), "%-.3g", fnorm);
      }
    }
  }
  return true;
}

void SceneBuilder::run() {
  // Hides the geoms and sites fixed to the world, as those are the two groups that test the static
  // category.
  if (!flag(kxVIS_STATIC)) {
    catmask_ &= ~kxCAT_STATIC;
  }
  // This order decides which geoms come first in the buffer, and so also which groups are lost
  // when it fills up.
  bool (SceneBuilder::*const groups[])() = {&SceneBuilder::inertiaBoxes,
                                            &SceneBuilder::perturbObject,
                                            &SceneBuilder::worldAndBodyFrames,
                                            &SceneBuilder::selectionPoint,
                                            &SceneBuilder::bodyLabels,
                                            &SceneBuilder::joints,
                                            &SceneBuilder::actuators,
                                            &SceneBuilder::modelGeoms,
                                            &SceneBuilder::sites,
                                            &SceneBuilder::cameras,
                                            &SceneBuilder::lights,
                                            &SceneBuilder::tendons,
                                            &SceneBuilder::sliderCranks,
                                            &SceneBuilder::centresOfMass,
                                            &SceneBuilder::autoConnect,
                                            &SceneBuilder::perturbForces,
                                            &SceneBuilder::constraints,
                                            &SceneBuilder::contacts};
  for (auto group : groups) {
    if (!(this->*group)()) {
      return;
    }
  }
}

}  // namespace

// Appends after the geoms already in the scene and does not reset the count; kxv_updateScene sets
// ngeom to 0 before calling it. The data argument is not const because a full buffer is reported
// through it.
void kxv_addGeoms(const kxModel* m, kxData* d, const kxvOption* opt, const kxvPerturb* pert,
                  int catmask, kxvScene* scn) {
  SceneBuilder(m, d, opt, pert, catmask, scn).run();
}
