// The test program as a user runs it: its texts byte for byte, its exit
// status (0 success, 1 failure, 2 bad arguments), the temporary file next to the model, every
// bundled model through the save and reload test, the speed test; and the model comparison itself.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "compiler/asset_files.h"
#include "kivaro.h"
#include "programs/test/model_compare.h"
#include "xml/simulate_util.h"
#include "xml/xml_parse.h"
#include "xml/xml_test_util.h"

namespace {

using kxtest::ModelPtr;

// Result of one program run. Status stays -1 when the program could not be started or the shell
// did not exit normally, so it can't be mistaken for one of the program's own codes 0, 1 and 2.
struct Output {
  std::string out;
  int status = -1;
};

// Runs the program in directory dir with the arguments (shell words).
Output run(const std::string& dir, const std::string& args) {
  Output r;
#ifdef KIVARO_TEST_PROGRAM
  // The directory is entered first, so relative names in args resolve inside it, and a failed cd
  // gives a nonzero status without running the program. The paths are in single quotes and must
  // not contain one themselves; args is left unquoted so that the shell splits it into words. The
  // pipe carries standard output alone, so text written to standard error would not reach the
  // comparisons.
  const std::string command = "cd '" + dir + "' && '" KIVARO_TEST_PROGRAM "' " + args;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    return r;
  }
  char buf[4096];
  std::size_t n;
  // Read to end of file before pclose: closing early could break the pipe under a program that is
  // still writing. Appending by count keeps the text exact even if a chunk holds a zero byte.
  while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) {
    r.out.append(buf, n);
  }
  const int status = pclose(p);
  // pclose returns a wait status, not the exit code, so it has to be decoded before it can be
  // compared with 0, 1 or 2.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#else
  (void)dir;
  (void)args;
#endif
  return r;
}

// Decided at compile time. Without the macro run() gives empty output and -1, so the tests that
// call it ask here first and skip rather than fail.
bool haveProgram() {
#ifdef KIVARO_TEST_PROGRAM
  return true;
#else
  return false;
#endif
}

kxtest::Bytes bytes(const std::string& s) {
  return kxtest::Bytes(s.begin(), s.end());
}

// The reader's return value is dropped; the caller's comparison with the expected text is the
// check.
std::string readText(const std::string& path) {
  std::string text;
  kxXReadFile(path.c_str(), text);
  return text;
}

// Tests by opening for reading, so a file that is present but unreadable counts as absent.
bool exists(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f) {
    std::fclose(f);
  }
  return f != nullptr;
}

// Numbers that the writer's six significant digits keep exactly.
const char* kExact =
    "<kivaro model=\"exact\">\n"
    "  <compiler angle=\"radian\"/>\n"
    "  <worldbody>\n"
    "    <body name=\"b\" pos=\"0 0 1\">\n"
    "      <joint name=\"h\" type=\"hinge\" axis=\"0 1 0\" range=\"-1 1\" limited=\"true\"/>\n"
    "      <inertial pos=\"0 0 -0.5\" mass=\"2\" diaginertia=\"0.25 0.25 0.125\"/>\n"
    "      <geom type=\"sphere\" size=\"0.25\" pos=\"0 0 -0.5\" mass=\"2\"/>\n"
    "    </body>\n"
    "  </worldbody>\n"
    "</kivaro>\n";

// The models for the ten-second simulation. The save and reload test has its own list of the same
// names, so a new model must be added in both places.
const char* const kModels[] = {"humanoid.xml",  "arm7.urdf",   "chain.xml",
                               "pile.xml",      "tendons.xml", "terrain.xml",
                               "mesh_hull.xml", "sensors.xml", "cartpole.xml"};

// Compared byte for byte, including the leading newline and the blank line at the end; a change to
// the program's help text has to be repeated here.
const char* kUsage =
    "\n Usage:  test modelfile option [duration]\n"
    "   option can contain: 'x'- xml save/load, 's'- speed\n"
    "   if 's' is included, the simulation runs for the specified duration in seconds\n\n"
    " Example:  test model.xml xs 10\n\n"
    " Exit status: 0 on success, 1 when loading, saving, reloading or the\n"
    " simulation fails, 2 for bad arguments. --help prints this text.\n\n";

// A hinge spring far too stiff for its time step: the explicit integration
// diverges within a few steps and the bad-value check resets the data.
const char* kUnstable =
    "<kivaro model=\"unstable\">\n"
    "  <option timestep=\"0.01\" integrator=\"Euler\"/>\n"
    "  <worldbody>\n"
    "    <body name=\"b\" pos=\"0 0 1\">\n"
    "      <joint type=\"hinge\" axis=\"0 1 0\" stiffness=\"1e12\" ref=\"1\"/>\n"
    "      <geom type=\"sphere\" size=\"0.1\" pos=\"0 0 -0.5\" mass=\"0.001\"/>\n"
    "    </body>\n"
    "  </worldbody>\n"
    "</kivaro>\n";

TEST(TestProgram, MessagesAndExitStatus) {
  if (!haveProgram()) {
    GTEST_SKIP() << "the test program is not built";
  }
  kxtest::ScratchDir scratch;
  scratch.write("model.xml", bytes(kExact));
  scratch.write("unstable.xml", bytes(kUnstable));
  {
    char error[1000];
    ModelPtr m(kx_loadXML((scratch.dir() + "model.xml").c_str(), nullptr, error, sizeof(error)));
    ASSERT_TRUE(m) << error;
    // A real binary model, so that the "model.kxb x" case is refused for its format and not
    // because the file is missing.
    kx_saveModel(m.get(), (scratch.dir() + "model.kxb").c_str(), nullptr, 0);
    scratch.write("model.kxb.keep", {});  // registered for removal
  }
  struct Case {
    const char* args;
    std::string out;
    int status;
  };
  // Help wins over a valid command line with status 0, while the same text after missing arguments
  // goes with 2. The bad durations cover negative, zero, non-numeric, trailing characters and
  // infinity. An option string with neither x nor s, such as q, prints nothing and succeeds.
  const Case cases[] = {
      {"", kUsage, 2},
      {"model.xml", kUsage, 2},
      {"--help", kUsage, 0},
      {"-h model.xml x", kUsage, 0},
      {"--frames 3 model.xml x", "Unknown option '--frames'\n" + std::string(kUsage), 2},
      {"model.kxb x", "XML model is required for save/load test\n", 2},
      {"model.xml s", "Duration argument is required for speed test\n", 2},
      {"model.xml s -1", "Invalid duration argument\n", 2},
      {"model.xml s abc", "Invalid duration argument\n", 2},
      {"model.xml s 1x", "Invalid duration argument\n", 2},
      {"model.xml s 0", "Invalid duration argument\n", 2},
      {"model.xml s inf", "Invalid duration argument\n", 2},
      {"missing.xml x",
       "XML parse error at line 0, column 0:\nFailed to open file: no such file\nFile "
       "'missing.xml'\n\n",
       1},
      {"missing.kxb s 1",
       "WARNING: Could not open file 'missing.kxb'\n\nCould not load binary model\n", 1},
      {"model.xml x",
       "\nComparison of original and saved model\n Max difference : 0\n Field name     : \n", 0},
      {"model.xml q", "", 0},
  };
  for (const Case& c : cases) {
    const Output r = run(scratch.dir(), c.args);
    EXPECT_EQ(r.out, c.out) << c.args;
    EXPECT_EQ(r.status, c.status) << c.args;
  }
  // A simulation reset after a bad value is a failure.
  const Output unstable = run(scratch.dir(), "unstable.xml s 1");
  // Searched for rather than compared whole, because speed test output contains timings that vary
  // between runs.
  EXPECT_NE(unstable.out.find(" Simulation became unstable and was reset\n"), std::string::npos)
      << unstable.out;
  EXPECT_EQ(unstable.status, 1);
  EXPECT_FALSE(exists(scratch.dir() + "_tempfile_.xml"));
  // Written by kx_saveModel and not through scratch.write, so the test deletes it itself.
  std::remove((scratch.dir() + "model.kxb").c_str());
}

TEST(TestProgram, TemporaryFileBesideTheModelNeverReplacesAFile) {
  if (!haveProgram()) {
    GTEST_SKIP() << "the test program is not built";
  }
  kxtest::ScratchDir scratch;
  scratch.subdir("dir");
  scratch.write("dir/model.xml", bytes(kExact));
  // A file of that name belongs to someone else: it stays as it is and
  // the program takes another name.
  const std::string theirs = scratch.write("dir/_tempfile_.xml", bytes("keep"));
  const Output r = run(scratch.dir(), "dir/model.xml x");
  // A difference of 0 also shows that the program reloaded its own file: the one already there
  // holds "keep", which is not a model.
  EXPECT_EQ(r.out,
            "\nComparison of original and saved model\n Max difference : 0\n Field name     : \n");
  EXPECT_EQ(readText(theirs), "keep");
  // The substitute name must be cleaned up too. The model sits in a subdirectory so that the next
  // check can tell the model's directory from the working directory.
  EXPECT_FALSE(exists(scratch.dir() + "dir/_tempfile_1.xml"));
  EXPECT_FALSE(exists(scratch.dir() + "_tempfile_.xml"));
}

TEST(TestProgram, EveryBundledModelSurvivesSaveAndReload) {
  if (!haveProgram()) {
    GTEST_SKIP() << "the test program is not built";
  }
  // A copy of the models, so the source tree stays untouched.
  kxtest::ScratchDir scratch;
  const std::string copy = scratch.dir() + "models";
  // The target must not exist yet: cp -r would otherwise put the models one level deeper, and the
  // paths below would miss them.
  ASSERT_EQ(std::system(("cp -r '" KIVARO_MODELS_DIR "' '" + copy + "'").c_str()), 0);
  const char* models[] = {"humanoid.xml",  "arm7.urdf",   "chain.xml",
                          "pile.xml",      "tendons.xml", "terrain.xml",
                          "mesh_hull.xml", "sensors.xml", "cartpole.xml"};
  for (const char* model : models) {
    const Output r = run(scratch.dir(), std::string("models/") + model + " x");
    EXPECT_EQ(r.status, 0);
    // Within the writer's six significant digits.
    double diff = 1;
    char field[100] = "";
    // Both conversions must succeed, so a field name has to be printed. An exact round trip leaves
    // the name blank, as for kExact above, and sscanf would then return 1.
    ASSERT_EQ(std::sscanf(r.out.c_str(),
                          "\nComparison of original and saved model\n Max difference : %lf\n"
                          " Field name     : %99s",
                          &diff, field),
              2)
        << model << ": " << r.out;
    EXPECT_LT(diff, 1e-5) << model << " " << field;
    EXPECT_FALSE(exists(copy + "/_tempfile_.xml")) << model;
  }
  ASSERT_EQ(std::system(("rm -rf '" + copy + "'").c_str()), 0);
}

TEST(TestProgram, SpeedTestOnTheHumanoid) {
  if (!haveProgram()) {
    GTEST_SKIP() << "needs the test program";
  }
  kxtest::ScratchDir scratch;
  const Output r = run(KIVARO_MODELS_DIR, "humanoid.xml s 1");
  EXPECT_EQ(r.status, 0);
  int dofs = 0, contacts = -1, rows = -1;
  double wall = -1, factor = -1, perstep = -1;
  // The arguments follow the order of the printed lines. The three timings depend on the machine,
  // so they are parsed but not checked against limits.
  ASSERT_EQ(std::sscanf(r.out.c_str(),
                        "\nSimulation ..........\n Simulation time      : %lf s\n"
                        " Realtime factor      : %lf x\n Time per step        : %lf ms\n"
                        " Contacts per step    : %d\n Constraints per step : %d\n"
                        " Degrees of freedom   : %d\n\n",
                        &wall, &factor, &perstep, &contacts, &rows, &dofs),
            6)
      << r.out;
  // Tied to the joints in humanoid.xml; editing that model can change it.
  EXPECT_EQ(dofs, 27);
  EXPECT_GT(contacts, 0);
  EXPECT_GE(rows, contacts);
  EXPECT_EQ(r.out.find("unstable"), std::string::npos);
}

TEST(BundledModels, SimulateTenSecondsWithoutABadValue) {
  for (const char* model : kModels) {
    char error[1000];
    ModelPtr m(
        kx_loadXML((std::string(KIVARO_MODELS_DIR "/") + model).c_str(), nullptr, error, 1000));
    ASSERT_TRUE(m) << model << ": " << error;
    EXPECT_TRUE(kxtest::simulateWithoutReset(m.get(), 10)) << model;
  }
}

TEST(ModelComparison, DifferencesSizesAndNaN) {
  using kxtest_program::difference;
  const kxNum nan = std::numeric_limits<kxNum>::quiet_NaN();
  struct Case {
    kxNum a, b, diff;
  };
  // The expected values fit |a - b| / max(1, |a|, |b|): 10 and 5 give 5 / 10 = 0.5, while 0.5 and
  // 0.25 stay absolute at 0.25. A NaN on one side counts as 1, on both sides as equal.
  const Case cases[] = {{1, 1, 0},   {0.5, 0.25, 0.25}, {10, 5, 0.5},  {-4, 4, 2},
                        {nan, 1, 1}, {2, nan, 1},       {nan, nan, 0}, {1e-3, -1e-3, 2e-3}};
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(difference(c.a, c.b), c.diff) << c.a << " " << c.b;
  }

  ModelPtr a(kx_loadXML(nullptr, kExact, nullptr, 0));
  std::string more = kExact;
  more.insert(more.find("  </worldbody>"), "    <body name=\"fixed\" pos=\"1 0 0\"/>\n");
  ModelPtr b(kx_loadXML(nullptr, more.c_str(), nullptr, 0));
  ASSERT_TRUE(a && b);
  char field[500] = "";
  // The extra body makes the sizes differ, which is reported as 1 with the name of the size.
  EXPECT_EQ(kxtest_program::compareModels(a.get(), b.get(), field, sizeof(field)), 1);
  EXPECT_STREQ(field, "nbody");

  // One array value changed: its difference and its name.
  ModelPtr c(kx_loadXML(nullptr, kExact, nullptr, 0));
  // The mass goes from 2 to 3, a difference of 1 / 3. The NaN in gravity counts as 1, so gravity
  // is reported first as the larger; once it is restored, body_mass is the largest left.
  c->body_mass[1] = 3;
  c->opt.gravity[2] = std::nan("");
  std::memset(field, 0, sizeof(field));
  EXPECT_DOUBLE_EQ(kxtest_program::compareModels(a.get(), c.get(), field, sizeof(field)), 1);
  EXPECT_STREQ(field, "gravity");
  c->opt.gravity[2] = a->opt.gravity[2];
  EXPECT_DOUBLE_EQ(kxtest_program::compareModels(a.get(), c.get(), field, sizeof(field)), 1.0 / 3);
  EXPECT_STREQ(field, "body_mass");
  c->body_mass[1] = a->body_mass[1];
  // A visual setting in a nested struct is compared too, and its reported name includes the inner
  // struct. The tolerance allows for single precision.
  c->vis.map.znear = a->vis.map.znear + 0.5f;
  EXPECT_NEAR(kxtest_program::compareModels(a.get(), c.get(), field, sizeof(field)), 0.5, 1e-6);
  EXPECT_STREQ(field, "map.znear");
  EXPECT_EQ(kxtest_program::compareModels(a.get(), a.get(), field, sizeof(field)), 0);
}

}  // namespace
