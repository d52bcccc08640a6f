// Asset files written by the tests: binary STL meshes, PNG images and
// custom height-field files in a scratch directory of their own.
#ifndef KIVARO_TESTS_COMPILER_ASSET_FILES_H_
#define KIVARO_TESTS_COMPILER_ASSET_FILES_H_

#include <lodepng.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kivaro.h"

namespace kxtest {

using Bytes = std::vector<unsigned char>;

// One triangle of an STL file, corners in order.
struct Triangle {
  float v[3][3];
};

inline void putU32(Bytes& b, std::uint32_t u) {
  for (int k = 0; k < 4; k++) {
    b.push_back(static_cast<unsigned char>(u >> (8 * k)));
  }
}

inline void putFloat(Bytes& b, float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  putU32(b, u);
}

// Binary STL: 80 header bytes, the triangle count, 50 bytes per triangle.
// count overrides the count field when not negative.
inline Bytes stlBytes(const std::vector<Triangle>& tris, long long count = -1) {
  Bytes b(80, ' ');
  putU32(b, static_cast<std::uint32_t>(count < 0 ? static_cast<long long>(tris.size()) : count));
  for (const Triangle& t : tris) {
    for (int k = 0; k < 3; k++) {
      putFloat(b, 0);  // normal, ignored
    }
    for (int c = 0; c < 3; c++) {
      for (int k = 0; k < 3; k++) {
        putFloat(b, t.v[c][k]);
      }
    }
    b.push_back(0);
    b.push_back(0);
  }
  return b;
}

// The 12 outward triangles of a box with half-sizes h, rotated by quat
// and moved to pos.
inline std::vector<Triangle> boxTriangles(const kxNum h[3], const kxNum quat[4] = nullptr,
                                          const kxNum pos[3] = nullptr) {
  static const kxNum unitq[4] = {1, 0, 0, 0};
  static const kxNum zero[3] = {0, 0, 0};
  quat = quat ? quat : unitq;
  pos = pos ? pos : zero;
  // Corner c has coordinates (+-h) from its bits (x 4, y 2, z 1); faces as
  // corner quads, clockwise seen from outside, so the triangles (q0, q2, q1)
  // and (q0, q3, q2) face outwards.
  static const int kQuads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                   {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  auto corner = [&](int c, float out[3]) {
    const kxNum local[3] = {(c & 4) ? h[0] : -h[0], (c & 2) ? h[1] : -h[1], (c & 1) ? h[2] : -h[2]};
    kxNum world[3];
    kxu_rotVecQuat(world, local, quat);
    for (int k = 0; k < 3; k++) {
      out[k] = static_cast<float>(world[k] + pos[k]);
    }
  };
  std::vector<Triangle> tris;
  for (const auto& q : kQuads) {
    Triangle a, b;
    corner(q[0], a.v[0]);
    corner(q[2], a.v[1]);
    corner(q[1], a.v[2]);
    corner(q[0], b.v[0]);
    corner(q[3], b.v[1]);
    corner(q[2], b.v[2]);
    tris.push_back(a);
    tris.push_back(b);
  }
  return tris;
}

inline Bytes textBytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

inline std::string corners(const Triangle& t, const char* prefix, const char* sep, double scale) {
  std::string out;
  char buf[160];
  for (int c = 0; c < 3; c++) {
    std::snprintf(buf, sizeof(buf), "%s%.9g %.9g %.9g%s", prefix, t.v[c][0] * scale,
                  t.v[c][1] * scale, t.v[c][2] * scale, sep);
    out += buf;
  }
  return out;
}

// ASCII STL of the triangles.
inline Bytes asciiStlBytes(const std::vector<Triangle>& tris) {
  std::string s = "solid t\n";
  for (const Triangle& t : tris) {
    s += " facet normal 0 0 0\n  outer loop\n" + corners(t, "   vertex ", "\n", 1) +
         "  endloop\n endfacet\n";
  }
  return textBytes(s + "endsolid t\n");
}

// Wavefront OBJ of the triangles, three vertices each. The material library
// it names is never read.
inline Bytes objBytes(const std::vector<Triangle>& tris) {
  std::string s = "# box\nmtllib box.mtl\no box\n";
  for (const Triangle& t : tris) {
    s += corners(t, "v ", "\n", 1);
  }
  s += "usemtl red\n";
  for (std::size_t i = 0; i < tris.size(); i++) {
    s += "f " + std::to_string(3 * i + 1) + " " + std::to_string(3 * i + 2) + " " +
         std::to_string(3 * i + 3) + "\n";
  }
  return textBytes(s);
}

// COLLADA of the triangles in units of meter metres (the coordinates are
// divided by it), placed by a node translation of move metres, declared
// Y-up.
inline Bytes daeBytes(const std::vector<Triangle>& tris, double meter, const double move[3]) {
  const std::size_t n = 3 * tris.size();
  std::string pts, idx;
  for (std::size_t i = 0; i < tris.size(); i++) {
    pts += corners(tris[i], "", " ", 1 / meter);
  }
  for (std::size_t i = 0; i < n; i++) {
    idx += std::to_string(i) + " ";
  }
  char unit[200], node[200];
  std::snprintf(unit, sizeof(unit), "<unit name=\"u\" meter=\"%.9g\"/>", meter);
  std::snprintf(node, sizeof(node), "<translate>%.9g %.9g %.9g</translate>", move[0] / meter,
                move[1] / meter, move[2] / meter);
  std::string s =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
      "<asset>" +
      std::string(unit) +
      "<up_axis>Y_UP</up_axis></asset>\n"
      "<library_geometries><geometry id=\"g\"><mesh>\n"
      "<source id=\"p\"><float_array id=\"pa\" count=\"" +
      std::to_string(3 * n) + "\">" + pts +
      "</float_array><technique_common><accessor source=\"#pa\" count=\"" + std::to_string(n) +
      "\" stride=\"3\"><param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/>"
      "<param name=\"Z\" type=\"float\"/></accessor></technique_common></source>\n"
      "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#p\"/></vertices>\n"
      "<triangles count=\"" +
      std::to_string(tris.size()) +
      "\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>" + idx +
      "</p></triangles>\n</mesh></geometry></library_geometries>\n"
      "<library_visual_scenes><visual_scene id=\"s\"><node id=\"n\">" +
      std::string(node) +
      "<instance_geometry url=\"#g\"/></node></visual_scene></library_visual_scenes>\n"
      "<scene><instance_visual_scene url=\"#s\"/></scene>\n</COLLADA>\n";
  return textBytes(s);
}

// PNG bytes of an 8-bit grey (channels 1) or RGB (channels 3) image.
inline Bytes pngBytes(const Bytes& pixels, unsigned w, unsigned h, int channels) {
  unsigned char* out = nullptr;
  size_t size = 0;
  const unsigned err = lodepng_encode_memory(&out, &size, pixels.data(), w, h,
                                             channels == 1 ? LCT_GREY : LCT_RGB, 8);
  Bytes b;
  if (!err) {
    b.assign(out, out + size);
  }
  std::free(out);
  return b;
}

// A valid PNG whose header claims w x h pixels (CRC recomputed); the image
// data are those of a 1 x 1 image.
inline Bytes hostilePng(std::uint32_t w, std::uint32_t h) {
  Bytes b = pngBytes(Bytes{0}, 1, 1, 1);
  // Signature (8), IHDR length (4), "IHDR" (4), width, height at 16 and 20.
  for (int k = 0; k < 4; k++) {
    b[16 + k] = static_cast<unsigned char>(w >> (24 - 8 * k));
    b[20 + k] = static_cast<unsigned char>(h >> (24 - 8 * k));
  }
  lodepng_chunk_generate_crc(&b[8]);
  return b;
}

// Custom height-field file: int32 nrow, int32 ncol, then the floats.
inline Bytes hfieldBytes(int nrow, int ncol, const std::vector<float>& data) {
  Bytes b;
  putU32(b, static_cast<std::uint32_t>(nrow));
  putU32(b, static_cast<std::uint32_t>(ncol));
  for (float f : data) {
    putFloat(b, f);
  }
  return b;
}

// A scratch directory removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/kivaro_assets_XXXXXX";
    if (mkdtemp(tmpl)) {
      dir_ = std::string(tmpl) + "/";
    }
  }
  ~ScratchDir() {
    for (const std::string& f : files_) {
      std::remove(f.c_str());
    }
    for (auto d = dirs_.rbegin(); d != dirs_.rend(); ++d) {
      rmdir(d->c_str());  // nested folders before their parents
    }
    if (!dir_.empty()) {
      rmdir(dir_.c_str());
    }
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& dir() const { return dir_; }

  // Writes name and returns its full path.
  std::string write(const std::string& name, const Bytes& bytes) {
    const std::string path = dir_ + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
      if (!bytes.empty()) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
      }
      std::fclose(f);
    }
    files_.push_back(path);
    return path;
  }
  std::string fifo(const std::string& name) {
    const std::string path = dir_ + name;
    mkfifo(path.c_str(), 0600);
    files_.push_back(path);
    return path;
  }
  std::string subdir(const std::string& name) {
    const std::string path = dir_ + name;
    mkdir(path.c_str(), 0700);
    dirs_.push_back(path);
    return path;
  }

 private:
  std::string dir_;
  std::vector<std::string> files_;
  std::vector<std::string> dirs_;
};

}  // namespace kxtest

#endif  // KIVARO_TESTS_COMPILER_ASSET_FILES_H_
