// kx_printData: a complete, human-readable listing of a data object.
//
// Counts taken from the data (ncon, nefc, ne, solver_iter, tendon paths and
// sparse rows) are kept inside the capacities of their arrays, so that the
// printout of a data object filled with a debug pattern cannot read past its
// buffer.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "constraint/constraint.h"
#include "invariants.h"
#include "kivaro.h"
#include "layout.h"
#include "print_file.h"
#include "stack.h"

namespace {

constexpr int kMaxTrace = 200;  // length of solver_trace

// The sign is tested first, so a negative count becomes 0 whatever max is; a count above max
// becomes max. With max = 100, -5 gives 0, 40 gives 40 and 300 gives 100.
int clampCount(int n, int max) {
  return n < 0 ? 0 : (n > max ? max : n);
}

// Maximum use in percent of a capacity; 0 for a capacity of 0.
double percent(int use, int capacity) {
  // 100.0 makes the product a double before the division, so it neither overflows int nor drops
  // the fraction: a use of 3 out of 8 gives 37.5.
  return capacity > 0 ? 100.0 * use / capacity : 0.0;
}

// Writes the listing section by section through a few helpers that print a label, the values and
// an empty line. Model, data, file and scratch are borrowed and must outlive the printer. Most
// array lengths come from the model; the row and contact counts that the data itself supplies are
// clamped once, in the constructor, and the sections use nefc_, ne_ and ncon_ as lengths instead
// of the raw fields.
class DataPrinter {
 public:
  DataPrinter(const kxModel* m, const kxData* d, std::FILE* fp, kxNum* dense)
      : m_(m), d_(d), fp_(fp), dense_(dense) {
    nefc_ = clampCount(d->nefc, m->njmax);
    // nefc_ has to be set before this line, because ne_ is limited by it as well as by nemax. That
    // keeps nefc_ - ne_, a length used further down, from going negative: nefc_ = 12, nemax = 20
    // and ne = 15 give ne_ = 12.
    ne_ = clampCount(d->ne, nefc_ < m->nemax ? nefc_ : m->nemax);
    ncon_ = clampCount(d->ncon, m->nconmax);
  }

  void print();

 private:
  // The dense matrices, stored one block per island: each printed block
  // after block under its label (with one island, the whole matrices).
  // Island lists that do not partition the rows print as one island.
  void islandBlocks(int nefc, int ne) {
    const kxData* d = d_;
    bool valid = d->nisland >= 1 && d->nisland <= nefc;
    for (int k = 0, adr = 0; valid && k < d->nisland; k++) {
      // Islands must follow each other without gaps from row 0. The size is compared with nefc -
      // adr, not added to adr first, so a huge value cannot overflow. For nefc = 5, sizes 2 and 3
      // at addresses 0 and 2 pass; sizes 2 and 2 end at 4 and fail the test after the last island.
      valid = d->island_efcadr[k] == adr && d->island_efcnum[k] >= 0 &&
              d->island_efcnum[k] <= nefc - adr;
      adr += valid ? d->island_efcnum[k] : 0;
      valid = valid && (k + 1 < d->nisland || adr == nefc);
    }
    // Rows increasing within each island and marked with it: a partition.
    for (int k = 0; valid && k < d->nisland; k++) {
      const int* rows = d->island_efcind + d->island_efcadr[k];
      for (int q = 0; valid && q < d->island_efcnum[k]; q++) {
        // The range test comes before efc_island is indexed with the row. Strictly increasing rows
        // cannot repeat inside an island, the mark k keeps a row out of two islands, and the sizes
        // already add up to nefc, so each row occurs exactly once.
        valid = rows[q] >= (q > 0 ? rows[q - 1] + 1 : 0) && rows[q] < nefc &&
                d->efc_island[rows[q]] == k;
      }
    }
    const char* labels[4] = {"EFC_AR", "E_ARCHOL", "FC_E_RECT", "FC_AR"};
    for (int which = 0; which < 4; which++) {
      // The rectangle of ne columns and nefc - ne rows has no entries in these two cases, so its
      // label is left out too.
      if (which == 2 && (ne == nefc || ne == 0)) {
        continue;
      }
      std::fprintf(fp_, "%s\n  ", labels[which]);
      // Constructed anew for each of the four matrices, since each one walks the islands again
      // from k = 0. Its sizes and block pointers are read only after next(k).
      kxIslandBlocks island(d);
      for (int k = 0; k < (valid ? d->nisland : 1); k++) {
        int n = nefc, e = ne;
        const kxNum* v[4] = {d->efc_AR, d->e_ARchol, d->fc_e_rect, d->fc_AR};
        if (valid) {
          island.next(k);
          n = island.nrow;
          e = island.ne;
          v[0] = island.AR;
          v[1] = island.chol;
          v[2] = island.rect;
          v[3] = island.fcAR;
        }
        // Both tables and v are indexed by which, in the order of labels. A block with n = 5 and e
        // = 2 prints as 5 x 5, 2 x 2, 3 x 2 and 3 x 3.
        const int nr[4] = {n, e, n - e, n - e};
        const int nc[4] = {n, e, e, n - e};
        for (int r = 0; r < nr[which]; r++) {
          for (int c = 0; c < nc[which]; c++) {
            put(v[which][static_cast<std::ptrdiff_t>(r) * nc[which] + c]);
          }
          std::fputs("\n  ", fp_);
        }
      }
      std::fputc('\n', fp_);
    }
  }

  void put(int v) { std::fprintf(fp_, "%d ", v); }
  // The blank flag reserves a column for the sign, so positive and negative values line up; two
  // significant digits are kept, and 1234.5 prints as 1.2e+03.
  void put(kxNum v) { std::fprintf(fp_, "% -9.2g ", v); }

  // One element per line.
  template <class T>
  void vector(const char* label, const T* v, int n) {
    std::fprintf(fp_, "%s\n  ", label);
    for (int i = 0; i < n; i++) {
      put(v[i]);
      std::fputs("\n  ", fp_);
    }
    std::fputc('\n', fp_);
  }

  // One row per line; a single row prints a short array on one line.
  template <class T>
  void matrix(const char* label, const T* v, int nr, int nc) {
    std::fprintf(fp_, "%s\n  ", label);
    for (int r = 0; r < nr; r++) {
      for (int c = 0; c < nc; c++) {
        put(v[static_cast<std::ptrdiff_t>(r) * nc + c]);
      }
      std::fputs("\n  ", fp_);
    }
    std::fputc('\n', fp_);
  }

  // Rows of a compressed sparse matrix as "column: value" pairs.
  void sparse(const char* label, const int* rownnz, const int* rowadr, const int* colind,
              const kxNum* val, int nr, std::int64_t capacity) {
    std::fputs(label, fp_);
    for (int r = 0; r < nr; r++) {
      std::fputs("\n  ", fp_);
      for (int k = 0; k < rownnz[r]; k++) {
        std::int64_t i = static_cast<std::int64_t>(rowadr[r]) + k;
        // rowadr and rownnz come from the data, so each position is tested against the capacity
        // and the row is cut at the first one outside. With capacity 10, a row at address 8 with 5
        // entries prints positions 8 and 9; a negative address prints an empty row.
        if (i < 0 || i >= capacity) {
          break;
        }
        std::fprintf(fp_, "%d: %.4f  ", colind[i], val[i]);
      }
    }
    std::fputs("\n\n", fp_);
  }

  void header();
  void positions();
  void contacts();
  void constraints();
  void velocitiesAndForces();

  const kxModel* m_;
  const kxData* d_;
  std::FILE* fp_;
  kxNum* dense_;  // nv x nv scratch from the stack
  int nefc_, ne_, ncon_;
};

void DataPrinter::print() {
  header();
  positions();
  contacts();
  constraints();
  velocitiesAndForces();
}

void DataPrinter::header() {
  const kxModel* m = m_;
  const kxData* d = d_;
  std::FILE* fp = fp_;
  std::fprintf(fp, "NSTACK =       %d\n", d->nstack);
  std::fprintf(fp, "NBUFFER =      %d\n", d->nbuffer);
  std::fprintf(fp, "MAXUSE_STACK = % -9.2g\n\n", percent(d->maxuse_stack, d->nstack));
  std::fprintf(fp, "MAXUSE_CON   = % -9.2g\n\n", percent(d->maxuse_con, m->nconmax));
  std::fprintf(fp, "MAXUSE_EFC   = % -9.2g\n\n", percent(d->maxuse_efc, m->njmax));

  matrix("NWARNING", d->nwarning, 1, kxNWARNING);
  matrix("WARNING_INFO", d->warning_info, 1, kxNWARNING);
  matrix("TIMER_NCALL", d->timer_ncall, 1, kxNTIMER);
  matrix("TIMER_DURATION", d->timer_duration, 1, kxNTIMER);
  vector("SOLVER_TRACE", d->solver_trace, clampCount(d->solver_iter, kMaxTrace));
  vector("SOLVER_FWDINV", d->solver_fwdinv, 2);

  std::fprintf(fp, "NE =           %d\n", d->ne);
  std::fprintf(fp, "NF =           %d\n", d->nf);
  std::fprintf(fp, "NEFC =         %d\n", d->nefc);
  std::fprintf(fp, "NCON =         %d\n", d->ncon);
  std::fprintf(fp, "TIME =        % -9.2g\n", d->time);
  std::fprintf(fp, "ENERGY =      % -9.2g % -9.2g\n\n", d->energy[0], d->energy[1]);
}

void DataPrinter::positions() {
  const kxModel* m = m_;
  const kxData* d = d_;
  std::FILE* fp = fp_;
  vector("QPOS", d->qpos, m->nq);
  vector("QVEL", d->qvel, m->nv);
  vector("ACT", d->act, m->na);
  vector("CTRL", d->ctrl, m->nu);
  vector("QFRC_APPLIED", d->qfrc_applied, m->nv);
  matrix("XFRC_APPLIED", d->xfrc_applied, m->nbody, 6);
  vector("QACC", d->qacc, m->nv);
  vector("ACT_DOT", d->act_dot, m->na);
  matrix("MOCAP_POS", d->mocap_pos, m->nmocap, 3);
  matrix("MOCAP_QUAT", d->mocap_quat, m->nmocap, 4);
  vector("USERDATA", d->userdata, m->nuserdata);
  vector("SENSOR", d->sensordata, m->nsensordata);
  matrix("XPOS", d->xpos, m->nbody, 3);
  matrix("XQUAT", d->xquat, m->nbody, 4);
  matrix("XMAT", d->xmat, m->nbody, 9);
  matrix("XIPOS", d->xipos, m->nbody, 3);
  matrix("XIMAT", d->ximat, m->nbody, 9);
  matrix("XANCHOR", d->xanchor, m->njnt, 3);
  matrix("XAXIS", d->xaxis, m->njnt, 3);
  matrix("GEOM_XPOS", d->geom_xpos, m->ngeom, 3);
  matrix("GEOM_XMAT", d->geom_xmat, m->ngeom, 9);
  matrix("SITE_XPOS", d->site_xpos, m->nsite, 3);
  matrix("SITE_XMAT", d->site_xmat, m->nsite, 9);
  matrix("CAM_XPOS", d->cam_xpos, m->ncam, 3);
  matrix("CAM_XMAT", d->cam_xmat, m->ncam, 9);
  matrix("LIGHT_XPOS", d->light_xpos, m->nlight, 3);
  matrix("LIGHT_XDIR", d->light_xdir, m->nlight, 3);
  matrix("SUBTREE_COM", d->subtree_com, m->nbody, 3);
  matrix("CDOF", d->cdof, m->nv, 6);
  matrix("CINERT", d->cinert, m->nbody, 10);
  vector("TEN_LENGTH", d->ten_length, m->ntendon);
  if (m->ntendon > 0) {
    matrix("TEN_MOMENT", d->ten_moment, m->ntendon, m->nv);
  } else {
    std::fputc('\n', fp);
  }

  // Path points: wrap_obj and wrap_xpos hold two points per path element.
  const int npoint = 2 * m->nwrap;
  for (int i = 0; i < m->ntendon; i++) {
    std::fprintf(fp, "TENDON %d: %d wrap points\n", i, d->ten_wrapnum[i]);
    for (int j = 0; j < d->ten_wrapnum[i]; j++) {
      // The sum is formed in 64 bits, since address and count are data values that could exceed
      // int together. The heading shows the stored count, while this loop stops at the first point
      // outside the 2 * nwrap available.
      std::int64_t p = static_cast<std::int64_t>(d->ten_wrapadr[i]) + j;
      if (p < 0 || p >= npoint) {
        break;
      }
      const kxNum* x = d->wrap_xpos + 3 * p;
      std::fprintf(fp, "    %d:  % -9.2g % -9.2g % -9.2g\n", d->wrap_obj[p], x[0], x[1], x[2]);
    }
    std::fputc('\n', fp);
  }

  vector("ACTUATOR_LENGTH", d->actuator_length, m->nu);
  matrix("ACTUATOR_MOMENT", d->actuator_moment, m->nu, m->nv);
  matrix("CRB", d->crb, m->nbody, 10);

  // dense_ holds one nv x nv matrix at a time, so QM has to be printed before the second kx_fullM
  // call overwrites it with qLD.
  kx_fullM(m, dense_, d->qM);
  matrix("QM", dense_, m->nv, m->nv);
  kx_fullM(m, dense_, d->qLD);
  matrix("QLD", dense_, m->nv, m->nv);
  vector("QLDIAGINV", d->qLDiagInv, m->nv);
  vector("QLDIAGSQRTINV", d->qLDiagSqrtInv, m->nv);
}

void DataPrinter::contacts() {
  std::FILE* fp = fp_;
  std::fputs("CONTACT\n", fp);
  for (int i = 0; i < ncon_; i++) {
    const kxContact& c = d_->contact[i];
    std::fprintf(fp, "  %d:\n     dim           %d\n     geom          %d %d\n", i, c.dim, c.geom1,
                 c.geom2);
    std::fprintf(fp, "     exclude       %d\n     efc_address   %d\n", c.exclude, c.efc_address);
    std::fprintf(fp, "  solref  % -9.2g % -9.2g\n", c.solref[0], c.solref[1]);
    std::fprintf(fp, "  solimp  % -9.2g % -9.2g % -9.2g\n", c.solimp[0], c.solimp[1], c.solimp[2]);
    std::fprintf(fp, "     dist          %.5f\n     includemargin %.5f\n", c.dist, c.includemargin);
    std::fprintf(fp, "     pos           %.5f %.5f %.5f\n", c.pos[0], c.pos[1], c.pos[2]);
    std::fprintf(fp, "     frame         %.5f %.5f %.5f   %.5f %.5f %.5f   %.5f %.5f %.5f\n",
                 c.frame[0], c.frame[1], c.frame[2], c.frame[3], c.frame[4], c.frame[5], c.frame[6],
                 c.frame[7], c.frame[8]);
    std::fprintf(fp, "     friction      %.5f %.5f %.5f %.5f %.5f\n", c.friction[0], c.friction[1],
                 c.friction[2], c.friction[3], c.friction[4]);
    std::fprintf(fp, "     mu            %.5f\n", c.mu);
    std::fprintf(fp, "     coef          %.5f %.5f %.5f %.5f %.5f\n", c.coef[0], c.coef[1],
                 c.coef[2], c.coef[3], c.coef[4]);
  }
  std::fputc('\n', fp);
}

void DataPrinter::constraints() {
  const kxModel* m = m_;
  const kxData* d = d_;
  const int nefc = nefc_, ne = ne_, nv = m->nv;
  vector("EFC_TYPE", d->efc_type, nefc);
  vector("EFC_ID", d->efc_id, nefc);
  matrix("EFC_SOLREF", d->efc_solref, nefc, 2);
  matrix("EFC_SOLIMP", d->efc_solimp, nefc, 3);
  vector("EFC_MARGIN", d->efc_margin, nefc);
  vector("EFC_FRICTIONLOSS", d->efc_frictionloss, nefc);
  vector("EFC_POS", d->efc_pos, nefc);
  vector("EFC_DIAGAPPROX", d->efc_diagApprox, nefc);
  vector("EFC_D", d->efc_D, nefc);
  vector("EFC_R", d->efc_R, nefc);

  if (kx_isSparse(m)) {
    // One capacity limits both the Jacobian and its transpose. The transpose is stored by dof, so
    // it has nv rows and its column numbers are constraint rows.
    const std::int64_t capacity = kx_dataJacobianCapacity(d);
    vector("EFC_ROWNNZ", d->efc_rownnz, nefc);
    vector("EFC_ROWADR", d->efc_rowadr, nefc);
    vector("EFC_ROWNNZ_T", d->efc_rownnz_T, nv);
    vector("EFC_ROWADR_T", d->efc_rowadr_T, nv);
    sparse("EFC_J", d->efc_rownnz, d->efc_rowadr, d->efc_colind, d->efc_J, nefc, capacity);
    sparse("EFC_JT", d->efc_rownnz_T, d->efc_rowadr_T, d->efc_colind_T, d->efc_JT, nv, capacity);
  } else if (kx_dataDense(d)) {
    matrix("EFC_J", d->efc_J, nefc, nv);
    islandBlocks(nefc, ne);
    std::fputc('\n', fp_);
  }
}

void DataPrinter::velocitiesAndForces() {
  const kxModel* m = m_;
  const kxData* d = d_;
  vector("TEN_VELOCITY", d->ten_velocity, m->ntendon);
  vector("ACTUATOR_VELOCITY", d->actuator_velocity, m->nu);
  matrix("CVEL", d->cvel, m->nbody, 6);
  matrix("CDOF_DOT", d->cdof_dot, m->nv, 6);
  vector("QFRC_BIAS", d->qfrc_bias, m->nv);
  vector("QFRC_PASSIVE", d->qfrc_passive, m->nv);
  vector("EFC_VEL", d->efc_vel, nefc_);
  vector("EFC_AREF", d->efc_aref, nefc_);
  matrix("SUBTREE_LINVEL", d->subtree_linvel, m->nbody, 3);
  matrix("SUBTREE_ANGMOM", d->subtree_angmom, m->nbody, 3);
  vector("ACTUATOR_FORCE", d->actuator_force, m->nu);
  vector("QFRC_ACTUATOR", d->qfrc_actuator, m->nv);
  vector("QFRC_UNC", d->qfrc_unc, m->nv);
  vector("QACC_UNC", d->qacc_unc, m->nv);
  vector("EFC_B", d->efc_b, nefc_);
  if (!kx_isSparse(m)) {
    vector("FC_B", d->fc_b, nefc_ - ne_);
  }
  vector("EFC_FORCE", d->efc_force, nefc_);
  vector("QFRC_CONSTRAINT", d->qfrc_constraint, m->nv);
  vector("QFRC_INVERSE", d->qfrc_inverse, m->nv);
  matrix("CACC", d->cacc, m->nbody, 6);
  matrix("CFRC_INT", d->cfrc_int, m->nbody, 6);
  matrix("CFRC_EXT", d->cfrc_ext, m->nbody, 6);
}

}  // namespace

void kx_printData(const kxModel* m, kxData* d, const char* filename) {
  kxEntryCheck entry(d);
  // Refused before the frame below takes memory from the same stack, so the scratch matrix is only
  // ever placed on an empty stack.
  if (d->pstack != 0) {
    kxu_error("Attempting to print kxData when stack is in use");
    return;
  }

  // Dense form of qM and qLD, one after the other. A request beyond the
  // range of int cannot fit any stack.
  kxStackFrame frame(d);
  // Widened before multiplying: nv = 46341 gives 2147488281, just above INT_MAX, and would
  // overflow as int. The test that follows also makes the cast in alloc lossless.
  const std::int64_t ndense = static_cast<std::int64_t>(m->nv) * m->nv;
  if (ndense > INT_MAX) {
    kxu_error("Stack overflow");
    return;
  }
  kxNum* dense = frame.alloc(static_cast<int>(ndense));
  // A null result is a failure only if memory was asked for; with nv = 0 the listing goes on, and
  // the dense matrices have no rows.
  if (ndense > 0 && !dense) {
    return;
  }

  // Opened only after the scratch memory is there, because opening for writing empties an existing
  // file; a failure above leaves an earlier printout untouched.
  kxPrintFile file(filename);
  if (!file.get()) {
    kxu_warning_s("Could not open file '%s' for writing kxData", filename);
    return;
  }
  DataPrinter(m, d, file.get(), dense).print();
}
