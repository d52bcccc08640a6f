// Cameras: the abstract camera turned into the scene's two eyes, the scene
// update with its lights, the room-model transform and the mouse moves of
// the camera and of the model transform.
#include <cmath>
#include <cstring>

#include "constants.h"
#include "kivaro.h"
#include "visual_internal.h"

namespace {

void copyf(float* res, const kxNum* v, int n) {
  for (int k = 0; k < n; k++)
    res[k] = static_cast<float>(v[k]);
}

void copyn(kxNum* res, const float* v, int n) {
  for (int k = 0; k < n; k++)
    res[k] = v[k];
}

// Head position and forward direction of the two eyes, mapped to the model
// or left in the room: the mean of the eye positions and the normalised mean
// of their z axes, each eye turned from z onto its forward direction.
bool eyesMean(kxNum headpos[3], kxNum forward[3], const kxvScene* scn, bool toModel,
              const char* nearError) {
  kxNum head[3] = {0, 0, 0}, fwd[3] = {0, 0, 0};
  if (headpos) {
    kxu_zero3(headpos);
  }
  if (forward) {
    kxu_zero3(forward);
  }
  for (int i = 0; i < 2; i++) {
    if (!(scn->camera[i].frustum_near >= kxMINVAL)) {
      kxu_error(nearError);
      return false;
    }
  }
  for (int i = 0; i < 2; i++) {
    kxNum pos[3], dir[3], quat[4], z[3];
    const kxNum zaxis[3] = {0, 0, 1};
    copyn(pos, scn->camera[i].pos, 3);
    copyn(dir, scn->camera[i].forward, 3);
    kxu_normalize3(dir);
    kxu_quatZ2Vec(quat, dir);
    if (toModel) {
      kxNum mpos[3], mquat[4];
      kxv_room2model(mpos, mquat, pos, quat, scn);
      if (scn->scale < kxMINVAL) {
        return false;
      }
      kxu_copy3(pos, mpos);
      kxu_copy(quat, mquat, 4);
    }
    kxu_rotVecQuat(z, zaxis, quat);
    kxu_addToScl3(head, pos, 0.5);
    kxu_addToScl3(fwd, z, 0.5);
  }
  kxu_normalize3(fwd);
  if (headpos) {
    kxu_copy3(headpos, head);
  }
  if (forward) {
    kxu_copy3(forward, fwd);
  }
  return true;
}

// Model transform of the scene as numbers: translation, unit rotation.
void sceneTransform(kxNum translate[3], kxNum rotate[4], const kxvScene* scn) {
  copyn(translate, scn->translate, 3);
  copyn(rotate, scn->rotate, 4);
  kxu_normalize(rotate, 4);
}

}  // namespace

//---------------------------------- camera ------------------------------------

void kxv_defaultCamera(kxvCamera* cam) {
  std::memset(cam, 0, sizeof(kxvCamera));
  cam->type = kxCAMERA_FREE;
  cam->fixedcamid = -1;
  cam->trackbodyid = -1;
  cam->distance = 2;
  cam->azimuth = 90;
  cam->elevation = -45;
}

// Free and tracking cameras orbit lookat: with azimuth a and elevation e,
//   forward = (cos e cos a, cos e sin a, sin e),
//   up      = (-sin e cos a, -sin e sin a, cos e),
//   right   = forward x up = (sin a, -cos a, 0),
// and the head sits at lookat - distance forward. The eyes are ipd apart
// along right; both share the symmetric frustum of the vertical view angle.
void kxv_updateCamera(const kxModel* m, kxData* d, kxvCamera* cam, kxvScene* scn) {
  if (!m || !cam || cam->type == kxCAMERA_USER) {
    return;
  }
  const kxNum znear = m->vis.map.znear * m->stat.extent;
  const kxNum zfar = m->vis.map.zfar * m->stat.extent;
  kxNum head[3], forward[3], up[3], right[3], fovy, ipd;
  switch (cam->type) {
    case kxCAMERA_FREE:
    case kxCAMERA_TRACKING: {
      fovy = m->vis.global.fovy;
      ipd = m->vis.global.ipd;
      if (cam->type == kxCAMERA_TRACKING) {
        const int b = cam->trackbodyid;
        if (b < 0 || b >= m->nbody) {
          kxu_error("Track body id is outside valid range");
          return;
        }
        // Move a fifth of the way each frame: a smooth follow.
        const kxNum* com = d->subtree_com + 3 * b;
        for (int k = 0; k < 3; k++)
          cam->lookat[k] += 0.2 * (com[k] - cam->lookat[k]);
      }
      const kxNum a = cam->azimuth * kxPI / 180, e = cam->elevation * kxPI / 180;
      const kxNum ca = std::cos(a), sa = std::sin(a), ce = std::cos(e), se = std::sin(e);
      forward[0] = ce * ca;
      forward[1] = ce * sa;
      forward[2] = se;
      up[0] = -se * ca;
      up[1] = -se * sa;
      up[2] = ce;
      right[0] = sa;
      right[1] = -ca;
      right[2] = 0;
      kxu_addScl3(head, cam->lookat, forward, -cam->distance);
      break;
    }
    case kxCAMERA_FIXED: {
      const int c = cam->fixedcamid;
      if (c < 0 || c >= m->ncam) {
        kxu_error("Fixed camera id is outside valid range");
        return;
      }
      // The model camera looks along its -z axis with y up.
      const kxNum* mat = d->cam_xmat + 9 * c;
      for (int k = 0; k < 3; k++) {
        right[k] = mat[3 * k];
        up[k] = mat[3 * k + 1];
        forward[k] = -mat[3 * k + 2];
      }
      kxu_copy3(head, d->cam_xpos + 3 * c);
      fovy = m->cam_fovy[c];
      ipd = m->cam_ipd[c];
      break;
    }
    default:
      kxu_error("Unknown camera type in kxv_updateCamera");
      return;
  }

  const kxNum halfHeight = std::tan(fovy * kxPI / 360) * znear;
  for (int i = 0; i < 2; i++) {
    kxvGLCamera* eye = scn->camera + i;
    kxNum pos[3];
    kxu_addScl3(pos, head, right, (i == 0 ? -0.5 : 0.5) * ipd);
    copyf(eye->pos, pos, 3);
    copyf(eye->forward, forward, 3);
    copyf(eye->up, up, 3);
    eye->frustum_center = 0;
    eye->frustum_bottom = static_cast<float>(-halfHeight);
    eye->frustum_top = static_cast<float>(halfHeight);
    eye->frustum_near = static_cast<float>(znear);
    eye->frustum_far = static_cast<float>(zfar);
  }
  scn->enabletransform = 0;
}

//---------------------------------- scene -------------------------------------

// The headlight first when it is on, then the active model lights, at most
// kxMAXLIGHT in all. Spot parameters only matter for positional lights.
static void makeLights(const kxModel* m, const kxData* d, kxvScene* scn) {
  scn->nlight = 0;
  if (m->vis.headlight.active) {
    kxvLight* l = scn->lights;
    std::memset(l, 0, sizeof(kxvLight));
    l->headlight = 1;
    l->directional = 1;
    for (int k = 0; k < 3; k++) {
      l->ambient[k] = m->vis.headlight.ambient[k];
      l->diffuse[k] = m->vis.headlight.diffuse[k];
      l->specular[k] = m->vis.headlight.specular[k];
    }
    scn->nlight = 1;
  }
  for (int i = 0; i < m->nlight && scn->nlight < kxMAXLIGHT; i++) {
    if (!m->light_active[i]) {
      continue;
    }
    kxvLight* l = scn->lights + scn->nlight++;
    std::memset(l, 0, sizeof(kxvLight));
    l->directional = m->light_directional[i];
    l->castshadow = m->light_castshadow[i];
    if (!l->directional) {
      for (int k = 0; k < 3; k++)
        l->attenuation[k] = m->light_attenuation[3 * i + k];
      l->cutoff = m->light_cutoff[i];
      l->exponent = m->light_exponent[i];
    }
    for (int k = 0; k < 3; k++) {
      l->ambient[k] = m->light_ambient[3 * i + k];
      l->diffuse[k] = m->light_diffuse[3 * i + k];
      l->specular[k] = m->light_specular[3 * i + k];
    }
    copyf(l->pos, d->light_xpos + 3 * i, 3);
    copyf(l->dir, d->light_xdir + 3 * i, 3);
  }
}

void kxv_updateScene(const kxModel* m, kxData* d, const kxvOption* opt, const kxvPerturb* pert,
                     kxvCamera* cam, int catmask, kxvScene* scn) {
  scn->ngeom = 0;
  kxv_addGeoms(m, d, opt, pert, catmask, scn);
  makeLights(m, d, scn);
  kxv_updateCamera(m, d, cam, scn);
}

//---------------------------------- room and model ----------------------------

// model = R' (room - translate) / scale, modelquat = conj(rotate) roomquat.
void kxv_room2model(kxNum modelpos[3], kxNum modelquat[4], const kxNum roompos[3],
                    const kxNum roomquat[4], const kxvScene* scn) {
  if (scn->scale < kxMINVAL) {
    kxu_zero3(modelpos);
    kxu_zero(modelquat, 4);
    kxu_error("kxvScene scale too small in kxv_room2model");
    return;
  }
  if (!scn->enabletransform) {
    kxu_copy3(modelpos, roompos);
    kxu_copy(modelquat, roomquat, 4);
    return;
  }
  kxNum translate[3], rotate[4], neg[4], dif[3], pos[3], quat[4];
  sceneTransform(translate, rotate, scn);
  kxu_negQuat(neg, rotate);
  kxu_sub3(dif, roompos, translate);
  kxu_rotVecQuat(pos, dif, neg);
  kxu_scl3(modelpos, pos, 1.0 / scn->scale);
  kxu_mulQuat(quat, neg, roomquat);
  kxu_normalize(quat, 4);
  kxu_copy(modelquat, quat, 4);
}

// room = scale R model + translate, roomquat = rotate modelquat.
void kxv_model2room(kxNum roompos[3], kxNum roomquat[4], const kxNum modelpos[3],
                    const kxNum modelquat[4], const kxvScene* scn) {
  if (scn->scale < kxMINVAL) {
    kxu_zero3(roompos);
    kxu_zero(roomquat, 4);
    kxu_error("kxvScene scale too small in kxv_model2room");
    return;
  }
  if (!scn->enabletransform) {
    kxu_copy3(roompos, modelpos);
    kxu_copy(roomquat, modelquat, 4);
    return;
  }
  kxNum translate[3], rotate[4], pos[3], quat[4];
  sceneTransform(translate, rotate, scn);
  kxu_rotVecQuat(pos, modelpos, rotate);
  kxu_scl3(pos, pos, scn->scale);
  kxu_add3(roompos, pos, translate);
  kxu_mulQuat(quat, rotate, modelquat);
  kxu_normalize(quat, 4);
  kxu_copy(roomquat, quat, 4);
}

bool kxv_eyesInModel(kxNum headpos[3], kxNum forward[3], const kxvScene* scn) {
  return eyesMean(headpos, forward, scn, true,
                  "kxvScene frustum_near too small in kxv_cameraInModel");
}

bool kxv_eyesInRoom(kxNum headpos[3], kxNum forward[3], const kxvScene* scn) {
  return eyesMean(headpos, forward, scn, false,
                  "kxvScene frustum_near too small in kxv_cameraInRoom");
}

void kxv_cameraInModel(kxNum headpos[3], kxNum forward[3], const kxvScene* scn) {
  kxv_eyesInModel(headpos, forward, scn);
}

void kxv_cameraInRoom(kxNum headpos[3], kxNum forward[3], const kxvScene* scn) {
  kxv_eyesInRoom(headpos, forward, scn);
}

kxNum kxv_frustumHeight(const kxvScene* scn) {
  kxNum height = 0;
  for (int i = 0; i < 2; i++) {
    const kxvGLCamera* eye = scn->camera + i;
    if (!(eye->frustum_near >= kxMINVAL)) {
      kxu_error("kxvScene frustum_near too small in kxv_frustumHeight");
      return 0;
    }
    height += 0.5 * (eye->frustum_top - eye->frustum_bottom) / eye->frustum_near;
  }
  return height;
}

// With f the unit horizontal view direction, vec = (right, forward, up)
// becomes right (f1, -f0, 0) vec0 + f vec1 + z vec2.
void kxv_alignToCamera(kxNum res[3], const kxNum vec[3], const kxNum forward[3]) {
  kxNum f0 = forward[0], f1 = forward[1];
  const kxNum len = std::sqrt(f0 * f0 + f1 * f1);
  if (len < kxMINVAL) {
    f0 = 1;
    f1 = 0;
  } else {
    f0 /= len;
    f1 /= len;
  }
  const kxNum v0 = vec[0], v1 = vec[1], v2 = vec[2];
  res[0] = f0 * v1 + f1 * v0;
  res[1] = f1 * v1 - f0 * v0;
  res[2] = v2;
}

bool kxv_convert2D(kxNum res[3], int action, kxNum reldx, kxNum reldy, const kxNum forward[3]) {
  kxNum vec[3];
  switch (action) {
    case kxMOUSE_ROTATE_V:
      vec[0] = reldy, vec[1] = 0, vec[2] = reldx;
      break;
    case kxMOUSE_ROTATE_H:
      vec[0] = reldy, vec[1] = reldx, vec[2] = 0;
      break;
    case kxMOUSE_MOVE_V:
      vec[0] = reldx, vec[1] = 0, vec[2] = -reldy;
      break;
    case kxMOUSE_MOVE_H:
      vec[0] = reldx, vec[1] = -reldy, vec[2] = 0;
      break;
    default:
      kxu_zero3(res);
      kxu_error_i("Unexpected mouse action %d in convert2D", action);
      return false;
  }
  kxv_alignToCamera(res, vec, forward);
  return true;
}

//---------------------------------- mouse -------------------------------------

void kxv_moveCamera(const kxModel* m, int action, kxNum reldx, kxNum reldy, const kxvScene* scn,
                    kxvCamera* cam) {
  if (cam->type == kxCAMERA_FIXED) {
    return;
  }
  const kxNum extent = m->stat.extent;
  switch (action) {
    case kxMOUSE_ROTATE_V:
    case kxMOUSE_ROTATE_H:
      cam->azimuth -= reldx * 180;
      cam->elevation -= reldy * 180;
      break;
    case kxMOUSE_MOVE_V:
    case kxMOUSE_MOVE_H: {
      if (cam->type == kxCAMERA_TRACKING) {
        break;
      }
      // The point under the mouse follows it: a shift of reldx of the view
      // at the depth of lookat is reldx frustum height times that depth.
      kxNum head[3], forward[3], vec[3], dif[3];
      if (!kxv_eyesInModel(head, forward, scn) ||
          !kxv_convert2D(vec, action, reldx, reldy, forward)) {
        return;
      }
      kxu_sub3(dif, cam->lookat, head);
      const kxNum shift = -kxv_frustumHeight(scn) * kxu_dot3(forward, dif);
      kxu_addToScl3(cam->lookat, vec, shift);
      break;
    }
    case kxMOUSE_ZOOM:
      cam->distance -= std::log(1 + cam->distance / extent / 3) * reldy * 9 * extent;
      break;
    default:
      kxu_error_i("Unexpected action %d in kxv_moveCamera", action);
      return;
  }
  if (cam->azimuth > 180) {
    cam->azimuth -= 360;
  }
  if (cam->azimuth < -180) {
    cam->azimuth += 360;
  }
  cam->elevation = kxu_min(89, kxu_max(-89, cam->elevation));
  cam->distance = kxu_min(100 * extent, kxu_max(0.01 * extent, cam->distance));
}

void kxv_moveModel(const kxModel* m, int action, kxNum reldx, kxNum reldy, const kxNum roomup[3],
                   kxvScene* scn) {
  if (!scn->enabletransform) {
    return;
  }
  // forward: the room view direction made horizontal to roomup; side points
  // to the right of it.
  kxNum forward[3], side[3];
  if (!kxv_eyesInRoom(nullptr, forward, scn)) {
    return;
  }
  kxu_addToScl3(forward, roomup, -kxu_dot3(forward, roomup));
  kxu_normalize3(forward);
  kxu_cross(side, forward, roomup);
  kxu_normalize3(side);
  const kxNum extent = m->stat.extent;
  switch (action) {
    case kxMOUSE_ROTATE_V:
    case kxMOUSE_ROTATE_H: {
      kxNum axis[3], rot[4], rotate[4], quat[4];
      if (action == kxMOUSE_ROTATE_V) {
        kxu_scl3(axis, roomup, reldx);
        kxu_addToScl3(axis, side, reldy);
      } else {
        kxu_scl3(axis, side, reldy);
        kxu_addToScl3(axis, forward, reldx);
      }
      const kxNum len = kxu_norm3(axis);
      if (len < kxMINVAL) {
        return;
      }
      kxu_scl3(axis, axis, 1 / len);
      kxu_axisAngle2Quat(rot, axis, 0.5 * kxPI * len);
      copyn(rotate, scn->rotate, 4);
      kxu_mulQuat(quat, rot, rotate);
      kxu_normalize(quat, 4);
      copyf(scn->rotate, quat, 4);
      break;
    }
    case kxMOUSE_MOVE_V:
    case kxMOUSE_MOVE_H: {
      const kxNum* along = action == kxMOUSE_MOVE_V ? roomup : forward;
      for (int k = 0; k < 3; k++) {
        scn->translate[k] += static_cast<float>((side[k] * reldx - along[k] * reldy) * extent);
      }
      break;
    }
    case kxMOUSE_ZOOM: {
      const kxNum scale = scn->scale + 3 * std::log(1 + scn->scale / 3) * reldy;
      scn->scale = static_cast<float>(kxu_min(100, kxu_max(0.01, scale)));
      break;
    }
    default:
      kxu_error_i("Unexpected action %d in kxv_moveModel", action);
  }
}
