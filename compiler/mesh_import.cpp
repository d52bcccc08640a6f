// Mesh files in the text formats robot descriptions ship (ASCII STL, OBJ,
// COLLADA) through assimp, with the file's bytes already read and capped by
// the caller.
//
// assimp is a large library with dozens of importers, many of which parse
// formats nobody asked for. Each import therefore gets an Importer that keeps
// only the one importer of the requested format (so bytes that fail as OBJ
// are never retried as something else), and an I/O system that serves only
// the bytes in memory: references to other files (an OBJ's material library,
// a COLLADA image or external geometry) are not found and cannot reach the
// file system. What the library returns is checked again here: indices
// inside their mesh, finite coordinates, the triangle cap.
//
// Coordinates are taken as the file writes them, after the node transforms
// and COLLADA's unit (<unit meter="...">): COLLADA's up axis is not applied,
// because a robot description places a mesh in its link frame exactly as the
// collision STL beside it, and the corpus's Z-up arms match their collision
// meshes only that way.
#include <assimp/BaseImporter.h>
#include <assimp/MemoryIOWrapper.h>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <assimp/IOSystem.hpp>
#include <assimp/Importer.hpp>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "asset_file.h"
#include "mesh.h"

namespace {

// The only file the importer can open: the caller's bytes under one name.
class OneFileIO : public Assimp::IOSystem {
 public:
  OneFileIO(const char* name, const unsigned char* bytes, std::size_t size)
      : name_(name), bytes_(bytes), size_(size) {}

  bool Exists(const char* file) const override { return std::strcmp(file, name_) == 0; }
  char getOsSeparator() const override { return '/'; }
  Assimp::IOStream* Open(const char* file, const char* mode) override {
    if (std::strcmp(file, name_) != 0 || std::strchr(mode, 'w')) {
      return nullptr;
    }
    return new Assimp::MemoryIOStream(bytes_, size_);
  }
  void Close(Assimp::IOStream* stream) override { delete stream; }

 private:
  const char* name_;
  const unsigned char* bytes_;
  std::size_t size_;
};

bool hasExtension(const char* list, const char* ext) {
  const std::size_t n = std::strlen(ext);
  for (const char* p = list; p && *p;) {
    while (*p == ' ') {
      p++;
    }
    const char* end = std::strchr(p, ' ');
    const std::size_t len = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
    if (len == n && std::strncmp(p, ext, n) == 0) {
      return true;
    }
    p += len;
  }
  return false;
}

// Leaves in importer only the loader that reads files with extension ext.
// The loaders taken out are no longer the Importer's to delete.
bool keepOnlyLoader(Assimp::Importer& importer, const char* ext) {
  std::vector<Assimp::BaseImporter*> drop;
  bool kept = false;
  for (std::size_t i = 0; i < importer.GetImporterCount(); i++) {
    Assimp::BaseImporter* loader = importer.GetImporter(i);
    const aiImporterDesc* desc = loader ? loader->GetInfo() : nullptr;
    if (!kept && desc && hasExtension(desc->mFileExtensions, ext)) {
      kept = true;
    } else if (loader) {
      drop.push_back(loader);
    }
  }
  for (Assimp::BaseImporter* loader : drop) {
    importer.UnregisterLoader(loader);
    delete loader;
  }
  return kept && importer.GetImporterCount() == 1;
}

// Checks on the raw text of a COLLADA file that keep two kinds of hostile
// file away from the importer:
// - nesting: the importer and the node-transform pass walk the element tree
//   recursively, so a file nested a hundred thousand deep would exhaust the
//   stack. Depth counts start tags up and end tags and empty elements down
//   (comments, declarations and processing instructions do not nest).
// - index lists (<p>, <v>, <vcount>, <h>): the importer's reader of these
//   unsigned lists does not advance over a character that is not a digit
//   and appends indices until memory runs out; they may hold only digits
//   and white space.
// - data arrays (<float_array>, <int_array>, ...): the importer sizes the
//   array by its count attribute and writes the values it reads into it, so
//   an array with text and a count that is missing, zero or not a number
//   crashes it, and a count far beyond the values makes it allocate what it
//   names (gigabytes for a count of 20 digits); a non-empty array needs a
//   count that is a positive integer no larger than its number of values.
// Returns an empty text when the file passes, else what is wrong.
constexpr int kMaxXmlDepth = 256;

bool isSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The count="N" (or with single quotes) of the attributes of a start tag
// (the text after its name): N as a positive decimal integer, 0 when the
// attribute is missing or not a positive integer, and SIZE_MAX past 18
// digits.
std::size_t positiveCount(const unsigned char* attrs, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(attrs), size);
  for (std::size_t at = text.find("count"); at != std::string::npos;
       at = text.find("count", at + 1)) {
    if (at == 0 || !isSpace(static_cast<unsigned char>(text[at - 1]))) {
      continue;  // part of another name, such as xcount
    }
    std::size_t k = at + 5;
    while (k < size && isSpace(static_cast<unsigned char>(text[k]))) {
      k++;
    }
    if (k >= size || text[k] != '=') {
      continue;
    }
    k++;
    while (k < size && isSpace(static_cast<unsigned char>(text[k]))) {
      k++;
    }
    if (k >= size || (text[k] != '"' && text[k] != '\'')) {
      return 0;
    }
    const char quote = text[k++];
    std::size_t value = 0;
    int digits = 0;
    for (; k < size && text[k] != quote; k++) {
      if (text[k] < '0' || text[k] > '9') {
        return 0;
      }
      if (value > 0 || text[k] != '0') {
        digits++;
      }
      value = digits > 18 ? SIZE_MAX : 10 * value + static_cast<std::size_t>(text[k] - '0');
    }
    return k < size ? value : 0;
  }
  return 0;
}

// The number of values in an element's text (white-space separated), which
// starts at text and runs to the next '<' or the end.
std::size_t valueCount(const unsigned char* text, std::size_t size) {
  std::size_t n = 0;
  bool in_value = false;
  for (std::size_t k = 0; k < size && text[k] != '<'; k++) {
    const bool space = isSpace(text[k]);
    n += !space && !in_value;
    in_value = !space;
  }
  return n;
}

std::string colladaStructure(const unsigned char* bytes, std::size_t size) {
  int depth = 0;
  for (std::size_t i = 0; i + 1 < size; i++) {
    if (bytes[i] == '/' && bytes[i + 1] == '>') {
      depth--;
      continue;
    }
    if (bytes[i] != '<') {
      continue;
    }
    const unsigned char c = bytes[i + 1];
    if (c == '/') {
      depth--;
      continue;
    }
    if (c == '!' || c == '?') {
      continue;
    }
    if (++depth > kMaxXmlDepth) {
      return "nests elements more than " + std::to_string(kMaxXmlDepth) + " deep";
    }
    std::size_t end = i + 1;
    while (end < size && !isSpace(bytes[end]) && bytes[end] != '>' && bytes[end] != '/') {
      end++;
    }
    const std::string name(reinterpret_cast<const char*>(bytes) + i + 1, end - i - 1);
    const bool array = name.size() > 6 && name.compare(name.size() - 6, 6, "_array") == 0;
    if (array) {
      std::size_t close = end;
      while (close < size && bytes[close] != '>') {
        close++;
      }
      if (close < size && bytes[close - 1] != '/') {
        const std::size_t count = positiveCount(bytes + end, close - end);
        if (count == 0) {
          return "has a data array <" + name + "> without a positive count";
        }
        if (count > valueCount(bytes + close + 1, size - close - 1)) {
          return "has a data array <" + name + "> whose count exceeds its values";
        }
      }
      continue;
    }
    if (name != "p" && name != "v" && name != "vcount" && name != "h") {
      continue;
    }
    while (end < size && bytes[end] != '>') {
      end++;
    }
    if (end >= size || bytes[end - 1] == '/') {
      continue;  // empty element, or the parser's to reject
    }
    for (std::size_t k = end + 1; k < size && bytes[k] != '<'; k++) {
      if (!isSpace(bytes[k]) && !(bytes[k] >= '0' && bytes[k] <= '9')) {
        return "has an index list <" + name + "> that holds more than digits";
      }
    }
  }
  return std::string();
}

// The text formats hold text: control bytes other than white space have no
// place in ASCII STL, OBJ or XML. Refusing them before the import also
// keeps binary junk away from the library's parsers, which leak what they
// had built when such bytes make them give up half way.
std::size_t firstNonText(const unsigned char* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; i++) {
    const unsigned char c = bytes[i];
    if (c < 0x20 && !isSpace(c)) {
      return i;
    }
  }
  return size;
}

}  // namespace

bool kx_meshImport(const unsigned char* bytes, std::size_t size, kxMeshFormat format,
                   const std::string& path, kxMeshData& mesh, std::string& error) {
  const char* label = kx_meshFormatName(format);
  const char* ext = format == kxMESH_OBJ ? "obj" : format == kxMESH_DAE ? "dae" : "stl";
  mesh = kxMeshData();
  const std::size_t bad = firstNonText(bytes, size);
  if (bad < size) {
    kx_assetFormat(error, "%s file '%s' is not a text file (byte 0x%02x at offset %zu)", label,
                   path.c_str(), bytes[bad], bad);
    return false;
  }
  const std::string wrong = format == kxMESH_DAE ? colladaStructure(bytes, size) : std::string();
  if (!wrong.empty()) {
    kx_assetFormat(error, "%s file '%s' %s", label, path.c_str(), wrong.c_str());
    return false;
  }
  try {
    Assimp::Importer importer;
    if (!keepOnlyLoader(importer, ext)) {
      kx_assetFormat(error, kxASSET_ENGINE_PREFIX "no %s importer in the mesh library", label);
      return false;
    }
    const std::string name = std::string("mesh.") + ext;
    importer.SetIOHandler(new OneFileIO(name.c_str(), bytes, size));  // the Importer owns it
    importer.SetPropertyBool(AI_CONFIG_IMPORT_COLLADA_IGNORE_UP_DIRECTION, true);
    const aiScene* scene =
        importer.ReadFile(name, aiProcess_Triangulate | aiProcess_PreTransformVertices |
                                    aiProcess_ValidateDataStructure);
    if (!scene) {
      kx_assetFormat(error, "could not read %s file '%s': %s", label, path.c_str(),
                     importer.GetErrorString());
      return false;
    }

    // Triangles only: points and lines bound nothing. Faces and vertices of
    // all meshes of the scene go into one list, each mesh's indices shifted.
    std::size_t nface = 0, nvert = 0;
    for (unsigned i = 0; i < scene->mNumMeshes; i++) {
      const aiMesh* m = scene->mMeshes ? scene->mMeshes[i] : nullptr;
      if (!m || !m->mVertices || (m->mNumFaces && !m->mFaces)) {
        kx_assetFormat(error, "%s file '%s' has an incomplete mesh", label, path.c_str());
        return false;
      }
      for (unsigned f = 0; f < m->mNumFaces; f++) {
        nface += m->mFaces[f].mNumIndices == 3;
      }
      nvert += m->mNumVertices;
    }
    if (nface < 1) {
      kx_assetFormat(error, "%s file '%s' has no triangles", label, path.c_str());
      return false;
    }
    if (nface > static_cast<std::size_t>(kxMESH_MAXFACE) ||
        nvert > 3 * static_cast<std::size_t>(kxMESH_MAXFACE)) {
      kx_assetFormat(error, "%s file '%s' has more than %d triangles or %d vertices", label,
                     path.c_str(), kxMESH_MAXFACE, 3 * kxMESH_MAXFACE);
      return false;
    }

    mesh.vert.reserve(3 * nvert);
    mesh.face.reserve(3 * nface);
    for (unsigned i = 0; i < scene->mNumMeshes; i++) {
      const aiMesh* m = scene->mMeshes[i];
      const int base = mesh.nvert();
      for (unsigned v = 0; v < m->mNumVertices; v++) {
        for (int k = 0; k < 3; k++) {
          const float x = m->mVertices[v][k];
          if (!std::isfinite(x)) {
            kx_assetFormat(error, "%s file '%s' has a vertex coordinate that is not finite", label,
                           path.c_str());
            return false;
          }
          mesh.vert.push_back(x);
        }
      }
      for (unsigned f = 0; f < m->mNumFaces; f++) {
        const aiFace& face = m->mFaces[f];
        if (face.mNumIndices != 3) {
          continue;
        }
        for (int k = 0; k < 3; k++) {
          if (!face.mIndices || face.mIndices[k] >= m->mNumVertices) {
            kx_assetFormat(error, "%s file '%s' has a face index outside its mesh", label,
                           path.c_str());
            return false;
          }
          mesh.face.push_back(base + static_cast<int>(face.mIndices[k]));
        }
      }
    }
    return true;
  } catch (const std::bad_alloc&) {
    mesh = kxMeshData();
    return kx_assetNoMemory(error);
  } catch (const std::exception& e) {
    mesh = kxMeshData();
    kx_assetFormat(error, "could not read %s file '%s': %s", label, path.c_str(), e.what());
    return false;
  } catch (...) {
    mesh = kxMeshData();
    kx_assetFormat(error, "could not read %s file '%s'", label, path.c_str());
    return false;
  }
}
