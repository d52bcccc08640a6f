// Contact rows: the merged dof chains of a contact's two bodies, their
// Jacobian difference projected on the contact frame, as dense rows through
// kx_addConstraint or as sparse rows written in place.
#include <cstddef>
#include <cstdint>

#include "constraint/constraint.h"
#include "constraint/rows.h"
#include "jacobian.h"
#include "kivaro.h"
#include "layout.h"
#include "util_inline.h"

// Contact rows of the dense solvers: the merged dof chains of the two bodies,
// scattered into full rows of nv columns.
void kx_denseContactRows(const kxModel* m, kxData* d, const kxRowScratch& s) {
  const bool pyramid = kx_isPyramid(m);
  for (int i = 0; i < d->ncon; i++) {
    kxContact* con = d->contact + i;
    if (con->exclude != kxEXCLUDE_NONE) {
      continue;
    }
    const int dim = con->dim;
    const int nrow = pyramid && dim > 1 ? 2 * (dim - 1) : dim;
    if (d->nefc + nrow > m->njmax) {
      kx_warning(d, kxWARN_CNSTRFULL, m->njmax);
      return;
    }
    const int b1 = m->geom_bodyid[con->geom1];
    const int b2 = m->geom_bodyid[con->geom2];

    // Columns: the merged dof chains, which a dense row scatters into its nv
    // columns (all nv when neither body moves).
    int n = kx_mergeDofChains(m, s.chain, b1, b2);
    const int* colind = s.chain;
    if (n == 0) {
      n = m->nv;
      colind = nullptr;
    }
    con->efc_address = d->nefc;

    // Rows (3 x n blocks): F (J2 - J1) for translation, and the first
    // dim - 3 rows of F (Jr2 - Jr1) for torsion and rolling.
    const bool rot = dim >= 4;
    if (colind) {
      kx_jacChain(m, d, s.jp1, rot ? s.jr1 : nullptr, con->pos, b1, n, colind);
      kx_jacChain(m, d, s.jp2, rot ? s.jr2 : nullptr, con->pos, b2, n, colind);
    } else {
      kx_jac(m, d, s.jp1, rot ? s.jr1 : nullptr, con->pos, b1);
      kx_jac(m, d, s.jp2, rot ? s.jr2 : nullptr, con->pos, b2);
    }
    kxi::sub(s.jp2, s.jp2, s.jp1, 3 * n);
    if (rot) {
      kxi::sub(s.jr2, s.jr2, s.jr1, 3 * n);
    }
    for (int k = 0; k < dim; k++) {
      const kxNum* f = con->frame + 3 * (k < 3 ? k : k - 3);
      const kxNum* src = k < 3 ? s.jp2 : s.jr2;
      kxNum* row = s.rows + k * n;
      for (int c = 0; c < n; c++) {
        row[c] = f[0] * src[c] + f[1] * src[n + c] + f[2] * src[2 * n + c];
      }
    }

    if (dim == 1) {
      kx_addConstraint(m, d, s.rows, &con->dist, &con->includemargin, 0, 1,
                       kxCNSTR_CONTACT_FRICTIONLESS, i, n, colind);
    } else if (pyramid) {
      const kxNum pos2[2] = {con->dist, con->dist};
      const kxNum margin2[2] = {con->includemargin, con->includemargin};
      for (int j = 1; j < dim; j++) {
        const kxNum mu = con->friction[j - 1];
        for (int c = 0; c < n; c++) {
          s.pair[c] = s.rows[c] + mu * s.rows[j * n + c];
          s.pair[n + c] = s.rows[c] - mu * s.rows[j * n + c];
        }
        kx_addConstraint(m, d, s.pair, pos2, margin2, 0, 2, kxCNSTR_CONTACT_PYRAMIDAL, i, n,
                         colind);
      }
    } else {
      kxNum pos[6] = {con->dist, 0, 0, 0, 0, 0};
      kxNum margin[6] = {con->includemargin, 0, 0, 0, 0, 0};
      kx_addConstraint(m, d, s.rows, pos, margin, 0, dim, kxCNSTR_CONTACT_ELLIPTIC, i, n, colind);
    }
  }
}

// Contact rows of the sparse solvers, stored in place: the chain Jacobians
// of the two bodies over the merged dofs, their difference projected on the
// contact frame and, for pyramids, the pairs J0 +- mu_j Jj, written straight
// into efc_J with their columns, positions and margins, the approximate
// diagonal and the solver parameters. Every entry is computed as the
// general path (kx_addConstraint and the passes after it) computes it.
void kx_sparseContactRows(const kxModel* m, kxData* d, const kxRowScratch& s) {
  const bool pyramid = kx_isPyramid(m);
  const bool override = m->opt.enableflags & kxENBL_OVERRIDE;
  const bool refsafe = !(m->opt.disableflags & kxDSBL_REFSAFE);
  const kxNum minref = 2 * m->opt.timestep;
  const kxNum* bw = m->body_invweight0;
  const std::int64_t capacity = kx_dataJacobianCapacity(d);
  kxNum* J = d->efc_J;
  int* colind = d->efc_colind;
  int* rowadr = d->efc_rowadr;
  int* rownnz = d->efc_rownnz;
  int chainBody1 = -1, chainBody2 = -1, chainLength = 0;
  for (int i = 0; i < d->ncon; i++) {
    kxContact* con = d->contact + i;
    if (con->exclude != kxEXCLUDE_NONE) {
      continue;
    }
    const int dim = con->dim;
    const int nrow = pyramid && dim > 1 ? 2 * (dim - 1) : dim;
    const int r0 = d->nefc;
    if (r0 + nrow > m->njmax) {
      kx_warning(d, kxWARN_CNSTRFULL, m->njmax);
      return;
    }
    const int b1 = m->geom_bodyid[con->geom1];
    const int b2 = m->geom_bodyid[con->geom2];
    // Contacts of one pair of bodies come one after another: their merged
    // chain is the one already in s.chain.
    if (b1 != chainBody1 || b2 != chainBody2) {
      chainBody1 = b1;
      chainBody2 = b2;
      chainLength = kx_mergeChainsFrom(m, s.chain, s.from, b1, b2);
    }
    const int n = chainLength;
    if (n == 0) {
      continue;
    }
    const std::int64_t start = r0 == 0 ? 0 : rowadr[r0 - 1] + rownnz[r0 - 1];
    if (start + static_cast<std::int64_t>(nrow) * n > capacity) {
      kx_warning(d, kxWARN_CNSTRFULL, m->njmax);
      return;
    }
    con->efc_address = r0;

    // J2 - J1 column by column, each body's column as kx_jacChain forms it
    // (a x r + l for the dof axis (a, l), r = pos - c of the body's tree)
    // and 0 off its chain: J2 - 0 is J2, 0 - J1 stays a subtraction.
    const bool rot = dim >= 4;
    kxNum r1[3] = {0, 0, 0}, r2[3] = {0, 0, 0};
    if (b1 > 0) {
      kxi::sub3(r1, con->pos, d->subtree_com + 3 * m->body_rootid[b1]);
    }
    if (b2 > 0) {
      kxi::sub3(r2, con->pos, d->subtree_com + 3 * m->body_rootid[b2]);
    }
    // Then per column the frame projections F (J2 - J1) (rows: normal,
    // tangents, then torsion and rolling from the rotational part) and,
    // for pyramids, the pairs J0 +- mu_j Jj.
    const kxNum* F = con->frame;
    const kxNum* mu = con->friction;
    kxNum* Jc = J + start;
    if (pyramid && dim == 3) {
      // The common contact, written out with the frame and the friction in
      // locals (the stores into efc_J could otherwise alias them); each
      // entry is the same arithmetic as below.
      const kxNum F0 = F[0], F1 = F[1], F2 = F[2], F3 = F[3], F4 = F[4], F5 = F[5];
      const kxNum F6 = F[6], F7 = F[7], F8 = F[8], mu0 = mu[0], mu1 = mu[1];
      const kxNum* cdof = d->cdof;
      for (int c = 0; c < n; c++) {
        const kxNum* a = cdof + 6 * s.chain[c];
        const int on = s.from[c];
        kxNum dp0, dp1, dp2;
        if (on == 2) {
          dp0 = a[1] * r2[2] - a[2] * r2[1] + a[3];
          dp1 = a[2] * r2[0] - a[0] * r2[2] + a[4];
          dp2 = a[0] * r2[1] - a[1] * r2[0] + a[5];
        } else {
          const kxNum p10 = a[1] * r1[2] - a[2] * r1[1] + a[3];
          const kxNum p11 = a[2] * r1[0] - a[0] * r1[2] + a[4];
          const kxNum p12 = a[0] * r1[1] - a[1] * r1[0] + a[5];
          kxNum p20 = 0, p21 = 0, p22 = 0;
          if (on == 3) {
            p20 = a[1] * r2[2] - a[2] * r2[1] + a[3];
            p21 = a[2] * r2[0] - a[0] * r2[2] + a[4];
            p22 = a[0] * r2[1] - a[1] * r2[0] + a[5];
          }
          dp0 = p20 - p10;
          dp1 = p21 - p11;
          dp2 = p22 - p12;
        }
        const kxNum f0 = F0 * dp0 + F1 * dp1 + F2 * dp2;
        const kxNum f1 = F3 * dp0 + F4 * dp1 + F5 * dp2;
        const kxNum f2 = F6 * dp0 + F7 * dp1 + F8 * dp2;
        Jc[c] = f0 + mu0 * f1;
        Jc[n + c] = f0 - mu0 * f1;
        Jc[2 * n + c] = f0 + mu1 * f2;
        Jc[3 * n + c] = f0 - mu1 * f2;
      }
    } else {
      for (int c = 0; c < n; c++) {
        const kxNum* a = d->cdof + 6 * s.chain[c];
        const int on = s.from[c];
        kxNum p1[3] = {0, 0, 0}, p2[3] = {0, 0, 0}, dp[3], dr[3] = {0, 0, 0};
        if (on & 1) {
          p1[0] = a[1] * r1[2] - a[2] * r1[1] + a[3];
          p1[1] = a[2] * r1[0] - a[0] * r1[2] + a[4];
          p1[2] = a[0] * r1[1] - a[1] * r1[0] + a[5];
        }
        if (on & 2) {
          p2[0] = a[1] * r2[2] - a[2] * r2[1] + a[3];
          p2[1] = a[2] * r2[0] - a[0] * r2[2] + a[4];
          p2[2] = a[0] * r2[1] - a[1] * r2[0] + a[5];
        }
        for (int k = 0; k < 3; k++) {
          dp[k] = on == 2 ? p2[k] : p2[k] - p1[k];
        }
        if (rot) {
          for (int k = 0; k < 3; k++) {
            const kxNum w1 = on & 1 ? a[k] : 0, w2 = on & 2 ? a[k] : 0;
            dr[k] = on == 2 ? w2 : w2 - w1;
          }
        }
        kxNum pr[6] = {0, 0, 0, 0, 0, 0};
        for (int k = 0; k < dim; k++) {
          const kxNum* f = F + 3 * (k < 3 ? k : k - 3);
          const kxNum* v = k < 3 ? dp : dr;
          pr[k] = f[0] * v[0] + f[1] * v[1] + f[2] * v[2];
        }
        if (pyramid && dim > 1) {
          for (int k = 1; k < dim; k++) {
            Jc[(2 * k - 2) * n + c] = pr[0] + mu[k - 1] * pr[k];
            Jc[(2 * k - 1) * n + c] = pr[0] - mu[k - 1] * pr[k];
          }
        } else {
          for (int k = 0; k < dim; k++) {
            Jc[k * n + c] = pr[k];
          }
        }
      }
    }

    const int type = dim == 1 ? kxCNSTR_CONTACT_FRICTIONLESS
                              : (pyramid ? kxCNSTR_CONTACT_PYRAMIDAL : kxCNSTR_CONTACT_ELLIPTIC);
    const kxNum T = bw[2 * b1] + bw[2 * b2];
    const kxNum W = bw[2 * b1 + 1] + bw[2 * b2 + 1];
    const kxNum* ref = override ? m->opt.o_solref : con->solref;
    const kxNum* imp = override ? m->opt.o_solimp : con->solimp;
    kxNum ref0 = ref[0];
    if (refsafe && ref0 >= 0) {
      ref0 = kxi::max(ref0, minref);
    }
    // Every row of the contact has the merged chain as its columns.
    int* col = colind + start;
    int* countT = d->efc_rownnz_T;
    if (nrow == 4) {
      for (int c = 0; c < n; c++) {
        const int dof = s.chain[c];
        col[c] = col[n + c] = col[2 * n + c] = col[3 * n + c] = dof;
        countT[dof] += 4;
      }
    } else {
      for (int c = 0; c < n; c++) {
        const int dof = s.chain[c];
        for (int k = 0; k < nrow; k++) {
          col[k * n + c] = dof;
        }
        countT[dof] += nrow;
      }
    }
    int* adrOut = rowadr + r0;
    int* nnzOut = rownnz + r0;
    int* typeOut = d->efc_type + r0;
    int* idOut = d->efc_id + r0;
    kxNum* posOut = d->efc_pos + r0;
    kxNum* marginOut = d->efc_margin + r0;
    kxNum* frictionOut = d->efc_frictionloss + r0;
    kxNum* diagOut = d->efc_diagApprox + r0;
    kxNum* refOut = d->efc_solref + 2 * r0;
    kxNum* impOut = d->efc_solimp + 3 * r0;
    const int adr0 = static_cast<int>(start);
    if (type == kxCNSTR_CONTACT_PYRAMIDAL && nrow == 4) {
      // The pairs share position, margin and diagonal T + mu_j^2 T.
      const kxNum diag1 = T + con->friction[0] * con->friction[0] * T;
      const kxNum diag2 = T + con->friction[1] * con->friction[1] * T;
      const kxNum dist = con->dist, margin = con->includemargin;
      for (int k = 0; k < 4; k++) {
        adrOut[k] = adr0 + k * n;
        nnzOut[k] = n;
        posOut[k] = dist;
        marginOut[k] = margin;
        frictionOut[k] = 0;
        typeOut[k] = type;
        idOut[k] = i;
        diagOut[k] = k < 2 ? diag1 : diag2;
        refOut[2 * k] = ref0;
        refOut[2 * k + 1] = ref[1];
        impOut[3 * k] = imp[0];
        impOut[3 * k + 1] = imp[1];
        impOut[3 * k + 2] = imp[2];
      }
    } else {
      for (int k = 0; k < nrow; k++) {
        adrOut[k] = adr0 + k * n;
        nnzOut[k] = n;
        const bool first = k == 0 || type == kxCNSTR_CONTACT_PYRAMIDAL;
        posOut[k] = first ? con->dist : 0;
        marginOut[k] = first ? con->includemargin : 0;
        frictionOut[k] = 0;
        typeOut[k] = type;
        idOut[k] = i;
        if (type == kxCNSTR_CONTACT_PYRAMIDAL) {
          const int j = k / 2 + 1;
          const kxNum muj = con->friction[j - 1];
          diagOut[k] = T + muj * muj * (j < 3 ? T : W);
        } else {
          diagOut[k] = k < 3 ? T : W;
        }
        refOut[2 * k] = ref0;
        refOut[2 * k + 1] = ref[1];
        kxi::copy3(impOut + 3 * k, imp);
      }
    }
    d->nefc += nrow;
  }
}
