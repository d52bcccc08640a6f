// Quaternions (w, x, y, z), rotation matrices, poses and spatial transforms.
//
// A rotation matrix is row-major with the local axes as its columns, so
// parent = mat * local. A rotation q2 given in the frame of q1 composes as
// q1 * q2 (Hamilton product). Results must not overlap the inputs unless a
// function says otherwise.
#include <cmath>

#include "constants.h"
#include "kivaro.h"
#include "util_inline.h"

//---------------------------------- quaternions -------------------------------

void kxu_rotVecQuat(kxNum res[3], const kxNum vec[3], const kxNum quat[4]) {
  kxi::rotVecQuat(res, vec, quat);
}

void kxu_negQuat(kxNum res[4], const kxNum quat[4]) {
  res[0] = quat[0];
  res[1] = -quat[1];
  res[2] = -quat[2];
  res[3] = -quat[3];
}

void kxu_mulQuat(kxNum res[4], const kxNum quat1[4], const kxNum quat2[4]) {
  kxi::mulQuat(res, quat1, quat2);
}

// quat * (0, axis).
void kxu_mulQuatAxis(kxNum res[4], const kxNum quat[4], const kxNum axis[3]) {
  const kxNum w = quat[0], x = quat[1], y = quat[2], z = quat[3];
  res[0] = -x * axis[0] - y * axis[1] - z * axis[2];
  res[1] = w * axis[0] + y * axis[2] - z * axis[1];
  res[2] = w * axis[1] - x * axis[2] + z * axis[0];
  res[3] = w * axis[2] + x * axis[1] - y * axis[0];
}

void kxu_axisAngle2Quat(kxNum res[4], const kxNum axis[3], kxNum angle) {
  kxNum s = std::sin(angle * 0.5);
  res[0] = std::cos(angle * 0.5);
  res[1] = axis[0] * s;
  res[2] = axis[1] * s;
  res[3] = axis[2] * s;
}

// The rotation of quat is angle 2 atan2(|v|, w) about v/|v|; the angle is
// wrapped into (-pi, pi] so that q and -q give the same velocity.
void kxu_quat2Vel(kxNum res[3], const kxNum quat[4], kxNum dt) {
  kxNum axis[3] = {quat[1], quat[2], quat[3]};
  kxNum sin_half = kxu_normalize3(axis);
  kxNum angle = 2 * std::atan2(sin_half, quat[0]);
  if (angle > kxPI) {
    angle -= 2 * kxPI;
  }
  res[0] = axis[0] * angle / dt;
  res[1] = axis[1] * angle / dt;
  res[2] = axis[2] * angle / dt;
}

// The homogeneous form: a non-unit quaternion gives |q|^2 times a rotation.
void kxu_quat2Mat(kxNum res[9], const kxNum quat[4]) {
  kxi::quat2Mat(res, quat);
}

// Extract the largest of |w|, |x|, |y|, |z| from the diagonal first, then
// the others from the off-diagonal sums and differences, dividing by it.
void kxu_mat2Quat(kxNum quat[4], const kxNum mat[9]) {
  const kxNum trace = mat[0] + mat[4] + mat[8];
  if (trace > 0) {
    quat[0] = 0.5 * std::sqrt(1 + trace);
    const kxNum d = 4 * quat[0];
    quat[1] = (mat[7] - mat[5]) / d;
    quat[2] = (mat[2] - mat[6]) / d;
    quat[3] = (mat[3] - mat[1]) / d;
  } else if (mat[0] > mat[4] && mat[0] > mat[8]) {
    quat[1] = 0.5 * std::sqrt(1 + mat[0] - mat[4] - mat[8]);
    const kxNum d = 4 * quat[1];
    quat[0] = (mat[7] - mat[5]) / d;
    quat[2] = (mat[3] + mat[1]) / d;
    quat[3] = (mat[6] + mat[2]) / d;
  } else if (mat[4] > mat[8]) {
    quat[2] = 0.5 * std::sqrt(1 - mat[0] + mat[4] - mat[8]);
    const kxNum d = 4 * quat[2];
    quat[0] = (mat[2] - mat[6]) / d;
    quat[1] = (mat[3] + mat[1]) / d;
    quat[3] = (mat[7] + mat[5]) / d;
  } else {
    quat[3] = 0.5 * std::sqrt(1 - mat[0] - mat[4] + mat[8]);
    const kxNum d = 4 * quat[3];
    quat[0] = (mat[3] - mat[1]) / d;
    quat[1] = (mat[6] + mat[2]) / d;
    quat[2] = (mat[7] + mat[5]) / d;
  }
  kxu_normalize(quat, 4);
}

// dq/dt = q * (0, vel) / 2 for an angular velocity vel in the local frame.
void kxu_derivQuat(kxNum res[4], const kxNum quat[4], const kxNum vel[3]) {
  kxu_mulQuatAxis(res, quat, vel);
  res[0] *= 0.5;
  res[1] *= 0.5;
  res[2] *= 0.5;
  res[3] *= 0.5;
}

// quat = normalise(quat * exp(vel * scale / 2)), a rotation in the local frame.
void kxu_quatIntegrate(kxNum quat[4], const kxNum vel[3], kxNum scale) {
  kxi::quatIntegrate(quat, vel, scale);
}

// The shortest rotation taking (0, 0, 1) to vec: about z x vec by the angle
// between them. Opposite to z it is a half turn about x; a zero vec gives
// the identity.
void kxu_quatZ2Vec(kxNum quat[4], const kxNum vec[3]) {
  quat[0] = 1;
  quat[1] = 0;
  quat[2] = 0;
  quat[3] = 0;
  kxNum dir[3] = {vec[0], vec[1], vec[2]};
  if (kxu_normalize3(dir) < kxMINVAL) {
    return;
  }
  kxNum axis[3] = {-dir[1], dir[0], 0};
  kxNum s = kxu_normalize3(axis);
  kxNum c = dir[2];
  if (std::fabs(s) < kxMINVAL) {
    if (c < 0) {
      quat[0] = 0;
      quat[1] = 1;
    }
    return;
  }
  kxu_axisAngle2Quat(quat, axis, std::atan2(s, c));
}

//---------------------------------- poses -------------------------------------

// (pos1, quat1) * (pos2, quat2): pose 2 given in the frame of pose 1.
void kxu_mulPose(kxNum posres[3], kxNum quatres[4], const kxNum pos1[3], const kxNum quat1[4],
                 const kxNum pos2[3], const kxNum quat2[4]) {
  kxNum quat[4], pos[3];
  kxu_mulQuat(quat, quat1, quat2);
  kxu_normalize(quat, 4);
  kxu_rotVecQuat(pos, pos2, quat1);
  kxu_addTo3(pos, pos1);
  kxu_copy(quatres, quat, 4);
  kxu_copy3(posres, pos);
}

// Inverse pose: (-R' pos, conj(quat)).
void kxu_negPose(kxNum posres[3], kxNum quatres[4], const kxNum pos[3], const kxNum quat[4]) {
  kxNum neg[4], rotated[3];
  kxu_negQuat(neg, quat);
  kxu_rotVecQuat(rotated, pos, neg);
  kxu_scl3(posres, rotated, -1);
  kxu_copy(quatres, neg, 4);
}

void kxu_trnVecPose(kxNum res[3], const kxNum pos[3], const kxNum quat[4], const kxNum vec[3]) {
  kxu_rotVecQuat(res, vec, quat);
  kxu_addTo3(res, pos);
}

//---------------------------------- spatial transform -------------------------

// Move a spatial vector from oldpos to newpos (d = newpos - oldpos): a force
// keeps its force and gains the torque -d x force; a motion keeps its angular
// part and gains the linear part -d x angular. With rotnew2old both halves
// are then expressed in the new frame.
void kxu_transformSpatial(kxNum res[6], const kxNum vec[6], int flg_force, const kxNum newpos[3],
                          const kxNum oldpos[3], const kxNum rotnew2old[9]) {
  kxNum dif[3], cross[3], tran[6];
  kxu_sub3(dif, newpos, oldpos);
  kxu_copy(tran, vec, 6);
  if (flg_force) {
    kxu_cross(cross, dif, vec + 3);
    kxu_sub3(tran, vec, cross);
  } else {
    kxu_cross(cross, dif, vec);
    kxu_sub3(tran + 3, vec + 3, cross);
  }
  if (rotnew2old) {
    kxu_rotVecMatT(res, tran, rotnew2old);
    kxu_rotVecMatT(res + 3, tran + 3, rotnew2old);
  } else {
    kxu_copy(res, tran, 6);
  }
}
