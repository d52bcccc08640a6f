// Time integration from the accelerations of a forward evaluation:
// semi-implicit Euler with implicit joint damping, and the classical
// fourth-order Runge-Kutta method.
#include <cstring>

#include "check.h"
#include "invariants.h"
#include "kivaro.h"
#include "stack.h"
#include "util_inline.h"

//---------------------------------- Euler --------------------------------------

// Semi-implicit Euler over h = opt.timestep:
//   qvel += h a,  act += h act_dot,  qpos = integrate(qpos, qvel, h)
// with the new velocity in the position update. With joint damping D the
// velocity update treats the damping force -D qvel implicitly:
//   (M + h D) a = qfrc_unc + qfrc_constraint
// which keeps heavily damped joints stable at large steps. qacc keeps the
// explicit acceleration.
void kx_Euler(const kxModel* m, kxData* d) {
  kxEntryCheck entry(d);
  const int nv = m->nv;
  const kxNum h = m->opt.timestep;
  kxStackFrame frame(d);

  bool damped = false;
  for (int i = 0; i < nv; i++) {
    if (m->dof_damping[i] > 0) {
      damped = true;
      break;
    }
  }

  if (!damped) {
    kxi::addToScl(d->qvel, d->qacc, h, nv);
  } else {
    // Only the diagonal of qM changes; the factor arrays are rewritten by
    // the new factorisation. All four are put back afterwards, and with them
    // a pending factorisation.
    const int nM = m->nM;
    kxNum* diag = frame.alloc(nv);
    kxNum* qLD = frame.alloc(nM);
    kxNum* diagInv = frame.alloc(nv);
    kxNum* diagSqrtInv = frame.alloc(nv);
    kxNum* acc = frame.alloc(nv);
    if (!diag || !qLD || !diagInv || !diagSqrtInv || !acc) {
      return;
    }
    const int pending = d->factor_pending;
    kxi::copy(qLD, d->qLD, nM);
    kxi::copy(diagInv, d->qLDiagInv, nv);
    kxi::copy(diagSqrtInv, d->qLDiagSqrtInv, nv);
    for (int i = 0; i < nv; i++) {
      const int adr = m->dof_Madr[i];
      diag[i] = d->qM[adr];
      d->qM[adr] += h * m->dof_damping[i];
    }
    kx_factorM(m, d);

    kxi::add(acc, d->qfrc_unc, d->qfrc_constraint, nv);
    kx_backsubM(m, d, acc, acc, 1);
    kxi::addToScl(d->qvel, acc, h, nv);

    for (int i = 0; i < nv; i++) {
      d->qM[m->dof_Madr[i]] = diag[i];
    }
    kxi::copy(d->qLD, qLD, nM);
    kxi::copy(d->qLDiagInv, diagInv, nv);
    kxi::copy(d->qLDiagSqrtInv, diagSqrtInv, nv);
    d->factor_pending = pending;
  }

  if (m->na > 0) {
    kxi::addToScl(d->act, d->act_dot, h, m->na);
  }
  kx_integratePos(m, d->qpos, d->qvel, h);
  d->time += h;
}

//---------------------------------- Runge-Kutta --------------------------------

namespace {

// Classical RK4: stage coefficients a (rows for stages 2 to 4), final weights
// b, stage times c (row sums of a).
constexpr kxNum kRK4A[9] = {0.5, 0, 0, 0, 0.5, 0, 0, 0, 1};
constexpr kxNum kRK4B[4] = {1.0 / 6.0, 1.0 / 3.0, 1.0 / 3.0, 1.0 / 6.0};

}  // namespace

// With state X = (qpos, qvel, act) and derivative F = (qacc, act_dot),
// X(1) the current data and F(1) its forward evaluation:
//   stage i = 2..N:  dq = sum_j<i a(i,j) K(j),  dv = sum_j<i a(i,j) F(j)
//                    X(i) = (integrate(qpos(1), dq, h), (qvel, act)(1) + h dv)
//                    F(i) = forward(X(i)) at time t0 + h c(i), sensors skipped
//   final:           the same sums with the weights b, from X(1), at t0 + h.
// K(j) is the stage velocity qvel(j) as a rate of the displacement from
// qpos(1). For slide and hinge dofs that is qvel(j) itself. A ball or free
// rotation at stage j is R(1) exp(u) with u = h dq of that stage, and its
// local angular velocity w moves u at
//   u' = w + 1/2 u x w + 1/12 u x (u x w) + O(|u|^3 |w|)
// (the inverse of the exponential's derivative); summing the w of
// different stages as if they were rates of one rotation vector loses one
// order per step, so RK4 would be second order on rotations. The truncation
// at |u|^2 keeps fourth order (the Runge-Kutta method on the rotation
// group). The other data fields keep the values of the last stage
// evaluation.
void kx_RungeKutta(const kxModel* m, kxData* d, int N) {
  kxEntryCheck entry(d);
  if (N != 4) {
    kxu_error("Supported RK orders: N=4");
    return;
  }
  const int nq = m->nq, nv = m->nv, na = m->na;
  const int nx = nq + nv + na;  // state: qpos, qvel, act
  const int nf = nv + na;       // derivative: qacc, act_dot
  const kxNum h = m->opt.timestep;
  const kxNum t0 = d->time;
  kxStackFrame frame(d);

  kxNum* X = frame.alloc(N * nx);
  kxNum* F = frame.alloc(N * nf);
  kxNum* K = frame.alloc(N * nv);        // stage velocities as displacement rates
  kxNum* dX = frame.alloc(2 * nv + na);  // dq (nv), then dv and dact (nv + na)
  if ((N * nx > 0 && !X) || (N * nf > 0 && !F) || (N * nv > 0 && !K) || (2 * nv + na > 0 && !dX)) {
    return;
  }
  kxNum* dq = dX;
  kxNum* dv = dX + nv;

  auto saveState = [&](kxNum* x) {
    kxi::copy(x, d->qpos, nq);
    kxi::copy(x + nq, d->qvel, nv);
    kxi::copy(x + nq + nv, d->act, na);
  };
  auto loadState = [&](const kxNum* x) {
    kxi::copy(d->qpos, x, nq);
    kxi::copy(d->qvel, x + nq, nv);
    kxi::copy(d->act, x + nq + nv, na);
  };
  auto saveDerivative = [&](kxNum* f) {
    kxi::copy(f, d->qacc, nv);
    kxi::copy(f + nv, d->act_dot, na);
  };
  // dq, dv = sum over the first n stages of weight[j] times their velocity
  // rate K and derivative.
  auto accumulate = [&](const kxNum* weight, int n) {
    kxi::zero(dX, 2 * nv + na);
    for (int j = 0; j < n; j++) {
      if (weight[j] == 0) {
        continue;
      }
      kxi::addToScl(dq, K + j * nv, weight[j], nv);
      kxi::addToScl(dv, F + j * nf, weight[j], nf);
    }
  };
  // K of a stage with velocity qvel and displacement h dq (dq null: none).
  auto rates = [&](kxNum* k, const kxNum* qvel, const kxNum* disp) {
    kxi::copy(k, qvel, nv);
    if (!disp) {
      return;
    }
    for (int j = 0; j < m->njnt; j++) {
      const int type = m->jnt_type[j];
      if (type != kxJNT_BALL && type != kxJNT_FREE) {
        continue;
      }
      const int adr = m->jnt_dofadr[j] + (type == kxJNT_FREE ? 3 : 0);
      const kxNum u[3] = {h * disp[adr], h * disp[adr + 1], h * disp[adr + 2]};
      kxNum uw[3], uuw[3];
      kxu_cross(uw, u, qvel + adr);
      kxu_cross(uuw, u, uw);
      for (int c = 0; c < 3; c++) {
        k[adr + c] = qvel[adr + c] + 0.5 * uw[c] + uuw[c] / 12;
      }
    }
  };

  saveState(X);
  saveDerivative(F);
  rates(K, X + nq, nullptr);

  for (int i = 1; i < N; i++) {
    const kxNum* a = kRK4A + (i - 1) * (N - 1);
    kxNum c = 0;
    for (int j = 0; j < N - 1; j++) {
      c += a[j];
    }
    accumulate(a, i);

    kxNum* x = X + i * nx;
    kxi::copy(x, X, nq);
    kx_integratePos(m, x, dq, h);
    for (int k = 0; k < nf; k++) {
      x[nq + k] = X[nq + k] + h * dv[k];
    }

    // A stage is checked like the main state: a blow-up inside the step
    // resets the data here, before a bad pose reaches collision.
    if (kx_checkStageState(m, d, x)) {
      return;
    }
    rates(K + i * nv, x + nq, dq);

    loadState(x);
    d->time = t0 + h * c;
    kx_forwardSkip(m, d, kxSTAGE_NONE, 1);
    if (kx_checkStageAcc(m, d)) {
      return;
    }
    saveDerivative(F + i * nf);
  }

  accumulate(kRK4B, N);
  loadState(X);
  d->time = t0 + h;
  kx_integratePos(m, d->qpos, dq, h);
  kxi::addToScl(d->qvel, dv, h, nv);
  kxi::addToScl(d->act, dv + nv, h, na);
}
