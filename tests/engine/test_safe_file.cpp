// Saving a file safely: the cases the model file tests do not reach, with
// writers that fail or throw and targets that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "safe_file.h"

namespace {

class SafeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kivaro_safe_file_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    for (const char* name : {"old", "new", "link", "loop1", "loop2", "sub"}) {
      std::remove(path(name).c_str());
    }
    EXPECT_EQ(rmdir(dir_.c_str()), 0) << "left behind in " << dir_;
  }
  std::string path(const char* name) const { return dir_ + "/" + name; }
  static std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir_;
};

bool writeHalfThenFail(std::FILE* fp, void*) {
  std::fputs("half", fp);
  return false;
}

bool writeHalfThenThrow(std::FILE* fp, void*) {
  std::fputs("half", fp);
  throw std::runtime_error("writer failed");
}

// A failing or throwing writer leaves the old file as it was and no
// temporary behind.
TEST_F(SafeFile, FailedWriterKeepsTheOldFile) {
  const std::string file = path("old");
  std::ofstream(file) << "old contents";
  EXPECT_EQ(kx_saveFile(file.c_str(), writeHalfThenFail, nullptr), kxSAVE_WRITE_FAILED);
  EXPECT_EQ(read(file), "old contents");
  EXPECT_THROW(kx_saveFile(file.c_str(), writeHalfThenThrow, nullptr), std::runtime_error);
  EXPECT_EQ(read(file), "old contents");
  // TearDown's rmdir fails if a temporary is left.
}

// A link to nothing yet creates the file it names; the link stays.
TEST_F(SafeFile, DanglingLinkCreatesTheNamedFile) {
  ASSERT_EQ(symlink("new", path("link").c_str()), 0);
  EXPECT_EQ(kx_saveBuffer(path("link").c_str(), "abc", 3), kxSAVE_OK);
  EXPECT_EQ(read(path("new")), "abc");
  struct stat st;
  ASSERT_EQ(lstat(path("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(kx_saveBuffer(path("new").c_str(), nullptr, 0), kxSAVE_OK);
  EXPECT_EQ(read(path("new")), "");
}

// The temporary's name fits wherever the target's does: names from 244
// characters up to NAME_MAX once failed because the temporary's name was
// built from the target's. Each is saved new and then over itself.
TEST_F(SafeFile, LongestLegalNamesSave) {
  const long namemax = pathconf(dir_.c_str(), _PC_NAME_MAX);
  ASSERT_GT(namemax, 244);
  for (const long length : {244L, namemax}) {
    const std::string file = path(std::string(static_cast<std::size_t>(length), 'n').c_str());
    EXPECT_EQ(kx_saveBuffer(file.c_str(), "abc", 3), kxSAVE_OK) << length;
    EXPECT_EQ(kx_saveBuffer(file.c_str(), "defg", 4), kxSAVE_OK) << length;
    EXPECT_EQ(read(file), "defg") << length;
    EXPECT_EQ(std::remove(file.c_str()), 0) << length;
  }
}

TEST_F(SafeFile, TargetsThatCannotBeWritten) {
  ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
  ASSERT_EQ(symlink("loop2", path("loop1").c_str()), 0);
  ASSERT_EQ(symlink("loop1", path("loop2").c_str()), 0);
  const std::string missingDir = path("missing/file");
  for (const std::string& target : {path("sub"), path("loop1"), missingDir, std::string()}) {
    EXPECT_EQ(kx_saveBuffer(target.c_str(), "abc", 3), kxSAVE_CANNOT_OPEN) << target;
  }
  EXPECT_EQ(kx_saveBuffer(nullptr, "abc", 3), kxSAVE_CANNOT_OPEN);
  EXPECT_EQ(kx_saveFile(path("new").c_str(), nullptr, nullptr), kxSAVE_CANNOT_OPEN);
}

}  // namespace
