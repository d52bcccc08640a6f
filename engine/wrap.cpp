// Wrapping of a tendon segment around a sphere or a cylinder.
//
// The problem is reduced to a plane: for a sphere the plane through its
// centre and both end points, for a cylinder the plane perpendicular to its
// axis. There the path from P0 to P1 around a circle of radius r is
//   P0 -> T0 (tangent), arc T0 -> T1 on the circle, T1 -> P1 (tangent),
// and the two candidate sides of the circle are compared.
#include "wrap.h"

#include <cmath>

#include "kivaro.h"

static constexpr kxNum kPi = 3.14159265358979323846;

static inline kxNum cross2(const kxNum a[2], const kxNum b[2]) {
  return a[0] * b[1] - a[1] * b[0];
}

// a0 + s (a1 - a0) = b0 + t (b1 - b0), solved by Cramer's rule:
//   s = (w x db) / (da x db),  t = (w x da) / (da x db),  w = b0 - a0.
bool kx_segmentsCross(const kxNum a0[2], const kxNum a1[2], const kxNum b0[2], const kxNum b1[2]) {
  const kxNum da[2] = {a1[0] - a0[0], a1[1] - a0[1]};
  const kxNum db[2] = {b1[0] - b0[0], b1[1] - b0[1]};
  const kxNum det = cross2(da, db);
  if (std::fabs(det) < 1e-14) {
    return false;
  }
  const kxNum w[2] = {b0[0] - a0[0], b0[1] - a0[1]};
  const kxNum s = cross2(w, db) / det;
  const kxNum t = cross2(w, da) / det;
  return s >= 0 && s <= 1 && t >= 0 && t <= 1;
}

// Tangent points from P at distance |P| > r, with s = sqrt(|P|^2 - r^2) the
// tangent length and B = +-r choosing the side:
//   T0 = (P0 r^2 + B s0 perp(P0)) / |P0|^2,  T1 = (P1 r^2 - B s1 perp(P1)) / |P1|^2,
// perp(x, y) = (y, -x). The arc angle is the angle between T0 and T1, taken
// the long way round when the winding of T0 -> T1 disagrees with the side.
kxNum kx_wrapCircle(kxNum out[4], const kxNum p0[2], const kxNum p1[2], const kxNum* side,
                    kxNum radius) {
  const kxNum r2 = radius * radius;
  const kxNum sq0 = p0[0] * p0[0] + p0[1] * p0[1];
  const kxNum sq1 = p1[0] * p1[0] + p1[1] * p1[1];
  const kxNum dif[2] = {p1[0] - p0[0], p1[1] - p0[1]};
  const kxNum dd = dif[0] * dif[0] + dif[1] * dif[1];
  if (sq0 < r2 || sq1 < r2 || radius < 1e-14 || dd < 1e-14) {
    return -1;
  }
  // Only now, with both points outside the circle, are the roots real.
  const kxNum s0 = std::sqrt(sq0 - r2);
  const kxNum s1 = std::sqrt(sq1 - r2);

  // The straight segment clears the circle: wrap only when a side point asks
  // for the far side.
  kxNum t = -(p0[0] * dif[0] + p0[1] * dif[1]) / dd;
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  const kxNum closest[2] = {p0[0] + t * dif[0], p0[1] + t * dif[1]};
  if (closest[0] * closest[0] + closest[1] * closest[1] > r2) {
    if (!side || side[0] * closest[0] + side[1] * closest[1] >= 0) {
      return -1;
    }
  }

  kxNum tan[2][4];
  kxNum score[2];
  bool crossed[2];
  for (int c = 0; c < 2; c++) {
    const kxNum b = c == 0 ? radius : -radius;
    kxNum* tp = tan[c];
    tp[0] = (p0[0] * r2 + b * p0[1] * s0) / sq0;
    tp[1] = (p0[1] * r2 - b * p0[0] * s0) / sq0;
    tp[2] = (p1[0] * r2 - b * p1[1] * s1) / sq1;
    tp[3] = (p1[1] * r2 + b * p1[0] * s1) / sq1;
    if (side) {
      kxNum mid[2] = {tp[0] + tp[2], tp[1] + tp[3]};
      const kxNum norm = std::sqrt(mid[0] * mid[0] + mid[1] * mid[1]);
      if (norm < 1e-14) {
        mid[0] = 1;
        mid[1] = 0;
      } else {
        mid[0] /= norm;
        mid[1] /= norm;
      }
      score[c] = side[0] * mid[0] + side[1] * mid[1];
    } else {
      const kxNum dx = tp[0] - tp[2], dy = tp[1] - tp[3];
      score[c] = -(dx * dx + dy * dy);
    }
    crossed[c] = kx_segmentsCross(p0, tp, p1, tp + 2);
    if (crossed[c]) {
      score[c] = -10000;
    }
  }
  const int c = score[0] > score[1] ? 0 : 1;
  if (crossed[c]) {
    return -1;
  }
  const kxNum* tp = tan[c];

  // Both tangent points lie on the circle; the clamp keeps acos defined when
  // rounding pushes their cosine past +-1.
  const kxNum n0 = std::sqrt(tp[0] * tp[0] + tp[1] * tp[1]);
  const kxNum n1 = std::sqrt(tp[2] * tp[2] + tp[3] * tp[3]);
  kxNum cosine = (tp[0] * tp[2] + tp[1] * tp[3]) / (n0 * n1);
  cosine = cosine < -1 ? -1 : (cosine > 1 ? 1 : cosine);
  kxNum theta = std::acos(cosine);
  const kxNum wind = tp[2] * tp[1] - tp[3] * tp[0];
  if ((wind > 0 && c == 1) || (wind < 0 && c == 0)) {
    theta = 2 * kPi - theta;
  }
  for (int k = 0; k < 4; k++) {
    out[k] = tp[k];
  }
  return theta * radius;
}

// Local frame of the geom: q = R' (x - xpos). In the wrapping plane with
// axes a0, a1 a point q becomes (q . a0, q . a1); tangent points go back as
// t = tx a0 + ty a1. On a cylinder the tangent points rise linearly with the
// distance travelled in the plane, which makes the unrolled path straight:
//   z(t1) = z0 + (z1 - z0) d0 / T,  z(t2) = z0 + (z1 - z0) (d0 + L) / T,
// with d0, d1 the planar tangent lengths and T = d0 + L + d1.
kxNum kxu_wrap(kxNum wpnt[6], const kxNum x0[3], const kxNum x1[3], const kxNum xpos[3],
               const kxNum xmat[9], const kxNum size[3], int type, const kxNum side[3]) {
  if (type != kxWRAP_SPHERE && type != kxWRAP_CYLINDER) {
    kxu_zero(wpnt, 6);
    kxu_error_i("kxu_wrap: unknown wrapping object type %d", type);
    return -1;
  }
  kxNum q0[3], q1[3], dif[3];
  kxu_sub3(dif, x0, xpos);
  kxu_rotVecMatT(q0, dif, xmat);
  kxu_sub3(dif, x1, xpos);
  kxu_rotVecMatT(q1, dif, xmat);
  if (kxu_norm3(q0) < 1e-14 || kxu_norm3(q1) < 1e-14) {
    return -1;
  }

  kxNum a0[3] = {1, 0, 0}, a1[3] = {0, 1, 0};
  if (type == kxWRAP_SPHERE) {
    kxNum n[3];
    kxu_cross(n, q0, q1);
    if (kxu_norm3(n) < 1e-14) {
      return -1;
    }
    kxu_normalize3(n);
    kxu_copy3(a0, q0);
    kxu_normalize3(a0);
    kxu_cross(a1, n, a0);
    kxu_normalize3(a1);
  }

  const kxNum p0[2] = {kxu_dot3(q0, a0), kxu_dot3(q0, a1)};
  const kxNum p1[2] = {kxu_dot3(q1, a0), kxu_dot3(q1, a1)};
  kxNum s[2];
  const kxNum* sidep = nullptr;
  if (side) {
    kxNum qs[3];
    kxu_sub3(dif, side, xpos);
    kxu_rotVecMatT(qs, dif, xmat);
    s[0] = kxu_dot3(qs, a0);
    s[1] = kxu_dot3(qs, a1);
    const kxNum norm = std::sqrt(s[0] * s[0] + s[1] * s[1]);
    if (norm < 1e-14) {
      s[0] = 1;
      s[1] = 0;
    } else {
      s[0] /= norm;
      s[1] /= norm;
    }
    s[0] *= size[0];
    s[1] *= size[0];
    sidep = s;
  }

  kxNum tp[4];
  const kxNum len = kx_wrapCircle(tp, p0, p1, sidep, size[0]);
  if (len < 0) {
    return -1;
  }

  kxNum t1[3], t2[3];
  for (int k = 0; k < 3; k++) {
    t1[k] = tp[0] * a0[k] + tp[1] * a1[k];
    t2[k] = tp[2] * a0[k] + tp[3] * a1[k];
  }
  if (type == kxWRAP_CYLINDER) {
    const kxNum d0 = std::hypot(p0[0] - tp[0], p0[1] - tp[1]);
    const kxNum d1 = std::hypot(p1[0] - tp[2], p1[1] - tp[3]);
    const kxNum total = d0 + len + d1;
    const kxNum rise = q1[2] - q0[2];
    t1[2] = total > 1e-14 ? q0[2] + rise * d0 / total : q0[2];
    t2[2] = total > 1e-14 ? q0[2] + rise * (d0 + len) / total : q0[2];
  }
  kxu_rotVecMat(wpnt, t1, xmat);
  kxu_addTo3(wpnt, xpos);
  kxu_rotVecMat(wpnt + 3, t2, xmat);
  kxu_addTo3(wpnt + 3, xpos);
  return len;
}
