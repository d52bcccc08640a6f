// Model constants that follow from the reference configurations: inverse
// weights at qpos0, reference lengths, equality anchors, camera and light
// reference poses, statistics, and tendon lengths at qpos_spring.
#include <cmath>

#include "invariants.h"
#include "joint_width.h"
#include "kivaro.h"
#include "stack.h"
#include "util_inline.h"

namespace {

// The body whose subtree centre of mass a camera or light follows in the
// track-com mode: its target when it has one, else its own body. kx_camlight
// uses the same rule, so the pose does not jump at qpos0.
inline int comBody(int body, int target) {
  return target >= 0 ? target : body;
}

// x' M^-1 x for a row x of nv, with scratch y of nv.
kxNum inverseWeight(const kxModel* m, kxData* d, const kxNum* x, kxNum* y) {
  kx_backsubM(m, d, y, x, 1);
  return kxi::dot(x, y, m->nv);
}

// Sets every camera and light mode to fixed and puts the saved modes back
// when it goes out of scope.
class FixedModes {
 public:
  FixedModes(kxModel* m, int* saved) : m_(m), saved_(saved) {
    for (int i = 0; i < m->ncam; i++) {
      saved[i] = m->cam_mode[i];
      m->cam_mode[i] = kxCAMLIGHT_FIXED;
    }
    for (int i = 0; i < m->nlight; i++) {
      saved[m->ncam + i] = m->light_mode[i];
      m->light_mode[i] = kxCAMLIGHT_FIXED;
    }
  }
  ~FixedModes() {
    for (int i = 0; i < m_->ncam; i++) {
      m_->cam_mode[i] = saved_[i];
    }
    for (int i = 0; i < m_->nlight; i++) {
      m_->light_mode[i] = saved_[m_->ncam + i];
    }
  }
  FixedModes(const FixedModes&) = delete;
  FixedModes& operator=(const FixedModes&) = delete;

 private:
  kxModel* m_;
  int* saved_;
};

// Stage 1: the constants at qpos0. work holds 12 nv numbers.
void referenceConstants(kxModel* m, kxData* d, kxNum* work, int* modes) {
  const int nv = m->nv;
  kxNum* jac = work;           // 6 x nv: translational rows, then rotational
  kxNum* sol = work + 6 * nv;  // M^-1 applied to each row of jac

  // Cameras and lights at their pose on the body: fixed mode for the pass,
  // restored on leaving the scope, also when a throwing error handler
  // unwinds through it.
  {
    FixedModes fixed(m, modes);
    kxi::copy(d->qpos, m->qpos0, m->nq);
    kx_kinematics(m, d);
    kx_comPos(m, d);
    kx_camlight(m, d);
    kx_tendon(m, d);
    kx_transmission(m, d);
    kx_crb(m, d);
    kx_factorM(m, d);
  }

  kxi::copy(m->tendon_length0, d->ten_length, m->ntendon);
  kxi::copy(m->actuator_length0, d->actuator_length, m->nu);

  // Body weights: with J the 6 x nv Jacobian at the centre of mass and
  // A = J M^-1 J', the mean diagonals of its translational and rotational blocks.
  m->body_invweight0[0] = m->body_invweight0[1] = 0;
  for (int b = 1; b < m->nbody; b++) {
    kxNum weight[2] = {0, 0};
    if (nv > 0) {
      kx_jac(m, d, jac, jac + 3 * nv, d->xipos + 3 * b, b);
      kx_backsubM(m, d, sol, jac, 6);
      for (int k = 0; k < 6; k++) {
        weight[k / 3] += kxi::dot(jac + k * nv, sol + k * nv, nv);
      }
    }
    m->body_invweight0[2 * b] = weight[0] / 3;
    m->body_invweight0[2 * b + 1] = weight[1] / 3;
  }

  // Dof weights: the joint's diagonal block B of M^-1; free joints average
  // its translational and rotational diagonals, ball joints all three.
  for (int j = 0; j < m->njnt; j++) {
    const int type = m->jnt_type[j];
    const int adr = m->jnt_dofadr[j];
    const int n = kx_jointNv(type);
    kxi::zero(jac, n * nv);
    for (int k = 0; k < n; k++) {
      jac[k * nv + adr + k] = 1;
    }
    kx_backsubM(m, d, sol, jac, n);
    kxNum diag[6];
    for (int k = 0; k < n; k++) {
      diag[k] = sol[k * nv + adr + k];
    }
    if (type == kxJNT_FREE) {
      const kxNum trans = (diag[0] + diag[1] + diag[2]) / 3;
      const kxNum rot = (diag[3] + diag[4] + diag[5]) / 3;
      for (int k = 0; k < 3; k++) {
        m->dof_invweight0[adr + k] = trans;
        m->dof_invweight0[adr + 3 + k] = rot;
      }
    } else if (type == kxJNT_BALL) {
      const kxNum mean = (diag[0] + diag[1] + diag[2]) / 3;
      for (int k = 0; k < 3; k++) {
        m->dof_invweight0[adr + k] = mean;
      }
    } else {
      m->dof_invweight0[adr] = diag[0];
    }
  }

  // Tendon and actuator weights: L M^-1 L' with L the moment row.
  for (int i = 0; i < m->ntendon; i++) {
    m->tendon_invweight0[i] = nv > 0 ? inverseWeight(m, d, d->ten_moment + i * nv, sol) : 0;
  }
  for (int i = 0; i < m->nu; i++) {
    m->actuator_invweight0[i] = nv > 0 ? inverseWeight(m, d, d->actuator_moment + i * nv, sol) : 0;
  }

  // Equalities hold exactly at qpos0: the connect's second anchor is the
  // first anchor in body 2's frame; the weld stores body 2's pose in body 1's.
  for (int i = 0; i < m->neq; i++) {
    const int o1 = m->eq_obj1id[i];
    const int o2 = m->eq_obj2id[i] < 0 ? 0 : m->eq_obj2id[i];
    kxNum* e = m->eq_data + 7 * i;
    kxNum dif[3];
    switch (m->eq_type[i]) {
      case kxEQ_CONNECT: {
        kxNum anchor[3];
        kxi::rotVecMat(anchor, e, d->xmat + 9 * o1);
        kxi::addTo3(anchor, d->xpos + 3 * o1);
        kxi::sub3(dif, anchor, d->xpos + 3 * o2);
        kxi::rotVecMatT(e + 3, dif, d->xmat + 9 * o2);
        break;
      }
      case kxEQ_WELD: {
        kxi::sub3(dif, d->xpos + 3 * o1, d->xpos + 3 * o2);
        kxi::rotVecMatT(e, dif, d->xmat + 9 * o1);
        kxNum conj[4];
        kxu_negQuat(conj, d->xquat + 4 * o1);
        kxu_mulQuat(e + 3, conj, d->xquat + 4 * o2);
        break;
      }
      default:
        break;
    }
  }

  for (int i = 0; i < m->ncam; i++) {
    const int b = m->cam_bodyid[i];
    const kxNum* xpos = d->cam_xpos + 3 * i;
    kxi::sub3(m->cam_pos0 + 3 * i, xpos, d->xpos + 3 * b);
    kxi::sub3(m->cam_poscom0 + 3 * i, xpos,
              d->subtree_com + 3 * comBody(b, m->cam_targetbodyid[i]));
    kxi::copy(m->cam_mat0 + 9 * i, d->cam_xmat + 9 * i, 9);
  }
  for (int i = 0; i < m->nlight; i++) {
    const int b = m->light_bodyid[i];
    const kxNum* xpos = d->light_xpos + 3 * i;
    kxi::sub3(m->light_pos0 + 3 * i, xpos, d->xpos + 3 * b);
    kxi::sub3(m->light_poscom0 + 3 * i, xpos,
              d->subtree_com + 3 * comBody(b, m->light_targetbodyid[i]));
    kxi::copy3(m->light_dir0 + 3 * i, d->light_xdir + 3 * i);
  }
}

// Stage 2: statistics at the configuration of stage 1.
void statistics(kxModel* m, const kxData* d) {
  kxNum lo[3] = {1e10, 1e10, 1e10}, hi[3] = {-1e10, -1e10, -1e10};
  auto extend = [&](const kxNum* p, kxNum r) {
    for (int k = 0; k < 3; k++) {
      lo[k] = std::fmin(lo[k], p[k] - r);
      hi[k] = std::fmax(hi[k], p[k] + r);
    }
  };
  for (int i = 1; i < m->nbody; i++) {
    extend(d->xpos + 3 * i, 0);
    extend(d->xipos + 3 * i, 0);
  }
  for (int j = 0; j < m->njnt; j++) {
    extend(d->xanchor + 3 * j, 0);
  }
  for (int i = 0; i < m->nsite; i++) {
    extend(d->site_xpos + 3 * i, 0);
  }
  for (int g = 0; g < m->ngeom; g++) {
    const kxNum* size = m->geom_size + 3 * g;
    kxNum r = 0;
    if (m->geom_rbound[g] > 0) {
      r = m->geom_rbound[g];
    } else if (m->geom_type[g] == kxGEOM_PLANE) {
      r = 0.1 * std::fmax(size[0], size[1]);
    } else if (m->geom_type[g] == kxGEOM_HFIELD) {
      const int h = m->geom_dataid[g];
      if (h >= 0 && h < m->nhfield) {
        const kxNum* hs = m->hfield_size + 4 * h;
        r = 0.1 * std::fmax(std::fmax(hs[0], hs[1]), std::fmax(hs[2], hs[3]));
      }
    }
    extend(d->geom_xpos + 3 * g, r);
  }

  kxNum extent = 1e-5;
  for (int k = 0; k < 3; k++) {
    m->stat.center[k] = 0.5 * (lo[k] + hi[k]);
    extent = std::fmax(extent, hi[k] - lo[k]);
  }

  // Body size: the farthest of its joint anchors, its children's joint
  // anchors and its geoms' bounding spheres, seen from its centre of mass.
  kxNum sumsize = 0, summass = 0;
  for (int i = 1; i < m->nbody; i++) {
    const kxNum* com = d->xipos + 3 * i;
    kxNum size = 1e-5;
    for (int j = 0; j < m->njnt; j++) {
      const int b = m->jnt_bodyid[j];
      if (b == i || m->body_parentid[b] == i) {
        size = std::fmax(size, kxu_dist3(com, d->xanchor + 3 * j));
      }
    }
    for (int g = m->body_geomadr[i]; g >= 0 && g < m->body_geomadr[i] + m->body_geomnum[i]; g++) {
      if (m->geom_rbound[g] > 0) {
        size = std::fmax(size, kxu_dist3(com, d->geom_xpos + 3 * g) + m->geom_rbound[g]);
      }
    }
    sumsize += size;
    summass += m->body_mass[i];
  }
  const int nmoving = m->nbody - 1;
  m->stat.meansize = nmoving > 0 ? sumsize / nmoving : 0;
  m->stat.extent = std::fmax(extent, 2 * m->stat.meansize);
  m->stat.meanmass = nmoving > 0 ? summass / nmoving : 1;
}

}  // namespace

void kx_setConst(kxModel* m, kxData* d, int flag) {
  kxEntryCheck entry(d);
  kxStackFrame frame(d);
  const int nwork = 12 * m->nv;
  kxNum* work = frame.alloc(nwork);
  int* modes = frame.allocInt(m->ncam + m->nlight);
  if ((nwork > 0 && !work) || (m->ncam + m->nlight > 0 && !modes)) {
    return;
  }

  referenceConstants(m, d, work, modes);
  statistics(m, d);

  if (flag) {
    kxi::zero(m->actuator_lengthrange, 2 * m->nu);
  }

  // Stage 3: tendon rest lengths at the spring configuration.
  kxi::copy(d->qpos, m->qpos_spring, m->nq);
  kx_kinematics(m, d);
  kx_comPos(m, d);
  kx_tendon(m, d);
  kx_transmission(m, d);
  kxi::copy(m->tendon_lengthspring, d->ten_length, m->ntendon);
}
