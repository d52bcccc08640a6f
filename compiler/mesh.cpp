// Mesh assets: binary STL loading (the text formats are read in
// mesh_import.cpp), duplicate-vertex merging, vertex normals,
// the principal inertial frame, the equivalent-inertia and bounding boxes,
// and primitives fitted to a mesh. The convex-hull graph is in mesh_hull.cpp.
#include "mesh.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <numeric>

#include "asset_file.h"

namespace {

constexpr std::size_t kStlHeader = 84;
constexpr std::size_t kStlRecord = 50;

float readFloatLE(const unsigned char* p) {
  const std::uint32_t u = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                          static_cast<std::uint32_t>(p[2]) << 16 |
                          static_cast<std::uint32_t>(p[3]) << 24;
  float f;
  std::memcpy(&f, &u, sizeof(f));
  return f;
}

// Merges exactly equal vertices. The sort orders by x, then y, then z, then
// index, so that equal vertices form one run (sorting by x alone would let
// a vertex of equal x but different y fall between two copies of another
// vertex, and those copies would stay apart). Each vertex maps to the first
// (lowest-index) vertex of its run; survivors keep their relative order.
bool mergeVertices(kxMeshData& mesh, const std::string& path, std::string& error) {
  const int nv = mesh.nvert();
  const float* v = mesh.vert.data();
  std::vector<int> order(static_cast<std::size_t>(nv));
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [v](int a, int b) {
    for (int k = 0; k < 3; k++) {
      if (v[3 * a + k] != v[3 * b + k]) {
        return v[3 * a + k] < v[3 * b + k];
      }
    }
    return a < b;
  });

  std::vector<int> target(static_cast<std::size_t>(nv));
  for (int i = 0; i < nv; i++) {
    const int cur = order[i];
    target[cur] = cur;
    if (i > 0) {
      const int prev = order[i - 1];
      if (v[3 * cur] == v[3 * prev] && v[3 * cur + 1] == v[3 * prev + 1] &&
          v[3 * cur + 2] == v[3 * prev + 2]) {
        target[cur] = target[prev];  // the run's first vertex
      }
    }
  }

  // Renumber the survivors (vertices that map to themselves) in index order.
  std::vector<int> newid(static_cast<std::size_t>(nv), -1);
  int nnew = 0;
  for (int i = 0; i < nv; i++) {
    if (target[i] == i) {
      newid[i] = nnew;
      if (nnew != i) {
        std::memmove(&mesh.vert[3 * nnew], &mesh.vert[3 * i], 3 * sizeof(float));
      }
      nnew++;
    }
  }
  mesh.vert.resize(3 * static_cast<std::size_t>(nnew));
  for (int& f : mesh.face) {
    f = newid[target[f]];
    if (f < 0 || f >= nnew) {
      kx_assetFormat(error, "error removing mesh '%s' vertices", path.c_str());
      return false;
    }
  }
  return true;
}

void faceVertices(const kxMeshData& mesh, int f, kxNum a[3], kxNum b[3], kxNum c[3]) {
  const int* fc = &mesh.face[3 * static_cast<std::size_t>(f)];
  for (int k = 0; k < 3; k++) {
    a[k] = mesh.vert[3 * fc[0] + k];
    b[k] = mesh.vert[3 * fc[1] + k];
    c[k] = mesh.vert[3 * fc[2] + k];
  }
}

// cross = (b - a) x (c - a): twice the area times the unit normal.
void faceCross(const kxNum a[3], const kxNum b[3], const kxNum c[3], kxNum cross[3]) {
  kxNum e1[3], e2[3];
  kxu_sub3(e1, b, a);
  kxu_sub3(e2, c, a);
  kxu_cross(cross, e1, e2);
}

// Area-weighted vertex normals. A face whose normal differs much from the
// accumulated normal of one of its corners (a sharp edge: dot below 0.8) is
// taken back out of that corner, so that the corners of a cube do not point
// diagonally away from every face.
void computeNormals(kxMeshData& mesh) {
  const int nv = mesh.nvert(), nf = mesh.nface();
  std::vector<kxNum> acc(3 * static_cast<std::size_t>(nv), 0.0);
  std::vector<kxNum> cross(3 * static_cast<std::size_t>(nf));
  for (int f = 0; f < nf; f++) {
    kxNum a[3], b[3], c[3];
    faceVertices(mesh, f, a, b, c);
    faceCross(a, b, c, &cross[3 * f]);
    for (int k = 0; k < 3; k++) {
      kxu_addTo3(&acc[3 * mesh.face[3 * f + k]], &cross[3 * f]);
    }
  }

  std::vector<kxNum> removed(3 * static_cast<std::size_t>(nv), 0.0);
  for (int f = 0; f < nf; f++) {
    kxNum unit[3];
    kxu_copy3(unit, &cross[3 * f]);
    kxu_normalize3(unit);  // (1,0,0) when shorter than 1e-14
    for (int k = 0; k < 3; k++) {
      const int vid = mesh.face[3 * f + k];
      kxNum vn[3];
      kxu_copy3(vn, &acc[3 * vid]);
      kxu_normalize3(vn);
      if (kxu_dot3(unit, vn) < 0.8) {
        kxu_addTo3(&removed[3 * vid], &cross[3 * f]);
      }
    }
  }

  mesh.normal.resize(3 * static_cast<std::size_t>(nv));
  for (int i = 0; i < nv; i++) {
    kxNum n[3];
    kxu_sub3(n, &acc[3 * i], &removed[3 * i]);
    const kxNum len = kxu_norm3(n);
    if (len > 1e-14) {
      kxu_scl3(n, n, 1 / len);
    } else {
      n[0] = n[1] = 0;
      n[2] = 1;
    }
    for (int k = 0; k < 3; k++) {
      mesh.normal[3 * i + k] = static_cast<float>(n[k]);
    }
  }
}

}  // namespace

namespace {

// The steps every format shares once its raw triangles are in mesh.vert and
// mesh.face: a negative scale product mirrors the mesh, and swapping two
// corners of every face keeps the faces outward; equal vertices merge; the
// scale applies; the vertex normals follow.
bool finishMesh(kxMeshData& mesh, const char* label, const std::string& path, const kxNum scale[3],
                std::string& error) {
  if (!(scale[0] * scale[1] * scale[2] > 0)) {
    for (std::size_t f = 0; f + 2 < mesh.face.size(); f += 3) {
      std::swap(mesh.face[f + 1], mesh.face[f + 2]);
    }
  }
  if (!mergeVertices(mesh, path, error)) {
    return false;
  }
  for (std::size_t i = 0; i < mesh.vert.size(); i++) {
    const float x = static_cast<float>(mesh.vert[i] * scale[i % 3]);
    if (!std::isfinite(x)) {
      kx_assetFormat(error, "%s file '%s' has a vertex coordinate that is not finite", label,
                     path.c_str());
      return false;
    }
    mesh.vert[i] = x;
  }
  computeNormals(mesh);
  return true;
}

// A binary file announces its record count in bytes 80 to 83 and holds
// that many records; an ASCII file starts with "solid" (which a binary
// header may also do, hence the size test first) and is text: a truncated
// binary file with such a header has control bytes in its first records
// and goes to the binary reader, whose message says what is wrong.
bool isAsciiSTL(const unsigned char* bytes, std::size_t size) {
  if (size >= kStlHeader) {
    const std::uint64_t nface =
        static_cast<std::uint64_t>(bytes[80]) | static_cast<std::uint64_t>(bytes[81]) << 8 |
        static_cast<std::uint64_t>(bytes[82]) << 16 | static_cast<std::uint64_t>(bytes[83]) << 24;
    if (nface >= 1 && nface <= static_cast<std::uint64_t>(kxMESH_MAXFACE) &&
        (size - kStlHeader) / kStlRecord >= nface) {
      return false;
    }
  }
  std::size_t i = 0;
  while (i < size &&
         (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) {
    i++;
  }
  if (size - i < 5 || std::memcmp(bytes + i, "solid", 5) != 0) {
    return false;
  }
  for (std::size_t k = i; k < std::min(size, i + 512); k++) {
    const unsigned char c = bytes[k];
    if (c < 0x20 && c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v') {
      return false;
    }
  }
  return true;
}

}  // namespace

bool kx_meshParseSTL(const unsigned char* bytes, std::size_t size, const std::string& path,
                     const kxNum scale[3], kxMeshData& mesh, std::string& error) {
  try {
    mesh = kxMeshData();
    if (size < kStlHeader) {
      kx_assetFormat(error, "invalid header in STL file '%s'", path.c_str());
      return false;
    }
    const std::uint32_t nface =
        static_cast<std::uint32_t>(bytes[80]) | static_cast<std::uint32_t>(bytes[81]) << 8 |
        static_cast<std::uint32_t>(bytes[82]) << 16 | static_cast<std::uint32_t>(bytes[83]) << 24;
    if (nface < 1 || nface > static_cast<std::uint32_t>(kxMESH_MAXFACE)) {
      kx_assetFormat(error,
                     "number of faces should be between 1 and 200000 in STL file '%s'; perhaps "
                     "this is an ASCII file?",
                     path.c_str());
      return false;
    }
    if ((size - kStlHeader) / kStlRecord < nface) {
      kx_assetFormat(error, "STL file '%s' has wrong size; perhaps this is an ASCII file?",
                     path.c_str());
      return false;
    }

    // Every record brings three new vertices.
    const int nf = static_cast<int>(nface);
    mesh.vert.resize(9 * static_cast<std::size_t>(nf));
    mesh.face.resize(3 * static_cast<std::size_t>(nf));
    for (int f = 0; f < nf; f++) {
      const unsigned char* rec = bytes + kStlHeader + kStlRecord * static_cast<std::size_t>(f);
      for (int k = 0; k < 9; k++) {
        const float x = readFloatLE(rec + 12 + 4 * k);
        if (!std::isfinite(x)) {
          kx_assetFormat(error, "STL file '%s' has a vertex coordinate that is not finite",
                         path.c_str());
          return false;
        }
        mesh.vert[9 * static_cast<std::size_t>(f) + k] = x;
      }
      mesh.face[3 * f] = 3 * f;
      mesh.face[3 * f + 1] = 3 * f + 1;
      mesh.face[3 * f + 2] = 3 * f + 2;
    }
    return finishMesh(mesh, "STL", path, scale, error);
  } catch (const std::bad_alloc&) {
    return kx_assetNoMemory(error);
  }
}

kxMeshFormat kx_meshFormat(const std::string& file) {
  if (kx_assetEndsWith(file, "stl")) {
    return kxMESH_STL;
  }
  if (kx_assetEndsWith(file, "obj")) {
    return kxMESH_OBJ;
  }
  if (kx_assetEndsWith(file, "dae")) {
    return kxMESH_DAE;
  }
  return kxMESH_UNKNOWN;
}

const char* kx_meshFormatName(kxMeshFormat format) {
  switch (format) {
    case kxMESH_STL:
      return "STL";
    case kxMESH_OBJ:
      return "OBJ";
    case kxMESH_DAE:
      return "COLLADA";
    default:
      return "mesh";
  }
}

bool kx_meshParse(const unsigned char* bytes, std::size_t size, kxMeshFormat format,
                  const std::string& path, const kxNum scale[3], kxMeshData& mesh,
                  std::string& error) {
  if (format == kxMESH_STL && !isAsciiSTL(bytes, size)) {
    return kx_meshParseSTL(bytes, size, path, scale, mesh, error);
  }
  if (format == kxMESH_UNKNOWN) {
    mesh = kxMeshData();
    kx_assetFormat(error, "Unknown mesh file type: %s", path.c_str());
    return false;
  }
  try {
    if (!kx_meshImport(bytes, size, format, path, mesh, error)) {
      return false;
    }
    return finishMesh(mesh, kx_meshFormatName(format), path, scale, error);
  } catch (const std::bad_alloc&) {
    return kx_assetNoMemory(error);
  }
}

bool kx_meshProcess(kxMeshData& mesh, kxNum density, const std::string& name, std::string& error) {
  const int nf = mesh.nface(), nv = mesh.nvert();
  const char* cname = name.c_str();
  if (nf < 1) {
    kx_assetFormat(error, "mesh surface area is too small: %s", cname);
    return false;
  }

  // S: area-weighted mean of the face centroids, the apex of the pyramids
  // whose volumes sum to the enclosed volume.
  kxNum areasum = 0, S[3] = {0, 0, 0};
  for (int f = 0; f < nf; f++) {
    kxNum a[3], b[3], c[3], cross[3], cen[3];
    faceVertices(mesh, f, a, b, c);
    faceCross(a, b, c, cross);
    const kxNum area = 0.5 * kxu_norm3(cross);
    for (int k = 0; k < 3; k++) {
      cen[k] = (a[k] + b[k] + c[k]) / 3;
    }
    kxu_addToScl3(S, cen, area);
    areasum += area;
  }
  if (!(areasum >= 1e-14)) {
    kx_assetFormat(error, "mesh surface area is too small: %s", cname);
    return false;
  }
  kxu_scl3(S, S, 1 / areasum);

  // Pyramid with apex S over a face of area A, unit normal n, centroid c:
  //   V = |n . (c - S)| A / 3,  centroid (S + 3 c) / 4.
  kxNum volume = 0, com[3] = {0, 0, 0};
  for (int f = 0; f < nf; f++) {
    kxNum a[3], b[3], c[3], cross[3], cen[3], d[3];
    faceVertices(mesh, f, a, b, c);
    faceCross(a, b, c, cross);
    const kxNum len = kxu_norm3(cross);
    if (len < 1e-14) {
      continue;  // a degenerate face bounds no volume
    }
    for (int k = 0; k < 3; k++) {
      cen[k] = (a[k] + b[k] + c[k]) / 3;
    }
    kxu_sub3(d, cen, S);
    const kxNum vol = std::fabs(kxu_dot3(cross, d) / len) * 0.5 * len / 3;
    for (int k = 0; k < 3; k++) {
      com[k] += vol * (S[k] + 3 * cen[k]) / 4;
    }
    volume += vol;
  }
  if (!(volume >= 1e-14)) {
    kx_assetFormat(error, "mesh volume is too small: %s", cname);
    return false;
  }
  kxu_scl3(com, com, 1 / volume);
  kxu_copy3(mesh.pos, com);
  for (int i = 0; i < nv; i++) {
    for (int k = 0; k < 3; k++) {
      mesh.vert[3 * i + k] = static_cast<float>(mesh.vert[3 * i + k] - com[k]);
    }
  }

  // Second moments about the centre from the tetrahedra (origin, a, b, c),
  // each of volume v = |n . c| A / 3 (c its face centroid):
  //   P_ij += v rho / 20 (2 (a_i a_j + b_i b_j + c_i c_j)
  //                       + a_i b_j + b_i a_j + a_i c_j + c_i a_j + b_i c_j + c_i b_j)
  static const int kPair[6][2] = {{0, 0}, {1, 1}, {2, 2}, {0, 1}, {0, 2}, {1, 2}};
  kxNum P[6] = {0, 0, 0, 0, 0, 0};
  for (int f = 0; f < nf; f++) {
    kxNum a[3], b[3], c[3], cross[3], cen[3];
    faceVertices(mesh, f, a, b, c);
    faceCross(a, b, c, cross);
    const kxNum len = kxu_norm3(cross);
    if (len < 1e-14) {
      continue;
    }
    for (int k = 0; k < 3; k++) {
      cen[k] = (a[k] + b[k] + c[k]) / 3;
    }
    const kxNum vol = std::fabs(kxu_dot3(cross, cen) / len) * 0.5 * len / 3;
    for (int p = 0; p < 6; p++) {
      const int i = kPair[p][0], j = kPair[p][1];
      P[p] += vol * density / 20 *
              (2 * (a[i] * a[j] + b[i] * b[j] + c[i] * c[j]) + a[i] * b[j] + b[i] * a[j] +
               a[i] * c[j] + c[i] * a[j] + b[i] * c[j] + c[i] * b[j]);
    }
  }
  const kxNum inertia[9] = {P[1] + P[2], -P[3], -P[4], -P[3],      P[0] + P[2],
                            -P[5],       -P[4], -P[5], P[0] + P[1]};
  mesh.volume = volume;
  mesh.mass = volume * density;

  kxNum eigval[3], eigvec[9], quat[4];
  kxu_eig3(eigval, eigvec, quat, inertia);
  if (!(eigval[2] >= 1e-14)) {
    kx_assetFormat(error, "eigenvalue of mesh inertia too small: %s", cname);
    return false;
  }
  if (eigval[0] > eigval[1] + eigval[2] || eigval[1] > eigval[0] + eigval[2] ||
      eigval[2] > eigval[0] + eigval[1]) {
    kx_assetFormat(error, "eigenvalues of mesh inertia violate A + B >= C condition: %s", cname);
    return false;
  }
  kxu_copy3(mesh.inertia, eigval);

  // Box of the same mass and principal inertia: I1 = m (b^2 + c^2) / 3 with
  // half-sizes a, b, c, and so on; solved for the half-sizes.
  const kxNum m = mesh.mass;
  mesh.boxsz[0] = 0.5 * std::sqrt(6 * (eigval[1] + eigval[2] - eigval[0]) / m);
  mesh.boxsz[1] = 0.5 * std::sqrt(6 * (eigval[0] + eigval[2] - eigval[1]) / m);
  mesh.boxsz[2] = 0.5 * std::sqrt(6 * (eigval[0] + eigval[1] - eigval[2]) / m);

  // Vertices and normals into the principal frame: x' = R' x, R = eigvec.
  for (int k = 0; k < 4; k++) {
    mesh.quat[k] = quat[k];
  }
  kxNum mat[9];
  kxu_quat2Mat(mat, quat);
  mesh.aabb[0] = mesh.aabb[1] = mesh.aabb[2] = 0;
  for (int i = 0; i < nv; i++) {
    for (std::vector<float>* arr : {&mesh.vert, &mesh.normal}) {
      if (arr->size() != mesh.vert.size()) {
        continue;  // a mesh given without normals
      }
      float* p = arr->data() + 3 * i;
      const kxNum x[3] = {p[0], p[1], p[2]};
      kxNum y[3];
      kxu_rotVecMatT(y, x, mat);
      for (int k = 0; k < 3; k++) {
        p[k] = static_cast<float>(y[k]);
      }
    }
    for (int k = 0; k < 3; k++) {
      mesh.aabb[k] = std::max(mesh.aabb[k], static_cast<kxNum>(std::fabs(mesh.vert[3 * i + k])));
    }
  }
  return true;
}

bool kx_meshFit(const kxMeshData& mesh, const std::string& name, int geomtype, bool fitaabb,
                kxNum fitscale, kxNum size[3], kxNum offset[3], std::string& error) {
  const char* cname = name.c_str();
  if (!fitaabb) {
    const kxNum a = mesh.boxsz[0], b = mesh.boxsz[1], c = mesh.boxsz[2];
    switch (geomtype) {
      case kxGEOM_SPHERE:
        size[0] = (a + b + c) / 3;
        break;
      case kxGEOM_CAPSULE:
        size[0] = (a + b) / 2;
        size[1] = std::max(0.0, c - size[0] / 2);
        break;
      case kxGEOM_ELLIPSOID:
      case kxGEOM_BOX:
        size[0] = a;
        size[1] = b;
        size[2] = c;
        break;
      case kxGEOM_CYLINDER:
        size[0] = (a + b) / 2;
        size[1] = c;
        break;
      default:
        kx_assetFormat(error, "invalid geom type in fitting mesh %s", cname);
        return false;
    }
    kxu_copy3(offset, mesh.pos);
  } else {
    const int nv = mesh.nvert();
    const float* v = mesh.vert.data();
    kxNum lo[3] = {1e10, 1e10, 1e10}, hi[3] = {-1e10, -1e10, -1e10};
    for (int i = 0; i < nv; i++) {
      for (int k = 0; k < 3; k++) {
        lo[k] = std::min(lo[k], static_cast<kxNum>(v[3 * i + k]));
        hi[k] = std::max(hi[k], static_cast<kxNum>(v[3 * i + k]));
      }
    }
    kxNum cen[3];
    for (int k = 0; k < 3; k++) {
      cen[k] = (lo[k] + hi[k]) / 2;
    }
    switch (geomtype) {
      case kxGEOM_SPHERE: {
        kxNum r = 0;
        for (int i = 0; i < nv; i++) {
          const kxNum p[3] = {v[3 * i], v[3 * i + 1], v[3 * i + 2]};
          r = std::max(r, kxu_dist3(p, cen));
        }
        size[0] = r;
        break;
      }
      case kxGEOM_CAPSULE:
      case kxGEOM_CYLINDER: {
        kxNum r = 0, h = 0;
        for (int i = 0; i < nv; i++) {
          r = std::max(r, std::hypot(v[3 * i] - cen[0], v[3 * i + 1] - cen[1]));
          h = std::max(h, std::fabs(v[3 * i + 2] - cen[2]));
        }
        if (geomtype == kxGEOM_CAPSULE) {
          // A vertex at distance rho from the axis is covered by the cap
          // once |z - cz| <= h + r sin(acos(rho / r)) = h + sqrt(r^2 - rho^2).
          h = 0;
          for (int i = 0; i < nv; i++) {
            const kxNum rho = std::hypot(v[3 * i] - cen[0], v[3 * i + 1] - cen[1]);
            const kxNum cap = r > 0 ? std::sqrt(std::max(0.0, r * r - rho * rho)) : 0;
            h = std::max(h, std::fabs(v[3 * i + 2] - cen[2]) - cap);
          }
        }
        size[0] = r;
        size[1] = h;
        break;
      }
      case kxGEOM_ELLIPSOID:
      case kxGEOM_BOX:
        for (int k = 0; k < 3; k++) {
          size[k] = hi[k] - cen[k];
        }
        break;
      default:
        kx_assetFormat(error, "invalid fittype in mesh %s", cname);
        return false;
    }
    // The box centre is in the mesh's principal frame; the geom rule wants
    // the offset in the file's frame: pos + R(quat) cen.
    kxNum rotated[3];
    kxu_rotVecQuat(rotated, cen, mesh.quat);
    kxu_add3(offset, mesh.pos, rotated);
  }

  const int nsize = geomtype == kxGEOM_SPHERE
                        ? 1
                        : (geomtype == kxGEOM_CAPSULE || geomtype == kxGEOM_CYLINDER ? 2 : 3);
  for (int k = 0; k < nsize; k++) {
    size[k] *= fitscale;
  }
  return true;
}

namespace {

bool compileMesh(const kxMeshSpec& spec, kxMeshData& mesh, std::string& error) {
  // A package URL names its file on its own: neither strippath nor
  // meshdir applies to it.
  const bool package = kx_assetIsPackage(spec.file);
  const std::string file = spec.strippath && !package ? kx_assetStripPath(spec.file) : spec.file;
  const kxMeshFormat format = kx_meshFormat(file);
  if (format == kxMESH_UNKNOWN) {
    kx_assetFormat(error, "Unknown mesh file type: %s", file.c_str());
    return false;
  }
  const char* label = kx_meshFormatName(format);
  std::string path;
  if (!package) {
    path = kx_assetPath(file, spec.meshdir, spec.modelfiledir);
  } else if (!kx_assetResolvePackage(file, spec.modelfiledir, path, error)) {
    std::string why = error;
    kx_assetFormat(error, "could not open %s file: %s", label, why.c_str());
    return false;
  }
  // The cap is checked before anything is parsed. A binary STL file needs
  // only its header and the records it announces, so bytes beyond the cap
  // are never needed there; a text file must fit whole.
  std::vector<unsigned char> bytes;
  bool truncated = false;
  const kxAssetRead got = kx_assetRead(path, kxMESH_MAXTEXTBYTES, bytes, &truncated);
  if (got == kxASSET_NOFILE) {
    kx_assetFormat(error, "could not open %s file '%s'", label, path.c_str());
    return false;
  }
  if (got == kxASSET_NOMEMORY) {
    return kx_assetNoMemory(error);
  }
  if (truncated && (format != kxMESH_STL || isAsciiSTL(bytes.data(), bytes.size()))) {
    kx_assetFormat(error, "%s file '%s' is larger than %zu bytes", label, path.c_str(),
                   kxMESH_MAXTEXTBYTES);
    return false;
  }
  if (!kx_meshParse(bytes.data(), bytes.size(), format, path, spec.scale, mesh, error)) {
    return false;
  }
  if (spec.buildhull && !kx_meshHull(mesh, error)) {
    return false;
  }
  return kx_meshProcess(mesh, spec.density, spec.name, error);
}

}  // namespace

bool kx_meshCompile(const kxMeshSpec& spec, kxMeshData& mesh, std::string& error) {
  return kx_assetCompile(
      mesh, error, [&](kxMeshData& out, std::string& err) { return compileMesh(spec, out, err); });
}
