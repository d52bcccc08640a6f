// Actuation: controls and activations to actuator forces and joint-space
// forces, with the clamping of controls and forces and the activation
// dynamics; and closed-form muscle and pneumatic responses for use in user
// callbacks.
#include <cmath>
#include <cstdint>

#include "constants.h"
#include "invariants.h"
#include "kivaro.h"
#include "stack.h"

static int64_t readTimer() {
  return kxcb_time ? kxcb_time() : 0;
}

// x clamped to [range0, range1]; NaN stays NaN.
static kxNum clampRange(kxNum x, const kxNum range[2]) {
  if (x < range[0]) {
    return range[0];
  }
  if (x > range[1]) {
    return range[1];
  }
  return x;
}

// A user hook may take stack memory; whatever it leaves taken is given back.
static kxNum callHook(kxfAct hook, const kxModel* m, kxData* d, int id, kxNum fallback) {
  if (!hook) {
    return fallback;
  }
  kxStackFrame frame(d);
  return hook(m, d, id);
}

// force_j = gain_j input_j + bias_j, input = act (dynamics) or ctrl;
//   qfrc_actuator = sum_j force_j actuator_moment_j;
//   act_dot: integrator ctrl, filter (ctrl - act) / tau, user hook.
void kx_fwdActuation(const kxModel* m, kxData* d) {
  kxEntryCheck entry(d);
  kxStageOutputs outputs(m, d, kxPIPE_ACTUATION);
  const int64_t start = readTimer();
  const int nu = m->nu;
  const int nv = m->nv;
  const int na = m->na;
  kxu_zero(d->qfrc_actuator, nv);
  if (nu == 0) {
    return;
  }
  kxu_zero(d->actuator_force, nu);
  if (m->opt.disableflags & kxDSBL_ACTUATION) {
    return;
  }

  const bool clamp = !(m->opt.disableflags & kxDSBL_CLAMPCTRL);
  const int first = nu - na;  // first actuator with an activation
  for (int j = 0; j < nu; j++) {
    if (clamp && m->actuator_ctrllimited[j]) {
      d->ctrl[j] = clampRange(d->ctrl[j], m->actuator_ctrlrange + 2 * j);
    }

    const kxNum gain = m->actuator_gaintype[j] == kxGAIN_USER ? callHook(kxcb_act_gain, m, d, j, 1)
                                                              : m->actuator_gainprm[3 * j];
    const kxNum input =
        m->actuator_dyntype[j] != kxDYN_NONE && j >= first ? d->act[j - first] : d->ctrl[j];
    kxNum bias = 0;
    if (m->actuator_biastype[j] == kxBIAS_AFFINE) {
      const kxNum* prm = m->actuator_biasprm + 3 * j;
      bias = prm[0] + prm[1] * d->actuator_length[j] + prm[2] * d->actuator_velocity[j];
    } else if (m->actuator_biastype[j] == kxBIAS_USER) {
      bias = callHook(kxcb_act_bias, m, d, j, 0);
    }
    d->actuator_force[j] = gain * input + bias;
  }

  for (int j = 0; j < nu; j++) {
    if (m->actuator_forcelimited[j]) {
      d->actuator_force[j] = clampRange(d->actuator_force[j], m->actuator_forcerange + 2 * j);
    }
  }

  for (int j = 0; j < nu; j++) {
    const kxNum force = d->actuator_force[j];
    if (force != 0) {
      kxu_addToScl(d->qfrc_actuator, d->actuator_moment + j * nv, force, nv);
    }
  }

  for (int j = first; j < nu; j++) {
    const int a = j - first;
    switch (m->actuator_dyntype[j]) {
      case kxDYN_INTEGRATOR:
        d->act_dot[a] = d->ctrl[j];
        break;
      case kxDYN_FILTER:
        d->act_dot[a] = (d->ctrl[j] - d->act[a]) / kxu_max(kxMINVAL, m->actuator_dynprm[3 * j]);
        break;
      default:
        d->act_dot[a] = callHook(kxcb_act_dyn, m, d, j, 0);
        break;
    }
  }

  d->timer_duration[kxTIMER_ACTUATION] += static_cast<kxNum>(readTimer() - start);
  d->timer_ncall[kxTIMER_ACTUATION]++;
}

//---------------------------------- muscle and pneumatic ------------------------

// Optimal length L0 from the operating range prm[0:2] of the normalised length
// and the actuator's length range [lmin, lmax].
static kxNum optimalLength(kxNum lmin, kxNum lmax, const kxNum* prm) {
  return (lmax - lmin) / kxu_max(kxMINVAL, prm[1] - prm[0]);
}

// prm: operating range (2), width w, velocity scale vmax, peak force F0,
// lengthening force ratio Fmax / F0. With x = l / L0 - 1, y = v / (L0 vmax),
// F = max(1 + 1e-14, prm[5] / prm[4]), c = 1 - F:
//   FL = exp(-x^2 / (2 w^2))
//   FV = F (y < c),  F + (c - y)^2 / c (c <= y < 0),  (1 - y)^2 (0 <= y < 1),  0 (y >= 1)
//   force = max(0, F0 FL FV)
kxNum kxu_muscleFVL(kxNum l, kxNum v, kxNum lmin, kxNum lmax, const kxNum* prm) {
  const kxNum L0 = optimalLength(lmin, lmax, prm);
  const kxNum x = l / kxu_max(kxMINVAL, L0) - 1;
  const kxNum fl = std::exp(-0.5 * x * x / kxu_max(kxMINVAL, prm[2] * prm[2]));
  const kxNum y = v / kxu_max(kxMINVAL, L0 * prm[3]);
  const kxNum f = kxu_max(1 + kxMINVAL, prm[5] / kxu_max(kxMINVAL, prm[4]));
  const kxNum c = 1 - f;
  kxNum fv;
  if (y < c) {
    fv = f;
  } else if (y < 0) {
    fv = f + (c - y) * (c - y) / c;
  } else if (y < 1) {
    fv = (1 - y) * (1 - y);
  } else {
    fv = 0;
  }
  return kxu_max(0, prm[4] * fl * fv);
}

// x = (l - L0) / (lmax - L0); force = prm[2] x^2 for x > 0, else 0.
kxNum kxu_musclePassive(kxNum l, kxNum lmin, kxNum lmax, const kxNum* prm) {
  const kxNum L0 = optimalLength(lmin, lmax, prm);
  const kxNum x = (l - L0) / kxu_max(kxMINVAL, lmax - L0);
  if (x <= 0) {
    return 0;
  }
  return kxu_max(0, prm[2] * x * x);
}

kxNum kxu_pneumatic(kxNum a1, kxNum a2, kxNum a3, kxNum a4, kxNum a5, kxNum a6, kxNum a7,
                    kxNum* out) {
  (void)a1;
  (void)a2;
  (void)a3;
  (void)a4;
  if (out) {
    *out = a7;
  }
  return a6 * a7 + a5;
}
