// Binary model file and model copy.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/full_model.h"
#include "engine/io_test_support.h"
#include "fixtures/model_builder.h"
#include "model_check.h"

namespace kxtest {
namespace {

// Checks that a model survives saving, loading and copying unchanged, and that damaged input is
// refused without leaking memory or file descriptors. Fixture models come from builder functions,
// go through kx_saveModel into a memory block or a file in a per-test directory, come back through
// kx_loadModel, and are compared by field and by byte. Corruption tests patch a good byte image at
// fixed offsets and then load it. Failures show up either as an engine error, captured by errorOf,
// or as a warning, read from lastWarning, so tests clear the warning before they reuse it. A model
// is owned by the test that made or loaded it and is deleted there.
constexpr int kHead = 944;

// Takes the 40 sizes in the order they are stored in the file, from nq to nnames. With each of
// them zero the buffer is empty, so a saved model is just the fixed 944-byte head.
kxModel* makeEmptyModel() {
  return kx_makeModel(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

// The smallest sound model: the world body and nothing else.
kxModel* makeWorldOnly() {
  // The fifth argument is nbody, the last is nnames: one body and one byte of name storage.
  kxModel* m = kx_makeModel(0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
  // Index arrays use -1 for "none". Validation compares nmocap with body_mocapid and the round
  // trip tests require this model to pass it, so the ids must be set here.
  m->body_mocapid[0] = -1;
  m->body_jntadr[0] = m->body_dofadr[0] = m->body_geomadr[0] = -1;
  return m;
}

// A named model builder. The builder is a plain function pointer, so lambdas in the table must not
// capture. Each call returns a new model that the caller deletes.
struct Fixture {
  const char* name;
  kxModel* (*make)();
};
const Fixture kFixtures[] = {
    {"world only", makeWorldOnly},
    {"hinge chain", [] { return makeHingeChain(4); }},
    {"mixed tree", [] { return makeMixedTree(); }},
    {"humanoid", [] { return makeHumanoidTree(); }},
    {"full", makeFullModel},
};

// Copies the bytes instead of casting the pointer, so that the offset need not be aligned. The
// value is read in the byte order of the host, and the caller must keep offset + 4 within the
// vector.
int readInt(const std::vector<unsigned char>& bytes, std::size_t offset) {
  int v;
  std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}
void writeInt(std::vector<unsigned char>& bytes, std::size_t offset, int v) {
  std::memcpy(bytes.data() + offset, &v, 4);
}

// Open file descriptors of this process.
int openFds() {
  // The count includes the "." and ".." entries and the descriptor that opendir itself holds. That
  // surplus is the same on each call, so compare two results with each other and do not read one
  // as an exact number.
  int n = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) {
      n++;
    }
    closedir(dir);
  }
  return n;
}

// Gives each test an empty directory of its own on top of the hooks of IoTest. The base is set up
// first and torn down last.
class ModelIo : public IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/kivaro_model_io_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // entries() has finished reading the directory before the first removal. Links are removed
    // themselves, not what they name, and rmdir succeeds only once the directory is empty.
    for (const std::string& name : entries()) {
      std::remove((dir_ + "/" + name).c_str());
    }
    rmdir(dir_.c_str());
    IoTest::TearDown();
  }
  std::string path(const char* name) const { return dir_ + "/" + name; }
  // Names come in directory order, which is unspecified. Tests therefore compare the list only
  // when they expect a single entry, and otherwise look at its size.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    if (DIR* dir = opendir(dir_.c_str())) {
      while (dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) {
          out.push_back(e->d_name);
        }
      }
      closedir(dir);
    }
    return out;
  }
  // A file that cannot be opened gives an empty vector, not an error.
  static std::vector<unsigned char> readFile(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
  }
  // Truncates an existing file in place, so its permission bits stay as they were. The link test
  // relies on this when it puts the old contents back.
  static void writeFile(const std::string& p, const unsigned char* data, std::size_t n) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
  }
  // Load from memory; the engine error (if any) goes to *error.
  static kxModel* loadMemory(const std::vector<unsigned char>& bytes, int size,
                             std::string* error) {
    // Stays null when the load leaves through the error handler, because the assignment is then
    // not reached.
    kxModel* m = nullptr;
    *error = errorOf([&] { m = kx_loadModel(nullptr, bytes.data(), size); });
    return m;
  }

  std::string dir_;
};

//---------------------------------- round trips -------------------------------

TEST_F(ModelIo, RoundTripThroughMemory) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    kxModel* m = f.make();
    ASSERT_EQ(kx_validateModel(m), nullptr) << kx_validateModel(m);
    std::vector<unsigned char> bytes = saveBytes(m);
    // The image is the fixed head followed by the buffer, with nothing between or after them.
    EXPECT_EQ(bytes.size(), static_cast<std::size_t>(kHead + m->nbuffer));
    kxModel* back = kx_loadModel(nullptr, bytes.data(), static_cast<int>(bytes.size()));
    expectSameModel(m, back);
    EXPECT_EQ(kx_validateModel(back), nullptr);
    // Saving the loaded model again compares the complete image, so a difference that the field
    // comparison does not look at would still show.
    EXPECT_EQ(saveBytes(back), bytes);
    kx_deleteModel(back);
    kx_deleteModel(m);
  }
}

TEST_F(ModelIo, RoundTripThroughFile) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    kxModel* m = f.make();
    const std::string file = path("model.kxb");
    kx_saveModel(m, file.c_str(), nullptr, 0);
    std::vector<unsigned char> bytes = readFile(file);
    EXPECT_EQ(bytes.size(), static_cast<std::size_t>(kx_sizeModel(m)));
    EXPECT_EQ(bytes, saveBytes(m));
    // Taken after the save and the read, so that a difference below can only come from the load.
    const int fds = openFds();
    kxModel* back = kx_loadModel(file.c_str(), nullptr, 0);
    EXPECT_EQ(openFds(), fds);
    expectSameModel(m, back);
    kx_deleteModel(back);
    kx_deleteModel(m);
    // From the second fixture on, the save replaces the file of the previous one. A single entry
    // shows that no temporary file stays beside it.
    EXPECT_EQ(entries(), std::vector<std::string>{"model.kxb"});
  }
}

TEST_F(ModelIo, TwoSavesAreByteIdentical) {
  kxModel* m = makeFullModel();
  // Blocks prefilled differently: every byte, the option padding included,
  // is written.
  std::vector<unsigned char> a = saveBytes(m, 0xAA), b = saveBytes(m, 0x55);
  EXPECT_EQ(a, b);
  // The options start at 212. Their integers start 176 bytes later, at 388, and the nine of them
  // end at 424. Four padding bytes then bring the block to 216 bytes, a multiple of 8, and the
  // next block starts at 428.
  for (int i = 424; i < 428; i++) {
    EXPECT_EQ(a[i], 0) << i;
  }
  kx_saveModel(m, path("one.kxb").c_str(), nullptr, 0);
  kx_saveModel(m, path("two.kxb").c_str(), nullptr, 0);
  EXPECT_EQ(readFile(path("one.kxb")), readFile(path("two.kxb")));
  EXPECT_EQ(readFile(path("one.kxb")), a);
  kx_deleteModel(m);
}

// Pins the byte offsets of the format: four header ints at 0, 49 ints at 16, options at 212,
// visual settings at 428, statistics at 896 and the buffer at 944. A field added, removed or moved
// in one of these blocks shifts what follows and fails here.
TEST_F(ModelIo, FileLayout) {
  kxModel* m = makeFullModel();
  std::vector<unsigned char> bytes = saveBytes(m);
  EXPECT_EQ(readInt(bytes, 0), 54321);
  EXPECT_EQ(readInt(bytes, 4), 8);
  // The 49 ints are 48 sizes and nbuffer. The last one has index 48, hence its offset 16 + 4 * 48
  // = 208.
  EXPECT_EQ(readInt(bytes, 8), 49);
  EXPECT_EQ(readInt(bytes, 12), 228);
  EXPECT_EQ(readInt(bytes, 16), m->nq);
  // Index 39 is the last size passed to kx_makeModel. The sizes from index 40 on, such as nM and
  // nsensordata, are not among its arguments.
  EXPECT_EQ(readInt(bytes, 16 + 4 * 39), m->nnames);
  EXPECT_EQ(readInt(bytes, 16 + 4 * 40), m->nM);
  EXPECT_EQ(readInt(bytes, 16 + 4 * 47), m->nsensordata);
  EXPECT_EQ(readInt(bytes, 208), m->nbuffer);
  kxNum timestep, meanmass, center2;
  // Offset 212 is not a multiple of 8, so the number is copied out and not read through a pointer.
  std::memcpy(&timestep, bytes.data() + 212, 8);
  EXPECT_EQ(timestep, m->opt.timestep);
  EXPECT_EQ(readInt(bytes, 212 + 176), m->opt.mpr_iterations);
  EXPECT_EQ(readInt(bytes, 212 + 176 + 4), m->opt.integrator);
  EXPECT_EQ(readInt(bytes, 212 + 176 + 20), m->opt.solver);
  EXPECT_EQ(readInt(bytes, 212 + 176 + 32), m->opt.enableflags);
  float fovy;
  std::memcpy(&fovy, bytes.data() + 428, 4);
  EXPECT_EQ(fovy, m->vis.global.fovy);
  EXPECT_EQ(readInt(bytes, 428 + 16), m->vis.global.offwidth);
  float crankbroken3;
  // The last float of the visual block, just before the statistics. Together with fovy at its
  // start it fixes both ends of the block.
  std::memcpy(&crankbroken3, bytes.data() + 896 - 4, 4);
  EXPECT_EQ(crankbroken3, m->vis.rgba.crankbroken[3]);
  std::memcpy(&meanmass, bytes.data() + 896, 8);
  // The last eight bytes of the head, since 936 + 8 = 944.
  std::memcpy(&center2, bytes.data() + 936, 8);
  EXPECT_EQ(meanmass, m->stat.meanmass);
  EXPECT_EQ(center2, m->stat.center[2]);
  EXPECT_EQ(0, std::memcmp(bytes.data() + kHead, m->buffer, static_cast<std::size_t>(m->nbuffer)));
  kx_deleteModel(m);
}

// Every size 0 lays out and saves, but such a file has no world body, whose
// pose kinematics writes: loading it is refused (it once loaded and
// kx_forward wrote past the data buffer).
TEST_F(ModelIo, AllSizesZero) {
  kxModel* m = makeEmptyModel();
  EXPECT_EQ(m->nbuffer, 0);
  EXPECT_EQ(kx_sizeModel(m), kHead);
  // Copying does not ask for a world body; the refusal below belongs to loading.
  kxModel* copy = kx_copyModel(nullptr, m);
  expectSameModel(m, copy);
  kx_deleteModel(copy);
  kx_saveModel(m, path("empty.kxb").c_str(), nullptr, 0);
  kxModel* back = nullptr;
  EXPECT_EQ(errorOf([&] { back = kx_loadModel(path("empty.kxb").c_str(), nullptr, 0); }),
            "Invalid model: nbody is 0: a model needs the world body");
  EXPECT_EQ(back, nullptr);
  kx_deleteModel(m);
}

TEST_F(ModelIo, SaveReplacesAnExistingFile) {
  const std::string file = path("model.kxb");
  const unsigned char old[] = "old contents";
  // sizeof counts the terminating null too, so the old file has 13 bytes.
  writeFile(file, old, sizeof(old));
  kxModel* m = makeMixedTree();
  kx_saveModel(m, file.c_str(), nullptr, 0);
  EXPECT_EQ(readFile(file), saveBytes(m));
  EXPECT_EQ(entries(), std::vector<std::string>{"model.kxb"});
  EXPECT_EQ(lastWarning(), "");
  kx_deleteModel(m);
}

//---------------------------------- copy --------------------------------------

TEST_F(ModelIo, CopyIntoNull) {
  kxModel* src = makeFullModel();
  kxModel* copy = kx_copyModel(nullptr, src);
  expectSameModel(src, copy);
  // The copy has its own buffer: changing it leaves the source alone.
  copy->body_mass[1] = 123;
  EXPECT_NE(src->body_mass[1], 123);
  EXPECT_EQ(kx_validateModel(copy), nullptr);
  kx_deleteModel(copy);
  kx_deleteModel(src);
}

TEST_F(ModelIo, CopyIntoExisting) {
  kxModel* src = makeFullModel();
  kxModel* dest = kx_makeModel(
      src->nq, src->nv, src->nu, src->na, src->nbody, src->njnt, src->ngeom, src->nsite, src->ncam,
      src->nlight, src->nmesh, src->nmeshvert, src->nmeshface, src->nmeshgraph, src->nhfield,
      src->nhfielddata, src->ntex, src->ntexdata, src->nmat, src->npair, src->nexclude, src->neq,
      src->ntendon, src->nwrap, src->nsensor, src->nnumeric, src->nnumericdata, src->ntext,
      src->ntextdata, src->ntuple, src->ntupledata, src->nkey, src->nuser_body, src->nuser_jnt,
      src->nuser_geom, src->nuser_site, src->nuser_tendon, src->nuser_actuator, src->nuser_sensor,
      src->nnames);
  // Remembered to show that a copy into a model of equal buffer size reuses the destination's
  // buffer, so pointers into it stay valid.
  void* buffer = dest->buffer;
  EXPECT_EQ(kx_copyModel(dest, src), dest);
  EXPECT_EQ(dest->buffer, buffer);
  expectSameModel(src, dest);
  // Source and destination may be the same model.
  EXPECT_EQ(kx_copyModel(src, src), src);
  kx_deleteModel(dest);
  kx_deleteModel(src);
}

TEST_F(ModelIo, CopyIntoDifferentBufferSize) {
  kxModel* src = makeMixedTree();
  kxModel* dest = makeHingeChain(2);
  const int nq = dest->nq;
  EXPECT_EQ(errorOf([&] { kx_copyModel(dest, src); }),
            "dest and src models have different buffer size");
  // The size check comes before the first write to dest, so a refused copy leaves a model that is
  // still valid.
  EXPECT_EQ(dest->nq, nq);
  EXPECT_EQ(kx_validateModel(dest), nullptr);
  kx_deleteModel(dest);
  kx_deleteModel(src);
}

//---------------------------------- header ------------------------------------

TEST_F(ModelIo, HeaderMismatchesAreWarnings) {
  // index counts ints from the start of the file, so the patch lands at byte 4 * index. Each value
  // differs from the one FileLayout expects: 54321, 8, 49 and 228.
  const struct {
    int index, value;
    const char* message;
  } cases[] = {
      {0, 54322, "Model missing header ID"},
      {1, 4, "Model and executable have different floating point precision"},
      {2, 48, "Model and executable have different number of ints in kxModel"},
      {3, 227, "Model and executable have different number of pointers in kxModel"},
  };
  kxModel* m = makeMixedTree();
  const std::vector<unsigned char> good = saveBytes(m);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<unsigned char> bytes = good;
    writeInt(bytes, 4 * c.index, c.value);
    // Cleared before each load, or the warning of the memory load would satisfy the check of the
    // file load.
    lastWarning().clear();
    std::string error;
    EXPECT_EQ(loadMemory(bytes, static_cast<int>(bytes.size()), &error), nullptr);
    // A header mismatch is reported as a warning with a null result. It does not reach the error
    // handler, unlike damage found after the header.
    EXPECT_EQ(error, "");
    EXPECT_EQ(lastWarning(), c.message);

    writeFile(path("bad.kxb"), bytes.data(), bytes.size());
    lastWarning().clear();
    const int fds = openFds();
    kxModel* loaded = nullptr;
    EXPECT_EQ(errorOf([&] { loaded = kx_loadModel(path("bad.kxb").c_str(), nullptr, 0); }), "");
    EXPECT_EQ(loaded, nullptr);
    EXPECT_EQ(lastWarning(), c.message);
    EXPECT_EQ(openFds(), fds);
  }
  kx_deleteModel(m);
}

//---------------------------------- lengths -----------------------------------

TEST_F(ModelIo, FileTooSmallAndTooLarge) {
  kxModel* m = makeMixedTree();
  std::vector<unsigned char> bytes = saveBytes(m);
  const std::string file = path("m.kxb");
  writeFile(file, bytes.data(), bytes.size() - 1);
  EXPECT_EQ(errorOf([&] { kx_loadModel(file.c_str(), nullptr, 0); }), "Model file is too small");
  // The vector still holds the full model, as just the write above was shortened. One added byte
  // makes the file too long by one.
  bytes.push_back(0);
  writeFile(file, bytes.data(), bytes.size());
  const int fds = openFds();
  EXPECT_EQ(errorOf([&] { kx_loadModel(file.c_str(), nullptr, 0); }), "Model file is too large");
  EXPECT_EQ(openFds(), fds);
  kx_deleteModel(m);
}

TEST_F(ModelIo, MemoryBlockBounds) {
  kxModel* m = makeMixedTree();
  const int size = kx_sizeModel(m);
  EXPECT_EQ(size, kHead + m->nbuffer);
  // The 16 spare bytes serve the last load, which passes a size larger than the model.
  std::vector<unsigned char> block(static_cast<std::size_t>(size) + 16, 0);

  EXPECT_EQ(errorOf([&] { kx_saveModel(m, nullptr, block.data(), size - 1); }),
            "Attempting to write outside model buffer");
  EXPECT_EQ(errorOf([&] { kx_saveModel(m, nullptr, block.data(), -5); }),
            "Attempting to write outside model buffer");
  // This save must succeed before the loads below: it fills the block they read.
  EXPECT_EQ(errorOf([&] { kx_saveModel(m, nullptr, block.data(), size); }), "");

  EXPECT_EQ(errorOf([&] { kx_loadModel(nullptr, block.data(), size - 1); }),
            "Attempting to read outside model buffer");
  // One byte less than the 16-byte header.
  EXPECT_EQ(errorOf([&] { kx_loadModel(nullptr, block.data(), 15); }),
            "Attempting to read outside model buffer");
  EXPECT_EQ(errorOf([&] { kx_loadModel(nullptr, block.data(), -1); }),
            "Attempting to read outside model buffer");
  EXPECT_EQ(errorOf([&] { kx_loadModel(nullptr, block.data(), INT_MIN); }),
            "Attempting to read outside model buffer");
  // Extra bytes after the model are not an error in memory.
  kxModel* back = kx_loadModel(nullptr, block.data(), size + 16);
  expectSameModel(m, back);
  kx_deleteModel(back);
  kx_deleteModel(m);
}

// Every proper prefix of a saved model is refused, with the same message,
// and leaves nothing allocated and no file open.
TEST_F(ModelIo, TruncatedAtEveryLength) {
  // The unary plus turns the lambda into a function pointer, so that both list elements have the
  // same type.
  for (kxModel* (*make)() : {+[] { return makeMixedTree(); }, &makeFullModel}) {
    kxModel* m = make();
    const std::vector<unsigned char> bytes = saveBytes(m);
    kx_deleteModel(m);
    // Taken after the model is deleted, so that each failed load must bring the count back to
    // exactly this value.
    const long baseline = liveBlocks();
    const int fds = openFds();
    const std::string file = path("cut.kxb");
    // Longest first, so that the file is cut a byte further each time.
    writeFile(file, bytes.data(), bytes.size());
    // The test happens before the decrement, so len runs from size - 1 down to 0: a size of 3
    // would give 2, 1, 0. Writing it with len >= 0 would never end, as the type is unsigned.
    for (std::size_t len = bytes.size(); len-- > 0;) {
      SCOPED_TRACE(len);
      // Copied into a block of exactly len bytes (not null even when empty),
      // so that a read past it is caught by the address sanitizer too.
      std::unique_ptr<unsigned char[]> cut(new unsigned char[len]);
      std::memcpy(cut.get(), bytes.data(), len);
      kxModel* loaded = nullptr;
      ASSERT_EQ(errorOf([&] { loaded = kx_loadModel(nullptr, cut.get(), static_cast<int>(len)); }),
                "Attempting to read outside model buffer");
      EXPECT_EQ(loaded, nullptr);
      // Cutting one more byte off the same file avoids writing the whole image again for each
      // length.
      ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(len)), 0);
      ASSERT_EQ(errorOf([&] { kx_loadModel(file.c_str(), nullptr, 0); }),
                "Model file is too small");
      ASSERT_EQ(liveBlocks(), baseline);
    }
    EXPECT_EQ(openFds(), fds);
  }
}

//---------------------------------- hostile sizes -----------------------------

TEST_F(ModelIo, HostileSizesAreRefusedBeforeAllocation) {
  kxModel* m = makeMixedTree();
  const std::vector<unsigned char> good = saveBytes(m);
  kx_deleteModel(m);
  // Byte offsets of nnames, at index 39, and of nbuffer, at index 48.
  const int inames = 16 + 4 * 39, ibuffer = 208;

  // A negative size.
  std::vector<unsigned char> bytes = good;
  writeInt(bytes, 16 + 4 * 5, -1);  // njnt
  // The counter is reset just before a load, so that zero afterwards proves the refusal came
  // before any counted allocation.
  allocCalls() = 0;
  EXPECT_EQ(errorOf([&] { kx_loadModel(nullptr, bytes.data(), static_cast<int>(bytes.size())); }),
            "Negative size 'njnt' in kxModel");
  EXPECT_EQ(allocCalls(), 0);

  // A size that disagrees with nbuffer.
  bytes = good;
  // nnames grows while nbuffer stays, so the size computed from the layout no longer equals the
  // stored one.
  writeInt(bytes, inames, readInt(bytes, inames) + 1000);
  allocCalls() = 0;
  EXPECT_EQ(errorOf([&] { kx_loadModel(nullptr, bytes.data(), static_cast<int>(bytes.size())); }),
            "Error in reconstructing kxModel");
  EXPECT_EQ(allocCalls(), 0);

  // Sizes whose layout does not fit an int.
  bytes = good;
  writeInt(bytes, 16 + 4 * 4, INT_MAX);  // nbody
  allocCalls() = 0;
  EXPECT_EQ(errorOf([&] { kx_loadModel(nullptr, bytes.data(), static_cast<int>(bytes.size())); }),
            "Error in reconstructing kxModel");
  EXPECT_EQ(allocCalls(), 0);

  // Consistent sizes promising a 1.5 GB buffer, in a small file and block:
  // refused before the buffer is allocated.
  bytes = good;
  // Still below INT_MAX, 2147483647, with the small original sizes added. Names take one byte
  // each, so adding the same amount to nnames and nbuffer keeps the two consistent, and the layout
  // check cannot be what refuses the model.
  const int extra = 1500 * 1000 * 1000;
  writeInt(bytes, inames, readInt(bytes, inames) + extra);
  writeInt(bytes, ibuffer, readInt(bytes, ibuffer) + extra);
  allocCalls() = 0;
  EXPECT_EQ(errorOf([&] { kx_loadModel(nullptr, bytes.data(), static_cast<int>(bytes.size())); }),
            "Attempting to read outside model buffer");
  writeFile(path("huge.kxb"), bytes.data(), bytes.size());
  EXPECT_EQ(errorOf([&] { kx_loadModel(path("huge.kxb").c_str(), nullptr, 0); }),
            "Model file is too small");
  EXPECT_EQ(allocCalls(), 0);

  // nmocap is a data size only: a huge one is refused by validation without
  // a table of that size.
  bytes = good;
  // Validation works on a model that has been built, so this case makes no claim about the
  // allocation count.
  writeInt(bytes, 16 + 4 * 46, INT_MAX);
  EXPECT_EQ(errorOf([&] { kx_loadModel(nullptr, bytes.data(), static_cast<int>(bytes.size())); }),
            "Invalid model: nmocap does not match body_mocapid");
}

TEST_F(ModelIo, InvalidModelIsFatalAndReleased) {
  kxModel* m = makeFullModel();
  // One past the last valid position, as addresses run from 0 to nq - 1. The saves below do not
  // validate, which is how the bad index gets into the file.
  m->jnt_qposadr[2] = m->nq;
  const std::vector<unsigned char> bytes = saveBytes(m);
  kx_saveModel(m, path("bad.kxb").c_str(), nullptr, 0);
  kx_deleteModel(m);
  EXPECT_EQ(errorOf([&] { kx_loadModel(nullptr, bytes.data(), static_cast<int>(bytes.size())); }),
            "Invalid model: jnt_qposadr out of range");
  const int fds = openFds();
  EXPECT_EQ(errorOf([&] { kx_loadModel(path("bad.kxb").c_str(), nullptr, 0); }),
            "Invalid model: jnt_qposadr out of range");
  EXPECT_EQ(openFds(), fds);
}

// Seeded random corruption of the sizes, of the index arrays and of any
// byte: each load either fails with an engine error or returns a model that
// passes validation, and nothing stays allocated.
TEST_F(ModelIo, RandomCorruption) {
  kxModel* m = makeFullModel();
  const std::vector<unsigned char> good = saveBytes(m);
  // Byte ranges of the int arrays inside the file.
  struct Span {
    std::size_t offset, count;
  };
  std::vector<Span> ints;
  const char* base = static_cast<const char*>(m->buffer);
  // The array list names its dimensions by these bare identifiers, so each must exist as a local
  // where the macro is expanded.
  const int nq = m->nq, nv = m->nv, nu = m->nu, na = m->na, nbody = m->nbody, njnt = m->njnt;
  const int ngeom = m->ngeom, nsite = m->nsite, ncam = m->ncam, nlight = m->nlight;
  const int nmesh = m->nmesh, nmeshvert = m->nmeshvert, nmeshface = m->nmeshface;
  const int nmeshgraph = m->nmeshgraph, nhfield = m->nhfield, nhfielddata = m->nhfielddata;
  const int ntex = m->ntex, ntexdata = m->ntexdata, nmat = m->nmat, npair = m->npair;
  const int nexclude = m->nexclude, neq = m->neq, ntendon = m->ntendon, nwrap = m->nwrap;
  const int nsensor = m->nsensor, nnumeric = m->nnumeric, nnumericdata = m->nnumericdata;
  const int ntext = m->ntext, ntextdata = m->ntextdata, ntuple = m->ntuple;
  const int ntupledata = m->ntupledata, nkey = m->nkey, nuser_body = m->nuser_body;
  const int nuser_jnt = m->nuser_jnt, nuser_geom = m->nuser_geom, nuser_site = m->nuser_site;
  const int nuser_tendon = m->nuser_tendon, nuser_actuator = m->nuser_actuator;
  const int nuser_sensor = m->nuser_sensor, nnames = m->nnames;
// Records the file position of each nonempty int array: its distance from the start of the buffer
// plus the 944-byte head. Empty arrays are left out, because picking a random element needs at
// least one.
#define KX_INT_SPAN_(type, name, rows, cols)                                                \
  if (std::is_same<type, int>::value && (rows) * (cols) > 0) {                              \
    ints.push_back(                                                                         \
        {static_cast<std::size_t>(kHead + (reinterpret_cast<const char*>(m->name) - base)), \
         static_cast<std::size_t>((rows) * (cols))});                                       \
  }
  KX_MODEL_ARRAYS(KX_INT_SPAN_)
#undef KX_INT_SPAN_
  (void)nq, (void)na, (void)nmeshvert, (void)nhfielddata, (void)ntexdata, (void)nnumericdata;
  (void)nkey, (void)nuser_body, (void)nuser_jnt, (void)nuser_geom, (void)nuser_site;
  (void)nuser_tendon, (void)nuser_actuator, (void)nuser_sensor, (void)nnames, (void)nexclude;
  kx_deleteModel(m);

  // The fixed seed repeats the same sequence of corruptions on each run, so a reported iteration
  // can be reproduced.
  std::mt19937 rng(20240611);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // Mixes values likely to reach different checks: close to the old one, -1, any int, a small
  // count, and the last few below the int limit.
  auto value = [&](int near) {
    switch (pick(0, 4)) {
      case 0:
        // Added as unsigned, since near may already be close to INT_MAX or INT_MIN and signed
        // overflow is undefined.
        return static_cast<int>(static_cast<unsigned>(near) + static_cast<unsigned>(pick(-3, 3)));
      case 1:
        return -1;
      case 2:
        return pick(INT_MIN, INT_MAX);
      case 3:
        return pick(0, 64);
      default:
        return INT_MAX - pick(0, 3);
    }
  };
  int loaded = 0, refused = 0;
  for (int iter = 0; iter < 6000; iter++) {
    std::vector<unsigned char> bytes = good;
    // The three kinds take turns, 2000 iterations each: sizes, index arrays, single bytes.
    const int kind = iter % 3;
    for (int k = pick(1, 3); k > 0; k--) {
      if (kind == 0) {
        // Indices 0 to 48 cover the 48 sizes and nbuffer.
        const std::size_t at = 16 + 4 * static_cast<std::size_t>(pick(0, 48));
        writeInt(bytes, at, value(readInt(bytes, at)));
      } else if (kind == 1) {
        const Span& s = ints[static_cast<std::size_t>(pick(0, static_cast<int>(ints.size()) - 1))];
        const std::size_t at =
            s.offset + 4 * static_cast<std::size_t>(pick(0, static_cast<int>(s.count) - 1));
        writeInt(bytes, at, value(readInt(bytes, at)));
      } else {
        // Starts at 16 to leave the header intact. A changed header would end the load with a
        // warning before the rest is looked at.
        bytes[static_cast<std::size_t>(pick(16, static_cast<int>(bytes.size()) - 1))] =
            static_cast<unsigned char>(pick(0, 255));
      }
    }
    std::string error;
    kxModel* back = loadMemory(bytes, static_cast<int>(bytes.size()), &error);
    if (back) {
      loaded++;
      EXPECT_EQ(error, "");
      EXPECT_EQ(kx_validateModel(back), nullptr);
      kx_deleteModel(back);
    } else {
      refused++;
      EXPECT_TRUE(!error.empty() || !lastWarning().empty());
    }
    // The source model was deleted before the loop, so the expected count is zero and not a
    // baseline.
    ASSERT_EQ(liveBlocks(), 0) << "iteration " << iter;
  }
  // Both outcomes must be frequent, or the loop would exercise only one side of the loader.
  EXPECT_GT(loaded, 100);
  EXPECT_GT(refused, 100);
}

// The buffer allocation fails: with a throwing handler the error leaves
// through kx_makeModel; with a returning one the reader reports its own
// error. Either way the file is closed and nothing stays allocated.
std::vector<std::string>& errorLog() {
  // The error handler is a plain function pointer and cannot capture, so its messages go to a
  // static list that the test clears itself.
  static std::vector<std::string> log;
  return log;
}
void* failLargeMalloc(std::size_t size) {
  // The request for the model structure passes, and the larger one for the buffer fails. This
  // needs a fixture whose buffer exceeds sizeof(kxModel).
  return size > sizeof(kxModel) ? nullptr : countingMalloc(size);
}

TEST_F(ModelIo, AllocationFailureReleasesEverything) {
  kxModel* m = makeFullModel();
  const std::string file = path("m.kxb");
  kx_saveModel(m, file.c_str(), nullptr, 0);
  kx_deleteModel(m);
  const int fds = openFds();

  kxu_user_malloc = failLargeMalloc;
  EXPECT_EQ(errorOf([&] { kx_loadModel(file.c_str(), nullptr, 0); }), "Could not allocate memory");
  EXPECT_EQ(openFds(), fds);
  EXPECT_EQ(liveBlocks(), 0);

  errorLog().clear();
  kxu_user_error = [](const char* msg) { errorLog().push_back(msg); };
  EXPECT_EQ(kx_loadModel(file.c_str(), nullptr, 0), nullptr);
  // When the handler returns, the failure travels up and each level adds its own message, from the
  // allocator to the reader. Their order is part of the check.
  EXPECT_EQ(errorLog(), (std::vector<std::string>{"Could not allocate memory",
                                                  "Could not allocate kxModel buffer",
                                                  "Failed to allocate kxModel"}));
  EXPECT_EQ(openFds(), fds);
  EXPECT_EQ(liveBlocks(), 0);

  // With a returning handler, every other failure also returns null.
  errorLog().clear();
  kxu_user_malloc = countingMalloc;
  std::vector<unsigned char> bytes = readFile(file);
  // 100 bytes hold the complete header but end inside the 49 ints, which reach to byte 212.
  EXPECT_EQ(kx_loadModel(nullptr, bytes.data(), 100), nullptr);
  // Flipping the lowest bit changes nM by one. The layout check still passes, so the load gets as
  // far as validation.
  bytes[16 + 4 * 40] ^= 1;  // nM
  EXPECT_EQ(kx_loadModel(nullptr, bytes.data(), static_cast<int>(bytes.size())), nullptr);
  EXPECT_EQ(errorLog(),
            (std::vector<std::string>{"Attempting to read outside model buffer",
                                      "Invalid model: nM does not match the dof tree"}));
  EXPECT_EQ(liveBlocks(), 0);
}

//---------------------------------- edges -------------------------------------

TEST_F(ModelIo, UnopenableSources) {
  // A source that cannot be opened gives a warning and null, not an engine error. A null name is
  // printed as "(null)".
  auto expectUnopenable = [&](const char* name) {
    lastWarning().clear();
    kxModel* loaded = nullptr;
    EXPECT_EQ(errorOf([&] { loaded = kx_loadModel(name, nullptr, 0); }), "") << name;
    EXPECT_EQ(loaded, nullptr);
    EXPECT_EQ(lastWarning(), std::string("Could not open file '") + (name ? name : "(null)") + "'");
  };
  expectUnopenable(nullptr);
  // A null block with a size reads the file, here none.
  lastWarning().clear();
  EXPECT_EQ(kx_loadModel(nullptr, nullptr, 100), nullptr);
  EXPECT_EQ(lastWarning(), "Could not open file '(null)'");
  expectUnopenable(path("missing.kxb").c_str());
  // Not regular files: a directory, a character device and a FIFO, which
  // must not block the reader.
  expectUnopenable(dir_.c_str());
  expectUnopenable("/dev/null");
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  // Counted with the FIFO in place, so that a descriptor opened to examine it and not closed would
  // show.
  const int fds = openFds();
  expectUnopenable(path("fifo").c_str());
  EXPECT_EQ(openFds(), fds);
}

TEST_F(ModelIo, NullModel) {
  unsigned char block[1024];
  EXPECT_EQ(errorOf([&] { kx_saveModel(nullptr, nullptr, block, sizeof(block)); }),
            "NULL pointer passed to bufwrite");
  EXPECT_EQ(errorOf([&] { kx_saveModel(nullptr, path("x.kxb").c_str(), nullptr, 0); }),
            "NULL pointer passed to bufwrite");
  EXPECT_EQ(kx_sizeModel(nullptr), 0);
  // The null model is refused before a file is created.
  EXPECT_TRUE(entries().empty());
}

TEST_F(ModelIo, SaveIntoMissingDirectory) {
  kxModel* m = makeMixedTree();
  const std::string file = path("nowhere/model.kxb");
  kx_saveModel(m, file.c_str(), nullptr, 0);
  EXPECT_EQ(lastWarning(), "Could not open file '" + file + "'");
  kx_deleteModel(m);
}

// A save follows links to the file they name and keeps its permission bits;
// the links stay links.
TEST_F(ModelIo, SaveThroughLinksKeepsThemAndThePermissionBits) {
  const std::string file = path("model.kxb");
  const unsigned char old[] = "old contents";
  writeFile(file, old, sizeof(old));
  ASSERT_EQ(chmod(file.c_str(), 0604), 0);  // not what a umask makes of 0666
  // A relative target is resolved from the directory of the link, while the next link holds a full
  // path. Saving to "far" thus has to follow two links of different form.
  ASSERT_EQ(symlink("model.kxb", path("near").c_str()), 0);
  ASSERT_EQ(symlink(path("near").c_str(), path("far").c_str()), 0);
  kxModel* m = makeMixedTree();
  for (const char* name : {"model.kxb", "near", "far"}) {
    kx_saveModel(m, path(name).c_str(), nullptr, 0);
    EXPECT_EQ(lastWarning(), "") << name;
    EXPECT_EQ(readFile(file), saveBytes(m)) << name;
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask keeps the permission, set-id and sticky bits and drops the file type.
    EXPECT_EQ(st.st_mode & 07777, 0604u) << name;
    // lstat looks at the link itself; stat would report the file behind it.
    ASSERT_EQ(lstat(path("near").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
    ASSERT_EQ(lstat(path("far").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
    EXPECT_EQ(entries().size(), 3u) << name;  // no temporary left behind
    // Restores the old contents, so that the next save has to write the model itself and cannot
    // pass on the result of this one.
    writeFile(file, old, sizeof(old));
  }
  kx_deleteModel(m);
}

// A FIFO, or a device node (made when the process may), is opened and
// written in place: it stays what it is.
TEST_F(ModelIo, SaveToFifoOrDeviceWritesInPlace) {
  kxModel* m = makeMixedTree();
  const std::vector<unsigned char> bytes = saveBytes(m);
  ASSERT_LT(bytes.size(), 65536u);  // fits the pipe buffer: the save never waits
  const std::string fifo = path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opened for reading first, without waiting for a writer, so that the
  // save's open finds a reader.
  const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  kx_saveModel(m, fifo.c_str(), nullptr, 0);
  // One byte more than expected, so that a save writing too much is noticed.
  std::vector<unsigned char> received(bytes.size() + 1);
  // The save has returned and its data fits the pipe, so one read gets everything.
  const ssize_t n = read(fd, received.data(), received.size());
  close(fd);
  EXPECT_EQ(lastWarning(), "");
  received.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  EXPECT_EQ(received, bytes);
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // A null device of its own, never the system's.
  const std::string device = path("null");
  // Creating a device node needs privileges. Without them mknod fails, the device part is skipped
  // and one entry is expected below instead of two.
  const bool haveDevice = mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  if (haveDevice) {
    kx_saveModel(m, device.c_str(), nullptr, 0);
    EXPECT_EQ(lastWarning(), "");
    ASSERT_EQ(lstat(device.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
  }
  EXPECT_EQ(entries().size(), haveDevice ? 2u : 1u);
  kx_deleteModel(m);
}

// A write that fails (the file size limit stands in for a full disk) leaves
// the old file in place and no temporary behind.
TEST_F(ModelIo, FailedSaveKeepsTheOldFile) {
  const std::string file = path("model.kxb");
  const unsigned char old[] = "old contents";
  writeFile(file, old, sizeof(old));
  kxModel* m = makeFullModel();
  // The model must be larger than the 1000-byte limit set below, or the save would succeed.
  ASSERT_GT(kx_sizeModel(m), 2000);

  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default this signal ends the process. Ignored, it lets the write fail with an error that
  // the save can report.
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  // Only the soft limit is lowered. The hard limit stays, so an ordinary process may raise the
  // soft one again.
  limited.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  kx_saveModel(m, file.c_str(), nullptr, 0);
  // Limit and handler are restored before the checks, so that a failed one cannot leave them in
  // force for later tests.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(lastWarning(), "Could not write file '" + file + "'");
  EXPECT_EQ(readFile(file), std::vector<unsigned char>(old, old + sizeof(old)));
  EXPECT_EQ(entries(), std::vector<std::string>{"model.kxb"});

  lastWarning().clear();
  // The same save succeeds once the limit is gone, so the failure above came from the limit and
  // left nothing in the way.
  kx_saveModel(m, file.c_str(), nullptr, 0);
  EXPECT_EQ(lastWarning(), "");
  EXPECT_EQ(readFile(file), saveBytes(m));
  EXPECT_EQ(entries(), std::vector<std::string>{"model.kxb"});
  kx_deleteModel(m);
}

}  // namespace
}  // namespace kxtest
