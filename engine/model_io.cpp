// Binary model file (".kxb") and model copy.
//
// File layout, little-endian, no gaps:
//   0    16   header: 54321, sizeof(kxNum) = 8, 49 sizes, 228 arrays
//   16   196  the 49 int sizes, nq first, nbuffer last
//   212  216  kxOption: 22 kxNum, 9 int, 4 bytes of padding (written as 0)
//   428  468  kxVisual: 117 four-byte fields
//   896  48   kxStatistic: 6 kxNum
//   944  nbuffer  the model buffer
// The file is written section by section from the records, never as a raw
// copy of a record, so that no padding byte of memory reaches it and two
// saves of one model are byte-identical.
//
// A file is outside input. Before anything is allocated, the reader checks
// that every stored size is non-negative, that the stored nbuffer is the
// layout total of the stored sizes and that the file (or memory block)
// holds exactly (at least) 944 + nbuffer bytes; after reading it validates
// the whole model (model_check.h). Every failure releases what was read
// before it is reported, so a throwing error handler leaks nothing and
// nothing half-read is ever returned.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

#include "kivaro.h"
#include "layout.h"
#include "model_check.h"
#include "safe_file.h"

namespace {

using i64 = std::int64_t;

//---------------------------------- file layout -------------------------------

constexpr int kHeaderId = 54321;
constexpr int kHeader[4] = {kHeaderId, static_cast<int>(sizeof(kxNum)), kxNMODELSIZES,
                            kxNMODELARRAYS};
constexpr const char* kHeaderMismatch[4] = {
    "Model missing header ID",
    "Model and executable have different floating point precision",
    "Model and executable have different number of ints in kxModel",
    "Model and executable have different number of pointers in kxModel",
};

constexpr i64 kHeaderBytes = 4 * 4;
constexpr i64 kSizesBytes = kxNMODELSIZES * 4;
// The option record: its numbers, then its ints, as the field table has them.
#define KX_OPTION_NUMS_(type, name, n, file, list) +(std::is_same_v<type, kxNum> ? (n) : 0)
#define KX_OPTION_INTS_(type, name, n, file, list) +(std::is_same_v<type, int> ? (n) : 0)
#define KX_VISUAL_FIELD_(type, name, n) +(n)
#define KX_VISUAL_RECORD_(record, FIELDS) FIELDS(KX_VISUAL_FIELD_)
constexpr int kOptionNums = 0 KX_OPTION_FIELDS(KX_OPTION_NUMS_);
constexpr int kOptionInts = 0 KX_OPTION_FIELDS(KX_OPTION_INTS_);
constexpr i64 kOptionFields = kOptionNums * 8 + kOptionInts * 4;  // 212
constexpr i64 kOptionBytes = kOptionFields + 4;                   // 216, with padding
constexpr i64 kVisualBytes = 4 * (0 KX_VISUAL_RECORDS(KX_VISUAL_RECORD_));
#undef KX_OPTION_NUMS_
#undef KX_OPTION_INTS_
#undef KX_VISUAL_FIELD_
#undef KX_VISUAL_RECORD_
constexpr i64 kStatisticBytes = 6 * 8;
constexpr i64 kHeadBytes =
    kHeaderBytes + kSizesBytes + kOptionBytes + kVisualBytes + kStatisticBytes;

#define KX_COUNT_SIZE_(name) +1
#define KX_COUNT_ARRAY_(type, name, rows, cols) +1
static_assert(0 KX_MODEL_SIZES(KX_COUNT_SIZE_) == kxNMODELSIZES, "49 sizes in the table");
static_assert(0 KX_MODEL_ALLOC_SIZES(KX_COUNT_SIZE_) == kxNMODELALLOC, "40 allocation sizes");
static_assert(0 KX_MODEL_ARRAYS(KX_COUNT_ARRAY_) == kxNMODELARRAYS, "228 arrays in the table");
#undef KX_COUNT_SIZE_
#undef KX_COUNT_ARRAY_

static_assert(kHeadBytes == 944, "the buffer starts at offset 944");
static_assert(sizeof(int) == 4 && sizeof(float) == 4 && sizeof(kxNum) == 8, "scalar widths");
static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<kxNum>::is_iec559,
              "IEEE floating point");
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the binary model file is little-endian; this reader and writer copy bytes as they are"
#endif
// kxOption: the 22 numbers, then the 9 ints, packed and in the order of the
// field table; only the record's tail padding differs from the file section.
static_assert(kOptionNums == 22 && kOptionInts == 9, "22 numbers and 9 ints in the file");
constexpr bool optionFieldsInOrder() {
  const std::size_t offsets[] = {
#define KX_OPTION_OFFSET_(type, name, n, file, list) offsetof(kxOption, name),
      KX_OPTION_FIELDS(KX_OPTION_OFFSET_)
#undef KX_OPTION_OFFSET_
  };
  const std::size_t sizes[] = {
#define KX_OPTION_SIZE_(type, name, n, file, list) sizeof(type) * (n),
      KX_OPTION_FIELDS(KX_OPTION_SIZE_)
#undef KX_OPTION_SIZE_
  };
  std::size_t at = 0;
  for (std::size_t i = 0; i < sizeof(offsets) / sizeof(offsets[0]); i++) {
    if (offsets[i] != at) {
      return false;
    }
    at += sizes[i];
  }
  return at == static_cast<std::size_t>(kOptionFields);
}
static_assert(optionFieldsInOrder(), "the option table lists kxOption's fields in order");
static_assert(sizeof(kxOption) == kOptionBytes, "kxOption is 216 bytes");
static_assert(sizeof(kxVisual) == kVisualBytes, "kxVisual has no padding");
constexpr bool visualFieldsInOrder() {
  std::size_t at = 0;
  bool ok = true;
#define KX_VISUAL_FIELD_(type, name, n)      \
  ok = ok && base + offsetof(R, name) == at; \
  at += sizeof(type) * (n);
#define KX_VISUAL_RECORD_(record, FIELDS)                    \
  {                                                          \
    using R = decltype(kxVisual::record);                    \
    constexpr std::size_t base = offsetof(kxVisual, record); \
    FIELDS(KX_VISUAL_FIELD_)                                 \
  }
  KX_VISUAL_RECORDS(KX_VISUAL_RECORD_)
#undef KX_VISUAL_FIELD_
#undef KX_VISUAL_RECORD_
  return ok && at == sizeof(kxVisual);
}
static_assert(visualFieldsInOrder(), "the visual table lists kxVisual's fields in order");
static_assert(sizeof(kxStatistic) == kStatisticBytes, "kxStatistic has no padding");

void getSizes(const kxModel* m, int sizes[kxNMODELSIZES]) {
  int i = 0;
#define KX_GET_SIZE_(name) sizes[i++] = m->name;
  KX_MODEL_SIZES(KX_GET_SIZE_)
#undef KX_GET_SIZE_
}

void setSizes(kxModel* m, const int sizes[kxNMODELSIZES]) {
  int i = 0;
#define KX_SET_SIZE_(name) m->name = sizes[i++];
  KX_MODEL_SIZES(KX_SET_SIZE_)
#undef KX_SET_SIZE_
}

// A new model from the 40 allocation sizes stored in s.
kxModel* makeModelLike(const kxModel& s) {
  return kx_makeModel(s.nq, s.nv, s.nu, s.na, s.nbody, s.njnt, s.ngeom, s.nsite, s.ncam, s.nlight,
                      s.nmesh, s.nmeshvert, s.nmeshface, s.nmeshgraph, s.nhfield, s.nhfielddata,
                      s.ntex, s.ntexdata, s.nmat, s.npair, s.nexclude, s.neq, s.ntendon, s.nwrap,
                      s.nsensor, s.nnumeric, s.nnumericdata, s.ntext, s.ntextdata, s.ntuple,
                      s.ntupledata, s.nkey, s.nuser_body, s.nuser_jnt, s.nuser_geom, s.nuser_site,
                      s.nuser_tendon, s.nuser_actuator, s.nuser_sensor, s.nnames);
}

// The buffer of m is laid out from its sizes.
bool consistentBuffer(const kxModel* m) {
  kxLayoutTotal total = kx_modelBufferTotal(m);
  return total.ok && total.offset == m->nbuffer && (m->nbuffer == 0 || m->buffer);
}

//---------------------------------- writing -----------------------------------

// All sections in file order, each handed to put(data, bytes), which returns
// false to stop.
template <class Put>
bool writeSections(const kxModel* m, Put&& put) {
  int sizes[kxNMODELSIZES];
  getSizes(m, sizes);
  unsigned char option[kOptionBytes];
  std::memcpy(option, &m->opt, kOptionFields);
  std::memset(option + kOptionFields, 0, kOptionBytes - kOptionFields);
  return put(kHeader, kHeaderBytes) && put(sizes, kSizesBytes) && put(option, kOptionBytes) &&
         put(&m->vis, kVisualBytes) && put(&m->stat, kStatisticBytes) && put(m->buffer, m->nbuffer);
}

void saveToMemory(const kxModel* m, void* buffer, int buffer_sz) {
  unsigned char* dst = static_cast<unsigned char*>(buffer);
  i64 pos = 0;
  writeSections(m, [&](const void* src, i64 bytes) {
    if (bytes == 0) {
      return true;
    }
    if (!src || !dst) {
      kxu_error("NULL pointer passed to bufwrite");
      return false;
    }
    // Compared as a difference: pos <= buffer_sz holds before each section.
    if (bytes > buffer_sz - pos) {
      kxu_error("Attempting to write outside model buffer");
      return false;
    }
    if (bytes > 0) {
      std::memcpy(dst + pos, src, static_cast<std::size_t>(bytes));
    }
    pos += bytes;
    return true;
  });
}

// context: a const kxModel* pointing to the model.
bool writeModel(std::FILE* fp, void* context) {
  const kxModel* m = *static_cast<const kxModel* const*>(context);
  return writeSections(m, [fp](const void* src, i64 bytes) {
    return bytes == 0 || std::fwrite(src, 1, static_cast<std::size_t>(bytes), fp) ==
                             static_cast<std::size_t>(bytes);
  });
}

// A failed save leaves what stood at the target as it was (safe_file.h).
void saveToFile(const kxModel* m, const char* filename) {
  switch (kx_saveFile(filename, writeModel, &m)) {
    case kxSAVE_OK:
      break;
    case kxSAVE_CANNOT_OPEN:
      kxu_warning_s("Could not open file '%s'", filename);
      break;
    case kxSAVE_WRITE_FAILED:
      kxu_warning_s("Could not write file '%s'", filename);
      break;
  }
}

//---------------------------------- reading -----------------------------------

// The source of a model: a memory block or an open regular file. read()
// returns false when the source ends first; what that means is in
// shortMessage().
class Source {
 public:
  // A memory block of `length` bytes (block not null), or an open file of
  // `length` bytes, which the source closes.
  Source(const void* block, std::FILE* fp, i64 length)
      : mem_(static_cast<const unsigned char*>(block)),
        fp_(fp),
        is_file_(fp != nullptr),
        length_(length) {}
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  ~Source() { close(); }

  bool isFile() const { return is_file_; }
  i64 length() const { return length_; }

  bool read(void* dst, i64 bytes) {
    if (bytes == 0) {
      return true;
    }
    if (is_file_) {
      return fp_ && std::fread(dst, 1, static_cast<std::size_t>(bytes), fp_) ==
                        static_cast<std::size_t>(bytes);
    }
    // Compared as a difference: pos_ <= length_ always holds.
    if (!mem_ || bytes > length_ - pos_) {
      return false;
    }
    std::memcpy(dst, mem_ + pos_, static_cast<std::size_t>(bytes));
    pos_ += bytes;
    return true;
  }

  // From a file: whether one more byte can be read.
  bool moreData() {
    unsigned char byte;
    return fp_ && std::fread(&byte, 1, 1, fp_) == 1;
  }

  const char* shortMessage() const {
    if (is_file_) {
      return "Model file is too small";
    }
    if (!mem_) {
      return "NULL pointer passed to bufread";
    }
    return "Attempting to read outside model buffer";
  }

  void close() {
    if (fp_) {
      std::fclose(fp_);
      fp_ = nullptr;
    }
  }

 private:
  const unsigned char* mem_;
  std::FILE* fp_;
  bool is_file_;
  i64 length_;
  i64 pos_ = 0;
};

struct ModelDeleter {
  void operator()(kxModel* m) const { kx_deleteModel(m); }
};
using ModelPtr = std::unique_ptr<kxModel, ModelDeleter>;

// Read a model from src. Each failure first releases the model and closes
// the file, then reports; the guards also release both when an error
// handler throws from inside kx_makeModel.
kxModel* loadFrom(Source& src) {
  int header[4];
  if (!src.read(header, kHeaderBytes)) {
    src.close();
    kxu_error(src.shortMessage());
    return nullptr;
  }
  for (int i = 0; i < 4; i++) {
    if (header[i] != kHeader[i]) {
      src.close();
      kxu_warning(kHeaderMismatch[i]);
      return nullptr;
    }
  }

  int sizes[kxNMODELSIZES];
  if (!src.read(sizes, kSizesBytes)) {
    src.close();
    kxu_error(src.shortMessage());
    return nullptr;
  }

  // Everything the sizes promise is checked before anything is allocated.
  kxModel stored;
  std::memset(&stored, 0, sizeof(stored));
  setSizes(&stored, sizes);
  if (const char* bad = kx_negativeModelSize(&stored)) {
    src.close();
    kxu_error_s("Negative size '%s' in kxModel", bad);
    return nullptr;
  }
  kxLayoutTotal total = kx_modelBufferTotal(&stored);
  if (!total.ok || total.offset != stored.nbuffer) {
    src.close();
    kxu_error("Error in reconstructing kxModel");
    return nullptr;
  }
  const i64 expected = kHeadBytes + static_cast<i64>(stored.nbuffer);
  if (src.length() < expected) {
    src.close();
    kxu_error(src.shortMessage());
    return nullptr;
  }
  if (src.isFile() && src.length() > expected) {
    src.close();
    kxu_error("Model file is too large");
    return nullptr;
  }

  ModelPtr m(makeModelLike(stored));
  if (!m) {
    src.close();
    kxu_error("Failed to allocate kxModel");
    return nullptr;
  }
  if (m->nbuffer != stored.nbuffer) {
    m.reset();
    src.close();
    kxu_error("Error in reconstructing kxModel");
    return nullptr;
  }
  setSizes(m.get(), sizes);

  // The stored records replace the defaults; the option padding is skipped.
  unsigned char option[kOptionBytes];
  bool ok = src.read(option, kOptionBytes);
  if (ok) {
    std::memcpy(&m->opt, option, kOptionFields);
  }
  ok = ok && src.read(&m->vis, kVisualBytes) && src.read(&m->stat, kStatisticBytes) &&
       src.read(m->buffer, m->nbuffer);
  if (!ok) {
    m.reset();
    src.close();
    kxu_error(src.shortMessage());
    return nullptr;
  }
  // The length was checked up front; a file that grew meanwhile is still
  // refused.
  if (src.moreData()) {
    m.reset();
    src.close();
    kxu_error("Model file is too large");
    return nullptr;
  }
  src.close();

  if (const char* problem = kx_validateModel(m.get())) {
    m.reset();
    kxu_error(problem);
    return nullptr;
  }
  return m.release();
}

// Open a regular file for reading. O_NONBLOCK keeps open() from waiting on a
// FIFO; anything but a regular file is refused before it is read.
std::FILE* openRegularFile(const char* filename, i64* length) {
  if (!filename) {
    return nullptr;
  }
  int fd = ::open(filename, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return nullptr;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags != -1) {
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  std::FILE* fp = ::fdopen(fd, "rb");
  if (!fp) {
    ::close(fd);
    return nullptr;
  }
  *length = static_cast<i64>(st.st_size);
  return fp;
}

}  // namespace

//---------------------------------- interface ---------------------------------

void kx_saveModel(const kxModel* m, const char* filename, void* buffer, int buffer_sz) {
  if (!m) {
    kxu_error("NULL pointer passed to bufwrite");
    return;
  }
  if (!consistentBuffer(m)) {
    kxu_error("kxModel buffer size mismatch");
    return;
  }
  if (buffer) {
    saveToMemory(m, buffer, buffer_sz);
  } else {
    saveToFile(m, filename);
  }
}

kxModel* kx_loadModel(const char* filename, const void* buffer, int buffer_sz) {
  if (buffer) {
    if (buffer_sz < kHeaderBytes) {
      kxu_error("Attempting to read outside model buffer");
      return nullptr;
    }
    Source src(buffer, nullptr, buffer_sz);
    return loadFrom(src);
  }
  i64 length = 0;
  std::FILE* fp = openRegularFile(filename, &length);
  if (!fp) {
    kxu_warning_s("Could not open file '%s'", filename);
    return nullptr;
  }
  Source src(nullptr, fp, length);
  return loadFrom(src);
}

int kx_sizeModel(const kxModel* m) {
  if (!m) {
    return 0;
  }
  if (m->nbuffer < 0 || m->nbuffer > INT_MAX - kHeadBytes) {
    kxu_error("kxModel is too large for a binary model file");
    return -1;
  }
  return static_cast<int>(kHeadBytes) + m->nbuffer;
}

kxModel* kx_copyModel(kxModel* dest, const kxModel* src) {
  if (!src) {
    kxu_error("NULL pointer passed to kx_copyModel");
    return nullptr;
  }
  if (dest == src) {
    return dest;
  }
  // The source must be laid out from its own sizes before any of them reach
  // the destination.
  if (!consistentBuffer(src)) {
    kxu_error("kxModel buffer size mismatch");
    return nullptr;
  }
  kxModel* made = nullptr;
  if (!dest) {
    dest = made = makeModelLike(*src);
    if (!dest) {
      return nullptr;
    }
  }
  if (dest->nbuffer != src->nbuffer) {
    kx_deleteModel(made);
    kxu_error("dest and src models have different buffer size");
    return nullptr;
  }
  // Sizes and records whole, then the destination's own buffer back: two
  // models never share memory.
  void* buffer = dest->buffer;
  std::memcpy(dest, src, sizeof(kxModel));
  dest->buffer = buffer;
  kx_layoutModel(dest);
  if (dest->nbuffer > 0) {
    std::memcpy(dest->buffer, src->buffer, static_cast<std::size_t>(dest->nbuffer));
  }
  return dest;
}
