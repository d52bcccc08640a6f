// Tendon lengths, moment arms and path points.
//
// A fixed tendon is L = sum_k c_k qpos[j_k], so its moment row holds the
// coefficients. A spatial tendon is a chain of straight pieces between
// points p_i moving with bodies b_i (sites, or tangent points fixed on a wrap
// geom's body); with u the unit vector from p_i to p_i+1 and e the pulley
// divisor in force,
//   L = sum |p_i+1 - p_i| / e,   dL/dqvel = sum u' (J(p_i+1) - J(p_i)) / e.
// The tangent points slide on the geom, but the wrapped path is the shortest
// one about it, so its length is stationary in them and they may be treated
// as fixed on the geom's body. Each point's Jacobian touches only the dofs
// of its body's chain, so a path costs O(points x depth).
#include <cmath>
#include <cstdio>

#include "constants.h"
#include "jacobian.h"
#include "kivaro.h"

namespace {

// Appends path points of the tendon being walked.
struct PathPoints {
  kxData* d;
  int count;  // points written for all tendons so far
  int limit;  // room in wrap_obj / wrap_xpos (2 per path element)

  void add(int obj, const kxNum* pos) {
    if (count >= limit) {
      return;
    }
    d->wrap_obj[count] = obj;
    if (pos) {
      kxu_copy3(d->wrap_xpos + 3 * count, pos);
    } else {
      kxu_zero3(d->wrap_xpos + 3 * count);
    }
    count++;
  }
};

// ten_moment row += scale u' (J(to) - J(from)) for the straight piece from
// (from, bfrom) to (to, bto); returns its length. Pieces within one body add
// no moment.
kxNum addPiece(const kxModel* m, const kxData* d, kxNum* row, const kxNum from[3], int bfrom,
               const kxNum to[3], int bto, kxNum scale) {
  kxNum u[3];
  kxu_sub3(u, to, from);
  const kxNum len = kxu_norm3(u);
  if (bfrom == bto) {
    return len;
  }
  // (1, 0, 0) when the points coincide.
  kxu_normalize3(u);
  kx_addJacT(m, d, row, to, bto, u, nullptr, scale);
  kx_addJacT(m, d, row, from, bfrom, u, nullptr, -scale);
  return len;
}

// Zero outputs after a fatal error, so that a returning handler leaves no
// half-written tendon behind.
void clearTendons(const kxModel* m, kxData* d) {
  kxu_zero(d->ten_length, m->ntendon);
  kxu_zero(d->ten_moment, m->ntendon * m->nv);
  for (int t = 0; t < m->ntendon; t++) {
    d->ten_wrapadr[t] = 0;
    d->ten_wrapnum[t] = 0;
  }
}

}  // namespace

// Spatial walk, wrap index k within the tendon's n elements, divisor e:
//   pulley k:            e = its divisor, a marker point, k + 1
//   site k, pulley k+1:  the branch ends, k + 1
//   site k, site k+1:    straight piece, k + 1
//   site k, geom k+1:    the piece to the site k+2 wrapped around the geom, k + 2
void kx_tendon(const kxModel* m, kxData* d) {
  const int ntendon = m->ntendon;
  const int nv = m->nv;
  if (ntendon == 0) {
    return;
  }
  kxu_zero(d->ten_length, ntendon);
  kxu_zero(d->ten_moment, ntendon * nv);
  PathPoints path{d, 0, 2 * m->nwrap};

  for (int t = 0; t < ntendon; t++) {
    const int adr = m->tendon_adr[t];
    const int num = m->tendon_num[t];
    kxNum* row = d->ten_moment + t * nv;
    d->ten_wrapadr[t] = path.count;
    d->ten_wrapnum[t] = 0;
    if (num <= 0) {
      continue;
    }
    const int* type = m->wrap_type + adr;
    const int* objid = m->wrap_objid + adr;
    const kxNum* prm = m->wrap_prm + adr;

    if (type[0] == kxWRAP_JOINT) {
      kxNum len = 0;
      for (int k = 0; k < num; k++) {
        if (type[k] != kxWRAP_JOINT) {
          continue;  // malformed: a spatial element in a fixed path
        }
        const int j = objid[k];
        len += prm[k] * d->qpos[m->jnt_qposadr[j]];
        row[m->jnt_dofadr[j]] += prm[k];
      }
      d->ten_length[t] = len;
      continue;
    }

    kxNum len = 0;
    kxNum divisor = 1;
    int k = 0;
    while (k < num - 1) {
      if (type[k] == kxWRAP_PULLEY) {
        // A divisor of 0 (or below) would turn the branch into inf or NaN;
        // it is floored like the engine's other degenerate denominators.
        divisor = prm[k] > kxMINVAL ? prm[k] : kxMINVAL;
        path.add(-2, nullptr);
        k++;
        continue;
      }
      if (type[k + 1] == kxWRAP_PULLEY) {
        k++;
        continue;
      }
      if (type[k] != kxWRAP_SITE) {
        // Only a malformed path gets here (a geom without a site before it,
        // a joint in a spatial path); such elements are skipped.
        k++;
        continue;
      }
      const kxNum scale = 1 / divisor;
      const int s0 = objid[k];
      const kxNum* p0 = d->site_xpos + 3 * s0;
      const int b0 = m->site_bodyid[s0];
      const int next = type[k + 1];
      const bool wrapObject = next == kxWRAP_SPHERE || next == kxWRAP_CYLINDER;
      if (!wrapObject && next != kxWRAP_SITE) {
        k++;
        continue;
      }
      int s1 = objid[k + 1];
      if (wrapObject) {
        if (k + 2 >= num || type[k + 2] != kxWRAP_SITE) {
          k += 2;
          continue;
        }
        s1 = objid[k + 2];
      }
      const kxNum* p1 = d->site_xpos + 3 * s1;
      const int b1 = m->site_bodyid[s1];

      bool wrapped = false;
      kxNum wpnt[6];
      int g = -1;
      if (wrapObject) {
        g = objid[k + 1];
        const int sideid = kxu_round(prm[k + 1]);
        if (sideid < -1 || sideid >= m->nsite) {
          clearTendons(m, d);
          kxu_error_i("Invalid sideid %d in wrap_prm", sideid);
          return;
        }
        const kxNum* side = sideid >= 0 ? d->site_xpos + 3 * sideid : nullptr;
        const kxNum arc = kxu_wrap(wpnt, p0, p1, d->geom_xpos + 3 * g, d->geom_xmat + 9 * g,
                                   m->geom_size + 3 * g, next, side);
        if (arc >= 0) {
          wrapped = true;
          const int bg = m->geom_bodyid[g];
          // On a cylinder the path between the tangent points is a helix:
          // its length is the planar arc and the rise along the axis.
          kxNum along = arc;
          if (next == kxWRAP_CYLINDER) {
            kxNum chord[3], axis[3];
            const kxNum* mat = d->geom_xmat + 9 * g;
            kxu_sub3(chord, wpnt + 3, wpnt);
            axis[0] = mat[2];
            axis[1] = mat[5];
            axis[2] = mat[8];
            along = std::hypot(arc, kxu_dot3(chord, axis));
          }
          len += (addPiece(m, d, row, p0, b0, wpnt, bg, scale) + along +
                  addPiece(m, d, row, wpnt + 3, bg, p1, b1, scale)) *
                 scale;
        }
      }
      if (!wrapped) {
        len += addPiece(m, d, row, p0, b0, p1, b1, scale) * scale;
      }

      path.add(-1, p0);
      if (wrapped) {
        path.add(g, wpnt);
        path.add(g, wpnt + 3);
      }
      k += wrapObject ? 2 : 1;
      if (k >= num - 1 || type[k + 1] == kxWRAP_PULLEY) {
        path.add(-1, p1);
      }
    }
    d->ten_length[t] = len;
    d->ten_wrapnum[t] = path.count - d->ten_wrapadr[t];
  }
}
