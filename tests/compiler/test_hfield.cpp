// Height fields: custom and PNG files and model values, normalisation, and
// files or sizes that must be refused before anything is allocated.
#include <gtest/gtest.h>

#include <limits>

#include "compiler/asset_files.h"
#include "fp_traps.h"
#include "hfield.h"

namespace {

using kxtest::Bytes;
using kxtest::ScratchDir;

// Runs kx_hfieldCompile on elevations taken from files and from the specification itself, checking
// the scaled values on success and the exact message on failure. fileSpec supplies a specification
// whose sizes are all valid, so a test changes just the fields it is about, and expectData
// compares a result with the expected grid. The failing inputs are kept in two tables, one of
// files and one of in-memory values, each run through its own loop.
kxHFieldSpec fileSpec(const ScratchDir& scratch, const std::string& file) {
  kxHFieldSpec spec;
  spec.name = "terrain";
  spec.id = 2;
  spec.file = file;
  spec.modelfiledir = scratch.dir();
  for (kxNum& s : spec.size) {
    s = 1;
  }
  return spec;
}

void expectData(const kxHFieldData& hf, int nrow, int ncol, const std::vector<float>& data) {
  EXPECT_EQ(hf.nrow, nrow);
  EXPECT_EQ(hf.ncol, ncol);
  // Stops before the loop could index past the end of a shorter result. It leaves only this
  // helper, not the calling test.
  ASSERT_EQ(hf.data.size(), data.size());
  for (size_t i = 0; i < data.size(); i++) {
    EXPECT_NEAR(hf.data[i], data[i], 1e-6) << i;
  }
}

TEST(HField, FilesAndModelValuesAreNormalised) {
  ScratchDir scratch;
  scratch.write("ramp.bin", kxtest::hfieldBytes(2, 3, {0, 1, 2, 3, 4, 5}));
  scratch.write("flat.bin", kxtest::hfieldBytes(2, 2, {7, 7, 7, 7}));
  // 3 columns, 2 rows; grey values in image order, first row first.
  scratch.write("ramp.PNG", kxtest::pngBytes({0, 51, 102, 153, 204, 255}, 3, 2, 1));
  // Both ramp files reduce to these values: 2 / 5 in the binary file and 102 / 255 in the image
  // are both 0.4.
  const std::vector<float> ramp = {0, 0.2f, 0.4f, 0.6f, 0.8f, 1};
  kxHFieldData hf;
  std::string error;

  ASSERT_TRUE(kx_hfieldCompile(fileSpec(scratch, "ramp.bin"), hf, error)) << error;
  expectData(hf, 2, 3, ramp);
  ASSERT_TRUE(kx_hfieldCompile(fileSpec(scratch, "flat.bin"), hf, error)) << error;
  // With equal minimum and maximum there is no range to divide by, and the result is all zeros. hf
  // still held six values from the call before, so this also shows that old contents are replaced.
  expectData(hf, 2, 2, {0, 0, 0, 0});
  ASSERT_TRUE(kx_hfieldCompile(fileSpec(scratch, "ramp.PNG"), hf, error)) << error;
  expectData(hf, 2, 3, ramp);

  // One row of values far beyond 1e10 still spans [0, 1].
  kxHFieldSpec spec = fileSpec(scratch, "");
  spec.nrow = 1;
  spec.ncol = 3;
  spec.data = {3e10f, 2e10f, 4e10f};
  ASSERT_TRUE(kx_hfieldCompile(spec, hf, error)) << error;
  // The minimum is 2e10 and the range 2e10, so 3e10 maps to 0.5.
  expectData(hf, 1, 3, {0.5f, 0, 1});
}

TEST(HField, BadSpecificationsAndFilesAreRejected) {
  kxtest::NoFpTraps no_traps;  // NaN and infinite sizes on purpose
  ScratchDir scratch;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The header announces six values but only five follow.
  scratch.write("short.bin", kxtest::hfieldBytes(2, 3, {0, 1, 2, 3, 4}));
  Bytes extra = kxtest::hfieldBytes(2, 3, {0, 1, 2, 3, 4, 5});
  extra.push_back(0);
  scratch.write("long.bin", extra);
  scratch.write("header.bin", Bytes{2, 0, 0});
  // The product is 2^60, far beyond a 32-bit int. No values follow the header, so the expected
  // message also shows that the limit is checked before the file's length.
  scratch.write("huge.bin", kxtest::hfieldBytes(1 << 30, 1 << 30, {}));
  // One column more than the limit of 2^26 = 67108864 elevations.
  scratch.write("wide.bin", kxtest::hfieldBytes(1, (1 << 26) + 1, {}));
  // The product of the two is +6, so each dimension has to be checked by itself.
  scratch.write("negative.bin", kxtest::hfieldBytes(-2, -3, {}));
  scratch.write("nan.bin", kxtest::hfieldBytes(1, 2, {0, nan}));
  // 2^16 by 2^16 pixels is 2^32, which wraps to 0 in 32 bits.
  scratch.write("huge.png", kxtest::hostilePng(1u << 16, 1u << 16));
  scratch.write("text.png", Bytes{'n', 'o', 't', ' ', 'p', 'n', 'g'});
  // Opening a FIFO for reading normally blocks until a writer appears, so a plain open would hang
  // the test.
  scratch.fifo("pipe.bin");
  scratch.fifo("pipe.png");
  const std::string d = scratch.dir();

  struct Case {
    std::string file;
    std::string error;
  } files[] = {
      {"short.bin", "file too small in hfield 'short.bin'"},
      {"long.bin", "file too large in hfield 'long.bin'"},
      {"header.bin", "file too small in hfield 'header.bin'"},
      {"huge.bin", "hfield 'terrain' (id = 2) has more than 67108864 elevations"},
      {"wide.bin", "hfield 'terrain' (id = 2) has more than 67108864 elevations"},
      {"negative.bin", "hfield 'terrain' (id = 2) not specified"},
      {"nan.bin", "hfield 'terrain' (id = 2) has an elevation that is not finite"},
      {"missing.bin", "could not open hfield file '" + d + "missing.bin'"},
      {"pipe.bin", "could not open hfield file '" + d + "pipe.bin'"},
      {"missing.png", "PNG load error 'failed to open file for reading' in hfield id = 2"},
      {"pipe.png", "PNG load error 'failed to open file for reading' in hfield id = 2"},
      {"huge.png", "PNG load error 'image larger than 67108864 pixels' in hfield id = 2"},
      {"text.png", "PNG load error 'PNG file is smaller than a PNG header' in hfield id = 2"},
  };
  for (const Case& c : files) {
    kxHFieldData hf;
    std::string error;
    EXPECT_FALSE(kx_hfieldCompile(fileSpec(scratch, c.file), hf, error)) << c.file;
    EXPECT_EQ(error, c.error);
    // A refused file must leave no elevations behind.
    EXPECT_TRUE(hf.data.empty());
  }

  struct Model {
    int nrow, ncol;
    std::vector<float> data;
    // Goes into size[2]. NaN compares false with everything, so a test for size <= 0 would let it
    // through.
    kxNum size2;
    std::string file;
    std::string error;
  } models[] = {
      {2, 2, {0, 1, 2, 3}, 0, "", "size parameter is not positive in hfield 'terrain' (id = 2)"},
      {2, 2, {0, 1, 2, 3}, nan, "", "size parameter is not positive in hfield 'terrain' (id = 2)"},
      {2,
       2,
       {0, 1, 2, 3},
       1,
       "ramp.bin",
       "hfield 'terrain' (id = 2) specified from file and manually"},
      {0, 0, {}, 1, "", "hfield 'terrain' (id = 2) not specified"},
      {2, 0, {0, 1}, 1, "", "hfield 'terrain' (id = 2) not specified"},
      {2, 2, {0, 1, 2}, 1, "", "hfield 'terrain' (id = 2) not specified"},
      {1 << 20, 1 << 20, {0}, 1, "", "hfield 'terrain' (id = 2) has more than 67108864 elevations"},
      {1,
       2,
       {0, std::numeric_limits<float>::infinity()},
       1,
       "",
       "hfield 'terrain' (id = 2) has an elevation that is not finite"},
  };
  for (const Model& m : models) {
    // ramp.bin is not written in this test, so its case also shows that the conflict with
    // in-memory values is found before the file is opened.
    kxHFieldSpec spec = fileSpec(scratch, m.file);
    spec.nrow = m.nrow;
    spec.ncol = m.ncol;
    spec.data = m.data;
    spec.size[2] = m.size2;
    kxHFieldData hf;
    std::string error;
    EXPECT_FALSE(kx_hfieldCompile(spec, hf, error));
    EXPECT_EQ(error, m.error);
  }
}

}  // namespace
