// Potential and kinetic energy, computed only under kxENBL_ENERGY.
#include <cmath>

#include "constants.h"
#include "invariants.h"
#include "kivaro.h"
#include "stack.h"
#include "util_inline.h"
#include "util_spatial.h"

namespace {

// Rotation angle from the spring quaternion s to q, in [-pi, pi]:
// dq = conj(s) q = (w, v), angle = 2 atan2(|v|, w), reduced by 2 pi above pi.
kxNum rotationAngle(const kxNum q[4], const kxNum s[4]) {
  const kxNum conj[4] = {s[0], -s[1], -s[2], -s[3]};
  kxNum dq[4];
  kxu_mulQuat(dq, conj, q);
  kxNum angle = 2 * std::atan2(kxu_norm3(dq + 1), dq[0]);
  if (angle > kxPI) {
    angle -= 2 * kxPI;
  }
  return angle;
}

}  // namespace

// energy[0] = - sum over bodies of m_i g . xipos_i
//             + sum over joints of k/2 |q - q_spring|^2 (rotation angle for quaternions)
//             + sum over tendons of k/2 (length - lengthspring)^2
void kx_energyPos(const kxModel* m, kxData* d) {
  d->energy[0] = 0;
  if (!(m->opt.enableflags & kxENBL_ENERGY)) {
    d->energy[1] = 0;
    return;
  }

  kxNum energy = 0;
  if (!(m->opt.disableflags & kxDSBL_GRAVITY)) {
    for (int i = 1; i < m->nbody; i++) {
      energy -= m->body_mass[i] * kxi::dot3(m->opt.gravity, d->xipos + 3 * i);
    }
  }

  if (!(m->opt.disableflags & kxDSBL_PASSIVE)) {
    for (int j = 0; j < m->njnt; j++) {
      const kxNum k = m->jnt_stiffness[j];
      const int a = m->jnt_qposadr[j];
      const kxNum* q = d->qpos + a;
      const kxNum* s = m->qpos_spring + a;
      switch (m->jnt_type[j]) {
        case kxJNT_FREE: {
          kxNum dif[3];
          kxi::sub3(dif, q, s);
          energy += 0.5 * k * kxi::dot3(dif, dif);
          const kxNum angle = rotationAngle(q + 3, s + 3);
          energy += 0.5 * k * angle * angle;
          break;
        }
        case kxJNT_BALL: {
          const kxNum angle = rotationAngle(q, s);
          energy += 0.5 * k * angle * angle;
          break;
        }
        default: {
          const kxNum dif = q[0] - s[0];
          energy += 0.5 * k * dif * dif;
        }
      }
    }

    for (int i = 0; i < m->ntendon; i++) {
      const kxNum dif = d->ten_length[i] - m->tendon_lengthspring[i];
      energy += 0.5 * m->tendon_stiffness[i] * dif * dif;
    }
  }
  d->energy[0] = energy;
}

// energy[1] = 1/2 qvel' M qvel. M stores the sum of the dof depths (nM), each
// element costing about as much as a fifth of a body's term below; from 8
// elements per body the same sum by bodies is cheaper:
//   1/2 sum over bodies of cvel' cinert cvel + 1/2 sum of armature qvel^2
// (equal up to rounding, since M = sum of cdof' crb cdof plus the armature).
void kx_energyVel(const kxModel* m, kxData* d) {
  kxEntryCheck entry(d);
  if (!(m->opt.enableflags & kxENBL_ENERGY)) {
    return;
  }
  if (m->nM > 8 * m->nbody) {
    kxNum sum = 0;
    for (int b = 1; b < m->nbody; b++) {
      kxNum f[6];
      kxu_mulComInertia(f, d->cinert + 10 * b, d->cvel + 6 * b);
      sum += kxi::dot(d->cvel + 6 * b, f, 6);
    }
    for (int i = 0; i < m->nv; i++) {
      sum += m->dof_armature[i] * d->qvel[i] * d->qvel[i];
    }
    d->energy[1] = 0.5 * sum;
    return;
  }
  kxStackFrame frame(d);
  kxNum* Mv = frame.alloc(m->nv);
  if (m->nv > 0 && !Mv) {
    return;
  }
  if (m->nv > 0) {
    kx_mulM(m, d, Mv, d->qvel);
  }
  d->energy[1] = 0.5 * kxi::dot(d->qvel, Mv, m->nv);
}
