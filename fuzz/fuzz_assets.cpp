// libFuzzer target: the asset loaders on bytes from a file.
//
// The first byte picks the loader: 0 binary STL (then the hull graph and
// the principal frame of what loads), 1 custom height-field file, 2 PNG
// height field, 3 PNG texture image, 4 STL of either kind, 5 OBJ and
// 6 COLLADA (the last three through the mesh library, then as 0). Loaders must stay in bounds,
// never throw and return either an error text or data that keeps its promises: face and hull ids
// inside the mesh, elevations in [0, 1], one grey byte or three RGB bytes per pixel.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "asset_file.h"
#include "hfield.h"
#include "mesh.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_assets: %s\n", what);
  std::abort();
}

void checkMesh(const kxMeshData& mesh) {
  const int nv = mesh.nvert();
  if (mesh.normal.size() != mesh.vert.size()) {
    fail("normals and vertices differ in number");
  }
  for (int f : mesh.face) {
    if (f < 0 || f >= nv) {
      fail("face index outside the mesh");
    }
  }
  const std::vector<int>& g = mesh.graph;
  if (g.empty()) {
    return;
  }
  const int V = g[0], F = g[1];
  if (V < 1 || F < 1 || g.size() != static_cast<size_t>(2 + 3 * V + 6 * F)) {
    fail("hull graph size");
  }
  for (int i = 0; i < V; i++) {
    if (g[2 + V + i] < 0 || g[2 + V + i] >= nv) {
      fail("hull vertex outside the mesh");
    }
  }
  for (int k = 0; k < V + 3 * F; k++) {
    const int e = g[2 + 2 * V + k];
    if (e < -1 || e >= V) {
      fail("hull edge outside the hull");
    }
  }
}

void fuzzMesh(const uint8_t* data, size_t size, kxMeshFormat format) {
  const kxNum scale[3] = {1, 1, -1};
  kxMeshData mesh;
  std::string error;
  // The compiler never hands a text file over the cap to the parser.
  if (format != kxMESH_UNKNOWN && size > kxMESH_MAXTEXTBYTES) {
    return;
  }
  if (format == kxMESH_UNKNOWN ? !kx_meshParseSTL(data, size, "fuzz.stl", scale, mesh, error)
                               : !kx_meshParse(data, size, format, "fuzz", scale, mesh, error)) {
    return;
  }
  checkMesh(mesh);
  // The hull of many points is slow and tells little more.
  if (mesh.nvert() <= 2000 && !kx_meshHull(mesh, error)) {
    if (error.rfind(kxASSET_ENGINE_PREFIX, 0) != 0) {
      fail("hull failure without an engine error");
    }
    return;
  }
  checkMesh(mesh);
  if (kx_meshProcess(mesh, 1000, "fuzz", error)) {
    checkMesh(mesh);
    if (!(mesh.mass > 0) || !std::isfinite(mesh.boxsz[0] + mesh.boxsz[1] + mesh.boxsz[2])) {
      fail("processed mesh without a finite positive mass and box");
    }
  }
}

void fuzzHField(const uint8_t* data, size_t size, bool png) {
  kxHFieldSpec spec;
  spec.name = "fuzz";
  spec.file = png ? "fuzz.png" : "fuzz.bin";
  kxHFieldData hf;
  std::string error;
  if (!kx_hfieldParse(data, size, png, spec, hf, error)) {
    return;
  }
  if (hf.nrow < 1 || hf.ncol < 1 ||
      hf.data.size() != static_cast<size_t>(hf.nrow) * static_cast<size_t>(hf.ncol)) {
    fail("height-field size");
  }
  if (!kx_hfieldNormalize(hf, spec, error)) {
    fail("normalisation of parsed elevations failed");
  }
  for (float x : hf.data) {
    if (!(x >= 0 && x <= 1)) {
      fail("elevation outside [0, 1]");
    }
  }
}

void fuzzPng(const uint8_t* data, size_t size) {
  std::vector<unsigned char> rgb;
  int w = 0, h = 0;
  std::string error;
  if (kx_assetDecodePNG(data, size, false, 1 << 22, rgb, w, h, error) &&
      rgb.size() != 3 * static_cast<size_t>(w) * static_cast<size_t>(h)) {
    fail("RGB size");
  }
}

}  // namespace

// assimp's ASCII STL reader leaks the parts it had built when it gives up
// on a malformed file (a few kilobytes each time). The leak is the
// library's own and bounded; LeakSanitizer is told to ignore allocations
// made inside it so that the fuzzer keeps looking for faults.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libassimp.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  switch (data[0] % 7) {
    case 0:
      fuzzMesh(data + 1, size - 1, kxMESH_UNKNOWN);
      break;
    case 1:
      fuzzHField(data + 1, size - 1, false);
      break;
    case 2:
      fuzzHField(data + 1, size - 1, true);
      break;
    case 3:
      fuzzPng(data + 1, size - 1);
      break;
    case 4:
      fuzzMesh(data + 1, size - 1, kxMESH_STL);
      break;
    case 5:
      fuzzMesh(data + 1, size - 1, kxMESH_OBJ);
      break;
    default:
      fuzzMesh(data + 1, size - 1, kxMESH_DAE);
      break;
  }
  return 0;
}
