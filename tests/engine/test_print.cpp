// Model and data printouts: a golden model listing, the key lines of the data
// listing, standard output, names and texts that are not formats, and the
// failure paths (unopenable file, stack in use, stack overflow).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "fixtures/handlers.h"
#include "fixtures/model_builder.h"
#include "kivaro.h"

namespace {

using kxtest::EngineError;
using kxtest::RecordingHandlers;
using kxtest::ThrowingErrorHandler;

// Frees the model through the engine when a test body ends, including the early return taken by a
// failed ASSERT or FAIL.
struct ModelDeleter {
  void operator()(kxModel* m) const { kx_deleteModel(m); }
};
// The tests declare the model before the data made from it, so reverse destruction order frees the
// data first. Keep that order in new tests.
struct DataDeleter {
  void operator()(kxData* d) const { kx_deleteData(d); }
};
using ModelPtr = std::unique_ptr<kxModel, ModelDeleter>;
using DataPtr = std::unique_ptr<kxData, DataDeleter>;

// A file that cannot be opened gives an empty string, not an error, so a caller that must notice a
// missing file has to check for that.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Tests for existence only. The failure tests need this because readFile gives an empty string
// both for a missing file and for one created but left empty.
bool fileExists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

// The process id keeps test processes running side by side from overwriting each other's files.
// Within one process the same name gives the same path again.
std::string tempPath(const std::string& name) {
  return ::testing::TempDir() + "kivaro_print_" + std::to_string(getpid()) + "_" + name;
}

// The printout written through a named file.
std::string printModel(const kxModel* m) {
  std::string path = tempPath("model.txt");
  kx_printModel(m, path.c_str());
  std::string text = readFile(path);
  // Without the removal, a later printout that wrote nothing would read back this text and seem to
  // have worked.
  std::remove(path.c_str());
  return text;
}

// The data is not const because printing borrows its stack; the StackOverflow test below pins down
// how much.
std::string printData(const kxModel* m, kxData* d) {
  std::string path = tempPath("data.txt");
  kx_printData(m, d, path.c_str());
  std::string text = readFile(path);
  std::remove(path.c_str());
  return text;
}

// A model with the allocation sizes of s (arrays zero, names empty); the
// data sizes are left to the caller.
kxModel* makeSized(const kxModel& s) {
  // The sizes go in by position, so exchanging two of them would still compile and give arrays of
  // the wrong length.
  kxModel* m = kx_makeModel(
      s.nq, s.nv, s.nu, s.na, s.nbody, s.njnt, s.ngeom, s.nsite, s.ncam, s.nlight, s.nmesh,
      s.nmeshvert, s.nmeshface, s.nmeshgraph, s.nhfield, s.nhfielddata, s.ntex, s.ntexdata, s.nmat,
      s.npair, s.nexclude, s.neq, s.ntendon, s.nwrap, s.nsensor, s.nnumeric, s.nnumericdata,
      s.ntext, s.ntextdata, s.ntuple, s.ntupledata, s.nkey, s.nuser_body, s.nuser_jnt, s.nuser_geom,
      s.nuser_site, s.nuser_tendon, s.nuser_actuator, s.nuser_sensor, s.nnames);
  // These sizes are not arguments of kx_makeModel. Zeros are enough because the tests that use
  // makeSized print only the model and create no kxData from it.
  m->nM = m->nemax = m->njmax = m->nconmax = m->nstack = m->nuserdata = m->nmocap = 0;
  m->nsensordata = 0;
  return m;
}

// The result is only a record of counts to fill in and hand to makeSized. Its array pointers own
// nothing, so it must not be passed to kx_deleteModel.
kxModel zeroSizes() {
  kxModel s;
  std::memset(&s, 0, sizeof(s));
  return s;
}

// Two bodies on a hinge and a slide, a geom, a site, a camera and a light;
// some names empty, one holding format directives.
kxModel* makeGoldenModel() {
  kxtest::ModelBuilder b;
  // Body 0 is the world, and body() returns the id that later calls use as parent.
  // MatchesGoldenListing compares the listing of this model exactly, so changing a value or name
  // here means updating the golden file too.
  int arm = b.body(0, {0, 0, 1}, kxtest::kIdentity, 1.5, {0.02, 0.03, 0.01}, {0, 0, -0.2},
                   kxtest::kIdentity, "arm");
  b.joint(arm, kxJNT_HINGE, {0, 1, 0}, {0, 0, 0.1}, "shoulder", 0.01);
  // The quaternion has its scalar first: cos and sin of 22.5 degrees, a turn of 45 degrees about
  // y. This body and its slide joint are left unnamed to cover empty names.
  int hand = b.body(arm, {0, 0, -0.4}, {0.92388, 0, 0.38268, 0}, 0.5);
  b.joint(hand, kxJNT_SLIDE, {0, 0, 1});
  // Used as a format, this name would read an integer that was not passed and shrink %% to %, so
  // it tells plain printing from formatting.
  b.geom(hand, kxGEOM_CAPSULE, {0, 0, -0.1}, kxtest::kIdentity, {0.05, 0.1, 0}, "hand%d%%s");
  b.site(arm, {0, 0, -0.2}, kxtest::kIdentity, "elbow");
  b.camera(0, kxCAMLIGHT_TARGETBODY, {1, -1, 1.5}, kxtest::kIdentity, arm, "eye");
  b.light(0, kxCAMLIGHT_FIXED, {0, 0, 3});
  // Capacities for data made from this model. They must leave room for the contact and the
  // constraint row that ContactAndConstraintRows writes by hand.
  return b.build(500, 4, 8);
}

const char* goldenPath() {
  // Built once and kept for the rest of the run, so the returned pointer stays valid.
  static const std::string path = [] {
    std::string file = __FILE__;
    // Replaces the file name by a relative step: tests/engine/test_print.cpp gives
    // tests/engine/../data/print_model_golden.txt.
    return file.substr(0, file.rfind('/')) + "/../data/print_model_golden.txt";
  }();
  return path.c_str();
}

//---------------------------------- model --------------------------------------

TEST(PrintModel, MatchesGoldenListing) {
  ModelPtr m(makeGoldenModel());
  std::string golden = readFile(goldenPath());
  std::string actual = printModel(m.get());
  // A missing golden file reads as empty; without the first check, an empty printout would then
  // pass.
  if (golden.empty() || actual != golden) {
    std::string path = tempPath("golden_actual.txt");
    // The temporary stream closes at the end of this statement, so the file is complete when the
    // failure names it. It is left in place for comparison.
    std::ofstream(path) << actual;
    FAIL() << "printout differs from " << goldenPath() << "; actual output in " << path;
  }
}

TEST(PrintModel, UserParametersOnlyWhenSized) {
  ModelPtr plain(makeGoldenModel());
  EXPECT_EQ(printModel(plain.get()).find("  userdata"), std::string::npos);

  kxModel s = zeroSizes();
  s.nbody = 2;
  s.nuser_body = 2;
  ModelPtr m(makeSized(s));
  // With two values per body, body b starts at index 2 * b, so these are the two values of body 1.
  m->body_user[2] = 0.5;
  m->body_user[3] = -2;
  std::string text = printModel(m.get());
  EXPECT_NE(text.find("\nBODY 1:\n"), std::string::npos);
  // A number takes ten columns, the first reserved for the sign: 0.5 has a blank before it and six
  // after, -2 has eight after. Trailing blanks are part of the expected text.
  EXPECT_NE(text.find("  userdata     0.5      -2        \n"), std::string::npos) << text;
}

// Names are cut at the end of the names array and never read outside it.
TEST(PrintModel, MissingEmptyAndUnterminatedNames) {
  struct Case {
    const char* what;
    const char* names;
    int nnames;
    int bodyadr;
    const char* modelLine;
    const char* bodyLine;
  };
  const Case cases[] = {
      {"no names", "", 0, 0, "model name     \n\n", "  name         \n"},
      {"empty names", "\0\0", 2, 1, "model name     \n\n", "  name         \n"},
      {"address past the end", "m\0", 2, 2, "model name     m\n\n", "  name         \n"},
      {"negative address", "m\0", 2, -1, "model name     m\n\n", "  name         \n"},
      {"unterminated", "mod\0bo", 6, 4, "model name     mod\n\n", "  name         bo\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kxModel s = zeroSizes();
    s.nbody = 1;
    s.nnames = c.nnames;
    ModelPtr m(makeSized(s));
    // Copies by count because the strings contain zero bytes. In the last case the six bytes end
    // with "bo" and the literal's own terminator is left out, so only nnames can stop the reading.
    std::memcpy(m->names, c.names, static_cast<std::size_t>(c.nnames));
    m->name_bodyadr[0] = c.bodyadr;
    std::string text = printModel(m.get());
    EXPECT_NE(text.find(c.modelLine), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("\nBODY 0:\n") + c.bodyLine), std::string::npos) << text;
  }
}

// Meshes, tendon paths and custom fields, whose lines depend on other
// arrays; texts with format directives print as they are.
TEST(PrintModel, AssetTendonAndCustomLines) {
  kxModel s = zeroSizes();
  s.nmesh = 1;
  s.nmeshgraph = 4;
  s.ntendon = 1;
  s.nwrap = 2;
  s.nnumeric = 1;
  s.nnumericdata = 2;
  s.ntext = 1;
  s.ntextdata = 6;
  s.ntuple = 1;
  s.ntupledata = 2;
  s.nnames = 1;
  ModelPtr m(makeSized(s));
  m->mesh_graphadr[0] = 0;
  // The listing gives faces before vertices, so 4 and 6 come out in reverse order; unequal numbers
  // make a swap visible.
  m->mesh_graph[0] = 4;
  m->mesh_graph[1] = 6;
  m->tendon_adr[0] = 0;
  m->tendon_num[0] = 2;
  // In the expected path lines the first number is the type, which prints as 3, then come the
  // object id and the parameter: "3 3 0" and "3 7 0.5".
  m->wrap_type[0] = kxWRAP_SITE;
  m->wrap_objid[0] = 3;
  m->wrap_prm[1] = 0.5;
  m->wrap_type[1] = kxWRAP_SITE;
  m->wrap_objid[1] = 7;
  m->numeric_size[0] = 2;
  m->numeric_data[0] = 1.5;
  m->numeric_data[1] = -3;
  m->text_size[0] = 5;
  // Five characters and the terminator fill the six bytes of ntextdata. As a format, %n would
  // write through a pointer that was not passed.
  std::memcpy(m->text_data, "%s%n!", 6);
  m->tuple_size[0] = 2;
  m->tuple_objtype[0] = kxOBJ_GEOM;
  m->tuple_objid[0] = 4;
  m->tuple_objprm[0] = 0.25;
  // Not a known object type, so the element prints as "unknown" and its id is still listed.
  m->tuple_objtype[1] = 99;
  m->tuple_objid[1] = 1;

  std::string text = printModel(m.get());
  const char* expected[] = {
      "  graphadr     0\n  qhull face   6\n  qhull vert   4\n\n",
      "  path         \n    3 3  0       \n    3 7  0.5     \n\n",
      "  size         2\n  value        1.5      -3        \n\n",
      "  size         5\n  value        %s%n!\n\n",
      "  elements\n       geom 4, prm =  0.25    \n       unknown 1, prm =  0       \n\n",
  };
  for (const char* line : expected) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
  }
}

// Each key lists what differs from the initial state; the time line ends
// with its own line break.
TEST(PrintModel, KeyframeLines) {
  kxModel s = zeroSizes();
  s.nq = 2;
  s.nv = 2;
  s.na = 1;
  s.nkey = 4;
  ModelPtr m(makeSized(s));
  m->qpos0[0] = 0.5;
  for (int k = 0; k < 4; k++) {
    // The first coordinate must equal qpos0 in all four keys, or each would print a position line.
    // Key k starts at 2 * k, so index 3 below is the second coordinate of key 1.
    m->key_qpos[2 * k] = 0.5;
  }
  m->key_time[0] = 1.25;  // time only
  m->key_qpos[3] = 2;     // key 1: position
  m->key_time[2] = 3;     // key 2: time and velocity
  m->key_qvel[5] = -1;
  m->key_act[2] = 0.75;  // key 2: activation
  // key 3 equals the initial state and prints nothing

  std::string text = printModel(m.get());
  const std::string keys =
      "key_time0    1.2500\n"
      "key_qpos1    0.5       2        \n\n"
      "key_time2    3.0000\n"
      "key_qvel2    0        -1        \n"
      "key_act2    0.75     \n\n";
  // Guards the unsigned subtraction below, which would wrap around for a text shorter than the
  // expected ending.
  ASSERT_GE(text.size(), keys.size());
  EXPECT_EQ(text.substr(text.size() - keys.size()), keys) << text;
}

//---------------------------------- data ---------------------------------------

TEST(PrintData, WarningCountersAndInfo) {
  RecordingHandlers handlers;
  ModelPtr m(makeGoldenModel());
  DataPtr d(kx_makeData(m.get()));
  std::string fresh = printData(m.get(), d.get());
  EXPECT_NE(fresh.find("NWARNING\n  0 0 0 0 0 0 0 0 \n  \n"), std::string::npos) << fresh;
  EXPECT_NE(fresh.find("WARNING_INFO\n  0 0 0 0 0 0 0 0 \n  \n"), std::string::npos);

  // Changes the sixth slot in both lists: the counter goes from 0 to 1, and the last argument
  // appears as the info.
  kx_warning(d.get(), kxWARN_BADQVEL, 1);
  std::string text = printData(m.get(), d.get());
  EXPECT_NE(text.find("NWARNING\n  0 0 0 0 0 1 0 0 \n  \n"), std::string::npos) << text;
  EXPECT_NE(text.find("WARNING_INFO\n  0 0 0 0 0 1 0 0 \n  \n"), std::string::npos);
  EXPECT_EQ(d->pstack, 0);
}

// A ball joint has 4 positions and 3 degrees of freedom: velocity-sized
// vectors list nv values, one per line.
TEST(PrintData, VelocityVectorsHaveNvValues) {
  kxtest::ModelBuilder b;
  int body = b.body(0, {0, 0, 1});
  b.joint(body, kxJNT_BALL);
  ModelPtr m(b.build(100));
  // The test proves something only while the two sizes differ, here 4 and 3.
  ASSERT_GT(m->nq, m->nv);
  DataPtr d(kx_makeData(m.get()));
  d->qfrc_applied[0] = 1;
  d->qfrc_applied[1] = -2;
  d->qfrc_applied[2] = 0.5;
  std::string text = printData(m.get(), d.get());
  EXPECT_NE(text.find("QPOS\n   1        \n   0        \n   0        \n   0        \n  \nQVEL\n"),
            std::string::npos)
      << text;
  // Including the next heading makes a surplus line fail: a loop over nq would print a fourth
  // value before XFRC_APPLIED.
  EXPECT_NE(text.find("QFRC_APPLIED\n   1        \n  -2        \n   0.5      \n  \nXFRC_APPLIED\n"),
            std::string::npos)
      << text;
}

// Zero capacities print a maximum use of 0, not a division by zero.
TEST(PrintData, ZeroCapacities) {
  kxtest::ModelBuilder b;
  b.body(0, {0, 0, 1});
  ModelPtr m(b.build(0, 0, 0));
  ASSERT_EQ(m->nv, 0);
  DataPtr d(kx_makeData(m.get()));
  std::string text = printData(m.get(), d.get());
  // Searching backwards from position 0 can match only there, so this tests how the text begins.
  // The buffer size is left open.
  EXPECT_EQ(text.rfind("NSTACK =       0\nNBUFFER =      ", 0), 0u) << text;
  EXPECT_NE(text.find("\nMAXUSE_STACK =  0       \n\n"
                      "MAXUSE_CON   =  0       \n\n"
                      "MAXUSE_EFC   =  0       \n\n"),
            std::string::npos)
      << text;
}

// One contact and one constraint row: the contact block, and the sparse or
// dense form of the rows according to the solver.
TEST(PrintData, ContactAndConstraintRows) {
  struct Case {
    int solver;
    const char* present;
    const char* absent;
  };
  // The sparse form lists "column: value" pairs, and EFC_JT has a line per degree of freedom: the
  // first empty, the second pointing back to row 0. The dense form prints the full row 0 1.
  const Case cases[] = {
      {kxSOL_CG, "EFC_J\n  1: 1.0000  \n\nEFC_JT\n  \n  0: 1.0000  \n\n", "EFC_AR\n"},
      {kxSOL_NEWTON, "EFC_J\n  1: 1.0000  \n\nEFC_JT\n  \n  0: 1.0000  \n\n", "\nFC_B\n"},
      {kxSOL_PGS, "EFC_J\n   0         1        \n  \nEFC_AR\n   0.5      \n  \n", "EFC_ROWNNZ\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.solver);
    ModelPtr m(makeGoldenModel());
    m->opt.solver = c.solver;
    DataPtr d(kx_makeData(m.get()));
    d->ncon = 1;
    kxContact& con = d->contact[0];
    con.dim = 3;
    con.geom1 = 0;
    con.geom2 = 0;
    // Marks the contact as having no rows, so the single row below belongs to the joint limit
    // alone.
    con.efc_address = -1;
    con.dist = -0.001;
    con.frame[0] = 1;
    d->nefc = 1;
    d->efc_type[0] = kxCNSTR_LIMIT_JOINT;
    // Describes one nonzero twice: row 0, column 1 of the Jacobian, and row 1, column 0 of its
    // transpose. The two descriptions must agree.
    d->efc_rownnz[0] = 1;
    d->efc_rowadr[0] = 0;
    d->efc_colind[0] = 1;
    d->efc_rownnz_T[1] = 1;
    d->efc_rowadr_T[1] = 0;
    d->efc_colind_T[0] = 0;
    if (kx_isSparse(m.get())) {
      d->efc_J[0] = d->efc_JT[0] = 1;
    } else {
      // The same matrix entry as in the sparse branch: there values are packed, so it is number 0;
      // here row 0 is stored in full, so column 1 is index 1.
      d->efc_J[1] = 1;
      d->efc_AR[0] = 0.5;
    }
    std::string text = printData(m.get(), d.get());
    EXPECT_NE(text.find("CONTACT\n  0:\n     dim           3\n     geom          0 0\n"
                        "     exclude       0\n     efc_address   -1\n"
                        "  solref   0         0       \n"
                        "  solimp   0         0         0       \n"
                        "     dist          -0.00100\n     includemargin 0.00000\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("EFC_TYPE\n  3 \n  \n"), std::string::npos);
    EXPECT_NE(text.find(c.present), std::string::npos) << text;
    EXPECT_EQ(text.find(c.absent), std::string::npos);
  }
}

//---------------------------------- both ---------------------------------------

using Printer = std::function<void(const kxModel*, kxData*, const char*)>;

// Gives both printers one signature so the tests below can loop over them; kind is the type name
// expected at the end of the warning.
struct PrinterCase {
  const char* what;
  Printer print;
  const char* kind;
};

const PrinterCase kPrinters[] = {
    {"model", [](const kxModel* m, kxData*, const char* f) { kx_printModel(m, f); }, "kxModel"},
    {"data", [](const kxModel* m, kxData* d, const char* f) { kx_printData(m, d, f); }, "kxData"},
};

TEST(PrintBoth, NullNameWritesToStandardOutput) {
  ModelPtr m(makeGoldenModel());
  DataPtr d(kx_makeData(m.get()));
  for (const PrinterCase& c : kPrinters) {
    SCOPED_TRACE(c.what);
    std::string path = tempPath("file.txt");
    c.print(m.get(), d.get(), path.c_str());
    std::string file = readFile(path);
    std::remove(path.c_str());
    ::testing::internal::CaptureStdout();
    c.print(m.get(), d.get(), nullptr);
    std::string out = ::testing::internal::GetCapturedStdout();
    // Two empty outputs would also compare equal.
    EXPECT_FALSE(out.empty());
    EXPECT_EQ(out, file);
  }
}

TEST(PrintBoth, UnopenableFileWarns) {
  RecordingHandlers handlers;
  ModelPtr m(makeGoldenModel());
  DataPtr d(kx_makeData(m.get()));
  // The missing directory makes opening fail, and the %s must reach the warning unchanged.
  const std::string path = "/nonexistent_kivaro_dir/out%s.txt";
  for (const PrinterCase& c : kPrinters) {
    SCOPED_TRACE(c.what);
    // The list is shared between the passes, so it is emptied to count only this printer's
    // warnings.
    RecordingHandlers::warnings().clear();
    c.print(m.get(), d.get(), path.c_str());
    ASSERT_EQ(RecordingHandlers::warnings().size(), 1u);
    EXPECT_EQ(RecordingHandlers::warnings()[0],
              "Could not open file '" + path + "' for writing " + c.kind);
    EXPECT_TRUE(RecordingHandlers::errors().empty());
    EXPECT_EQ(d->pstack, 0);
  }
}

//---------------------------------- data failures -------------------------------

TEST(PrintData, StackInUseIsAnError) {
  RecordingHandlers handlers;
  ModelPtr m(makeGoldenModel());
  DataPtr d(kx_makeData(m.get()));
  kx_stackAlloc(d.get(), 3);
  std::string path = tempPath("in_use.txt");
  kx_printData(m.get(), d.get(), path.c_str());
  ASSERT_EQ(RecordingHandlers::errors().size(), 1u);
  EXPECT_EQ(RecordingHandlers::errors()[0], "Attempting to print kxData when stack is in use");
  EXPECT_FALSE(fileExists(path));
  // The three numbers allocated by the caller are still held: a refused printout must not reset a
  // stack it does not own.
  EXPECT_EQ(d->pstack, 3);
}

// The dense inertia needs nv x nv stack numbers; without them nothing is
// written and the stack is given back, whether the handler returns or throws.
TEST(PrintData, StackOverflow) {
  // Four hinges need 4 x 4 = 16 numbers, one more than the stack holds.
  ModelPtr m(kxtest::makeHingeChain(4, 15));
  DataPtr d(kx_makeData(m.get()));
  std::string path = tempPath("overflow.txt");
  {
    RecordingHandlers handlers;
    kx_printData(m.get(), d.get(), path.c_str());
    ASSERT_EQ(RecordingHandlers::errors().size(), 1u);
    EXPECT_EQ(RecordingHandlers::errors()[0], "Stack overflow");
  }
  EXPECT_FALSE(fileExists(path));
  EXPECT_EQ(d->pstack, 0);

  {
    ThrowingErrorHandler handler;
    EXPECT_THROW(kx_printData(m.get(), d.get(), path.c_str()), EngineError);
  }
  EXPECT_FALSE(fileExists(path));
  EXPECT_EQ(d->pstack, 0);

  // Exactly nv x nv fits.
  ModelPtr fits(kxtest::makeHingeChain(4, 16));
  DataPtr fd(kx_makeData(fits.get()));
  kx_printData(fits.get(), fd.get(), path.c_str());
  EXPECT_TRUE(fileExists(path));
  std::remove(path.c_str());
  EXPECT_EQ(fd->pstack, 0);
  // The peak equals the inertia matrix alone, so any further stack use at the same time would
  // break this case.
  EXPECT_EQ(fd->maxuse_stack, 16);
}

}  // namespace
