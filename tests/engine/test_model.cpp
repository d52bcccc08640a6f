// kxModel: buffer layout, size checks, defaults and name tables.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/handlers.h"
#include "kivaro.h"
#include "layout.h"

namespace {

using kxtest::RecordingHandlers;

// Checks how a model's arrays are laid out in its single buffer, which sizes are refused, and
// which defaults and names the library hands out. The layout tests pass a vector of sizes through
// makeWithSizes, and arrays() then turns the resulting pointers back into offsets that can be
// compared with a layout worked out from element type and shape. A size gets its meaning from its
// position in the vector, which must hold at least 40 entries because they are read by unchecked
// index. A test deletes the models it manages to create.
kxModel* makeWithSizes(const std::vector<int>& s) {
  return kx_makeModel(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11],
                      s[12], s[13], s[14], s[15], s[16], s[17], s[18], s[19], s[20], s[21], s[22],
                      s[23], s[24], s[25], s[26], s[27], s[28], s[29], s[30], s[31], s[32], s[33],
                      s[34], s[35], s[36], s[37], s[38], s[39]);
}

// One array as found in a built model. The offset is signed, so a pointer placed before the buffer
// would show as a negative number, and bytes is the payload alone, without any padding in front of
// it.
struct ArrayInfo {
  const char* name;
  std::intptr_t offset;
  std::size_t align, bytes;
};

// Offsets of every array from the buffer start, in table order.
std::vector<ArrayInfo> arrays(const kxModel* m) {
  std::vector<ArrayInfo> out;
  // The sizes are copied into locals because the row and column expressions of the array table are
  // expanded here and refer to them by bare name. Their 64-bit type keeps rows times columns from
  // being multiplied in int.
  const std::int64_t nq = m->nq, nv = m->nv, nu = m->nu, na = m->na, nbody = m->nbody;
  const std::int64_t njnt = m->njnt, ngeom = m->ngeom, nsite = m->nsite, ncam = m->ncam;
  const std::int64_t nlight = m->nlight, nmesh = m->nmesh, nmeshvert = m->nmeshvert;
  const std::int64_t nmeshface = m->nmeshface, nmeshgraph = m->nmeshgraph, nhfield = m->nhfield;
  const std::int64_t nhfielddata = m->nhfielddata, ntex = m->ntex, ntexdata = m->ntexdata;
  const std::int64_t nmat = m->nmat, npair = m->npair, nexclude = m->nexclude, neq = m->neq;
  const std::int64_t ntendon = m->ntendon, nwrap = m->nwrap, nsensor = m->nsensor;
  const std::int64_t nnumeric = m->nnumeric, nnumericdata = m->nnumericdata, ntext = m->ntext;
  const std::int64_t ntextdata = m->ntextdata, ntuple = m->ntuple, ntupledata = m->ntupledata;
  const std::int64_t nkey = m->nkey, nuser_body = m->nuser_body, nuser_jnt = m->nuser_jnt;
  const std::int64_t nuser_geom = m->nuser_geom, nuser_site = m->nuser_site;
  const std::int64_t nuser_tendon = m->nuser_tendon, nuser_actuator = m->nuser_actuator;
  const std::int64_t nuser_sensor = m->nuser_sensor, nnames = m->nnames;
// Each table entry becomes one record: #name gives the label for failure messages, the pointer
// difference gives the real offset, and the type and shape give the size the array ought to have.
#define KX_COLLECT_(type, name, rows, cols)                                                    \
  out.push_back({#name,                                                                        \
                 reinterpret_cast<const char*>(m->name) - static_cast<const char*>(m->buffer), \
                 alignof(type), static_cast<std::size_t>(sizeof(type) * (rows) * (cols))});
  KX_MODEL_ARRAYS(KX_COLLECT_)
#undef KX_COLLECT_
  return out;
}

TEST(ModelLayout, EveryArrayAlignedAndInTableOrder) {
  // Odd sizes everywhere, so that every alignment gap shows.
  std::vector<int> sizes(kxNMODELALLOC);
  // The values cycle through 1, 3, 5, 2, 4, so no array is empty because of a zero size, and int
  // arrays often end off an 8-byte boundary.
  for (int i = 0; i < kxNMODELALLOC; i++)
    sizes[i] = 1 + (i * 7) % 5;
  kxModel* m = makeWithSizes(sizes);
  ASSERT_NE(m, nullptr);
  std::vector<ArrayInfo> a = arrays(m);
  // Stops here if the table and the declared array count disagree, since the walk below would then
  // say nothing reliable about the total.
  ASSERT_EQ(a.size(), static_cast<size_t>(kxNMODELARRAYS));
  std::intptr_t end = 0;
  for (const ArrayInfo& info : a) {
    // Rounds the end of the previous array up to this array's alignment. With end 12 and align 8
    // this is (12 + 7) / 8 * 8 = 16, while an end of 16 stays at 16.
    std::intptr_t expected = (end + info.align - 1) / info.align * info.align;
    EXPECT_EQ(info.offset, expected) << info.name;
    EXPECT_EQ(info.offset % static_cast<std::intptr_t>(info.align), 0) << info.name;
    end = info.offset + static_cast<std::intptr_t>(info.bytes);
  }
  // The buffer stops at the last array's final byte, so a layout that added tail padding would
  // fail here.
  EXPECT_EQ(end, m->nbuffer);
  // Offsets are relative to the buffer, so aligned offsets give aligned addresses only when the
  // buffer itself starts on a multiple of 8.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m->buffer) % 8, 0u);
  // The buffer is zero-filled.
  std::vector<char> zeros(m->nbuffer, 0);
  // Compares the whole buffer, alignment gaps included.
  EXPECT_EQ(std::memcmp(m->buffer, zeros.data(), m->nbuffer), 0);
  kx_deleteModel(m);
}

TEST(ModelLayout, AllZeroModelHasEmptyBufferAndEveryPointerAtItsStart) {
  kxModel* m = makeWithSizes(std::vector<int>(kxNMODELALLOC, 0));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->nbuffer, 0);
  // A zero-byte model still gets a real buffer pointer, which the offset subtraction in arrays()
  // relies on.
  ASSERT_NE(m->buffer, nullptr);
  for (const ArrayInfo& info : arrays(m))
    EXPECT_EQ(info.offset, 0) << info.name;
  kx_deleteModel(m);
}

TEST(ModelLayout, GapsBeforeEightByteArrays) {
  std::vector<int> sizes(kxNMODELALLOC, 0);
  sizes[0] = 1;  // nq
  sizes[4] = 1;  // nbody
  kxModel* m = makeWithSizes(sizes);
  char* base = static_cast<char*>(m->buffer);
  EXPECT_EQ(reinterpret_cast<char*>(m->qpos0) - base, 0);
  // One nq row takes 8 bytes, so qpos_spring starts at 8 and the body arrays at 16. Arrays sized
  // by the zero counts take no space.
  EXPECT_EQ(reinterpret_cast<char*>(m->qpos_spring) - base, 8);
  EXPECT_EQ(reinterpret_cast<char*>(m->body_parentid) - base, 16);
  // Ten int arrays of one body (40 bytes) end at 56, a multiple of 8: body_pos follows.
  EXPECT_EQ(reinterpret_cast<char*>(m->body_pos) - base, 56);
  // The name-address int arrays of the body are followed by names: only the
  // last alignment counts; check that the total equals the layout walk.
  EXPECT_EQ(kx_modelBufferTotal(m).offset, m->nbuffer);
  kx_deleteModel(m);
}

TEST(ModelLayout, NegativeAndOversizedSizesAreRejectedBeforeAllocating) {
  RecordingHandlers rec;
  std::vector<int> sizes(kxNMODELALLOC, 0);
  sizes[5] = -1;  // njnt
  EXPECT_EQ(makeWithSizes(sizes), nullptr);
  // Each bad size is put back before the next is tried, so every rejection has a single cause.
  sizes[5] = 0;
  sizes[4] = INT_MAX;  // nbody: dozens of arrays of INT_MAX rows
  EXPECT_EQ(makeWithSizes(sizes), nullptr);
  sizes[4] = 0;
  sizes[31] = 1 << 20;  // nkey x nq rows of 8 bytes: 2^20 * 2^12 * 8 > 2^31
  sizes[0] = 1 << 12;
  EXPECT_EQ(makeWithSizes(sizes), nullptr);
  // Three entries for three calls means each refusal reports exactly once. The assertion also
  // guards the indexing below.
  ASSERT_EQ(rec.errors().size(), 3u);
  EXPECT_EQ(rec.errors()[0], "Negative size 'njnt' in kxModel");
  EXPECT_EQ(rec.errors()[1], "kxModel buffer is too large");
  EXPECT_EQ(rec.errors()[2], "kxModel buffer is too large");
}

TEST(ModelLayout, MismatchedBufferSizeIsReported) {
  std::vector<int> sizes(kxNMODELALLOC, 1);
  kxModel* m = makeWithSizes(sizes);
  const int good = m->nbuffer;
  // Only the recorded size changes, not the allocation. The layout walk still arrives at the old
  // total, so it must notice the difference and return false.
  m->nbuffer = good + 4;
  {
    RecordingHandlers rec;
    // The two numbers go to standard output, while the error handler receives only the short text,
    // so both channels are checked. The "expected" figure is the stored nbuffer and the "actual"
    // one is the walk's total.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(kx_layoutModel(m));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "expected size: " + std::to_string(good + 4) +
                  ",  actual size: " + std::to_string(good) + "\n");
    ASSERT_EQ(rec.errors().size(), 1u);
    EXPECT_EQ(rec.errors()[0], "kxModel buffer size mismatch");
  }
  // With the true size back, the same call succeeds, which shows that the failed attempt did not
  // spoil the model.
  m->nbuffer = good;
  EXPECT_TRUE(kx_layoutModel(m));
  kx_deleteModel(m);
}

TEST(ModelDefaults, OptionsAtTheirDefaults) {
  kxOption opt;
  // Bytes of 0xff make every floating-point field NaN, which compares unequal to everything, and
  // every int -1. A field that kx_defaultOption left unset therefore can't pass by luck.
  std::memset(&opt, 0xff, sizeof(opt));
  kx_defaultOption(&opt);
  struct NumCase {
    const char* name;
    const kxNum* value;
    std::vector<kxNum> expected;
  };
  // Each row points at a scalar or at the first element of an array, and the length of its
  // expected list decides how many elements are compared.
  const std::vector<NumCase> nums = {
      {"timestep", &opt.timestep, {0.002}},
      {"apirate", &opt.apirate, {100}},
      {"tolerance", &opt.tolerance, {1e-5}},
      {"impratio", &opt.impratio, {1}},
      {"gravity", opt.gravity, {0, 0, -9.81}},
      {"wind", opt.wind, {0, 0, 0}},
      {"magnetic", opt.magnetic, {0, -0.5, 0}},
      {"density", &opt.density, {0}},
      {"viscosity", &opt.viscosity, {0}},
      {"o_margin", &opt.o_margin, {0}},
      {"o_solref", opt.o_solref, {0.02, 1}},
      {"o_solimp", opt.o_solimp, {0.9, 0.95, 0.001}},
      {"mpr_tolerance", &opt.mpr_tolerance, {1e-6}},
  };
  for (const NumCase& c : nums) {
    for (size_t i = 0; i < c.expected.size(); i++) {
      EXPECT_EQ(c.value[i], c.expected[i]) << c.name << "[" << i << "]";
    }
  }
  const std::vector<std::pair<int, int>> ints = {
      {opt.mpr_iterations, 50},       {opt.integrator, kxINT_EULER}, {opt.collision, kxCOL_ALL},
      {opt.impedance, kxIMP_SIGMOID}, {opt.reference, kxREF_SPRING}, {opt.solver, kxSOL_PGS},
      {opt.iterations, 50},           {opt.disableflags, 0},         {opt.enableflags, 0}};
  for (size_t i = 0; i < ints.size(); i++)
    EXPECT_EQ(ints[i].first, ints[i].second) << i;
}

TEST(ModelDefaults, VisualAtItsDefaults) {
  kxVisual vis;
  std::memset(&vis, 0xff, sizeof(vis));
  kx_defaultVisual(&vis);
  // The tables below cover the whole record: 4 + 9 + 11 + 16 + 68 = 108 floats and 9 ints make 117
  // fields. A new field breaks this assertion until the tables and the count are extended.
  static_assert(sizeof(kxVisual) == 117 * 4, "117 four-byte fields");
  struct Case {
    const char* name;
    const float* value;
    std::vector<float> expected;
  };
  // The map, scale and rgba rows start at the group's first member and read on through its
  // neighbours, so their values must follow declaration order.
  const std::vector<Case> cases = {
      {"fovy", &vis.global.fovy, {45}},
      {"ipd", &vis.global.ipd, {0.068f}},
      {"linewidth", &vis.global.linewidth, {1}},
      {"glow", &vis.global.glow, {0.3f}},
      {"ambient", vis.headlight.ambient, {0.1f, 0.1f, 0.1f}},
      {"diffuse", vis.headlight.diffuse, {0.4f, 0.4f, 0.4f}},
      {"specular", vis.headlight.specular, {0.5f, 0.5f, 0.5f}},
      {"map", &vis.map.stiffness, {100, 500, 0.005f, 0.1f, 0.3f, 3, 10, 0.2f, 50, 1, 0.6f}},
      {"scale",
       &vis.scale.forcewidth,
       {0.1f, 0.3f, 0.1f, 0.2f, 0.4f, 0.3f, 0.3f, 0.2f, 1, 0.1f, 0.7f, 0.2f, 1, 0.1f, 0.1f, 0.2f}},
      {"rgba", vis.rgba.fog, {0,    0,    0,    1, 1,    0.5f, 0.5f, 1, 0.8f, 0.2f, 0.2f, 0.6f,
                              0.2f, 0.6f, 0.8f, 1, 0.9f, 0.4f, 0.4f, 1, 0.9f, 0.9f, 0.9f, 1,
                              0.6f, 0.9f, 0.6f, 1, 0.6f, 0.6f, 0.9f, 1, 0.9f, 0.9f, 0.1f, 1,
                              0.2f, 0.2f, 0.8f, 1, 0.9f, 0.6f, 0.2f, 1, 0.7f, 0.9f, 0.9f, 1,
                              0.9f, 0.8f, 0.4f, 1, 0.9f, 0.7f, 0.9f, 1, 0.9f, 0,    0,    1,
                              0.5f, 0.3f, 0.8f, 1, 0.9f, 0,    0,    1}},
  };
  for (const Case& c : cases) {
    for (size_t i = 0; i < c.expected.size(); i++) {
      EXPECT_EQ(c.value[i], c.expected[i]) << c.name << "[" << i << "]";
    }
  }
  const std::vector<std::pair<int, int>> ints = {
      {vis.global.offwidth, 640},  {vis.global.offheight, 480}, {vis.quality.shadowsize, 1024},
      {vis.quality.offsamples, 4}, {vis.quality.numslices, 28}, {vis.quality.numstacks, 16},
      {vis.quality.numarrows, 10}, {vis.quality.numquads, 4},   {vis.headlight.active, 1}};
  for (size_t i = 0; i < ints.size(); i++)
    EXPECT_EQ(ints[i].first, ints[i].second) << i;
}

TEST(ModelDefaults, NewModelHasDefaultRecordsAndStatistics) {
  kxModel* m = makeWithSizes(std::vector<int>(kxNMODELALLOC, 0));
  kxOption opt;
  kx_defaultOption(&opt);
  kxVisual vis;
  kx_defaultVisual(&vis);
  // A byte comparison is meaningful because the record is 117 four-byte fields with no padding
  // between them.
  EXPECT_EQ(std::memcmp(&m->vis, &vis, sizeof(vis)), 0);
  EXPECT_EQ(m->opt.solver, kxSOL_PGS);
  EXPECT_EQ(m->opt.magnetic[1], -0.5);
  EXPECT_EQ(m->stat.meanmass, 1);
  EXPECT_EQ(m->stat.meansize, 0.2);
  EXPECT_EQ(m->stat.extent, 2);
  EXPECT_EQ(m->stat.center[0], 0);
  EXPECT_EQ(m->stat.center[2], 0);
  kx_deleteModel(m);
  // Deleting null must be harmless.
  kx_deleteModel(nullptr);
}

TEST(ModelNames, ObjectTypeNames) {
  EXPECT_EQ(kxu_str2Type("body"), kxOBJ_BODY);
  EXPECT_EQ(kxu_str2Type("geom"), kxOBJ_GEOM);
  EXPECT_EQ(kxu_str2Type("tuple"), kxOBJ_TUPLE);
  // Lookup needs the exact, whole, lower-case name, and anything else gives 0.
  for (const char* bad : {"Geom", "bodyx", "", "unknown"})
    EXPECT_EQ(kxu_str2Type(bad), 0) << bad;
  EXPECT_EQ(kxu_str2Type(nullptr), 0);
  EXPECT_EQ(kxu_type2Str(kxOBJ_UNKNOWN), nullptr);
  EXPECT_EQ(kxu_type2Str(22), nullptr);
  EXPECT_EQ(kxu_type2Str(-3), nullptr);
  // Starts at 1 because type 0 has no name. A type missing from the table would come back as null,
  // then as 0, and fail the round trip.
  for (int t = 1; t < kxNOBJTYPE; t++)
    EXPECT_EQ(kxu_str2Type(kxu_type2Str(t)), t);
}

TEST(ModelNames, FlagAndTimerTables) {
  EXPECT_EQ(kx_version(), 140);
  EXPECT_EQ(kx_version(), KX_VERSION);  // library and headers of one release
  EXPECT_STREQ(kxDISABLESTRING[0], "Constraint");
  EXPECT_STREQ(kxDISABLESTRING[11], "Filterparent");
  EXPECT_STREQ(kxDISABLESTRING[kxNDISABLE - 1], "Refsafe");
  EXPECT_STREQ(kxENABLESTRING[kxNENABLE - 1], "Sensornoise");
  EXPECT_STREQ(kxTIMERSTRING[kxTIMER_POS_COLLISION], "pos_collision");
  EXPECT_STREQ(kxTIMERSTRING[kxNTIMER - 1], "pos_project");
  // Flag i is bit i and its name sits at index i, so the last flag must be the bit for the last
  // string.
  EXPECT_EQ(kxDSBL_REFSAFE, 1 << (kxNDISABLE - 1));
  EXPECT_EQ(kxENBL_SENSORNOISE, 1 << (kxNENABLE - 1));
}

}  // namespace
