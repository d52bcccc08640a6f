// Height field against a convex geom: the cells under the geom's bounding
// box are split into triangular prisms, each tested by the convex query.
// Everything is done in the height field's frame with a local copy of the
// geom's pose.
#include <cmath>

#include "collision/collision.h"
#include "util_inline.h"

namespace {

// Three surface points raised by the margin on top, and the same points at
// the base below.
struct Prism {
  kxNum v[6][3];
};

void prismSupport(const void* object, const ccd_vec3_t* dir, ccd_vec3_t* res) {
  const Prism* p = static_cast<const Prism*>(object);
  const int first = dir->v[2] >= 0 ? 0 : 3;
  int best = first;
  kxNum bestdot = -1e300;
  for (int i = first; i < first + 3; i++) {
    const kxNum dv = p->v[i][0] * dir->v[0] + p->v[i][1] * dir->v[1] + p->v[i][2] * dir->v[2];
    if (dv > bestdot) {
      bestdot = dv;
      best = i;
    }
  }
  for (int i = 0; i < 3; i++) {
    res->v[i] = p->v[best][i];
  }
}

void prismCenter(const void* object, ccd_vec3_t* res) {
  const Prism* p = static_cast<const Prism*>(object);
  for (int i = 0; i < 3; i++) {
    res->v[i] = 0;
    for (int k = 0; k < 6; k++) {
      res->v[i] += p->v[k][i];
    }
    res->v[i] /= 6;
  }
}

void firstDirZ(const void*, const void*, ccd_vec3_t* dir) {
  dir->v[0] = 0;
  dir->v[1] = 0;
  dir->v[2] = 1;
}

// Index range [lo, hi] of the samples covering [a, b] on an axis of half
// extent half with count samples, clamped before any conversion to int.
void sampleRange(kxNum a, kxNum b, kxNum half, int count, int* lo, int* hi) {
  const kxNum scale = (count - 1) / (2 * half);
  const kxNum l = std::floor((half + a) * scale), h = std::ceil((half + b) * scale);
  *lo = l > 0 ? (l < count - 1 ? static_cast<int>(l) : count - 1) : 0;
  *hi = h < count - 1 ? (h > 0 ? static_cast<int>(h) : 0) : count - 1;
}

}  // namespace

int kx_collideHField(const kxModel* m, const kxData* d, kxContact* con, int g1, int g2,
                     kxNum margin) {
  const int hid = m->geom_dataid[g1];
  const int nrow = m->hfield_nrow[hid], ncol = m->hfield_ncol[hid];
  // A field needs two samples in each direction to span a cell.
  if (nrow < 2 || ncol < 2) {
    return 0;
  }
  const kxNum* size = m->hfield_size + 4 * hid;
  const kxNum sx = size[0], sy = size[1], sz = size[2], base = size[3];
  const float* data = m->hfield_data + m->hfield_adr[hid];
  const kxNum* ph = d->geom_xpos + 3 * g1;
  const kxNum* Rh = d->geom_xmat + 9 * g1;
  const kxNum r = m->geom_rbound[g2];

  // Bounding sphere of the geom in the field's frame.
  kxNum diff[3], q[3];
  kxi::sub3(diff, d->geom_xpos + 3 * g2, ph);
  kxi::rotVecMatT(q, diff, Rh);
  const kxNum reach = r + margin;
  if (sx < q[0] - reach || -sx > q[0] + reach || sy < q[1] - reach || -sy > q[1] + reach ||
      sz < q[2] - reach || -base > q[2] + reach) {
    return 0;
  }

  // The geom as a support object in the field's frame, and its box there.
  kxccdObject obj;
  obj.m = m;
  obj.geom = g2;
  obj.margin = 0;
  kxi::copy3(obj.pos, q);
  kxi::mulMatTMat(obj.mat, Rh, d->geom_xmat + 9 * g2, 3, 3, 3);
  kxNum lo[3], hi[3];
  for (int i = 0; i < 3; i++) {
    ccd_vec3_t dir = {{0, 0, 0}}, p;
    dir.v[i] = 1;
    kxccd_support(&obj, &dir, &p);
    hi[i] = p.v[i];
    dir.v[i] = -1;
    kxccd_support(&obj, &dir, &p);
    lo[i] = p.v[i];
  }
  if (lo[0] - margin > sx || hi[0] + margin < -sx || lo[1] - margin > sy || hi[1] + margin < -sy ||
      lo[2] - margin > sz || -base > hi[2] + margin) {
    return 0;
  }
  obj.margin = margin;
  const kxNum zlow = lo[2] - margin / 2;

  int cmin, cmax, rmin, rmax;
  sampleRange(lo[0], hi[0], sx, ncol, &cmin, &cmax);
  sampleRange(lo[1], hi[1], sy, nrow, &rmin, &rmax);
  const kxNum dx = 2 * sx / (ncol - 1), dy = 2 * sy / (nrow - 1);

  // A triangle strip along each row: points (r + 1, c) and (r, c) in turn,
  // each new point closing a triangle with the previous two.
  int n = 0;
  Prism prism{};
  for (int row = rmin; row < rmax && n < kxMAXPAIRCON; row++) {
    int count = 0;
    for (int col = cmin; col <= cmax && n < kxMAXPAIRCON; col++) {
      for (int k = 0; k < 2 && n < kxMAXPAIRCON; k++) {
        const int rr = row + 1 - k;
        for (int v = 0; v < 2; v++) {
          for (int i = 0; i < 3; i++) {
            prism.v[v][i] = prism.v[v + 1][i];
            prism.v[v + 3][i] = prism.v[v + 4][i];
          }
        }
        const kxNum x = col * dx - sx, y = rr * dy - sy;
        prism.v[2][0] = prism.v[5][0] = x;
        prism.v[2][1] = prism.v[5][1] = y;
        prism.v[2][2] = data[rr * ncol + col] * sz + margin;
        prism.v[5][2] = -base;
        if (++count < 3) {
          continue;
        }
        // Prisms wholly below the geom, as the query sees it (inflated by
        // half the margin), cannot touch it.
        if (prism.v[0][2] < zlow && prism.v[1][2] < zlow && prism.v[2][2] < zlow) {
          continue;
        }
        kxNum depth, dir[3], pos[3];
        if (!kx_mprPenetration(m, &prism, &obj, prismSupport, prismCenter, firstDirZ, &depth, dir,
                               pos)) {
          continue;
        }
        kxNum normal[3], wpos[3];
        kxi::rotVecMat(normal, dir, Rh);
        kxi::rotVecMat(wpos, pos, Rh);
        kxi::addTo3(wpos, ph);
        n = kx_putContact(con, n, -depth, wpos, normal);
      }
    }
  }
  return n;
}
