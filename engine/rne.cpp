// Body velocities, the recursive Newton-Euler bias forces, and the body
// accelerations and interaction forces after the constraint solver.
//
// All spatial vectors are in centre-of-mass coordinates (about the subtree
// centre of mass of each body's tree, global axes), rotation first:
//   motion cross  v x u  = (w x u_w,  w x u_v + v_lin x u_w)
//   force cross   v x* f = (w x f_t + v_lin x f_f,  w x f_f)
// with v = (w, v_lin), f = (f_t torque, f_f force).
// Reference: R. Featherstone, Rigid Body Dynamics Algorithms (2008), 5.3.
#include "invariants.h"
#include "kivaro.h"
#include "stack.h"
#include "util_inline.h"
#include "util_spatial.h"

namespace {

// Six-number sums and scalings by two lanes of the same operations: the
// compiler keeps kxi's loops of a run-time length scalar.
inline kxPair load2(const kxNum* v) {
  kxPair res;
  __builtin_memcpy(&res, v, sizeof(res));
  return res;
}

inline void store2(kxNum* v, kxPair x) {
  __builtin_memcpy(v, &x, sizeof(x));
}

// res = a + b
inline void add6(kxNum res[6], const kxNum a[6], const kxNum b[6]) {
  for (int k = 0; k < 6; k += 2) {
    store2(res + k, load2(a + k) + load2(b + k));
  }
}

// res += a
inline void addTo6(kxNum res[6], const kxNum a[6]) {
  add6(res, res, a);
}

// res = a s
inline void scl6(kxNum res[6], const kxNum a[6], kxNum s) {
  const kxPair s2 = {s, s};
  for (int k = 0; k < 6; k += 2) {
    store2(res + k, load2(a + k) * s2);
  }
}

// res (6) = sum over the n dofs k from adr of dof[adr + k] * vec[adr + k]
// (dof rows of 6); a single dof is a scaling, no dof gives zero. The six
// dofs of a free body get a copy of the loop with its count fixed, which
// the compiler unrolls.
inline void mulDofVec(kxNum res[6], const kxNum* dof, const kxNum* vec, int adr, int n) {
  if (n == 1) {
    scl6(res, dof + 6 * adr, vec[adr]);
  } else if (n == 6) {
    kxi::mulMatTVec(res, dof + 6 * adr, vec + adr, 6, 6);
  } else if (n <= 0) {
    kxi::zero(res, 6);
  } else {
    kxi::mulMatTVec(res, dof + 6 * adr, vec + adr, n, 6);
  }
}

// The acceleration of the world: gravity enters as an upward acceleration of
// every body's base, (0, 0, 0, -g); zero when gravity is disabled.
inline void worldAcceleration(const kxModel* m, kxNum acc[6]) {
  kxi::zero(acc, 6);
  if (!(m->opt.disableflags & kxDSBL_GRAVITY)) {
    kxi::scl3(acc + 3, m->opt.gravity, -1);
  }
}

// f = I a + v x* (I v): the net force on a body of inertia I moving with
// velocity v and acceleration a.
inline void bodyForce(kxNum f[6], const kxNum cinert[10], const kxNum acc[6], const kxNum vel[6]) {
  kxNum momentum[6], gyro[6];
  kxu_mulComInertia2(f, momentum, cinert, acc, vel);
  kxu_forceCross(gyro, vel, momentum);
  addTo6(f, gyro);
}

// Force (t + (point - ref) x F, F) of a force F and torque t acting at point,
// expressed about ref.
inline void forceAbout(kxNum res[6], const kxNum force[3], const kxNum torque[3],
                       const kxNum point[3], const kxNum ref[3]) {
  kxNum arm[3], moment[3];
  kxi::sub3(arm, point, ref);
  kxi::cross(moment, arm, force);
  kxi::add3(res, torque, moment);
  kxi::copy3(res + 3, force);
}

}  // namespace

//---------------------------------- velocities ---------------------------------

// cvel_i = cvel_parent + sum over the body's dofs of cdof * qvel, and
// cdof_dot = v x cdof with v the velocity reached before that dof. The three
// dofs of a ball (and the rotations of a free joint) share one v; the
// translations of a free joint are fixed global axes, so their cdof_dot is 0.
void kx_comVel(const kxModel* m, kxData* d) {
  kxi::zero(d->cvel, 6);
  for (int i = 1; i < m->nbody; i++) {
    const int bda = m->body_dofadr[i];
    const int dofnum = m->body_dofnum[i];
    kxNum vel[6], tmp[6];
    const kxNum* vparent = d->cvel + 6 * m->body_parentid[i];
    for (int k = 0; k < 6; k++) {
      vel[k] = vparent[k];
    }

    for (int j = 0; j < dofnum;) {
      const int dof = bda + j;
      const int type = m->jnt_type[m->dof_jntid[dof]];
      switch (type) {
        case kxJNT_FREE:
          kxi::zero(d->cdof_dot + 6 * dof, 18);
          mulDofVec(tmp, d->cdof, d->qvel, dof, 3);
          kxi::addTo(vel, tmp, 6);
          j += 3;
          [[fallthrough]];

        case kxJNT_BALL: {
          const int rot = bda + j;
          for (int k = 0; k < 3; k++) {
            kxu_motionCross(d->cdof_dot + 6 * (rot + k), vel, d->cdof + 6 * (rot + k));
          }
          mulDofVec(tmp, d->cdof, d->qvel, rot, 3);
          kxi::addTo(vel, tmp, 6);
          j += 3;
          break;
        }

        case kxJNT_SLIDE:
        case kxJNT_HINGE:
          kxu_motionCross(d->cdof_dot + 6 * dof, vel, d->cdof + 6 * dof);
          mulDofVec(tmp, d->cdof, d->qvel, dof, 1);
          kxi::addTo(vel, tmp, 6);
          j++;
          break;

        default:
          kxu_error_i("Unknown joint type %d", type);
          return;
      }
    }
    for (int k = 0; k < 6; k++) {
      d->cvel[6 * i + k] = vel[k];
    }
  }
}

//---------------------------------- Newton-Euler -------------------------------

// Forward, parents first:  a_i = a_parent + cdof_dot qvel (+ cdof qacc),
//                          f_i = cinert_i a_i + cvel_i x* (cinert_i cvel_i)
// Backward, leaves first:  f_parent += f_i  (not into the world)
// Projection:              result_k = cdof_k . f_(dof_bodyid k)
// With flg_acc 0 the result is the bias force; with 1 it is M qacc + bias.
void kx_rne(const kxModel* m, kxData* d, int flg_acc, kxNum* result) {
  kxEntryCheck entry(d);
  kxStackFrame frame(d);
  const int nbody = m->nbody;
  kxNum* acc = frame.alloc(6 * nbody);
  if (!acc) {
    return;
  }
  kxNum* frc = frame.alloc(6 * nbody);
  if (!frc) {
    return;
  }
  worldAcceleration(m, acc);
  kxi::zero(frc, 6);

  for (int i = 1; i < nbody; i++) {
    const int bda = m->body_dofadr[i];
    const int dofnum = m->body_dofnum[i];
    kxNum tmp[6];
    mulDofVec(tmp, d->cdof_dot, d->qvel, bda, dofnum);
    add6(acc + 6 * i, acc + 6 * m->body_parentid[i], tmp);
    if (flg_acc) {
      mulDofVec(tmp, d->cdof, d->qacc, bda, dofnum);
      addTo6(acc + 6 * i, tmp);
    }
    bodyForce(frc + 6 * i, d->cinert + 10 * i, acc + 6 * i, d->cvel + 6 * i);
  }

  for (int i = nbody - 1; i > 0; i--) {
    const int parent = m->body_parentid[i];
    if (parent > 0) {
      addTo6(frc + 6 * parent, frc + 6 * i);
    }
  }

  for (int k = 0; k < m->nv; k++) {
    result[k] = kxi::dot(d->cdof + 6 * k, frc + 6 * m->dof_bodyid[k], 6);
  }
}

//---------------------------------- after the constraints ----------------------

// cfrc_ext: applied Cartesian forces (at each body's centre of mass) and
// contact forces (at the contact point; -F on geom1's body, +F on geom2's),
// about each body's reference point. Then, parents first,
//   cacc_i = cacc_parent + cdof_dot qvel + cdof qacc
//   cfrc_int_i = cinert_i cacc_i + cvel_i x* (cinert_i cvel_i) - cfrc_ext_i
// and, leaves first, cfrc_int_parent += cfrc_int_i, the world included: the
// world's entry is the total force the mechanism exerts on it.
void kx_rnePostConstraint(const kxModel* m, kxData* d) {
  const int nbody = m->nbody;
  worldAcceleration(m, d->cacc);
  kxi::zero(d->cfrc_ext, 6 * nbody);

  for (int i = 1; i < nbody; i++) {
    const kxNum* xfrc = d->xfrc_applied + 6 * i;
    if (!kxu_isZero(xfrc, 6)) {
      kxNum frc[6];
      forceAbout(frc, xfrc, xfrc + 3, d->xipos + 3 * i, d->subtree_com + 3 * m->body_rootid[i]);
      addTo6(d->cfrc_ext + 6 * i, frc);
    }
  }

  for (int c = 0; c < d->ncon; c++) {
    const kxContact* con = d->contact + c;
    if (con->efc_address < 0) {
      continue;
    }
    // The contact's own force in its frame: its dim values (decoded from
    // its own pyramid rows), the rest zero; never the next contact's rows.
    kxNum local[6];
    kx_contactForce(m, d, c, local);
    kxNum force[3], torque[3];
    kxi::mulMatTVec(force, con->frame, local, 3, 3);
    kxi::mulMatTVec(torque, con->frame, local + 3, 3, 3);

    const int b1 = m->geom_bodyid[con->geom1];
    const int b2 = m->geom_bodyid[con->geom2];
    kxNum frc[6];
    if (b1 > 0) {
      forceAbout(frc, force, torque, con->pos, d->subtree_com + 3 * m->body_rootid[b1]);
      kxi::sub(d->cfrc_ext + 6 * b1, d->cfrc_ext + 6 * b1, frc, 6);
    }
    if (b2 > 0) {
      forceAbout(frc, force, torque, con->pos, d->subtree_com + 3 * m->body_rootid[b2]);
      addTo6(d->cfrc_ext + 6 * b2, frc);
    }
  }

  for (int i = 1; i < nbody; i++) {
    const int bda = m->body_dofadr[i];
    const int dofnum = m->body_dofnum[i];
    kxNum* cacc = d->cacc + 6 * i;
    kxNum tmp[6];
    mulDofVec(tmp, d->cdof_dot, d->qvel, bda, dofnum);
    add6(cacc, d->cacc + 6 * m->body_parentid[i], tmp);
    mulDofVec(tmp, d->cdof, d->qacc, bda, dofnum);
    addTo6(cacc, tmp);
    bodyForce(d->cfrc_int + 6 * i, d->cinert + 10 * i, cacc, d->cvel + 6 * i);
    kxi::sub(d->cfrc_int + 6 * i, d->cfrc_int + 6 * i, d->cfrc_ext + 6 * i, 6);
  }

  // The world's entry is a sum over its children only: cleared first, so
  // that repeated calls do not accumulate.
  kxi::zero(d->cfrc_int, 6);
  for (int i = nbody - 1; i > 0; i--) {
    addTo6(d->cfrc_int + 6 * m->body_parentid[i], d->cfrc_int + 6 * i);
  }
}
