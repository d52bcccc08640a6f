// Sensors: each sensor is evaluated in the earliest stage whose inputs exist
// (position, velocity or acceleration), writes its sensor_dim values at
// sensordata[sensor_adr], and gets noise when enabled. The velocity stage
// computes the subtree linear velocities and angular momenta, and the
// acceleration stage the post-constraint body accelerations and forces, only
// for a model with a sensor that reads them (a user sensor may read anything):
// on a chain without sensors both passes were a fifth of the step. Hosts that
// want them otherwise call kx_subtreeVel and kx_rnePostConstraint.
#include <cmath>

#include "constants.h"
#include "kivaro.h"
#include "random.h"
#include "stack.h"
#include "util_inline.h"

namespace {

//---------------------------------- frames -------------------------------------

// Position, rotation matrix and body / local quaternion of a frame sensor's
// object; any type other than xbody, body, geom and site is a camera.
struct ObjectFrame {
  const kxNum* pos;
  const kxNum* mat;
  const kxNum* bodyquat;
  const kxNum* localquat;  // null for the body frame itself
};

ObjectFrame objectFrame(const kxModel* m, const kxData* d, int type, int id) {
  switch (type) {
    case kxOBJ_XBODY:
      return {d->xpos + 3 * id, d->xmat + 9 * id, d->xquat + 4 * id, nullptr};
    case kxOBJ_BODY:
      return {d->xipos + 3 * id, d->ximat + 9 * id, d->xquat + 4 * id, m->body_iquat + 4 * id};
    case kxOBJ_GEOM:
      return {d->geom_xpos + 3 * id, d->geom_xmat + 9 * id, d->xquat + 4 * m->geom_bodyid[id],
              m->geom_quat + 4 * id};
    case kxOBJ_SITE:
      return {d->site_xpos + 3 * id, d->site_xmat + 9 * id, d->xquat + 4 * m->site_bodyid[id],
              m->site_quat + 4 * id};
    default:
      return {d->cam_xpos + 3 * id, d->cam_xmat + 9 * id, d->xquat + 4 * m->cam_bodyid[id],
              m->cam_quat + 4 * id};
  }
}

//---------------------------------- touch --------------------------------------

// Axis scales of a touch zone: only the sizes the site type defines, floored,
// so that an unused zero size cannot give 0/0. A sphere uses its radius on
// all axes; a capsule and a cylinder the radius across and the half length
// (a capsule's plus its cap) along z; the other types their three sizes.
void zoneScale(kxNum scale[3], int type, const kxNum size[3]) {
  switch (type) {
    case kxGEOM_SPHERE:
      scale[0] = scale[1] = scale[2] = size[0];
      break;
    case kxGEOM_CAPSULE:
      scale[0] = scale[1] = size[0];
      scale[2] = size[1] + size[0];
      break;
    case kxGEOM_CYLINDER:
      scale[0] = scale[1] = size[0];
      scale[2] = size[1];
      break;
    default:
      kxi::copy3(scale, size);
  }
  for (int k = 0; k < 3; k++) {
    scale[k] = std::fmax(scale[k], kxMINVAL);
  }
}

// Does the contact at point x with force direction n fall in the site's
// zone? In the site frame scaled by the zone axes: the point lies in the
// unit box (box sites) or the unit sphere (others), or the line through the
// point along n meets the unit sphere.
bool inZone(int type, const kxNum size[3], const kxNum s[3], const kxNum R[9], const kxNum x[3],
            const kxNum n[3]) {
  kxNum scale[3], dif[3], p[3], dir[3];
  zoneScale(scale, type, size);
  kxi::sub3(dif, x, s);
  kxi::rotVecMatT(p, dif, R);
  kxi::rotVecMatT(dir, n, R);
  for (int k = 0; k < 3; k++) {
    p[k] /= scale[k];
    dir[k] /= scale[k];
  }

  if (type == kxGEOM_BOX) {
    if (std::fabs(p[0]) <= 1 && std::fabs(p[1]) <= 1 && std::fabs(p[2]) <= 1) {
      return true;
    }
  } else if (kxu_norm3(p) <= 1) {
    return true;
  }

  // Closest point of the line p + A dir to the origin: A = -(dir . p).
  if (kxu_norm3(dir) < kxMINVAL) {
    return false;
  }
  kxu_normalize3(dir);
  const kxNum A = -kxi::dot3(dir, p);
  kxNum closest[3];
  kxi::addScl3(closest, p, dir, A);
  return kxu_norm3(closest) <= 1;
}

// Sum of the normal forces of the active contacts on the site's body whose
// force line falls in the site's zone.
kxNum touchValue(const kxModel* m, const kxData* d, int site) {
  const int body = m->site_bodyid[site];
  kxNum value = 0;
  for (int c = 0; c < d->ncon; c++) {
    const kxContact* con = d->contact + c;
    if (con->efc_address < 0) {
      continue;
    }
    const int b1 = m->geom_bodyid[con->geom1];
    const int b2 = m->geom_bodyid[con->geom2];
    if (b1 != body && b2 != body) {
      continue;
    }
    kxNum f[6], F[3];
    kx_contactForce(m, d, c, f);
    kxi::mulMatTVec(F, con->frame, f, 3, 3);
    if (b2 == body) {
      kxi::scl3(F, F, -1);
    }
    if (inZone(m->site_type[site], m->site_size + 3 * site, d->site_xpos + 3 * site,
               d->site_xmat + 9 * site, con->pos, F)) {
      value += f[0];
    }
  }
  return value;
}

//---------------------------------- noise --------------------------------------

// Gaussian noise of standard deviation sigma: independent per value for real
// data; a random rotation of angle sigma g about a random axis for axis and
// quaternion data (applied in the local frame of a quaternion). Samples come
// from the data object's own stream, so that threads stepping their own data
// objects neither race nor disturb each other's noise.
void addNoise(const kxModel* m, kxData* d, int stage) {
  for (int i = 0; i < m->nsensor; i++) {
    const kxNum sigma = m->sensor_noise[i];
    if (m->sensor_needstage[i] != stage || !(sigma > 0)) {
      continue;
    }
    kxNum* value = d->sensordata + m->sensor_adr[i];
    const int dim = m->sensor_dim[i];
    switch (m->sensor_datatype[i]) {
      case kxDATATYPE_REAL:
        for (int k = 0; k < dim; k += 2) {
          kxNum g2 = 0;
          const kxNum g1 = kx_standardNormalState(&d->noise_state, &g2);
          value[k] += sigma * g1;
          if (k + 1 < dim) {
            value[k + 1] += sigma * g2;
          }
        }
        break;

      case kxDATATYPE_AXIS:
      case kxDATATYPE_QUAT: {
        kxNum g2 = 0, g4 = 0;
        const kxNum g1 = kx_standardNormalState(&d->noise_state, &g2);
        const kxNum g3 = kx_standardNormalState(&d->noise_state, &g4);
        kxNum axis[3] = {g2, g3, g4};
        kxu_normalize3(axis);
        const kxNum half = 0.5 * sigma * g1;
        const kxNum q[4] = {std::cos(half), std::sin(half) * axis[0], std::sin(half) * axis[1],
                            std::sin(half) * axis[2]};
        if (m->sensor_datatype[i] == kxDATATYPE_AXIS) {
          kxNum rotated[3];
          kxu_rotVecQuat(rotated, value, q);
          kxi::copy3(value, rotated);
        } else {
          kxNum product[4];
          kxu_mulQuat(product, value, q);
          kxi::copy(value, product, 4);
        }
        break;
      }

      default:
        kxu_error_i("Unknown datatype in sensor %d", i);
        return;
    }
  }
}

// Steps 4 and 5 of every stage: the user hook for user sensors, then noise.
void finishStage(const kxModel* m, kxData* d, int stage, int nuser) {
  if (nuser > 0 && kxcb_sensor) {
    kxcb_sensor(m, d, stage);
  }
  if (m->opt.enableflags & kxENBL_SENSORNOISE) {
    addNoise(m, d, stage);
  }
}

//---------------------------------- subtree velocities -------------------------

// Linear velocity of each subtree's centre of mass and each subtree's angular
// momentum about it. With v_i (angular w_i, linear u_i) body i's velocity at
// its centre of mass xipos_i, m_i its mass and I_i its inertia (global axes):
//   linvel_i = sum over the subtree of m_j u_j / M_i      (M_i subtree mass)
//   angmom_i = sum over j of I_j w_j + (xipos_j - c_i) x m_j (u_j - linvel_i)
// built leaves first: a child's momentum about its own centre c_j moves to the
// parent's centre c_p by adding (c_j - c_p) x M_j (linvel_j - linvel_p).
void subtreeVelocities(const kxModel* m, kxData* d) {
  const int nbody = m->nbody;
  kxStackFrame frame(d);
  kxNum* vel = frame.alloc(6 * nbody);
  if (!vel) {
    return;
  }

  for (int i = 0; i < nbody; i++) {
    kxNum* v = vel + 6 * i;
    kxu_transformSpatial(v, d->cvel + 6 * i, 0, d->xipos + 3 * i,
                         d->subtree_com + 3 * m->body_rootid[i], nullptr);
    kxi::scl3(d->subtree_linvel + 3 * i, v + 3, m->body_mass[i]);

    // I w = ximat diag(inertia) ximat' w.
    const kxNum* ximat = d->ximat + 9 * i;
    const kxNum* inertia = m->body_inertia + 3 * i;
    kxNum local[3];
    kxi::rotVecMatT(local, v, ximat);
    for (int k = 0; k < 3; k++) {
      local[k] *= inertia[k];
    }
    kxi::rotVecMat(d->subtree_angmom + 3 * i, local, ximat);
  }

  // Momenta to the root, then divided by the subtree mass. A massless subtree
  // has no momentum; its velocity is the body's own.
  for (int i = nbody - 1; i >= 0; i--) {
    kxNum* linvel = d->subtree_linvel + 3 * i;
    if (i > 0) {
      kxi::addTo3(d->subtree_linvel + 3 * m->body_parentid[i], linvel);
    }
    const kxNum mass = m->body_subtreemass[i];
    if (mass < kxMINVAL) {  // no momentum: the subtree moves with its body
      kxi::copy3(linvel, vel + 6 * i + 3);
    } else {
      kxi::scl3(linvel, linvel, 1 / mass);
    }
  }

  for (int i = nbody - 1; i > 0; i--) {
    const int p = m->body_parentid[i];
    kxNum dx[3], dv[3], mom[3], cross[3];
    kxNum* angmom = d->subtree_angmom + 3 * i;

    kxi::sub3(dx, d->xipos + 3 * i, d->subtree_com + 3 * i);
    kxi::sub3(dv, vel + 6 * i + 3, d->subtree_linvel + 3 * i);
    kxi::scl3(mom, dv, m->body_mass[i]);
    kxi::cross(cross, dx, mom);
    kxi::addTo3(angmom, cross);

    kxi::addTo3(d->subtree_angmom + 3 * p, angmom);

    kxi::sub3(dx, d->subtree_com + 3 * i, d->subtree_com + 3 * p);
    kxi::sub3(dv, d->subtree_linvel + 3 * i, d->subtree_linvel + 3 * p);
    kxi::scl3(mom, dv, m->body_subtreemass[i]);
    kxi::cross(cross, dx, mom);
    kxi::addTo3(d->subtree_angmom + 3 * p, cross);
  }
}

// Whether a sensor of the model reads what only the velocity stage's subtree
// pass (subtree_linvel, subtree_angmom) or kx_rnePostConstraint (cacc,
// cfrc_int, cfrc_ext) computes.
bool needsSubtreeVelocities(const kxModel* m) {
  for (int i = 0; i < m->nsensor; i++) {
    const int type = m->sensor_type[i];
    if (type == kxSENS_SUBTREELINVEL || type == kxSENS_SUBTREEANGMOM ||
        (type == kxSENS_USER && m->sensor_needstage[i] >= kxSTAGE_VEL)) {
      return true;
    }
  }
  return false;
}

bool needsPostConstraint(const kxModel* m) {
  for (int i = 0; i < m->nsensor; i++) {
    switch (m->sensor_type[i]) {
      case kxSENS_ACCELEROMETER:
      case kxSENS_FORCE:
      case kxSENS_TORQUE:
      case kxSENS_FRAMELINACC:
      case kxSENS_FRAMEANGACC:
        return true;
      case kxSENS_USER:
        if (m->sensor_needstage[i] == kxSTAGE_ACC) {
          return true;
        }
        break;
      default:
        break;
    }
  }
  return false;
}

}  // namespace

void kx_subtreeVel(const kxModel* m, kxData* d) {
  subtreeVelocities(m, d);
}

//---------------------------------- position stage -----------------------------

void kx_sensorPos(const kxModel* m, kxData* d) {
  if (m->opt.disableflags & kxDSBL_SENSOR) {
    kxi::zero(d->sensordata, m->nsensordata);
    kxi::zero(d->subtree_linvel, 3 * m->nbody);
    kxi::zero(d->subtree_angmom, 3 * m->nbody);
    kxi::zero(d->cacc, 6 * m->nbody);
    kxi::zero(d->cfrc_int, 6 * m->nbody);
    kxi::zero(d->cfrc_ext, 6 * m->nbody);
    return;
  }

  int nuser = 0;
  for (int i = 0; i < m->nsensor; i++) {
    if (m->sensor_needstage[i] != kxSTAGE_POS) {
      continue;
    }
    const int id = m->sensor_objid[i];
    kxNum* value = d->sensordata + m->sensor_adr[i];
    switch (m->sensor_type[i]) {
      case kxSENS_MAGNETOMETER:
        kxi::rotVecMatT(value, m->opt.magnetic, d->site_xmat + 9 * id);
        break;

      case kxSENS_JOINTPOS:
        value[0] = d->qpos[m->jnt_qposadr[id]];
        break;

      case kxSENS_TENDONPOS:
        value[0] = d->ten_length[id];
        break;

      case kxSENS_ACTUATORPOS:
        value[0] = d->actuator_length[id];
        break;

      case kxSENS_BALLQUAT:
        kxi::copy(value, d->qpos + m->jnt_qposadr[id], 4);
        break;

      case kxSENS_FRAMEPOS:
        kxi::copy3(value, objectFrame(m, d, m->sensor_objtype[i], id).pos);
        break;

      case kxSENS_FRAMEQUAT: {
        const ObjectFrame f = objectFrame(m, d, m->sensor_objtype[i], id);
        if (f.localquat) {
          kxu_mulQuat(value, f.bodyquat, f.localquat);
        } else {
          kxi::copy(value, f.bodyquat, 4);
        }
        break;
      }

      case kxSENS_FRAMEXAXIS:
      case kxSENS_FRAMEYAXIS:
      case kxSENS_FRAMEZAXIS: {
        const kxNum* mat = objectFrame(m, d, m->sensor_objtype[i], id).mat;
        const int col = m->sensor_type[i] - kxSENS_FRAMEXAXIS;
        value[0] = mat[col];
        value[1] = mat[3 + col];
        value[2] = mat[6 + col];
        break;
      }

      case kxSENS_SUBTREECOM:
        kxi::copy3(value, d->subtree_com + 3 * id);
        break;

      case kxSENS_USER:
        nuser++;
        break;

      default:
        kxu_error_i("Invalid type in POS stage, sensor %d", i);
        return;
    }
  }
  finishStage(m, d, kxSTAGE_POS, nuser);
}

//---------------------------------- velocity stage -----------------------------

void kx_sensorVel(const kxModel* m, kxData* d) {
  if (m->opt.disableflags & kxDSBL_SENSOR) {
    return;
  }
  if (needsSubtreeVelocities(m)) {
    subtreeVelocities(m, d);
  }

  int nuser = 0;
  for (int i = 0; i < m->nsensor; i++) {
    if (m->sensor_needstage[i] != kxSTAGE_VEL) {
      continue;
    }
    const int id = m->sensor_objid[i];
    const int type = m->sensor_type[i];
    kxNum* value = d->sensordata + m->sensor_adr[i];
    kxNum v[6];
    switch (type) {
      case kxSENS_VELOCIMETER:
      case kxSENS_GYRO:
        kx_objectVelocity(m, d, kxOBJ_SITE, id, v, 1);
        kxi::copy3(value, type == kxSENS_GYRO ? v : v + 3);
        break;

      case kxSENS_JOINTVEL:
        value[0] = d->qvel[m->jnt_dofadr[id]];
        break;

      case kxSENS_TENDONVEL:
        value[0] = d->ten_velocity[id];
        break;

      case kxSENS_ACTUATORVEL:
        value[0] = d->actuator_velocity[id];
        break;

      case kxSENS_BALLANGVEL:
        kxi::copy3(value, d->qvel + m->jnt_dofadr[id]);
        break;

      case kxSENS_FRAMELINVEL:
      case kxSENS_FRAMEANGVEL:
        kx_objectVelocity(m, d, m->sensor_objtype[i], id, v, 0);
        kxi::copy3(value, type == kxSENS_FRAMEANGVEL ? v : v + 3);
        break;

      case kxSENS_SUBTREELINVEL:
        kxi::copy3(value, d->subtree_linvel + 3 * id);
        break;

      case kxSENS_SUBTREEANGMOM:
        kxi::copy3(value, d->subtree_angmom + 3 * id);
        break;

      case kxSENS_USER:
        nuser++;
        break;

      default:
        kxu_error_i("Invalid type in VEL stage, sensor %d", i);
        return;
    }
  }
  finishStage(m, d, kxSTAGE_VEL, nuser);
}

//---------------------------------- acceleration stage -------------------------

void kx_sensorAcc(const kxModel* m, kxData* d) {
  if (m->opt.disableflags & kxDSBL_SENSOR) {
    return;
  }
  if (needsPostConstraint(m)) {
    kx_rnePostConstraint(m, d);
  }

  int nuser = 0;
  for (int i = 0; i < m->nsensor; i++) {
    if (m->sensor_needstage[i] != kxSTAGE_ACC) {
      continue;
    }
    const int id = m->sensor_objid[i];
    const int type = m->sensor_type[i];
    kxNum* value = d->sensordata + m->sensor_adr[i];
    kxNum a[6];
    switch (type) {
      case kxSENS_TOUCH:
        value[0] = touchValue(m, d, id);
        break;

      case kxSENS_ACCELEROMETER:
        kx_objectAcceleration(m, d, kxOBJ_SITE, id, a, 1);
        kxi::copy3(value, a + 3);
        break;

      case kxSENS_FORCE:
      case kxSENS_TORQUE: {
        // The interaction force of the site's body with its parent, moved
        // from the tree's reference point to the site, in the site's axes.
        const int body = m->site_bodyid[id];
        kxu_transformSpatial(a, d->cfrc_int + 6 * body, 1, d->site_xpos + 3 * id,
                             d->subtree_com + 3 * m->body_rootid[body], d->site_xmat + 9 * id);
        kxi::copy3(value, type == kxSENS_TORQUE ? a : a + 3);
        break;
      }

      case kxSENS_ACTUATORFRC:
        value[0] = d->actuator_force[id];
        break;

      case kxSENS_FRAMELINACC:
      case kxSENS_FRAMEANGACC:
        kx_objectAcceleration(m, d, m->sensor_objtype[i], id, a, 0);
        kxi::copy3(value, type == kxSENS_FRAMEANGACC ? a : a + 3);
        break;

      case kxSENS_USER:
        nuser++;
        break;

      default:
        kxu_error_i("Invalid type in ACC stage, sensor %d", i);
        return;
    }
  }
  finishStage(m, d, kxSTAGE_ACC, nuser);
}
