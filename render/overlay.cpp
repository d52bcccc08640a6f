// 2D drawing around a rendered scene (text, text boxes, rectangles, line
// plots) and pixel transfer between the window, the offscreen buffer and
// the caller's memory.
#include <algorithm>
#include <cstring>

#include "render_internal.h"

namespace kxr_internal {
namespace {

// Orthographic projection over the unit square, identity modelview, no
// depth, lighting or culling. Alpha test, fog, texturing and stencil, which
// kxr_render leaves on, are switched off too: the alpha test would discard
// every half-transparent fill.
void state2D() {
  // Nothing here is saved or restored: each drawing function that needs this state calls state2D
  // again, and kxr_render sets up its own through standardState.
  glDisable(GL_MULTISAMPLE);
  glDisable(GL_NORMALIZE);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_LIGHTING);
  glDisable(GL_COLOR_MATERIAL);
  glDisable(GL_ALPHA_TEST);
  glDisable(GL_FOG);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_CLIP_PLANE0);
  // Unit 0 comes last so that it is the active unit when the loop ends.
  for (GLenum unit : {GL_TEXTURE1, GL_TEXTURE0}) {
    glActiveTexture(unit);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_TEXTURE_CUBE_MAP);
  }
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glShadeModel(GL_FLAT);
  glDisable(GL_BLEND);
  // Set once here while blending stays off, so fillRect only has to switch blending on and off
  // around its quad.
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, 1, 0, 1, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

// Corners are in the projection in force: fractions of the viewport after state2D, near-pixel
// units inside overlayBlock.
void fillRect(float x0, float y0, float x1, float y1, float r, float g, float b, float a) {
  glEnable(GL_BLEND);
  glColor4f(r, g, b, a);
  glBegin(GL_QUADS);
  glVertex2f(x0, y0);
  glVertex2f(x1, y0);
  glVertex2f(x1, y1);
  glVertex2f(x0, y1);
  glEnd();
  glDisable(GL_BLEND);
}

// Text (already sanitised) at raster position (x, y).
void drawText(const kxrContext* con, int font, const char* txt, int n, float x, float y, float r,
              float g, float b) {
  if (font == kxFONT_SHADOW) {
    glColor4f(0, 0, 0, 0.5f);
    glRasterPos3f(x, y, 0);
    glListBase(con->basefontshadow);
    glCallLists(n, GL_UNSIGNED_BYTE, txt);
  }
  glColor4f(r, g, b, 1);
  // The raster position latches the current colour, so glColor4f has to come before it; a colour
  // set afterwards would not reach the glyphs.
  glRasterPos3f(x, y, 0);
  // Each text byte is added to the list base to pick its glyph's display list. The shadow font
  // takes its foreground glyphs from the normal font.
  glListBase(font == kxFONT_BIG ? con->basefontbig : con->basefontnormal);
  glCallLists(n, GL_UNSIGNED_BYTE, txt);
}

// One block of lines with its box at x offset o; returns the width offset
// W + 11 of a following block.
int overlayBlock(int font, int gridpos, const kxrRect& vp, const char* text, float grey, int offset,
                 const kxrContext* con) {
  char txt[kMaxText + 1];
  const int n = sanitizeText(txt, text);
  const int* widths = font == kxFONT_BIG ? con->charwidthbig : con->charwidth;
  const int h = font == kxFONT_BIG ? con->charheightbig : con->charheight;
  int lines = 1, W = 0, w = 0;
  for (int i = 0; i < n; i++) {
    if (txt[i] == '\n') {
      lines++;
      w = 0;
    } else {
      // The cast keeps bytes above 127 from becoming negative indices where char is signed.
      w += widths[static_cast<unsigned char>(txt[i])];
      W = std::max(W, w);
    }
  }
  // Lines are 5 pixels apart: two lines of height 13 give H = 2 * 13 + 5 = 31.
  const int H = lines * h + (lines - 1) * 5;
  const bool left = gridpos == kxGRID_TOPLEFT || gridpos == kxGRID_BOTTOMLEFT;
  const bool top = gridpos == kxGRID_TOPLEFT || gridpos == kxGRID_TOPRIGHT;
  // The margin is 5 pixels at the left edge and 6 at the right. With vp.left 0, width 800, W 100
  // and offset 0, a right-hand box starts at 800 - 113 - 6 = 681 and ends at 794.
  const int x = left ? vp.left + offset + 5 : vp.left + vp.width - offset - (W + 13) - 6;
  const int y = top ? vp.bottom + vp.height - (H + 5) - 6 : vp.bottom + 5;
  glViewport(x, y, W + 13, H + 5);
  // Replaces the unit square of state2D with units of about one pixel, so that the measured text
  // widths fit the box.
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, W + 12, 0, H + 4, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  fillRect(0, 0, static_cast<float>(W + 12), static_cast<float>(H + 4), 0, 0, 0, 0.5f);
  // Position of the first line, counted down from the top. With H = 31 and h = 13 the lines sit at
  // 22 and 4; the last one always lands at 4.
  float ly = static_cast<float>(H + 4 - h);
  // The bound includes n so that the passes match the counted lines, also for empty text or a
  // trailing newline. An empty line draws nothing but still moves ly down.
  for (int start = 0; start <= n;) {
    int end = start;
    while (end < n && txt[end] != '\n') {
      end++;
    }
    if (end > start) {
      drawText(con, font, txt + start, end - start, 3, ly, grey, grey, grey);
    }
    ly -= h + 5;
    start = end + 1;
  }
  return W + 11;
}

bool blitAvailable() {
  return glBlitFramebuffer != nullptr;
}

}  // namespace
}  // namespace kxr_internal

using namespace kxr_internal;

void kxr_readPixels(unsigned char* rgb, float* depth, kxrRect viewport, const kxrContext* con) {
  if (!rgb && !depth) {
    return;
  }
  const kxrRect& v = viewport;
  if (con->currentbuffer == kxFB_OFFSCREEN && con->offfbo) {
    if (con->offsamples && con->offfbo_r) {
      // Returns before any binding has changed, leaving the caller's arrays untouched.
      if (!blitAvailable()) {
        return;
      }
      glBindFramebuffer(GL_READ_FRAMEBUFFER, con->offfbo);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, con->offfbo_r);
      const GLbitfield mask = (rgb ? GL_COLOR_BUFFER_BIT : 0) | (depth ? GL_DEPTH_BUFFER_BIT : 0);
      // glReadPixels cannot read a multisampled framebuffer, so the samples are first resolved
      // into offfbo_r. Source and destination rectangles are the same because a resolve may not
      // scale.
      glBlitFramebuffer(v.left, v.bottom, v.left + v.width, v.bottom + v.height, v.left, v.bottom,
                        v.left + v.width, v.bottom + v.height, mask, GL_NEAREST);
      glBindFramebuffer(GL_READ_FRAMEBUFFER, con->offfbo_r);
    } else {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, con->offfbo);
    }
    glReadBuffer(GL_COLOR_ATTACHMENT0);
  }
  if (rgb) {
    // Rows arrive bottom first, and their spacing follows the GL_PACK_ALIGNMENT in force: with an
    // alignment of 4, a row 5 pixels wide takes 16 bytes, not 15.
    glReadPixels(v.left, v.bottom, v.width, v.height, GL_RGB, GL_UNSIGNED_BYTE, rgb);
  }
  if (depth) {
    glReadPixels(v.left, v.bottom, v.width, v.height, GL_DEPTH_COMPONENT, GL_FLOAT, depth);
  }
  restoreBuffer(con);
}

void kxr_drawPixels(const unsigned char* rgb, const float* depth, kxrRect viewport,
                    const kxrContext* con) {
  (void)con;
  // Takes window coordinates directly, so the current matrices and viewport do not move the image.
  glWindowPos2i(viewport.left, viewport.bottom);
  if (rgb) {
    glDrawPixels(viewport.width, viewport.height, GL_RGB, GL_UNSIGNED_BYTE, rgb);
  }
  if (depth) {
    // Depth only: every fragment passes and writes its depth.
    GLint func = GL_LESS;
    glGetIntegerv(GL_DEPTH_FUNC, &func);
    const GLboolean test = glIsEnabled(GL_DEPTH_TEST);
    // With the depth test disabled GL writes no depth at all, so it is enabled even though
    // GL_ALWAYS rejects nothing.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_ALWAYS);
    glDepthMask(GL_TRUE);
    // Depth pixels also produce fragments in the current raster colour; the mask keeps them out of
    // the image.
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glDrawPixels(viewport.width, viewport.height, GL_DEPTH_COMPONENT, GL_FLOAT, depth);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthFunc(static_cast<GLenum>(func));
    if (!test) {
      glDisable(GL_DEPTH_TEST);
    }
  }
}

// The current buffer is the source: offscreen copies to the window, otherwise the window copies to
// the offscreen buffer.
void kxr_blitBuffer(kxrRect src, kxrRect dst, int flg_color, int flg_depth, const kxrContext* con) {
  if (!con->windowavailable || !con->offfbo || !blitAvailable() || (!flg_color && !flg_depth)) {
    return;
  }
  const GLbitfield mask =
      (flg_color ? GL_COLOR_BUFFER_BIT : 0) | (flg_depth ? GL_DEPTH_BUFFER_BIT : 0);
  const bool same = src.width == dst.width && src.height == dst.height;
  // GL rejects a linear filter when depth is in the mask, so only a scaled, colour-only copy is
  // smoothed, such as 800 x 600 to 400 x 300.
  const GLenum filter = flg_depth || same ? GL_NEAREST : GL_LINEAR;
  const GLenum window = con->windowdoublebuffer ? GL_BACK : GL_FRONT;
  auto blit = [mask](const kxrRect& a, const kxrRect& b, GLenum f) {
    glBlitFramebuffer(a.left, a.bottom, a.left + a.width, a.bottom + a.height, b.left, b.bottom,
                      b.left + b.width, b.bottom + b.height, mask, f);
  };
  if (con->currentbuffer == kxFB_OFFSCREEN) {
    GLuint from = con->offfbo;
    // A multisampled source cannot be scaled while it is resolved, so it is resolved in place at
    // src first and the second blit does the scaling.
    if (con->offsamples && con->offfbo_r) {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, con->offfbo);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, con->offfbo_r);
      blit(src, src, GL_NEAREST);
      from = con->offfbo_r;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDrawBuffer(window);
    blit(src, dst, filter);
  } else {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(window);
    // The reverse route: scaling goes into the single-sample buffer, then an equal-sized copy
    // fills the multisampled one.
    if (con->offsamples && con->offfbo_r) {
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, con->offfbo_r);
      blit(src, dst, filter);
      glBindFramebuffer(GL_READ_FRAMEBUFFER, con->offfbo_r);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, con->offfbo);
      blit(dst, dst, GL_NEAREST);
    } else {
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, con->offfbo);
      blit(src, dst, filter);
    }
  }
  restoreBuffer(con);
}

// Position (x, y) is a fraction of the viewport already set, which this function leaves alone.
void kxr_text(int font, const char* txt, const kxrContext* con, float x, float y, float r, float g,
              float b) {
  if (!con->basefontnormal || !txt) {
    return;
  }
  char buf[kMaxText + 1];
  int n = sanitizeText(buf, txt);
  // A newline has no glyph here: it draws as '?' like other control bytes.
  for (int i = 0; i < n; i++) {
    buf[i] = buf[i] == '\n' ? '?' : buf[i];
  }
  state2D();
  drawText(con, font, buf, n, x, y, r, g, b);
}

void kxr_overlay(int font, int gridpos, kxrRect viewport, const char* overlay, const char* overlay2,
                 const kxrContext* con) {
  if (!con->basefontnormal || !overlay) {
    return;
  }
  state2D();
  const bool left = gridpos == kxGRID_TOPLEFT || gridpos == kxGRID_BOTTOMLEFT;
  if (!overlay2 || !overlay2[0]) {
    overlayBlock(font, gridpos, viewport, overlay, 1, 0, con);
  } else if (left) {
    // The block nearest the edge is drawn first and its return value shifts the other. Swapping
    // the order on the right keeps overlay to the left of overlay2 in all corners.
    const int o = overlayBlock(font, gridpos, viewport, overlay, 0.7f, 0, con);
    overlayBlock(font, gridpos, viewport, overlay2, 1, o, con);
  } else {
    const int o = overlayBlock(font, gridpos, viewport, overlay2, 1, 0, con);
    overlayBlock(font, gridpos, viewport, overlay, 0.7f, o, con);
  }
  // overlayBlock has shrunk the viewport to its own box.
  glViewport(viewport.left, viewport.bottom, viewport.width, viewport.height);
}

void kxr_rectangle(kxrRect viewport, float r, float g, float b, float a) {
  state2D();
  glViewport(viewport.left, viewport.bottom, viewport.width, viewport.height);
  fillRect(0, 0, 1, 1, r, g, b, a);
}

// The points of all lines lie one after another in data as x, y pairs; rgb holds three floats per
// line.
void kxr_lines(kxrRect viewport, int nline, const float* rgb, const int* npoint,
               const kxNum* data) {
  state2D();
  glViewport(viewport.left, viewport.bottom, viewport.width, viewport.height);
  // Vertical margin equal in pixels to the horizontal 0.02: at 400 x 200, c is 0.04 and both
  // margins are 8 pixels.
  const double c = viewport.height > 0 ? 0.02 * viewport.width / viewport.height : 0.02;
  fillRect(0, 0, 1, 1, 0.5f, 0.5f, 0.5f, 0.5f);
  fillRect(0.02f, static_cast<float>(c), 0.98f, static_cast<float>(1 - c), 0, 0, 0, 0.7f);
  if (nline <= 0 || !npoint || !data || !rgb) {
    return;
  }
  double xmin = 1e300, xmax = -1e300, ymin = 1e300, ymax = -1e300;
  long total = 0;
  for (int i = 0; i < nline; i++) {
    total += std::max(0, npoint[i]);
  }
  for (long k = 0; k < total; k++) {
    xmin = std::min(xmin, data[2 * k]);
    xmax = std::max(xmax, data[2 * k]);
    ymin = std::min(ymin, data[2 * k + 1]);
    ymax = std::max(ymax, data[2 * k + 1]);
  }
  // Without points the limits still hold their starting values, with xmin above xmax.
  if (total == 0) {
    return;
  }
  // Pads the data range to roughly meet the inner rectangle: x from 0 to 10 is shown from -0.2 to
  // 10.2. The 1e-10 floor keeps the padding above zero when all values are equal.
  const double t = 0.02 * std::max(1e-10, xmax - xmin);
  const double u = c * std::max(1e-10, ymax - ymin);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(xmin - t, xmax + t, ymin - u, ymax + u, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLineWidth(3);
  const kxNum* p = data;
  for (int i = 0; i < nline; i++) {
    // Clamped as in the total above, so a negative count neither draws nor moves p backwards.
    const int np = std::max(0, npoint[i]);
    glColor4f(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 1);
    glBegin(GL_LINE_STRIP);
    for (int k = 0; k < np; k++) {
      glVertex2d(p[2 * k], p[2 * k + 1]);
    }
    glEnd();
    p += 2 * np;
  }
  glLineWidth(1);
}

void kxr_finish(void) {
  glFinish();
}

// Reading an error also clears it, so a second call does not report the same occurrence; 0 means
// none was recorded.
int kxr_getError(void) {
  return static_cast<int>(glGetError());
}
