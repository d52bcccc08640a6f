// Scene rendering with the fixed-function pipeline: lights, planar
// reflection, skybox, labels, shadow maps, fog, transparency and stereo;
// and selection by drawing geom indices as colours.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render_internal.h"

namespace kxr_internal {
namespace {

// kLight draws the contribution of one shadow-casting light: black
// emission as in the shadow mode, but with the geom's texture, which
// modulates that light's colour just as it modulates the other lights'.
enum Mode { kNormal, kShadow, kLight, kSelect };

// One eye: position, unit forward, unit up orthogonal to forward, frustum.
struct Eye {
  float pos[3], fwd[3], up[3];
  float center, bottom, top, znear, zfar;
};

float dot3(const float a[3], const float b[3]) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

void cross3(float r[3], const float a[3], const float b[3]) {
  r[0] = a[1] * b[2] - a[2] * b[1];
  r[1] = a[2] * b[0] - a[0] * b[2];
  r[2] = a[0] * b[1] - a[1] * b[0];
}

void normalize3(float v[3]) {
  const float n = std::sqrt(dot3(v, v));
  if (n > 1e-20f) {
    v[0] /= n, v[1] /= n, v[2] /= n;
  }
}

// Eye 0 or 1, or (which < 0) the average of the two: mean position, the
// normalised sum of forwards, the sum of ups made orthogonal to forward,
// mean frustum.
Eye eyeOf(const kxvScene* scn, int which) {
  Eye e;
  const kxvGLCamera* c = scn->camera;
  if (which >= 0) {
    c += which;
    for (int k = 0; k < 3; k++) {
      e.pos[k] = c->pos[k], e.fwd[k] = c->forward[k], e.up[k] = c->up[k];
    }
    e.center = c->frustum_center, e.bottom = c->frustum_bottom, e.top = c->frustum_top;
    e.znear = c->frustum_near, e.zfar = c->frustum_far;
  } else {
    for (int k = 0; k < 3; k++) {
      e.pos[k] = (c[0].pos[k] + c[1].pos[k]) / 2;
      e.fwd[k] = c[0].forward[k] + c[1].forward[k];
      e.up[k] = c[0].up[k] + c[1].up[k];
    }
    e.center = (c[0].frustum_center + c[1].frustum_center) / 2;
    e.bottom = (c[0].frustum_bottom + c[1].frustum_bottom) / 2;
    e.top = (c[0].frustum_top + c[1].frustum_top) / 2;
    e.znear = (c[0].frustum_near + c[1].frustum_near) / 2;
    e.zfar = (c[0].frustum_far + c[1].frustum_far) / 2;
  }
  normalize3(e.fwd);
  const float d = dot3(e.up, e.fwd);
  for (int k = 0; k < 3; k++) {
    e.up[k] -= d * e.fwd[k];
  }
  normalize3(e.up);
  return e;
}

// Modelview = look-at from pos along fwd with up: rows s, u, -f, then the
// translation by -pos.
void lookAt(const float pos[3], const float fwd[3], const float up[3]) {
  float f[3] = {fwd[0], fwd[1], fwd[2]}, s[3], u[3];
  normalize3(f);
  cross3(s, f, up);
  normalize3(s);
  cross3(u, s, f);
  const float mat[16] = {s[0], u[0], -f[0], 0, s[1], u[1], -f[1], 0,
                         s[2], u[2], -f[2], 0, 0,    0,    0,     1};
  glMultMatrixf(mat);
  glTranslatef(-pos[0], -pos[1], -pos[2]);
}

void setCamera(const Eye& e, const kxvScene* scn, const kxrRect& vp) {
  const float aspect = vp.height > 0 ? static_cast<float>(vp.width) / vp.height : 1.0f;
  const float halfw = (e.top - e.bottom) / 2 * aspect;
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glFrustum(e.center - halfw, e.center + halfw, e.bottom, e.top, e.znear, e.zfar);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  lookAt(e.pos, e.fwd, e.up);
  if (scn->enabletransform) {
    glTranslatef(scn->translate[0], scn->translate[1], scn->translate[2]);
    // Quaternion (w, x, y, z) as an angle about an axis.
    const float* q = scn->rotate;
    const float sn = std::sqrt(q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (sn > 1e-10f) {
      const float angle = 2 * std::atan2(sn, q[0]) * 180.0f / static_cast<float>(M_PI);
      glRotatef(angle, q[1] / sn, q[2] / sn, q[3] / sn);
    }
    glScalef(scn->scale, scn->scale, scn->scale);
  }
}

//---------------------------------- lights -----------------------------------

void lightColors(const kxvScene* scn, int nlight) {
  const float none[4] = {0, 0, 0, 1}, dim[4] = {0.3f, 0.3f, 0.3f, 1};
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, nlight ? none : dim);
  glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_FALSE);
  glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, GL_TRUE);
  for (int i = 0; i < nlight; i++) {
    const kxvLight& l = scn->lights[i];
    const GLenum id = GL_LIGHT0 + i;
    const float amb[4] = {l.ambient[0], l.ambient[1], l.ambient[2], 1};
    const float dif[4] = {l.diffuse[0], l.diffuse[1], l.diffuse[2], 1};
    const float spe[4] = {l.specular[0], l.specular[1], l.specular[2], 1};
    glLightfv(id, GL_AMBIENT, amb);
    glLightfv(id, GL_DIFFUSE, dif);
    glLightfv(id, GL_SPECULAR, spe);
    if (l.directional || l.headlight) {
      glLightf(id, GL_SPOT_EXPONENT, 0);
      glLightf(id, GL_SPOT_CUTOFF, 180);
      glLightf(id, GL_CONSTANT_ATTENUATION, 1);
      glLightf(id, GL_LINEAR_ATTENUATION, 0);
      glLightf(id, GL_QUADRATIC_ATTENUATION, 0);
    } else {
      glLightf(id, GL_SPOT_EXPONENT, l.exponent);
      glLightf(id, GL_SPOT_CUTOFF, l.cutoff);
      glLightf(id, GL_CONSTANT_ATTENUATION, l.attenuation[0]);
      glLightf(id, GL_LINEAR_ATTENUATION, l.attenuation[1]);
      glLightf(id, GL_QUADRATIC_ATTENUATION, l.attenuation[2]);
    }
  }
}

// Light positions under the current modelview; the headlight sits at the
// eye looking along its forward direction, so it is placed in eye
// coordinates.
void lightPositions(const kxvScene* scn, int nlight) {
  for (int i = 0; i < nlight; i++) {
    const kxvLight& l = scn->lights[i];
    const GLenum id = GL_LIGHT0 + i;
    if (l.headlight) {
      glPushMatrix();
      glLoadIdentity();
      const float pos[4] = {0, 0, l.directional ? 1.0f : 0.0f, l.directional ? 0.0f : 1.0f};
      const float dir[3] = {0, 0, -1};
      glLightfv(id, GL_POSITION, pos);
      glLightfv(id, GL_SPOT_DIRECTION, dir);
      glPopMatrix();
    } else if (l.directional) {
      const float pos[4] = {-l.dir[0], -l.dir[1], -l.dir[2], 0};
      glLightfv(id, GL_POSITION, pos);
    } else {
      const float pos[4] = {l.pos[0], l.pos[1], l.pos[2], 1};
      glLightfv(id, GL_POSITION, pos);
      glLightfv(id, GL_SPOT_DIRECTION, l.dir);
    }
  }
}

bool castsShadow(const kxvScene* scn, const kxrContext* con, int i) {
  return scn->lights[i].castshadow && scn->flags[kxRND_SHADOW] && con->shadowfbo &&
         !scn->lights[i].headlight;
}

//---------------------------------- state ------------------------------------

void standardState(const kxvScene* scn, const kxrContext* con, bool select) {
  if (select) {
    glDisable(GL_MULTISAMPLE);
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    glDisable(GL_DITHER);
  } else {
    glEnable(GL_MULTISAMPLE);
    glEnable(GL_LIGHTING);
    glEnable(GL_DITHER);
    if (scn->flags[kxRND_FOG]) {
      glEnable(GL_FOG);
    } else {
      glDisable(GL_FOG);
    }
  }
  glDisable(GL_BLEND);
  glEnable(GL_NORMALIZE);
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  glDepthFunc(GL_LEQUAL);
  glDepthRange(0, 1);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  glFrontFace(GL_CCW);
  glShadeModel(select ? GL_FLAT : GL_SMOOTH);
  glEnable(GL_ALPHA_TEST);
  glAlphaFunc(GL_GEQUAL, 0.99f);
  glClearColor(0, 0, 0, 0);
  glClearStencil(0);
  glClearDepth(1);
  glPolygonMode(GL_FRONT_AND_BACK, (!select && scn->flags[kxRND_WIREFRAME]) ? GL_LINE : GL_FILL);
  glLineWidth(con->linewidth > 0 ? con->linewidth : 1);
  glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
  if (select) {
    glDisable(GL_COLOR_MATERIAL);
  } else {
    glEnable(GL_COLOR_MATERIAL);
  }
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_CLIP_PLANE0);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  for (GLenum unit : {GL_TEXTURE1, GL_TEXTURE0}) {
    glActiveTexture(unit);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_TEXTURE_CUBE_MAP);
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
    glDisable(GL_TEXTURE_GEN_R);
    glDisable(GL_TEXTURE_GEN_Q);
  }
}

//---------------------------------- one geom ---------------------------------

bool behindPlane(const kxvGeom& g, const float eye[3]) {
  const float d[3] = {eye[0] - g.pos[0], eye[1] - g.pos[1], eye[2] - g.pos[2]};
  return d[0] * g.mat[2] + d[1] * g.mat[5] + d[2] * g.mat[8] < 0;
}

void callScaled(unsigned list, float sx, float sy, float sz) {
  glPushMatrix();
  glScalef(sx, sy, sz);
  glCallList(list);
  glPopMatrix();
}

// A list scaled by (sx, sy, sz) after a shift along z.
void callAt(unsigned list, float z, float sx, float sy, float sz) {
  glPushMatrix();
  glTranslatef(0, 0, z);
  glScalef(sx, sy, sz);
  glCallList(list);
  glPopMatrix();
}

void texture(const kxvGeom& g, const kxrContext* con) {
  if (g.texid < 0 || g.texid >= con->ntexture) {
    return;
  }
  glActiveTexture(GL_TEXTURE1);
  const int type = con->texturetype[g.texid];
  if (type == kxTEXTURE_2D) {
    float r0 = g.texrepeat[0], r1 = g.texrepeat[1];
    if (g.dataid >= 0) {
      r0 /= std::max(1e-14f, g.size[0]);
      r1 /= std::max(1e-14f, g.size[1]);
    }
    if (g.texuniform) {
      r0 *= g.size[0];
      r1 *= g.size[1];
    }
    const float sp[4] = {r0 / 2, 0, 0, -0.5f}, tp[4] = {0, r1 / 2, 0, -0.5f};
    glTexGenfv(GL_S, GL_OBJECT_PLANE, sp);
    glTexGenfv(GL_T, GL_OBJECT_PLANE, tp);
    glEnable(GL_TEXTURE_GEN_S);
    glEnable(GL_TEXTURE_GEN_T);
    glBindTexture(GL_TEXTURE_2D, con->texture[g.texid]);
    glEnable(GL_TEXTURE_2D);
  } else {
    float sc[3] = {1, 1, 1};
    if (g.texuniform) {
      sc[0] = g.size[0], sc[1] = g.size[1], sc[2] = g.size[2];
    }
    const float sp[4] = {sc[0], 0, 0, 0}, tp[4] = {0, sc[1], 0, 0}, rp[4] = {0, 0, sc[2], 0};
    glTexGenfv(GL_S, GL_OBJECT_PLANE, sp);
    glTexGenfv(GL_T, GL_OBJECT_PLANE, tp);
    glTexGenfv(GL_R, GL_OBJECT_PLANE, rp);
    glEnable(GL_TEXTURE_GEN_S);
    glEnable(GL_TEXTURE_GEN_T);
    glEnable(GL_TEXTURE_GEN_R);
    glBindTexture(GL_TEXTURE_CUBE_MAP, con->texture[g.texid]);
    glEnable(GL_TEXTURE_CUBE_MAP);
  }
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glActiveTexture(GL_TEXTURE0);
}

void textureOff() {
  glActiveTexture(GL_TEXTURE1);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_TEXTURE_CUBE_MAP);
  glDisable(GL_TEXTURE_GEN_S);
  glDisable(GL_TEXTURE_GEN_T);
  glDisable(GL_TEXTURE_GEN_R);
  glActiveTexture(GL_TEXTURE0);
}

// rgbscale multiplies the colour (reflections); index is the geom's scene
// index for the selection colour.
void drawGeom(const kxvGeom& g, int index, Mode mode, const kxrContext* con, const float eye[3],
              float rgbscale = 1) {
  if (g.type == kxGEOM_NONE || g.type == kxGEOM_LABEL) {
    return;
  }
  if (mode == kSelect) {
    if (g.category == kxCAT_DECOR) {
      return;
    }
    // Index + 1 in red (low byte), green and blue.
    const unsigned id = static_cast<unsigned>(index + 1);
    glColor4ub(id & 255, (id >> 8) & 255, (id >> 16) & 255, 255);
  } else {
    const float e = mode == kNormal ? g.emission : 0;
    const float emi[4] = {e * g.rgba[0], e * g.rgba[1], e * g.rgba[2], 1};
    const float spe[4] = {g.specular, g.specular, g.specular, 1};
    glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, emi);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, spe);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS,
                std::min(128.0f, std::max(0.0f, g.shininess * 128)));
    float a = g.rgba[3];
    if (mode == kNormal && g.type == kxGEOM_PLANE && behindPlane(g, eye)) {
      a *= 0.3f;
    }
    glColor4f(g.rgba[0] * rgbscale, g.rgba[1] * rgbscale, g.rgba[2] * rgbscale, a);
    if ((mode == kNormal || mode == kLight) && g.texid >= 0 && con->ntexture > 0) {
      texture(g, con);
    }
  }

  const float mat[16] = {g.mat[0], g.mat[3], g.mat[6], 0, g.mat[1], g.mat[4], g.mat[7], 0,
                         g.mat[2], g.mat[5], g.mat[8], 0, g.pos[0], g.pos[1], g.pos[2], 1};
  glPushMatrix();
  glMultMatrixf(mat);
  const float* s = g.size;
  const unsigned b = con->basebuiltin;
  switch (g.type) {
    case kxGEOM_PLANE: {
      const bool behind = behindPlane(g, eye);
      if (behind) {
        glCullFace(GL_FRONT);
      }
      if (g.dataid >= 0 && g.dataid + 1 < con->rangeplane) {
        glCallList(con->baseplane + g.dataid + 1);
      } else if (con->baseplane) {
        callScaled(con->baseplane, s[0], s[1], 1);
      }
      if (behind) {
        glCullFace(GL_BACK);
      }
      break;
    }
    case kxGEOM_HFIELD:
      if (g.dataid >= 0 && g.dataid < con->rangehfield) {
        glCallList(con->basehfield + g.dataid);
      }
      break;
    case kxGEOM_MESH:
      if (g.dataid >= 0 && g.dataid < con->rangemesh) {
        glCallList(con->basemesh + g.dataid);
      }
      break;
    case kxGEOM_SPHERE:
    case kxGEOM_ELLIPSOID:
      callScaled(b + kSphere, s[0], s[1], s[2]);
      break;
    case kxGEOM_CAPSULE: {
      const float r = (s[0] + s[1]) / 2;
      callScaled(b + kCylinderOpen, s[0], s[1], s[2]);
      callAt(b + kSphereTop, s[2], r, r, r);
      callAt(b + kSphereBottom, -s[2], r, r, r);
      break;
    }
    case kxGEOM_CYLINDER:
      callScaled(b + kCylinder, s[0], s[1], s[2]);
      break;
    case kxGEOM_BOX:
      callScaled(b + kBox, s[0], s[1], s[2]);
      break;
    case kxGEOM_ARROW:
    case kxGEOM_ARROW1: {
      // From the start at z = 0 to the tip at z = size[2]: shaft over the
      // first two thirds, head over the last third.
      const float w = g.type == kxGEOM_ARROW ? 1.75f : 1.0f;
      callAt(b + kCylinder, s[2] / 3, s[0], s[1], s[2] / 3);
      callAt(b + kCone, 2 * s[2] / 3, w * s[0], w * s[1], s[2] / 3);
      break;
    }
    case kxGEOM_ARROW2: {
      // Over z in [0, size[2]]: tube over the middle two thirds, a head
      // pointing outwards at each end.
      callAt(b + kCylinderOpen, s[2] / 2, s[0], s[1], s[2] / 3);
      callAt(b + kCone, 5 * s[2] / 6, 1.75f * s[0], 1.75f * s[1], s[2] / 6);
      // The lower head is the cone turned about x, which keeps its winding.
      glPushMatrix();
      glTranslatef(0, 0, s[2] / 6);
      glRotatef(180, 1, 0, 0);
      glScalef(1.75f * s[0], 1.75f * s[1], s[2] / 6);
      glCallList(b + kCone);
      glPopMatrix();
      break;
    }
    default:
      break;
  }
  glPopMatrix();
  if (mode == kNormal || mode == kLight) {
    textureOff();
  }
}

//---------------------------------- text -------------------------------------

void drawLabels(const kxvScene* scn, const kxrContext* con) {
  if (!con->basefontnormal) {
    return;
  }
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  char txt[kMaxText + 1];
  for (int i = 0; i < scn->ngeom; i++) {
    const kxvGeom& g = scn->geoms[i];
    // Labels are 100 bytes; one not terminated is cut at its end.
    char label[sizeof(g.label) + 1];
    std::memcpy(label, g.label, sizeof(g.label));
    label[sizeof(g.label)] = 0;
    const int n = sanitizeText(txt, label);
    if (!n) {
      continue;
    }
    glColor4f(0, 0, 0, 0.5f);
    glRasterPos3fv(g.pos);
    glListBase(con->basefontshadow);
    glCallLists(n, GL_UNSIGNED_BYTE, txt);
    glColor4f(1, 1, 1, 1);
    glRasterPos3fv(g.pos);
    glListBase(con->basefontnormal);
    glCallLists(n, GL_UNSIGNED_BYTE, txt);
  }
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_LIGHTING);
}

//---------------------------------- passes -----------------------------------

// Reflection matrix about the plane through p with unit normal n:
// x' = (I - 2 n n') x + 2 (n . p) n, column-major.
void reflection(const float n[3], const float p[3], float r[16]) {
  const float d = 2 * dot3(n, p);
  for (int c = 0; c < 3; c++) {
    for (int k = 0; k < 3; k++) {
      r[4 * c + k] = (c == k ? 1.0f : 0.0f) - 2 * n[k] * n[c];
    }
    r[4 * c + 3] = 0;
  }
  r[12] = d * n[0], r[13] = d * n[1], r[14] = d * n[2], r[15] = 1;
}

int stencilBits() {
  GLint bits = 0;
  glGetIntegerv(GL_STENCIL_BITS, &bits);
  return bits;
}

// True when the reflection was drawn: the mirror's pixels then hold only
// the reflected scene, over black, and the mirror is added over them.
bool drawReflection(kxvScene* scn, const kxrContext* con, int mirror, int nlight,
                    const float eye[3]) {
  const kxvGeom& mg = scn->geoms[mirror];
  const float n[3] = {mg.mat[2], mg.mat[5], mg.mat[8]};
  float p[3] = {mg.pos[0], mg.pos[1], mg.pos[2]};
  if (mg.type == kxGEOM_BOX) {
    for (int k = 0; k < 3; k++) {
      p[k] += mg.size[2] * n[k];
    }
  }
  const float d[3] = {eye[0] - p[0], eye[1] - p[1], eye[2] - p[2]};
  if (dot3(d, n) <= 0 || !stencilBits()) {
    return false;
  }
  // Mirror into the stencil, its pixels cleared to black (blending by zero
  // and zero) so that the background does not add to the reflection.
  glEnable(GL_STENCIL_TEST);
  glStencilFunc(GL_ALWAYS, 1, 0xFF);
  glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ZERO, GL_ZERO);
  glDisable(GL_DEPTH_TEST);
  drawGeom(mg, mirror, kShadow, con, eye);
  glEnable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glStencilFunc(GL_EQUAL, 1, 0xFF);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);

  // Keep what lies behind the mirror plane after reflection: -n.x + n.p >= 0.
  const double plane[4] = {-n[0], -n[1], -n[2], dot3(n, p)};
  glClipPlane(GL_CLIP_PLANE0, plane);
  glEnable(GL_CLIP_PLANE0);
  glFrontFace(GL_CW);
  float r[16];
  reflection(n, p, r);
  glPushMatrix();
  glMultMatrixf(r);
  lightPositions(scn, nlight);
  for (int i = 0; i < nlight; i++) {
    glEnable(GL_LIGHT0 + i);
  }
  float reye[3];
  for (int k = 0; k < 3; k++) {
    reye[k] = eye[k] - 2 * dot3(d, n) * n[k];
  }
  for (int i = 0; i < scn->ngeom; i++) {
    if (i != mirror) {
      drawGeom(scn->geoms[i], i, kNormal, con, reye, mg.reflectance);
    }
  }
  glPopMatrix();
  for (int i = 0; i < nlight; i++) {
    glDisable(GL_LIGHT0 + i);
  }
  glFrontFace(GL_CCW);
  glDisable(GL_CLIP_PLANE0);
  glDisable(GL_STENCIL_TEST);
  return true;
}

int skyboxTexture(const kxrContext* con) {
  for (int i = 0; i < con->ntexture; i++) {
    if (con->texturetype[i] == kxTEXTURE_SKYBOX) {
      return i;
    }
  }
  return -1;
}

// Background colour for a view direction of elevation s = sin(angle above
// the horizon): a light horizon fading to a greyish blue at the zenith,
// and below the horizon a darker neutral grey, so that dark and light
// bodies both stand out.
void skyColor(float s, float rgb[3]) {
  const float zenith[3] = {0.36f, 0.42f, 0.52f}, horizon[3] = {0.78f, 0.80f, 0.83f};
  const float ground[3] = {0.46f, 0.46f, 0.48f};
  const float* far = s >= 0 ? zenith : ground;
  // Up: the blend follows sqrt(s) so the horizon band stays narrow; down:
  // the ground colour is reached 10 degrees below the horizon.
  const float t = s >= 0 ? std::sqrt(std::min(1.0f, s)) : std::min(1.0f, -s / 0.17f);
  for (int k = 0; k < 3; k++) {
    rgb[k] = horizon[k] + t * (far[k] - horizon[k]);
  }
}

// The gradient background of a scene without a skybox texture: a grid over
// the viewport, each vertex coloured by the elevation of the eye ray
// through it (z is up in the camera's frame), drawn without depth.
void drawBackground(const kxvScene* scn, const Eye& e, const kxrRect& vp) {
  const float aspect = vp.height > 0 ? static_cast<float>(vp.width) / vp.height : 1.0f;
  const float halfw = (e.top - e.bottom) / 2 * aspect;
  float right[3];
  cross3(right, e.fwd, e.up);
  normalize3(right);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glDisable(GL_LIGHTING);
  glDisable(GL_FOG);
  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_FALSE);
  glDisable(GL_CULL_FACE);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);  // also in wireframe mode
  const int n = 16;
  auto vertex = [&](int i, int j) {
    const float u = -1 + 2.0f * i / n, v = -1 + 2.0f * j / n;
    const float x = e.center + u * halfw, y = (e.bottom + e.top) / 2 + v * (e.top - e.bottom) / 2;
    float dir[3];
    for (int k = 0; k < 3; k++) {
      dir[k] = e.znear * e.fwd[k] + x * right[k] + y * e.up[k];
    }
    normalize3(dir);
    float rgb[3];
    skyColor(dir[2], rgb);
    glColor4f(rgb[0], rgb[1], rgb[2], 1);
    glVertex2f(u, v);
  };
  glBegin(GL_QUADS);
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < n; j++) {
      vertex(i, j);
      vertex(i + 1, j);
      vertex(i + 1, j + 1);
      vertex(i, j + 1);
    }
  }
  glEnd();
  glPolygonMode(GL_FRONT_AND_BACK, scn->flags[kxRND_WIREFRAME] ? GL_LINE : GL_FILL);
  glEnable(GL_CULL_FACE);
  glDepthMask(GL_TRUE);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_LIGHTING);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
}

void drawSkybox(const kxvScene* scn, const kxrContext* con, const Eye& e) {
  const int sky = skyboxTexture(con);
  if (sky < 0) {
    return;
  }
  glActiveTexture(GL_TEXTURE1);
  const float sp[4] = {1, 0, 0, 0}, tp[4] = {0, 1, 0, 0}, rp[4] = {0, 0, 1, 0};
  glTexGenfv(GL_S, GL_OBJECT_PLANE, sp);
  glTexGenfv(GL_T, GL_OBJECT_PLANE, tp);
  glTexGenfv(GL_R, GL_OBJECT_PLANE, rp);
  glEnable(GL_TEXTURE_GEN_S);
  glEnable(GL_TEXTURE_GEN_T);
  glEnable(GL_TEXTURE_GEN_R);
  glBindTexture(GL_TEXTURE_CUBE_MAP, con->texture[sky]);
  glEnable(GL_TEXTURE_CUBE_MAP);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
  glDisable(GL_LIGHTING);
  glCullFace(GL_FRONT);
  glColor4f(1, 1, 1, 1);
  // The eye in model space: the camera is in the room.
  kxNum head[3];
  kxv_cameraInModel(head, nullptr, scn);
  float sc = 0.57f * e.zfar;
  if (scn->enabletransform && scn->scale > 0) {
    sc /= scn->scale;
  }
  glPushMatrix();
  glTranslatef(static_cast<float>(head[0]), static_cast<float>(head[1]),
               static_cast<float>(head[2]));
  glRotatef(90, 1, 0, 0);
  glScalef(sc, sc, sc);
  glCallList(con->basebuiltin + kBox);
  glPopMatrix();
  glCullFace(GL_BACK);
  glEnable(GL_LIGHTING);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  textureOff();
}

// Light view for shadow mapping: look-at from the light along its
// direction, with an up vector perpendicular to the direction.
void lightView(const kxvLight& l) {
  float dir[3] = {l.dir[0], l.dir[1], l.dir[2]};
  normalize3(dir);
  const float ax[3] = {1, 0, 0}, ay[3] = {0, 1, 0};
  float up[3];
  cross3(up, dir, std::fabs(dir[0]) < 0.9f ? ax : ay);
  normalize3(up);
  lookAt(l.pos, dir, up);
}

void drawShadows(kxvScene* scn, const kxrContext* con, const Eye& e, const kxrRect& vp, int nlight,
                 const float eye[3]) {
  for (int li = 0; li < nlight; li++) {
    if (!castsShadow(scn, con, li)) {
      continue;
    }
    const kxvLight& l = scn->lights[li];
    // Light projection and view, kept for the texture planes.
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    if (l.directional) {
      glOrtho(-con->shadowclip, con->shadowclip, -con->shadowclip, con->shadowclip, e.znear,
              e.zfar);
    } else {
      const float half = std::min(2 * l.cutoff * con->shadowscale, 160.0f) / 2;
      const float t = e.znear * std::tan(half * static_cast<float>(M_PI) / 180);
      glFrustum(-t, t, -t, t, e.znear, e.zfar);
    }
    float lproj[16], lview[16];
    glGetFloatv(GL_PROJECTION_MATRIX, lproj);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    lightView(l);
    glGetFloatv(GL_MODELVIEW_MATRIX, lview);

    // Depth from the light.
    glBindFramebuffer(GL_FRAMEBUFFER, con->shadowfbo);
    glDrawBuffer(GL_NONE);
    glReadBuffer(GL_NONE);
    glViewport(1, 1, con->shadowsize - 2, con->shadowsize - 2);
    glClear(GL_DEPTH_BUFFER_BIT);
    glCullFace(GL_FRONT);
    glShadeModel(GL_FLAT);
    glDisable(GL_LIGHTING);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    for (int i = 0; i < scn->ngeom; i++) {
      drawGeom(scn->geoms[i], i, kShadow, con, eye);
    }
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glEnable(GL_LIGHTING);
    glShadeModel(GL_SMOOTH);
    glCullFace(GL_BACK);
    restoreBuffer(con);
    glViewport(vp.left, vp.bottom, vp.width, vp.height);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();

    // Texture planes: bias x projection x view of the light, loaded under
    // the camera's modelview so that they act on model coordinates.
    float m[16];
    glMatrixMode(GL_TEXTURE);
    glPushMatrix();
    glLoadIdentity();
    glTranslatef(0.5f, 0.5f, 0.5f);
    glScalef(0.5f, 0.5f, 0.5f);
    glMultMatrixf(lproj);
    glMultMatrixf(lview);
    glGetFloatv(GL_TEXTURE_MATRIX, m);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    const float ps[4] = {m[0], m[4], m[8], m[12]}, pt[4] = {m[1], m[5], m[9], m[13]};
    const float pr[4] = {m[2], m[6], m[10], m[14]}, pq[4] = {m[3], m[7], m[11], m[15]};
    glActiveTexture(GL_TEXTURE0);
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
    glTexGeni(GL_R, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
    glTexGeni(GL_Q, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
    glTexGenfv(GL_S, GL_EYE_PLANE, ps);
    glTexGenfv(GL_T, GL_EYE_PLANE, pt);
    glTexGenfv(GL_R, GL_EYE_PLANE, pr);
    glTexGenfv(GL_Q, GL_EYE_PLANE, pq);
    glEnable(GL_TEXTURE_GEN_S);
    glEnable(GL_TEXTURE_GEN_T);
    glEnable(GL_TEXTURE_GEN_R);
    glEnable(GL_TEXTURE_GEN_Q);
    glBindTexture(GL_TEXTURE_2D, con->shadowtex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_R_TO_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnable(GL_TEXTURE_2D);
    // The comparison gives intensity 1 where lit, 0 in shadow; modulated
    // into alpha, the alpha test keeps the lit fragments, which add this
    // light's contribution.
    glEnable(GL_ALPHA_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    const float none[4] = {0, 0, 0, 1};
    float ambient[4];
    glGetFloatv(GL_LIGHT_MODEL_AMBIENT, ambient);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, none);
    glEnable(GL_LIGHT0 + li);
    for (int i = 0; i < scn->ngeom; i++) {
      if (!scn->geoms[i].transparent) {
        drawGeom(scn->geoms[i], i, kLight, con, eye);
      }
    }
    glDisable(GL_LIGHT0 + li);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
    glDisable(GL_TEXTURE_GEN_R);
    glDisable(GL_TEXTURE_GEN_Q);
  }
}

void drawEye(kxvScene* scn, const kxrContext* con, const Eye& e, const kxrRect& vp, int nlight,
             int mirror, const float eye[3]) {
  setCamera(e, scn, vp);
  glViewport(vp.left, vp.bottom, vp.width, vp.height);

  // Without a skybox texture the skybox flag gives the gradient background.
  if (scn->flags[kxRND_SKYBOX] && skyboxTexture(con) < 0) {
    drawBackground(scn, e, vp);
    if (scn->flags[kxRND_FOG]) {
      glEnable(GL_FOG);
    }
  }

  // 7. Reflection.
  const bool reflected =
      mirror >= 0 && scn->flags[kxRND_REFLECTION] && drawReflection(scn, con, mirror, nlight, eye);

  // 8. Lights without those whose contribution comes from the shadow pass.
  lightPositions(scn, nlight);
  for (int i = 0; i < nlight; i++) {
    if (!castsShadow(scn, con, i)) {
      glEnable(GL_LIGHT0 + i);
    }
  }

  // 9. The mirror added over its reflection (drawn plainly when there is
  // none, over the background), then the opaque geoms.
  if (mirror >= 0) {
    if (reflected) {
      glEnable(GL_BLEND);
      glBlendFunc(GL_ONE, GL_ONE);
    }
    drawGeom(scn->geoms[mirror], mirror, kNormal, con, eye);
    glDisable(GL_BLEND);
  }
  for (int i = 0; i < scn->ngeom; i++) {
    if (i != mirror && !scn->geoms[i].transparent) {
      drawGeom(scn->geoms[i], i, kNormal, con, eye);
    }
  }

  // 10. Skybox.
  if (scn->flags[kxRND_SKYBOX] && con->basebuiltin) {
    drawSkybox(scn, con, e);
  }

  // 11. Labels.
  glPolygonMode(GL_FRONT_AND_BACK, scn->flags[kxRND_WIREFRAME] ? GL_LINE : GL_FILL);
  drawLabels(scn, con);
  for (int i = 0; i < nlight; i++) {
    glDisable(GL_LIGHT0 + i);
  }

  // 12. Shadows.
  drawShadows(scn, con, e, vp, nlight, eye);

  // 13. Transparent geoms, nearest first, then once more farthest first.
  for (int i = 0; i < nlight; i++) {
    glEnable(GL_LIGHT0 + i);
  }
  glDepthMask(GL_FALSE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_ALPHA_TEST);
  int ntrans = 0;
  for (int i = 0; i < scn->ngeom; i++) {
    ntrans += scn->geoms[i].transparent;
  }
  for (int k = 0; k < ntrans; k++) {
    const int i = scn->geomorder[k];
    drawGeom(scn->geoms[i], i, kNormal, con, eye);
  }
  for (int k = ntrans - 1; k >= 0; k--) {
    const int i = scn->geomorder[k];
    drawGeom(scn->geoms[i], i, kNormal, con, eye);
  }
  glEnable(GL_ALPHA_TEST);
  glDepthMask(GL_TRUE);
  glDisable(GL_BLEND);
  for (int i = 0; i < nlight; i++) {
    glDisable(GL_LIGHT0 + i);
  }
}

// Clears only the viewport, not the whole framebuffer, so that a caller's
// other viewports survive; the caller's scissor box and test are restored.
void clearViewport(const kxrRect& vp, GLbitfield mask) {
  GLint box[4];
  glGetIntegerv(GL_SCISSOR_BOX, box);
  const GLboolean on = glIsEnabled(GL_SCISSOR_TEST);
  glScissor(vp.left, vp.bottom, vp.width, vp.height);
  glEnable(GL_SCISSOR_TEST);
  glClear(mask);
  glScissor(box[0], box[1], box[2], box[3]);
  if (!on) {
    glDisable(GL_SCISSOR_TEST);
  }
}

// Stereo layout: 0 mono, 1 quad-buffered, 2 side by side.
int stereoMode(const kxvScene* scn, const kxrContext* con) {
  if (scn->stereo == 1 && con->currentbuffer == kxFB_WINDOW && con->windowstereo) {
    return 1;
  }
  return scn->stereo == 1 || scn->stereo == 2 ? 2 : 0;
}

// 4 x 4 inverse by cofactors, column-major; false when singular.
bool invert4(const double m[16], double inv[16]) {
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] -
           m[8] * m[7] * m[14] - m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] -
            m[8] * m[6] * m[13] - m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] -
           m[9] * m[3] * m[14] - m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
           m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
           m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
           m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
            m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
            m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
  const double det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
  if (det == 0) {
    return false;
  }
  for (int i = 0; i < 16; i++) {
    inv[i] /= det;
  }
  return true;
}

}  // namespace
}  // namespace kxr_internal

using namespace kxr_internal;

void kxr_render(kxrRect viewport, kxvScene* scn, const kxrContext* con) {
  // 1. Lights, frustum, eye.
  const int nlight = std::min(scn->nlight, kxMAXLIGHT);
  const Eye mono = eyeOf(scn, -1);
  if (!(mono.znear >= 1e-14f)) {
    kxu_error("kxvScene frustum_near too small in kxr_render");
    return;
  }
  kxNum head[3], fwd[3];
  kxv_cameraInModel(head, fwd, scn);
  const float eye[3] = {static_cast<float>(head[0]), static_cast<float>(head[1]),
                        static_cast<float>(head[2])};

  // 2. Transparent geoms in order of increasing camdist.
  int ntrans = 0;
  for (int i = 0; i < scn->ngeom; i++) {
    kxvGeom& g = scn->geoms[i];
    const bool plane = g.type == kxGEOM_PLANE;
    g.transparent = g.rgba[3] < 0.995f || (plane && behindPlane(g, eye));
    if (g.transparent) {
      const float d[3] = {g.pos[0] - eye[0], g.pos[1] - eye[1], g.pos[2] - eye[2]};
      g.camdist = plane ? 1e10f : std::sqrt(dot3(d, d)) - g.rbound;
      scn->geomorder[ntrans++] = i;
    } else {
      g.camdist = 0;
    }
  }
  std::stable_sort(scn->geomorder, scn->geomorder + ntrans,
                   [scn](int a, int b) { return scn->geoms[a].camdist < scn->geoms[b].camdist; });

  // 3. The first opaque plane or box with reflectance is the one mirror.
  int mirror = -1;
  for (int i = 0; i < scn->ngeom; i++) {
    kxvGeom& g = scn->geoms[i];
    if (mirror >= 0) {
      g.reflectance = 0;
    } else if ((g.type == kxGEOM_PLANE || g.type == kxGEOM_BOX) && !g.transparent &&
               g.reflectance > 0) {
      mirror = i;
    }
  }

  // 4. State, viewport, clear.
  standardState(scn, con, false);
  lightColors(scn, nlight);
  glViewport(viewport.left, viewport.bottom, viewport.width, viewport.height);
  clearViewport(viewport, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);

  // 5. Eyes.
  const int stereo = stereoMode(scn, con);
  if (stereo == 0) {
    drawEye(scn, con, mono, viewport, nlight, mirror, eye);
  } else if (stereo == 1) {
    const bool db = con->windowdoublebuffer;
    glDrawBuffer(db ? GL_BACK_LEFT : GL_FRONT_LEFT);
    drawEye(scn, con, eyeOf(scn, 0), viewport, nlight, mirror, eye);
    glDrawBuffer(db ? GL_BACK_RIGHT : GL_FRONT_RIGHT);
    glClear(GL_DEPTH_BUFFER_BIT);
    drawEye(scn, con, eyeOf(scn, 1), viewport, nlight, mirror, eye);
  } else {
    kxrRect half = viewport;
    half.width = viewport.width / 2;
    drawEye(scn, con, eyeOf(scn, 0), half, nlight, mirror, eye);
    half.left += half.width;
    drawEye(scn, con, eyeOf(scn, 1), half, nlight, mirror, eye);
  }

  // 14. Draw and read buffers of the current buffer.
  restoreBuffer(con);
}

int kxr_select(kxrRect viewport, const kxvScene* scn, const kxrContext* con, int mousex, int mousey,
               kxNum pos[3], kxNum* depth) {
  pos[0] = pos[1] = pos[2] = 0;
  if (depth) {
    *depth = 1;
  }
  kxNum head[3];
  kxv_cameraInModel(head, nullptr, scn);
  const float eye[3] = {static_cast<float>(head[0]), static_cast<float>(head[1]),
                        static_cast<float>(head[2])};
  standardState(scn, con, true);
  glDisable(GL_ALPHA_TEST);

  // The eye under the pixel; side by side a pixel in the right half selects
  // eye 1, shifted back by the half-width.
  int which = -1;
  kxrRect vp = viewport;
  if (stereoMode(scn, con) == 2) {
    vp.width = viewport.width / 2;
    which = 0;
    if (mousex >= viewport.left + vp.width) {
      which = 1;
      mousex -= vp.width;
    }
  } else if (stereoMode(scn, con) == 1) {
    which = 0;
  }
  const Eye e = eyeOf(scn, which);
  glViewport(vp.left, vp.bottom, vp.width, vp.height);
  clearViewport(vp, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  setCamera(e, scn, vp);
  for (int i = 0; i < scn->ngeom; i++) {
    drawGeom(scn->geoms[i], i, kSelect, con, eye);
  }
  double proj[16], mv[16];
  glGetDoublev(GL_PROJECTION_MATRIX, proj);
  glGetDoublev(GL_MODELVIEW_MATRIX, mv);

  // Read the pixel from a single-sample buffer: a multisampled offscreen
  // buffer is resolved first.
  unsigned char rgb[3] = {0, 0, 0};
  float z = 1;
  const bool resolve = con->currentbuffer == kxFB_OFFSCREEN && con->offsamples && con->offfbo_r;
  if (resolve) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, con->offfbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, con->offfbo_r);
    glBlitFramebuffer(mousex, mousey, mousex + 1, mousey + 1, mousex, mousey, mousex + 1,
                      mousey + 1, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, con->offfbo_r);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
  }
  glReadPixels(mousex, mousey, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
  glReadPixels(mousex, mousey, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &z);
  restoreBuffer(con);

  const int index = (rgb[2] << 16) + (rgb[1] << 8) + rgb[0] - 1;

  // Unproject the pixel centre at its depth through (P MV)^-1.
  double pm[16], inv[16];
  for (int c = 0; c < 4; c++) {
    for (int r = 0; r < 4; r++) {
      double s = 0;
      for (int k = 0; k < 4; k++) {
        s += proj[4 * k + r] * mv[4 * c + k];
      }
      pm[4 * c + r] = s;
    }
  }
  if (vp.width > 0 && vp.height > 0 && invert4(pm, inv)) {
    const double ndc[4] = {2 * (mousex + 0.5 - vp.left) / vp.width - 1,
                           2 * (mousey + 0.5 - vp.bottom) / vp.height - 1, 2.0 * z - 1, 1};
    double w[4];
    for (int r = 0; r < 4; r++) {
      w[r] = inv[r] * ndc[0] + inv[4 + r] * ndc[1] + inv[8 + r] * ndc[2] + inv[12 + r] * ndc[3];
    }
    if (w[3] != 0) {
      pos[0] = w[0] / w[3], pos[1] = w[1] / w[3], pos[2] = w[2] / w[3];
    }
  }
  if (depth) {
    *depth = z;
  }
  return index >= 0 && index < scn->ngeom ? index : -1;
}
