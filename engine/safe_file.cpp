// Saving through a temporary file and a rename, or in place for targets that
// are not regular files. See safe_file.h for the rules.
#include "safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Plain character buffers rather than std::string, whose out-of-line
// template code would be exported from the shared library.
using Text = std::unique_ptr<char[]>;

Text makeText(std::size_t size) {
  return Text(new (std::nothrow) char[size]);
}

// a followed by b, or null when memory runs out.
Text join(const char* a, std::size_t alen, const char* b) {
  const std::size_t blen = std::strlen(b);
  Text t = makeText(alen + blen + 1);
  if (t) {
    std::memcpy(t.get(), a, alen);
    std::memcpy(t.get() + alen, b, blen + 1);
  }
  return t;
}

// The path that writing to `filename` would reach: symbolic links are
// followed, a relative link from the directory of the link. The last path
// is returned as it stands once it is not a link (or does not exist); null
// after 40 links (a loop, as the system's own limit) or when memory runs out.
Text resolveLinks(const char* filename) {
  Text path = join(filename, std::strlen(filename), "");
  for (int hop = 0; path && hop < 40; hop++) {
    struct stat st;
    if (lstat(path.get(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      return path;
    }
    // st_size is the link length on most file systems, 0 on some: grow
    // until the text fits with room to spare.
    std::size_t size = static_cast<std::size_t>(st.st_size) + 2;
    if (size < 256) {
      size = 256;
    }
    Text link;
    for (;;) {
      link = makeText(size);
      if (!link) {
        return nullptr;
      }
      const ssize_t n = readlink(path.get(), link.get(), size);
      if (n < 0) {
        return path;  // gone meanwhile: let the open report it
      }
      if (static_cast<std::size_t>(n) < size) {
        link[static_cast<std::size_t>(n)] = 0;
        break;
      }
      size *= 2;
    }
    if (link[0] == '/') {
      path = std::move(link);
    } else {
      const char* slash = std::strrchr(path.get(), '/');
      const std::size_t dirlen = slash ? static_cast<std::size_t>(slash - path.get()) + 1 : 0;
      path = join(path.get(), dirlen, link.get());
    }
  }
  return nullptr;
}

// Runs the writer on an open stream, then flushes it and, for a temporary,
// makes it durable; closes the stream in every case.
bool writeAndClose(std::FILE* fp, kxSaveWriter writer, void* context, bool sync) {
  struct Closer {
    std::FILE* fp;
    ~Closer() {
      if (fp) {
        std::fclose(fp);
      }
    }
  } closer{fp};
  bool ok = writer(fp, context);
  ok = ok && std::fflush(fp) == 0 && !std::ferror(fp);
  ok = ok && (!sync || fsync(fileno(fp)) == 0);
  closer.fp = nullptr;
  if (std::fclose(fp) != 0) {
    ok = false;
  }
  return ok;
}

// Write a device, a FIFO or another non-regular file in place.
kxSaveResult saveInPlace(const char* path, kxSaveWriter writer, void* context) {
  const int fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return kxSAVE_CANNOT_OPEN;
  }
  std::FILE* fp = fdopen(fd, "wb");
  if (!fp) {
    close(fd);
    return kxSAVE_CANNOT_OPEN;
  }
  return writeAndClose(fp, writer, context, false) ? kxSAVE_OK : kxSAVE_WRITE_FAILED;
}

// A temporary file next to the target, removed again unless it was renamed
// over the target (also when the writer throws).
struct Temporary {
  Text name;
  bool renamed = false;
  ~Temporary() {
    if (name && !renamed) {
      std::remove(name.get());
    }
  }
};

// Write a new file next to `path` and rename it over `path`. `old` is the
// regular file standing there, or null when there is none.
kxSaveResult saveByRename(const char* path, const struct stat* old, kxSaveWriter writer,
                          void* context) {
  // Replacing a file the process may not write would succeed through the
  // directory; refuse it as a plain open for writing would.
  if (old && faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0) {
    return kxSAVE_CANNOT_OPEN;
  }
  // The temporary sits in the target's directory (a rename does not cross
  // file systems) under a short name of its own, ".kxsave.", the process id
  // and a counter, so it fits wherever the target's name does: a name made
  // from the target's would pass NAME_MAX for a long legal target. O_EXCL
  // refuses an existing file, so no one else has it open. Created with at
  // most the old file's permissions, so its content is never more exposed
  // than the old file's was.
  static std::atomic<unsigned> counter{0};
  const char* slash = std::strrchr(path, '/');
  const std::size_t dirlen = slash ? static_cast<std::size_t>(slash - path) + 1 : 0;
  const std::size_t size = dirlen + 64;
  Temporary tmp;
  tmp.name = makeText(size);
  if (!tmp.name) {
    return kxSAVE_CANNOT_OPEN;
  }
  std::memcpy(tmp.name.get(), path, dirlen);
  const mode_t mode = old ? (old->st_mode & 0777) : 0666;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
    std::snprintf(tmp.name.get() + dirlen, size - dirlen, ".kxsave.%ld.%u",
                  static_cast<long>(getpid()), counter.fetch_add(1));
    fd = open(tmp.name.get(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) {
      break;
    }
  }
  if (fd < 0) {
    tmp.name.reset();  // nothing was created
    return kxSAVE_CANNOT_OPEN;
  }
  if (old) {
    // Owner and group as before where the process may set them (root);
    // then the permission bits exactly, past the umask. Failures leave the
    // new file as the process made it, as a new file would be.
    if (old->st_uid != geteuid() || old->st_gid != getegid()) {
      (void)!fchown(fd, old->st_uid, old->st_gid);
    }
    (void)!fchmod(fd, old->st_mode & 01777);
  }
  std::FILE* fp = fdopen(fd, "wb");
  if (!fp) {
    close(fd);
    return kxSAVE_CANNOT_OPEN;
  }
  if (!writeAndClose(fp, writer, context, true) || std::rename(tmp.name.get(), path) != 0) {
    return kxSAVE_WRITE_FAILED;
  }
  tmp.renamed = true;
  return kxSAVE_OK;
}

struct Bytes {
  const void* data;
  std::size_t size;
};

bool writeBytes(std::FILE* fp, void* context) {
  const Bytes* b = static_cast<const Bytes*>(context);
  return b->size == 0 || std::fwrite(b->data, 1, b->size, fp) == b->size;
}

}  // namespace

kxSaveResult kx_saveFile(const char* filename, kxSaveWriter writer, void* context) {
  if (!filename || !filename[0] || !writer) {
    return kxSAVE_CANNOT_OPEN;
  }
  Text path = resolveLinks(filename);
  if (!path) {
    return kxSAVE_CANNOT_OPEN;
  }
  struct stat st;
  if (stat(path.get(), &st) != 0) {
    return errno == ENOENT ? saveByRename(path.get(), nullptr, writer, context)
                           : kxSAVE_CANNOT_OPEN;
  }
  if (S_ISREG(st.st_mode)) {
    return saveByRename(path.get(), &st, writer, context);
  }
  return saveInPlace(path.get(), writer, context);
}

kxSaveResult kx_saveBuffer(const char* filename, const void* data, std::size_t bytes) {
  Bytes b{data, bytes};
  return kx_saveFile(filename, writeBytes, &b);
}
