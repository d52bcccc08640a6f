// Mesh assets: loading (binary STL here; ASCII STL, OBJ and COLLADA through
// assimp), vertex merging, vertex normals, the convex-hull graph, the move
// into the principal inertial frame, and primitives fitted to a mesh.
//
// Interface (free functions over plain data; nothing here knows the user
// model classes):
//   kx_meshCompile(spec, mesh, error)   the whole compile of one mesh asset: file
//       type check, path, load, hull graph when spec.buildhull, processing.
//   kx_meshFormat(file)                 the format named by the file's extension
//   kx_meshParse(bytes, size, format, path, scale, mesh, error)
//                                       file bytes to merged, scaled vertices, faces
//                                       and normals (the load step without the file)
//   kx_meshParseSTL(bytes, size, path, scale, mesh, error)
//                                       the same for binary STL only
//   kx_meshImport(bytes, size, format, path, mesh, error)
//                                       raw triangles of a text-format file through
//                                       assimp (mesh_import.cpp), before merging
//   kx_meshHull(mesh, error)            convex-hull graph of mesh.vert (any frame)
//   kx_meshProcess(mesh, density, name, error)
//                                       centre, inertia, principal frame, boxes
//   kx_meshFit(mesh, name, geomtype, fitaabb, fitscale, size, offset, error)
//                                       sizes of a primitive fitted to a processed mesh
// Each returns true on success. On failure it returns false (kx_meshCompile
// with an empty mesh; the steps leave their outputs unspecified) and puts the message text (no
// "Error: " prefix, no element) into error. A text starting with kxASSET_ENGINE_PREFIX
// ("engine error: ...") is an engine-path error and carries no element;
// any other text is reported with the mesh element. No function throws.
#ifndef KIVARO_COMPILER_MESH_H_
#define KIVARO_COMPILER_MESH_H_

#include <cstddef>
#include <string>
#include <vector>

#include "kivaro.h"

// Largest triangle count of a mesh file.
constexpr int kxMESH_MAXFACE = 200000;

// Largest mesh file in a text format (ASCII STL, OBJ, COLLADA), checked
// before the file is parsed; the binary STL reader needs at most the header
// and kxMESH_MAXFACE records.
constexpr std::size_t kxMESH_MAXTEXTBYTES = std::size_t{1} << 24;

// Mesh file formats, chosen by the file's extension (any case).
enum kxMeshFormat {
  kxMESH_UNKNOWN = 0,
  kxMESH_STL,  // ".stl": binary, or ASCII when it starts with "solid" and is no valid binary file
  kxMESH_OBJ,  // ".obj": Wavefront OBJ; material libraries are not read
  kxMESH_DAE   // ".dae": COLLADA, node transforms and unit applied, up axis not
};

struct kxMeshSpec {
  std::string name;          // mesh name, for messages
  std::string file;          // file name as given (must end in "stl", "obj" or "dae", any case)
  bool strippath = false;    // drop the directory part of file
  std::string meshdir;       // compiler meshdir, empty or ending in a separator
  std::string modelfiledir;  // directory of the model file, empty or ending in one
  kxNum scale[3] = {1, 1, 1};
  kxNum density = 1000;    // geom density of the mesh's default class
  bool buildhull = false;  // convexhull is set and a colliding geom uses the mesh
};

struct kxMeshData {
  std::vector<float> vert;       // nvert x 3; after processing: principal frame, about the centre
  std::vector<float> normal;     // nvert x 3 unit vertex normals, same frame as vert
  std::vector<int> face;         // nface x 3 vertex indices
  std::vector<int> graph;        // convex-hull graph in the mesh_graph layout; empty when none
  kxNum pos[3] = {0, 0, 0};      // centre of mass in the file's scaled coordinates
  kxNum quat[4] = {1, 0, 0, 0};  // principal axes in the file's coordinates
  kxNum boxsz[3] = {0, 0, 0};    // half-sizes of the equivalent-inertia box
  kxNum aabb[3] = {0, 0, 0};     // largest |coordinate| of a vertex per principal axis
  kxNum volume = 0;              // enclosed volume
  kxNum mass = 0;                // volume x density
  kxNum inertia[3] = {0, 0, 0};  // principal inertia I1 >= I2 >= I3 about the centre
  std::string warning;           // "Could not construct convex hull graph" when the graph was
                                 // dropped; the caller issues it with kxu_warning

  int nvert() const { return static_cast<int>(vert.size() / 3); }
  int nface() const { return static_cast<int>(face.size() / 3); }
};

bool kx_meshCompile(const kxMeshSpec& spec, kxMeshData& mesh, std::string& error);

kxMeshFormat kx_meshFormat(const std::string& file);

// "STL", "OBJ", "COLLADA"; "mesh" for kxMESH_UNKNOWN. Messages name files by it.
const char* kx_meshFormatName(kxMeshFormat format);

// path only names the file in messages. Rejects non-finite coordinates.
bool kx_meshParse(const unsigned char* bytes, std::size_t size, kxMeshFormat format,
                  const std::string& path, const kxNum scale[3], kxMeshData& mesh,
                  std::string& error);

// Fills only vert (unscaled) and face; every face index is inside vert.
bool kx_meshImport(const unsigned char* bytes, std::size_t size, kxMeshFormat format,
                   const std::string& path, kxMeshData& mesh, std::string& error);

// path only names the file in messages. Rejects non-finite coordinates.
bool kx_meshParseSTL(const unsigned char* bytes, std::size_t size, const std::string& path,
                     const kxNum scale[3], kxMeshData& mesh, std::string& error);

// Needs at least 4 vertices, else leaves graph empty and succeeds.
bool kx_meshHull(kxMeshData& mesh, std::string& error);

bool kx_meshProcess(kxMeshData& mesh, kxNum density, const std::string& name, std::string& error);

// geomtype: kxGEOM_SPHERE, CAPSULE, ELLIPSOID, CYLINDER or BOX. The size
// entries the type uses (1, 2 or 3) get the fitted sizes times fitscale;
// the others are left as they are. offset is the centre of the fitted primitive
// in the mesh file's (scaled) coordinates, so that the geom rule
//   pos += R(quat) offset,  quat := quat * mesh.quat
// places the primitive on the mesh whether or not fitaabb is set.
bool kx_meshFit(const kxMeshData& mesh, const std::string& name, int geomtype, bool fitaabb,
                kxNum fitscale, kxNum size[3], kxNum offset[3], std::string& error);

#endif  // KIVARO_COMPILER_MESH_H_
