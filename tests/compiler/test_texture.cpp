// Textures: pixels of every built-in pattern and mark, 2D and cube layouts,
// PNG files, grid images and cube files, the private generator, errors.
#include <gtest/gtest.h>

#include <cstdio>

#include "compiler/asset_files.h"
#include "random.h"
#include "texture.h"

namespace {

using kxtest::Bytes;
using kxtest::ScratchDir;

// Channels are int rather than bytes, so a failing test prints 127 and not a character, and
// computed values such as 10 * cellOfFace[f] fit in braces without a narrowing error.
struct Px {
  int r, g, b;
  bool operator==(const Px& o) const { return r == o.r && g == o.g && b == o.b; }
};

// GoogleTest finds this by argument lookup and uses it to show both pixels when a comparison
// fails.
std::ostream& operator<<(std::ostream& os, const Px& p) {
  return os << "(" << p.r << "," << p.g << "," << p.b << ")";
}

// The mean of red and blue is 127.5 per channel; kHalf expects it cut to 127, not rounded up to
// 128.
const Px kRed{255, 0, 0}, kBlue{0, 0, 255}, kGreen{0, 255, 0}, kHalf{127, 0, 127};

// Pixels are stored row by row, three bytes each, so row 2, column 1 of a texture 5 wide starts at
// byte 3 * (2 * 5 + 1) = 33. Cube faces are stacked downwards, hence callers pass face * width +
// row. The indices are not range-checked here, so tests assert the size first where a wrong one
// would read out of bounds.
Px pixel(const kxTextureData& tex, int row, int col) {
  const unsigned char* p = &tex.rgb[3 * (static_cast<size_t>(row) * tex.width + col)];
  return Px{p[0], p[1], p[2]};
}

// Every colour is a different pure channel: red for rgb1, blue for rgb2, green for marks, so a
// pixel shows which one produced it. The name and id reappear in the expected error texts. Fields
// not set here, such as mark, keep the defaults of kxTextureSpec.
kxTextureSpec builtin(int type, int builtin, int w, int h) {
  kxTextureSpec spec;
  spec.name = "tex";
  spec.id = 3;
  spec.type = type;
  spec.builtin = builtin;
  spec.width = w;
  spec.height = h;
  const kxNum red[3] = {1, 0, 0}, blue[3] = {0, 0, 1}, green[3] = {0, 1, 0};
  for (int k = 0; k < 3; k++) {
    spec.rgb1[k] = red[k];
    spec.rgb2[k] = blue[k];
    spec.markrgb[k] = green[k];
  }
  return spec;
}

// Each call starts a new generator, so random marks begin at the start of the sequence every time.
// A test that needs the sequence to continue across textures must call kx_textureCompile itself.
kxTextureData compile(const kxTextureSpec& spec) {
  kxTextureRandom rng;
  kxTextureData tex;
  std::string error;
  // ASSERT_TRUE would not compile in a function that returns a value, so after a failure the
  // caller still receives whatever tex holds.
  EXPECT_TRUE(kx_textureCompile(spec, rng, tex, error)) << error;
  return tex;
}

TEST(Texture, Builtin2DPatterns) {
  kxTextureData tex = compile(builtin(kxTEXTURE_2D, kxBUILTIN_CHECKER, 4, 4));
  ASSERT_EQ(tex.rgb.size(), 48u);
  EXPECT_EQ(pixel(tex, 0, 0), kRed);
  EXPECT_EQ(pixel(tex, 3, 3), kRed);
  EXPECT_EQ(pixel(tex, 0, 3), kBlue);
  EXPECT_EQ(pixel(tex, 3, 0), kBlue);
  EXPECT_EQ(pixel(tex, 1, 2), kBlue);

  tex = compile(builtin(kxTEXTURE_2D, kxBUILTIN_FLAT, 3, 2));
  for (int i = 0; i < 2; i++) {
    for (int j = 0; j < 3; j++) {
      EXPECT_EQ(pixel(tex, i, j), kRed);
    }
  }

  // Radial gradient: rgb1 at the centre (Blend(-1)), rgb2 at the corners
  // (Blend(2 sqrt 2 - 1) saturates), the mean at r = 1/2 (Blend(0)).
  tex = compile(builtin(kxTEXTURE_2D, kxBUILTIN_GRADIENT, 5, 5));
  EXPECT_EQ(pixel(tex, 2, 2), kRed);
  EXPECT_EQ(pixel(tex, 0, 0), kBlue);
  EXPECT_EQ(pixel(tex, 4, 4), kBlue);
  // Column 1 of 5 maps to 2 * 1 / (5 - 1) - 1 = -1/2.
  EXPECT_EQ(pixel(tex, 2, 1), kHalf);  // u = -1/2, v = 0

  // Lines of one pixel sit at the centre, with no division by zero.
  tex = compile(builtin(kxTEXTURE_2D, kxBUILTIN_GRADIENT, 1, 3));
  // The single column has u = 0 and row 0 has v = -1, so r = 1 and the blend reaches rgb2 exactly;
  // row 1 has r = 0.
  EXPECT_EQ(pixel(tex, 0, 0), kBlue);
  EXPECT_EQ(pixel(tex, 1, 0), kRed);
  tex = compile(builtin(kxTEXTURE_2D, kxBUILTIN_GRADIENT, 3, 1));
  EXPECT_EQ(pixel(tex, 0, 1), kRed);
  EXPECT_EQ(pixel(tex, 0, 2), kBlue);
  tex = compile(builtin(kxTEXTURE_2D, kxBUILTIN_GRADIENT, 1, 1));
  EXPECT_EQ(pixel(tex, 0, 0), kRed);
}

TEST(Texture, BuiltinCubeFaces) {
  for (int type : {kxTEXTURE_CUBE, kxTEXTURE_SKYBOX}) {
    const int w = 5;
    // Cube types ignore the given height: both 999 and the 1 used further down give six faces of w
    // rows.
    kxTextureData tex = compile(builtin(type, kxBUILTIN_FLAT, w, 999));
    ASSERT_EQ(tex.width, w);
    ASSERT_EQ(tex.height, 6 * w);
    for (int f = 0; f < 6; f++) {
      EXPECT_EQ(pixel(tex, f * w + 2, 3), f == 3 ? kBlue : kRed) << f;  // down face rgb2
    }

    tex = compile(builtin(type, kxBUILTIN_CHECKER, 4, 1));
    for (int f = 0; f < 6; f++) {
      EXPECT_EQ(pixel(tex, 4 * f, 0), f < 4 ? kRed : kBlue) << f;  // front, back swapped
      EXPECT_EQ(pixel(tex, 4 * f, 3), f < 4 ? kBlue : kRed) << f;
    }

    // Face centres look along the axes: up at the pole (rgb2), down at the
    // other pole (rgb1), the four sides at the horizon (the mean).
    tex = compile(builtin(type, kxBUILTIN_GRADIENT, w, 1));
    for (int f = 0; f < 6; f++) {
      // The odd width gives each face a pixel exactly at its centre, index 2 of 0 to 4, where the
      // direction lies on an axis.
      EXPECT_EQ(pixel(tex, f * w + 2, 2), f == 2 ? kBlue : f == 3 ? kRed : kHalf) << f;
    }
  }
}

TEST(Texture, EdgeAndCrossMarks) {
  kxTextureSpec spec = builtin(kxTEXTURE_2D, kxBUILTIN_FLAT, 5, 4);
  spec.mark = kxMARK_EDGE;
  kxTextureData tex = compile(spec);
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 5; j++) {
      // The border is one pixel thick on all four sides; the flat red pattern beneath makes a
      // stray mark visible.
      const bool edge = i == 0 || i == 3 || j == 0 || j == 4;
      EXPECT_EQ(pixel(tex, i, j), edge ? kGreen : kRed) << i << j;
    }
  }
  spec.mark = kxMARK_CROSS;
  tex = compile(spec);
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 5; j++) {
      // The cross passes through height / 2 and width / 2 in integer division: 4 / 2 and 5 / 2 are
      // both 2, so with an even height the bar lies below the middle.
      EXPECT_EQ(pixel(tex, i, j), i == 2 || j == 2 ? kGreen : kRed) << i << j;
    }
  }
  // Cubes mark every face.
  spec = builtin(kxTEXTURE_CUBE, kxBUILTIN_FLAT, 3, 1);
  spec.mark = kxMARK_CROSS;
  tex = compile(spec);
  for (int f = 0; f < 6; f++) {
    EXPECT_EQ(pixel(tex, 3 * f + 1, 0), kGreen);
    EXPECT_EQ(pixel(tex, 3 * f, 1), kGreen);
    // The corner is off both bars of the cross and must keep the colour of its face.
    EXPECT_EQ(pixel(tex, 3 * f, 0), f == 3 ? kBlue : kRed);
  }
}

// Random marks draw once per pixel from the engine's generator seeded with
// 123, on a state of their own: the process-wide sequence is untouched.
TEST(Texture, RandomMarksUseAPrivateGenerator) {
  kxTextureSpec spec = builtin(kxTEXTURE_2D, kxBUILTIN_FLAT, 8, 6);
  spec.mark = kxMARK_RANDOM;
  spec.random = 0.5;

  // The expected marks come from the global generator under the same seed: 96 draws, 48 for each
  // of the two 8 x 6 textures.
  kx_srand(123);
  std::vector<bool> expect;
  for (int i = 0; i < 2 * 48; i++) {
    // The threshold is 16383.5, so a draw of 16383 marks the pixel and 16384 does not.
    expect.push_back(kx_rand() < 0.5 * 32767);
  }
  // The first draw after seed 7 is noted, then the seed is set again to rewind. If compiling drew
  // from the global state, the later kx_rand() would no longer return this value.
  kx_srand(7);
  const int next = kx_rand();
  kx_srand(7);

  // Two textures in one compilation continue one sequence.
  kxTextureRandom rng;
  kxTextureData first, second;
  std::string error;
  // Both calls share rng, which is why the compile() helper is not used here.
  ASSERT_TRUE(kx_textureCompile(spec, rng, first, error));
  ASSERT_TRUE(kx_textureCompile(spec, rng, second, error));
  EXPECT_EQ(kx_rand(), next);
  int marked = 0;
  for (int p = 0; p < 48; p++) {
    EXPECT_EQ(pixel(first, p / 8, p % 8), expect[p] ? kGreen : kRed) << p;
    // The second texture starts at draw 48, not at 0; a generator reseeded per texture would
    // repeat the first image.
    EXPECT_EQ(pixel(second, p / 8, p % 8), expect[48 + p] ? kGreen : kRed) << p;
    marked += expect[p];
  }
  // Guards the comparison above against passing trivially with all or none of the pixels marked.
  EXPECT_GT(marked, 0);
  EXPECT_LT(marked, 48);

  // The mark type is still random, but a probability of 0 must leave every pixel alone.
  spec.random = 0;
  const kxTextureData none = compile(spec);
  for (int p = 0; p < 48; p++) {
    EXPECT_EQ(pixel(none, p / 8, p % 8), kRed);
  }
}

// A cell colour per grid position, so that each face shows where it came from.
Bytes gridImage(int rows, int cols, int side) {
  Bytes rgb(3 * static_cast<size_t>(rows * side) * cols * side);
  for (int i = 0; i < rows * side; i++) {
    for (int j = 0; j < cols * side; j++) {
      // Cells are numbered row by row from the top left: with 4 columns and side 4, pixel (5, 9)
      // is in cell 1 * 4 + 2 = 6.
      const int cell = (i / side) * cols + j / side;
      unsigned char* p = &rgb[3 * (static_cast<size_t>(i) * cols * side + j)];
      // Red identifies the cell, while green and blue hold the position inside it, so a flipped or
      // transposed face is noticed too. The byte holds 10 * cell up to cell 25; the largest grid
      // here ends at cell 11, red 110.
      p[0] = static_cast<unsigned char>(10 * cell);
      p[1] = static_cast<unsigned char>(i % side);
      p[2] = static_cast<unsigned char>(j % side);
    }
  }
  return rgb;
}

TEST(Texture, PngFilesGridsAndCubeFiles) {
  ScratchDir scratch;
  const int side = 4;
  // gridImage takes rows before columns, but pngBytes takes width before height.
  scratch.write("sky.png", kxtest::pngBytes(gridImage(3, 4, side), 4 * side, 3 * side, 3));
  scratch.write("cell.png", kxtest::pngBytes(gridImage(1, 1, side), side, side, 3));
  scratch.write("wide.png", kxtest::pngBytes(gridImage(1, 2, side), 2 * side, side, 3));
  // The directory must exist for the path sub/../cell.png to resolve.
  scratch.subdir("sub");
  kxTextureSpec spec = builtin(kxTEXTURE_2D, kxBUILTIN_NONE, 0, 0);
  spec.texturedir = scratch.dir();
  // The images lie only under texturedir, so loading them shows that it is used in preference to
  // the model's directory.
  spec.modelfiledir = "/nowhere/";

  spec.file = "wide.png";
  kxTextureData tex = compile(spec);
  EXPECT_EQ(tex.width, 2 * side);
  EXPECT_EQ(tex.height, side);
  // Column side + 2 is column 2 of the second cell, whose red value is 10.
  EXPECT_EQ(pixel(tex, 1, side + 2), (Px{10, 1, 2}));

  // The skybox cross: U above, L F R B across, D below.
  spec.type = kxTEXTURE_SKYBOX;
  spec.file = "sky.png";
  spec.gridsize[0] = 3;
  spec.gridsize[1] = 4;
  // The string is read four symbols per grid row: .U.. then LFRB then .D.. with a dot for an
  // unused cell.
  std::snprintf(spec.gridlayout, sizeof(spec.gridlayout), "%s", ".U..LFRB.D..");
  tex = compile(spec);
  ASSERT_EQ(tex.width, side);
  ASSERT_EQ(tex.height, 6 * side);
  // Each entry is the position of that face's letter in the layout: R is symbol 6, so the first
  // face must show red 60.
  const int cellOfFace[6] = {6, 4, 1, 9, 5, 7};  // R L U D F B
  for (int f = 0; f < 6; f++) {
    EXPECT_EQ(pixel(tex, f * side + 1, 3), (Px{10 * cellOfFace[f], 1, 3})) << f;
  }

  // A layout without a down face leaves it rgb1; shorter layouts skip cells.
  std::snprintf(spec.gridlayout, sizeof(spec.gridlayout), "%s", ".U..LFRB");
  tex = compile(spec);
  EXPECT_EQ(pixel(tex, 3 * side + 2, 2), kRed);
  EXPECT_EQ(pixel(tex, 2 * side, 0), (Px{10, 0, 0}));

  // One square image with a 1 x 1 grid serves all six faces.
  spec.type = kxTEXTURE_CUBE;
  spec.file = "cell.png";
  spec.gridsize[0] = spec.gridsize[1] = 1;
  tex = compile(spec);
  EXPECT_EQ(tex.width, side);
  // The shared face is stored once, so the height is side and not 6 * side.
  EXPECT_EQ(tex.height, side);

  // Separate files: faces without a file are rgb1.
  spec.file.clear();
  spec.cubefiles[1] = "cell.png";
  spec.cubefiles[4] = "sub/../cell.png";
  tex = compile(spec);
  ASSERT_EQ(tex.height, 6 * side);
  for (int f = 0; f < 6; f++) {
    EXPECT_EQ(pixel(tex, f * side + 2, 1), f == 1 || f == 4 ? (Px{0, 2, 1}) : kRed) << f;
  }
}

TEST(Texture, BadSpecificationsAndFilesAreRejected) {
  ScratchDir scratch;
  const int side = 2;
  scratch.write("sq.png", kxtest::pngBytes(gridImage(1, 1, side), side, side, 3));
  scratch.write("big.png", kxtest::pngBytes(gridImage(1, 1, 3), 3, 3, 3));
  scratch.write("wide.png", kxtest::pngBytes(gridImage(1, 2, side), 2 * side, side, 3));
  scratch.write("odd.png", kxtest::pngBytes(Bytes(3 * 5 * 4), 5, 4, 3));
  // The header claims 2^30 by 2^30 pixels. That product cut to 32 bits is 0, which would slip
  // under the pixel limit.
  scratch.write("huge.png", kxtest::hostilePng(1u << 30, 1u << 30));
  // Opening a pipe for reading normally waits for a writer, so the loader must refuse it with an
  // error instead of hanging.
  scratch.fifo("pipe.png");

  enum { k2D = kxTEXTURE_2D, kCube = kxTEXTURE_CUBE, kSky = kxTEXTURE_SKYBOX };
  // One row per rejected input, in the order of these fields, with the exact message expected. The
  // pixel limit 67108864 is 2^26; the 2D row of 2^16 by 2^16 has 2^32 pixels, which would wrap to
  // 0 in 32 bits.
  struct Case {
    int type, builtin, w, h;
    std::string file;
    int rows, cols;
    std::string layout;
    std::vector<std::pair<int, std::string>> cubefiles;
    std::string error;
  } cases[] = {
      {k2D,
       kxBUILTIN_CHECKER,
       0,
       4,
       "",
       1,
       1,
       "",
       {},
       "Invalid width or height of builtin texture 'tex' (id 3)"},
      {kCube,
       kxBUILTIN_FLAT,
       -2,
       4,
       "",
       1,
       1,
       "",
       {},
       "Invalid width or height of builtin texture 'tex' (id 3)"},
      {kCube,
       kxBUILTIN_FLAT,
       1 << 20,
       1,
       "",
       1,
       1,
       "",
       {},
       "texture 'tex' (id 3) has more than 67108864 pixels"},
      {k2D,
       kxBUILTIN_FLAT,
       1 << 16,
       1 << 16,
       "",
       1,
       1,
       "",
       {},
       "texture 'tex' (id 3) has more than 67108864 pixels"},
      {k2D,
       kxBUILTIN_NONE,
       0,
       0,
       "",
       1,
       1,
       "",
       {},
       "Cannot load 2D texture from separate files, texture 'tex' (id 3)"},
      {kSky,
       kxBUILTIN_NONE,
       0,
       0,
       "",
       1,
       1,
       "",
       {},
       "No cubefiles defined in cube or skybox texture 'tex' (id 3)"},
      {k2D,
       kxBUILTIN_NONE,
       0,
       0,
       "missing.png",
       1,
       1,
       "",
       {},
       "PNG file load error 'failed to open file for reading' in texture id = 3"},
      {k2D,
       kxBUILTIN_NONE,
       0,
       0,
       "pipe.png",
       1,
       1,
       "",
       {},
       "PNG file load error 'failed to open file for reading' in texture id = 3"},
      {k2D,
       kxBUILTIN_NONE,
       0,
       0,
       "huge.png",
       1,
       1,
       "",
       {},
       "PNG file load error 'image larger than 67108864 pixels' in texture id = 3"},
      {kCube,
       kxBUILTIN_NONE,
       0,
       0,
       "sq.png",
       0,
       1,
       "",
       {},
       "gridsize must be non-zero and no more than 12 squares in texture 'tex' (id 3)"},
      {kCube,
       kxBUILTIN_NONE,
       0,
       0,
       "sq.png",
       13,
       1,
       "",
       {},
       "gridsize must be non-zero and no more than 12 squares in texture 'tex' (id 3)"},
      {kCube,
       kxBUILTIN_NONE,
       0,
       0,
       "odd.png",
       1,
       1,
       "",
       {},
       "PNG size must be integer multiple of gridsize in texture 'tex' (id 3)"},
      {kCube,
       kxBUILTIN_NONE,
       0,
       0,
       "wide.png",
       1,
       1,
       "",
       {},
       "PNG size must be integer multiple of gridsize in texture 'tex' (id 3)"},
      {kCube,
       kxBUILTIN_NONE,
       0,
       0,
       "wide.png",
       1,
       2,
       "RX",
       {},
       "gridlayout symbol is not among '.RLUDFB' in texture 'tex' (id 3)"},
      {kCube,
       kxBUILTIN_NONE,
       0,
       0,
       "",
       1,
       1,
       "",
       {{0, "wide.png"}},
       "Non-square PNG file 'wide.png' in cube or skybox id 3"},
      {kCube,
       kxBUILTIN_NONE,
       0,
       0,
       "",
       1,
       1,
       "",
       {{0, "sq.png"}, {5, "big.png"}},
       "PNG file 'big.png' has incompatible size in texture id 3"},
      {kSky,
       kxBUILTIN_NONE,
       0,
       0,
       "",
       1,
       1,
       "",
       {{2, "pipe.png"}},
       "PNG file load error 'failed to open file for reading' in texture id = 3"},
  };
  for (const Case& c : cases) {
    kxTextureSpec spec = builtin(c.type, c.builtin, c.w, c.h);
    spec.file = c.file;
    spec.gridsize[0] = c.rows;
    spec.gridsize[1] = c.cols;
    std::snprintf(spec.gridlayout, sizeof(spec.gridlayout), "%s", c.layout.c_str());
    for (const auto& f : c.cubefiles) {
      spec.cubefiles[f.first] = f.second;
    }
    // With texturedir left at its default, the files are found through the model's directory.
    spec.modelfiledir = scratch.dir();
    kxTextureRandom rng;
    kxTextureData tex;
    std::string error;
    EXPECT_FALSE(kx_textureCompile(spec, rng, tex, error)) << c.error;
    EXPECT_EQ(error, c.error);
    // A rejected texture must hold no pixels, even when one cube file was good and a later one had
    // the wrong size.
    EXPECT_TRUE(tex.rgb.empty());
  }
}

}  // namespace
