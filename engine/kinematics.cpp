// Forward kinematics: the global pose of every body, joint, inertial frame,
// geom, site, camera and light from qpos; the subtree centres of mass; the
// com-based body inertias and the motion axes of the degrees of freedom.
//
// Centre-of-mass coordinates: a spatial vector (rotation, translation) of a
// body is taken about the reference point r = subtree_com[body_rootid[b]],
// the centre of mass of the body's whole kinematic tree, in global axes. The
// translational part of a motion is the velocity of the point at r.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "constants.h"
#include "invariants.h"
#include "kivaro.h"
#include "stack.h"
#include "util_inline.h"
#include "util_spatial.h"

namespace {

// Fixed-size copies: as loops the compiler keeps them in registers, where
// kxi::copy of a run-time length is a library call.
inline void copy4(kxNum res[4], const kxNum data[4]) {
  res[0] = data[0];
  res[1] = data[1];
  res[2] = data[2];
  res[3] = data[3];
}

inline void copy9(kxNum res[9], const kxNum data[9]) {
  for (int k = 0; k < 9; k++) {
    res[k] = data[k];
  }
}

// kxu_axisAngle2Quat, inline.
inline void axisAngleQuat(kxNum res[4], const kxNum axis[3], kxNum angle) {
  const kxNum s = std::sin(angle * 0.5);
  res[0] = std::cos(angle * 0.5);
  res[1] = axis[0] * s;
  res[2] = axis[1] * s;
  res[3] = axis[2] * s;
}

// kx_local2Global and kxu_normalize(q, 4) for a valid body, inline: the same
// arithmetic, called for every body, geom and site of a step.
//
// Frames without a rotation of their own (most inertial frames and geoms)
// take the body's matrix: the product with the unit quaternion and its
// matrix give the same numbers (up to the sign of an exact zero).
//
// The tests compare bit patterns: x == 0 (either sign) is a pattern that is
// zero once the sign bit is shifted out, so three of them are one OR, a
// shift and a test instead of a comparison and a branch each.
inline uint64_t bitsOf(kxNum x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

inline bool isZero3(const kxNum v[3]) {
  return ((bitsOf(v[0]) | bitsOf(v[1]) | bitsOf(v[2])) << 1) == 0;
}

inline bool isUnitQuat(const kxNum q[4]) {
  return bitsOf(q[0]) == bitsOf(1.0) && isZero3(q + 1);
}

inline void localToGlobal(kxData* d, kxNum* xpos, kxNum* xmat, const kxNum pos[3],
                          const kxNum quat[4], int body) {
  kxi::rotVecMat(xpos, pos, d->xmat + 9 * body);
  kxi::addTo3(xpos, d->xpos + 3 * body);
  if (isUnitQuat(quat)) {
    copy9(xmat, d->xmat + 9 * body);
    return;
  }
  kxNum q[4];
  kxi::mulQuat(q, d->xquat + 4 * body, quat);
  kxi::quat2Mat(xmat, q);
}

inline void normalizeQuat(kxNum q[4]) {
  const kxNum norm = std::sqrt(kxi::dot(q, q, 4));
  if (norm < kxMINVAL) {
    q[0] = 1;
    q[1] = q[2] = q[3] = 0;
  } else {
    const kxNum scl = 1 / norm;
    for (int i = 0; i < 4; i++) {
      q[i] *= scl;
    }
  }
}

}  // namespace

//---------------------------------- kinematics ---------------------------------

// For each body j, parents first, with local offset (p_j, q_j):
//   free body:  (xpos, xquat) = qpos of its joint
//   otherwise:  xpos = xmat[parent] p_j + xpos[parent],  xquat = xquat[parent] * q_j,
//               then each joint k in order, with R = R(xquat):
//                 xanchor_k = R jnt_pos + xpos,  xaxis_k = R jnt_axis   (before its motion)
//                 slide:        xpos += xaxis_k (qpos - qpos0)
//                 hinge, ball:  xquat = xquat * q_k,  xpos = xanchor_k - R(xquat) jnt_pos
//               with q_k = (cos(t/2), sin(t/2) jnt_axis), t = qpos - qpos0, for a hinge and
//               the absolute qpos quaternion for a ball.
void kx_kinematics(const kxModel* m, kxData* d) {
  // World body: the global frame.
  kxi::zero3(d->xpos);
  kxi::zero3(d->xipos);
  d->xquat[0] = 1;
  d->xquat[1] = d->xquat[2] = d->xquat[3] = 0;
  for (int k = 0; k < 9; k++) {
    d->xmat[k] = d->ximat[k] = (k % 4 == 0) ? 1 : 0;
  }

  // Unit quaternions in qpos and mocap_quat.
  kx_normalizeQuat(m, d->qpos);
  for (int i = 0; i < m->nmocap; i++) {
    kxu_normalize(d->mocap_quat + 4 * i, 4);
  }

  const bool mocap = !(m->opt.disableflags & kxDSBL_MOCAP);
  for (int i = 1; i < m->nbody; i++) {
    kxNum pos[3], quat[4];
    const int jntadr = m->body_jntadr[i];
    const int jntnum = m->body_jntnum[i];

    if (jntnum == 1 && m->jnt_type[jntadr] == kxJNT_FREE) {
      // A free body: its pose is the joint's position coordinates.
      const kxNum* q = d->qpos + m->jnt_qposadr[jntadr];
      kxi::copy3(pos, q);
      copy4(quat, q + 3);
      kxi::copy3(d->xanchor + 3 * jntadr, pos);
      kxNum* axis = d->xaxis + 3 * jntadr;
      axis[0] = axis[1] = 0;
      axis[2] = 1;
    } else {
      const int parent = m->body_parentid[i];
      const kxNum* lpos = m->body_pos + 3 * i;
      const kxNum* lquat = m->body_quat + 4 * i;
      const int mocapid = m->body_mocapid[i];
      if (mocapid >= 0 && mocap) {
        lpos = d->mocap_pos + 3 * mocapid;
        lquat = d->mocap_quat + 4 * mocapid;
      }
      kxi::rotVecMat(pos, lpos, d->xmat + 9 * parent);
      kxi::addTo3(pos, d->xpos + 3 * parent);
      kxi::mulQuat(quat, d->xquat + 4 * parent, lquat);

      for (int k = jntadr; k < jntadr + jntnum; k++) {
        const int type = m->jnt_type[k];
        const int qadr = m->jnt_qposadr[k];
        kxNum* anchor = d->xanchor + 3 * k;
        kxNum* axis = d->xaxis + 3 * k;
        kxNum rot[9];
        kxi::quat2Mat(rot, quat);
        // A joint at the body's origin (the usual case) has its anchor there.
        const bool origin = isZero3(m->jnt_pos + 3 * k);
        if (origin) {
          kxi::copy3(anchor, pos);
        } else {
          kxi::rotVecMat(anchor, m->jnt_pos + 3 * k, rot);
          kxi::addTo3(anchor, pos);
        }
        kxi::rotVecMat(axis, m->jnt_axis + 3 * k, rot);

        switch (type) {
          case kxJNT_SLIDE:
            kxi::addToScl3(pos, axis, d->qpos[qadr] - m->qpos0[qadr]);
            break;

          case kxJNT_BALL:
          case kxJNT_HINGE: {
            kxNum qloc[4], qnew[4], offset[3];
            if (type == kxJNT_BALL) {
              copy4(qloc, d->qpos + qadr);
            } else {
              axisAngleQuat(qloc, m->jnt_axis + 3 * k, d->qpos[qadr] - m->qpos0[qadr]);
            }
            kxi::mulQuat(qnew, quat, qloc);
            copy4(quat, qnew);
            // Rotation about the anchor: the anchor stays where it was.
            if (origin) {
              kxi::copy3(pos, anchor);
            } else {
              kxi::rotVecQuat(offset, m->jnt_pos + 3 * k, quat);
              kxi::sub3(pos, anchor, offset);
            }
            break;
          }

          default:
            kxu_error_i("Unknown joint type %d", type);
            return;
        }
      }
    }

    normalizeQuat(quat);
    copy4(d->xquat + 4 * i, quat);
    kxi::copy3(d->xpos + 3 * i, pos);
    kxi::quat2Mat(d->xmat + 9 * i, quat);
  }

  // Frames attached to bodies.
  for (int i = 1; i < m->nbody; i++) {
    localToGlobal(d, d->xipos + 3 * i, d->ximat + 9 * i, m->body_ipos + 3 * i,
                  m->body_iquat + 4 * i, i);
  }
  for (int g = 0; g < m->ngeom; g++) {
    localToGlobal(d, d->geom_xpos + 3 * g, d->geom_xmat + 9 * g, m->geom_pos + 3 * g,
                  m->geom_quat + 4 * g, m->geom_bodyid[g]);
  }
  for (int s = 0; s < m->nsite; s++) {
    localToGlobal(d, d->site_xpos + 3 * s, d->site_xmat + 9 * s, m->site_pos + 3 * s,
                  m->site_quat + 4 * s, m->site_bodyid[s]);
  }
}

//---------------------------------- centres of mass ----------------------------

// Subtree centres of mass, leaves first:
//   M_i = m_i + sum over children c of M_c,   c_i = (m_i xipos_i + sum M_c c_c) / M_i
// (c_i = xipos_i when M_i is below kxMINVAL). With r = subtree_com[body_rootid[b]]:
//   cinert_b = com inertia of (body_inertia, ximat, xipos - r, body_mass)
//   cdof:  free translation k:  (0, e_k)
//          ball rotation k (free too), c = column k of xmat[b]:  (c, c x (r - xanchor))
//          slide:  (0, xaxis)      hinge:  (xaxis, xaxis x (r - xanchor))
void kx_comPos(const kxModel* m, kxData* d) {
  kxEntryCheck entry(d);
  kxStackFrame frame(d);
  const int nbody = m->nbody;
  kxNum* mass = frame.alloc(nbody);
  if (!mass) {
    return;
  }
  kxi::zero(mass, nbody);
  kxi::zero(d->subtree_com, 3 * nbody);

  for (int i = nbody - 1; i >= 0; i--) {
    kxNum* com = d->subtree_com + 3 * i;
    kxi::addToScl3(com, d->xipos + 3 * i, m->body_mass[i]);
    mass[i] += m->body_mass[i];
    if (i > 0) {
      const int parent = m->body_parentid[i];
      kxi::addTo3(d->subtree_com + 3 * parent, com);
      mass[parent] += mass[i];
    }
    if (mass[i] < kxMINVAL) {
      kxi::copy3(com, d->xipos + 3 * i);
    } else {
      com[0] /= mass[i];
      com[1] /= mass[i];
      com[2] /= mass[i];
    }
  }

  // The world carries no inertia; written here rather than left from the
  // reset, since kx_crb reads every body's cinert.
  kxi::zero(d->cinert, 10);
  for (int i = 1; i < nbody; i++) {
    kxNum dif[3];
    kxi::sub3(dif, d->xipos + 3 * i, d->subtree_com + 3 * m->body_rootid[i]);
    kxu_comInertia(d->cinert + 10 * i, m->body_inertia + 3 * i, d->ximat + 9 * i, dif,
                   m->body_mass[i]);
  }

  for (int j = 0; j < m->njnt; j++) {
    const int b = m->jnt_bodyid[j];
    const int type = m->jnt_type[j];
    const kxNum* axis = d->xaxis + 3 * j;
    kxNum* cdof = d->cdof + 6 * m->jnt_dofadr[j];
    kxNum offset[3];
    kxi::sub3(offset, d->subtree_com + 3 * m->body_rootid[b], d->xanchor + 3 * j);

    switch (type) {
      case kxJNT_FREE:
        // Translations along the global axes, then rotations as for a ball.
        kxi::zero(cdof, 18);
        cdof[3] = cdof[6 + 4] = cdof[12 + 5] = 1;
        cdof += 18;
        [[fallthrough]];

      case kxJNT_BALL: {
        const kxNum* xmat = d->xmat + 9 * b;
        for (int k = 0; k < 3; k++) {
          kxNum* row = cdof + 6 * k;
          row[0] = xmat[k];
          row[1] = xmat[3 + k];
          row[2] = xmat[6 + k];
          kxi::cross(row + 3, row, offset);
        }
        break;
      }

      case kxJNT_SLIDE:
        kxi::zero3(cdof);
        kxi::copy3(cdof + 3, axis);
        break;

      case kxJNT_HINGE:
        kxi::copy3(cdof, axis);
        kxi::cross(cdof + 3, axis, offset);
        break;

      default:
        kxu_error_i("Unknown joint type %d", type);
        return;
    }
  }
}

//---------------------------------- cameras and lights -------------------------

// Camera i on body b: the pose of (cam_pos, cam_quat) on b, then by mode
//   track:     xmat = cam_mat0,  xpos = xpos[b] + cam_pos0
//   trackcom:  xmat = cam_mat0,  xpos = subtree_com[c] + cam_poscom0, with c the
//              target body when there is one, else b (as kx_setConst measures it)
//   target:    with p the target's xpos (targetbodycom: subtree_com) and
//              v = cam_xmat' (cam_xpos - p), xmat = R(xquat[b] * cam_quat * qz(v)),
//              qz(v) the rotation of the z axis onto v: the camera looks along -z at p.
// Light i: position as a camera's, direction light_dir rotated by xquat[b]; track
// modes use light_pos0 / light_poscom0 and light_dir0, target modes point at the
// target; the direction is always made unit ((1, 0, 0) when zero).
void kx_camlight(const kxModel* m, kxData* d) {
  for (int i = 0; i < m->ncam; i++) {
    const int b = m->cam_bodyid[i];
    const int target = m->cam_targetbodyid[i];
    kxNum* xpos = d->cam_xpos + 3 * i;
    kxNum* xmat = d->cam_xmat + 9 * i;
    kx_local2Global(d, xpos, xmat, m->cam_pos + 3 * i, m->cam_quat + 4 * i, b);

    switch (m->cam_mode[i]) {
      case kxCAMLIGHT_TRACK:
        kxi::copy(xmat, m->cam_mat0 + 9 * i, 9);
        kxi::add3(xpos, d->xpos + 3 * b, m->cam_pos0 + 3 * i);
        break;

      case kxCAMLIGHT_TRACKCOM:
        kxi::copy(xmat, m->cam_mat0 + 9 * i, 9);
        kxi::add3(xpos, d->subtree_com + 3 * (target >= 0 ? target : b), m->cam_poscom0 + 3 * i);
        break;

      case kxCAMLIGHT_TARGETBODY:
      case kxCAMLIGHT_TARGETBODYCOM:
        if (target >= 0) {
          const kxNum* p = m->cam_mode[i] == kxCAMLIGHT_TARGETBODY ? d->xpos + 3 * target
                                                                   : d->subtree_com + 3 * target;
          kxNum v[3], vloc[3], qz[4], q1[4], q2[4];
          kxi::sub3(v, xpos, p);
          kxi::rotVecMatT(vloc, v, xmat);
          kxu_quatZ2Vec(qz, vloc);
          kxi::mulQuat(q1, d->xquat + 4 * b, m->cam_quat + 4 * i);
          kxi::mulQuat(q2, q1, qz);
          kxi::quat2Mat(xmat, q2);
        }
        break;

      default:  // fixed
        break;
    }
  }

  for (int i = 0; i < m->nlight; i++) {
    const int b = m->light_bodyid[i];
    const int target = m->light_targetbodyid[i];
    kxNum* xpos = d->light_xpos + 3 * i;
    kxNum* xdir = d->light_xdir + 3 * i;
    kx_local2Global(d, xpos, nullptr, m->light_pos + 3 * i, nullptr, b);
    kxi::rotVecQuat(xdir, m->light_dir + 3 * i, d->xquat + 4 * b);

    switch (m->light_mode[i]) {
      case kxCAMLIGHT_TRACK:
        kxi::copy3(xdir, m->light_dir0 + 3 * i);
        kxi::add3(xpos, d->xpos + 3 * b, m->light_pos0 + 3 * i);
        break;

      case kxCAMLIGHT_TRACKCOM:
        kxi::copy3(xdir, m->light_dir0 + 3 * i);
        kxi::add3(xpos, d->subtree_com + 3 * (target >= 0 ? target : b), m->light_poscom0 + 3 * i);
        break;

      case kxCAMLIGHT_TARGETBODY:
      case kxCAMLIGHT_TARGETBODYCOM:
        if (target >= 0) {
          const kxNum* p = m->light_mode[i] == kxCAMLIGHT_TARGETBODY ? d->xpos + 3 * target
                                                                     : d->subtree_com + 3 * target;
          kxi::sub3(xdir, p, xpos);
        }
        break;

      default:  // fixed
        break;
    }
    kxu_normalize3(xdir);
  }
}
