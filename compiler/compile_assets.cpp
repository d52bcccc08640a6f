// Element rules of the assets: meshes, height fields and textures hand their
// settings to the asset functions and keep the results.
#include <cmath>
#include <cstring>

#include "compiler/compiler_internal.h"
#include "compiler/hfield.h"
#include "compiler/mesh.h"
#include "compiler/texture.h"

namespace {

// An asset failure: engine-path texts stand alone, others name the element.
[[noreturn]] void assetError(const kxCBase* obj, const std::string& text) {
  bool engine = text.compare(0, std::strlen(kxASSET_ENGINE_PREFIX), kxASSET_ENGINE_PREFIX) == 0;
  kxCThrow(engine ? nullptr : obj, "%s", text.c_str());
}

// After an asset function: its failure reported, else the file named
// without its directories when the model strips paths.
void finishAsset(kxCBase* obj, bool ok, const std::string& error, std::string& file) {
  if (!ok) {
    assetError(obj, error);
  }
  if (obj->model->strippath) {
    file = kx_assetStripPath(file);
  }
}

kxMeshData meshData(const kxCMesh& m) {
  kxMeshData data;
  data.vert = m.vert;
  data.normal = m.normal;
  data.face = m.face;
  data.graph = m.graph;
  kxu_copy3(data.pos, m.offset);
  kxu_copy(data.quat, m.quat, 4);
  kxu_copy3(data.boxsz, m.boxsz);
  kxu_copy3(data.aabb, m.aabb);
  data.volume = m.volume;
  return data;
}

}  // namespace

void kxCMesh::Compile() {
  // Vertices set in code instead of a file stand as they are: already in the
  // mesh frame, with the hull graph given with them, if any.
  if (file.empty() && !vert.empty()) {
    kxu_zero3(aabb);
    for (std::size_t i = 0; i < vert.size(); i++) {
      aabb[i % 3] = std::fmax(aabb[i % 3], std::fabs(vert[i]));
    }
    kxu_copy3(boxsz, aabb);
    volume = 8 * aabb[0] * aabb[1] * aabb[2];
    normal.assign(vert.size(), 0);
    return;
  }
  const kxCModel* m = model;
  kxMeshSpec spec;
  spec.name = name;
  spec.file = file;
  spec.strippath = m->strippath;
  spec.meshdir = m->meshdir;
  spec.modelfiledir = m->modelfiledir;
  kxu_copy3(spec.scale, scale);
  spec.density = def ? def->geom.density : 1000;
  spec.buildhull = m->convexhull && needhull;

  kxMeshData data;
  std::string error;
  finishAsset(this, kx_meshCompile(spec, data, error), error, file);
  vert = std::move(data.vert);
  normal = std::move(data.normal);
  face = std::move(data.face);
  graph = std::move(data.graph);
  kxu_copy3(offset, data.pos);
  kxu_copy(quat, data.quat, 4);
  kxu_copy3(boxsz, data.boxsz);
  kxu_copy3(aabb, data.aabb);
  volume = data.volume;
  if (!data.warning.empty()) {
    kxu_warning(data.warning.c_str());
  }
}

void kxCMesh::FitGeom(kxCGeom* geom, kxNum fitoffset[3]) const {
  kxMeshData data = meshData(*this);
  std::string error;
  if (!kx_meshFit(data, name, geom->type, model->fitaabb, geom->fitscale, geom->size, fitoffset,
                  error)) {
    assetError(this, error);
  }
}

void kxCHField::Compile() {
  const kxCModel* m = model;
  kxHFieldSpec spec;
  spec.name = name;
  spec.id = id;
  spec.file = file;
  spec.strippath = m->strippath;
  spec.meshdir = m->meshdir;
  spec.modelfiledir = m->modelfiledir;
  for (int i = 0; i < 4; i++) {
    spec.size[i] = size[i];
  }
  spec.nrow = nrow;
  spec.ncol = ncol;
  spec.data = data;

  kxHFieldData result;
  std::string error;
  finishAsset(this, kx_hfieldCompile(spec, result, error), error, file);
  nrow = result.nrow;
  ncol = result.ncol;
  data = std::move(result.data);
}

void kxCTexture::Compile(kxTextureRandom& rng) {
  const kxCModel* m = model;
  kxTextureSpec spec;
  static_cast<kxTextureSettings&>(spec) = *this;
  spec.name = name;
  spec.id = id;
  spec.strippath = m->strippath;
  spec.texturedir = m->texturedir;
  spec.modelfiledir = m->modelfiledir;

  kxTextureData result;
  std::string error;
  finishAsset(this, kx_textureCompile(spec, rng, result, error), error, file);
  if (m->strippath) {
    for (std::string& f : cubefiles) {
      f = kx_assetStripPath(f);
    }
  }
  width = result.width;
  height = result.height;
  rgb = std::move(result.rgb);
}
