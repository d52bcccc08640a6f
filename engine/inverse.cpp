// Inverse dynamics: the generalised force that produces the accelerations
// qacc at (qpos, qvel). The soft constraints give their forces directly from
// qacc (f = D (aref - J qacc), clamped to the admissible set), so no solver
// runs. kx_compareFwdInv measures how far a forward solution is from it.
#include <cmath>

#include "constants.h"
#include "invariants.h"
#include "jacobian.h"
#include "kivaro.h"
#include "stack.h"
#include "timer.h"
#include "util_inline.h"

namespace {

// Projection of an elliptic contact's block (normal f0, friction f1..f(dim-1))
// onto the cone |(f_k / c_k)| <= mu f0, in the scaled coordinates
// l = f0 / mu, v_k = f_k / c_k, e = |v|:
//   mu e + l <= 0 (polar cone), or e = 0 and l <= 0:  the block is zero;
//   e > mu l (outside):  l' = (mu e + l) / (mu^2 + 1), f0 = mu l', f_k = c_k mu l' v_k / e;
//   otherwise the block is inside and stays.
// mu and c_k are raised to kxMINVAL, so that a frictionless direction cannot
// give 0/0.
void projectEllipticBlock(kxNum* f, const kxContact* con) {
  const int dim = con->dim;
  const kxNum mu = std::fmax(con->mu, kxMINVAL);
  kxNum v[5];
  kxNum e2 = 0;
  for (int k = 1; k < dim; k++) {
    v[k - 1] = f[k] / std::fmax(con->friction[k - 1], kxMINVAL);
    e2 += v[k - 1] * v[k - 1];
  }
  const kxNum e = std::sqrt(e2);
  const kxNum l = f[0] / mu;

  if (mu * e + l <= 0 || (e <= kxMINVAL && l <= 0)) {
    kxi::zero(f, dim);
  } else if (e > mu * l && e > kxMINVAL) {
    const kxNum lnew = (mu * e + l) / (mu * mu + 1);
    f[0] = mu * lnew;
    for (int k = 1; k < dim; k++) {
      f[k] = std::fmax(con->friction[k - 1], kxMINVAL) * mu * lnew * v[k - 1] / e;
    }
  }
}

}  // namespace

//---------------------------------- stages -------------------------------------

// The forward position stage without the dense constraint projection.
void kx_invPosition(const kxModel* m, kxData* d) {
  kx_kinematics(m, d);
  kx_comPos(m, d);
  kx_camlight(m, d);
  kx_tendon(m, d);
  kx_transmission(m, d);
  kx_crb(m, d);
  kx_factorM(m, d);
  kx_collision(m, d);
  kx_makeConstraint(m, d);
}

// The forward velocity stage without the bias force.
void kx_invVelocity(const kxModel* m, kxData* d) {
  if (m->ntendon > 0) {
    kxi::mulMatVec(d->ten_velocity, d->ten_moment, d->qvel, m->ntendon, m->nv);
  }
  if (m->nu > 0) {
    kxi::mulMatVec(d->actuator_velocity, d->actuator_moment, d->qvel, m->nu, m->nv);
  }
  kx_comVel(m, d);
  kx_passive(m, d);
  kx_referenceConstraint(m, d);
}

// f = D (aref - J qacc) per row, clamped: friction-loss rows to
// [-frictionloss, frictionloss], limit and contact rows to f >= 0, elliptic
// contacts projected onto their cone; qfrc_constraint = J' f.
void kx_invConstraint(const kxModel* m, kxData* d) {
  const int nefc = d->nefc;
  if (nefc == 0) {
    kxi::zero(d->qfrc_constraint, m->nv);
    return;
  }
  kxNum* force = d->efc_force;
  kx_mulJacVec(m, d, force, d->qacc);
  for (int i = 0; i < nefc; i++) {
    force[i] = (d->efc_aref[i] - force[i]) * d->efc_D[i];
  }

  const int ne = d->ne, nf = d->nf;
  for (int i = ne; i < ne + nf; i++) {
    const kxNum bound = d->efc_frictionloss[i];
    force[i] = std::fmin(std::fmax(force[i], -bound), bound);
  }

  const bool elliptic = m->opt.solver == kxSOL_CGELLIPTIC || m->opt.solver == kxSOL_ELLIPTIC;
  for (int i = ne + nf; i < nefc;) {
    if (elliptic && d->efc_type[i] == kxCNSTR_CONTACT_ELLIPTIC) {
      const kxContact* con = d->contact + d->efc_id[i];
      // A block cut short by the end of the rows is not a whole contact.
      const int dim = con->dim;
      if (dim < 1 || i + dim > nefc) {
        force[i] = std::fmax(force[i], 0.0);
        i++;
        continue;
      }
      projectEllipticBlock(force + i, con);
      i += dim;
    } else {
      force[i] = std::fmax(force[i], 0.0);
      i++;
    }
  }

  kx_mulJacTVec(m, d, d->qfrc_constraint, force);
}

//---------------------------------- inverse dynamics ---------------------------

// qfrc_inverse = M qacc + c(q, qvel) - qfrc_passive - qfrc_constraint, with
// M including the armature.
void kx_inverseSkip(const kxModel* m, kxData* d, int skipstage, int skipsensor) {
  kxEntryCheck entry(d);
  const int64_t start = kx_timerRead();

  if (skipstage < kxSTAGE_POS) {
    kx_invPosition(m, d);
    if (!skipsensor) {
      kx_sensorPos(m, d);
      kx_energyPos(m, d);
    }
  }
  if (skipstage < kxSTAGE_VEL) {
    kx_invVelocity(m, d);
    if (!skipsensor) {
      kx_sensorVel(m, d);
      kx_energyVel(m, d);
    }
  }
  kx_invConstraint(m, d);
  kx_rne(m, d, 1, d->qfrc_inverse);
  for (int i = 0; i < m->nv; i++) {
    d->qfrc_inverse[i] +=
        m->dof_armature[i] * d->qacc[i] - d->qfrc_passive[i] - d->qfrc_constraint[i];
  }

  kx_timerAdd(d, kxTIMER_INVERSE, start);
}

void kx_inverse(const kxModel* m, kxData* d) {
  kx_inverseSkip(m, d, kxSTAGE_NONE, 0);
}

// solver_fwdinv[0] = |qfrc_constraint of the forward solve - that of inverse
// dynamics at the same qacc|; solver_fwdinv[1] = |applied + actuator + J'
// xfrc_applied - qfrc_inverse|. The forward constraint forces are put back.
void kx_compareFwdInv(const kxModel* m, kxData* d) {
  kxEntryCheck entry(d);
  const int nv = m->nv, nefc = d->nefc;
  d->solver_fwdinv[0] = d->solver_fwdinv[1] = 0;
  if (nefc == 0) {
    return;
  }
  kxStackFrame frame(d);
  kxNum* applied = frame.alloc(nv);
  kxNum* constraint = frame.alloc(nv);
  kxNum* dif = frame.alloc(nv);
  kxNum* force = frame.alloc(nefc);
  if ((nv > 0 && (!applied || !constraint || !dif)) || !force) {
    return;
  }

  kxi::add(applied, d->qfrc_applied, d->qfrc_actuator, nv);
  kx_xfrcAccumulate(m, d, applied);
  kxi::copy(constraint, d->qfrc_constraint, nv);
  kxi::copy(force, d->efc_force, nefc);

  kx_inverseSkip(m, d, kxSTAGE_VEL, 1);

  kxi::sub(dif, constraint, d->qfrc_constraint, nv);
  d->solver_fwdinv[0] = kxu_norm(dif, nv);
  kxi::sub(dif, applied, d->qfrc_inverse, nv);
  d->solver_fwdinv[1] = kxu_norm(dif, nv);

  kxi::copy(d->qfrc_constraint, constraint, nv);
  kxi::copy(d->efc_force, force, nefc);
}
