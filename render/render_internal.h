// Internal helpers of the renderer shared by the context, scene and overlay
// files.
#ifndef KIVARO_RENDER_RENDER_INTERNAL_H_
#define KIVARO_RENDER_RENDER_INTERNAL_H_

#include <GL/glew.h>

#include "kivaro.h"

namespace kxr_internal {

// Built-in display lists, relative to basebuiltin.
enum Builtin {
  kSphere = 0,
  kSphereTop,
  kSphereBottom,
  kCylinder,
  kCylinderOpen,
  kBox,
  kCone,
  kNumBuiltin
};

// Bounds of the tessellation settings a model may ask for; beyond them the
// lists would take unbounded memory or time to build.
constexpr int kMinSlices = 3, kMaxSlices = 256;
constexpr int kMinStacks = 2, kMaxStacks = 256;
constexpr int kMinQuads = 1, kMaxQuads = 256;
constexpr int kMaxShadowSize = 16384;
constexpr int kMaxPlaneCells = 1000;  // cells of a plane grid along each axis

// Longest text drawn by kxr_text, a label or one overlay.
constexpr int kMaxText = 500;

// Number of glewInit calls made by this process (for tests).
int glewInitCount();

// Text with every byte outside 32..126 replaced by '?', cut at kMaxText
// characters; returns the length.
int sanitizeText(char out[kMaxText + 1], const char* txt);

// Bind the current buffer's draw and read buffers again.
void restoreBuffer(const kxrContext* con);

}  // namespace kxr_internal

#endif  // KIVARO_RENDER_RENDER_INTERNAL_H_
