// Forward dynamics: the five stages of one evaluation (position, velocity,
// actuation, acceleration, constraint), the entry points that run them with
// sensors and energies, the blow-up checks and the step functions.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "articulated.h"
#include "check.h"
#include "constraint/constraint.h"
#include "invariants.h"
#include "jacobian.h"
#include "kivaro.h"
#include "stack.h"
#include "timer.h"
#include "util_inline.h"

//---------------------------------- stages -------------------------------------

void kx_fwdPosition(const kxModel* m, kxData* d) {
  kxEntryCheck entry(d);
  kxStageOutputs outputs(m, d, kxPIPE_POSITION);
  const int64_t start = kx_timerRead();

  kx_kinematics(m, d);
  kx_comPos(m, d);
  kx_camlight(m, d);
  kx_tendon(m, d);
  kx_transmission(m, d);
  int64_t t = kx_timerAdd(d, kxTIMER_POS_KINEMATICS, start);

  // The factorisation waits for the rows: a deep tree without any solves
  // its accelerations by the articulated-body recursion instead.
  kx_crb(m, d);
  t = kx_timerAdd(d, kxTIMER_POS_INERTIA, t);

  kx_collision(m, d);
  t = kx_timerAdd(d, kxTIMER_POS_COLLISION, t);

  outputs.rowsAhead();
  kx_makeConstraint(m, d);
  kx_assertConstraintRows(m, d);
  outputs.rowsMade();
  t = kx_timerAdd(d, kxTIMER_POS_MAKE, t);

  if (kx_preferArticulated(m, d)) {
    d->factor_pending = 1;
  } else {
    kx_factorM(m, d);
  }
  t = kx_timerAdd(d, kxTIMER_POS_INERTIA, t, false);

  kx_projectConstraint(m, d);
  t = kx_timerAdd(d, kxTIMER_POS_PROJECT, t);

  // The last group's end reading is the stage's.
  kx_timerRecord(d, kxTIMER_POSITION, start, t);
}

// Velocities of tendons and transmissions (length rates = moment rows times
// qvel), body velocities, passive forces, the constraint reference, and the
// bias force c(q, qvel) of M qacc + c = forces.
void kx_fwdVelocity(const kxModel* m, kxData* d) {
  kxEntryCheck entry(d);
  kxStageOutputs outputs(m, d, kxPIPE_VELOCITY);
  const int64_t start = kx_timerRead();

  if (m->ntendon > 0) {
    kxi::mulMatVec(d->ten_velocity, d->ten_moment, d->qvel, m->ntendon, m->nv);
  }
  if (m->nu > 0) {
    kxi::mulMatVec(d->actuator_velocity, d->actuator_moment, d->qvel, m->nu, m->nv);
  }
  kx_comVel(m, d);
  kx_passive(m, d);
  kx_referenceConstraint(m, d);
  kx_rne(m, d, 0, d->qfrc_bias);

  kx_timerAdd(d, kxTIMER_VELOCITY, start);
}

// qfrc_unc = passive - bias + applied + actuator + J' xfrc_applied;
// qacc_unc = M^-1 qfrc_unc, by the articulated-body recursion while the
// factorisation is pending.
void kx_fwdAcceleration(const kxModel* m, kxData* d) {
  kxEntryCheck entry(d);
  kxStageOutputs outputs(m, d, kxPIPE_ACCELERATION);
  const int64_t start = kx_timerRead();
  kxStackFrame frame(d);

  const int nv = m->nv;
  for (int i = 0; i < nv; i++) {
    d->qfrc_unc[i] =
        d->qfrc_passive[i] - d->qfrc_bias[i] + d->qfrc_applied[i] + d->qfrc_actuator[i];
  }
  kx_xfrcAccumulate(m, d, d->qfrc_unc);
  if (d->factor_pending) {
    kx_solveArticulated(m, d, d->qacc_unc, d->qfrc_unc);
  } else {
    kx_backsubM(m, d, d->qacc_unc, d->qfrc_unc, 1);
  }

  kx_timerAdd(d, kxTIMER_ACCELERATION, start);
}

// Constraint forces f from the solver of opt.solver, then
//   qfrc_constraint = J' f,   qacc = qacc_unc + M^-1 qfrc_constraint.
// Without rows qacc is qacc_unc and the timer does not count.
void kx_fwdConstraint(const kxModel* m, kxData* d) {
  kxEntryCheck entry(d);
  kxStageOutputs outputs(m, d, kxPIPE_CONSTRAINT);
  if (d->nefc == 0) {
    kxi::copy(d->qacc, d->qacc_unc, m->nv);
    kxi::zero(d->qfrc_constraint, m->nv);
    return;
  }
  const int64_t start = kx_timerRead();
  kx_constraintSolve(m, d);
  kx_timerAdd(d, kxTIMER_CONSTRAINT, start);
}

//---------------------------------- forward dynamics ---------------------------

void kx_forwardSkip(const kxModel* m, kxData* d, int skipstage, int skipsensor) {
  kxEntryCheck entry(d);
  const int64_t start = kx_timerRead();

  if (skipstage < kxSTAGE_POS) {
    kx_fwdPosition(m, d);
    if (!skipsensor) {
      kx_sensorPos(m, d);
      kx_energyPos(m, d);
    }
  }
  if (skipstage < kxSTAGE_VEL) {
    kx_fwdVelocity(m, d);
    if (!skipsensor) {
      kx_sensorVel(m, d);
      kx_energyVel(m, d);
    }
  }
  if (kxcb_control) {
    kxcb_control(m, d);
  }
  kx_fwdActuation(m, d);
  kx_fwdAcceleration(m, d);
  kx_fwdConstraint(m, d);
  kx_sensorAcc(m, d);

  kx_timerAdd(d, kxTIMER_FORWARD, start);
}

void kx_forward(const kxModel* m, kxData* d) {
  kx_forwardSkip(m, d, kxSTAGE_NONE, 0);
}

//---------------------------------- blow-up checks -----------------------------

namespace {

// Arrays that one check scans as one: element k of a part has the index of
// the parts before it added.
struct Part {
  const kxNum* values;
  int n;
};

// Index of the first bad element, or -1. A part is first scanned on the bit
// patterns: with the sign cleared, the patterns of doubles order as their
// values, and those of infinities and NaN lie above every finite one, so
// |x| > 1e10 or NaN is one integer comparison, which raises no floating-point
// exception and needs no branch per element. The comparison is taken as the
// sign of limit - pattern (both below 2^63, so no overflow), ORed over the
// part: subtraction, AND and OR of 64-bit lanes vectorise on every x86-64,
// where an unsigned 64-bit comparison does not. Only a part with a bad
// element is searched for it.
int firstBad(std::initializer_list<Part> parts) {
  static_assert(sizeof(kxNum) == sizeof(uint64_t), "kxNum is a double");
  const double limit = 1e10;
  uint64_t limit_bits;
  std::memcpy(&limit_bits, &limit, sizeof limit);
  int base = 0;
  for (const Part& p : parts) {
    uint64_t below = 0;
    for (int i = 0; i < p.n; i++) {
      uint64_t bits;
      std::memcpy(&bits, p.values + i, sizeof bits);
      below |= limit_bits - (bits & 0x7fffffffffffffffULL);
    }
    if (below >> 63) {
      for (int i = 0; i < p.n; i++) {
        if (kxi::isBad(p.values[i])) {
          return base + i;
        }
      }
    }
    base += p.n;
  }
  return -1;
}

// The warning for element i, the reset, and the warning's count kept at 1
// with its info.
void warnAndReset(const kxModel* m, kxData* d, int warning, int i) {
  kx_warning(d, warning, i);
  kx_resetData(m, d);
  d->nwarning[warning] = 1;
  d->warning_info[warning] = i;
}

// The first bad element raises the warning and resets the data; returns
// whether it did.
bool checkValues(const kxModel* m, kxData* d, std::initializer_list<Part> parts, int warning) {
  const int i = firstBad(parts);
  if (i < 0) {
    return false;
  }
  warnAndReset(m, d, warning, i);
  return true;
}

// As checkValues, for a check inside a step's stack frame: the reset keeps
// the stack pointer, and the forward evaluation of the reset state follows.
bool checkInFrame(const kxModel* m, kxData* d, std::initializer_list<Part> parts, int warning) {
  const int pstack = d->pstack;
  if (!checkValues(m, d, parts, warning)) {
    return false;
  }
  d->pstack = pstack;
  kx_forward(m, d);
  return true;
}

}  // namespace

int kx_firstBadPos(const kxModel* m, const kxData* d) {
  return firstBad(
      {{d->qpos, m->nq}, {d->mocap_pos, 3 * m->nmocap}, {d->mocap_quat, 4 * m->nmocap}});
}

// Mocap poses are positions the host writes: a bad one counts as a bad qpos
// (info past nq, see kx_firstBadPos).
void kx_checkPos(const kxModel* m, kxData* d) {
  const int i = kx_firstBadPos(m, d);
  if (i >= 0) {
    warnAndReset(m, d, kxWARN_BADQPOS, i);
  }
}

// act is state integrated with qvel: a bad one counts as a bad qvel at
// index nv + k.
void kx_checkVel(const kxModel* m, kxData* d) {
  checkValues(m, d, {{d->qvel, m->nv}, {d->act, m->na}}, kxWARN_BADQVEL);
}

// After a reset the outputs of the forward pass are recomputed, so that they
// belong to the reset state.
void kx_checkAcc(const kxModel* m, kxData* d) {
  if (checkValues(m, d, {{d->qacc, m->nv}}, kxWARN_BADQACC)) {
    kx_forward(m, d);
  }
}

// Forces make accelerations: a bad one counts as a bad qacc.
bool kx_checkForces(const kxModel* m, kxData* d) {
  return checkValues(m, d,
                     {{d->ctrl, m->nu}, {d->qfrc_applied, m->nv}, {d->xfrc_applied, 6 * m->nbody}},
                     kxWARN_BADQACC);
}

bool kx_checkStageState(const kxModel* m, kxData* d, const kxNum* x) {
  const int nq = m->nq, nv = m->nv;
  return checkInFrame(m, d, {{x, nq}}, kxWARN_BADQPOS) ||
         checkInFrame(m, d, {{x + nq, nv}, {x + nq + nv, m->na}}, kxWARN_BADQVEL);
}

bool kx_checkStageAcc(const kxModel* m, kxData* d) {
  return checkInFrame(m, d, {{d->qacc, m->nv}}, kxWARN_BADQACC);
}

//---------------------------------- stepping -----------------------------------

void kx_step(const kxModel* m, kxData* d) {
  kxEntryCheck entry(d);
  const int64_t start = kx_timerRead();

  kx_checkPos(m, d);
  kx_checkVel(m, d);
  kx_checkForces(m, d);
  kx_forward(m, d);
  kx_checkAcc(m, d);
  if (m->opt.enableflags & kxENBL_FWDINV) {
    kx_compareFwdInv(m, d);
  }
  if (m->opt.integrator == kxINT_RK4) {
    kx_RungeKutta(m, d, 4);
  } else {
    kx_Euler(m, d);
  }

  kx_timerAdd(d, kxTIMER_STEP, start);
}

// The step up to the control hook; the host may set ctrl, qfrc_applied and
// xfrc_applied before kx_step2.
void kx_step1(const kxModel* m, kxData* d) {
  kxEntryCheck entry(d);
  const int64_t start = kx_timerRead();

  kx_checkPos(m, d);
  kx_checkVel(m, d);
  kx_fwdPosition(m, d);
  kx_sensorPos(m, d);
  kx_energyPos(m, d);
  kx_fwdVelocity(m, d);
  kx_sensorVel(m, d);
  kx_energyVel(m, d);
  if (kxcb_control) {
    kxcb_control(m, d);
  }

  kx_timerAdd(d, kxTIMER_STEP, start);
}

// The rest of the step, always with Euler (Runge-Kutta would re-evaluate the
// first half). Adds its duration to the step timer without counting a call,
// so that kx_step1 and kx_step2 count as one step.
void kx_step2(const kxModel* m, kxData* d) {
  kxEntryCheck entry(d);
  const int64_t start = kx_timerRead();

  // The forces the host set since kx_step1; after a reset on a bad one the
  // whole evaluation belongs to the reset state.
  if (kx_checkForces(m, d)) {
    kx_forward(m, d);
  } else {
    kx_fwdActuation(m, d);
    kx_fwdAcceleration(m, d);
    kx_fwdConstraint(m, d);
    kx_sensorAcc(m, d);
  }
  kx_checkAcc(m, d);
  if (m->opt.enableflags & kxENBL_FWDINV) {
    kx_compareFwdInv(m, d);
  }
  kx_Euler(m, d);

  kx_timerAdd(d, kxTIMER_STEP, start, false);
}
