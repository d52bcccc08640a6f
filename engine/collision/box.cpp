// Analytic colliders with a box: sphere-box, capsule-box and box-box. The
// normal points from geom 1 (sphere, capsule or the first box) to geom 2.
#include <cmath>
#include <initializer_list>
#include <utility>

#include "collision/collision.h"
#include "constants.h"
#include "util_inline.h"

namespace {

kxNum clamp1(kxNum x) {
  return x < -1 ? -1 : (x > 1 ? 1 : x);
}

// a / b for the parameter steps below; a step along a direction that never
// reaches a plane is unbounded.
kxNum ratio(kxNum a, kxNum b) {
  return b == 0 ? 1e30 : a / b;
}

// Sphere-box core: sphere (q, r) against the box (c, R, s); one contact at
// con[n] when the surfaces are within margin.
int sphereBox(kxContact* con, int n, const kxNum q[3], kxNum r, const kxNum c[3], const kxNum R[9],
              const kxNum s[3], kxNum margin) {
  kxNum l[3], b[3], diff[3];
  kxi::sub3(diff, q, c);
  kxi::rotVecMatT(l, diff, R);
  for (int i = 0; i < 3; i++) {
    b[i] = s[i] <= 0 ? l[i] : (l[i] < -s[i] ? -s[i] : (l[i] > s[i] ? s[i] : l[i]));
  }
  kxNum u[3];
  kxi::sub3(u, b, l);
  const kxNum dcen = kxi::normalize3(u);
  if (dcen - r > margin) {
    return n;
  }

  kxNum nl[3], pl[3];
  if (dcen > kxMINVAL) {
    kxi::copy3(nl, u);
    for (int i = 0; i < 3; i++) {
      pl[i] = (b[i] + l[i] + u[i] * r) / 2;
    }
  } else {
    // Centre inside: leave through the face of least depth, ties to the
    // earlier face in the order -x, +x, -y, +y, -z, +z.
    kxNum depth[6];
    for (int i = 0; i < 3; i++) {
      depth[2 * i] = std::fabs(-s[i] - l[i]);
      depth[2 * i + 1] = std::fabs(s[i] - l[i]);
    }
    const kxNum cap = 2 * (s[0] + s[1] + s[2]);
    if (depth[0] > cap) {
      depth[0] = cap;
    }
    int face = 0;
    for (int f = 1; f < 6; f++) {
      if (depth[f] < depth[face]) {
        face = f;
      }
    }
    kxi::zero3(nl);
    nl[face / 2] = face % 2 ? -1 : 1;
    kxi::addScl3(pl, l, nl, (r - depth[face]) / 2);
  }

  kxNum normal[3], pos[3];
  kxi::rotVecMat(normal, nl, R);
  kxi::rotVecMat(pos, pl, R);
  kxi::addTo3(pos, c);
  return kx_putContact(con, n, dcen - r, pos, normal);
}

}  // namespace

int kx_collideSphereBox(const kxModel* m, const kxData* d, kxContact* con, int g1, int g2,
                        kxNum margin) {
  return sphereBox(con, 0, d->geom_xpos + 3 * g1, m->geom_size[3 * g1], d->geom_xpos + 3 * g2,
                   d->geom_xmat + 9 * g2, m->geom_size + 3 * g2, margin);
}

//---------------------------------- capsule-box -------------------------------

namespace {

// Where the closest approach of the segment to the box lies.
enum Feature { kInside, kOverFace, kEdgeInterior, kCorner };

}  // namespace

int kx_collideCapsuleBox(const kxModel* m, const kxData* d, kxContact* con, int g1, int g2,
                         kxNum margin) {
  const kxNum* q = d->geom_xpos + 3 * g1;
  const kxNum* c = d->geom_xpos + 3 * g2;
  const kxNum* R = d->geom_xmat + 9 * g2;
  const kxNum* s = m->geom_size + 3 * g2;
  const kxNum r = m->geom_size[3 * g1], hl = m->geom_size[3 * g1 + 1];
  const kxNum* R1 = d->geom_xmat + 9 * g1;

  // Segment p + t h, t in [-1, 1], in the box frame; a its unit axis.
  const kxNum aw[3] = {R1[2], R1[5], R1[8]};
  kxNum diff[3], p[3], a[3], h[3];
  kxi::sub3(diff, q, c);
  kxi::rotVecMatT(p, diff, R);
  kxi::rotVecMatT(a, aw, R);
  kxi::scl3(h, a, hl);
  int F = 0;
  for (int i = 0; i < 3; i++) {
    F |= h[i] > 0 ? 1 << i : 0;
  }

  kxNum best = 2 * (hl + r + s[0] + s[1] + s[2]) + margin;
  kxNum t = 0, ubest = 0;
  Feature feature = kInside;
  int face = -1, edgeAxis = -1, edgeBits = 0, tEnd = 0;

  // End points whose closest box point is on a face or inside.
  for (int end = -1; end <= 1; end += 2) {
    kxNum x[3], cl[3];
    int nclamp = 0, axisClamped = -1;
    for (int i = 0; i < 3; i++) {
      x[i] = p[i] + end * h[i];
      cl[i] = x[i] < -s[i] ? -s[i] : (x[i] > s[i] ? s[i] : x[i]);
      if (cl[i] != x[i]) {
        nclamp++;
        axisClamped = i;
      }
    }
    if (nclamp > 1) {
      continue;
    }
    kxNum dd[3];
    kxi::sub3(dd, x, cl);
    const kxNum sq = kxi::dot3(dd, dd);
    if (sq < best) {
      best = sq;
      t = end;
      tEnd = end;
      feature = nclamp ? kOverFace : kInside;
      face = axisClamped;
    }
  }

  // Box edges: closest points between the segment and each edge.
  for (int j = 0; j < 3; j++) {
    const int i1 = (j + 1) % 3, i2 = (j + 2) % 3;
    const kxNum sj = s[j];
    for (int k = 0; k < 4; k++) {
      kxNum e[3];
      e[j] = 0;
      e[i1] = k & 1 ? s[i1] : -s[i1];
      e[i2] = k & 2 ? s[i2] : -s[i2];
      kxNum w0[3];
      kxi::sub3(w0, e, p);
      const kxNum B = kxi::dot3(h, h), E = -(sj * h[j]), av = -(sj * w0[j]), awh = kxi::dot3(w0, h);
      const kxNum det = B * sj * sj - E * E;
      if (std::fabs(det) < kxMINVAL) {
        continue;
      }
      kxNum u = (av * B - awh * E) / det, tt;
      if (u > 1) {
        u = 1;
        tt = (awh - E) / B;
      } else if (u < -1) {
        u = -1;
        tt = (awh + E) / B;
      } else {
        tt = (sj * sj * awh - av * E) / det;
      }
      if (tt > 1) {
        tt = 1;
        u = clamp1((av - E) / (sj * sj));
      } else if (tt < -1) {
        tt = -1;
        u = clamp1((av + E) / (sj * sj));
      }
      kxNum dd[3];
      kxi::addScl3(dd, w0, h, -tt);
      dd[j] += u * sj;
      const kxNum sq = kxi::dot3(dd, dd);
      if (sq < best - kxMINVAL) {
        best = sq;
        t = tt;
        ubest = u;
        feature = (u > -1 && u < 1) ? kEdgeInterior : kCorner;
        edgeAxis = j;
        edgeBits = (k & 1 ? 1 << i1 : 0) | (k & 2 ? 1 << i2 : 0);
      }
    }
  }

  // A second segment parameter t + delta, where the capsule leaves the face
  // region of the first contact.
  bool second = false;
  kxNum delta = 0;
  if (feature == kOverFace) {
    const kxNum dir = tEnd == -1 ? 1 : -1;
    kxNum step = 2;
    for (int i = 0; i < 3; i++) {
      if (i == face || h[i] == 0) {
        continue;
      }
      const kxNum xi = p[i] + t * h[i];
      for (kxNum plane : {-s[i], s[i]}) {
        const kxNum tau = (plane - xi) / (dir * h[i]);
        if (tau > 0 && tau < step) {
          step = tau;
        }
      }
    }
    delta = dir * step;
    second = true;
  } else if (feature == kEdgeInterior) {
    const int j = edgeAxis;
    const int G = (edgeBits ^ F) & ~(1 << j) & 7;
    if (G == 1 || G == 2 || G == 4) {
      const int P = j == 0 ? 1 : (j == 1 ? 2 : 0);
      const int Q = j == 0 ? 2 : (j == 1 ? 0 : 1);
      const int D = std::fabs(a[Q]) < std::fabs(a[P]) ? Q : P;
      const int O = D == P ? Q : P;
      const bool flag = !(G & (1 << O));
      const kxNum E1 = kxi::min(ratio(2 * s[O], std::fabs(h[O])), flag ? t + 1 : 1 - t);
      const bool jClear = !(F & (1 << j));
      const kxNum E2 = (flag != jClear ? ubest + 1 : 1 - ubest) * ratio(s[j], std::fabs(h[j]));
      delta = kxi::min(E1, E2);
      if (flag) {
        delta = -delta;
      }
      second = true;
    }
  } else if (feature == kCorner) {
    const int corner = edgeBits | (ubest > 0 ? 1 << edgeAxis : 0);
    int x = corner ^ F;
    if (x != 0 && x != 7) {
      kxNum E, G, sgn;
      if (x == 3 || x == 5 || x == 6) {
        x = 7 - x;
        E = t + 1;
        G = 1 - t;
        sgn = -1;
      } else {
        E = 1 - t;
        G = t + 1;
        sgn = 1;
      }
      const int H = x == 1 ? 0 : (x == 2 ? 1 : 2);
      const int Dx = H == 0 ? 1 : (H == 1 ? 2 : 0);
      const int Ix = H == 0 ? 2 : (H == 1 ? 0 : 1);
      if (a[H] * a[H] > 0.5) {
        delta = sgn * kxi::min(ratio(2 * s[H], std::fabs(h[H])), E);
      } else {
        delta = -sgn * kxi::min(ratio(2 * s[Ix], std::fabs(h[Ix])),
                                kxi::min(ratio(2 * s[Dx], std::fabs(h[Dx])), G));
      }
      second = true;
    }
  }

  // Sphere-box contacts at the chosen segment points, back in world axes.
  int n = 0;
  for (int k = 0; k < (second ? 2 : 1); k++) {
    kxNum local[3], world[3];
    kxi::addScl3(local, p, h, k ? t + delta : t);
    kxi::rotVecMat(world, local, R);
    kxi::addTo3(world, c);
    n = sphereBox(con, n, world, r, c, R, s, margin);
  }
  return n;
}

//---------------------------------- box-box -----------------------------------

namespace {

struct Box {
  const kxNum* c;  // centre
  const kxNum* R;  // rotation, columns are the axes
  const kxNum* s;  // half-sizes
};

void column(kxNum res[3], const kxNum R[9], int i) {
  res[0] = R[i];
  res[1] = R[3 + i];
  res[2] = R[6 + i];
}

kxNum signOf(kxNum x) {
  return x >= 0 ? 1 : -1;
}

// A contact at p (reference frame) of height h above the reference face:
// midway between the incident point and the face, in world coordinates.
int putFaceContact(kxContact* con, int n, const Box& ref, int a, kxNum sigma, const kxNum p[3],
                   kxNum h, const kxNum normal[3]) {
  kxNum local[3], pos[3];
  kxi::copy3(local, p);
  local[a] -= sigma * h / 2;
  kxi::rotVecMat(pos, local, ref.R);
  kxi::addTo3(pos, ref.c);
  return kx_putContact(con, n, h, pos, normal);
}

// Incident face against the reference face (outward local normal sigma e_a
// of ref); vert is the incident quadrilateral in the reference frame, in
// cycle order, the deepest vertex first. The quadrilateral is clipped to
// the reference rectangle and the clipped polygon reduced to at most four
// points: all its vertices when it has four or fewer, else for each
// quadrant direction of the face's frame the vertex reaching furthest.
// Nearly parallel faces clip to polygons with clusters of close vertices
// whose number and order change under rounding; the extreme vertices move
// continuously with the pose instead and depend on the geometry alone.
// The points are ordered by angle about their centroid, so that the
// warm start, which matches rows by their place, finds each force at its
// point. The deepest vertex joins as a fifth point only when it is deeper
// than every chosen one by more than a millionth of the polygon's extent,
// which near-level faces never are; a deepest incident vertex beyond the
// rectangle touches nothing and is left out.
int faceManifold(kxContact* con, const Box& ref, int a, kxNum sigma, const kxNum vert[4][3],
                 const kxNum normal[3], kxNum margin) {
  const int b1 = (a + 1) % 3, b2 = (a + 2) % 3;
  constexpr int kCap = 16;
  kxNum poly[kCap][3], clipped[kCap][3];
  int np = 4;
  for (int v = 0; v < 4; v++) {
    kxi::copy3(poly[v], vert[v]);
  }

  // Sutherland-Hodgman against the four sides, a crossing put exactly on
  // its side line.
  for (int side = 0; side < 4 && np > 0; side++) {
    const int axis = side < 2 ? b1 : b2;
    const kxNum sgn = side % 2 ? 1 : -1, lim = ref.s[axis];
    int nc = 0;
    for (int i = 0; i < np; i++) {
      const kxNum* p = poly[i];
      const kxNum* q = poly[(i + 1) % np];
      const kxNum dp = sgn * p[axis] - lim, dq = sgn * q[axis] - lim;
      if (dp <= 0 && nc < kCap) {
        kxi::copy3(clipped[nc++], p);
      }
      if (((dp < 0 && dq > 0) || (dp > 0 && dq < 0)) && nc < kCap) {
        const kxNum t = dp / (dp - dq);
        for (int k = 0; k < 3; k++) {
          clipped[nc][k] = p[k] + t * (q[k] - p[k]);
        }
        clipped[nc][axis] = sgn * lim;
        nc++;
      }
    }
    np = nc;
    for (int i = 0; i < np; i++) {
      kxi::copy3(poly[i], clipped[i]);
    }
  }

  // No overlap with the rectangle: the deepest incident vertex alone.
  if (np == 0) {
    const kxNum h = sigma * vert[0][a] - ref.s[a];
    return h > margin ? 0 : putFaceContact(con, 0, ref, a, sigma, vert[0], h, normal);
  }

  // Close neighbours along the polygon merge into the deeper one.
  kxNum lo[2] = {poly[0][b1], poly[0][b2]}, hi[2] = {lo[0], lo[1]};
  for (int i = 1; i < np; i++) {
    for (int k = 0; k < 2; k++) {
      const kxNum x = poly[i][k ? b2 : b1];
      lo[k] = kxi::min(lo[k], x);
      hi[k] = kxi::max(hi[k], x);
    }
  }
  const kxNum extent = kxi::max(hi[0] - lo[0], hi[1] - lo[1]);
  const kxNum close2 = 1e-4 * extent * extent;  // (1% of the extent)^2
  auto dist2 = [&](const kxNum* p, const kxNum* q) {
    const kxNum du = p[b1] - q[b1], dv = p[b2] - q[b2];
    return du * du + dv * dv;
  };
  int nk = 0;
  for (int i = 0; i < np; i++) {
    if (nk > 0 && dist2(poly[nk - 1], poly[i]) < close2) {
      if (sigma * poly[i][a] < sigma * poly[nk - 1][a]) {
        kxi::copy3(poly[nk - 1], poly[i]);
      }
    } else {
      kxi::copy3(poly[nk++], poly[i]);
    }
  }
  if (nk > 1 && dist2(poly[nk - 1], poly[0]) < close2) {
    if (sigma * poly[nk - 1][a] < sigma * poly[0][a]) {
      kxi::copy3(poly[0], poly[nk - 1]);
    }
    nk--;
  }
  np = nk;

  kxNum h[kCap];
  int deepest = 0;
  for (int i = 0; i < np; i++) {
    h[i] = sigma * poly[i][a] - ref.s[a];
    if (h[i] < h[deepest]) {
      deepest = i;
    }
  }

  // Up to four vertices all count; of more, the extreme vertex of each
  // quadrant direction (the first on ties).
  static const kxNum kDir[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  int pick[5], npick = 0;
  if (np <= 4) {
    for (int i = 0; i < np; i++) {
      pick[npick++] = i;
    }
  } else {
    for (int k = 0; k < 4; k++) {
      int best = 0;
      kxNum reach = kDir[k][0] * poly[0][b1] + kDir[k][1] * poly[0][b2];
      for (int i = 1; i < np; i++) {
        const kxNum r = kDir[k][0] * poly[i][b1] + kDir[k][1] * poly[i][b2];
        if (r > reach) {
          reach = r;
          best = i;
        }
      }
      bool dup = false;
      for (int j = 0; j < npick; j++) {
        dup = dup || pick[j] == best;
      }
      if (!dup) {
        pick[npick++] = best;
      }
    }
  }

  // Order by angle about the points' centroid, counter-clockwise from the
  // -b1 direction: (-,-), (+,-), (+,+), (-,+) for a nearly aligned
  // rectangle, whichever vertex came first.
  kxNum cu = 0, cv = 0;
  for (int j = 0; j < npick; j++) {
    cu += poly[pick[j]][b1] / npick;
    cv += poly[pick[j]][b2] / npick;
  }
  kxNum angle[5];
  for (int j = 0; j < npick; j++) {
    // Monotone stand-in for the angle from -b1, in [0, 4).
    const kxNum du = poly[pick[j]][b1] - cu, dv = poly[pick[j]][b2] - cv;
    const kxNum l1 = std::fabs(du) + std::fabs(dv);
    const kxNum t = l1 > 0 ? du / l1 : 0;
    angle[j] = dv <= 0 ? 1 + t : 3 - t;
  }
  for (int j = 1; j < npick; j++) {
    for (int i = j; i > 0 && angle[i] < angle[i - 1]; i--) {
      std::swap(angle[i], angle[i - 1]);
      std::swap(pick[i], pick[i - 1]);
    }
  }

  // The deepest vertex, when clearly deeper than every chosen point, last.
  kxNum shallowest = h[pick[0]];
  for (int j = 1; j < npick; j++) {
    shallowest = kxi::min(shallowest, h[pick[j]]);
  }
  if (h[deepest] < shallowest - 1e-6 * extent) {
    pick[npick++] = deepest;
  }

  int n = 0;
  for (int j = 0; j < npick; j++) {
    if (h[pick[j]] <= margin) {
      n = putFaceContact(con, n, ref, a, sigma, poly[pick[j]], h[pick[j]], normal);
    }
  }
  return n;
}

// Face axis chosen: the face of ref with outward local normal sigma e_a
// against box inc; normal is the world contact normal (box 1 to box 2).
int faceContacts(kxContact* con, const Box& ref, const Box& inc, int a, kxNum sigma,
                 const kxNum normal[3], kxNum margin) {
  // The incident box in the reference frame: centre and axes.
  kxNum diff[3], ci[3], A[3][3];
  kxi::sub3(diff, inc.c, ref.c);
  kxi::rotVecMatT(ci, diff, ref.R);
  for (int i = 0; i < 3; i++) {
    kxNum col[3];
    column(col, inc.R, i);
    kxi::rotVecMatT(A[i], col, ref.R);
  }

  // Deepest incident vertex against the reference normal, and the axes
  // nearly parallel to the face along which the incident feature extends.
  kxNum deepest[3], centre[3], half[2][3];
  int nfree = 0;
  kxi::copy3(deepest, ci);
  for (int i = 0; i < 3; i++) {
    const kxNum comp = sigma * A[i][a];
    kxi::addToScl3(deepest, A[i], (comp > 0 ? -1 : 1) * inc.s[i]);
  }
  kxi::copy3(centre, deepest);
  for (int i = 0; i < 3; i++) {
    const kxNum comp = sigma * A[i][a];
    if (std::fabs(comp) < 0.5 && nfree < 2) {
      kxi::scl3(half[nfree], A[i], inc.s[i]);
      kxi::addToScl3(centre, half[nfree], comp > 0 ? 1 : -1);
      // Orient the half-vector so that centre + half is the deepest vertex.
      if (comp > 0) {
        kxi::scl3(half[nfree], half[nfree], -1);
      }
      nfree++;
    }
  }

  // Feature vertices in cycle order, the deepest first.
  kxNum vert[4][3];
  int nvert = 1;
  kxi::copy3(vert[0], deepest);
  if (nfree == 1) {
    kxi::addScl3(vert[1], centre, half[0], -1);
    nvert = 2;
  } else if (nfree == 2) {
    const kxNum sg[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
    for (int v = 1; v < 4; v++) {
      kxi::addScl3(vert[v], centre, half[0], sg[v][0]);
      kxi::addToScl3(vert[v], half[1], sg[v][1]);
    }
    nvert = 4;
  }

  const int b1 = (a + 1) % 3, b2 = (a + 2) % 3;
  const kxNum U = ref.s[b1], V = ref.s[b2];
  int n = 0;
  auto candidate = [&](const kxNum p[3]) {
    const kxNum h = sigma * p[a] - ref.s[a];
    if (h > margin) {
      return;
    }
    kxNum local[3], pos[3];
    kxi::copy3(local, p);
    local[a] -= sigma * h / 2;
    kxi::rotVecMat(pos, local, ref.R);
    kxi::addTo3(pos, ref.c);
    n = kx_putContact(con, n, h, pos, normal);
  };

  if (nfree == 2) {
    return faceManifold(con, ref, a, sigma, vert, normal, margin);
  }

  // a. Crossings of the feature's edge with the lines bounding the face.
  if (nvert == 2) {
    const kxNum* p0 = vert[0];
    const kxNum* p1 = vert[1];
    for (int dim = 0; dim < 2; dim++) {
      const int across = dim ? b2 : b1, along = dim ? b1 : b2;
      const kxNum lim = dim ? V : U, other = dim ? U : V;
      const kxNum du = p1[across] - p0[across];
      if (std::fabs(du) <= kxMINVAL) {
        continue;
      }
      for (kxNum line : {-lim, lim}) {
        const kxNum t = (line - p0[across]) / du;
        if (t < 0 || t > 1) {
          continue;
        }
        kxNum p[3];
        for (int i = 0; i < 3; i++) {
          p[i] = p0[i] + t * (p1[i] - p0[i]);
        }
        if (p[along] >= -other && p[along] <= other) {
          candidate(p);
        }
      }
    }
  }

  // c. Feature vertices inside the face; the deepest vertex always.
  for (int v = 0; v < nvert; v++) {
    if (v == 0 || (std::fabs(vert[v][b1]) < U && std::fabs(vert[v][b2]) < V)) {
      candidate(vert[v]);
    }
  }
  return n;
}

// The two other axes of an axis, in the order the edge case uses.
void otherAxes(int axis, int* first, int* second) {
  static const int table[3][2] = {{1, 2}, {0, 2}, {1, 0}};
  *first = table[axis][0];
  *second = table[axis][1];
}

// Edge axis chosen: edge k of box 1 against edge l of box 2 along the unit
// world normal n (box 1 to box 2).
int edgeContacts(kxContact* con, const Box& b1, const Box& b2, int k, int l, const kxNum n[3],
                 const kxNum rot[9], kxNum margin) {
  kxNum n1[3], n2[3];
  kxi::rotVecMatT(n1, n, b1.R);
  kxi::rotVecMatT(n2, n, b2.R);

  // Reference face of box 1 beside its selected edge.
  int ca, cb;
  otherAxes(k, &ca, &cb);
  const int c = std::fabs(rot[3 * ca + l]) < std::fabs(rot[3 * cb + l]) ? ca : cb;
  const int r = 3 - k - c;
  kxNum nf[3], xk[3], xr[3];
  column(nf, b1.R, c);
  kxi::scl3(nf, nf, signOf(n1[c]));
  column(xk, b1.R, k);
  column(xr, b1.R, r);
  const kxNum U = b1.s[k], V = b1.s[r];

  // Incident face of box 2 beside its selected edge.
  int ba, bb;
  otherAxes(l, &ba, &bb);
  const int b = std::fabs(rot[3 * k + ba]) < std::fabs(rot[3 * k + bb]) ? ba : bb;
  const int bo = 3 - l - b;
  kxNum F[3], xl[3], xo[3];
  column(F, b2.R, b);
  kxi::scl3(F, F, signOf(-n2[b]) * b2.s[b]);
  kxi::addTo3(F, b2.c);
  column(xl, b2.R, l);
  column(xo, b2.R, bo);

  const kxNum nz = kxi::dot3(n, nf);
  if (std::fabs(nz) < kxMINVAL) {
    return 0;
  }

  // Parallelogram corners: world point, projected coordinates (u, v) on the
  // reference face and distance z / nz along n.
  const kxNum sg[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  kxNum Q[4][3], qu[4], qv[4], qd[4], qz[4];
  for (int i = 0; i < 4; i++) {
    kxi::addScl3(Q[i], F, xl, sg[i][0] * b2.s[l]);
    kxi::addToScl3(Q[i], xo, sg[i][1] * b2.s[bo]);
    kxNum rel[3], proj[3];
    kxi::sub3(rel, Q[i], b1.c);
    qz[i] = kxi::dot3(rel, nf) - b1.s[c];
    qd[i] = qz[i] / nz;
    kxi::addScl3(proj, rel, n, -qd[i]);
    qu[i] = kxi::dot3(proj, xk);
    qv[i] = kxi::dot3(proj, xr);
  }

  int ncon = 0;
  auto onFace = [&](kxNum res[3], kxNum u, kxNum v) {
    kxi::addScl3(res, b1.c, nf, b1.s[c]);
    kxi::addToScl3(res, xk, u);
    kxi::addToScl3(res, xr, v);
  };

  // i. Crossings of the parallelogram's edges with the face's bounding lines.
  for (int e = 0; e < 4; e++) {
    const int e1 = (e + 1) % 4;
    for (int dim = 0; dim < 2; dim++) {
      const kxNum* acr = dim ? qv : qu;
      const kxNum* alo = dim ? qu : qv;
      const kxNum lim = dim ? V : U, other = dim ? U : V;
      const kxNum du = acr[e1] - acr[e];
      if (std::fabs(du) <= kxMINVAL) {
        continue;
      }
      for (kxNum line : {-lim, lim}) {
        const kxNum t = (line - acr[e]) / du;
        if (t < 0 || t > 1) {
          continue;
        }
        const kxNum o = alo[e] + t * (alo[e1] - alo[e]);
        const kxNum dist = qd[e] + t * (qd[e1] - qd[e]);
        if (o < -other || o > other || dist > margin) {
          continue;
        }
        kxNum p[3], pos[3];
        for (int i = 0; i < 3; i++) {
          p[i] = Q[e][i] + t * (Q[e1][i] - Q[e][i]);
        }
        kxi::addScl3(pos, p, n, -dist / 2);
        ncon = kx_putContact(con, ncon, dist, pos, n);
      }
    }
  }
  const int nedges = ncon;

  // ii. Corners of the reference face, located in the parallelogram.
  const kxNum e1u = qu[1] - qu[0], e1v = qv[1] - qv[0];
  const kxNum e2u = qu[3] - qu[0], e2v = qv[3] - qv[0];
  const kxNum det = e1u * e2v - e1v * e2u;
  if (std::fabs(det) > kxMINVAL) {
    for (int i = 0; i < 4; i++) {
      const kxNum cu = sg[i][0] * U, cv = sg[i][1] * V;
      const kxNum ru = cu - qu[0], rv = cv - qv[0];
      const kxNum alpha = (ru * e2v - rv * e2u) / det;
      const kxNum beta = (e1u * rv - e1v * ru) / det;
      const bool ina = alpha >= 0 && alpha <= 1, inb = beta >= 0 && beta <= 1;
      if (!(ina && inb) && !(nedges == 0 && (ina || inb))) {
        continue;
      }
      const kxNum ca1 = alpha < 0 ? 0 : (alpha > 1 ? 1 : alpha);
      const kxNum cb1 = beta < 0 ? 0 : (beta > 1 ? 1 : beta);
      kxNum partner[3], corner[3], rel[3], diff[3], pos[3];
      for (int j = 0; j < 3; j++) {
        partner[j] = Q[0][j] + ca1 * (Q[1][j] - Q[0][j]) + cb1 * (Q[3][j] - Q[0][j]);
      }
      onFace(corner, cu, cv);
      kxi::sub3(rel, partner, b1.c);
      const kxNum zp = kxi::dot3(rel, nf) - b1.s[c];
      kxi::sub3(diff, partner, corner);
      const kxNum sq = kxi::dot3(diff, diff);
      if (zp <= 0 || sq <= margin * margin) {
        kxi::add3(pos, partner, corner);
        kxi::scl3(pos, pos, 0.5);
        ncon = kx_putContact(con, ncon, zp < 0 ? -std::sqrt(sq) : std::sqrt(sq), pos, n);
      }
    }
  }
  const int nfaces = ncon - nedges;

  // iii. Corners of the incident face, by their projections.
  for (int i = 0; i < 4; i++) {
    const bool inu = qu[i] >= -U && qu[i] <= U, inv = qv[i] >= -V && qv[i] <= V;
    if (!(inu && inv) && !(nedges == 0 && (inu || inv)) && !(nedges == 0 && nfaces == 0)) {
      continue;
    }
    const kxNum eu = kxi::max(0, std::fabs(qu[i]) - U), ev = kxi::max(0, std::fabs(qv[i]) - V);
    const kxNum sq = eu * eu + ev * ev + qd[i] * qd[i];
    if (qz[i] <= 0 || sq <= margin * margin) {
      kxNum clamped[3], pos[3];
      onFace(clamped, kxi::max(-U, kxi::min(U, qu[i])), kxi::max(-V, kxi::min(V, qv[i])));
      kxi::add3(pos, Q[i], clamped);
      kxi::scl3(pos, pos, 0.5);
      ncon = kx_putContact(con, ncon, qz[i] < 0 ? -std::sqrt(sq) : std::sqrt(sq), pos, n);
    }
  }
  return ncon;
}

}  // namespace

int kx_collideBoxBox(const kxModel* m, const kxData* d, kxContact* con, int g1, int g2,
                     kxNum margin) {
  if (m->opt.enableflags & kxENBL_BOXCONVEX) {
    return kx_collideConvex(m, d, con, g1, g2, margin);
  }
  const Box box1 = {d->geom_xpos + 3 * g1, d->geom_xmat + 9 * g1, m->geom_size + 3 * g1};
  const Box box2 = {d->geom_xpos + 3 * g2, d->geom_xmat + 9 * g2, m->geom_size + 3 * g2};
  const kxNum *s1 = box1.s, *s2 = box2.s;

  // rot(i, j) = x1_i . x2_j; p1: centre of box 2 in box 1 axes, p2: the same
  // offset in box 2 axes. Row j of rot serves box 1's face axis j: rows are
  // formed as those axes are tested, the axis along which box 2's centre
  // lies furthest out first, so that neighbours apart along a face axis
  // leave after one row. Each sum starts from +0 and takes the rows of R1
  // and R2 in order (products with a zero factor add nothing to a sum that
  // is never -0), as the general product forms it.
  const kxNum *R1 = box1.R, *R2 = box2.R;
  kxNum rot[9], diff[3], p1[3], p2[3];
  kxi::sub3(diff, box2.c, box1.c);
  kxi::rotVecMatT(p1, diff, box1.R);
  int order[3] = {0, 1, 2};
  for (int a = 1; a < 3; a++) {
    for (int b = a; b > 0 && std::fabs(p1[order[b]]) - s1[order[b]] >
                                 std::fabs(p1[order[b - 1]]) - s1[order[b - 1]];
         b--) {
      std::swap(order[b], order[b - 1]);
    }
  }
  kxNum over1[3], over2[3];
  for (int t = 0; t < 3; t++) {
    const int j = order[t];
    for (int l = 0; l < 3; l++) {
      kxNum sum = 0;
      sum += R1[j] * R2[l];
      sum += R1[3 + j] * R2[3 + l];
      sum += R1[6 + j] * R2[6 + l];
      rot[3 * j + l] = sum;
    }
    // Face axis j of box 1.
    kxNum rad2 = 0;
    for (int i = 0; i < 3; i++) {
      rad2 += s2[i] * std::fabs(rot[3 * j + i]);
    }
    over1[j] = s1[j] + rad2 - std::fabs(p1[j]);
    if (over1[j] < -margin) {
      return 0;
    }
  }
  kxi::rotVecMatT(p2, diff, box2.R);
  for (int j = 0; j < 3; j++) {
    kxNum rad1 = 0;
    for (int i = 0; i < 3; i++) {
      rad1 += s1[i] * std::fabs(rot[3 * i + j]);
    }
    over2[j] = s2[j] + rad1 - std::fabs(p2[j]);
    if (over2[j] < -margin) {
      return 0;
    }
  }
  kxNum best = 3 * (s1[0] + s1[1] + s1[2] + s2[0] + s2[1] + s2[2]) + margin;
  int code = -1;
  kxNum edgeAxis[3] = {0, 0, 0};
  for (int j = 0; j < 3; j++) {
    if (over1[j] < best) {
      best = over1[j];
      code = p1[j] >= 0 ? j : j + 3;
    }
    if (over2[j] < best) {
      best = over2[j];
      code = p2[j] >= 0 ? 6 + j : 9 + j;
    }
  }
  // An edge axis must beat the face axes clearly. Of nearly parallel faces
  // the overlap has its minimum at a face normal, but an edge cross product
  // lying almost along that normal (x1 x y2 of two stacked boxes) ties with
  // it to rounding and would otherwise take the contact now and then.
  const kxNum edgeBias = 1e-9 * (s1[0] + s1[1] + s1[2] + s2[0] + s2[1] + s2[2]);
  for (int k = 0; k < 3; k++) {
    for (int l = 0; l < 3; l++) {
      // x1_k x x2_l in box 1 axes.
      const kxNum ek[3] = {kxNum(k == 0), kxNum(k == 1), kxNum(k == 2)};
      const kxNum cl[3] = {rot[l], rot[3 + l], rot[6 + l]};
      kxNum ax[3];
      kxi::cross(ax, ek, cl);
      const kxNum len = kxi::norm3(ax);
      if (len < kxMINVAL) {
        continue;
      }
      kxi::scl3(ax, ax, 1 / len);
      kxNum rad1 = 0, rad2 = 0;
      for (int i = 0; i < 3; i++) {
        rad1 += s1[i] * std::fabs(ax[i]);
        const kxNum cj[3] = {rot[i], rot[3 + i], rot[6 + i]};
        rad2 += s2[i] * std::fabs(kxi::dot3(ax, cj));
      }
      const kxNum proj = kxi::dot3(ax, p1);
      const kxNum overlap = rad1 + rad2 - std::fabs(proj);
      if (overlap < -margin) {
        return 0;
      }
      if (overlap < best - edgeBias) {
        best = overlap;
        code = 12 + 3 * k + l;
        kxi::scl3(edgeAxis, ax, proj < 0 ? -1 : 1);
      }
    }
  }
  if (code < 0) {
    return 0;
  }

  kxNum normal[3];
  if (code < 6) {
    const int a = code % 3;
    const kxNum sigma = code < 3 ? 1 : -1;
    column(normal, box1.R, a);
    kxi::scl3(normal, normal, sigma);
    return faceContacts(con, box1, box2, a, sigma, normal, margin);
  }
  if (code < 12) {
    // Box 1 lies on the negative side of box 2 for codes 6 to 8.
    const int a = code % 3;
    const kxNum sigma = code < 9 ? -1 : 1;
    column(normal, box2.R, a);
    kxi::scl3(normal, normal, -sigma);
    return faceContacts(con, box2, box1, a, sigma, normal, margin);
  }
  kxi::rotVecMat(normal, edgeAxis, box1.R);
  return edgeContacts(con, box1, box2, (code - 12) / 3, (code - 12) % 3, normal, rot, margin);
}
