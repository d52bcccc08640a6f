// Sweep-and-prune broad phase over bodies: every body gets the box of its
// geoms' bounding spheres in the world axes, the boxes are swept along the
// axis of the widest spread of the geom positions and tested on the other
// two.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "collision/collision.h"
#include "stack.h"
#include "util_inline.h"

namespace {

// One end of a body's interval on the sweep axis as one integer key: the
// bits of the float bound, mapped so that integer order is float order,
// then the end (0 lower, 1 upper), then the body. Ascending keys put lower ends first at equal
// bounds, so that touching intervals overlap, then order by body, so that
// the order never depends on the sort; one integer compare does all three.
uint64_t sweepKey(float bound, int body, int upper) {
  // +0 for -0: the two bounds are equal.
  const float f = bound + 0.0f;
  uint32_t u;
  std::memcpy(&u, &f, sizeof(u));
  u = (u & 0x80000000u) ? ~u : (u | 0x80000000u);
  return (static_cast<uint64_t>(u) << 32) | (static_cast<uint64_t>(upper) << 31) |
         static_cast<uint32_t>(body);
}

// Float keys that never move an interval inwards; a NaN bound (a bad pose)
// becomes unbounded, so that the sort always sees an ordering.
float lowerKey(kxNum x) {
  if (std::isnan(x)) {
    return -HUGE_VALF;
  }
  float f = static_cast<float>(x);
  return static_cast<kxNum>(f) > x ? std::nextafter(f, -HUGE_VALF) : f;
}
float upperKey(kxNum x) {
  if (std::isnan(x)) {
    return HUGE_VALF;
  }
  float f = static_cast<float>(x);
  return static_cast<kxNum>(f) < x ? std::nextafter(f, HUGE_VALF) : f;
}

int64_t encode(int b1, int b2) {
  return (static_cast<int64_t>(b1) << 32) + b2;
}

// Margin added to the bound of geom g: at least the margin of every
// automatic pair of g (the larger geom margin of the two, or the override),
// never negative so that the two grown bounds cover the pair's margin.
kxNum boundMargin(const kxModel* m, int g) {
  const kxNum margin = (m->opt.enableflags & kxENBL_OVERRIDE) ? m->opt.o_margin : m->geom_margin[g];
  return margin > 0 ? margin : 0;
}

// Pairs (b1 << 32) + b2, all distinct, in increasing order. Many pairs,
// where the free end of the buffer holds a copy, take two stable counting
// passes (by b2, then by b1) in linear time; else an in-place sort, which
// is cheaper for a few. count takes nbody ints.
void sortPairs(int64_t* pairs, int npairs, int maxpairs, int* count, int nbody) {
  if (npairs <= 64 || maxpairs - npairs < npairs) {
    std::sort(pairs, pairs + npairs);
    return;
  }
  int64_t* tmp = pairs + npairs;
  for (int pass = 0; pass < 2; pass++) {
    const int64_t* from = pass ? tmp : pairs;
    int64_t* to = pass ? pairs : tmp;
    const int shift = pass ? 32 : 0;
    std::memset(count, 0, sizeof(int) * static_cast<size_t>(nbody));
    for (int i = 0; i < npairs; i++) {
      count[(from[i] >> shift) & 0xffffffff]++;
    }
    int start = 0;
    for (int b = 0; b < nbody; b++) {
      const int c = count[b];
      count[b] = start;
      start += c;
    }
    for (int i = 0; i < npairs; i++) {
      to[count[(from[i] >> shift) & 0xffffffff]++] = from[i];
    }
  }
}

}  // namespace

size_t kx_broadphaseWork(const kxModel* m) {
  const size_t nbody = static_cast<size_t>(m->nbody);
  // Sweep entries (one kxNum each), the active list and each body's place
  // in it (ints), the active bodies' bounds on the two other axes (four
  // kxNum each), plus the rounding of each block.
  return 2 * nbody + 2 * (nbody / 2) + 4 * nbody + 8;
}

void kx_geomBox(const kxModel* m, const kxData* d, int g, const kxNum E[9], kxNum box[6]) {
  const kxNum rbound = m->geom_rbound[g];
  if (!(rbound > 0)) {
    for (int k = 0; k < 3; k++) {
      box[2 * k] = -HUGE_VAL;
      box[2 * k + 1] = HUGE_VAL;
    }
    return;
  }
  kxNum c[3];
  kxi::mulMatVec(c, E, d->geom_xpos + 3 * g, 3, 3);
  const kxNum r = rbound + boundMargin(m, g);
  for (int k = 0; k < 3; k++) {
    box[2 * k] = c[k] - r;
    box[2 * k + 1] = c[k] + r;
  }
}

int kx_broadphaseBoxes(const kxModel* m, kxData* d, int64_t* pairs, int maxpairs, kxNum* E,
                       kxNum* boxes) {
  const int nbody = m->nbody;
  int npairs = 0;

  // The world's geoms are not in the sweep: every body is its candidate.
  if (m->body_geomnum[0] > 0) {
    for (int b = 1; b < nbody; b++) {
      if (npairs >= maxpairs) {
        return -1;
      }
      pairs[npairs++] = encode(0, b);
    }
  }

  // Sweep frame: the world axes, the one along which the geoms of moving
  // bodies spread most first. A box of a bounding sphere in any orthonormal
  // frame contains the sphere, so the frame decides how many candidates the
  // sweep leaves for the bounding-sphere test, never which pairs touch. In
  // the world axes the box centres are the positions themselves, and the
  // spread per axis is one pass over the geoms.
  kxNum mean[3] = {0, 0, 0}, spread[3] = {0, 0, 0};
  int count = 0;
  for (int g = 0; g < m->ngeom; g++) {
    if (m->geom_bodyid[g] != 0) {
      kxi::addTo3(mean, d->geom_xpos + 3 * g);
      count++;
    }
  }
  kxi::zero(E, 9);
  E[0] = E[4] = E[8] = 1;
  kxi::zero(boxes, 6 * nbody);
  if (count == 0) {
    return npairs;
  }
  kxi::scl3(mean, mean, 1.0 / count);
  for (int g = 0; g < m->ngeom; g++) {
    if (m->geom_bodyid[g] != 0) {
      for (int i = 0; i < 3; i++) {
        const kxNum x = d->geom_xpos[3 * g + i] - mean[i];
        spread[i] += x * x;
      }
    }
  }
  int axis = 0;
  for (int i = 1; i < 3; i++) {
    if (spread[i] > spread[axis]) {
      axis = i;
    }
  }
  // Rows: the sweep axis, then the two others in cyclic order.
  kxi::zero(E, 9);
  for (int r = 0; r < 3; r++) {
    E[3 * r + (axis + r) % 3] = 1;
  }

  // Boxes of the bodies, and the sweep entries of those with geoms.
  kxStackFrame frame(d);
  uint64_t* entry = reinterpret_cast<uint64_t*>(frame.alloc(2 * nbody));
  int* active = frame.allocInt(nbody);
  int* place = frame.allocInt(nbody);
  kxNum* activeBox = frame.alloc(4 * nbody);
  if (!entry || !active || !place || !activeBox) {
    return -1;
  }
  int nentry = 0;
  for (int b = 1; b < nbody; b++) {
    const int num = m->body_geomnum[b];
    if (num == 0) {
      continue;
    }
    kxNum* box = boxes + 6 * b;
    for (int k = 0; k < 3; k++) {
      box[2 * k] = HUGE_VAL;
      box[2 * k + 1] = -HUGE_VAL;
    }
    for (int g = m->body_geomadr[b]; g < m->body_geomadr[b] + num; g++) {
      kxNum gbox[6];
      kx_geomBox(m, d, g, E, gbox);
      for (int k = 0; k < 3; k++) {
        box[2 * k] = kxi::min(box[2 * k], gbox[2 * k]);
        box[2 * k + 1] = kxi::max(box[2 * k + 1], gbox[2 * k + 1]);
      }
    }
    entry[nentry++] = sweepKey(lowerKey(box[0]), b, 0);
    entry[nentry++] = sweepKey(upperKey(box[1]), b, 1);
  }
  // An in-place sort: the runtime's qsort may take heap memory for large
  // arrays.
  std::sort(entry, entry + nentry);

  // Sweep: an upper end leaves the active list, a lower end is tested
  // against every active body on the two other axes and then joins it. The
  // pairs are sorted below, so the active list keeps no order: a body
  // leaves it in one move of the last into its place, and the list holds
  // the bounds it tests side by side.
  int nactive = 0;
  for (int e = 0; e < nentry; e++) {
    const int h = static_cast<int>(entry[e] & 0x7fffffffu);
    if ((entry[e] >> 31) & 1) {
      const int i = place[h], last = --nactive;
      active[i] = active[last];
      place[active[i]] = i;
      for (int k = 0; k < 4; k++) {
        activeBox[4 * i + k] = activeBox[4 * last + k];
      }
      continue;
    }
    const kxNum* bh = boxes + 6 * h;
    for (int i = 0; i < nactive; i++) {
      const kxNum* bg = activeBox + 4 * i;
      if (bg[0] > bh[3] || bh[2] > bg[1] || bg[2] > bh[5] || bh[4] > bg[3]) {
        continue;
      }
      if (npairs >= maxpairs) {
        return -1;
      }
      const int g = active[i];
      pairs[npairs++] = g < h ? encode(g, h) : encode(h, g);
    }
    place[h] = nactive;
    active[nactive] = h;
    for (int k = 0; k < 4; k++) {
      activeBox[4 * nactive + k] = bh[2 + k];
    }
    nactive++;
  }

  sortPairs(pairs, npairs, maxpairs, active, nbody);
  return npairs;
}

int kx_broadphase(const kxModel* m, kxData* d, int64_t* pairs, int maxpairs) {
  kxStackFrame frame(d);
  kxNum E[9];
  kxNum* boxes = frame.alloc(6 * m->nbody);
  if (!boxes) {
    return -1;
  }
  return kx_broadphaseBoxes(m, d, pairs, maxpairs, E, boxes);
}
