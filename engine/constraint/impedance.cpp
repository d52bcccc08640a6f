// Soft constraints: the impedance d(x) in [dmin, dmax] of a violation x,
// the regulariser R = (1 - d) / d * diagApprox with its inverse D, and the
// spring-damper reference acceleration aref = -b v - k (pos - margin).
//
// Legend: solimp = (dmin, dmax, width), solref = (tau, zeta) (time constant
// and damping ratio). For one row with exact diagApprox = A = J M^-1 J' the
// constrained acceleration is (1 - d) a_unc + d aref, so with d = dmax the
// row follows x'' = -(2 / tau) x' - x / (tau zeta)^2: a spring-damper with
// natural frequency 1 / (tau zeta) and damping ratio zeta.
#include <cmath>

#include "constants.h"
#include "constraint/constraint.h"
#include "kivaro.h"
#include "util_inline.h"

void kx_defaultSolRefImp(kxNum* solref, kxNum* solimp) {
  if (solref) {
    solref[0] = 0.02;
    solref[1] = 1;
  }
  if (solimp) {
    solimp[0] = 0.9;
    solimp[1] = 0.95;
    solimp[2] = 0.001;
  }
}

// x = |pos - margin| / width in [0, 1]:
//   linear:  dmin + x (dmax - dmin)
//   sigmoid: dmin + 2 x^2 (dmax - dmin) for x <= 1/2, dmax - 2 (1 - x)^2 (dmax - dmin) above.
namespace {

inline kxNum impedanceOf(const kxNum* solimp, kxNum pos, kxNum margin, int type, kxNum* dmax_out) {
  const kxNum dmin = solimp[0];
  const kxNum dmax = solimp[1];
  if (dmax_out) {
    *dmax_out = dmax;
  }
  if (type == kxIMP_CONSTANT) {
    return dmax;
  }
  if (type != kxIMP_SIGMOID && type != kxIMP_LINEAR) {
    kxu_error_i("Unknown impedance type %d", type);
    return 0;
  }
  const kxNum x = std::fabs((pos - margin) / kxi::max(solimp[2], kxMINVAL));
  if (x <= 0) {
    return dmin;
  }
  if (x >= 1) {
    return dmax;
  }
  if (type == kxIMP_LINEAR) {
    return dmin + x * (dmax - dmin);
  }
  if (x <= 0.5) {
    return dmin + 2 * x * x * (dmax - dmin);
  }
  return dmax - 2 * (1 - x) * (1 - x) * (dmax - dmin);
}

// Rows of the group starting at row, and its violation.
inline int groupAt(const kxModel* m, const kxData* d, int row, kxNum* violation) {
  const int id = d->efc_id[row];
  int size = 1;
  switch (d->efc_type[row]) {
    case kxCNSTR_EQUALITY:
      if (m->eq_type[id] == kxEQ_CONNECT) {
        size = 3;
      } else if (m->eq_type[id] == kxEQ_WELD) {
        size = 6;
      }
      break;
    case kxCNSTR_CONTACT_PYRAMIDAL:
      size = 2 * (d->contact[id].dim - 1);
      break;
    case kxCNSTR_CONTACT_ELLIPTIC:
      size = d->contact[id].dim;
      break;
    default:
      break;
  }
  if (d->efc_type[row] == kxCNSTR_EQUALITY && size > 1) {
    *violation = kxu_norm(d->efc_pos + row, size);
  } else {
    *violation = d->efc_pos[row];
  }
  return size;
}

}  // namespace

kxNum kx_impedance(const kxNum* solimp, kxNum pos, kxNum margin, int type, kxNum* dmax_out) {
  return impedanceOf(solimp, pos, margin, type, dmax_out);
}

int kx_constraintGroup(const kxModel* m, const kxData* d, int row, kxNum* violation) {
  return groupAt(m, d, row, violation);
}

namespace {

// The group's impedance: kxIMP_USER and above through kxcb_sol_imp when it
// is set (dmax as the callback stores it), else the sigmoid.
inline kxNum groupImpedance(const kxModel* m, const kxData* d, int row, kxNum pos, kxNum* dmax) {
  const int type = m->opt.impedance;
  if (type >= kxIMP_USER) {
    if (kxcb_sol_imp) {
      return kxcb_sol_imp(m, d, row, pos, dmax);
    }
    return impedanceOf(d->efc_solimp + 3 * row, pos, d->efc_margin[row], kxIMP_SIGMOID, dmax);
  }
  return impedanceOf(d->efc_solimp + 3 * row, pos, d->efc_margin[row], type, dmax);
}

// Reports an impedance type that is neither built in nor user.
bool badImpedanceType(const kxModel* m) {
  const int type = m->opt.impedance;
  if (type < kxIMP_CONSTANT) {
    kxu_error_i("Unknown impedance type %d", type);
    return true;
  }
  return false;
}

// efc_R of the group's rows from its impedance.
inline void groupR(const kxModel* m, kxData* d, int r, int size, kxNum pos) {
  kxNum imp = groupImpedance(m, d, r, pos, nullptr);
  imp = kxi::min(kxi::max(imp, 1e-4), 0.9999);
  for (int i = r; i < r + size; i++) {
    d->efc_R[i] = kxi::max(kxMINVAL, (1 - imp) / imp * d->efc_diagApprox[i]);
  }
}

// Friction rows of a contact group: R1 = R0 / impratio on the first
// friction direction, scaled by (f0 / fi)^2 on the others; the contact's mu
// is f0 sqrt(R1 / R0). Pyramid rows all take 2 mu^2 R0.
inline void frictionR(const kxModel* m, kxData* d, int r, int size) {
  const int type = d->efc_type[r];
  if (type != kxCNSTR_CONTACT_PYRAMIDAL && type != kxCNSTR_CONTACT_ELLIPTIC) {
    return;
  }
  kxContact* con = d->contact + d->efc_id[r];
  const kxNum* f = con->friction;
  kxNum* R = d->efc_R + r;
  const kxNum R0 = R[0];
  const kxNum R1 = R0 / kxi::max(m->opt.impratio, kxMINVAL);
  R[1] = R1;
  con->mu = std::sqrt(R1 / R0) * f[0];
  for (int i = 1; i < con->dim - 1; i++) {
    R[i + 1] = R1 * f[0] * f[0] / (f[i] * f[i]);
  }
  if (type == kxCNSTR_CONTACT_PYRAMIDAL) {
    for (int i = 0; i < size; i++) {
      R[i] = 2 * con->mu * con->mu * R0;
    }
  }
}

// groupR and frictionR of a pyramid's rows, which all end up at
// 2 mu^2 R0: only the first row's R is formed, and its inverse D once.
inline void pyramidR(const kxModel* m, kxData* d, int r, int size, kxNum pos) {
  kxNum imp = groupImpedance(m, d, r, pos, nullptr);
  imp = kxi::min(kxi::max(imp, 1e-4), 0.9999);
  const kxNum R0 = kxi::max(kxMINVAL, (1 - imp) / imp * d->efc_diagApprox[r]);
  const kxNum R1 = R0 / kxi::max(m->opt.impratio, kxMINVAL);
  kxContact* con = d->contact + d->efc_id[r];
  const kxNum mu = std::sqrt(R1 / R0) * con->friction[0];
  con->mu = mu;
  const kxNum R = 2 * mu * mu * R0;
  const kxNum D = 1 / R;
  kxNum* outR = d->efc_R + r;
  kxNum* outD = d->efc_D + r;
  for (int i = 0; i < size; i++) {
    outR[i] = R;
    outD[i] = D;
  }
}

}  // namespace

void kx_makeImpedance(const kxModel* m, kxData* d) {
  const int nefc = d->nefc;
  if (nefc > 0 && badImpedanceType(m)) {
    kxi::zero(d->efc_R, nefc);
    kxi::zero(d->efc_D, nefc);
    return;
  }
  const int nef = d->ne + d->nf;
  if (m->opt.impedance >= kxIMP_USER && kxcb_sol_imp) {
    // A user impedance sees the rows as they stand: every group's R before
    // any friction row is rescaled.
    for (int r = 0; r < nefc;) {
      kxNum pos = 0;
      const int size = groupAt(m, d, r, &pos);
      groupR(m, d, r, size, pos);
      r += size;
    }
    for (int r = nef; r < nefc;) {
      kxNum pos = 0;
      const int size = groupAt(m, d, r, &pos);
      frictionR(m, d, r, size);
      r += size;
    }
    for (int r = 0; r < nefc; r++) {
      d->efc_D[r] = 1 / d->efc_R[r];
    }
  } else {
    // Each group reads and writes only its own rows: one pass.
    for (int r = 0; r < nefc;) {
      kxNum pos = 0;
      const int size = groupAt(m, d, r, &pos);
      if (d->efc_type[r] == kxCNSTR_CONTACT_PYRAMIDAL) {
        pyramidR(m, d, r, size, pos);
      } else {
        groupR(m, d, r, size, pos);
        if (r >= nef) {
          frictionR(m, d, r, size);
        }
        for (int i = r; i < r + size; i++) {
          d->efc_D[i] = 1 / d->efc_R[i];
        }
      }
      r += size;
    }
  }
}

void kx_referenceConstraint(const kxModel* m, kxData* d) {
  const int nefc = d->nefc;
  kx_mulJacVec(m, d, d->efc_vel, d->qvel);
  kxi::zero(d->efc_aref, nefc);
  if (nefc == 0) {
    return;
  }
  if (m->opt.reference < 0) {
    kxu_error_i("Unknown reference type %d", m->opt.reference);
    return;
  }
  if (badImpedanceType(m)) {
    return;
  }
  const bool user = m->opt.reference > 0 && kxcb_sol_ref;
  kxNum* aref = d->efc_aref;
  const kxNum* vel = d->efc_vel;
  const kxNum* pos = d->efc_pos;
  const kxNum* margin = d->efc_margin;
  for (int r = 0; r < nefc;) {
    kxNum violation = 0;
    const int size = groupAt(m, d, r, &violation);
    kxNum dmax = 0;
    const kxNum imp = groupImpedance(m, d, r, violation, &dmax);
    if (user) {
      kxcb_sol_ref(m, d, r, dmax, imp, size, d->efc_aref);
    } else {
      // Time-constant form (tau, zeta) > 0: b = 2 / (dmax tau) and
      // k = imp / (dmax tau zeta)^2. Direct form (-stiffness, -damping),
      // first entry negative: b = damping / dmax and k = stiffness imp /
      // dmax^2, so that with the impedance at dmax the row follows
      // x'' = (1 - dmax) x''_free - damping x' - stiffness x: a damped
      // oscillator that gives a bounce. A positive damping entry in the
      // direct form would be negative damping; it counts as 0.
      const kxNum* ref = d->efc_solref + 2 * r;
      kxNum b, k;
      if (ref[0] < 0) {
        const kxNum dm = kxi::max(dmax, kxMINVAL);
        b = kxi::max(0, -ref[1]) / dm;
        k = -ref[0] * imp / (dm * dm);
      } else {
        const kxNum tau = ref[0];
        const kxNum zeta = ref[1];
        b = 2 / kxi::max(dmax * tau, kxMINVAL);
        k = imp / kxi::max(dmax * dmax * tau * tau * zeta * zeta, kxMINVAL);
      }
      for (int i = r; i < r + size; i++) {
        aref[i] = -b * vel[i] - k * (pos[i] - margin[i]);
      }
    }
    r += size;
  }
}
