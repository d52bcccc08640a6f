// Asset file access: path forming, reading regular files, PNG decoding with
// the header checked before any pixel buffer exists, bounded messages.
#include "asset_file.h"

#include <fcntl.h>
#include <lodepng.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// Either separator counts, so "a/b\c.png" gives "c.png". A path that ends in a separator gives an
// empty string.
std::string kx_assetStripPath(const std::string& file) {
  const std::size_t slash = file.find_last_of("/\\");
  return slash == std::string::npos ? file : file.substr(slash + 1);
}

bool kx_assetIsAbsolute(const std::string& path) {
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) {
    return true;
  }
  return path.find(":/") != std::string::npos || path.find(":\\") != std::string::npos;
}

std::string kx_assetPath(const std::string& file, const std::string& dir,
                         const std::string& modeldir) {
  if (kx_assetIsAbsolute(file)) {
    return file;
  }
  // Nothing is inserted between the parts: "/m/tex" and "a.png" would join to "/m/texa.png", so
  // dir must already end with its separator.
  if (kx_assetIsAbsolute(dir)) {
    return dir + file;
  }
  return modeldir + dir + file;
}

bool kx_assetIsPackage(const std::string& file) {
  // Starting at position 0, rfind can match only at the front, so the rest of the string is not
  // searched.
  return file.rfind(kxASSET_PACKAGE_PREFIX, 0) == 0;
}

namespace {

bool isRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string withSeparator(const std::string& dir) {
  // An empty dir must stay empty, because adding "/" would turn a relative path into one from the
  // root.
  return dir.empty() || dir.back() == '/' ? dir : dir + "/";
}

}  // namespace

bool kx_assetResolvePackage(const std::string& url, const std::string& modeldir, std::string& path,
                            std::string& error) {
  path.clear();
  const std::string rest = url.substr(std::strlen(kxASSET_PACKAGE_PREFIX));
  const std::size_t slash = rest.find('/');
  const std::string name = slash == std::string::npos ? rest : rest.substr(0, slash);
  const std::string file = slash == std::string::npos ? "" : rest.substr(slash + 1);
  // The added slashes let one search find ".." as a whole component at the start, middle or end:
  // "arm/.." becomes "/arm/../". A name such as "a..b" still passes.
  const std::string parts = "/" + rest + "/";
  if (name.empty() || file.empty() || parts.find("/../") != std::string::npos) {
    kx_assetFormat(error, "'%s' names no file (expected package://NAME/PATH)", url.c_str());
    return false;
  }

  std::vector<std::string> tried;
  tried.push_back(modeldir + name + "/" + file);
  // Folders above the model file, nearest first: "a/b/NAME/urdf/" gives
  // "a/b/NAME/" when its last component is NAME.
  std::string dir = modeldir;
  // With trailing slashes left on, the last component would be empty. A modeldir of "/" ends up
  // empty here, and the walk upwards is skipped.
  while (!dir.empty() && dir.back() == '/') {
    dir.pop_back();
  }
  while (!dir.empty()) {
    const std::size_t cut = dir.find_last_of('/');
    // For name "arm" and dir "w/arm/urdf", the first round compares "urdf" and cuts it off, the
    // second matches "arm" and adds "w/arm/" + file. The break keeps only the nearest match.
    if ((cut == std::string::npos ? dir : dir.substr(cut + 1)) == name) {
      tried.push_back(dir + "/" + file);
      break;
    }
    if (cut == std::string::npos) {
      break;
    }
    dir.erase(cut);
  }
  if (const char* search = std::getenv("KIVARO_PACKAGE_PATH")) {
    const std::string list = search;
    for (std::size_t at = 0; at <= list.size();) {
      // A missing ':' gives npos, which min turns into the end of the list, so the last folder
      // needs no separator after it. Empty entries, as in "a::b", are skipped.
      const std::size_t colon = std::min(list.find(':', at), list.size());
      if (colon > at) {
        tried.push_back(withSeparator(list.substr(at, colon - at)) + name + "/" + file);
      }
      at = colon + 1;
    }
  }

  for (const std::string& candidate : tried) {
    if (isRegularFile(candidate)) {
      path = candidate;
      if (!kx_assetIsAbsolute(path)) {
        char cwd[4096];
        if (getcwd(cwd, sizeof(cwd))) {
          path = withSeparator(cwd) + path;
        }
      }
      return true;
    }
  }
  std::string where;
  for (const std::string& candidate : tried) {
    where += (where.empty() ? "'" : ", '") + candidate + "'";
  }
  kx_assetFormat(error, "'%s' not found as %s (more folders go in KIVARO_PACKAGE_PATH)",
                 url.c_str(), where.c_str());
  return false;
}

// The file is opened without blocking, so that a FIFO with no writer cannot
// hang the compiler, and is read only when fstat shows a regular file.
kxAssetRead kx_assetRead(const std::string& path, std::size_t maxbytes,
                         std::vector<unsigned char>& bytes, bool* truncated) {
  bytes.clear();
  if (truncated) {
    *truncated = false;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return kxASSET_NOFILE;
  }
  struct stat st;
  // The check is made on the open descriptor, not on the path, so the file that was checked is the
  // one that is read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    close(fd);
    return kxASSET_NOFILE;
  }
  // The size from fstat is only a hint (the file may change while it is
  // read); reading stops at maxbytes whatever it says.
  const unsigned long long have = static_cast<unsigned long long>(st.st_size);
  const std::size_t want = have < maxbytes ? static_cast<std::size_t>(have) : maxbytes;
  try {
    bytes.resize(want);
  } catch (const std::bad_alloc&) {
    close(fd);
    // Assigning a new vector gives back the old storage, which clear() would have kept.
    bytes = std::vector<unsigned char>();
    return kxASSET_NOMEMORY;
  }
  std::size_t got = 0;
  // One read may deliver fewer bytes than asked for, hence the loop. A call interrupted by a
  // signal before any data arrived is repeated.
  while (got < want) {
    const ssize_t n = read(fd, bytes.data() + got, want - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  // If the file shrank after fstat, this drops the zero bytes that resize had put at the end.
  bytes.resize(got);
  // A buffer filled to maxbytes may be the whole file or only its start; trying to read one more
  // byte tells the two apart.
  if (truncated && got == maxbytes) {
    unsigned char extra;
    ssize_t n;
    do {
      n = read(fd, &extra, 1);
    } while (n < 0 && errno == EINTR);
    *truncated = n > 0;
  }
  close(fd);
  return kxASSET_READ;
}

void kx_assetFormat(std::string& out, const char* format, ...) {
  char buf[kxASSET_MAXMESSAGE + 1];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buf, sizeof(buf), format, args);
  va_end(args);
  // Longer text was cut by vsnprintf to fit buf. As out changes only after the formatting, an
  // argument may point into out itself.
  out.assign(n < 0 ? "" : buf);
}

bool kx_assetEndsWith(const std::string& text, const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  if (text.size() < n) {
    return false;
  }
  for (std::size_t i = 0; i < n; i++) {
    // tolower is defined for unsigned char values and EOF only, so a plain char with a negative
    // value must be converted first.
    const unsigned char a = static_cast<unsigned char>(text[text.size() - n + i]);
    const unsigned char b = static_cast<unsigned char>(suffix[i]);
    if (std::tolower(a) != std::tolower(b)) {
      return false;
    }
  }
  return true;
}

bool kx_assetDecodePNG(const unsigned char* bytes, std::size_t size, bool grey, long long maxpixel,
                       std::vector<unsigned char>& pixels, int& width, int& height,
                       std::string& error) {
  pixels.clear();
  width = height = 0;
  LodePNGState state;
  lodepng_state_init(&state);
  // The raw format asked for fixes the output at one byte (grey) or three bytes (RGB) per pixel,
  // which the size n below relies on.
  state.info_raw.colortype = grey ? LCT_GREY : LCT_RGB;
  state.info_raw.bitdepth = 8;
  state.decoder.read_text_chunks = 0;
  state.decoder.remember_unknown_chunks = 0;

  unsigned w = 0, h = 0;
  unsigned code = lodepng_inspect(&w, &h, &state, bytes, size);
  if (code) {
    error = lodepng_error_text(code);
    lodepng_state_cleanup(&state);
    return false;
  }
  // The header alone decides whether the pixels may be decoded: a few bytes
  // can claim an image of 2^31 x 2^31 pixels.
  if (static_cast<unsigned long long>(w) * h > static_cast<unsigned long long>(maxpixel)) {
    kx_assetFormat(error, "image larger than %lld pixels", maxpixel);
    lodepng_state_cleanup(&state);
    return false;
  }

  unsigned char* out = nullptr;
  code = lodepng_decode(&out, &w, &h, &state, bytes, size);
  lodepng_state_cleanup(&state);
  if (code) {
    std::free(out);
    error = lodepng_error_text(code);
    return false;
  }
  const std::size_t n = static_cast<std::size_t>(w) * h * (grey ? 1 : 3);
  try {
    // The decoder's buffer comes from malloc and is copied into the vector, so for a moment both
    // exist. It has to be freed on the failure path as well.
    pixels.assign(out, out + n);
  } catch (const std::bad_alloc&) {
    std::free(out);
    return kx_assetNoMemory(error);
  }
  std::free(out);
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

bool kx_assetLoadPNG(const std::string& path, bool grey, long long maxpixel,
                     std::vector<unsigned char>& pixels, int& width, int& height,
                     std::string& error) {
  pixels.clear();
  width = height = 0;
  std::vector<unsigned char> bytes;
  bool truncated = false;
  switch (kx_assetRead(path, kxASSET_MAXPNGBYTES, bytes, &truncated)) {
    case kxASSET_NOFILE:
      error = lodepng_error_text(78);  // the decoder's own "could not open" text
      return false;
    case kxASSET_NOMEMORY:
      return kx_assetNoMemory(error);
    case kxASSET_READ:
      break;
  }
  // The first part of a PNG is of no use, so a file over the cap is refused before any decoding.
  if (truncated) {
    error = "file too large";
    return false;
  }
  return kx_assetDecodePNG(bytes.data(), bytes.size(), grey, maxpixel, pixels, width, height,
                           error);
}

bool kx_assetNoMemory(std::string& error) {
  error = kxASSET_ENGINE_PREFIX "Could not allocate memory";
  return false;
}
