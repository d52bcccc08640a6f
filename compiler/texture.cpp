// Texture assets: built-in gradient, checker and flat patterns with edge,
// cross and random marks, as 2D textures or as six square faces (cube and
// skybox: right, left, up, down, front, back = +X, -X, +Y, -Y, +Z, -Z);
// PNG files, grid images and six cube files.
#include "texture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "asset_file.h"
#include "random.h"

int kxTextureRandom::next() {
  return kx_randState(&state);
}

namespace {

struct Rgb {
  unsigned char c[3];
};

// value x 255, truncated; out-of-range and NaN values are clamped first, so
// that the conversion to a byte is always defined.
unsigned char toByte(kxNum value) {
  const kxNum x = value * 255;
  if (!(x > 0)) {
    return 0;
  }
  return x >= 255 ? 255 : static_cast<unsigned char>(x);
}

Rgb colour(const kxNum rgb[3]) {
  return Rgb{{toByte(rgb[0]), toByte(rgb[1]), toByte(rgb[2])}};
}

// Blend(x): y = x / sqrt(x^2 + 1), t = clamp((sqrt(2) y + 1) / 2, 0, 1),
// colour = (1 - t) rgb1 + t rgb2: rgb1 at x = -1 (t = 0), rgb2 at x = 1.
Rgb blend(const kxTextureSpec& spec, kxNum x) {
  const kxNum y = x / std::sqrt(x * x + 1);
  const kxNum t = std::min(1.0, std::max(0.0, (std::sqrt(2.0) * y + 1) / 2));
  kxNum mix[3];
  for (int k = 0; k < 3; k++) {
    mix[k] = (1 - t) * spec.rgb1[k] + t * spec.rgb2[k];
  }
  return colour(mix);
}

// Coordinate in [-1, 1] of pixel index i of n: 2 i / (n - 1) - 1; the one
// pixel of a line of length 1 sits at the centre.
kxNum unit(int i, int n) {
  return n > 1 ? 2.0 * i / (n - 1) - 1 : 0.0;
}

class Image {
 public:
  explicit Image(kxTextureData& tex) : tex_(tex) {}
  void set(int row, int col, Rgb c) {
    unsigned char* p = &tex_.rgb[3 * (static_cast<std::size_t>(row) * tex_.width + col)];
    p[0] = c.c[0];
    p[1] = c.c[1];
    p[2] = c.c[2];
  }

 private:
  kxTextureData& tex_;
};

// Pixels of a w x h block starting at row r0: top-left and bottom-right
// quadrants (split at row h/2 and column w/2) a, the other two b.
void checker(Image& img, int r0, int w, int h, Rgb a, Rgb b) {
  for (int i = 0; i < h; i++) {
    for (int j = 0; j < w; j++) {
      img.set(r0 + i, j, (i < h / 2) == (j < w / 2) ? a : b);
    }
  }
}

void fill(Image& img, int r0, int w, int h, Rgb c) {
  for (int i = 0; i < h; i++) {
    for (int j = 0; j < w; j++) {
      img.set(r0 + i, j, c);
    }
  }
}

void marks(const kxTextureSpec& spec, kxTextureRandom& rng, kxTextureData& tex, int nface,
           int side) {
  Image img(tex);
  const Rgb cm = colour(spec.markrgb);
  const int w = tex.width;
  for (int f = 0; f < nface; f++) {
    const int r0 = f * side;
    if (spec.mark == kxMARK_EDGE) {
      for (int i = 0; i < side; i++) {
        img.set(r0 + i, 0, cm);
        img.set(r0 + i, w - 1, cm);
      }
      for (int j = 0; j < w; j++) {
        img.set(r0, j, cm);
        img.set(r0 + side - 1, j, cm);
      }
    } else if (spec.mark == kxMARK_CROSS) {
      for (int i = 0; i < side; i++) {
        img.set(r0 + i, w / 2, cm);
      }
      for (int j = 0; j < w; j++) {
        img.set(r0 + side / 2, j, cm);
      }
    }
  }
  // One draw per pixel of the whole image, in row-major order.
  if (spec.mark == kxMARK_RANDOM && spec.random > 0) {
    const kxNum threshold = spec.random * kxRAND_MAX;
    for (int i = 0; i < tex.height; i++) {
      for (int j = 0; j < w; j++) {
        if (rng.next() < threshold) {
          img.set(i, j, cm);
        }
      }
    }
  }
}

void builtin2D(const kxTextureSpec& spec, kxTextureData& tex) {
  Image img(tex);
  const int w = tex.width, h = tex.height;
  const Rgb c1 = colour(spec.rgb1), c2 = colour(spec.rgb2);
  switch (spec.builtin) {
    case kxBUILTIN_GRADIENT:
      // Radial: Blend(2 r - 1) with r the distance from the centre in
      // coordinates of [-1, 1] across the image.
      for (int i = 0; i < h; i++) {
        for (int j = 0; j < w; j++) {
          const kxNum u = unit(j, w), v = -unit(i, h);
          img.set(i, j, blend(spec, 2 * std::sqrt(u * u + v * v) - 1));
        }
      }
      break;
    case kxBUILTIN_CHECKER:
      checker(img, 0, w, h, c1, c2);
      break;
    default:
      fill(img, 0, w, h, c1);
      break;
  }
}

// Faces in the order right, left, up, down, front, back.
void builtinCube(const kxTextureSpec& spec, kxTextureData& tex) {
  Image img(tex);
  const int w = tex.width;
  const Rgb c1 = colour(spec.rgb1), c2 = colour(spec.rgb2);
  const kxNum halfpi = std::acos(-1.0) / 2;
  for (int f = 0; f < 6; f++) {
    const int r0 = f * w;
    switch (spec.builtin) {
      case kxBUILTIN_GRADIENT:
        // Elevation of the direction (u, 1, v) through the face pixel:
        // asin(v / d) on the side faces; on the up and down faces
        // F = 1 - acos(1 / d) / (pi / 2), the angle from the pole.
        for (int i = 0; i < w; i++) {
          for (int j = 0; j < w; j++) {
            const kxNum u = unit(j, w), v = -unit(i, w);
            const kxNum d = std::sqrt(u * u + 1 + v * v);
            kxNum x;
            if (f == 2 || f == 3) {
              const kxNum F = 1 - std::acos(1 / d) / halfpi;
              x = f == 2 ? F : -F;
            } else {
              x = std::asin(v / d) / halfpi;
            }
            img.set(r0 + i, j, blend(spec, x));
          }
        }
        break;
      case kxBUILTIN_CHECKER:
        checker(img, r0, w, w, f < 4 ? c1 : c2, f < 4 ? c2 : c1);
        break;
      default:
        fill(img, r0, w, w, f == 3 ? c2 : c1);
        break;
    }
  }
}

bool tooLarge(const kxTextureSpec& spec, std::string& error) {
  kx_assetFormat(error, "texture '%s' (id %d) has more than %lld pixels", spec.name.c_str(),
                 spec.id, kxTEXTURE_MAXPIXEL);
  return false;
}

// Sizes tex to w x h zeroed pixels, unless that is more than a texture may hold.
bool allocate(const kxTextureSpec& spec, kxTextureData& tex, long long w, long long h,
              std::string& error) {
  if (w * h > kxTEXTURE_MAXPIXEL) {
    return tooLarge(spec, error);
  }
  tex.width = static_cast<int>(w);
  tex.height = static_cast<int>(h);
  try {
    tex.rgb.assign(3 * static_cast<std::size_t>(tex.width) * tex.height, 0);
  } catch (const std::bad_alloc&) {
    return kx_assetNoMemory(error);
  }
  return true;
}

std::string texturePath(const kxTextureSpec& spec, const std::string& file) {
  return kx_assetPath(spec.strippath ? kx_assetStripPath(file) : file, spec.texturedir,
                      spec.modelfiledir);
}

// Loads one PNG as RGB; decoder texts go into the texture message.
bool loadRGB(const kxTextureSpec& spec, const std::string& file, std::vector<unsigned char>& rgb,
             int& w, int& h, std::string& error) {
  std::string text;
  if (!kx_assetLoadPNG(texturePath(spec, file), false, kxTEXTURE_MAXPIXEL, rgb, w, h, text)) {
    if (text.rfind(kxASSET_ENGINE_PREFIX, 0) == 0) {
      error = text;
    } else {
      kx_assetFormat(error, "PNG file load error '%s' in texture id = %d", text.c_str(), spec.id);
    }
    return false;
  }
  if (w < 1 || h < 1) {
    kx_assetFormat(error, "Empty PNG file in texture '%s' (id %d)", file.c_str(), spec.id);
    return false;
  }
  return true;
}

// Copies a side x side block of src (width srcw) at (row, col) into face f.
void copyFace(kxTextureData& tex, int f, const std::vector<unsigned char>& src, int srcw, int row,
              int col, int side) {
  for (int i = 0; i < side; i++) {
    const unsigned char* from = &src[3 * ((static_cast<std::size_t>(row) + i) * srcw + col)];
    unsigned char* to = &tex.rgb[3 * (static_cast<std::size_t>(f) * side + i) * side];
    std::copy(from, from + 3 * side, to);
  }
}

void fillMissing(const kxTextureSpec& spec, kxTextureData& tex, const bool filled[6]) {
  Image img(tex);
  for (int f = 0; f < 6; f++) {
    if (!filled[f]) {
      fill(img, f * tex.width, tex.width, tex.width, colour(spec.rgb1));
    }
  }
}

bool loadGrid(const kxTextureSpec& spec, kxTextureData& tex, std::string& error) {
  const int rows = spec.gridsize[0], cols = spec.gridsize[1];
  if (rows < 1 || cols < 1 || rows * cols > 12) {
    kx_assetFormat(error,
                   "gridsize must be non-zero and no more than 12 squares in texture '%s' (id %d)",
                   spec.name.c_str(), spec.id);
    return false;
  }
  std::vector<unsigned char> image;
  int w = 0, h = 0;
  if (!loadRGB(spec, spec.file, image, w, h, error)) {
    return false;
  }
  if (w % cols || h % rows || w / cols != h / rows) {
    kx_assetFormat(error, "PNG size must be integer multiple of gridsize in texture '%s' (id %d)",
                   spec.name.c_str(), spec.id);
    return false;
  }
  if (rows == 1 && cols == 1) {
    tex.width = tex.height = w;
    tex.rgb.swap(image);
    return true;
  }
  const int side = w / cols;
  if (!allocate(spec, tex, side, 6LL * side, error)) {
    return false;
  }
  static const char kFaces[] = "RLUDFB";
  bool filled[6] = {false, false, false, false, false, false};
  const int nlayout = static_cast<int>(strnlen(spec.gridlayout, sizeof(spec.gridlayout)));
  for (int cell = 0; cell < rows * cols; cell++) {
    // A layout shorter than the grid leaves the remaining cells unused.
    const char symbol = cell < nlayout ? spec.gridlayout[cell] : '.';
    if (symbol == '.') {
      continue;
    }
    const char* at = symbol ? std::strchr(kFaces, symbol) : nullptr;
    if (!at) {
      kx_assetFormat(error, "gridlayout symbol is not among '.RLUDFB' in texture '%s' (id %d)",
                     spec.name.c_str(), spec.id);
      return false;
    }
    const int f = static_cast<int>(at - kFaces);
    copyFace(tex, f, image, w, (cell / cols) * side, (cell % cols) * side, side);
    filled[f] = true;
  }
  fillMissing(spec, tex, filled);
  return true;
}

bool loadCubeFiles(const kxTextureSpec& spec, kxTextureData& tex, std::string& error) {
  bool filled[6] = {false, false, false, false, false, false};
  for (int f = 0; f < 6; f++) {
    const std::string& file = spec.cubefiles[f];
    if (file.empty()) {
      continue;
    }
    std::vector<unsigned char> image;
    int w = 0, h = 0;
    if (!loadRGB(spec, file, image, w, h, error)) {
      return false;
    }
    if (w != h) {
      kx_assetFormat(error, "Non-square PNG file '%s' in cube or skybox id %d", file.c_str(),
                     spec.id);
      return false;
    }
    if (tex.rgb.empty()) {
      if (!allocate(spec, tex, w, 6LL * w, error)) {
        return false;
      }
    } else if (w != tex.width) {
      kx_assetFormat(error, "PNG file '%s' has incompatible size in texture id %d", file.c_str(),
                     spec.id);
      return false;
    }
    copyFace(tex, f, image, w, 0, 0, w);
    filled[f] = true;
  }
  if (!tex.rgb.empty()) {
    fillMissing(spec, tex, filled);
  }
  return true;
}

bool compileTexture(const kxTextureSpec& spec, kxTextureRandom& rng, kxTextureData& tex,
                    std::string& error) {
  tex = kxTextureData();
  const bool cube = spec.type == kxTEXTURE_CUBE || spec.type == kxTEXTURE_SKYBOX;
  if (spec.builtin != kxBUILTIN_NONE) {
    if (spec.width < 1 || spec.height < 1) {
      kx_assetFormat(error, "Invalid width or height of builtin texture '%s' (id %d)",
                     spec.name.c_str(), spec.id);
      return false;
    }
    const long long w = spec.width, h = cube ? 6LL * spec.width : spec.height;
    if (!allocate(spec, tex, w, h, error)) {
      return false;
    }
    if (cube) {
      builtinCube(spec, tex);
      marks(spec, rng, tex, 6, tex.width);
    } else {
      builtin2D(spec, tex);
      marks(spec, rng, tex, 1, tex.height);
    }
  } else if (!spec.file.empty()) {
    if (!cube) {
      int w = 0, h = 0;
      if (!loadRGB(spec, spec.file, tex.rgb, w, h, error)) {
        return false;
      }
      tex.width = w;
      tex.height = h;
    } else if (!loadGrid(spec, tex, error)) {
      return false;
    }
  } else if (!cube) {
    kx_assetFormat(error, "Cannot load 2D texture from separate files, texture '%s' (id %d)",
                   spec.name.c_str(), spec.id);
    return false;
  } else {
    bool any = false;
    for (const std::string& f : spec.cubefiles) {
      any = any || !f.empty();
    }
    if (!any) {
      kx_assetFormat(error, "No cubefiles defined in cube or skybox texture '%s' (id %d)",
                     spec.name.c_str(), spec.id);
      return false;
    }
    if (!loadCubeFiles(spec, tex, error)) {
      return false;
    }
  }
  if (tex.rgb.empty()) {
    kx_assetFormat(error, "texture '%s' (id %d) was not specified", spec.name.c_str(), spec.id);
    return false;
  }
  return true;
}

}  // namespace

bool kx_textureCompile(const kxTextureSpec& spec, kxTextureRandom& rng, kxTextureData& tex,
                       std::string& error) {
  return kx_assetCompile(tex, error, [&](kxTextureData& out, std::string& err) {
    return compileTexture(spec, rng, out, err);
  });
}
