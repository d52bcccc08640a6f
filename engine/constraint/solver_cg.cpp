// Primal conjugate gradient in acceleration space. It minimises
//   cost(a) = 1/2 (a - qacc_unc)' M (a - qacc_unc) + s(J a - aref),
// where s sums per-row costs of x = J a - aref whose gradient is minus the
// projected force -D x:
//   equality:              1/2 D x^2
//   friction loss (bound c): 1/2 D x^2 for |x| <= R c, c |x| - 1/2 R c^2 outside
//   limit, contact rows:   1/2 D x^2 for x <= 0, 0 above
//   elliptic contact (normal xn, scaled friction U = fr * x_t, T = |U|,
//   mu and D = efc_D of the normal row): 0 for xn >= T (top zone);
//   1/2 D (xn^2 + T^2 / mu^2) for mu^2 xn + T <= 0 (bottom); else
//   1/2 D / (mu^2 + 1) (T - xn)^2 (middle).
// Its gradient is M a - qfrc_unc - J' f(a). Directions are preconditioned by
// M^-1 (Polak-Ribiere, restarted when not a descent direction); every step
// is the exact minimiser of the convex piecewise cost along the direction,
// found by walking its breakpoints in increasing step length.
#include <algorithm>
#include <cmath>

#include "constants.h"
#include "constraint/constraint.h"
#include "kivaro.h"
#include "kxassert.h"
#include "stack.h"
#include "util_inline.h"

namespace {

enum Piece { kZero = 0, kQuad, kPlus, kMinus };  // simple-row pieces
enum Zone { kTop = 0, kMiddle, kBottom };        // elliptic zones

// Row blocks: the rows of one contact (its pyramid edges or its elliptic
// block) are stored one after another over the same columns, so a product
// gathers or scatters each column once for several rows. Other rows are
// blocks of one. Block b holds rows [first, end). The blocks of an island
// follow its row list; the rows of one contact lie in one island and are
// consecutive in its list.
struct Block {
  int first, end;
};

// Blocks of the n rows rows[0, n) (increasing) into blk; returns their number.
int rowBlocks(const kxData* d, const int* rows, int n, Block* blk) {
  int nblock = 0;
  for (int q = 0; q < n;) {
    const int r = rows[q];
    const int type = d->efc_type[r];
    int g = 1;
    if (type == kxCNSTR_CONTACT_PYRAMIDAL || type == kxCNSTR_CONTACT_ELLIPTIC) {
      while (q + g < n && rows[q + g] == r + g && d->efc_type[r + g] == type &&
             d->efc_id[r + g] == d->efc_id[r]) {
        kxASSERT(d->efc_rownnz[r + g] == d->efc_rownnz[r] &&
                     d->efc_rowadr[r + g] == d->efc_rowadr[r] + g * d->efc_rownnz[r],
                 "the rows of a contact share their columns");
        g++;
      }
    }
    blk[nblock++] = {r, r + g};
    q += g;
  }
  return nblock;
}

// res[0, g) = the g rows val (n entries each, one after another) times vec
// at columns col. Up to four rows share each gathered column; every row
// still sums its products in column order, as kx_mulJacVec does.
void blockMulVec(const kxNum* val, const int* col, int n, int g, const kxNum* vec, kxNum* res) {
  int i = 0;
  for (; i + 4 <= g; i += 4) {
    const kxNum *v0 = val + i * n, *v1 = v0 + n, *v2 = v1 + n, *v3 = v2 + n;
    kxNum s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (int k = 0; k < n; k++) {
      const kxNum x = vec[col[k]];
      s0 += v0[k] * x;
      s1 += v1[k] * x;
      s2 += v2[k] * x;
      s3 += v3[k] * x;
    }
    res[i] = s0;
    res[i + 1] = s1;
    res[i + 2] = s2;
    res[i + 3] = s3;
  }
  for (; i + 2 <= g; i += 2) {
    const kxNum *v0 = val + i * n, *v1 = v0 + n;
    kxNum s0 = 0, s1 = 0;
    for (int k = 0; k < n; k++) {
      const kxNum x = vec[col[k]];
      s0 += v0[k] * x;
      s1 += v1[k] * x;
    }
    res[i] = s0;
    res[i + 1] = s1;
  }
  for (; i < g; i++) {
    const kxNum* v0 = val + i * n;
    kxNum s0 = 0;
    for (int k = 0; k < n; k++) {
      s0 += v0[k] * vec[col[k]];
    }
    res[i] = s0;
  }
}

// res = J vec, block by block.
void mulJacVec(const kxData* d, const Block* blk, int nblock, kxNum* res, const kxNum* vec) {
  for (int b = 0; b < nblock; b++) {
    const int r = blk[b].first;
    const int adr = d->efc_rowadr[r];
    blockMulVec(d->efc_J + adr, d->efc_colind + adr, d->efc_rownnz[r], blk[b].end - r, vec,
                res + r);
  }
}

// A change of the active piece of a row (simple rows) or of the zone of an
// elliptic contact, at step length alpha.
struct Event {
  kxNum alpha;
  int row;     // first row of the row or contact block
  int change;  // simple rows: new piece; elliptic: old zone * 3 + new zone
};

struct LineSearch {
  const kxModel* m;
  kxData* d;
  const kxNum* jar;  // J qacc - aref
  kxNum* Jv;         // J v, set by setup
  kxNum q[3];        // total quadratic c0 + c1 alpha + c2 alpha^2
  int* state;        // piece of each simple row, zone of each elliptic block
  int* count;        // registrations of each contact as a middle-zone term
  int* list;         // registered contacts
  int* where;        // position of a registered contact in list
  int nlist;
  Event* ev;
  int nev;
  int nheap;  // ev[0, nheap) is a heap of the events not yet taken
  int nevals;
  bool pyramid;  // kx_isPyramid(m), asked once: simpleRow runs per row and event

  bool simpleRow(int r) const { return pyramid || d->efc_type[r] != kxCNSTR_CONTACT_ELLIPTIC; }

  // Quadratic (in alpha) of piece p of simple row r, added with sign sgn.
  void addPiece(int r, int p, kxNum sgn) {
    const kxNum j = jar[r], s = Jv[r];
    const kxNum D = d->efc_D[r];
    switch (p) {
      case kQuad:
        q[0] += sgn * 0.5 * D * j * j;
        q[1] += sgn * D * j * s;
        q[2] += sgn * 0.5 * D * s * s;
        break;
      case kPlus:
      case kMinus: {
        const kxNum c = d->efc_frictionloss[r];
        const kxNum side = p == kPlus ? 1 : -1;
        q[0] += sgn * (side * c * j - 0.5 * d->efc_R[r] * c * c);
        q[1] += sgn * side * c * s;
        break;
      }
      default:
        break;
    }
  }

  // Piece of a simple row at x, ties resolved towards the direction s of x.
  int pieceAt(int r, kxNum x, kxNum s) const {
    if (r < d->ne) {
      return kQuad;
    }
    if (r < d->ne + d->nf) {
      const kxNum Rc = d->efc_R[r] * d->efc_frictionloss[r];
      if (x > Rc || (x == Rc && s > 0)) {
        return kPlus;
      }
      if (x < -Rc || (x == -Rc && s < 0)) {
        return kMinus;
      }
      return kQuad;
    }
    return x < 0 || (x == 0 && s < 0) ? kQuad : kZero;
  }

  // Elliptic block data: xn = jn + alpha vn, U + alpha V, mu.
  struct Cone {
    kxNum jn, vn, UU, UV, VV, mu, D;
  };
  Cone cone(int r) const {
    const kxContact* con = d->contact + d->efc_id[r];
    Cone c = {jar[r], Jv[r], 0, 0, 0, con->mu, d->efc_D[r]};
    for (int k = 1; k < con->dim; k++) {
      const kxNum fr = con->friction[k - 1];
      const kxNum U = fr * jar[r + k], V = fr * Jv[r + k];
      c.UU += U * U;
      c.UV += U * V;
      c.VV += V * V;
    }
    return c;
  }
  static int zoneAt(const Cone& c, kxNum alpha) {
    const kxNum xn = c.jn + alpha * c.vn;
    const kxNum T = std::sqrt(kxi::max(0, c.UU + alpha * (2 * c.UV + alpha * c.VV)));
    if (xn >= T) {
      return kTop;
    }
    return c.mu * c.mu * xn + T <= 0 ? kBottom : kMiddle;
  }
  void addBottom(int r, kxNum sgn) {
    const Cone c = cone(r);
    const kxNum g = c.D / (c.mu * c.mu);
    q[0] += sgn * 0.5 * (c.D * c.jn * c.jn + g * c.UU);
    q[1] += sgn * (c.D * c.jn * c.vn + g * c.UV);
    q[2] += sgn * 0.5 * (c.D * c.vn * c.vn + g * c.VV);
  }
  // Middle-zone term (k0 + k1 alpha + sqrt(k2 + k3 alpha + k4 alpha^2))^2 =
  // gm mu^2 (T - xn)^2, gm = 1/2 D / (mu^2 (mu^2 + 1)); coefficients kept in
  // the contact's coef.
  void registerMiddle(int r) {
    kxContact* con = d->contact + d->efc_id[r];
    const int id = d->efc_id[r];
    if (count[id]++ > 0) {
      return;
    }
    const Cone c = cone(r);
    const kxNum gm = 0.5 * (c.D / (c.mu * c.mu)) / (c.mu * c.mu + 1);
    const kxNum sg = std::sqrt(gm);
    const kxNum mu2 = c.mu * c.mu;
    con->coef[0] = -c.mu * c.jn * sg;
    con->coef[1] = -c.mu * c.vn * sg;
    con->coef[2] = gm * mu2 * c.UU;
    con->coef[3] = 2 * gm * mu2 * c.UV;
    con->coef[4] = gm * mu2 * c.VV;
    where[id] = nlist;
    list[nlist++] = id;
  }
  bool unregisterMiddle(int r) {
    const int id = d->efc_id[r];
    if (count[id] <= 0) {
      kxu_error("Could not un-register contact");
      return false;
    }
    if (--count[id] > 0) {
      return true;
    }
    const int last = list[--nlist];
    list[where[id]] = last;
    where[last] = where[id];
    return true;
  }

  // Cost, derivative and curvature at alpha with the current pieces.
  void eval(kxNum alpha, kxNum* cost, kxNum* deriv, kxNum* curv) {
    nevals++;
    kxNum c = q[0] + alpha * (q[1] + alpha * q[2]);
    kxNum g = q[1] + 2 * alpha * q[2];
    kxNum h = 2 * q[2];
    for (int i = 0; i < nlist; i++) {
      const kxNum* k = d->contact[list[i]].coef;
      const kxNum s2 = kxi::max(k[2] + alpha * (k[3] + alpha * k[4]), 0);
      const kxNum s = kxi::max(std::sqrt(s2), kxMINVAL);
      const kxNum sd = (k[3] + 2 * alpha * k[4]) / (2 * s);
      const kxNum sdd = (k[4] - sd * sd) / s;
      const kxNum u = k[0] + alpha * k[1] + s;
      const kxNum ud = k[1] + sd;
      c += u * u;
      g += 2 * u * ud;
      h += 2 * (ud * ud + u * sdd);
    }
    *cost = c;
    *deriv = g;
    if (curv) {
      *curv = h;
    }
  }

  void addEvent(kxNum alpha, int row, int change) { ev[nev++] = {alpha, row, change}; }

  // Positive roots of a x^2 + b x + c = 0, appended to roots.
  static int positiveRoots(kxNum a, kxNum b, kxNum c, kxNum* roots) {
    int n = 0;
    if (std::fabs(a) < kxMINVAL) {
      if (std::fabs(b) >= kxMINVAL && -c / b > 0) {
        roots[n++] = -c / b;
      }
      return n;
    }
    const kxNum disc = b * b - 4 * a * c;
    if (disc < 0) {
      return 0;
    }
    const kxNum sq = std::sqrt(disc);
    const kxNum r1 = (-b - sq) / (2 * a), r2 = (-b + sq) / (2 * a);
    if (r1 > 0) {
      roots[n++] = r1;
    }
    if (r2 > 0 && r2 != r1) {
      roots[n++] = r2;
    }
    return n;
  }

  // J v (into Jv), initial pieces and every breakpoint at alpha > 0, block
  // by block: each block's J v is used while its rows are at hand. The
  // quadratic is summed in locals, in row order.
  void setup(const kxNum* smooth, const kxNum* v, const Block* blk, int nblock) {
    nlist = 0;
    nev = 0;
    nevals = 0;
    const int ne = d->ne, nfr = d->ne + d->nf;
    const kxNum* D = d->efc_D;
    const kxNum* J = d->efc_J;
    const int* colind = d->efc_colind;
    const int* rowadr = d->efc_rowadr;
    const int* rownnz = d->efc_rownnz;
    int* st = state;
    Event* e = ev;
    int n = 0;
    kxNum q0 = smooth[0], q1 = smooth[1], q2 = smooth[2];
    for (int b = 0; b < nblock; b++) {
      const int r0 = blk[b].first, r1 = blk[b].end;
      const int adr = rowadr[r0];
      blockMulVec(J + adr, colind + adr, rownnz[r0], r1 - r0, v, Jv + r0);
      if (!simpleRow(r0)) {
        kxASSERT(r1 - r0 == d->contact[d->efc_id[r0]].dim, "an elliptic block holds dim rows");
        // Each contact is one block: its count starts here, before any
        // registration, and only the contacts of this search are touched.
        count[d->efc_id[r0]] = 0;
        bool moves = false;
        for (int r = r0; r < r1; r++) {
          moves = moves || std::fabs(Jv[r]) > 1e-8;
        }
        if (moves) {
          q[0] = q0, q[1] = q1, q[2] = q2;
          nev = n;
          setupCone(r0);
          q0 = q[0], q1 = q[1], q2 = q[2];
          n = nev;
        }
        continue;
      }
      for (int r = r0; r < r1; r++) {
        const kxNum j = jar[r], s = Jv[r];
        if (!(std::fabs(s) > 1e-8)) {
          continue;
        }
        if (r >= nfr) {
          // Limits and contacts: quadratic while x < 0, a breakpoint at x = 0.
          const bool active = j < 0 || (j == 0 && s < 0);
          st[r] = active ? kQuad : kZero;
          if (active) {
            const kxNum Dr = D[r];
            q0 += 0.5 * Dr * j * j;
            q1 += Dr * j * s;
            q2 += 0.5 * Dr * s * s;
          }
          const kxNum a = -j / s;
          if (a > 0) {
            e[n++] = {a, r, s < 0 ? kQuad : kZero};
          }
        } else if (r < ne) {
          st[r] = kQuad;
          const kxNum Dr = D[r];
          q0 += 0.5 * Dr * j * j;
          q1 += Dr * j * s;
          q2 += 0.5 * Dr * s * s;
        } else {
          // Friction loss: thresholds -Rc and +Rc of x, crossed in the
          // order of alpha.
          q[0] = q0, q[1] = q1, q[2] = q2;
          nev = n;
          int p = pieceAt(r, j, s);
          st[r] = p;
          addPiece(r, p, 1);
          const kxNum Rc = d->efc_R[r] * d->efc_frictionloss[r];
          const kxNum th[2] = {s > 0 ? -Rc : Rc, s > 0 ? Rc : -Rc};
          for (int t = 0; t < 2; t++) {
            const kxNum a = (th[t] - j) / s;
            if (a > 0) {
              // Just past the threshold along the direction.
              p = pieceAt(r, th[t], s);
              addEvent(a, r, p);
            }
          }
          q0 = q[0], q1 = q[1], q2 = q[2];
          n = nev;
        }
      }
    }
    q[0] = q0;
    q[1] = q1;
    q[2] = q2;
    nev = n;
    // The search usually stops after a few of the breakpoints: a heap
    // (O(nev)) hands them out in order on demand instead of a full sort.
    std::make_heap(ev, ev + nev, Later());
    nheap = nev;
  }

  // Ties: the same step length in a fixed order (then by row), so that a
  // group of equal steps is applied as one.
  // A function object rather than a function pointer, so that the heap
  // operations inline the comparison.
  struct Later {
    bool operator()(const Event& a, const Event& b) const {
      return b.alpha < a.alpha || (a.alpha == b.alpha && b.row < a.row);
    }
  };
  // Moves the earliest remaining event to ev[nheap - 1] and shrinks the heap;
  // the events taken so far lie in ev[nheap, nev), latest first.
  void take() {
    std::pop_heap(ev, ev + nheap, Later());
    nheap--;
  }

  // Zones of an elliptic block along alpha: the boundaries are the positive
  // roots of xn^2 = T^2 (top) and mu^4 xn^2 = T^2 (bottom); the zone of each
  // interval is judged at its midpoint, the last one at 1.1 times its start.
  void setupCone(int r) {
    const Cone c = cone(r);
    const kxNum mu4 = c.mu * c.mu * c.mu * c.mu;
    kxNum roots[4];
    int n = positiveRoots(c.vn * c.vn - c.VV, 2 * (c.jn * c.vn - c.UV), c.jn * c.jn - c.UU, roots);
    n += positiveRoots(mu4 * c.vn * c.vn - c.VV, 2 * (mu4 * c.jn * c.vn - c.UV),
                       mu4 * c.jn * c.jn - c.UU, roots + n);
    std::sort(roots, roots + n);
    int zone = zoneAt(c, n > 0 ? 0.5 * roots[0] : 0);
    state[r] = zone;
    enter(r, zone);
    for (int i = 0; i < n; i++) {
      const kxNum next = i + 1 < n ? 0.5 * (roots[i] + roots[i + 1]) : 1.1 * roots[i];
      const int z = zoneAt(c, next);
      if (z != zone) {
        addEvent(roots[i], r, zone * 3 + z);
        zone = z;
      }
    }
  }
  void enter(int r, int zone) {
    if (zone == kBottom) {
      addBottom(r, 1);
    } else if (zone == kMiddle) {
      registerMiddle(r);
    }
  }
  bool leave(int r, int zone) {
    if (zone == kBottom) {
      addBottom(r, -1);
      return true;
    }
    return zone == kMiddle ? unregisterMiddle(r) : true;
  }

  // Apply events ev[first, last) from last - 1 down to first (their order
  // of step length, as taken from the heap): every zone is entered before
  // any is left, so that a contact is never unregistered before it is
  // registered.
  bool apply(int first, int last) {
    for (int e = last - 1; e >= first; e--) {
      const int r = ev[e].row;
      if (simpleRow(r)) {
        addPiece(r, state[r], -1);
        state[r] = ev[e].change;
        addPiece(r, state[r], 1);
      } else {
        enter(r, ev[e].change % 3);
      }
    }
    for (int e = last - 1; e >= first; e--) {
      const int r = ev[e].row;
      if (!simpleRow(r) && !leave(r, ev[e].change / 3)) {
        return false;
      }
    }
    return true;
  }

  // Minimum inside [a, b] with derivatives da < 0 < db and no breakpoint
  // inside: the quadratic minimiser, or with middle-zone terms the cubic
  // (Hermite) fit of the cost through both ends, repeated on the
  // sub-bracket where the derivative changes sign.
  kxNum refine(kxNum a, kxNum ca, kxNum da, kxNum b, kxNum cb, kxNum db) {
    if (nlist == 0) {
      if (q[2] < kxMINVAL) {
        return a;
      }
      return kxi::min(kxi::max(-q[1] / (2 * q[2]), a), b);
    }
    while (nevals < 50) {
      if (b - a < 1e-8) {
        break;
      }
      const kxNum d1 = da + db - 3 * (ca - cb) / (a - b);
      const kxNum d2 = std::sqrt(kxi::max(d1 * d1 - da * db, 0));
      kxNum x = b - (b - a) * (db + d2 - d1) / (db - da + 2 * d2);
      if (!(x > a && x < b)) {
        x = 0.5 * (a + b);
      }
      kxNum cx, dx;
      eval(x, &cx, &dx, nullptr);
      if (std::fabs(dx) < 1e-8 || x - a < 1e-8 || b - x < 1e-8) {
        return x;
      }
      if (dx > 0) {
        b = x;
        cb = cx;
        db = dx;
      } else {
        a = x;
        ca = cx;
        da = dx;
      }
    }
    return da + db > 0 ? a : b;
  }

  // Exact minimiser along v; 0 on failure.
  kxNum search(const kxNum* smooth, const kxNum* v, const Block* blk, int nblock) {
    setup(smooth, v, blk, nblock);
    kxNum c, g;
    eval(0, &c, &g, nullptr);
    if (std::fabs(g) < 1e-8 || g > 0) {
      return 0;
    }
    kxNum a = 0, ca = c, da = g;
    while (nheap > 0) {
      const kxNum x = ev[0].alpha;
      kxNum cx, dx;
      eval(x, &cx, &dx, nullptr);
      if (dx > 0) {
        return refine(a, ca, da, x, cx, dx);
      }
      if (cx > ca) {
        return a;
      }
      if (std::fabs(dx) < 1e-8) {
        return x;
      }
      const int last = nheap;
      take();
      while (nheap > 0 && ev[0].alpha == x) {
        take();
      }
      if (!apply(nheap, last)) {
        return 0;
      }
      // The derivative may jump to >= 0 at the breakpoint: the minimum.
      eval(x, &cx, &dx, nullptr);
      if (dx >= 0) {
        return x;
      }
      a = x;
      ca = cx;
      da = dx;
    }

    // Beyond the last breakpoint.
    if (nlist == 0) {
      if (q[2] < kxMINVAL) {
        return 0;
      }
      const kxNum x = -q[1] / (2 * q[2]);
      return x < a ? 0 : x;
    }
    kxNum x = a + 0.1;
    while (nevals < 50) {
      kxNum cx, dx, hx;
      eval(x, &cx, &dx, &hx);
      if (dx > 0) {
        return refine(a, ca, da, x, cx, dx);
      }
      if (std::fabs(dx) < 1e-8) {
        return x;
      }
      if (hx < kxMINVAL) {
        return 0;
      }
      a = x;
      ca = cx;
      da = dx;
      x -= dx / hx;
    }
    return a;
  }
};

// res[col] += nrow rows times their forces, one load and store per column.
void scatterRows(const kxNum* const* row, const kxNum* force, int nrow, const int* col, int n,
                 kxNum* res) {
  switch (nrow) {
    case 4:
      for (int k = 0; k < n; k++) {
        kxNum acc = res[col[k]];
        acc += row[0][k] * force[0];
        acc += row[1][k] * force[1];
        acc += row[2][k] * force[2];
        acc += row[3][k] * force[3];
        res[col[k]] = acc;
      }
      break;
    case 3:
      for (int k = 0; k < n; k++) {
        kxNum acc = res[col[k]];
        acc += row[0][k] * force[0];
        acc += row[1][k] * force[1];
        acc += row[2][k] * force[2];
        res[col[k]] = acc;
      }
      break;
    case 2:
      for (int k = 0; k < n; k++) {
        kxNum acc = res[col[k]];
        acc += row[0][k] * force[0];
        acc += row[1][k] * force[1];
        res[col[k]] = acc;
      }
      break;
    case 1:
      for (int k = 0; k < n; k++) {
        res[col[k]] += row[0][k] * force[0];
      }
      break;
    default:
      break;
  }
}

// res[col] += the rows of a block times their forces f, rows with zero force
// skipped. Each column receives its rows' products in increasing row order,
// which is the order of kx_mulJacTVec's sums over the transposed rows: the
// same bits (a zero product added to a sum that started at +0 changes
// nothing).
void blockAddTVec(const kxNum* val, const int* col, int n, int g, const kxNum* f, kxNum* res) {
  const kxNum* row[4];
  kxNum force[4];
  int nrow = 0;
  for (int i = 0; i < g; i++) {
    if (f[i] != 0) {
      row[nrow] = val + i * n;
      force[nrow++] = f[i];
      if (nrow == 4) {
        scatterRows(row, force, 4, col, n, res);
        nrow = 0;
      }
    }
  }
  scatterRows(row, force, nrow, col, n, res);
}

// jar += alpha Jv (when Jv is given), efc_force = projection of -D jar and
// qfrc_constraint = J' efc_force in one pass over the row blocks, then
// grad = Ma - qfrc_unc - qfrc_constraint over the dofs.
template <class Dofs>
void updateForces(kxData* d, const Dofs& dofs, const Block* blk, int nblock, bool pyramid,
                  kxNum* jar, const kxNum* Jv, kxNum alpha, const kxNum* Ma, kxNum* grad) {
  const int ne = d->ne, nfr = d->ne + d->nf;
  const kxNum* D = d->efc_D;
  kxNum* force = d->efc_force;
  kxNum* qfrc = d->qfrc_constraint;
  dofs.zero(qfrc);
  for (int b = 0; b < nblock; b++) {
    const int r0 = blk[b].first, r1 = blk[b].end;
    for (int r = r0; r < r1; r++) {
      if (Jv) {
        jar[r] += Jv[r] * alpha;
      }
      force[r] = -D[r] * jar[r];
    }
    if (r0 >= nfr) {
      if (!pyramid && d->efc_type[r0] == kxCNSTR_CONTACT_ELLIPTIC) {
        kx_projectElliptic(force + r0, d->contact + d->efc_id[r0]);
      } else {
        for (int r = r0; r < r1; r++) {
          force[r] = kxi::max(force[r], 0);
        }
      }
    } else if (r0 >= ne) {
      const kxNum c = d->efc_frictionloss[r0];
      force[r0] = kxi::min(kxi::max(force[r0], -c), c);
    }
    const int adr = d->efc_rowadr[r0];
    blockAddTVec(d->efc_J + adr, d->efc_colind + adr, d->efc_rownnz[r0], r1 - r0, force + r0, qfrc);
  }
  for (int q = 0; q < dofs.n; q++) {
    const int i = dofs[q];
    grad[i] = Ma[i] - d->qfrc_unc[i] - qfrc[i];
  }
}

// Every dof, in order: the whole problem as one, through the model's own
// M products.
struct AllDofs {
  int n;
  int operator[](int q) const { return q; }
  void zero(kxNum* x) const { kxi::zero(x, n); }
  void mulM(const kxModel* m, kxData* d, kxNum* res, const kxNum* vec) const {
    kx_mulM(m, d, res, vec);
  }
  void backsubM(const kxModel* m, kxData* d, kxNum* x, const kxNum* y) const {
    kx_backsubM(m, d, x, y, 1);
  }
};

// The dofs of one island, increasing. An island holds whole kinematic
// trees, so M and its factor L' D L (which couple a dof only with its
// ancestors) map the island's entries onto themselves: the products below
// are kx_mulM and kx_backsubM restricted to the listed dofs, each dof's
// operations in the same order, hence the same bits for those entries.
struct DofList {
  const int* dof;
  int n;
  int operator[](int q) const { return dof[q]; }
  void zero(kxNum* x) const {
    for (int q = 0; q < n; q++) {
      x[dof[q]] = 0;
    }
  }
  void mulM(const kxModel* m, kxData* d, kxNum* res, const kxNum* vec) const {
    const kxNum* qM = d->qM;
    const int* parentid = m->dof_parentid;
    zero(res);
    for (int q = 0; q < n; q++) {
      const int j = dof[q];
      int adr = m->dof_Madr[j];
      res[j] += qM[adr++] * vec[j];
      for (int a = parentid[j]; a >= 0; a = parentid[a]) {
        res[j] += qM[adr] * vec[a];
        res[a] += qM[adr] * vec[j];
        adr++;
      }
    }
  }
  void backsubM(const kxModel* m, kxData* d, kxNum* x, const kxNum* y) const {
    if (d->factor_pending) {
      kx_factorM(m, d);
    }
    const int* parentid = m->dof_parentid;
    const kxNum* qLD = d->qLD;
    for (int q = 0; q < n; q++) {
      x[dof[q]] = y[dof[q]];
    }
    kx_solveLtOnList(m, qLD, x, dof, n);
    for (int q = 0; q < n; q++) {
      x[dof[q]] *= d->qLDiagInv[dof[q]];
    }
    // L^-1: parents first.
    for (int q = 0; q < n; q++) {
      const int i = dof[q];
      int adr = m->dof_Madr[i] + 1;
      for (int j = parentid[i]; j >= 0; j = parentid[j]) {
        x[i] -= qLD[adr++] * x[j];
      }
    }
  }
};

template <class Dofs>
kxNum norm(const Dofs& dofs, const kxNum* x) {
  kxNum sum = 0;
  for (int q = 0; q < dofs.n; q++) {
    sum += x[dofs[q]] * x[dofs[q]];
  }
  return std::sqrt(sum);
}

template <class Dofs>
kxNum dot(const Dofs& dofs, const kxNum* x, const kxNum* y) {
  kxNum sum = 0;
  for (int q = 0; q < dofs.n; q++) {
    sum += x[dofs[q]] * y[dofs[q]];
  }
  return sum;
}

// Work vectors of a solve: nv each, indexed by dof (an island touches the
// entries of its dofs only), and jar, Jv nefc each.
struct Work {
  kxNum *Ma, *grad, *pg, *dir, *v, *Mv, *gold, *pgold, *work, *jar, *Jv;
};

// Conjugate gradient on one problem: the dofs and row blocks given, its
// own directions, line searches, restarts and stopping test. trace[i] gets
// |M^-1 grad| after iteration i (trace[0] first its starting value; a
// restart repeats the residual it starts from), the last element
// overwritten past kxNSOLVER; *residual the final one. Returns the
// iterations taken.
template <class Dofs>
int solveProblem(const kxModel* m, kxData* d, const Dofs& dofs, const Block* blk, int nblock,
                 LineSearch& ls, const Work& w, kxNum* trace, kxNum* residual) {
  kxNum *Ma = w.Ma, *grad = w.grad, *pg = w.pg, *dir = w.dir, *v = w.v, *Mv = w.Mv;
  kxNum *gold = w.gold, *pgold = w.pgold, *work = w.work, *jar = w.jar;
  const int n = dofs.n;
  dofs.mulM(m, d, Ma, d->qacc);
  mulJacVec(d, blk, nblock, jar, d->qacc);
  for (int b = 0; b < nblock; b++) {
    for (int r = blk[b].first; r < blk[b].end; r++) {
      jar[r] -= d->efc_aref[r];
    }
  }
  updateForces(d, dofs, blk, nblock, ls.pyramid, jar, nullptr, 0, Ma, grad);
  dofs.backsubM(m, d, pg, grad);
  kxNum r = norm(dofs, pg);
  trace[0] = r;
  *residual = r;
  if (n == 0) {
    // Rows without columns: their forces are fixed.
    return 0;
  }
  for (int q = 0; q < n; q++) {
    dir[dofs[q]] = -pg[dofs[q]];
  }
  bool precondition = true;
  bool failed = false;
  const int maxiter = m->opt.iterations;
  const kxNum scale = std::sqrt(static_cast<kxNum>(n));
  int done = 0;
  for (int i = 0; i < maxiter; i++) {
    const int slot = i < kxNSOLVER - 1 ? i : kxNSOLVER - 1;
    const kxNum s = scale / kxi::max(norm(dofs, dir), kxMINVAL);
    for (int q = 0; q < n; q++) {
      v[dofs[q]] = dir[dofs[q]] * s;
    }
    dofs.mulM(m, d, Mv, v);

    // Smooth part along v: 1/2 (a - a_unc)' M (a - a_unc).
    kxNum smooth[3] = {0, 0, 0};
    for (int q = 0; q < n; q++) {
      const int k = dofs[q];
      const kxNum e = Ma[k] - d->qfrc_unc[k];
      smooth[0] += 0.5 * (d->qacc[k] - d->qacc_unc[k]) * e;
      smooth[1] += e * v[k];
      smooth[2] += 0.5 * v[k] * Mv[k];
    }
    const kxNum alpha = ls.search(smooth, v, blk, nblock);
    kxNum beta = 0;
    if (alpha <= 0) {
      if (failed) {
        break;
      }
      failed = true;
      precondition = false;
      for (int q = 0; q < n; q++) {
        pg[dofs[q]] = grad[dofs[q]];
      }
      trace[slot] = r;
      done = i + 1;
    } else {
      failed = false;
      for (int q = 0; q < n; q++) {
        const int k = dofs[q];
        d->qacc[k] += v[k] * alpha;
        Ma[k] += Mv[k] * alpha;
        gold[k] = grad[k];
        pgold[k] = pg[k];
      }
      updateForces(d, dofs, blk, nblock, ls.pyramid, jar, w.Jv, alpha, Ma, grad);
      if (precondition) {
        dofs.backsubM(m, d, pg, grad);
      } else {
        for (int q = 0; q < n; q++) {
          pg[dofs[q]] = grad[dofs[q]];
        }
      }
      r = norm(dofs, pg);
      trace[slot] = r;
      done = i + 1;
      if (i >= maxiter - 1 || r < m->opt.tolerance) {
        break;
      }
      for (int q = 0; q < n; q++) {
        work[dofs[q]] = pg[dofs[q]] - pgold[dofs[q]];
      }
      beta = kxi::max(0, dot(dofs, grad, work) / kxi::max(kxMINVAL, dot(dofs, gold, pgold)));
    }
    for (int q = 0; q < n; q++) {
      dir[dofs[q]] = beta * dir[dofs[q]] - pg[dofs[q]];
    }
    if (dot(dofs, dir, grad) >= 0) {
      for (int q = 0; q < n; q++) {
        dir[dofs[q]] = -pg[dofs[q]];
      }
    }
  }
  *residual = r;
  return std::min(done, maxiter);
}

}  // namespace

// Islands are separate problems: the cost is a sum of one term per island,
// each in its own dofs, so each island runs its own iteration and stops on
// its own residual, and a settled stack no longer waits for the slowest one
// or shares its step lengths. solver_iter is the largest island's count and
// solver_trace[i] the residual of all islands together after iteration i,
// sqrt of the sum of squares (an island that has stopped counts with its
// last residual). Dofs that no row reaches take qacc_unc, their exact
// minimiser. One island that holds every dof is solved as the whole
// problem.
void kx_solveCG(const kxModel* m, kxData* d) {
  const int nv = m->nv;
  const int nefc = d->nefc;
  d->solver_iter = 0;
  kxStackFrame frame(d);
  Work w;
  w.Ma = frame.alloc(nv);
  w.grad = frame.alloc(nv);
  w.pg = frame.alloc(nv);
  w.dir = frame.alloc(nv);
  w.v = frame.alloc(nv);
  w.Mv = frame.alloc(nv);
  w.gold = frame.alloc(nv);
  w.pgold = frame.alloc(nv);
  w.work = frame.alloc(nv);
  w.jar = frame.alloc(nefc);
  w.Jv = frame.alloc(nefc);
  const int ncon = d->ncon;
  LineSearch ls;
  ls.m = m;
  ls.d = d;
  ls.pyramid = kx_isPyramid(m);
  ls.jar = w.jar;
  ls.Jv = w.Jv;
  ls.state = frame.allocInt(nefc);
  ls.count = frame.allocInt(ncon + 1);
  ls.list = frame.allocInt(ncon + 1);
  ls.where = frame.allocInt(ncon + 1);
  ls.ev = reinterpret_cast<Event*>(frame.alloc(2 * nefc * (sizeof(Event) / sizeof(kxNum))));
  Block* blk = reinterpret_cast<Block*>(frame.allocInt(2 * nefc));
  if (nv == 0 || nefc == 0 || !w.Ma || !w.grad || !w.pg || !w.dir || !w.v || !w.Mv || !w.gold ||
      !w.pgold || !w.work || !w.jar || !w.Jv || !ls.state || !ls.count || !ls.list || !ls.where ||
      !ls.ev || !blk) {
    kxi::zero(d->efc_force, nefc);
    return;
  }
  if (m->opt.disableflags & kxDSBL_WARMSTART) {
    kxi::copy(d->qacc, d->qacc_unc, nv);
  }
  const kxNum tolerance = m->opt.tolerance;
  const int nisland = d->nisland;
  // No islands (rows that kx_makeIslands has not seen) are solved as one.
  bool whole = nisland <= 1;
  for (int c = 0; c < nv && whole && nisland == 1; c++) {
    whole = d->dof_island[c] == 0;
  }
  int* dofadr = whole ? nullptr : frame.allocInt(2 * (nisland + 1) + nv);
  kxNum* sums = whole ? nullptr : frame.alloc(2 * kxNSOLVER);
  if (!dofadr || !sums) {
    // One island over every dof, or too little stack for the lists: the
    // whole problem.
    kxNum residual;
    const int nblock = rowBlocks(d, d->island_efcind, nefc, blk);
    AllDofs all = {nv};
    d->solver_iter = solveProblem(m, d, all, blk, nblock, ls, w, d->solver_trace, &residual);
    if (residual > 1 && tolerance > 0) {
      kx_warning(d, kxWARN_BADCONV, m->opt.iterations);
    }
    return;
  }

  // Dofs of each island, increasing, from dofadr[k] in dofs; the blocks of
  // each island from blkadr[k] in blk.
  int* blkadr = dofadr + nisland + 1;
  int* dofs = blkadr + nisland + 1;
  for (int k = 0; k <= nisland; k++) {
    dofadr[k] = 0;
  }
  for (int c = 0; c < nv; c++) {
    const int k = d->dof_island[c];
    if (k < 0) {
      d->qacc[c] = d->qacc_unc[c];
      d->qfrc_constraint[c] = 0;
    } else {
      dofadr[k + 1]++;
    }
  }
  for (int k = 0; k < nisland; k++) {
    dofadr[k + 1] += dofadr[k];
  }
  for (int c = 0; c < nv; c++) {
    const int k = d->dof_island[c];
    if (k >= 0) {
      dofs[dofadr[k]++] = c;
    }
  }
  for (int k = nisland; k > 0; k--) {
    dofadr[k] = dofadr[k - 1];
  }
  dofadr[0] = 0;
  blkadr[0] = 0;
  for (int k = 0; k < nisland; k++) {
    blkadr[k + 1] = blkadr[k] + rowBlocks(d, d->island_efcind + d->island_efcadr[k],
                                          d->island_efcnum[k], blk + blkadr[k]);
  }

  kxNum* trace = sums;
  kxNum* total = sums + kxNSOLVER;
  kxi::zero(total, kxNSOLVER);
  int iter = 0;
  kxNum worst = 0;
  for (int k = 0; k < nisland; k++) {
    const DofList list = {dofs + dofadr[k], dofadr[k + 1] - dofadr[k]};
    kxNum residual;
    const int it = solveProblem(m, d, list, blk + blkadr[k], blkadr[k + 1] - blkadr[k], ls, w,
                                trace, &residual);
    const int last = it - 1 < kxNSOLVER - 1 ? (it > 0 ? it - 1 : 0) : kxNSOLVER - 1;
    for (int t = 0; t < kxNSOLVER; t++) {
      const kxNum rt = trace[t < last ? t : last];
      total[t] += rt * rt;
    }
    iter = it > iter ? it : iter;
    worst = kxi::max(worst, residual);
  }
  const int ntrace = iter > 0 ? (iter < kxNSOLVER ? iter : kxNSOLVER) : 1;
  for (int t = 0; t < ntrace; t++) {
    d->solver_trace[t] = std::sqrt(total[t]);
  }
  d->solver_iter = iter;
  if (worst > 1 && tolerance > 0) {
    kx_warning(d, kxWARN_BADCONV, m->opt.iterations);
  }
}
