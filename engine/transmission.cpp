// Actuator transmissions: the length of each actuator and its moment row
// d length / d qvel.
#include <cmath>

#include "jacobian.h"
#include "kivaro.h"

// joint, joint in parent (gear g, joint quaternion q, rotation vector r(q)):
//   slide, hinge:  length = g0 qpos,  moment = g0
//   ball:          length = r . a,    moment = a,  a = g[0:3] (or q* g[0:3] q in parent)
//   free:          length = 0,        moment = (g[0:3], g[3:6] or its q* rotation in parent)
// slider-crank (crank site c, slider site s with z axis x, rod l), v = c - s, a = v . x:
//   length = a - sqrt(a^2 + l^2 - |v|^2), or a when the root is not real,
//   moment = dl/dv (Jc - Js) + dl/dx Jx, all times g0
// tendon:  length = g0 ten_length,  moment = g0 ten_moment
// site (axes R):  length = 0,  moment = Jp' R g[0:3] + Jr' R g[3:6]
void kx_transmission(const kxModel* m, kxData* d) {
  const int nu = m->nu;
  const int nv = m->nv;
  if (nu == 0) {
    return;
  }
  kxu_zero(d->actuator_moment, nu * nv);

  for (int i = 0; i < nu; i++) {
    const kxNum* gear = m->actuator_gear + 6 * i;
    const int id0 = m->actuator_trnid[2 * i];
    const int id1 = m->actuator_trnid[2 * i + 1];
    kxNum* row = d->actuator_moment + i * nv;
    kxNum length = 0;

    switch (m->actuator_trntype[i]) {
      case kxTRN_JOINT:
      case kxTRN_JOINTINPARENT: {
        const bool inParent = m->actuator_trntype[i] == kxTRN_JOINTINPARENT;
        const int qadr = m->jnt_qposadr[id0];
        const int dadr = m->jnt_dofadr[id0];
        switch (m->jnt_type[id0]) {
          case kxJNT_SLIDE:
          case kxJNT_HINGE:
            length = d->qpos[qadr] * gear[0];
            row[dadr] = gear[0];
            break;
          case kxJNT_BALL: {
            const kxNum* q = d->qpos + qadr;
            kxNum rotvec[3], axis[3];
            kxu_quat2Vel(rotvec, q, 1);
            if (inParent) {
              const kxNum conj[4] = {q[0], -q[1], -q[2], -q[3]};
              kxu_rotVecQuat(axis, gear, conj);
            } else {
              kxu_copy3(axis, gear);
            }
            length = kxu_dot3(rotvec, axis);
            kxu_copy3(row + dadr, axis);
            break;
          }
          case kxJNT_FREE: {
            kxu_copy3(row + dadr, gear);
            if (inParent) {
              const kxNum* q = d->qpos + qadr + 3;
              const kxNum conj[4] = {q[0], -q[1], -q[2], -q[3]};
              kxu_rotVecQuat(row + dadr + 3, gear + 3, conj);
            } else {
              kxu_copy3(row + dadr + 3, gear + 3);
            }
            break;
          }
          default:
            break;
        }
        break;
      }

      case kxTRN_SLIDERCRANK: {
        const kxNum* xmat = d->site_xmat + 9 * id1;
        const kxNum axis[3] = {xmat[2], xmat[5], xmat[8]};
        const kxNum rod = m->actuator_cranklength[i];
        kxNum v[3], dldv[3], dldaxis[3];
        kxu_sub3(v, d->site_xpos + 3 * id0, d->site_xpos + 3 * id1);
        const kxNum a = kxu_dot3(v, axis);
        const kxNum det = a * a + rod * rod - kxu_dot3(v, v);
        if (det <= 0) {
          length = a;
          kxu_copy3(dldv, axis);
          kxu_copy3(dldaxis, v);
        } else {
          const kxNum root = std::sqrt(det);
          length = a - root;
          kxu_scl3(dldv, axis, 1 - a / root);
          kxu_addToScl3(dldv, v, 1 / root);
          kxu_scl3(dldaxis, v, 1 - a / root);
        }
        // The axis turns with the slider body: dl/dx . (w x x) = w . (x x dl/dx).
        kxNum torque[3];
        kxu_cross(torque, axis, dldaxis);
        const int crank = m->site_bodyid[id0];
        const int slider = m->site_bodyid[id1];
        kx_addJacT(m, d, row, d->site_xpos + 3 * id0, crank, dldv, nullptr, gear[0]);
        kxNum back[3];
        kxu_scl3(back, dldv, -1);
        kx_addJacT(m, d, row, d->site_xpos + 3 * id1, slider, back, torque, gear[0]);
        length *= gear[0];
        break;
      }

      case kxTRN_TENDON:
        length = d->ten_length[id0] * gear[0];
        kxu_scl(row, d->ten_moment + id0 * nv, gear[0], nv);
        break;

      case kxTRN_SITE: {
        const kxNum* xmat = d->site_xmat + 9 * id0;
        kxNum force[3], torque[3];
        kxu_rotVecMat(force, gear, xmat);
        kxu_rotVecMat(torque, gear + 3, xmat);
        kx_addJacT(m, d, row, d->site_xpos + 3 * id0, m->site_bodyid[id0], force, torque, 1);
        break;
      }

      default:
        kxu_zero(d->actuator_length, nu);
        kxu_zero(d->actuator_moment, nu * nv);
        kxu_error_i("Unknown transmission type %d", m->actuator_trntype[i]);
        return;
    }
    d->actuator_length[i] = length;
  }
}
