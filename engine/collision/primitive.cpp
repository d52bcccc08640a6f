// Analytic colliders of planes, spheres and capsules, and of a plane with a
// cylinder or a box. Every normal points from geom 1 (the smaller type) to
// geom 2; dist is the signed surface distance along it and pos lies midway
// between the surfaces.
#include <cmath>
#include <initializer_list>

#include "collision/collision.h"
#include "constants.h"
#include "util_inline.h"

namespace {

const kxNum* gpos(const kxData* d, int g) {
  return d->geom_xpos + 3 * g;
}
const kxNum* gmat(const kxData* d, int g) {
  return d->geom_xmat + 9 * g;
}
const kxNum* gsize(const kxModel* m, int g) {
  return m->geom_size + 3 * g;
}

// Column i of a row-major rotation: the geom's local axis i in world axes.
void axis(kxNum res[3], const kxNum mat[9], int i) {
  res[0] = mat[i];
  res[1] = mat[3 + i];
  res[2] = mat[6 + i];
}

// Sphere of radius r at c against the plane through p with normal n.
int planeSphere(kxContact* con, int n, const kxNum normal[3], const kxNum p[3], const kxNum c[3],
                kxNum r, kxNum margin) {
  kxNum diff[3];
  kxi::sub3(diff, c, p);
  const kxNum h = kxi::dot3(diff, normal);
  if (h > r + margin) {
    return n;
  }
  const kxNum dist = h - r;
  kxNum pos[3];
  kxi::addScl3(pos, c, normal, -(r + dist / 2));
  return kx_putContact(con, n, dist, pos, normal);
}

// Sphere-sphere core: spheres (c1, r1) and (c2, r2) whose frames give the
// normal when the centres coincide.
int sphereSphere(kxContact* con, int n, const kxNum c1[3], kxNum r1, const kxNum R1[9],
                 const kxNum c2[3], kxNum r2, const kxNum R2[9], kxNum margin) {
  kxNum normal[3];
  kxi::sub3(normal, c2, c1);
  const kxNum dist0 = kxi::norm3(normal);
  if (dist0 > r1 + r2 + margin) {
    return n;
  }
  const kxNum dist = dist0 - r1 - r2;
  if (dist0 < kxMINVAL) {
    // Concentric: any direction is as good; the cross product of the z axes
    // is reproducible, and normalisation gives (1, 0, 0) when it vanishes.
    kxNum z1[3], z2[3];
    axis(z1, R1, 2);
    axis(z2, R2, 2);
    kxi::cross(normal, z1, z2);
    kxi::normalize3(normal);
  } else {
    kxi::scl3(normal, normal, 1 / dist0);
  }
  kxNum pos[3];
  kxi::addScl3(pos, c1, normal, r1 + dist / 2);
  return kx_putContact(con, n, dist, pos, normal);
}

kxNum clamp1(kxNum x) {
  return x < -1 ? -1 : (x > 1 ? 1 : x);
}

}  // namespace

int kx_collidePlaneSphere(const kxModel* m, const kxData* d, kxContact* con, int g1, int g2,
                          kxNum margin) {
  kxNum normal[3];
  axis(normal, gmat(d, g1), 2);
  return planeSphere(con, 0, normal, gpos(d, g1), gpos(d, g2), gsize(m, g2)[0], margin);
}

int kx_collidePlaneCapsule(const kxModel* m, const kxData* d, kxContact* con, int g1, int g2,
                           kxNum margin) {
  kxNum normal[3], a[3];
  axis(normal, gmat(d, g1), 2);
  axis(a, gmat(d, g2), 2);
  const kxNum* s = gsize(m, g2);
  int n = 0;
  for (kxNum side : {1.0, -1.0}) {
    kxNum end[3];
    kxi::addScl3(end, gpos(d, g2), a, side * s[1]);
    const int before = n;
    n = planeSphere(con, n, normal, gpos(d, g1), end, s[0], margin);
    if (n > before) {
      // The first tangent follows the capsule axis.
      kxi::copy3(con[n - 1].frame + 3, a);
    }
  }
  return n;
}

int kx_collidePlaneCylinder(const kxModel* m, const kxData* d, kxContact* con, int g1, int g2,
                            kxNum margin) {
  kxNum normal[3], a[3];
  axis(normal, gmat(d, g1), 2);
  axis(a, gmat(d, g2), 2);
  const kxNum* c = gpos(d, g2);
  const kxNum r = gsize(m, g2)[0], hh = gsize(m, g2)[1];

  // Orient the axis towards the plane.
  kxNum prj = kxi::dot3(a, normal);
  if (prj > 0) {
    kxi::scl3(a, a, -1);
    prj = -prj;
  }

  // v: from the axis towards the plane, perpendicular to the axis, length r.
  kxNum v[3];
  kxi::scl3(v, a, prj);
  kxi::addToScl3(v, normal, -1);
  const kxNum lv = kxi::norm3(v);
  if (lv >= kxMINVAL) {
    kxi::scl3(v, v, r / lv);
  } else {
    axis(v, gmat(d, g2), 0);
    kxi::scl3(v, v, r);
  }

  kxNum diff[3];
  kxi::sub3(diff, c, gpos(d, g1));
  const kxNum w = kxi::dot3(diff, normal);
  const kxNum cv = kxi::dot3(v, normal);

  // Deepest rim point of the near cap; nothing if it is beyond the margin.
  int n = 0;
  kxNum pt[3], pos[3];
  const kxNum dist1 = w + prj * hh + cv;
  if (dist1 > margin) {
    return 0;
  }
  kxi::addScl3(pt, c, a, hh);
  kxi::addTo3(pt, v);
  kxi::addScl3(pos, pt, normal, -dist1 / 2);
  n = kx_putContact(con, n, dist1, pos, normal);

  // Deepest rim point of the far cap.
  const kxNum dist2 = w - prj * hh + cv;
  if (dist2 <= margin) {
    kxi::addScl3(pt, c, a, -hh);
    kxi::addTo3(pt, v);
    kxi::addScl3(pos, pt, normal, -dist2 / 2);
    n = kx_putContact(con, n, dist2, pos, normal);
  }

  // The two rim points of the near cap at 120 degrees from the deepest.
  const kxNum dist3 = w + prj * hh - cv / 2;
  if (dist3 <= margin) {
    kxNum u[3];
    kxi::cross(u, v, a);
    kxi::normalize3(u);
    kxi::scl3(u, u, r * std::sqrt(3.0) / 2);
    for (kxNum side : {1.0, -1.0}) {
      kxi::addScl3(pt, c, a, hh);
      kxi::addToScl3(pt, v, -0.5);
      kxi::addToScl3(pt, u, side);
      kxi::addScl3(pos, pt, normal, -dist3 / 2);
      n = kx_putContact(con, n, dist3, pos, normal);
    }
  }
  return n;
}

int kx_collidePlaneBox(const kxModel* m, const kxData* d, kxContact* con, int g1, int g2,
                       kxNum margin) {
  kxNum normal[3];
  axis(normal, gmat(d, g1), 2);
  const kxNum* c = gpos(d, g2);
  const kxNum* R = gmat(d, g2);
  const kxNum* s = gsize(m, g2);
  kxNum diff[3];
  kxi::sub3(diff, c, gpos(d, g1));
  const kxNum h0 = kxi::dot3(diff, normal);

  int n = 0;
  for (int i = 0; i < 8 && n < 4; i++) {
    const kxNum local[3] = {i & 1 ? s[0] : -s[0], i & 2 ? s[1] : -s[1], i & 4 ? s[2] : -s[2]};
    kxNum o[3];
    kxi::rotVecMat(o, local, R);
    const kxNum on = kxi::dot3(o, normal);
    // Corners of the far half of the box, and those beyond the margin.
    if (on > 0 || h0 + on > margin) {
      continue;
    }
    const kxNum h = h0 + on;
    kxNum pos[3];
    kxi::add3(pos, c, o);
    kxi::addToScl3(pos, normal, -h / 2);
    n = kx_putContact(con, n, h, pos, normal);
  }
  return n;
}

int kx_collideSphereSphere(const kxModel* m, const kxData* d, kxContact* con, int g1, int g2,
                           kxNum margin) {
  return sphereSphere(con, 0, gpos(d, g1), gsize(m, g1)[0], gmat(d, g1), gpos(d, g2),
                      gsize(m, g2)[0], gmat(d, g2), margin);
}

int kx_collideSphereCapsule(const kxModel* m, const kxData* d, kxContact* con, int g1, int g2,
                            kxNum margin) {
  // Closest point of the capsule segment to the sphere centre.
  const kxNum* c1 = gpos(d, g1);
  const kxNum* c2 = gpos(d, g2);
  kxNum v[3], diff[3], q[3];
  axis(v, gmat(d, g2), 2);
  kxi::scl3(v, v, gsize(m, g2)[1]);
  kxi::sub3(diff, c1, c2);
  const kxNum t = clamp1(kxi::dot3(diff, v) / kxi::dot3(v, v));
  kxi::addScl3(q, c2, v, t);
  return sphereSphere(con, 0, c1, gsize(m, g1)[0], gmat(d, g1), q, gsize(m, g2)[0], gmat(d, g2),
                      margin);
}

int kx_collideCapsuleCapsule(const kxModel* m, const kxData* d, kxContact* con, int g1, int g2,
                             kxNum margin) {
  const kxNum* c1 = gpos(d, g1);
  const kxNum* c2 = gpos(d, g2);
  const kxNum* R1 = gmat(d, g1);
  const kxNum* R2 = gmat(d, g2);
  const kxNum r1 = gsize(m, g1)[0], r2 = gsize(m, g2)[0];
  kxNum v1[3], v2[3], dc[3];
  axis(v1, R1, 2);
  axis(v2, R2, 2);
  kxi::scl3(v1, v1, gsize(m, g1)[1]);
  kxi::scl3(v2, v2, gsize(m, g2)[1]);
  kxi::sub3(dc, c1, c2);

  // Closest points c1 + M v1 and c2 + L v2 with M, L in [-1, 1].
  const kxNum G = kxi::dot3(v1, v1), D = kxi::dot3(v2, v2), H = -kxi::dot3(v1, v2);
  const kxNum J = -kxi::dot3(dc, v1), K = kxi::dot3(dc, v2);
  const kxNum det = D * G - H * H;
  kxNum p1[3], p2[3];

  if (std::fabs(det) >= kxMINVAL) {
    kxNum M = (J * D - K * H) / det, L;
    if (M > 1) {
      M = 1;
      L = (K - H) / D;
    } else if (M < -1) {
      M = -1;
      L = (K + H) / D;
    } else {
      L = (K * G - J * H) / det;
    }
    if (L > 1) {
      L = 1;
      M = clamp1((J - H) / G);
    } else if (L < -1) {
      L = -1;
      M = clamp1((J + H) / G);
    }
    kxi::addScl3(p1, c1, v1, M);
    kxi::addScl3(p2, c2, v2, L);
    return sphereSphere(con, 0, p1, r1, R1, p2, r2, R2, margin);
  }

  // Parallel segments: the end points of each against the other segment,
  // until two contacts are found.
  const kxNum tries[4][2] = {{1, clamp1((K - H) / D)},
                             {-1, clamp1((K + H) / D)},
                             {clamp1((J - H) / G), 1},
                             {clamp1((J + H) / G), -1}};
  int n = 0;
  for (int i = 0; i < 4 && n < 2; i++) {
    kxi::addScl3(p1, c1, v1, tries[i][0]);
    kxi::addScl3(p2, c2, v2, tries[i][1]);
    n = sphereSphere(con, n, p1, r1, R1, p2, r2, R2, margin);
  }
  return n;
}
