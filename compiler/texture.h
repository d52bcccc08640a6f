// Texture assets: built-in patterns (gradient, checker, flat; edge, cross
// and random marks) as 2D, cube or skybox textures, PNG files, grid images
// and six cube files. Materials need no step here.
//
// Interface (free functions over plain data):
//   kxTextureRandom rng;                 one per compilation (seeded with 123), passed to
//                                        every texture in list order; private to the
//                                        compiler, never the process-wide generator
//   kx_textureCompile(spec, rng, texture, error)
//                                        the whole compile of one texture
// Each returns true on success. On failure it returns false (the compile
// function with empty outputs) and puts the
// message text (no "Error: " prefix, no element) into error; a text starting
// with kxASSET_ENGINE_PREFIX is an engine-path error. No function throws.
#ifndef KIVARO_COMPILER_TEXTURE_H_
#define KIVARO_COMPILER_TEXTURE_H_

#include <cstddef>
#include <string>
#include <vector>

#include "kivaro.h"

// Texture keywords (type is kxTextureType of kxmodel.h).
enum kxBuiltin { kxBUILTIN_NONE = 0, kxBUILTIN_GRADIENT, kxBUILTIN_CHECKER, kxBUILTIN_FLAT };
enum kxMark { kxMARK_NONE = 0, kxMARK_EDGE, kxMARK_CROSS, kxMARK_RANDOM };

// Largest number of pixels of one texture (all faces) and of one decoded
// PNG image, checked before anything is allocated or decoded.
constexpr long long kxTEXTURE_MAXPIXEL = 1LL << 26;

// The engine's 0..32767 generator with a state of its own.
struct kxTextureRandom {
  unsigned state = 123;
  int next();  // 0 .. 32767
};

// A texture as the model file gives it (the texture element holds these).
struct kxTextureSettings {
  int type = kxTEXTURE_CUBE;
  int builtin = kxBUILTIN_NONE;  // kxBuiltin
  int mark = kxMARK_NONE;        // kxMark
  kxNum rgb1[3] = {0.8, 0.8, 0.8};
  kxNum rgb2[3] = {0.5, 0.5, 0.5};
  kxNum markrgb[3] = {0, 0, 0};
  kxNum random = 0.01;
  int width = 0, height = 0;
  std::string file;
  int gridsize[2] = {1, 1};              // rows, columns
  char gridlayout[13] = "............";  // one of ".RLUDFB" per cell, row-major
  std::string cubefiles[6];              // right, left, up, down, front, back
};

struct kxTextureSpec : kxTextureSettings {
  std::string name;  // for messages
  int id = -1;       // index in the texture list, for messages
  bool strippath = false;
  std::string texturedir;    // empty or ending in a separator
  std::string modelfiledir;  // empty or ending in a separator
};

struct kxTextureData {
  int width = 0, height = 0;       // cube and skybox: height = 6 x width (or width, one image)
  std::vector<unsigned char> rgb;  // width x height x 3 bytes, row-major
};

bool kx_textureCompile(const kxTextureSpec& spec, kxTextureRandom& rng, kxTextureData& texture,
                       std::string& error);

#endif  // KIVARO_COMPILER_TEXTURE_H_
