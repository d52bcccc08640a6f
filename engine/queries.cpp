// Queries on a model and a state: names, generalised forces of Cartesian
// forces, object velocities and accelerations, contact forces, position
// arithmetic with quaternions as rotations, local-to-global poses and the
// total mass.
#include <cmath>
#include <cstring>

#include "constants.h"
#include "invariants.h"
#include "jacobian.h"
#include "kivaro.h"
#include "object_types.h"
#include "stack.h"
#include "util_inline.h"

//---------------------------------- names -------------------------------------

// Name offsets and object count of an object type; count 0 for types
// without names.
static int nameTable(const kxModel* m, int type, const int** adr) {
  *adr = kx_nameAddresses(m, type);
  return *adr ? kx_objectCount(m, type) : 0;
}

// The name at a name address; a model without names (nnames 0, as made by
// kx_makeModel) or an address outside the names block means no name.
static const char* nameAt(const kxModel* m, int adr) {
  return adr >= 0 && adr < m->nnames ? m->names + adr : "";
}

int kx_name2id(const kxModel* m, int type, const char* name) {
  const int* adr = nullptr;
  const int count = nameTable(m, type, &adr);
  if (!name || count == 0) {
    return -1;
  }
  for (int i = 0; i < count; i++) {
    if (std::strcmp(name, nameAt(m, adr[i])) == 0) {
      return i;
    }
  }
  return -1;
}

const char* kx_id2name(const kxModel* m, int type, int id) {
  const int* adr = nullptr;
  const int count = nameTable(m, type, &adr);
  if (id < 0 || id >= count) {
    return nullptr;
  }
  const char* name = nameAt(m, adr[id]);
  return name[0] ? name : nullptr;
}

//---------------------------------- forces ------------------------------------

void kx_applyFT(const kxModel* m, kxData* d, const kxNum force[3], const kxNum torque[3],
                const kxNum point[3], int body, kxNum* qfrc_target) {
  kxEntryCheck entry(d);
  const int nv = m->nv;
  kxStackFrame frame(d);
  int* chain = nv > 0 ? frame.allocInt(nv) : nullptr;
  if (nv > 0 && !chain) {
    return;
  }
  if (body < 0 || body >= m->nbody) {
    kxu_error_i("Invalid body %d in applyFT", body);
    return;
  }
  if (nv == 0 || (!force && !torque)) {
    return;
  }

  // Compact Jacobians of the chain dofs; every other column of J' f is zero.
  const int n = kx_bodyChain(m, body, chain);
  if (n == 0) {
    return;
  }
  kxNum* jacp = nullptr;
  kxNum* jacr = nullptr;
  if (force && !(jacp = frame.alloc(3 * n))) {
    return;
  }
  if (torque && !(jacr = frame.alloc(3 * n))) {
    return;
  }
  kx_jacChain(m, d, jacp, jacr, point, body, n, chain);

  // Exactly zero components are skipped (most applied forces have some);
  // NaN is not zero and propagates.
  const kxNum* vec[2] = {force, torque};
  const kxNum* jac[2] = {jacp, jacr};
  for (int part = 0; part < 2; part++) {
    if (!vec[part]) {
      continue;
    }
    for (int i = 0; i < n; i++) {
      kxNum sum = 0;
      for (int k = 0; k < 3; k++) {
        if (vec[part][k] != 0) {
          sum += vec[part][k] * jac[part][k * n + i];
        }
      }
      qfrc_target[chain[i]] += sum;
    }
  }
}

//---------------------------------- object motion -----------------------------

// Frame of an object (position, orientation, body whose motion it follows).
// Returns 0 for a type without a frame, -1 for an id out of range, 1 on
// success.
static int objectFrame(const kxModel* m, const kxData* d, int type, int id, const kxNum** pos,
                       const kxNum** mat, int* body) {
  if (type != kxOBJ_BODY && type != kxOBJ_XBODY && type != kxOBJ_GEOM && type != kxOBJ_SITE &&
      type != kxOBJ_CAMERA) {
    return 0;
  }
  if (id < 0 || id >= kx_objectCount(m, type)) {
    return -1;
  }
  switch (type) {
    case kxOBJ_BODY:
    case kxOBJ_XBODY:
      *pos = (type == kxOBJ_BODY ? d->xipos : d->xpos) + 3 * id;
      *mat = (type == kxOBJ_BODY ? d->ximat : d->xmat) + 9 * id;
      *body = id;
      break;
    case kxOBJ_GEOM:
      *pos = d->geom_xpos + 3 * id;
      *mat = d->geom_xmat + 9 * id;
      *body = m->geom_bodyid[id];
      break;
    case kxOBJ_SITE:
      *pos = d->site_xpos + 3 * id;
      *mat = d->site_xmat + 9 * id;
      *body = m->site_bodyid[id];
      break;
    default:  // camera
      *pos = d->cam_xpos + 3 * id;
      *mat = d->cam_xmat + 9 * id;
      *body = m->cam_bodyid[id];
      break;
  }
  return 1;
}

// The body's motion vector moved from its tree's reference point to the
// object's position, in the object's axes when local. Returns false, with
// res zero, when the object has no frame (after reporting the message).
static bool objectMotion(const kxModel* m, const kxData* d, int type, int id, kxNum res[6],
                         int flg_local, const char* message, const kxNum* vec, kxNum vel[6]) {
  const kxNum* pos = nullptr;
  const kxNum* mat = nullptr;
  int body = 0;
  kxu_zero(res, 6);
  const int found = objectFrame(m, d, type, id, &pos, &mat, &body);
  if (found == 0) {
    kxu_error_i(message, type);
    return false;
  }
  if (found < 0) {
    return false;
  }
  const kxNum* com = d->subtree_com + 3 * m->body_rootid[body];
  const kxNum* rot = flg_local ? mat : nullptr;
  kxu_transformSpatial(res, vec + 6 * body, 0, pos, com, rot);
  if (vel) {
    kxu_transformSpatial(vel, d->cvel + 6 * body, 0, pos, com, rot);
  }
  return true;
}

void kx_objectVelocity(const kxModel* m, const kxData* d, int objtype, int objid, kxNum res[6],
                       int flg_local) {
  objectMotion(m, d, objtype, objid, res, flg_local, "Invalid object type %d in kx_objectVelocity",
               d->cvel, nullptr);
}

void kx_objectAcceleration(const kxModel* m, const kxData* d, int objtype, int objid, kxNum res[6],
                           int flg_local) {
  kxNum vel[6];
  if (!objectMotion(m, d, objtype, objid, res, flg_local,
                    "Invalid object type %d in kx_objectAcceleration", d->cacc, vel)) {
    return;
  }
  // Spatial to classical acceleration of the point: add w x v, both in the
  // axes of the result.
  kxNum wv[3];
  kxu_cross(wv, vel, vel + 3);
  kxu_addTo3(res + 3, wv);
}

//---------------------------------- contact force -----------------------------

void kx_contactForce(const kxModel* m, const kxData* d, int id, kxNum result[6]) {
  kxu_zero(result, 6);
  if (id < 0 || id >= d->ncon) {
    return;
  }
  const kxContact* con = d->contact + id;
  const int dim = con->dim;
  const int adr = con->efc_address;
  const bool elliptic = m->opt.solver == kxSOL_CGELLIPTIC || m->opt.solver == kxSOL_ELLIPTIC;
  if (adr < 0 || dim < 1 || dim > 6) {
    return;
  }

  // The contact's own rows: dim under elliptic cones, 2 (dim - 1) pyramid
  // rows otherwise (one for a frictionless contact). Rows past the buffer
  // belong to no contact.
  const int nrow = elliptic || dim == 1 ? dim : 2 * (dim - 1);
  if (adr > m->njmax - nrow) {
    return;
  }
  if (elliptic) {
    kxu_copy(result, d->efc_force + adr, dim);
  } else {
    kxu_decodePyramid(result, d->efc_force + adr, con->friction, dim);
  }
}

//---------------------------------- positions ---------------------------------

// Rotation from q1 to q2 in q1's local frame, short way round, divided by dt.
static void quatDifference(kxNum vel[3], const kxNum q1[4], const kxNum q2[4], kxNum dt) {
  const kxNum conj[4] = {q1[0], -q1[1], -q1[2], -q1[3]};
  kxNum dq[4];
  kxu_mulQuat(dq, conj, q2);
  const kxNum s = std::sqrt(dq[1] * dq[1] + dq[2] * dq[2] + dq[3] * dq[3]);
  kxNum axis[3] = {1, 0, 0};
  if (s >= kxMINVAL) {
    axis[0] = dq[1] / s;
    axis[1] = dq[2] / s;
    axis[2] = dq[3] / s;
  }
  kxNum angle = 2 * std::atan2(s, dq[0]);
  if (angle > kxPI) {
    angle -= 2 * kxPI;
  }
  kxu_scl3(vel, axis, angle / dt);
}

void kx_differentiatePos(const kxModel* m, kxNum* qvel, kxNum dt, const kxNum* qpos1,
                         const kxNum* qpos2) {
  for (int j = 0; j < m->njnt; j++) {
    const int a = m->jnt_qposadr[j];
    const int v = m->jnt_dofadr[j];
    switch (m->jnt_type[j]) {
      case kxJNT_FREE:
        for (int k = 0; k < 3; k++) {
          qvel[v + k] = (qpos2[a + k] - qpos1[a + k]) / dt;
        }
        quatDifference(qvel + v + 3, qpos1 + a + 3, qpos2 + a + 3, dt);
        break;
      case kxJNT_BALL:
        quatDifference(qvel + v, qpos1 + a, qpos2 + a, dt);
        break;
      case kxJNT_SLIDE:
      case kxJNT_HINGE:
        qvel[v] = (qpos2[a] - qpos1[a]) / dt;
        break;
      default:
        break;
    }
  }
}

void kx_integratePos(const kxModel* m, kxNum* qpos, const kxNum* qvel, kxNum dt) {
  for (int j = 0; j < m->njnt; j++) {
    const int a = m->jnt_qposadr[j];
    const int v = m->jnt_dofadr[j];
    switch (m->jnt_type[j]) {
      case kxJNT_FREE:
        for (int k = 0; k < 3; k++) {
          qpos[a + k] += dt * qvel[v + k];
        }
        kxi::quatIntegrate(qpos + a + 3, qvel + v + 3, dt);
        break;
      case kxJNT_BALL:
        kxi::quatIntegrate(qpos + a, qvel + v, dt);
        break;
      case kxJNT_SLIDE:
      case kxJNT_HINGE:
        qpos[a] += dt * qvel[v];
        break;
      default:
        break;
    }
  }
}

void kx_normalizeQuat(const kxModel* m, kxNum* qpos) {
  for (int j = 0; j < m->njnt; j++) {
    const int type = m->jnt_type[j];
    if (type != kxJNT_FREE && type != kxJNT_BALL) {
      continue;
    }
    kxNum* q = qpos + m->jnt_qposadr[j] + (type == kxJNT_FREE ? 3 : 0);
    const kxNum norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (norm < kxMINVAL) {
      q[0] = 1;
      q[1] = q[2] = q[3] = 0;
    } else {
      for (int k = 0; k < 4; k++) {
        q[k] /= norm;
      }
    }
  }
}

//---------------------------------- poses -------------------------------------

void kx_local2Global(kxData* d, kxNum* xpos, kxNum* xmat, const kxNum pos[3], const kxNum quat[4],
                     int body) {
  // The data carries no sizes; nbody follows from its layout, where the
  // nbody x 4 xquat block directly follows the nbody x 3 xpos block.
  const long nbody = (d->xquat - d->xpos) / 3;
  if (body < 0 || body >= nbody) {
    if (xpos) {
      kxu_zero3(xpos);
    }
    if (xmat) {
      kxu_zero(xmat, 9);
    }
    return;
  }
  if (xpos && pos) {
    kxu_rotVecMat(xpos, pos, d->xmat + 9 * body);
    kxu_addTo3(xpos, d->xpos + 3 * body);
  }
  if (xmat && quat) {
    kxNum q[4];
    kxu_mulQuat(q, d->xquat + 4 * body, quat);
    kxu_quat2Mat(xmat, q);
  }
}

//---------------------------------- mass --------------------------------------

kxNum kx_getTotalmass(const kxModel* m) {
  kxNum total = 0;
  for (int i = 1; i < m->nbody; i++) {
    total += m->body_mass[i];
  }
  return total;
}

void kx_setTotalmass(kxModel* m, kxNum newmass) {
  // A total of 0 or less still leaves every massive body a positive mass.
  kxNum scale = newmass / kxu_max(kxMINVAL, kx_getTotalmass(m));
  if (scale < kxMINVAL) {
    scale = kxMINVAL;
  }
  for (int i = 1; i < m->nbody; i++) {
    m->body_mass[i] *= scale;
    for (int k = 0; k < 3; k++) {
      m->body_inertia[3 * i + k] *= scale;
    }
  }
}
