// Orientation alternatives, parent-relative frames and small helpers of the
// element rules.
#include <cmath>

#include "compiler/compiler_internal.h"

// Turns the alternative ways of giving an orientation into one quaternion, and re-expresses frames
// and directions relative to a parent. The orientation setter works on local copies normalized by
// the shared helper, which reports vectors too short to have a direction. Failures there come back
// as message text, with null meaning success, while the throwing helper raises a compile error
// directly.
void kxCThrow(const kxCBase* obj, const char* msg, const char* str, int pos1, int pos2, int pos3) {
  throw kxCError(obj, msg, str, pos1, pos2, pos3);
}

// Compares the squared length with kxMINVAL, before any division, so on false the vector is left
// unchanged and callers can substitute their own axis.
bool kxCNormalize(kxNum* vec, int n) {
  kxNum sqr = 0;
  for (int i = 0; i < n; i++) {
    sqr += vec[i] * vec[i];
  }
  if (sqr < kxMINVAL) {
    return false;
  }
  kxNum norm = std::sqrt(sqr);
  for (int i = 0; i < n; i++) {
    vec[i] /= norm;
  }
  return true;
}

// Expects a unit z. For z = (1, 0, 0) the cross product is (0, 1, 0), s is 1 and the angle is 90
// degrees, giving about (0.707, 0, 0.707, 0).
void kxCQuatZ2Vec(kxNum quat[4], const kxNum z[3]) {
  const kxNum z0[3] = {0, 0, 1};
  kxNum axis[3];
  kxu_cross(axis, z0, z);
  kxNum s = kxu_norm3(axis);
  // The cross product vanishes when z is parallel or opposite to (0, 0, 1). Any perpendicular axis
  // then serves: x with angle 0 is the identity, x with angle pi flips z.
  if (!kxCNormalize(axis, 3)) {
    axis[0] = 1;
    axis[1] = axis[2] = 0;
  }
  kxNum angle = std::atan2(s, z[2]);
  quat[0] = std::cos(angle / 2);
  for (int i = 0; i < 3; i++) {
    quat[i + 1] = std::sin(angle / 2) * axis[i];
  }
}

// When global is false the frame is already relative to the parent and is copied. Otherwise, a
// parent at (1, 0, 0) turned 90 degrees about z sees the point (1, 2, 0) at (2, 0, 0).
void kxCFrameRel(kxNum relpos[3], kxNum relquat[4], const kxNum pos[3], const kxNum quat[4],
                 const kxNum parentpos[3], const kxNum parentquat[4], bool global) {
  if (!global) {
    kxu_copy3(relpos, pos);
    kxu_copy(relquat, quat, 4);
    return;
  }
  // rel = parent^-1 * frame: p_rel = R(q_p)' (p - p_p), q_rel = conj(q_p) q
  kxNum diff[3], conj[4];
  kxu_sub3(diff, pos, parentpos);
  kxu_negQuat(conj, parentquat);
  kxu_rotVecQuat(relpos, diff, conj);
  kxu_mulQuat(relquat, conj, quat);
  kxCNormalize(relquat, 4);
}

// A direction has no origin, so only the parent's rotation is undone and no position is
// subtracted.
void kxCDirRel(kxNum reldir[3], const kxNum dir[3], const kxNum parentquat[4], bool global) {
  if (!global) {
    kxu_copy3(reldir, dir);
    return;
  }
  kxNum conj[4];
  kxu_negQuat(conj, parentquat);
  kxu_rotVecQuat(reldir, dir, conj);
}

// A negative n empties the vector; growth appends zeros and keeps the existing values.
void kxCResize(std::vector<kxNum>& userdata, int n) {
  userdata.resize(static_cast<std::size_t>(n > 0 ? n : 0), 0);
}

std::string kxCStripExt(const std::string& filename) {
  std::size_t dot = filename.find_last_of('.');
  return dot == std::string::npos ? filename : filename.substr(0, dot);
}

int kxCNumPositiveSizes(int type) {
  // Indexed by geom type, so the entries must stay in the order of the type constants.
  static const int kCount[] = {3, 0, 1, 2, 3, 2, 3, 0};  // plane .. mesh
  return type >= 0 && type <= kxGEOM_MESH ? kCount[type] : 0;
}

//---------------------------------- alternatives -------------------------------

namespace {

void axisAngleQuat(kxNum quat[4], const kxNum axis[3], kxNum angle) {
  quat[0] = std::cos(angle / 2);
  for (int i = 0; i < 3; i++) {
    quat[i + 1] = std::sin(angle / 2) * axis[i];
  }
}

}  // namespace

const char* kxCOrientation::Set(kxNum quat[4], kxNum inertia[3], bool degree,
                                const char* sequence) {
  // The first element alone marks an alternative as given. With none given, every branch is
  // skipped and quat keeps its value.
  int ndefined = kxCDefined(axisangle[0]) + kxCDefined(xyaxes[0]) + kxCDefined(zaxis[0]) +
                 kxCDefined(euler[0]) + kxCDefined(fullinertia[0]);
  if (ndefined > 1) {
    return "too many alternative definitions";
  }

  if (kxCDefined(axisangle[0])) {
    if (degree) {
      // Overwrites the stored angle, which is in radians from here on.
      axisangle[3] *= kxCDeg2Rad;
    }
    kxNum axis[3] = {axisangle[0], axisangle[1], axisangle[2]};
    if (!kxCNormalize(axis, 3)) {
      return "axisangle too small";
    }
    axisAngleQuat(quat, axis, axisangle[3]);
  } else if (kxCDefined(xyaxes[0])) {
    // Gram-Schmidt: x, y without its x part, z = x cross y.
    kxNum x[3] = {xyaxes[0], xyaxes[1], xyaxes[2]};
    kxNum y[3] = {xyaxes[3], xyaxes[4], xyaxes[5]};
    kxNum z[3];
    if (!kxCNormalize(x, 3)) {
      return "xaxis too small";
    }
    // The projection is right only because x already has unit length: x = (1, 0, 0) and y = (1, 1,
    // 0) leave y = (0, 1, 0).
    kxu_addToScl3(y, x, -kxu_dot3(x, y));
    if (!kxCNormalize(y, 3)) {
      return "yaxis too small";
    }
    kxu_cross(z, x, y);
    if (!kxCNormalize(z, 3)) {
      return "cross(xaxis, yaxis) too small";
    }
    // Row-major, with the new axes as columns.
    const kxNum mat[9] = {x[0], y[0], z[0], x[1], y[1], z[1], x[2], y[2], z[2]};
    kxu_mat2Quat(quat, mat);
    kxCNormalize(quat, 4);
  } else if (kxCDefined(zaxis[0])) {
    kxNum z[3] = {zaxis[0], zaxis[1], zaxis[2]};
    if (!kxCNormalize(z, 3)) {
      return "zaxis too small";
    }
    kxCQuatZ2Vec(quat, z);
  } else if (kxCDefined(fullinertia[0])) {
    const kxNum* f = fullinertia;
    // The six inputs are the three diagonal terms, then the 01, 02 and 12 off-diagonal terms,
    // mirrored to make the matrix symmetric.
    const kxNum mat[9] = {f[0], f[3], f[4], f[3], f[1], f[5], f[4], f[5], f[2]};
    kxNum eigval[3], eigvec[9], q[4];
    kxu_eig3(eigval, eigvec, q, mat);
    if (eigval[2] < kxMINVAL) {
      return "inertia must have positive eigenvalues";
    }
    kxu_copy(quat, q, 4);
    if (inertia) {
      kxu_copy3(inertia, eigval);
    }
  } else if (kxCDefined(euler[0])) {
    if (degree) {
      for (int i = 0; i < 3; i++) {
        euler[i] *= kxCDeg2Rad;
      }
    }
    // Lower case: q := q r (about the moving axis); upper case: q := r q
    // (about the fixed axis).
    kxNum q[4] = {1, 0, 0, 0};
    for (int i = 0; i < 3; i++) {
      // A null sequence, or one shorter than three letters, yields 0 here and ends in the default
      // error before quat is written.
      char c = sequence ? sequence[i] : 0;
      kxNum axis[3] = {0, 0, 0};
      switch (c) {
        case 'x':
        case 'X':
          axis[0] = 1;
          break;
        case 'y':
        case 'Y':
          axis[1] = 1;
          break;
        case 'z':
        case 'Z':
          axis[2] = 1;
          break;
        default:
          return "euler sequence can only contain x, y, z, X, Y, Z";
      }
      kxNum r[4], tmp[4];
      axisAngleQuat(r, axis, euler[i]);
      // In ASCII the lower-case letters follow the upper-case ones, so this comparison separates
      // moving from fixed axes.
      if (c >= 'a') {
        kxu_mulQuat(tmp, q, r);
      } else {
        kxu_mulQuat(tmp, r, q);
      }
      kxu_copy(q, tmp, 4);
    }
    kxCNormalize(q, 4);
    kxu_copy(quat, q, 4);
  }
  return nullptr;
}
