// Passive forces: joint and tendon springs and dampers, the forces of the
// surrounding medium, and the user's passive hook.
#include <cmath>

#include "constants.h"
#include "invariants.h"
#include "kivaro.h"
#include "stack.h"

// Ball spring: with dif = s* q the rotation from the spring pose s to the
// current pose q in the joint's local frame, angle theta in (-pi, pi] about
// the unit axis n, the energy is k theta^2 / 2 and its torque -k theta n.
static void ballSpring(kxNum* frc, const kxNum q[4], const kxNum s[4], kxNum k) {
  const kxNum conj[4] = {s[0], -s[1], -s[2], -s[3]};
  kxNum dif[4];
  kxu_mulQuat(dif, conj, q);
  kxNum axis[3] = {dif[1], dif[2], dif[3]};
  const kxNum norm = kxu_norm3(axis);
  if (norm > 0) {
    kxu_scl3(axis, axis, 1 / norm);
  }
  kxNum angle = 2 * std::atan2(norm, dif[0]);
  if (angle > kxPI) {
    angle -= 2 * kxPI;
  }
  for (int i = 0; i < 3; i++) {
    frc[i] -= k * angle * axis[i];
  }
}

// Medium forces on body i, from an equivalent box of the body's mass and
// principal inertia (I = m (b^2 + c^2) / 12 for a box of sides a, b, c):
//   dx = sqrt(6 (Iy + Iz - Ix) / m), and likewise dy, dz.
// In the inertial frame, with w, u the angular and linear velocity relative
// to the wind, mean size d = (dx + dy + dz) / 3, viscosity mu, density rho:
//   viscous (Stokes):  torque = -pi d^3 mu w,        force = -3 pi d mu u
//   quadratic drag:    torque_x -= rho dx (dy^4 + dz^4) |wx| wx / 64,
//                      force_x  -= rho dy dz |ux| ux / 2,  and the same per axis.
static void mediumForce(const kxModel* m, kxData* d, int i) {
  const kxNum mass = m->body_mass[i];
  // Below this mass a body has no equivalent box and feels no medium.
  if (!(mass >= kxMINVAL)) {
    return;
  }
  const kxNum* inertia = m->body_inertia + 3 * i;
  kxNum box[3];
  for (int k = 0; k < 3; k++) {
    const kxNum sum = inertia[(k + 1) % 3] + inertia[(k + 2) % 3] - inertia[k];
    box[k] = std::sqrt(6 * kxu_max(kxMINVAL, sum) / mass);
  }

  kxNum vel[6], wind[3];
  kx_objectVelocity(m, d, kxOBJ_BODY, i, vel, 1);
  const kxNum* ximat = d->ximat + 9 * i;
  kxu_rotVecMatT(wind, m->opt.wind, ximat);
  kxu_sub3(vel + 3, vel + 3, wind);
  const kxNum* w = vel;
  const kxNum* u = vel + 3;

  kxNum lfrc[6] = {0, 0, 0, 0, 0, 0};
  const kxNum mu = m->opt.viscosity;
  const kxNum rho = m->opt.density;
  if (mu > 0) {
    const kxNum diam = (box[0] + box[1] + box[2]) / 3;
    for (int k = 0; k < 3; k++) {
      lfrc[k] = -kxPI * diam * diam * diam * mu * w[k];
      lfrc[3 + k] = -3 * kxPI * diam * mu * u[k];
    }
  }
  if (rho > 0) {
    for (int k = 0; k < 3; k++) {
      const kxNum b1 = box[(k + 1) % 3], b2 = box[(k + 2) % 3];
      lfrc[k] -=
          rho * box[k] * (b1 * b1 * b1 * b1 + b2 * b2 * b2 * b2) / 64 * std::fabs(w[k]) * w[k];
      lfrc[3 + k] -= 0.5 * rho * b1 * b2 * std::fabs(u[k]) * u[k];
    }
  }

  kxNum torque[3], force[3];
  kxu_rotVecMat(torque, lfrc, ximat);
  kxu_rotVecMat(force, lfrc + 3, ximat);
  kx_applyFT(m, d, force, torque, d->xipos + 3 * i, i, d->qfrc_passive);
}

void kx_passive(const kxModel* m, kxData* d) {
  kxEntryCheck entry(d);
  const int nv = m->nv;
  kxu_zero(d->qfrc_passive, nv);
  if (m->opt.disableflags & kxDSBL_PASSIVE) {
    return;
  }

  // Joint springs: -k (q - q_spring), the rotational ones through the
  // relative quaternion.
  for (int j = 0; j < m->njnt; j++) {
    const kxNum k = m->jnt_stiffness[j];
    if (k == 0) {
      continue;
    }
    const int a = m->jnt_qposadr[j];
    const int v = m->jnt_dofadr[j];
    switch (m->jnt_type[j]) {
      case kxJNT_FREE:
        for (int i = 0; i < 3; i++) {
          d->qfrc_passive[v + i] -= k * (d->qpos[a + i] - m->qpos_spring[a + i]);
        }
        ballSpring(d->qfrc_passive + v + 3, d->qpos + a + 3, m->qpos_spring + a + 3, k);
        break;
      case kxJNT_BALL:
        ballSpring(d->qfrc_passive + v, d->qpos + a, m->qpos_spring + a, k);
        break;
      case kxJNT_SLIDE:
      case kxJNT_HINGE:
        d->qfrc_passive[v] -= k * (d->qpos[a] - m->qpos_spring[a]);
        break;
      default:
        break;
    }
  }

  for (int i = 0; i < nv; i++) {
    d->qfrc_passive[i] -= m->dof_damping[i] * d->qvel[i];
  }

  // Tendon spring-dampers act through the tendon's moment arms.
  for (int t = 0; t < m->ntendon; t++) {
    const kxNum force = -m->tendon_stiffness[t] * (d->ten_length[t] - m->tendon_lengthspring[t]) -
                        m->tendon_damping[t] * d->ten_velocity[t];
    if (force != 0) {
      kxu_addToScl(d->qfrc_passive, d->ten_moment + t * nv, force, nv);
    }
  }

  if (m->opt.viscosity > 0 || m->opt.density > 0) {
    for (int i = 1; i < m->nbody; i++) {
      mediumForce(m, d, i);
    }
  }

  // The hook may take stack memory; whatever it leaves taken is given back.
  if (kxcb_passive) {
    kxStackFrame frame(d);
    kxcb_passive(m, d);
  }
}
