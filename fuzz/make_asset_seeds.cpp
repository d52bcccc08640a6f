// Writes the seed corpus of fuzz_assets into the directory given as the
// only argument: a cube, a turned box and a tetrahedron as STL, the cube as
// ASCII STL, OBJ and COLLADA, custom and PNG height fields and an RGB image,
// each behind its selector byte.
#include <cstdio>
#include <string>

#include "compiler/asset_files.h"

int main(int argc, char** argv) {
  using kxtest::Bytes;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  const kxNum half[3] = {0.5, 0.5, 0.5}, box[3] = {0.1, 0.2, 0.3};
  const kxNum quat[4] = {0.5, 0.5, 0.5, 0.5}, pos[3] = {1, 2, 3};
  const double move[3] = {0.5, 0, -1};
  const std::vector<kxtest::Triangle> tetra = {{{{0, 0, 0}, {0, 0, 1}, {0, 1, 0}}},
                                               {{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}},
                                               {{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}},
                                               {{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}}};
  struct Seed {
    const char* name;
    unsigned char selector;
    Bytes bytes;
  } seeds[] = {
      {"cube", 0, kxtest::stlBytes(kxtest::boxTriangles(half))},
      {"box", 0, kxtest::stlBytes(kxtest::boxTriangles(box, quat, pos))},
      {"tetra", 0, kxtest::stlBytes(tetra)},
      {"hfield", 1, kxtest::hfieldBytes(2, 3, {0, 1, 2, 3, 4, 5})},
      {"hfield_png", 2, kxtest::pngBytes({0, 51, 102, 153, 204, 255}, 3, 2, 1)},
      {"rgb_png", 3, kxtest::pngBytes(Bytes(3 * 4 * 2, 200), 4, 2, 3)},
      {"cube_ascii_stl", 4, kxtest::asciiStlBytes(kxtest::boxTriangles(half))},
      {"box_obj", 5, kxtest::objBytes(kxtest::boxTriangles(box, quat, pos))},
      {"cube_dae", 6, kxtest::daeBytes(kxtest::boxTriangles(half), 0.01, move)},
  };
  int written = 0;
  for (const Seed& s : seeds) {
    const std::string path = std::string(argv[1]) + "/" + s.name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
      continue;
    }
    std::fputc(s.selector, f);
    std::fwrite(s.bytes.data(), 1, s.bytes.size(), f);
    std::fclose(f);
    written++;
  }
  std::printf("wrote %d seeds\n", written);
  return written == static_cast<int>(sizeof(seeds) / sizeof(seeds[0])) ? 0 : 1;
}
