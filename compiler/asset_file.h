// Asset files of the compiler: path forming, reading and bounded messages.
//
// Interface (used by mesh.cpp, hfield.cpp, texture.cpp and by the pipeline):
//   kx_assetStripPath(file)          file without its directory part
//   kx_assetIsAbsolute(path)         starts with "/" or "\", or holds ":/" or ":\"
//   kx_assetPath(file, dir, modeldir)
//                                    file when absolute; else dir + file when dir is
//                                    absolute; else modeldir + dir + file (dir and
//                                    modeldir already end with a separator or are empty)
//   kx_assetResolvePackage(url, modeldir, path, error)
//                                    the file a "package://NAME/REST" URL names (see
//                                    below); kx_assetIsPackage(file) tells such URLs
//   kx_assetRead(path, maxbytes, bytes)
//                                    reads a regular file whole, or its first maxbytes
//                                    bytes (truncated is then set); a missing file, a
//                                    directory, a FIFO or a device gives kxASSET_NOFILE
//   kx_assetFormat(out, format, ...) out = the formatted text, at most
//                                    kxASSET_MAXMESSAGE characters; names from files
//                                    are only ever arguments, never the format
//   kx_assetDecodePNG(bytes, size, grey, maxpixel, pixels, width, height, error)
//                                    PNG bytes to 8-bit grey or RGB pixels; the
//                                    header is inspected first and an image of
//                                    more than maxpixel pixels is never decoded
//   kx_assetLoadPNG(path, grey, maxpixel, pixels, width, height, error)
//                                    kx_assetRead and kx_assetDecodePNG together
#ifndef KIVARO_COMPILER_ASSET_FILE_H_
#define KIVARO_COMPILER_ASSET_FILE_H_

#include <cstddef>
#include <new>
#include <string>
#include <vector>

// Longest message text an asset function returns (the compiler's error
// record holds 500 characters, including its "Error: " prefix).
constexpr int kxASSET_MAXMESSAGE = 480;

// Messages of errors that travel the engine's error path start with this
// prefix and carry no element: the compiler reports them as they stand.
#define kxASSET_ENGINE_PREFIX "engine error: "

enum kxAssetRead {
  kxASSET_READ = 0,  // bytes hold the file (or its first maxbytes bytes)
  kxASSET_NOFILE,    // cannot be opened, or not a regular file
  kxASSET_NOMEMORY   // the buffer could not be allocated
};

std::string kx_assetStripPath(const std::string& file);
bool kx_assetIsAbsolute(const std::string& path);
std::string kx_assetPath(const std::string& file, const std::string& dir,
                         const std::string& modeldir);

// Robot descriptions name their meshes "package://NAME/REST", relative to
// the folder of a package NAME. The first of these that is a regular file
// is the one meant:
//   1. modeldir NAME/REST          the package folder beside the model file;
//   2. ANCESTOR/REST               the nearest folder above the model file named
//                                  NAME (the model file inside its package);
//   3. DIR/NAME/REST               for each DIR of the search path, the
//                                  environment variable KIVARO_PACKAGE_PATH
//                                  (folders separated by ':').
// A relative result is made absolute from the working directory, so that
// no directory is prefixed to it again. When none exists, error says where
// it looked: "'URL' not found as 'A', 'B' (more folders go in
// KIVARO_PACKAGE_PATH)"; a URL without a name or a path, or with a ".."
// component, "names no file".
constexpr const char* kxASSET_PACKAGE_PREFIX = "package://";
bool kx_assetIsPackage(const std::string& file);
bool kx_assetResolvePackage(const std::string& url, const std::string& modeldir, std::string& path,
                            std::string& error);

// truncated (may be null) is set when the file holds more than maxbytes bytes.
kxAssetRead kx_assetRead(const std::string& path, std::size_t maxbytes,
                         std::vector<unsigned char>& bytes, bool* truncated);

void kx_assetFormat(std::string& out, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// error gets the decoder's text, or "image larger than N pixels" (N = maxpixel).
bool kx_assetDecodePNG(const unsigned char* bytes, std::size_t size, bool grey, long long maxpixel,
                       std::vector<unsigned char>& pixels, int& width, int& height,
                       std::string& error);

// Reads the file (a regular file of at most kxASSET_MAXPNGBYTES bytes) and
// decodes it; error gets the decoder's text, "failed to open file for
// reading" for a file that cannot be read, "file too large" beyond the
// byte cap, or an engine-path text when memory runs out.
constexpr std::size_t kxASSET_MAXPNGBYTES = std::size_t{1} << 28;
bool kx_assetLoadPNG(const std::string& path, bool grey, long long maxpixel,
                     std::vector<unsigned char>& pixels, int& width, int& height,
                     std::string& error);

// Sets error to the engine-path "Could not allocate memory" and returns false.
bool kx_assetNoMemory(std::string& error);

// The whole compile of one asset: compile(out, error), an allocation failure
// taken as kx_assetNoMemory; on any failure out is left empty.
template <typename Out, typename Compile>
bool kx_assetCompile(Out& out, std::string& error, Compile compile) {
  try {
    if (compile(out, error)) {
      return true;
    }
  } catch (const std::bad_alloc&) {
    kx_assetNoMemory(error);
  }
  out = Out();
  return false;
}

// True when the last n characters of text equal suffix, ignoring ASCII case.
bool kx_assetEndsWith(const std::string& text, const char* suffix);

#endif  // KIVARO_COMPILER_ASSET_FILE_H_
