// Constraint rows: equalities, friction loss, joint and tendon limits and
// contacts, appended in this order as rows of the constraint Jacobian with
// their position, margin, friction loss, solver parameters and approximate
// inverse inertia; products with the Jacobian and its transpose.
#include "constraint/rows.h"

#include <cmath>
#include <cstddef>

#include "collision/collision.h"
#include "constants.h"
#include "constraint/constraint.h"
#include "invariants.h"
#include "jacobian.h"
#include "kivaro.h"
#include "kxassert.h"
#include "layout.h"
#include "stack.h"
#include "util_inline.h"

int kx_isSparse(const kxModel* m) {
  const int s = m->opt.solver;
  return s == kxSOL_CG || s == kxSOL_CGELLIPTIC || s == kxSOL_PCGSPARSE || s == kxSOL_NEWTON;
}

int kx_isPyramid(const kxModel* m) {
  const int s = m->opt.solver;
  return s != kxSOL_CGELLIPTIC && s != kxSOL_ELLIPTIC;
}

//---------------------------------- appending rows ------------------------------

namespace {

bool isContact(int type) {
  return type == kxCNSTR_CONTACT_FRICTIONLESS || type == kxCNSTR_CONTACT_PYRAMIDAL ||
         type == kxCNSTR_CONTACT_ELLIPTIC;
}

// Support of dense row r: its non-zero columns closed under dof ancestors,
// because M^-1/2 J' (the projection) fills in exactly those. The row's
// colind slots serve as the mark array before they receive the list.
void denseSupport(const kxModel* m, kxData* d, int r) {
  const int nv = m->nv;
  const kxNum* row = d->efc_J + static_cast<std::ptrdiff_t>(r) * nv;
  int* mark = d->efc_colind + static_cast<std::ptrdiff_t>(r) * nv;
  for (int c = 0; c < nv; c++) {
    mark[c] = row[c] != 0;
  }
  // Parents precede children, so one downward pass closes the set.
  for (int c = nv - 1; c >= 0; c--) {
    const int p = m->dof_parentid[c];
    if (mark[c] && p >= 0) {
      mark[p] = 1;
    }
  }
  int n = 0;
  for (int c = 0; c < nv; c++) {
    if (mark[c]) {
      mark[n++] = c;
    }
  }
  d->efc_rownnz[r] = n;
  d->efc_rowadr[r] = r * nv;
}

// The same support for a row whose entries are given at the dofs colind
// (nnz of them, decreasing or increasing), a set closed under dof ancestors
// (the merged dof chains of a contact's bodies): the other columns are zero,
// so only the listed ones are marked and visited, in O(nnz) instead of
// O(nv). The marks are read at listed dofs only, children before parents,
// and the list is written in increasing order over slots at or below the
// dof being read.
void chainSupport(const kxModel* m, kxData* d, int r, int nnz, const int* colind) {
  const int nv = m->nv;
  const kxNum* row = d->efc_J + static_cast<std::ptrdiff_t>(r) * nv;
  int* mark = d->efc_colind + static_cast<std::ptrdiff_t>(r) * nv;
  const bool decreasing = nnz < 2 || colind[0] > colind[1];
  for (int k = 0; k < nnz; k++) {
    mark[colind[k]] = row[colind[k]] != 0;
  }
  for (int q = 0; q < nnz; q++) {
    const int c = colind[decreasing ? q : nnz - 1 - q];
    const int p = m->dof_parentid[c];
    if (mark[c] && p >= 0) {
      mark[p] = 1;
    }
  }
  int n = 0;
  for (int q = 0; q < nnz; q++) {
    const int c = colind[decreasing ? nnz - 1 - q : q];
    if (mark[c]) {
      mark[n++] = c;
    }
  }
  d->efc_rownnz[r] = n;
  d->efc_rowadr[r] = r * nv;
}

// Whether the nnz dofs of colind (decreasing or increasing) are closed under
// dof ancestors: every parent is listed after (decreasing) or before its child.
[[maybe_unused]] bool closedChain(const kxModel* m, int nnz, const int* colind) {
  const bool decreasing = nnz < 2 || colind[0] > colind[1];
  for (int q = 0; q < nnz; q++) {
    const int c = colind[decreasing ? q : nnz - 1 - q];
    const int p = m->dof_parentid[c];
    bool found = p < 0;
    for (int j = q + 1; j < nnz && !found; j++) {
      found = colind[decreasing ? j : nnz - 1 - j] == p;
    }
    if (!found) {
      return false;
    }
  }
  return true;
}

}  // namespace

int kx_addConstraint(const kxModel* m, kxData* d, const kxNum* jac, const kxNum* pos,
                     const kxNum* margin, kxNum frictionloss, int size, int type, int id, int nnz,
                     const int* colind) {
  const int nv = m->nv;
  if (size <= 0) {
    return 0;
  }
  kxASSERT(!colind || (nnz >= 0 && nnz <= nv), "a compressed row holds at most nv entries");
  // Equality rows also index e_ARchol and fc_e_rect, which hold nemax rows.
  if (d->nefc + size > m->njmax || (type == kxCNSTR_EQUALITY && d->ne + size > m->nemax)) {
    kx_warning(d, kxWARN_CNSTRFULL, m->njmax);
    return 1;
  }
  const int r0 = d->nefc;

  if (!kx_isSparse(m)) {
    // Dense: the block is judged on its first row only.
    if (!isContact(type)) {
      bool zero = true;
      if (colind) {
        for (int k = 0; k < nnz && zero; k++) {
          zero = jac[k] == 0;
        }
      } else {
        zero = kxu_isZero(jac, nv);
      }
      if (zero) {
        return 0;
      }
    }
    for (int i = 0; i < size; i++) {
      kxNum* row = d->efc_J + static_cast<std::ptrdiff_t>(r0 + i) * nv;
      if (colind) {
        kxi::zero(row, nv);
        for (int k = 0; k < nnz; k++) {
          row[colind[k]] = jac[i * nnz + k];
        }
        kxASSERT(closedChain(m, nnz, colind), "dense rows with colind list a closed dof chain");
        chainSupport(m, d, r0 + i, nnz, colind);
      } else {
        kxi::copy(row, jac + static_cast<std::ptrdiff_t>(i) * nv, nv);
        denseSupport(m, d, r0 + i);
      }
    }
  } else {
    // The rows' entries must fit the Jacobian storage of the layout, whose
    // row bound holds for the rows of a valid model.
    const std::int64_t capacity = kx_dataJacobianCapacity(d);
    const std::int64_t start = r0 == 0 ? 0 : d->efc_rowadr[r0 - 1] + d->efc_rownnz[r0 - 1];
    std::int64_t need = 0;
    if (colind) {
      need = static_cast<std::int64_t>(size) * nnz;
    } else {
      for (int i = 0; i < size * nv; i++) {
        need += jac[i] != 0;
      }
    }
    if (start + need > capacity) {
      kx_warning(d, kxWARN_CNSTRFULL, m->njmax);
      return 1;
    }
    bool empty = true;
    for (int i = 0; i < size; i++) {
      const int r = r0 + i;
      const int adr = r == 0 ? 0 : d->efc_rowadr[r - 1] + d->efc_rownnz[r - 1];
      d->efc_rowadr[r] = adr;
      int n = 0;
      if (colind) {
        for (int k = 0; k < nnz; k++) {
          d->efc_J[adr + k] = jac[i * nnz + k];
          d->efc_colind[adr + k] = colind[k];
        }
        n = nnz;
      } else {
        const kxNum* row = jac + static_cast<std::ptrdiff_t>(i) * nv;
        for (int c = 0; c < nv; c++) {
          if (row[c] != 0) {
            d->efc_J[adr + n] = row[c];
            d->efc_colind[adr + n] = c;
            n++;
          }
        }
      }
      d->efc_rownnz[r] = n;
      if (n > 0) {
        empty = false;
      }
    }
    if (empty && !isContact(type)) {
      return 0;
    }
  }

  for (int i = 0; i < size; i++) {
    const int r = r0 + i;
    d->efc_pos[r] = pos ? pos[i] : 0;
    d->efc_margin[r] = margin ? margin[i] : 0;
    d->efc_frictionloss[r] = frictionloss;
    d->efc_type[r] = type;
    d->efc_id[r] = id;
  }
  d->nefc += size;
  if (type == kxCNSTR_EQUALITY) {
    d->ne += size;
  } else if (type == kxCNSTR_FRICTION_DOF || type == kxCNSTR_FRICTION_TENDON) {
    d->nf += size;
  }
  return 0;
}

//---------------------------------- dof chains ----------------------------------

namespace {

// Last dof of the body's chain, through its nearest ancestor with dofs; -1
// at the world.
int lastChainDof(const kxModel* m, int body) {
  while (body > 0 && m->body_dofnum[body] == 0) {
    body = m->body_parentid[body];
  }
  return body > 0 ? m->body_dofadr[body] + m->body_dofnum[body] - 1 : -1;
}

}  // namespace

// Merge of two chains that decrease towards the root: output the larger
// current dof and advance the chain (or both chains) holding it.
int kx_mergeDofChains(const kxModel* m, int* dofs, int body1, int body2) {
  int a = lastChainDof(m, body1);
  int b = lastChainDof(m, body2);
  int n = 0;
  while (a >= 0 || b >= 0) {
    if (a > b) {
      dofs[n++] = a;
      a = m->dof_parentid[a];
    } else if (b > a) {
      dofs[n++] = b;
      b = m->dof_parentid[b];
    } else {
      dofs[n++] = a;
      a = m->dof_parentid[a];
      b = m->dof_parentid[b];
    }
  }
  return n;
}

int kx_mergeChainsFrom(const kxModel* m, int* dofs, int* from, int body1, int body2) {
  int a = lastChainDof(m, body1);
  int b = lastChainDof(m, body2);
  int n = 0;
  while (a >= 0 || b >= 0) {
    if (a > b) {
      from[n] = 1;
      dofs[n++] = a;
      a = m->dof_parentid[a];
    } else if (b > a) {
      from[n] = 2;
      dofs[n++] = b;
      b = m->dof_parentid[b];
    } else {
      from[n] = 3;
      dofs[n++] = a;
      a = m->dof_parentid[a];
      b = m->dof_parentid[b];
    }
  }
  return n;
}

//---------------------------------- builders ------------------------------------

namespace {

using Scratch = kxRowScratch;

// Equality rows; returns 1 when the buffer refused a block, 2 after a
// reported error.
int equalityRows(const kxModel* m, kxData* d, const Scratch& s) {
  const int nv = m->nv;
  // Distance contacts of an earlier call without a collision pass since:
  // they are the last contacts; drop them so that repeated calls do not
  // pile them up.
  while (d->ncon > 0 && d->contact[d->ncon - 1].exclude == kxEXCLUDE_DISTANCE) {
    d->ncon--;
  }
  for (int i = 0; i < m->neq; i++) {
    if (!m->eq_active[i]) {
      continue;
    }
    const int o1 = m->eq_obj1id[i];
    const int o2 = m->eq_obj2id[i];
    const kxNum* e = m->eq_data + 7 * i;
    kxNum pos[6];
    int size = 0;
    switch (m->eq_type[i]) {
      case kxEQ_CONNECT: {
        // a1 - a2 with a_k = xmat_k e_k + xpos_k; J at the anchors.
        kxNum a1[3], a2[3];
        kxi::rotVecMat(a1, e, d->xmat + 9 * o1);
        kxi::addTo3(a1, d->xpos + 3 * o1);
        kxi::rotVecMat(a2, e + 3, d->xmat + 9 * o2);
        kxi::addTo3(a2, d->xpos + 3 * o2);
        kxi::sub3(pos, a1, a2);
        kx_jac(m, d, s.jp1, nullptr, a1, o1);
        kx_jac(m, d, s.jp2, nullptr, a2, o2);
        kxi::sub(s.rows, s.jp1, s.jp2, 3 * nv);
        size = 3;
        break;
      }
      case kxEQ_WELD: {
        // Translation: p1 - xpos2 with p1 = xpos1 - xmat1 e(0-2), a point of
        // body 1; the Jacobians are taken at p1 and at xpos2 so that
        // J qvel is the rate of the residual.
        kxNum p1[3];
        kxi::rotVecMat(p1, e, d->xmat + 9 * o1);
        kxi::sub3(p1, d->xpos + 3 * o1, p1);
        kxi::sub3(pos, p1, d->xpos + 3 * o2);
        kx_jac(m, d, s.jp1, s.jr1, p1, o1);
        kx_jac(m, d, s.jp2, s.jr2, d->xpos + 3 * o2, o2);
        kxi::sub(s.rows, s.jp1, s.jp2, 3 * nv);

        // Rotation: the vector part of q = conj(q2) q1 qe. With global
        // angular velocities w1, w2:  dq/dt = 1/2 conj(q2) (0, w1 - w2) q1 qe,
        // so column w of the rotational Jacobian difference maps to the
        // vector part of 1/2 conj(q2) (0, w) (q1 qe).
        kxNum q2c[4], q1e[4], q[4];
        kxu_negQuat(q2c, d->xquat + 4 * o2);
        kxi::mulQuat(q1e, d->xquat + 4 * o1, e + 3);
        kxi::mulQuat(q, q2c, q1e);
        kxi::copy3(pos + 3, q + 1);
        kxi::sub(s.jr1, s.jr1, s.jr2, 3 * nv);
        for (int c = 0; c < nv; c++) {
          const kxNum w[4] = {0, s.jr1[c], s.jr1[nv + c], s.jr1[2 * nv + c]};
          kxNum t[4], u[4];
          kxi::mulQuat(t, q2c, w);
          kxi::mulQuat(u, t, q1e);
          for (int k = 0; k < 3; k++) {
            s.rows[(3 + k) * nv + c] = 0.5 * u[k + 1];
          }
        }
        size = 6;
        break;
      }
      case kxEQ_JOINT:
      case kxEQ_TENDON: {
        const bool joint = m->eq_type[i] == kxEQ_JOINT;
        // Value, reference and Jacobian row of object o.
        auto value = [&](int o, kxNum* jrow) {
          if (joint) {
            kxi::zero(jrow, nv);
            jrow[m->jnt_dofadr[o]] = 1;
            const int adr = m->jnt_qposadr[o];
            return d->qpos[adr] - m->qpos0[adr];
          }
          kxi::copy(jrow, d->ten_moment + static_cast<std::ptrdiff_t>(o) * nv, nv);
          return d->ten_length[o] - m->tendon_length0[o];
        };
        const kxNum v1 = value(o1, s.rows);
        if (o2 < 0) {
          pos[0] = v1 - e[0];
        } else {
          // pos = v1 - poly(x), J = J1 - poly'(x) J2, x = v2 - r2.
          const kxNum x = value(o2, s.jp2);
          const kxNum poly = e[0] + x * (e[1] + x * (e[2] + x * (e[3] + x * e[4])));
          const kxNum deriv = e[1] + x * (2 * e[2] + x * (3 * e[3] + x * 4 * e[4]));
          pos[0] = v1 - poly;
          kxi::addToScl(s.rows, s.jp2, -deriv, nv);
        }
        size = 1;
        break;
      }
      case kxEQ_DISTANCE: {
        // Narrow phase of the two geoms with a margin that surely reports
        // them (their centre distance), then again with the smallest
        // distance found plus 0.01; the nearest contact of the second call
        // stays, marked as the equality's own.
        const int n0 = d->ncon;
        kx_collideGeoms(m, d, o1, o2, 1, kxi::dist3(d->geom_xpos + 3 * o1, d->geom_xpos + 3 * o2));
        if (d->ncon == n0) {
          continue;
        }
        kxNum smallest = d->contact[n0].dist;
        for (int c = n0 + 1; c < d->ncon; c++) {
          smallest = kxi::min(smallest, d->contact[c].dist);
        }
        d->ncon = n0;
        kx_collideGeoms(m, d, o1, o2, 1, smallest + 0.01);
        if (d->ncon == n0) {
          continue;
        }
        int best = n0;
        for (int c = n0 + 1; c < d->ncon; c++) {
          if (d->contact[c].dist < d->contact[best].dist) {
            best = c;
          }
        }
        d->contact[n0] = d->contact[best];
        d->ncon = n0 + 1;
        kxContact* con = d->contact + n0;
        con->exclude = kxEXCLUDE_DISTANCE;
        con->efc_address = kxEFC_DISTANCE(i);
        pos[0] = con->dist - e[0];
        // J = normal . (J2 - J1) at the contact point, bodies of the
        // contact's geom2 and geom1 (the narrow phase may swap them).
        kx_jac(m, d, s.jp1, nullptr, con->pos, m->geom_bodyid[con->geom1]);
        kx_jac(m, d, s.jp2, nullptr, con->pos, m->geom_bodyid[con->geom2]);
        for (int c = 0; c < nv; c++) {
          s.rows[c] = 0;
          for (int k = 0; k < 3; k++) {
            s.rows[c] += con->frame[k] * (s.jp2[k * nv + c] - s.jp1[k * nv + c]);
          }
        }
        size = 1;
        break;
      }
      default:
        kxu_error_i("Invalid equality constraint type %d", m->eq_type[i]);
        return 2;
    }
    if (kx_addConstraint(m, d, s.rows, pos, nullptr, 0, size, kxCNSTR_EQUALITY, i, 0, nullptr)) {
      return 1;
    }
  }
  return 0;
}

void frictionRows(const kxModel* m, kxData* d, const Scratch& s) {
  const int nv = m->nv;
  for (int j = 0; j < nv; j++) {
    if (!m->dof_frictional[j]) {
      continue;
    }
    kxi::zero(s.rows, nv);
    s.rows[j] = 1;
    if (kx_addConstraint(m, d, s.rows, nullptr, nullptr, m->dof_frictionloss[j], 1,
                         kxCNSTR_FRICTION_DOF, j, 0, nullptr)) {
      return;
    }
  }
  for (int t = 0; t < m->ntendon; t++) {
    if (!m->tendon_frictional[t]) {
      continue;
    }
    if (kx_addConstraint(m, d, d->ten_moment + static_cast<std::ptrdiff_t>(t) * nv, nullptr,
                         nullptr, m->tendon_frictionloss[t], 1, kxCNSTR_FRICTION_TENDON, t, 0,
                         nullptr)) {
      return;
    }
  }
}

int limitRows(const kxModel* m, kxData* d, const Scratch& s) {
  const int nv = m->nv;
  for (int j = 0; j < m->njnt; j++) {
    if (!m->jnt_limited[j]) {
      continue;
    }
    const kxNum margin = m->jnt_margin[j];
    const kxNum* range = m->jnt_range + 2 * j;
    const int qadr = m->jnt_qposadr[j];
    const int dadr = m->jnt_dofadr[j];
    const int type = m->jnt_type[j];
    if (type == kxJNT_HINGE || type == kxJNT_SLIDE) {
      const kxNum q = d->qpos[qadr];
      for (int side = 0; side < 2; side++) {
        const kxNum dist = side == 0 ? q - range[0] : range[1] - q;
        if (margin > dist) {
          kxi::zero(s.rows, nv);
          s.rows[dadr] = side == 0 ? 1 : -1;
          if (kx_addConstraint(m, d, s.rows, &dist, &margin, 0, 1, kxCNSTR_LIMIT_JOINT, j, 0,
                               nullptr)) {
            return 1;
          }
        }
      }
    } else if (type == kxJNT_BALL) {
      // Rotation vector r = angle * axis of the joint quaternion, angle in
      // (-pi, pi]. The angle |r| changes at the rate (r / |r|) . w for the
      // joint's angular velocity w (r is the same in the parent and child
      // frames), so the row holds the unit direction -r / |r|.
      const kxNum* quat = d->qpos + qadr;
      const kxNum sn = std::sqrt(quat[1] * quat[1] + quat[2] * quat[2] + quat[3] * quat[3]);
      kxNum angle = 2 * std::atan2(sn, quat[0]);
      if (angle > kxPI) {
        angle -= 2 * kxPI;
      }
      const kxNum dist = kxi::max(range[0], range[1]) - std::fabs(angle);
      if (margin > dist) {
        kxi::zero(s.rows, nv);
        if (sn > 0 && angle != 0) {
          const kxNum scl = -kxi::sign(angle) / sn;
          for (int k = 0; k < 3; k++) {
            s.rows[dadr + k] = scl * quat[1 + k];
          }
        }
        if (kx_addConstraint(m, d, s.rows, &dist, &margin, 0, 1, kxCNSTR_LIMIT_JOINT, j, 0,
                             nullptr)) {
          return 1;
        }
      }
    }
  }
  for (int t = 0; t < m->ntendon; t++) {
    if (!m->tendon_limited[t]) {
      continue;
    }
    const kxNum margin = m->tendon_margin[t];
    const kxNum len = d->ten_length[t];
    const kxNum* moment = d->ten_moment + static_cast<std::ptrdiff_t>(t) * nv;
    for (int side = 0; side < 2; side++) {
      const kxNum dist =
          side == 0 ? len - m->tendon_range[2 * t] : m->tendon_range[2 * t + 1] - len;
      if (margin > dist) {
        kxi::scl(s.rows, moment, side == 0 ? 1 : -1, nv);
        if (kx_addConstraint(m, d, s.rows, &dist, &margin, 0, 1, kxCNSTR_LIMIT_TENDON, t, 0,
                             nullptr)) {
          return 1;
        }
      }
    }
  }
  return 0;
}

// Transposed sparse structure: per dof the rows that touch it, in
// increasing row order. The rows from counted on are the sparse contact
// rows, already counted in efc_rownnz_T.
void transposeRows(const kxModel* m, kxData* d, int counted) {
  // Local pointers: the int arrays could alias one another, and reloading
  // them from d at every store made this the costliest loop of the rows.
  const int nv = m->nv;
  const int nefc = d->nefc;
  const int* rowadr = d->efc_rowadr;
  const int* rownnz = d->efc_rownnz;
  const int* colind = d->efc_colind;
  const kxNum* J = d->efc_J;
  int* rowadr_T = d->efc_rowadr_T;
  int* rownnz_T = d->efc_rownnz_T;
  int* colind_T = d->efc_colind_T;
  kxNum* JT = d->efc_JT;
  for (int r = 0; r < counted; r++) {
    const int* col = colind + rowadr[r];
    const int n = rownnz[r];
    for (int k = 0; k < n; k++) {
      rownnz_T[col[k]]++;
    }
  }
  int adr = 0;
  for (int c = 0; c < nv; c++) {
    rowadr_T[c] = adr;
    adr += rownnz_T[c];
  }
  // rowadr_T advances as each column fills and is moved back afterwards.
  for (int r = 0; r < counted; r++) {
    const int radr = rowadr[r];
    const int n = rownnz[r];
    for (int k = 0; k < n; k++) {
      const int t = rowadr_T[colind[radr + k]]++;
      colind_T[t] = r;
      JT[t] = J[radr + k];
    }
  }
  // The rows of a contact share one column list and lie one after another:
  // each column takes them together, in increasing row order as above.
  for (int r = counted; r < nefc;) {
    const int size = kx_sharedRows(d, r);
    const int radr = rowadr[r];
    const int n = rownnz[r];
    const int* col = colind + radr;
    if (size == 4) {  // a pyramid of dimension 3, the common contact
      const kxNum* J0 = J + radr;
      for (int k = 0; k < n; k++) {
        const int c = col[k];
        const int t = rowadr_T[c];
        rowadr_T[c] = t + 4;
        int* rows = colind_T + t;
        kxNum* vals = JT + t;
        rows[0] = r;
        rows[1] = r + 1;
        rows[2] = r + 2;
        rows[3] = r + 3;
        vals[0] = J0[k];
        vals[1] = J0[n + k];
        vals[2] = J0[2 * n + k];
        vals[3] = J0[3 * n + k];
      }
      r += 4;
      continue;
    }
    for (int k = 0; k < n; k++) {
      const int t = rowadr_T[col[k]];
      rowadr_T[col[k]] = t + size;
      const kxNum* src = J + radr + k;
      for (int q = 0; q < size; q++) {
        colind_T[t + q] = r + q;
        JT[t + q] = src[q * n];
      }
    }
    r += size;
  }
  for (int c = 0; c < nv; c++) {
    rowadr_T[c] -= rownnz_T[c];
  }
}

// efc_diagApprox of rows 0 .. end-1 from the inverse weights at qpos0.
void diagApprox(const kxModel* m, kxData* d, int end) {
  const kxNum* bw = m->body_invweight0;
  int r = 0;
  while (r < end) {
    const int id = d->efc_id[r];
    kxNum* diag = d->efc_diagApprox + r;
    int size = 1;
    switch (d->efc_type[r]) {
      case kxCNSTR_EQUALITY: {
        const int o1 = m->eq_obj1id[id];
        const int o2 = m->eq_obj2id[id];
        switch (m->eq_type[id]) {
          case kxEQ_CONNECT:
            size = 3;
            for (int k = 0; k < 3; k++) {
              diag[k] = bw[2 * o1] + bw[2 * o2];
            }
            break;
          case kxEQ_WELD:
            size = 6;
            for (int k = 0; k < 6; k++) {
              diag[k] = bw[2 * o1 + k / 3] + bw[2 * o2 + k / 3];
            }
            break;
          case kxEQ_JOINT:
            diag[0] = m->dof_invweight0[m->jnt_dofadr[o1]] +
                      (o2 >= 0 ? m->dof_invweight0[m->jnt_dofadr[o2]] : 0);
            break;
          case kxEQ_TENDON:
            diag[0] = m->tendon_invweight0[o1] + (o2 >= 0 ? m->tendon_invweight0[o2] : 0);
            break;
          default:
            diag[0] = bw[2 * m->geom_bodyid[o1]] + bw[2 * m->geom_bodyid[o2]];
        }
        break;
      }
      case kxCNSTR_FRICTION_DOF:
        diag[0] = m->dof_invweight0[id];
        break;
      case kxCNSTR_FRICTION_TENDON:
      case kxCNSTR_LIMIT_TENDON:
        diag[0] = m->tendon_invweight0[id];
        break;
      case kxCNSTR_LIMIT_JOINT:
        diag[0] = m->dof_invweight0[m->jnt_dofadr[id]];
        break;
      default: {
        const kxContact* con = d->contact + id;
        const int b1 = m->geom_bodyid[con->geom1];
        const int b2 = m->geom_bodyid[con->geom2];
        const kxNum T = bw[2 * b1] + bw[2 * b2];
        const kxNum W = bw[2 * b1 + 1] + bw[2 * b2 + 1];
        const int dim = con->dim;
        if (d->efc_type[r] == kxCNSTR_CONTACT_FRICTIONLESS) {
          diag[0] = T;
        } else if (d->efc_type[r] == kxCNSTR_CONTACT_ELLIPTIC) {
          size = dim;
          for (int k = 0; k < dim; k++) {
            diag[k] = k < 3 ? T : W;
          }
        } else {
          size = 2 * (dim - 1);
          for (int j = 1; j < dim; j++) {
            const kxNum mu = con->friction[j - 1];
            diag[2 * j - 2] = diag[2 * j - 1] = T + mu * mu * (j < 3 ? T : W);
          }
        }
      }
    }
    r += size;
  }
}

// efc_solref and efc_solimp of every row, with the time constant raised to
// at least two time steps unless kxDSBL_REFSAFE is set. The direct form
// (negative first entry: stiffness and damping) is left as given.
void solverParameters(const kxModel* m, kxData* d, int end) {
  const bool override = m->opt.enableflags & kxENBL_OVERRIDE;
  for (int r = 0; r < end; r++) {
    const int id = d->efc_id[r];
    const kxNum* ref = nullptr;
    const kxNum* imp = nullptr;
    switch (d->efc_type[r]) {
      case kxCNSTR_EQUALITY:
        ref = m->eq_solref + 2 * id;
        imp = m->eq_solimp + 3 * id;
        break;
      case kxCNSTR_FRICTION_DOF:
        ref = m->dof_solref + 2 * id;
        imp = m->dof_solimp + 3 * id;
        break;
      case kxCNSTR_FRICTION_TENDON:
        ref = m->tendon_solref_fri + 2 * id;
        imp = m->tendon_solimp_fri + 3 * id;
        break;
      case kxCNSTR_LIMIT_JOINT:
        ref = m->jnt_solref + 2 * id;
        imp = m->jnt_solimp + 3 * id;
        break;
      case kxCNSTR_LIMIT_TENDON:
        ref = m->tendon_solref_lim + 2 * id;
        imp = m->tendon_solimp_lim + 3 * id;
        break;
      default:
        ref = override ? m->opt.o_solref : d->contact[id].solref;
        imp = override ? m->opt.o_solimp : d->contact[id].solimp;
    }
    kxNum* sref = d->efc_solref + 2 * r;
    sref[0] = ref[0];
    sref[1] = ref[1];
    kxi::copy3(d->efc_solimp + 3 * r, imp);
    if (!(m->opt.disableflags & kxDSBL_REFSAFE) && sref[0] >= 0) {
      sref[0] = kxi::max(sref[0], 2 * m->opt.timestep);
    }
  }
}

}  // namespace

//---------------------------------- kx_makeConstraint ---------------------------

void kx_makeConstraint(const kxModel* m, kxData* d) {
  kxEntryCheck entry(d);
  d->ne = d->nf = d->nefc = 0;
  kx_makeIslands(m, d);
  if ((m->opt.disableflags & kxDSBL_CONSTRAINT) || m->njmax == 0) {
    return;
  }
  // Dense rows need the dense layout. An unknown solver value is reported
  // here, as the dispatch would, before its rows could overflow the storage.
  if (!kx_isSparse(m) && !kx_dataDense(d)) {
    const int solver = m->opt.solver;
    if (solver == kxSOL_PCG || solver == kxSOL_PGS || solver == kxSOL_ELLIPTIC) {
      kxu_error("kxData made for a sparse solver has no dense constraint matrices: make it again");
    } else {
      kxu_error_i("Unknown solver type %d", solver);
    }
    return;
  }
  const int nv = m->nv;
  kxStackFrame frame(d);
  // One extra element keeps every request non-empty when nv is 0.
  kxNum* work = frame.alloc(20 * nv + 1);
  int* chain = work ? frame.allocInt(2 * nv + 2) : nullptr;
  if (!chain) {
    return;
  }
  const Scratch s = {work,           work + 3 * nv,  work + 6 * nv, work + 9 * nv,
                     work + 12 * nv, work + 18 * nv, chain,         chain + nv + 1};
  const int flags = m->opt.disableflags;

  // Each builder stops at its first refusal; the next one still runs.
  if (!(flags & kxDSBL_EQUALITY) && m->nemax > 0 && equalityRows(m, d, s) == 2) {
    d->ne = d->nf = d->nefc = 0;
    kx_makeIslands(m, d);
    return;
  }
  if (!(flags & kxDSBL_FRICTIONLOSS)) {
    frictionRows(m, d, s);
  }
  if (!(flags & kxDSBL_LIMIT)) {
    limitRows(m, d, s);
  }
  // The sparse contact rows come complete with their diagonal and solver
  // parameters; the passes below fill in the rows before them.
  const int rcontact = d->nefc;
  const bool sparse = kx_isSparse(m);
  if (sparse) {
    for (int c = 0; c < nv; c++) {
      d->efc_rownnz_T[c] = 0;
    }
  }
  if (!(flags & kxDSBL_CONTACT) && d->ncon > 0) {
    if (sparse) {
      kx_sparseContactRows(m, d, s);
    } else {
      kx_denseContactRows(m, d, s);
    }
  }
  if (d->maxuse_con < d->ncon) {
    d->maxuse_con = d->ncon;
  }
  if (d->maxuse_efc < d->nefc) {
    d->maxuse_efc = d->nefc;
  }
  if (sparse) {
    transposeRows(m, d, rcontact);
  }
  kx_makeIslands(m, d);
  if (d->nefc == 0) {
    return;
  }
  const int rend = sparse ? rcontact : d->nefc;
  diagApprox(m, d, rend);
  solverParameters(m, d, rend);
  kx_makeImpedance(m, d);
}

//---------------------------------- products ------------------------------------

namespace {

// sum over k of val[k] vec[col[k]], one running sum in increasing k (the
// unrolled loop adds in the same order).
inline kxNum gatherDot(const kxNum* val, const int* col, const kxNum* vec, int n) {
  kxNum sum = 0;
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    sum += val[k] * vec[col[k]];
    sum += val[k + 1] * vec[col[k + 1]];
    sum += val[k + 2] * vec[col[k + 2]];
    sum += val[k + 3] * vec[col[k + 3]];
  }
  for (; k < n; k++) {
    sum += val[k] * vec[col[k]];
  }
  return sum;
}

}  // namespace

// res = J vec over each row's stored columns (dense rows: their support).
// Sparse rows of one contact are taken together: each column's entry of vec
// is read once for all of them, and each row keeps its one running sum in
// increasing column order.
void kx_mulJacVec(const kxModel* m, const kxData* d, kxNum* res, const kxNum* vec) {
  const int nv = m->nv;
  const int nefc = d->nefc;
  const int* rowadr = d->efc_rowadr;
  const int* rownnz = d->efc_rownnz;
  const int* colind = d->efc_colind;
  const kxNum* J = d->efc_J;
  if (kx_isSparse(m)) {
    for (int r = 0; r < nefc;) {
      const int size = kx_sharedRows(d, r);
      const int adr = rowadr[r];
      const int n = rownnz[r];
      if (size == 4) {  // a pyramid of dimension 3, the common contact
        const int* col = colind + adr;
        const kxNum* J0 = J + adr;
        kxNum s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        for (int k = 0; k < n; k++) {
          const kxNum v = vec[col[k]];
          s0 += J0[k] * v;
          s1 += J0[n + k] * v;
          s2 += J0[2 * n + k] * v;
          s3 += J0[3 * n + k] * v;
        }
        res[r] = s0;
        res[r + 1] = s1;
        res[r + 2] = s2;
        res[r + 3] = s3;
      } else {
        for (int q = r; q < r + size; q++) {
          res[q] = gatherDot(J + rowadr[q], colind + rowadr[q], vec, rownnz[q]);
        }
      }
      r += size;
    }
    return;
  }
  for (int r = 0; r < nefc; r++) {
    const int* col = colind + rowadr[r];
    const kxNum* val = J + static_cast<std::ptrdiff_t>(r) * nv;
    const int n = rownnz[r];
    kxNum sum = 0;
    for (int k = 0; k < n; k++) {
      sum += val[col[k]] * vec[col[k]];
    }
    res[r] = sum;
  }
}

// res = J' vec: rows scattered over their columns in increasing row order,
// which adds into each column in the order of the transposed structure (the
// rows that touch it, increasing); a contact's sparse rows go together, one
// load and store of each column for all of them.
void kx_mulJacTVec(const kxModel* m, const kxData* d, kxNum* res, const kxNum* vec) {
  const int nv = m->nv;
  kxi::zero(res, nv);
  if (kx_isSparse(m)) {
    const int nefc = d->nefc;
    const int* rowadr = d->efc_rowadr;
    const int* rownnz = d->efc_rownnz;
    const int* colind = d->efc_colind;
    const kxNum* J = d->efc_J;
    for (int r = 0; r < nefc;) {
      const int size = kx_sharedRows(d, r);
      if (size == 4) {  // a pyramid of dimension 3, the common contact
        const int adr = rowadr[r];
        const int n = rownnz[r];
        const int* col = colind + adr;
        const kxNum* J0 = J + adr;
        const kxNum f0 = vec[r], f1 = vec[r + 1], f2 = vec[r + 2], f3 = vec[r + 3];
        for (int k = 0; k < n; k++) {
          kxNum x = res[col[k]];
          x += J0[k] * f0;
          x += J0[n + k] * f1;
          x += J0[2 * n + k] * f2;
          x += J0[3 * n + k] * f3;
          res[col[k]] = x;
        }
      } else {
        for (int q = r; q < r + size; q++) {
          const int adr = rowadr[q];
          const int* col = colind + adr;
          const kxNum* row = J + adr;
          const kxNum f = vec[q];
          for (int k = 0; k < rownnz[q]; k++) {
            res[col[k]] += row[k] * f;
          }
        }
      }
      r += size;
    }
    return;
  }
  for (int r = 0; r < d->nefc; r++) {
    const kxNum f = vec[r];
    if (f == 0) {
      continue;
    }
    const kxNum* row = d->efc_J + static_cast<std::ptrdiff_t>(r) * nv;
    const int* col = d->efc_colind + d->efc_rowadr[r];
    for (int k = 0; k < d->efc_rownnz[r]; k++) {
      res[col[k]] += f * row[col[k]];
    }
  }
}
