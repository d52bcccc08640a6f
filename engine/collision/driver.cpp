// Collision driver: candidate body pairs from the broad phase or from all
// body pairs, merged with the explicit geom pairs in signature order;
// filters, bounding tests, the collider of each geom pair, parameter mixing
// and the contact records.
#include <climits>
#include <cmath>
#include <cstring>

#include "check.h"
#include "collision/collision.h"
#include "constants.h"
#include "contact_frame.h"
#include "invariants.h"
#include "stack.h"
#include "util_inline.h"

// [type of geom 1][type of geom 2], type 1 <= type 2; null: never collide.
kxfCollision kxCOLLISIONFUNC[kxNGEOMTYPES][kxNGEOMTYPES] = {
    {nullptr, nullptr, kx_collidePlaneSphere, kx_collidePlaneCapsule, kx_collidePlaneConvex,
     kx_collidePlaneCylinder, kx_collidePlaneBox, kx_collidePlaneConvex},
    {nullptr, nullptr, kx_collideHField, kx_collideHField, kx_collideHField, kx_collideHField,
     kx_collideHField, kx_collideHField},
    {nullptr, nullptr, kx_collideSphereSphere, kx_collideSphereCapsule, kx_collideConvex,
     kx_collideConvex, kx_collideSphereBox, kx_collideConvex},
    {nullptr, nullptr, nullptr, kx_collideCapsuleCapsule, kx_collideConvex, kx_collideConvex,
     kx_collideCapsuleBox, kx_collideConvex},
    {nullptr, nullptr, nullptr, nullptr, kx_collideConvex, kx_collideConvex, kx_collideConvex,
     kx_collideConvex},
    {nullptr, nullptr, nullptr, nullptr, nullptr, kx_collideConvex, kx_collideConvex,
     kx_collideConvex},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, kx_collideBoxBox, kx_collideConvex},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, kx_collideConvex},
};

int kx_addContact(const kxModel* m, kxData* d, const kxContact* con) {
  if (d->ncon >= m->nconmax) {
    kx_warning(d, kxWARN_CONTACTFULL, m->nconmax);
    return 1;
  }
  d->contact[d->ncon++] = *con;
  return 0;
}

namespace {

kxNum atLeast(kxNum x, kxNum lo) {
  return x < lo ? lo : x;
}

}  // namespace

namespace {

// The last contact frame completed in one collision pass: contacts often
// share their normal and tangent (every contact of a pair with one face,
// every body on a plane), and the completed frame of the same two rows is
// the same.
struct FrameCache {
  bool valid = false;
  kxNum raw[6] = {0, 0, 0, 0, 0, 0};
  kxNum done[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
};

// The narrow phase of kx_collideGeoms; false after a fatal error, so that
// the driver stops and leaves no contacts.
bool collidePair(const kxModel* m, kxData* d, FrameCache& cache, int g1, int g2, int forcemargin,
                 kxNum margin) {
  int ipair = -1;
  if (g2 < 0) {
    ipair = g1;
    g1 = m->pair_geom1[ipair];
    g2 = m->pair_geom2[ipair];
  }
  int t1 = m->geom_type[g1], t2 = m->geom_type[g2];
  if (t1 > t2) {
    const int g = g1, t = t1;
    g1 = g2;
    t1 = t2;
    g2 = g;
    t2 = t;
  }
  if (t1 < 0 || t2 >= kxNGEOMTYPES) {
    return true;
  }
  const kxfCollision func = kxCOLLISIONFUNC[t1][t2];
  if (!func) {
    return true;
  }

  // Filters of automatic pairs: bitmasks, welding, parent and child.
  if (ipair < 0 && !forcemargin) {
    if (!(m->geom_contype[g1] & m->geom_conaffinity[g2]) &&
        !(m->geom_contype[g2] & m->geom_conaffinity[g1])) {
      return true;
    }
    const int w1 = m->body_weldid[m->geom_bodyid[g1]];
    const int w2 = m->body_weldid[m->geom_bodyid[g2]];
    if (w1 == w2) {
      return true;
    }
    if (!(m->opt.disableflags & kxDSBL_FILTERPARENT) && w1 && w2 &&
        (w1 == m->body_weldid[m->body_parentid[w2]] ||
         w2 == m->body_weldid[m->body_parentid[w1]])) {
      return true;
    }
  }

  // Margin, gap and dimensionality of the pair.
  kxNum gap;
  int condim;
  if (ipair >= 0) {
    if (!forcemargin) {
      margin = m->pair_margin[ipair];
    }
    gap = m->pair_gap[ipair];
    condim = m->pair_dim[ipair];
  } else {
    if (!forcemargin) {
      margin = kxi::max(m->geom_margin[g1], m->geom_margin[g2]);
    }
    gap = kxi::max(m->geom_gap[g1], m->geom_gap[g2]);
    condim = m->geom_condim[g1] > m->geom_condim[g2] ? m->geom_condim[g1] : m->geom_condim[g2];
  }
  if (!forcemargin && (m->opt.enableflags & kxENBL_OVERRIDE)) {
    margin = m->opt.o_margin;
  }

  // Bounding spheres, and the height of a bounded geom above a plane.
  const kxNum* x1 = d->geom_xpos + 3 * g1;
  const kxNum* x2 = d->geom_xpos + 3 * g2;
  const kxNum rb1 = m->geom_rbound[g1], rb2 = m->geom_rbound[g2];
  if (rb1 > 0 && rb2 > 0 && kxi::dist3(x1, x2) > rb1 + rb2 + margin) {
    return true;
  }
  if (t1 == kxGEOM_PLANE && rb2 > 0) {
    const kxNum* R = d->geom_xmat + 9 * g1;
    const kxNum h = (x2[0] - x1[0]) * R[2] + (x2[1] - x1[1]) * R[5] + (x2[2] - x1[2]) * R[8];
    if (h > rb2 + margin) {
      return true;
    }
  }
  if (t2 == kxGEOM_PLANE && rb1 > 0) {
    const kxNum* R = d->geom_xmat + 9 * g2;
    const kxNum h = (x1[0] - x2[0]) * R[2] + (x1[1] - x2[1]) * R[5] + (x1[2] - x2[2]) * R[8];
    if (h > rb1 + margin) {
      return true;
    }
  }

  // With room for a full pair the collider writes into the contact buffer
  // itself, and each completed contact is counted there.
  kxContact local[kxMAXPAIRCON];
  const bool direct = m->nconmax - d->ncon >= kxMAXPAIRCON;
  kxContact* con = direct ? d->contact + d->ncon : local;
  const int num = func(m, d, con, g1, g2, margin);
  if (num <= 0) {
    return true;
  }
  if (num > kxMAXPAIRCON) {
    kxu_error("Too many contacts returned by collision function");
    return false;
  }

  // Mixed contact parameters.
  kxNum solref[2], solimp[3], friction[5];
  if (ipair >= 0) {
    kxi::copy(solref, m->pair_solref + 2 * ipair, 2);
    kxi::copy(solimp, m->pair_solimp + 3 * ipair, 3);
    for (int i = 0; i < 5; i++) {
      friction[i] = atLeast(m->pair_friction[5 * ipair + i], 1e-5);
    }
  } else {
    const kxNum s1 = m->geom_solmix[g1], s2 = m->geom_solmix[g2];
    kxNum mix;
    if (s1 >= kxMINVAL && s2 >= kxMINVAL) {
      mix = s1 / (s1 + s2);
    } else if (s1 >= kxMINVAL) {
      mix = 1;
    } else if (s2 < kxMINVAL) {
      mix = 0.5;
    } else {
      mix = 0;
    }
    for (int i = 0; i < 2; i++) {
      solref[i] = mix * m->geom_solref[2 * g1 + i] + (1 - mix) * m->geom_solref[2 * g2 + i];
    }
    for (int i = 0; i < 3; i++) {
      solimp[i] = mix * m->geom_solimp[3 * g1 + i] + (1 - mix) * m->geom_solimp[3 * g2 + i];
    }
    const kxNum* f1 = m->geom_friction + 3 * g1;
    const kxNum* f2 = m->geom_friction + 3 * g2;
    friction[0] = friction[1] = atLeast(kxi::max(f1[0], f2[0]), 1e-5);
    friction[2] = atLeast(kxi::max(f1[1], f2[1]), 1e-5);
    friction[3] = friction[4] = atLeast(kxi::max(f1[2], f2[2]), 1e-5);
  }
  if (m->opt.enableflags & kxENBL_OVERRIDE) {
    kxi::copy(solref, m->opt.o_solref, 2);
    kxi::copy(solimp, m->opt.o_solimp, 3);
  }

  for (int i = 0; i < num; i++) {
    kxContact* c = con + i;
    c->dim = condim;
    c->geom1 = g1;
    c->geom2 = g2;
    c->includemargin = margin - gap;
    // Element loops: a library copy per five numbers costs more than them.
    for (int k = 0; k < 5; k++) {
      c->friction[k] = friction[k];
      c->coef[k] = 0;
    }
    c->solref[0] = solref[0];
    c->solref[1] = solref[1];
    kxi::copy3(c->solimp, solimp);
    c->exclude = c->dist < c->includemargin ? kxEXCLUDE_NONE : kxEXCLUDE_GAP;
    if (!(kxi::norm3(c->frame) >= 0.5)) {
      kxu_error("xaxis of contact frame undefined");
      return false;
    }
    if (cache.valid && std::memcmp(c->frame, cache.raw, sizeof(cache.raw)) == 0) {
      for (int k = 0; k < 9; k++) {
        c->frame[k] = cache.done[k];
      }
    } else {
      for (int k = 0; k < 6; k++) {
        cache.raw[k] = c->frame[k];
      }
      kx_contactFrame(c->frame);
      for (int k = 0; k < 9; k++) {
        cache.done[k] = c->frame[k];
      }
      cache.valid = true;
    }
    c->efc_address = kxEFC_NONE;
    c->mu = 0;
    c->conestate = 0;
    if (direct) {
      d->ncon++;
    } else if (kx_addContact(m, d, c)) {
      return true;
    }
  }
  return true;
}

}  // namespace

namespace {

// A geom pose that is NaN or huge comes from bad host data (qpos or a mocap
// pose): the narrow phase would make undefined contact frames of it. It gets
// the bad-position warning instead, and no contacts.
bool badPose(const kxData* d, int g) {
  for (int i = 0; i < 3; i++) {
    if (kxi::isBad(d->geom_xpos[3 * g + i])) {
      return true;
    }
  }
  for (int i = 0; i < 9; i++) {
    if (kxi::isBad(d->geom_xmat[9 * g + i])) {
      return true;
    }
  }
  return false;
}

void warnBadPose(const kxModel* m, kxData* d) {
  kx_warning(d, kxWARN_BADQPOS, kx_firstBadPos(m, d));
}

}  // namespace

void kx_collideGeoms(const kxModel* m, kxData* d, int g1, int g2, int forcemargin, kxNum margin) {
  if (badPose(d, g1) || badPose(d, g2)) {
    warnBadPose(m, d);
    return;
  }
  FrameCache cache;
  collidePair(m, d, cache, g1, g2, forcemargin, margin);
}

namespace {

// Signature of the body pair (b1, b2), b1 <= b2, as the model stores it.
int64_t signature(int b1, int b2) {
  return (static_cast<int64_t>(b1 + 1) << 16) + (b2 + 1);
}

// The walk over candidate body pairs in increasing signature order, with
// the cursors into the explicit pairs and the exclusions.
struct PairWalk {
  const kxModel* m = nullptr;
  kxData* d = nullptr;
  int ipair = 0, iexclude = 0;
  bool failed = false;           // a fatal error was raised
  bool merge = false;            // explicit pairs are merged (mode kxCOL_ALL)
  const kxNum* boxes = nullptr;  // body boxes in the sweep frame, or null
  const kxNum* E = nullptr;
  kxNum worldBox[6] = {0, 0, 0, 0, 0, 0};  // union of the world geoms' boxes
  FrameCache cache;

  void bodyPair(int k, int b) {
    const int64_t s = signature(k, b);
    if (merge) {
      bool replaced = false;
      while (ipair < m->npair && m->pair_signature[ipair] <= s) {
        replaced |= m->pair_signature[ipair] == s;
        if (!collidePair(m, d, cache, ipair++, -1, 0, 0)) {
          failed = true;
          return;
        }
      }
      if (replaced) {
        return;
      }
    }
    if (m->nexclude > 0) {
      while (iexclude < m->nexclude && m->exclude_signature[iexclude] < s) {
        iexclude++;
      }
      if (iexclude < m->nexclude && m->exclude_signature[iexclude] == s) {
        return;
      }
    }
    const int n1 = m->body_geomnum[k], n2 = m->body_geomnum[b];
    if (n1 == 0 || n2 == 0) {
      return;
    }
    if (boxes && k == 0 && !kx_boxesOverlap(worldBox, boxes + 6 * b)) {
      return;
    }
    const int a1 = m->body_geomadr[k], a2 = m->body_geomadr[b];
    for (int g1 = a1; g1 < a1 + n1; g1++) {
      // A geom whose box misses the other body's box has no contact with
      // any of its geoms (the world has no box of its own: b is never 0).
      // The box of a body's only geom is the body's box.
      kxNum own[6];
      const kxNum* box1 = own;
      if (boxes) {
        if (k > 0 && n1 == 1) {
          box1 = boxes + 6 * k;
        } else {
          kx_geomBox(m, d, g1, E, own);
        }
        if (!kx_boxesOverlap(box1, boxes + 6 * b)) {
          continue;
        }
      }
      for (int g2 = a2; g2 < a2 + n2; g2++) {
        if (boxes && n2 > 1) {
          kxNum box2[6];
          kx_geomBox(m, d, g2, E, box2);
          if (!kx_boxesOverlap(box1, box2)) {
            continue;
          }
        }
        if (!collidePair(m, d, cache, g1, g2, 0, 0)) {
          failed = true;
          return;
        }
      }
    }
  }
};

}  // namespace

void kx_collision(const kxModel* m, kxData* d) {
  kxEntryCheck entry(d);
  d->ncon = 0;
  if ((m->opt.disableflags & (kxDSBL_CONSTRAINT | kxDSBL_CONTACT)) || m->nconmax <= 0) {
    return;
  }
  // One flat pass over all poses; the warning names the first bad one.
  bool bad = false;
  for (int i = 0; i < 3 * m->ngeom; i++) {
    bad |= kxi::isBad(d->geom_xpos[i]);
  }
  for (int i = 0; i < 9 * m->ngeom; i++) {
    bad |= kxi::isBad(d->geom_xmat[i]);
  }
  if (bad) {
    warnBadPose(m, d);
    return;
  }
  kxStackFrame frame(d);
  const int nbody = m->nbody;

  if (m->opt.collision == kxCOL_PREDEFINED) {
    FrameCache cache;
    for (int i = 0; i < m->npair; i++) {
      if (!collidePair(m, d, cache, i, -1, 0, 0)) {
        d->ncon = 0;
        return;
      }
    }
    return;
  }

  PairWalk walk;
  walk.m = m;
  walk.d = d;
  walk.merge = m->opt.collision == kxCOL_ALL;
  walk.boxes = nullptr;
  walk.E = nullptr;

  // Broad phase, when the free stack holds its work arrays and a pair
  // buffer; a buffer too small for the candidates falls back to all pairs.
  bool exhaustive = (m->opt.disableflags & kxDSBL_BROADPHASE) != 0;
  if (!exhaustive && nbody > 1) {
    const size_t nb = static_cast<size_t>(nbody);
    const size_t maxpairs = nb * (nb - 1) / 2;
    const size_t fixed = 6 * nb + 9 + kx_broadphaseWork(m);
    const size_t avail = static_cast<size_t>(d->nstack - d->pstack);
    size_t cap = avail > fixed ? avail - fixed : 0;
    cap = cap < maxpairs ? cap : maxpairs;
    cap = cap < static_cast<size_t>(INT_MAX) ? cap : static_cast<size_t>(INT_MAX);
    int npairs = -1;
    if (cap > 0) {
      kxNum* E = frame.alloc(9);
      kxNum* boxes = frame.alloc(6 * nbody);
      int64_t* pairs = reinterpret_cast<int64_t*>(frame.alloc(static_cast<int>(cap)));
      npairs = kx_broadphaseBoxes(m, d, pairs, static_cast<int>(cap), E, boxes);
      if (npairs >= 0) {
        walk.boxes = boxes;
        walk.E = E;
        // One test of the world's bound excludes a body far from every
        // world geom before they are tested one by one.
        for (int i = 0; i < 3; i++) {
          walk.worldBox[2 * i] = HUGE_VAL;
          walk.worldBox[2 * i + 1] = -HUGE_VAL;
        }
        for (int g = m->body_geomadr[0]; g < m->body_geomadr[0] + m->body_geomnum[0]; g++) {
          kxNum gbox[6];
          kx_geomBox(m, d, g, E, gbox);
          for (int i = 0; i < 3; i++) {
            walk.worldBox[2 * i] = kxi::min(walk.worldBox[2 * i], gbox[2 * i]);
            walk.worldBox[2 * i + 1] = kxi::max(walk.worldBox[2 * i + 1], gbox[2 * i + 1]);
          }
        }
        for (int i = 0; i < npairs && !walk.failed; i++) {
          walk.bodyPair(static_cast<int>(pairs[i] >> 32), static_cast<int>(pairs[i] & 0xffffffff));
        }
      }
    }
    if (npairs < 0 && !walk.failed) {
      kxu_warning("Broadphase buffer full; testing all body pairs");
      exhaustive = true;
    }
  }
  if (exhaustive) {
    for (int k = 0; k < nbody && !walk.failed; k++) {
      for (int b = k + 1; b < nbody && !walk.failed; b++) {
        walk.bodyPair(k, b);
      }
    }
  }

  if (walk.merge) {
    while (walk.ipair < m->npair && !walk.failed) {
      walk.failed = !collidePair(m, d, walk.cache, walk.ipair++, -1, 0, 0);
    }
  }
  // After a fatal error that the host's handler returned from: no contacts.
  if (walk.failed) {
    d->ncon = 0;
  }
}
