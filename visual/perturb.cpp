// Perturbation of a selected body: its reference pose, moved by the mouse,
// and the two ways of applying it, a spring-damper force in xfrc_applied or
// a direct change of the pose.
#include <cmath>
#include <cstring>

#include "constants.h"
#include "kivaro.h"
#include "visual_internal.h"

namespace {

// Orientation of body b's inertial frame: xquat body_iquat.
void inertialQuat(kxNum quat[4], const kxModel* m, const kxData* d, int b) {
  kxu_mulQuat(quat, d->xquat + 4 * b, m->body_iquat + 4 * b);
  kxu_normalize(quat, 4);
}

}  // namespace

void kxv_defaultPerturb(kxvPerturb* pert) {
  std::memset(pert, 0, sizeof(kxvPerturb));
  pert->refquat[0] = 1;
  pert->scale = 1;
}

// Depth of refpos along the view, times the frustum height: the distance
// that one window height of mouse motion covers there.
void kxv_initPerturb(const kxModel* m, const kxData* d, const kxvScene* scn, kxvPerturb* pert) {
  const int s = pert->select;
  if (s <= 0 || s >= m->nbody) {
    return;
  }
  kxNum head[3], forward[3], dif[3];
  kxu_copy3(pert->refpos, d->xipos + 3 * s);
  inertialQuat(pert->refquat, m, d, s);
  if (!kxv_eyesInModel(head, forward, scn)) {
    return;
  }
  kxu_sub3(dif, pert->refpos, head);
  pert->scale = kxv_frustumHeight(scn) * kxu_dot3(forward, dif);
}

void kxv_movePerturb(const kxModel* m, const kxData* d, int action, kxNum reldx, kxNum reldy,
                     const kxvScene* scn, kxvPerturb* pert) {
  kxNum forward[3], vec[3];
  switch (action) {
    case kxMOUSE_ROTATE_V:
    case kxMOUSE_ROTATE_H: {
      if (!kxv_eyesInModel(nullptr, forward, scn) ||
          !kxv_convert2D(vec, action, reldx, reldy, forward)) {
        return;
      }
      const kxNum len = kxu_norm3(vec);
      if (len < kxMINVAL) {
        return;
      }
      kxNum axis[3], rot[4], quat[4];
      kxu_scl3(axis, vec, 1 / len);
      kxu_axisAngle2Quat(rot, axis, kxPI * len);
      kxu_mulQuat(quat, rot, pert->refquat);
      kxu_normalize(quat, 4);
      kxu_copy(pert->refquat, quat, 4);

      // The reference may lead the body by at most a quarter turn, so that
      // the restoring torque never flips sign: with q the body's inertial
      // orientation and conj(q) refquat = rot(axis, angle), angle in
      // (-pi, pi], a larger angle is cut to +-pi/2 about the same axis.
      const int s = pert->select;
      if (s > 0 && s < m->nbody) {
        kxNum q[4], neg[4], rel[4], rvec[3];
        inertialQuat(q, m, d, s);
        kxu_negQuat(neg, q);
        kxu_mulQuat(rel, neg, pert->refquat);
        kxu_quat2Vel(rvec, rel, 1);
        const kxNum angle = kxu_normalize3(rvec);
        if (angle > 0.5 * kxPI) {
          kxu_axisAngle2Quat(rot, rvec, 0.5 * kxPI);
          kxu_mulQuat(quat, q, rot);
          kxu_normalize(quat, 4);
          kxu_copy(pert->refquat, quat, 4);
        }
      }
      break;
    }
    case kxMOUSE_MOVE_V:
    case kxMOUSE_MOVE_H:
      if (!kxv_eyesInModel(nullptr, forward, scn) ||
          !kxv_convert2D(vec, action, reldx, reldy, forward)) {
        return;
      }
      kxu_addToScl3(pert->refpos, vec, pert->scale);
      break;
    case kxMOUSE_ZOOM:
      break;
    default:
      kxu_error_i("Unexpected mouse action %d in kxv_movePerturb", action);
  }
}

// The body frame that puts the inertial frame at the reference:
// q = refquat conj(body_iquat), p = refpos - R(q) body_ipos.
void kxv_applyPerturbPose(const kxModel* m, kxData* d, const kxvPerturb* pert, int flg_paused) {
  const int s = pert->select;
  if (s <= 0 || s >= m->nbody || !pert->active) {
    return;
  }
  kxNum q[4], p[3], neg[4], off[3];
  kxu_negQuat(neg, m->body_iquat + 4 * s);
  kxu_mulQuat(q, pert->refquat, neg);
  kxu_normalize(q, 4);
  kxu_rotVecQuat(off, m->body_ipos + 3 * s, q);
  kxu_sub3(p, pert->refpos, off);

  const int mocap = m->body_mocapid[s];
  if (mocap >= 0) {
    if (mocap < m->nmocap) {
      kxu_copy3(d->mocap_pos + 3 * mocap, p);
      kxu_copy(d->mocap_quat + 4 * mocap, q, 4);
    }
    return;
  }
  if (!flg_paused) {
    return;
  }
  auto freeJoint = [m](int b) {
    const int j = m->body_jntadr[b];
    return m->body_jntnum[b] == 1 && m->jnt_type[j] == kxJNT_FREE ? j : -1;
  };
  int j = freeJoint(s);
  if (j >= 0) {
    kxNum* qpos = d->qpos + m->jnt_qposadr[j];
    kxu_copy3(qpos, p);
    kxu_copy(qpos + 3, q, 4);
    return;
  }
  // Move the whole tree rigidly by T = (p, q) (xpos, xquat)^-1 of the
  // selected body, applied to the pose of the root's free joint.
  const int root = m->body_rootid[s];
  j = freeJoint(root);
  if (j < 0) {
    return;
  }
  kxNum invpos[3], invquat[4], tpos[3], tquat[4];
  kxu_negPose(invpos, invquat, d->xpos + 3 * s, d->xquat + 4 * s);
  kxu_mulPose(tpos, tquat, p, q, invpos, invquat);
  kxNum* qpos = d->qpos + m->jnt_qposadr[j];
  kxNum rootquat[4], newpos[3], newquat[4];
  kxu_copy(rootquat, qpos + 3, 4);
  kxu_normalize(rootquat, 4);
  kxu_mulPose(newpos, newquat, tpos, tquat, qpos, rootquat);
  kxu_copy3(qpos, newpos);
  kxu_copy(qpos + 3, newquat, 4);
}

// Critically damped spring towards the reference, scaled by the body's mean
// inverse inertia at qpos0 so that every body responds alike:
//   force  = (k / w)  (refpos - xipos) - (sqrt(k) / w) v,
//   torque = (kr / wr) r               - (sqrt(kr) / wr) omega,
// r the rotation vector of refquat conj(xquat body_iquat). cvel is about the
// subtree centre of mass of the body's tree; the centre of mass of the body
// itself moves with v = v_c + omega x (xipos - subtree_com[root]).
void kxv_applyPerturbForce(const kxModel* m, kxData* d, const kxvPerturb* pert) {
  const int s = pert->select;
  if (s < 0 || s >= m->nbody || !pert->active) {
    return;
  }
  const kxNum k = m->vis.map.stiffness, kr = m->vis.map.stiffnessrot;
  const kxNum w = kxu_max(kxMINVAL, m->body_invweight0[2 * s]);
  const kxNum wr = kxu_max(kxMINVAL, m->body_invweight0[2 * s + 1]);
  const kxNum* cvel = d->cvel + 6 * s;
  const kxNum* xipos = d->xipos + 3 * s;
  kxNum vel[3], arm[3], cross[3];
  kxu_sub3(arm, xipos, d->subtree_com + 3 * m->body_rootid[s]);
  kxu_cross(cross, cvel, arm);
  kxu_add3(vel, cvel + 3, cross);

  kxNum q[4], neg[4], dq[4], rvec[3];
  inertialQuat(q, m, d, s);
  kxu_negQuat(neg, q);
  kxu_mulQuat(dq, pert->refquat, neg);
  kxu_quat2Vel(rvec, dq, 1);

  kxNum* frc = d->xfrc_applied + 6 * s;
  for (int i = 0; i < 3; i++) {
    frc[i] = pert->active & kxPERT_TRANSLATE
                 ? (k / w) * (pert->refpos[i] - xipos[i]) - (std::sqrt(k) / w) * vel[i]
                 : 0;
    frc[3 + i] =
        pert->active & kxPERT_ROTATE ? (kr / wr) * rvec[i] - (std::sqrt(kr) / wr) * cvel[i] : 0;
  }
}
