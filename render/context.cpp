// Rendering context: framebuffers, shadow map, textures and the display
// lists of planes, meshes, height fields, built-in shapes and fonts.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "font_data.h"
#include "render_internal.h"

namespace kxr_internal {
namespace {

// Number of glewInit calls made by kxr_makeContext over all context records, failed calls
// included; glewInitCount reads it.
int g_glewinits = 0;

// The cases are GLEW's own result codes. The strings are literals, so the caller may keep the
// pointer and must not free it.
const char* glewErrorText(GLenum err) {
  switch (err) {
    case 0:
      return "No error";
    case 1:
      return "Missing GL version";
    case 2:
      return "GL 1.1 and up are not supported";
    case 3:
      return "GLX 1.2 and up are not supported";
    default:
      return "Unknown error";
  }
}

int clampInt(int v, int lo, int hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// Quality settings of a model, clamped so that a model file cannot ask for
// unbounded tessellation.
struct Quality {
  // Slices go around the z axis, stacks from pole to pole, and quads is the number of cells along
  // one side of a flat face.
  int slices, stacks, quads;
};

// Without a model the fixed defaults are returned. kxr_makeContext and kxr_uploadHField both come
// here, so a height field uploaded again later gets the same tessellation as at first.
Quality quality(const kxModel* m) {
  Quality q = {32, 16, 4};
  if (m) {
    q.slices = clampInt(m->vis.quality.numslices, kMinSlices, kMaxSlices);
    q.stacks = clampInt(m->vis.quality.numstacks, kMinStacks, kMaxStacks);
    q.quads = clampInt(m->vis.quality.numquads, kMinQuads, kMaxQuads);
  }
  return q;
}

// Cross product (b - a) x (c - a), which points to the side from which a, b, c run
// counter-clockwise. Its length is twice the triangle's area, so callers pass it through unit3,
// and a degenerate triangle gives zero.
void normal3(const float a[3], const float b[3], const float c[3], float n[3]) {
  const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const float v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  n[0] = u[1] * v[2] - u[2] * v[1];
  n[1] = u[2] * v[0] - u[0] * v[2];
  n[2] = u[0] * v[1] - u[1] * v[0];
}

// Normalises n; a vector shorter than 1e-10 becomes (0, 0, 1).
void unit3(float n[3]) {
  const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (len < 1e-10f) {
    n[0] = n[1] = 0;
    n[2] = 1;
  } else {
    n[0] /= len;
    n[1] /= len;
    n[2] /= len;
  }
}

//---------------------------------- built-in shapes ---------------------------

// Band of the unit sphere between polar angles th0 < th1 (from +z): quads
// (th0, phi), (th1, phi), (th1, phi'), (th0, phi') are counter-clockwise
// seen from outside, since d/dth x d/dphi points outwards.
void sphereBands(double th0, double th1, int stacks, int slices) {
  glBegin(GL_QUADS);
  for (int i = 0; i < stacks; i++) {
    // The lower edge of one band and the upper edge of the next come from the same expression, so
    // neighbouring bands meet without cracks. At a pole two corners of the quad coincide and it
    // draws as a triangle.
    const double a0 = th0 + (th1 - th0) * i / stacks;
    const double a1 = th0 + (th1 - th0) * (i + 1) / stacks;
    for (int j = 0; j < slices; j++) {
      const double p0 = 2 * M_PI * j / slices, p1 = 2 * M_PI * (j + 1) / slices;
      const double pts[4][2] = {{a0, p0}, {a1, p0}, {a1, p1}, {a0, p1}};
      for (const auto& p : pts) {
        const double x = std::sin(p[0]) * std::cos(p[1]);
        const double y = std::sin(p[0]) * std::sin(p[1]);
        const double z = std::cos(p[0]);
        // On a unit sphere about the origin the position is also the outward normal.
        glNormal3d(x, y, z);
        glVertex3d(x, y, z);
      }
    }
  }
  glEnd();
}

// Disk of radius 1 at height z facing +z (up) or -z.
void disk(double z, bool up, int slices) {
  glBegin(GL_TRIANGLE_FAN);
  glNormal3d(0, 0, up ? 1 : -1);
  glVertex3d(0, 0, z);
  // The slices + 1 rim points repeat the first one at the end, which closes the fan. For a disk
  // facing down the angle runs backwards, so the rim is counter-clockwise when seen from below.
  for (int j = 0; j <= slices; j++) {
    const double p = 2 * M_PI * (up ? j : slices - j) / slices;
    glVertex3d(std::cos(p), std::sin(p), z);
  }
  glEnd();
}

// Side of the cylinder of radius 1 from z = -1 to 1, without caps. Each corner has its own radial
// normal, so the shading is smooth around the axis.
void tube(int slices) {
  glBegin(GL_QUADS);
  for (int j = 0; j < slices; j++) {
    const double p0 = 2 * M_PI * j / slices, p1 = 2 * M_PI * (j + 1) / slices;
    const double pts[4][2] = {{p0, -1}, {p1, -1}, {p1, 1}, {p0, 1}};
    for (const auto& p : pts) {
      glNormal3d(std::cos(p[0]), std::sin(p[0]), 0);
      glVertex3d(std::cos(p[0]), std::sin(p[0]), p[1]);
    }
  }
  glEnd();
}

// The square [-1, 1]^2 of a face at offset 1 along n, spanned by u and v
// with u x v = n, in quads x quads cells.
void boxFace(const int n[3], const int u[3], const int v[3], int quads) {
  glBegin(GL_QUADS);
  glNormal3f(static_cast<float>(n[0]), static_cast<float>(n[1]), static_cast<float>(n[2]));
  for (int i = 0; i < quads; i++) {
    for (int j = 0; j < quads; j++) {
      const double a0 = -1 + 2.0 * i / quads, a1 = -1 + 2.0 * (i + 1) / quads;
      const double b0 = -1 + 2.0 * j / quads, b1 = -1 + 2.0 * (j + 1) / quads;
      const double pts[4][2] = {{a0, b0}, {a1, b0}, {a1, b1}, {a0, b1}};
      for (const auto& p : pts) {
        // The point is n + a u + b v. With n = x, u = y, v = z, a = -1 and b = 0.5 it is (1, -1,
        // 0.5). If u and v were swapped the quad would wind the other way and face inwards.
        glVertex3d(n[0] + p[0] * u[0] + p[1] * v[0], n[1] + p[0] * u[1] + p[1] * v[1],
                   n[2] + p[0] * u[2] + p[1] * v[2]);
      }
    }
  }
  glEnd();
}

// Each row holds n, u, v with u x v = n, as boxFace needs; for -x that is z x y. The box spans
// [-1, 1] on all axes and has 6 * quads * quads quads.
void box(int quads) {
  static const int faces[6][3][3] = {
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
      {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
      {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
  };
  for (const auto& f : faces) {
    boxFace(f[0], f[1], f[2], quads);
  }
}

// Cone of radius 1 from z = 0 to the apex at z = 1; side normals are
// (cos p, sin p, 1) / sqrt(2).
void cone(int slices) {
  const double s = 1 / std::sqrt(2.0);
  glBegin(GL_TRIANGLES);
  for (int j = 0; j < slices; j++) {
    const double p0 = 2 * M_PI * j / slices, p1 = 2 * M_PI * (j + 1) / slices;
    // The apex has no normal of its own, so each triangle uses the one at its middle angle there.
    // The two rim corners share their normals with the neighbouring triangles.
    const double pm = (p0 + p1) / 2;
    glNormal3d(s * std::cos(p0), s * std::sin(p0), s);
    glVertex3d(std::cos(p0), std::sin(p0), 0);
    glNormal3d(s * std::cos(p1), s * std::sin(p1), s);
    glVertex3d(std::cos(p1), std::sin(p1), 0);
    glNormal3d(s * std::cos(pm), s * std::sin(pm), s);
    glVertex3d(0, 0, 1);
  }
  glEnd();
  // The base disk closes the cone at z = 0 and faces down, away from the apex.
  disk(0, false, slices);
}

// [-1, 1]^2 at z = 0 in quads x quads cells, normal +z.
void squareGrid(int quads) {
  // Fixed-function lighting is computed at vertices, so splitting a flat square into cells lets
  // highlights and spot lights show inside it.
  glBegin(GL_QUADS);
  glNormal3d(0, 0, 1);
  for (int i = 0; i < quads; i++) {
    for (int j = 0; j < quads; j++) {
      const double x0 = -1 + 2.0 * i / quads, x1 = -1 + 2.0 * (i + 1) / quads;
      const double y0 = -1 + 2.0 * j / quads, y1 = -1 + 2.0 * (j + 1) / quads;
      glVertex3d(x0, y0, 0);
      glVertex3d(x1, y0, 0);
      glVertex3d(x1, y1, 0);
      glVertex3d(x0, y1, 0);
    }
  }
  glEnd();
}

// Each shape is compiled at base plus its enum value, so base must be the start of a block of
// kNumBuiltin lists. The shapes have unit size.
void makeBuiltin(const Quality& q, unsigned base) {
  const int stacks = q.stacks, slices = q.slices;
  glNewList(base + kSphere, GL_COMPILE);
  sphereBands(0, M_PI, stacks, slices);
  glEndList();
  glNewList(base + kSphereTop, GL_COMPILE);
  // Half the stacks over half the angle keeps the bands as high as on the full sphere when stacks
  // is even: 16 stacks over pi become 8 over pi / 2. The max keeps one band when stacks is 1.
  sphereBands(0, M_PI / 2, std::max(1, stacks / 2), slices);
  glEndList();
  glNewList(base + kSphereBottom, GL_COMPILE);
  sphereBands(M_PI / 2, M_PI, std::max(1, stacks / 2), slices);
  glEndList();
  glNewList(base + kCylinder, GL_COMPILE);
  // A closed cylinder is the open tube with a cap at each end, each facing away from the middle.
  // kCylinderOpen below is the same tube alone.
  disk(-1, false, slices);
  tube(slices);
  disk(1, true, slices);
  glEndList();
  glNewList(base + kCylinderOpen, GL_COMPILE);
  tube(slices);
  glEndList();
  glNewList(base + kBox, GL_COMPILE);
  box(q.quads);
  glEndList();
  glNewList(base + kCone, GL_COMPILE);
  cone(slices);
  glEndList();
}

// Quad a, b, c, d (counter-clockwise) as the triangles a b c and a c d,
// inside glBegin(GL_TRIANGLES).
struct P3 {
  float x, y, z;
};
void quad(P3 a, P3 b, P3 c, P3 d) {
  for (const P3& p : {a, b, c, a, c, d}) {
    glVertex3f(p.x, p.y, p.z);
  }
}

//---------------------------------- planes ------------------------------------

// Cuts of [-s, s] for grid spacing e: -s, then -n e, -(n - 2) e, ..., n e
// with n = floor(s / e) rounded down to even, then s. Cells of side 2e lie
// symmetrically about 0; the border remainders may be empty.
int planeCuts(double s, double e, double* cuts) {
  int n = static_cast<int>(std::floor(s / e));
  // For s = 1 and e = 0.3 the floor gives 3, rounded down to 2, and the cuts are -1, -0.6, 0, 0.6,
  // 1. An even n puts a cut at 0. The result has n + 3 entries, for which the caller must leave
  // room.
  n -= n % 2;
  int k = 0;
  cuts[k++] = -s;
  for (int i = -n; i <= n; i += 2) {
    cuts[k++] = i * e;
  }
  cuts[k++] = s;
  return k;
}

// Draws the rectangle [-sx, sx] x [-sy, sy] at z = 0, facing +z, with grid lines placed by
// planeCuts. If either half size is 0, every cell is empty and nothing is drawn.
void planeGrid(double sx, double sy, double spacing) {
  // A tiny spacing would make unbounded lists: the spacing is widened so
  // that each axis has at most kMaxPlaneCells cells.
  double e = std::max(1e-14, spacing);
  // With e at least 2 s / kMaxPlaneCells, n in planeCuts is at most kMaxPlaneCells / 2, so its n +
  // 3 cuts fit in the arrays below. The floor of 1e-14 above keeps the division s / e defined when
  // sizes and spacing are all 0.
  e = std::max(e, 2 * std::max(sx, sy) / kMaxPlaneCells);
  double cx[kMaxPlaneCells + 8], cy[kMaxPlaneCells + 8];
  const int nx = planeCuts(sx, e, cx), ny = planeCuts(sy, e, cy);
  glBegin(GL_QUADS);
  glNormal3d(0, 0, 1);
  for (int i = 0; i + 1 < nx; i++) {
    // A border strip has no width when s is an even multiple of e: s = 1 and e = 0.5 give -1, -1,
    // 0, 1, 1, and the first and last cells are skipped.
    if (cx[i + 1] <= cx[i]) {
      continue;
    }
    for (int j = 0; j + 1 < ny; j++) {
      if (cy[j + 1] <= cy[j]) {
        continue;
      }
      glVertex3d(cx[i], cy[j], 0);
      glVertex3d(cx[i + 1], cy[j], 0);
      glVertex3d(cx[i + 1], cy[j + 1], 0);
      glVertex3d(cx[i], cy[j + 1], 0);
    }
  }
  glEnd();
}

//---------------------------------- framebuffers ------------------------------

// One framebuffer with colour and depth-stencil renderbuffers of the given
// samples; msg holds the four messages of its failures.
bool makeFramebuffer(GLuint* fbo, GLuint* color, GLuint* depth, int w, int h, int samples,
                     const char* const msg[4]) {
  // Names are stored in the context as soon as they exist, so after a failure halfway
  // kxr_freeContext can still delete what was made. The framebuffer stays bound on return.
  glGenFramebuffers(1, fbo);
  if (!*fbo) {
    kxu_error(msg[0]);
    return false;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
  glGenRenderbuffers(1, color);
  if (!*color) {
    kxu_error(msg[1]);
    return false;
  }
  glBindRenderbuffer(GL_RENDERBUFFER, *color);
  // With samples 0 this makes ordinary single-sampled storage, so one function serves both the
  // main and the resolve buffer. Colour and depth must use the same count or the framebuffer is
  // incomplete.
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, w, h);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, *color);
  glGenRenderbuffers(1, depth);
  if (!*depth) {
    kxu_error(msg[2]);
    return false;
  }
  glBindRenderbuffer(GL_RENDERBUFFER, *depth);
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH24_STENCIL8, w, h);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, *depth);
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    // msg[3] is a format string with one integer conversion; the other three messages are passed
    // as plain text.
    kxu_error_i(msg[3], static_cast<int>(status));
    return false;
  }
  return true;
}

bool makeOffscreen(kxrContext* con) {
  // A zero size means that no offscreen buffer is wanted and counts as success. offfbo then stays
  // 0, which is how kxr_setBuffer and restoreBuffer know there is none.
  if (!con->offwidth || !con->offheight) {
    return true;
  }
  static const char* const kMain[4] = {"Could not allocate offscreen framebuffer",
                                       "Could not allocate offscreen color buffer",
                                       "Could not allocate offscreen depth and stencil buffer",
                                       "Offscreen framebuffer is not complete, error 0x%x"};
  static const char* const kResolve[4] = {"Could not allocate offscreen framebuffer_r",
                                          "Could not allocate offscreen color buffer_r",
                                          "Could not allocate offscreen depth and stencil buffer_r",
                                          "Offscreen framebuffer_r is not complete, error 0x%x"};
  GLint maxsamples = 0, maxsize = 0;
  glGetIntegerv(GL_MAX_SAMPLES, &maxsamples);
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxsize);
  // OpenGL rejects sample counts and sizes above its limits, so the request is lowered to them.
  // The lowered size is stored in the context, and kxr_maxViewport reports that one.
  con->offsamples = clampInt(con->offsamples, 0, maxsamples);
  // If the query left maxsize at 0, the size is kept as it is instead of being cut to 0.
  if (maxsize > 0) {
    con->offwidth = std::min(con->offwidth, static_cast<int>(maxsize));
    con->offheight = std::min(con->offheight, static_cast<int>(maxsize));
  }
  if (!makeFramebuffer(&con->offfbo, &con->offcolor, &con->offdepthstencil, con->offwidth,
                       con->offheight, con->offsamples, kMain)) {
    return false;
  }
  // OpenGL may give more samples than were asked for. The real count is read back because it
  // decides whether a resolve buffer is needed.
  GLint samples = 0;
  glBindRenderbuffer(GL_RENDERBUFFER, con->offcolor);
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &samples);
  con->offsamples = samples;
  if (con->offsamples) {
    // Pixels cannot be read straight from a multisampled framebuffer; they must first be blitted
    // to a single-sampled one of the same size. With 0 samples the main buffer can be read
    // directly and the _r handles stay 0.
    return makeFramebuffer(&con->offfbo_r, &con->offcolor_r, &con->offdepthstencil_r, con->offwidth,
                           con->offheight, 0, kResolve);
  }
  return true;
}

// A size of 0 or less leaves shadowfbo and shadowtex at 0 and counts as success. Otherwise the
// result is a framebuffer whose only attachment is a square depth texture.
bool makeShadow(kxrContext* con) {
  if (con->shadowsize <= 0) {
    return true;
  }
  glGenFramebuffers(1, &con->shadowfbo);
  if (!con->shadowfbo) {
    kxu_error("Could not allocate shadow framebuffer");
    return false;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, con->shadowfbo);
  glGenTextures(1, &con->shadowtex);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, con->shadowtex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // With comparison on, a lookup returns whether the r coordinate is at most the stored depth,
  // instead of the depth itself. GL_INTENSITY below spreads that result over all four channels.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_R_TO_TEXTURE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
  glTexParameteri(GL_TEXTURE_2D, GL_DEPTH_TEXTURE_MODE, GL_INTENSITY);
  // The null pointer reserves storage only; the contents are undefined until depth is rendered
  // into the texture.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT32F, con->shadowsize, con->shadowsize, 0,
               GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, con->shadowtex, 0);
  // There is no colour attachment, so the draw and read buffers are set to none; older OpenGL
  // rules call the framebuffer incomplete otherwise. The setting belongs to this framebuffer,
  // hence it is made while it is bound and before the status check.
  glDrawBuffer(GL_NONE);
  glReadBuffer(GL_NONE);
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    kxu_error_i("Shadow framebuffer is not complete, error 0x%x", static_cast<int>(status));
    return false;
  }
  // Texture coordinates on unit 0 are to come from eye-space positions. Only the modes are set
  // here, neither the planes nor the enable flags.
  glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
  glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
  glTexGeni(GL_R, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
  glTexGeni(GL_Q, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
  glBindTexture(GL_TEXTURE_2D, 0);
  return true;
}

//---------------------------------- fonts -------------------------------------

// Compiles one glyph table into 128 lists from base; widths (when not null)
// and *height receive the advances and the cell height. xmove (when not
// null) replaces the advance of each glyph, as the shadow set takes the
// normal set's advances.
bool makeFont(const unsigned char* data, unsigned base, int* widths, int* height,
              const int* xmove) {
  int p = 0;
  for (int ch = 32; ch < 127; ch++) {
    // A glyph record is its character code, width, height and then the bitmap rows. Comparing the
    // code with ch shows at once when a wrong size has put p out of step with the records.
    if (data[p] != ch) {
      kxu_error("Invalid font data index");
      return false;
    }
    const int w = data[p + 1], h = data[p + 2];
    glNewList(base + ch, GL_COMPILE);
    // glBitmap draws at the raster position and then moves it right by the advance, so calling the
    // lists of a string in turn sets the text. Codes below 32 and code 127 keep the empty lists
    // that glGenLists made and draw nothing.
    glBitmap(w, h, 0, 0, static_cast<float>(xmove ? xmove[ch] : w), 0, data + p + 3);
    glEndList();
    if (widths) {
      widths[ch] = w;
    }
    if (height) {
      *height = h;
    }
    // Each row is padded to whole bytes: a glyph 9 wide and 12 high takes 3 + 12 * 2 = 27 bytes.
    p += 3 + h * ((w + 7) / 8);
  }
  // The loop ends after code 126, and a closing mark must follow. It checks the size of the last
  // glyph, which no later record does.
  if (data[p] != '{') {
    kxu_error("Invalid font data termination");
    return false;
  }
  return true;
}

// Makes the normal, shadow and big sets for scale 100, 150 or 200; another value falls back to
// 100, though kxr_makeContext has already rounded to one of the three.
bool makeFonts(kxrContext* con, int fontscale) {
  const unsigned char *normal = kFontNormal100, *shadow = kFontShadow100, *big = kFontBig100;
  if (fontscale == 150) {
    normal = kFontNormal150, shadow = kFontShadow150, big = kFontBig150;
  } else if (fontscale == 200) {
    normal = kFontNormal200, shadow = kFontShadow200, big = kFontBig200;
  }
  // The range is set before the lists are requested, so that if one request fails kxr_freeContext
  // still deletes the sets that were made.
  con->rangefont = 128;
  con->basefontnormal = glGenLists(128);
  con->basefontshadow = glGenLists(128);
  con->basefontbig = glGenLists(128);
  if (!con->basefontnormal || !con->basefontshadow || !con->basefontbig) {
    kxu_error("Could not allocate font lists");
    return false;
  }
  // The glyph rows are packed to single bytes, while OpenGL's default expects each row to start at
  // a multiple of 4.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // The order matters: the normal set fills charwidth, which the shadow set then takes as its
  // advances so that the two line up. The chain stops at the first table that fails.
  return makeFont(normal, con->basefontnormal, con->charwidth, &con->charheight, nullptr) &&
         makeFont(shadow, con->basefontshadow, nullptr, nullptr, con->charwidth) &&
         makeFont(big, con->basefontbig, con->charwidthbig, &con->charheightbig, nullptr);
}

// Reserves n consecutive lists and stores their start and number, the pair that kxr_freeContext
// needs to delete them.
bool allocLists(unsigned* base, int* range, int n) {
  *range = n;
  // Having nothing to reserve is a success, for instance in a model without meshes. glGenLists(0)
  // returns 0, which the test below would take for a failure.
  if (n <= 0) {
    return true;
  }
  *base = glGenLists(n);
  if (!*base) {
    kxu_error("Could not allocate display lists");
    return false;
  }
  return true;
}

}  // namespace

int glewInitCount() {
  return g_glewinits;
}

int sanitizeText(char out[kMaxText + 1], const char* txt) {
  int n = 0;
  if (txt) {
    for (; n < kMaxText && txt[n]; n++) {
      const unsigned char c = static_cast<unsigned char>(txt[n]);
      out[n] = (c == '\n' || (c >= 32 && c <= 126)) ? static_cast<char>(c) : '?';
    }
  }
  out[n] = 0;
  return n;
}

// Binds the framebuffer named by currentbuffer again, for use after code that bound another one.
// If offscreen is named but was never made, the window is taken; with neither, the binding is left
// alone.
void restoreBuffer(const kxrContext* con) {
  if (con->currentbuffer == kxFB_OFFSCREEN && con->offfbo) {
    glBindFramebuffer(GL_FRAMEBUFFER, con->offfbo);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
  } else if (con->windowavailable) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // A single-buffered window has no back buffer, so drawing and reading go to the front there.
    const GLenum b = con->windowdoublebuffer ? GL_BACK : GL_FRONT;
    glDrawBuffer(b);
    glReadBuffer(b);
  }
}

}  // namespace kxr_internal

using namespace kxr_internal;

//---------------------------------- exported ----------------------------------

void kxr_defaultContext(kxrContext* con) {
  // Zero stands for "not made" in every handle, and the rest of this code tests for it. No OpenGL
  // object is deleted here, so a record in use must go through kxr_freeContext instead, or its
  // handles are lost.
  std::memset(con, 0, sizeof(kxrContext));
}

// Deletes what the record holds and then zeroes it, so a second call finds nothing to delete. It
// works on a record that was only partly filled, but the OpenGL context that made the objects must
// be current.
void kxr_freeContext(kxrContext* con) {
  for (int i = 0; i < con->ntexture && i < kxMAXTEXTURE; i++) {
    if (con->texture[i]) {
      glDeleteTextures(1, &con->texture[i]);
    }
  }
  GLuint* rb[] = {&con->offcolor, &con->offcolor_r, &con->offdepthstencil, &con->offdepthstencil_r};
  for (GLuint* r : rb) {
    if (*r) {
      glDeleteRenderbuffers(1, r);
    }
  }
  GLuint* fb[] = {&con->offfbo, &con->offfbo_r, &con->shadowfbo};
  for (GLuint* f : fb) {
    if (*f) {
      glDeleteFramebuffers(1, f);
    }
  }
  if (con->shadowtex) {
    glDeleteTextures(1, &con->shadowtex);
  }
  // Each group is a start and a count of consecutive lists. The three font sets have separate
  // starts but share rangefont.
  struct Range {
    unsigned base;
    int range;
  } lists[] = {{con->baseplane, con->rangeplane},     {con->basemesh, con->rangemesh},
               {con->basehfield, con->rangehfield},   {con->basebuiltin, con->rangebuiltin},
               {con->basefontnormal, con->rangefont}, {con->basefontshadow, con->rangefont},
               {con->basefontbig, con->rangefont}};
  for (const Range& l : lists) {
    if (l.base && l.range > 0) {
      glDeleteLists(l.base, l.range);
    }
  }
  // The window facts describe the OpenGL context, not the model, and must survive the reset:
  // kxr_makeContext reads them only while glewinitialized is 0 and would not fetch them again.
  const int glew = con->glewinitialized, window = con->windowavailable;
  const int samples = con->windowsamples, stereo = con->windowstereo;
  const int doublebuffer = con->windowdoublebuffer;
  kxr_defaultContext(con);
  con->glewinitialized = glew;
  con->windowavailable = window;
  con->windowsamples = samples;
  con->windowstereo = stereo;
  con->windowdoublebuffer = doublebuffer;
}

void kxr_makeContext(const kxModel* m, kxrContext* con, int fontscale) {
  // 1. GLEW and the window framebuffer, once per context record.
  if (!con->glewinitialized) {
    // The OpenGL context must be current here. glewInit loads the function pointers, so no call
    // beyond the basic ones may come before it.
    const GLenum err = glewInit();
    g_glewinits++;
    if (err != GLEW_OK) {
      kxu_error_s("GLEW initalization error: %s", glewErrorText(err));
      return;
    }
    if (!GLEW_VERSION_1_5) {
      kxu_error("OpenGL version 1.5 or higher required");
      return;
    }
    if (!GLEW_ARB_framebuffer_object) {
      kxu_error("OpenGL ARB_framebuffer_object required");
      return;
    }
    // Set only after all the checks above have passed, so a call that failed on one of them tries
    // again from the start next time.
    con->glewinitialized = 1;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status == GL_FRAMEBUFFER_COMPLETE) {
      con->windowavailable = 1;
    } else if (status == GL_FRAMEBUFFER_UNDEFINED) {
      // GL_FRAMEBUFFER_UNDEFINED means that the context has no default framebuffer, as when it was
      // made without a surface. This is no error: rendering can still go to the offscreen buffer.
      con->windowavailable = 0;
    } else {
      kxu_error_i("Default framebuffer is not complete, error 0x%x", static_cast<int>(status));
      return;
    }
    // 2. Window facts.
    if (con->windowavailable) {
      GLboolean b = 0;
      glGetBooleanv(GL_STEREO, &b);
      con->windowstereo = b;
      glGetBooleanv(GL_DOUBLEBUFFER, &b);
      con->windowdoublebuffer = b;
      GLint sb = 0, s = 0;
      glGetIntegerv(GL_SAMPLE_BUFFERS, &sb);
      if (sb) {
        glGetIntegerv(GL_SAMPLES, &s);
      }
      con->windowsamples = s;
    }
  }

  // 3. Pixel alignment; previous resources.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // Texture rows of RGB bytes are stored without padding. A row 5 pixels wide has 15 bytes, and
  // with the default alignment of 4 OpenGL would step 16 and skew the image.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // This must come after the window facts, which it keeps, and before the settings below, which it
  // would zero. It also lets the function be called again on the same record for another model.
  kxr_freeContext(con);

  // 4. Font scale.
  fontscale = fontscale < 125 ? 100 : (fontscale < 175 ? 150 : 200);

  // 5. Without a model: offscreen buffer and fonts only.
  if (!m) {
    con->offwidth = 800;
    con->offheight = 600;
    con->offsamples = 0;
    if (makeOffscreen(con) && makeFonts(con, fontscale)) {
      // The window is only a preference: kxr_setBuffer switches to the offscreen buffer when there
      // is no window.
      kxr_setBuffer(kxFB_WINDOW, con);
    }
    return;
  }

  // 6. Fog and settings from the model; sizes clamped to sane bounds.
  const float extent = static_cast<float>(m->stat.extent);
  glFogi(GL_FOG_MODE, GL_LINEAR);
  // Fog distances are given in units of the model's extent: a fogstart of 3 with extent 2 begins
  // at 6. The same holds for shadowclip below, while shadowscale is taken as it is.
  glFogf(GL_FOG_START, m->vis.map.fogstart * extent);
  glFogf(GL_FOG_END, m->vis.map.fogend * extent);
  glFogfv(GL_FOG_COLOR, m->vis.rgba.fog);
  glFogi(GL_FOG_COORD_SRC, GL_FRAGMENT_DEPTH);
  con->shadowclip = m->vis.map.shadowclip * extent;
  con->shadowscale = m->vis.map.shadowscale;
  GLint maxtex = kMaxShadowSize;
  // maxtex starts at kMaxShadowSize, so a query that writes nothing still leaves a usable upper
  // bound.
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxtex);
  con->shadowsize =
      clampInt(m->vis.quality.shadowsize, 0, std::min(kMaxShadowSize, static_cast<int>(maxtex)));
  // Negative sizes become 0, which makeOffscreen takes as a request for no buffer.
  con->offwidth = std::max(0, m->vis.global.offwidth);
  con->offheight = std::max(0, m->vis.global.offheight);
  con->offsamples = std::max(0, m->vis.quality.offsamples);
  con->linewidth = m->vis.global.linewidth;

  // 7, 8. Offscreen and shadow buffers.
  if (!makeOffscreen(con) || !makeShadow(con)) {
    return;
  }

  // 9. Textures.
  if (m->ntex > kxMAXTEXTURE) {
    // Checked before the names are generated, because con->texture has room for kxMAXTEXTURE of
    // them and glGenTextures would write past its end.
    kxu_error("Maximum number of 100 textures exceeded");
    return;
  }
  con->ntexture = m->ntex;
  if (con->ntexture) {
    glGenTextures(con->ntexture, con->texture);
  }
  for (int i = 0; i < con->ntexture; i++) {
    // ntexture and the texture names must be set before the upload, since kxr_uploadTexture
    // quietly returns for a texture without a name.
    con->texturetype[i] = m->tex_type[i];
    kxr_uploadTexture(m, con, i);
  }

  // 10. Planes: the generic square, then one grid per plane geom.
  const Quality q = quality(m);
  // Planes are counted first because their lists are reserved as one block. The extra list, at
  // offset 0, holds the generic square.
  int nplane = 0;
  for (int i = 0; i < m->ngeom; i++) {
    nplane += m->geom_type[i] == kxGEOM_PLANE;
  }
  if (!allocLists(&con->baseplane, &con->rangeplane, nplane + 1)) {
    return;
  }
  glNewList(con->baseplane, GL_COMPILE);
  squareGrid(q.quads);
  glEndList();
  // k counts planes, not geoms: with geoms sphere, plane, box, plane, the planes get the lists
  // baseplane + 1 and baseplane + 2. Code that draws them must count in the same way.
  for (int i = 0, k = 1; i < m->ngeom; i++) {
    if (m->geom_type[i] == kxGEOM_PLANE) {
      const kxNum* s = m->geom_size + 3 * i;
      glNewList(con->baseplane + k++, GL_COMPILE);
      // The first two sizes are half lengths and the third is the grid spacing. A half length of 0
      // or less compiles an empty list, so the numbering of the later planes still holds.
      planeGrid(std::max(0.0, s[0]), std::max(0.0, s[1]), s[2]);
      glEndList();
    }
  }

  // 11. Meshes, height fields, built-in shapes, fonts.
  if (!allocLists(&con->basemesh, &con->rangemesh, 2 * m->nmesh)) {
    return;
  }
  for (int i = 0; i < m->nmesh; i++) {
    kxr_uploadMesh(m, con, i);
  }
  if (!allocLists(&con->basehfield, &con->rangehfield, m->nhfield)) {
    return;
  }
  for (int i = 0; i < m->nhfield; i++) {
    kxr_uploadHField(m, con, i);
  }
  if (!allocLists(&con->basebuiltin, &con->rangebuiltin, kNumBuiltin)) {
    return;
  }
  makeBuiltin(q, con->basebuiltin);
  if (!makeFonts(con, fontscale)) {
    return;
  }
  // Lets filtering blend across the edges of cube faces, which otherwise can show as seams. The
  // extension is optional and is skipped where it is absent.
  if (GLEW_ARB_seamless_cube_map) {
    glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
  }
  // Making the framebuffers left the last one of them bound, so the target is chosen at the end.
  kxr_setBuffer(kxFB_WINDOW, con);

  // 12. Errors left over are warnings.
  for (GLenum err = glGetError(); err != GL_NO_ERROR; err = glGetError()) {
    // One glGetError call returns and clears one error flag, and several can be pending, hence the
    // loop until none is left.
    kxu_warning_i("OpenGL error 0x%x in kxr_makeContext", static_cast<int>(err));
  }
}

// Compiles two lists for a mesh: the even one from its faces, the odd one from the triangles of
// its graph. Compiling into an existing list replaces its contents, so this can be called again
// after the mesh data has changed. A bad index is an error; a context without mesh lists is
// silently ignored.
void kxr_uploadMesh(const kxModel* m, const kxrContext* con, int meshid) {
  if (meshid < 0 || meshid >= m->nmesh) {
    kxu_error_i("Invalid mesh index %d", meshid);
    return;
  }
  if (!con->basemesh || 2 * meshid + 1 >= con->rangemesh) {
    return;
  }
  // Normals use the vertex address, so there is one per vertex. The indices in mesh_face count
  // from the mesh's own first vertex, not from the start of mesh_vert.
  const float* vert = m->mesh_vert + 3 * m->mesh_vertadr[meshid];
  const float* vnorm = m->mesh_normal + 3 * m->mesh_vertadr[meshid];
  const int* face = m->mesh_face + 3 * m->mesh_faceadr[meshid];
  glNewList(con->basemesh + 2 * meshid, GL_COMPILE);
  glBegin(GL_TRIANGLES);
  for (int f = 0; f < m->mesh_facenum[meshid]; f++) {
    const int* v = face + 3 * f;
    float n[3];
    normal3(vert + 3 * v[0], vert + 3 * v[1], vert + 3 * v[2], n);
    unit3(n);
    for (int k = 0; k < 3; k++) {
      const float* vn = vnorm + 3 * v[k];
      // Smooth where the stored normal is close to the face's (within
      // about 37 degrees), flat across sharp edges.
      if (vn[0] * n[0] + vn[1] * n[1] + vn[2] * n[2] >= 0.8f) {
        // The test compares cosines: 0.8 is the cosine of about 37 degrees, taking the stored
        // normal to have unit length, as n has after unit3.
        glNormal3fv(vn);
      } else {
        glNormal3fv(n);
      }
      glVertex3fv(vert + 3 * v[k]);
    }
  }
  glEnd();
  glEndList();

  // This list is compiled even when the mesh has no graph (address below 0). It is then empty, and
  // calling it draws nothing.
  glNewList(con->basemesh + 2 * meshid + 1, GL_COMPILE);
  const int adr = m->mesh_graphadr[meshid];
  if (adr >= 0) {
    const int* g = m->mesh_graph + adr;
    const int nv = g[0], nf = g[1];
    // The graph starts with the counts nv and nf; 3 nv + 3 nf integers follow that are not needed
    // here, and then the triangles. With nv = 8 and nf = 12 they start at 2 + 24 + 36 = 62. Their
    // indices count from the mesh's first vertex.
    const int* tri = g + 2 + 3 * nv + 3 * nf;
    const float* mv = m->mesh_vert + 3 * m->mesh_vertadr[meshid];
    glBegin(GL_TRIANGLES);
    for (int f = 0; f < nf; f++) {
      const float *a = mv + 3 * tri[3 * f], *b = mv + 3 * tri[3 * f + 1],
                  *c = mv + 3 * tri[3 * f + 2];
      float n[3];
      normal3(a, b, c, n);
      unit3(n);
      // One normal for all three corners, so these triangles are shaded flat.
      glNormal3fv(n);
      glVertex3fv(a);
      glVertex3fv(b);
      glVertex3fv(c);
    }
    glEnd();
  }
  glEndList();
}

// Compiles the surface, the four walls and the bottom of a height field into one list. Calling it
// again after hfield_data has changed replaces the old shape. Index and context are checked as in
// kxr_uploadMesh.
void kxr_uploadHField(const kxModel* m, const kxrContext* con, int hfieldid) {
  if (hfieldid < 0 || hfieldid >= m->nhfield) {
    kxu_error_i("Invalid height field index %d", hfieldid);
    return;
  }
  if (!con->basehfield || hfieldid >= con->rangehfield) {
    return;
  }
  // Four sizes per field: half length in x, half length in y, the factor for the elevations and
  // the depth of the base below z = 0.
  const kxNum* size = m->hfield_size + 4 * hfieldid;
  const int nr = m->hfield_nrow[hfieldid], nc = m->hfield_ncol[hfieldid];
  const float* data = m->hfield_data + m->hfield_adr[hfieldid];
  const float sx = static_cast<float>(size[0]), sy = static_cast<float>(size[1]);
  const float sz = static_cast<float>(size[2]), base = static_cast<float>(size[3]);
  const int quads = quality(m).quads;
  // A single row or column has no cells: the point spacing (n - 1) / 2
  // would divide by zero. Such a field shows its bottom and walls at the
  // centre line only.
  auto px = [&](int j) { return nc > 1 ? (j / ((nc - 1) / 2.0f) - 1) * sx : 0.0f; };
  // Spreads the indices evenly over [-sy, sy]: with nr = 5 and sy = 2 the rows lie at -2, -1, 0,
  // 1, 2.
  auto py = [&](int i) { return nr > 1 ? (i / ((nr - 1) / 2.0f) - 1) * sy : 0.0f; };
  auto pz = [&](int i, int j) { return data[i * nc + j] * sz; };
  glNewList(con->basehfield + hfieldid, GL_COMPILE);
  glBegin(GL_TRIANGLES);
  if (nr > 1 && nc > 1) {
    for (int i = 0; i + 1 < nr; i++) {
      // The strip takes points alternately from rows i+1 and i; each new
      // point closes a triangle with the two before it, the winding
      // flipping on every second triangle so all face +z.
      float p[3][3];
      // k counts the points of this strip and starts again for each pair of rows, so no triangle
      // joins two strips. A strip over nc columns gives 2 nc - 2 triangles.
      int k = 0;
      for (int j = 0; j < nc; j++) {
        for (int r = 0; r < 2; r++) {
          const int row = r == 0 ? i + 1 : i;
          // p is a ring of the last three points: point k overwrites point k - 3, which no further
          // triangle needs.
          float* q = p[k % 3];
          q[0] = px(j), q[1] = py(row), q[2] = pz(row, j);
          if (k >= 2) {
            const float* a = p[(k - 2) % 3];
            const float* b = p[(k - 1) % 3];
            const float* c = p[k % 3];
            // For k = 2 the points are (column 0, row i+1), (column 0, row i), (column 1, row
            // i+1), counter-clockwise from above as they stand. For k = 3 they run clockwise, so
            // the last two are exchanged.
            const bool flip = k % 2 == 1;
            const float* t[3] = {a, flip ? c : b, flip ? b : c};
            float n[3];
            normal3(t[0], t[1], t[2], n);
            unit3(n);
            glNormal3fv(n);
            for (const float* v : t) {
              glVertex3fv(v);
            }
          }
          k++;
        }
      }
    }
  }
  // Side walls from -base up to the edge elevations; walls and bottom are
  // quads split into triangles, so the whole field is one primitive.
  for (int side = 0; side < 4; side++) {
    const bool alongx = side < 2;  // walls at y = -sy, +sy run along x
    const int n = alongx ? nc : nr;
    // Sides 0 to 3 are the walls at -y, +y, -x and +x: the parity of side gives the sign, and the
    // half it is in gives the axis.
    const float sgn = side % 2 ? 1.0f : -1.0f;
    glNormal3f(alongx ? 0 : sgn, alongx ? sgn : 0, 0);
    // A side with a single point along its length gets no wall, since there is no pair of points
    // to join.
    for (int j = 0; j + 1 < n; j++) {
      int j0 = j, j1 = j + 1;
      // Counter-clockwise seen from outside.
      if ((alongx && sgn > 0) || (!alongx && sgn < 0)) {
        std::swap(j0, j1);
      }
      float z0, z1, a0, a1, c;
      if (alongx) {
        // Row 0 lies at -sy and row nr - 1 at +sy, so the wall takes its top edge from the
        // outermost row and meets the surface exactly. The columns below work the same way in x.
        const int row = sgn > 0 ? nr - 1 : 0;
        z0 = pz(row, j0), z1 = pz(row, j1), a0 = px(j0), a1 = px(j1), c = py(row);
        quad({a0, c, -base}, {a1, c, -base}, {a1, c, z1}, {a0, c, z0});
      } else {
        const int col = sgn > 0 ? nc - 1 : 0;
        z0 = pz(j0, col), z1 = pz(j1, col), a0 = py(j0), a1 = py(j1), c = px(col);
        quad({c, a0, -base}, {c, a1, -base}, {c, a1, z1}, {c, a0, z0});
      }
    }
  }
  // Bottom at -base, facing down.
  glNormal3f(0, 0, -1);
  for (int i = 0; i < quads; i++) {
    for (int j = 0; j < quads; j++) {
      const float x0 = (-1 + 2.0f * i / quads) * sx, x1 = (-1 + 2.0f * (i + 1) / quads) * sx;
      const float y0 = (-1 + 2.0f * j / quads) * sy, y1 = (-1 + 2.0f * (j + 1) / quads) * sy;
      // The corners run clockwise seen from above, that is counter-clockwise from below, in
      // agreement with the normal -z.
      quad({x0, y0, -base}, {x0, y1, -base}, {x1, y1, -base}, {x1, y0, -base});
    }
  }
  glEnd();
  glEndList();
}

void kxr_uploadTexture(const kxModel* m, const kxrContext* con, int texid) {
  if (texid < 0 || texid >= m->ntex) {
    kxu_error_i("Invalid texture index %d", texid);
    return;
  }
  // A texture that has no name in this context is skipped without an error, so uploading to a
  // context made without a model does nothing.
  if (texid >= con->ntexture || !con->texture[texid]) {
    return;
  }
  const int w = m->tex_width[texid], h = m->tex_height[texid];
  const long adr = m->tex_adr[texid];
  const unsigned char* rgb = m->tex_rgb + adr;
  // Object textures use unit 1, because unit 0 has the eye-linear coordinate generation set by
  // makeShadow and these modes are kept per unit. Unit 0 is made active again on both ways out.
  glActiveTexture(GL_TEXTURE1);
  const float sp[4] = {1, 0, 0, 0}, tp[4] = {0, 1, 0, 0}, rp[4] = {0, 0, 1, 0};
  if (m->tex_type[texid] == kxTEXTURE_2D) {
    glBindTexture(GL_TEXTURE_2D, con->texture[texid]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, w, h, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    // The minifying filter reads mipmaps; without them the texture would be incomplete and not
    // applied. They must be built after the image is loaded, and again on each upload.
    glGenerateMipmap(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
  } else {
    // Six square faces +X, -X, +Y, -Y, +Z, -Z, or one image for all when
    // square. Faces past the texture's data (a height that is not six
    // widths) repeat the first; an image lower than wide holds no face.
    if (h < w) {
      glActiveTexture(GL_TEXTURE0);
      return;
    }
    glBindTexture(GL_TEXTURE_CUBE_MAP, con->texture[texid]);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    // Bytes of one face, three per pixel: 48 for w = 4. The L makes the product and the offsets
    // below long, so large images do not overflow an int.
    const long face = 3L * w * w;
    for (int i = 0; i < 6; i++) {
      // With w = 64 and h = 200, faces 0 to 2 lie fully inside the image, as 3 * 64 = 192 <= 200,
      // and the other three repeat the first. A square image has no face of its own beyond the
      // first, so all six use offset 0.
      const bool own = h != w && static_cast<long>(i + 1) * w <= h;
      glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + i, 0, GL_RGB, w, w, 0, GL_RGB, GL_UNSIGNED_BYTE,
                   rgb + (own ? i * face : 0));
    }
    glGenerateMipmap(GL_TEXTURE_CUBE_MAP);
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  }
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  // Object-linear coordinates with the planes sp, tp and rp make s = x, t = y and r = z of the
  // vertex. This is state of unit 1, not of the texture, so each upload sets the same values
  // again.
  glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
  glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
  glTexGeni(GL_R, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
  glTexGenfv(GL_S, GL_OBJECT_PLANE, sp);
  glTexGenfv(GL_T, GL_OBJECT_PLANE, tp);
  glTexGenfv(GL_R, GL_OBJECT_PLANE, rp);
  glActiveTexture(GL_TEXTURE0);
}

void kxr_setBuffer(int framebuffer, kxrContext* con) {
  if (!con->windowavailable && !con->offfbo) {
    kxu_error("No OpenGL framebuffer available");
    return;
  }
  // When only one framebuffer exists it is used whatever was asked for, without a message;
  // currentbuffer then tells which one is in effect.
  if (!con->offfbo) {
    framebuffer = kxFB_WINDOW;
  } else if (!con->windowavailable) {
    framebuffer = kxFB_OFFSCREEN;
  }
  // Any value other than kxFB_OFFSCREEN counts as the window, so currentbuffer only ever receives
  // one of the two.
  con->currentbuffer = framebuffer == kxFB_OFFSCREEN ? kxFB_OFFSCREEN : kxFB_WINDOW;
  restoreBuffer(con);
}

kxrRect kxr_maxViewport(const kxrContext* con) {
  kxrRect r = {0, 0, 0, 0};
  if (con->currentbuffer == kxFB_OFFSCREEN) {
    r.width = con->offwidth;
    r.height = con->offheight;
  } else {
    // The context does not store the window's size, so the scissor box stands in for it. OpenGL
    // sets that box to the window's size when the context is first made current; later it holds
    // whatever glScissor was last given.
    GLint box[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_SCISSOR_BOX, box);
    r.width = box[2];
    r.height = box[3];
  }
  return r;
}
