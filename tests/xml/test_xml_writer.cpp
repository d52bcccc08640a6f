// The model file writer: number format, what it leaves out, and round trips
// of the model files in tests/data/xml (load, save, load gives the same
// arrays within the writer's six digits; saving again gives the same file).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "compiler/asset_files.h"
#include "xml/xml_parse.h"
#include "xml_test_util.h"

namespace {

using kxtest::LoadedXML;
using kxtest::loadXML;
using kxtest::model;
using kxtest::saveXML;

// The round-trip corpus: model files written for these tests.
std::string dataDir() {
  // The data directory is found from the path the compiler was given for this source file, cut
  // after its last slash. It needs a path with a slash in it, and a relative one holds only for
  // the right working directory.
  const std::string file = __FILE__;
  return file.substr(0, file.rfind('/')) + "/../data/xml/";
}

// Reads in binary mode so that comparisons are byte for byte. A file that can't be opened gives an
// empty string, not an error, so callers must tell that case apart themselves.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Saved file of a model file; fails the test when it does not load.
std::string roundTrip(const std::string& text) {
  // ASSERT macros can't be used in a function that returns a value, so a failed load is recorded
  // with EXPECT and an empty string goes back, in which the callers' searches then find nothing.
  LoadedXML a = loadXML(text);
  EXPECT_TRUE(a.model) << a.error;
  return a.model ? saveXML(a) : "";
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

//---------------------------------- numbers ------------------------------------

TEST(XmlWriter, NumberFormat) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole numbers are written in full, past six digits and past the 64-bit integer range (-1e20),
  // while others get six significant digits. A value within 1e-13 of an integer is written as that
  // integer, yet 1e-5 must survive and not become 0.
  const Case cases[] = {
      {3, "3"},
      {1e-13, "0"},
      {-1e-13, "0"},
      {1234567.0, "1234567"},
      {0.5, "0.5"},
      {2.0000000000001, "2"},
      {-2, "-2"},
      {1.23456789, "1.23457"},
      {3e9, "3000000000"},
      {-1e20, "-100000000000000000000"},
      {1e-5, "1e-05"},
      {0.1 + 0.2, "0.3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kxXWriter::FormatNumbers(&c.value, 1), c.text) << c.value;
  }
  const double list[3] = {1, -0.25, 7};
  EXPECT_EQ(kxXWriter::FormatNumbers(list, 3), "1 -0.25 7");
}

//---------------------------------- what is written ----------------------------

TEST(XmlWriter, DefaultModelIsCompact) {
  // The sphere has no mass of its own, so the saved inertial shows the computed one: 4/3 * pi *
  // 0.1^3 = 0.00418879 times a density of 1000 gives 4.18879.
  const std::string out = roundTrip(
      model("<worldbody><body name=\"b\" pos=\"0 0 1\"><joint/><geom size=\"0.1\"/></body>"
            "</worldbody><keyframe><key/></keyframe>"));
  // Searching backwards from position 0 can only match at the start, so this is a prefix test. It
  // also fixes that the size element directly follows the compiler element.
  EXPECT_EQ(out.rfind("<kivaro model=\"test\">\n    <compiler angle=\"radian\" />\n    <size ", 0),
            0u)
      << out;
  EXPECT_TRUE(contains(out,
                       "<body name=\"b\" pos=\"0 0 1\">\n            <inertial pos=\"0 0 0\" "
                       "mass=\"4.18879\" diaginertia="))
      << out;
  // A joint's pos and axis are written even at their default values, unlike the attributes of the
  // geom below.
  EXPECT_TRUE(contains(out, "<joint pos=\"0 0 0\" axis=\"0 0 1\" />")) << out;
  EXPECT_TRUE(contains(out, "<geom size=\"0.1\" />")) << out;
  // The empty key is kept only as nkey="1", which is why no keyframe section is expected below.
  EXPECT_TRUE(contains(out, "<size njmax=\"500\" nconmax=\"100\" nkey=\"1\" />")) << out;
  // The tags are left open so that they match with or without attributes.
  for (const char* absent : {"<option", "<visual", "<statistic", "<default", "<keyframe", "<key"}) {
    EXPECT_FALSE(contains(out, absent)) << absent << "\n" << out;
  }
}

TEST(XmlWriter, AttributesComparedWithTheClass) {
  // What counts is the difference from the element's class, not from the built-in default. Damping
  // 1 equals the class and is dropped, but damping 0 must be written, since without it the
  // reloaded joint would take 1 from the class.
  const std::string out = roundTrip(model(R"(
<default>
  <joint damping="1"/>
  <default class="red"><geom rgba="1 0 0 1"/><light diffuse="0.1 0.2 0.3"/></default>
</default>
<worldbody>
  <body name="b" pos="0 0 1">
    <joint name="same" damping="1"/>
    <joint name="zero" damping="0"/>
    <geom class="red" size="0.1"/>
    <geom type="capsule" size="0.1 0.3" pos="0 0 0"/>
    <light class="red"/>
  </body>
</worldbody>)"));
  EXPECT_TRUE(contains(out, "<joint name=\"same\" pos=\"0 0 0\" axis=\"0 0 1\" />")) << out;
  EXPECT_TRUE(contains(out, "<joint name=\"zero\" pos=\"0 0 0\" axis=\"0 0 1\" damping=\"0\" />"))
      << out;
  EXPECT_TRUE(contains(out,
                       "<default class=\"red\">\n            <geom rgba=\"1 0 0 1\" />\n"
                       "            <light diffuse=\"0.1 0.2 0.3\" />\n"))
      << out;
  // The colour comes from the class, so the class name has to be written in its place for the geom
  // to keep it on reload.
  EXPECT_TRUE(contains(out, "<geom class=\"red\" size=\"0.1\" />")) << out;
  EXPECT_TRUE(contains(out, "<geom size=\"0.1 0.3\" type=\"capsule\" />")) << out;
}

TEST(XmlWriter, ActuatorsAsGeneralWithTheirOwnAttributesOnly) {
  const std::string text = model(R"(
<default><general cranklength="0.5"/></default>
<worldbody>
  <body name="b" pos="0 0 1">
    <joint name="j"/>
    <geom size="0.1"/>
  </body>
</worldbody>
<tendon><fixed name="t"><joint joint="j" coef="2"/></fixed></tendon>
<actuator><position joint="j" kp="10"/></actuator>)");
  const std::string out = roundTrip(text);
  // A position actuator with kp 10 is a gain of 10 on the control and a bias of -10 on the length,
  // so the general form can express it with gainprm "10 0 0" and biasprm "0 -10 0".
  EXPECT_TRUE(contains(out,
                       "<general joint=\"j\" biastype=\"affine\" gainprm=\"10 0 0\" "
                       "biasprm=\"0 -10 0\" />"))
      << out;
  // The crank length stays in the default class but isn't repeated on the actuator, which drives a
  // joint.
  EXPECT_TRUE(contains(out, "<default class=\"main\">\n        <general cranklength=\"0.5\" />"))
      << out;
  EXPECT_TRUE(contains(out, "<fixed name=\"t\">\n            <joint joint=\"j\" coef=\"2\" />"))
      << out;

  LoadedXML a = loadXML(text);
  LoadedXML b = loadXML(out);
  ASSERT_TRUE(b.model) << b.error;
  const kxCActuator* x = a.user->actuators[0];
  const kxCActuator* y = b.user->actuators[0];
  // Exact comparison is fine here because 10, -10 and 0 lose nothing in the writer's number
  // format.
  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(x->gainprm[k], y->gainprm[k]);
    EXPECT_EQ(x->biasprm[k], y->biasprm[k]);
    EXPECT_EQ(x->dynprm[k], y->dynprm[k]);
  }
  EXPECT_EQ(x->gaintype, y->gaintype);
  EXPECT_EQ(x->biastype, y->biastype);
  EXPECT_EQ(x->dyntype, y->dyntype);
}

TEST(XmlWriter, NeverWritesWhatTheElementCannotTake) {
  LoadedXML a = loadXML(model(R"(
<worldbody>
  <body name="b" pos="0 0 1">
    <joint name="j"/>
    <geom size="0.1"/>
  </body>
</worldbody>
<tendon><fixed name="t"><joint joint="j" coef="1"/></fixed></tendon>
<actuator><motor joint="j"/></actuator>)"));
  ASSERT_TRUE(a.model) << a.error;
  // The compiled values are copied into the user model first, and the fields are changed after
  // that, so the changes are what the writer sees.
  ASSERT_TRUE(a.user->CopyBack(a.model.get()));
  // Values the format has no place for on these elements, as a model
  // built in code may hold them.
  a.user->tendons[0]->width = 0.5;
  a.user->tendons[0]->rgba[0] = 0;
  a.user->tendons[0]->material = "none";
  a.user->actuators[0]->cranklength = 0.3;
  kxXWriter writer(a.user.get());
  const std::string out = writer.WriteString();
  EXPECT_TRUE(contains(out, "<fixed name=\"t\">")) << out;
  // The closing bracket right after the joint name proves that the crank length was left out.
  EXPECT_TRUE(contains(out, "<general joint=\"j\" />")) << out;
  // Loading the result shows that nothing the reader or compiler rejects got into the file.
  LoadedXML b = loadXML(out);
  EXPECT_TRUE(b.model) << b.error;
}

// A texture from files and a height field given by its samples, as a model
// built in code may hold them: the attributes of each form in the writer's
// order, read back into the same settings.
TEST(XmlWriter, FileTexturesAndSampledHeightFieldsReadBack) {
  // Both textures start as built-in ones so that the model compiles without image files. They are
  // switched to file names only after the compile.
  LoadedXML a = loadXML(model(R"(
<asset>
  <texture name="grid" type="2d" builtin="checker" width="4" height="4"/>
  <texture name="box" builtin="flat" width="2" height="12"/>
  <hfield name="h" size="1 1 0.2 0.1" nrow="2" ncol="3"/>
</asset>
<worldbody><geom type="hfield" hfield="h"/></worldbody>)"));
  ASSERT_TRUE(a.model) << a.error;
  ASSERT_TRUE(a.user->CopyBack(a.model.get()));
  kxCTexture* grid = a.user->textures[0];
  grid->builtin = kxBUILTIN_NONE;
  grid->file = "grid.png";
  // Two rows of three cells match the six characters of the layout string.
  grid->gridsize[0] = 2;
  grid->gridsize[1] = 3;
  std::snprintf(grid->gridlayout, sizeof(grid->gridlayout), "%s", ".U..LF");
  kxCTexture* box = a.user->textures[1];
  box->builtin = kxBUILTIN_NONE;
  // Only slots 0 and 5 are filled, the first and last of the cube faces. The expected text has
  // just those two attributes, so empty slots are skipped.
  box->cubefiles[0] = "right.png";
  box->cubefiles[5] = "back.png";
  kxXWriter writer(a.user.get());
  const std::string out = writer.WriteString();
  EXPECT_TRUE(contains(out,
                       "<texture type=\"2d\" name=\"grid\" file=\"grid.png\" "
                       "gridsize=\"2 3\" gridlayout=\".U..LF\" />"))
      << out;
  EXPECT_TRUE(contains(out,
                       "<texture type=\"cube\" name=\"box\" fileright=\"right.png\" "
                       "fileback=\"back.png\" />"))
      << out;
  EXPECT_TRUE(contains(out, "<hfield name=\"h\" size=\"1 1 0.2 0.1\" nrow=\"2\" ncol=\"3\" />"))
      << out;

  std::string error;
  // The text is only read, not compiled, since the image files it names don't exist. The returned
  // model is owned by the pointer.
  std::unique_ptr<kxCModel> b(kxXReadText(out, "", error));
  ASSERT_TRUE(b) << error;
  ASSERT_EQ(b->textures.size(), 2u);
  EXPECT_EQ(b->textures[0]->file, "grid.png");
  EXPECT_EQ(b->textures[0]->gridsize[1], 3);
  EXPECT_STREQ(b->textures[0]->gridlayout, ".U..LF");
  EXPECT_EQ(b->textures[1]->cubefiles[0], "right.png");
  EXPECT_EQ(b->textures[1]->cubefiles[5], "back.png");
  EXPECT_EQ(b->textures[1]->builtin, kxBUILTIN_NONE);
  EXPECT_EQ(b->hfields[0]->ncol, 3);
}

TEST(XmlWriter, KeysUpToTheLastChangedOne) {
  const std::string world =
      "<worldbody><body pos=\"0 0 1\"><joint name=\"j\"/><geom size=\"0.1\"/></body></worldbody>";
  const std::string out =
      roundTrip(model(world + "<keyframe><key/><key qpos=\"0.5\"/><key/></keyframe>"));
  // The first key stays (empty) so that the second keeps its index; the
  // third is restored by the key count.
  EXPECT_TRUE(contains(out, "nkey=\"3\"")) << out;
  // The closing tag straight after the second key is part of the match, which shows that the
  // unchanged third key was not written.
  EXPECT_TRUE(contains(out,
                       "<keyframe>\n        <key />\n        <key qpos=\"0.5\" />\n"
                       "    </keyframe>"))
      << out;

  // Keys that only the nkey setting made are restored by it too.
  const std::string sized =
      roundTrip(model("<size nkey=\"3\"/>" + world + "<keyframe><key time=\"2\"/></keyframe>"));
  // Here the count comes from the size element, not from key elements: one key is given, three
  // exist, and only the first differs from the defaults.
  EXPECT_TRUE(contains(sized, "nkey=\"3\"")) << sized;
  EXPECT_TRUE(contains(sized, "<keyframe>\n        <key time=\"2\" />\n    </keyframe>")) << sized;
}

TEST(XmlWriter, RefusesAModelThatIsNotCompiled) {
  kxCModel user;
  kxXWriter writer(&user);
  // A try block is used instead of EXPECT_THROW because the message text is checked too.
  // ADD_FAILURE doesn't throw, so it can't end up in the handler.
  try {
    writer.WriteString();
    ADD_FAILURE() << "no error";
  } catch (const kxXError& e) {
    EXPECT_STREQ(e.message, "XML Error: XML Write error: Only compiled model can be written");
  }
  // Building a writer without a model is allowed; the error comes only when something is written.
  kxXWriter none(nullptr);
  EXPECT_THROW(none.WriteFile("never.xml"), kxXError);
}

TEST(XmlWriter, RefusesABodyTreeTooDeepToReadBack) {
  // The two depths lie on either side of the limit: 997 is the last that must be written and 998
  // the first that must be refused.
  for (int depth : {997, 998}) {
    kxCModel user;
    kxCBody* body = user.GetWorld();
    for (int i = 0; i < depth; i++) {
      // Each new body becomes the parent of the next, which makes a single chain and not a row of
      // siblings.
      body = body->AddBody();
      body->pos[0] = body->pos[1] = body->pos[2] = 0;
      body->AddGeom()->size[0] = 0.1;
    }
    // Both depths must compile, so the refusal below comes from the writer and not from the
    // compiler.
    kxtest::ModelPtr m(user.Compile());
    ASSERT_TRUE(m) << user.GetError().message;
    kxXWriter writer(&user);
    if (depth == 997) {
      // An empty error means the reader accepts the deepest file that the writer produces, so the
      // two limits agree.
      EXPECT_EQ(kxtest::readError(writer.WriteString()), "");
    } else {
      try {
        writer.WriteString();
        ADD_FAILURE() << "no error";
      } catch (const kxXError& e) {
        EXPECT_STREQ(e.message, "XML Error: XML Write error: body tree deeper than 997 levels");
      }
    }
  }
}

TEST(XmlWriter, WritesFiles) {
  LoadedXML a =
      loadXML(model("<worldbody><body pos=\"0 0 1\"><geom size=\"1\"/></body></worldbody>"));
  ASSERT_TRUE(a.model) << a.error;
  const std::string text = saveXML(a);
  const std::string path = ::testing::TempDir() + "kivaro_writer.xml";
  kxXWriter writer(a.user.get());
  // The file must hold exactly the text that the string form gives, with nothing added or
  // converted on the way.
  writer.WriteFile(path.c_str());
  EXPECT_EQ(readFile(path), text);
  std::remove(path.c_str());
  try {
    // The directory doesn't exist, so opening the file fails, and the writer must report that by
    // throwing.
    writer.WriteFile("/nonexistent-dir/model.xml");
    ADD_FAILURE() << "no error";
  } catch (const kxXError& e) {
    EXPECT_STREQ(e.message,
                 "XML Error: XML Write error: could not write file '/nonexistent-dir/model.xml'");
  }
}

//---------------------------------- round trips --------------------------------

// Every array of two models agrees: integers and texts exactly, numbers
// within the writer's six significant digits.
void expectEquivalent(const kxModel* a, const kxModel* b, const std::string& file) {
// A size mismatch leaves the function at once. The array loops below run over the counts of the
// first model for both, so going on with unequal sizes could read past the end of the second.
#define KX_SIZE_(name) ASSERT_EQ(a->name, b->name) << file << ": " #name;
  KX_MODEL_SIZES(KX_SIZE_)
#undef KX_SIZE_
  const int nq = a->nq, nv = a->nv, na = a->na;
  // The column expressions in the array list are expanded in this scope and may use these names,
  // so they must exist as locals. The void casts below quiet warnings for those that stay unused.
  const int nuser_body = a->nuser_body, nuser_jnt = a->nuser_jnt, nuser_geom = a->nuser_geom,
            nuser_site = a->nuser_site, nuser_tendon = a->nuser_tendon,
            nuser_actuator = a->nuser_actuator, nuser_sensor = a->nuser_sensor;
  (void)nq, (void)nv, (void)na, (void)nuser_body, (void)nuser_jnt, (void)nuser_geom,
      (void)nuser_site, (void)nuser_tendon, (void)nuser_actuator, (void)nuser_sensor;
  // Six significant digits give a relative error of up to 5e-6; the bound of 2e-5 leaves room for
  // values computed from rounded ones. For example 1234.567 is written as 1234.57, off by 0.003
  // where about 0.025 is allowed. Below 1 the bound is absolute, and a NaN always fails.
  auto close = [](double x, double y) {
    return std::fabs(x - y) <= 2e-5 * std::fmax(1, std::fabs(x));
  };
  // The element type picks the comparison at compile time. An ASSERT in here leaves only the
  // lambda, so one bad array is reported at its first difference and the remaining arrays are
  // still compared.
  auto compare = [&](const char* name, auto* x, auto* y, long n) {
    using T = std::remove_cv_t<std::remove_pointer_t<decltype(x)>>;
    for (long i = 0; i < n; i++) {
      if constexpr (std::is_floating_point_v<T>) {
        ASSERT_TRUE(close(x[i], y[i]))
            << file << ": " << name << "[" << i << "] " << x[i] << " vs " << y[i];
      } else {
        ASSERT_EQ(x[i], y[i]) << file << ": " << name << "[" << i << "]";
      }
    }
  };
  // Ball and free joints have no axis (and a free joint no anchor) in the
  // format: the writer leaves them out and the reloaded joint has defaults.
  std::vector<kxNum> axisA(a->jnt_axis, a->jnt_axis + 3 * a->njnt), axisB = axisA;
  std::vector<kxNum> posA(a->jnt_pos, a->jnt_pos + 3 * a->njnt), posB = posA;
  for (int j = 0; j < a->njnt; j++) {
    // Where the format has no such attribute, the first model's value is put on both sides, so the
    // comparison passes for that joint and stays strict for the others.
    const bool hasAxis = a->jnt_type[j] == kxJNT_HINGE || a->jnt_type[j] == kxJNT_SLIDE;
    for (int k = 0; k < 3; k++) {
      axisB[3 * j + k] = hasAxis ? b->jnt_axis[3 * j + k] : axisA[3 * j + k];
      posB[3 * j + k] = a->jnt_type[j] != kxJNT_FREE ? b->jnt_pos[3 * j + k] : posA[3 * j + k];
    }
  }
  compare("jnt_axis", axisA.data(), axisB.data(), 3L * a->njnt);
  compare("jnt_pos", posA.data(), posB.data(), 3L * a->njnt);
// The two joint arrays were compared above and are skipped by name. The row count is widened to
// long before the multiplication. The options further down get no tolerance, so the corpus must
// use option values that survive six digits.
#define KX_ARRAY_(type, name, rows, cols)                                        \
  if (std::strcmp(#name, "jnt_axis") != 0 && std::strcmp(#name, "jnt_pos") != 0) \
    compare(#name, a->name, b->name, static_cast<long>(a->rows) * (cols));
  KX_MODEL_ARRAYS(KX_ARRAY_)
#undef KX_ARRAY_
#define KX_OPTION_(type, name, n, kind, list)                                          \
  for (int i = 0; i < (n); i++) {                                                      \
    EXPECT_EQ(kxFirst(a->opt.name)[i], kxFirst(b->opt.name)[i]) << file << ": " #name; \
  }
  KX_OPTION_FIELDS(KX_OPTION_)
#undef KX_OPTION_
  EXPECT_EQ(0, std::memcmp(&a->vis, &b->vis, sizeof(kxVisual)));
}

// A directory of its own (one per test process: tests run in parallel)
// holding the box mesh that assets.xml names.
std::string meshDir() {
  const std::string dir = ::testing::TempDir() + "kivaro_roundtrip_" +
                          std::to_string(static_cast<long>(getpid())) + "/";
  // An existing directory is fine: a test that stopped at a failed ASSERT leaves it behind for the
  // next one in the same process, and the mesh file is simply written again.
  EXPECT_TRUE(mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) << dir;
  // Half sizes, so the box measures 0.2 by 0.4 by 0.6. The fitted geom's expected size repeats
  // these three numbers.
  const kxNum half[3] = {0.1, 0.2, 0.3};
  const kxtest::Bytes stl = kxtest::stlBytes(kxtest::boxTriangles(half));
  std::ofstream out(dir + "box.stl", std::ios::binary);
  out.write(reinterpret_cast<const char*>(stl.data()), static_cast<std::streamsize>(stl.size()));
  return dir;
}

void removeMeshDir(const std::string& dir) {
  // The file has to go first, because rmdir removes only empty directories.
  std::remove((dir + "box.stl").c_str());
  rmdir(dir.c_str());
}

TEST(XmlWriter, MeshGeomsOnTheirMeshFrameWriteNoFrame) {
  const std::string dir = meshDir();
  // Three uses of one mesh: on its own frame, moved by an explicit offset and half turn about x,
  // and as a box fitted to it.
  LoadedXML a = loadXML(model(R"(
<asset><mesh name="box" file="box.stl"/></asset>
<worldbody>
  <body name="b" pos="0 0 1">
    <geom name="plain" type="mesh" mesh="box"/>
    <geom name="moved" type="mesh" mesh="box" pos="0 0 0.5" quat="0 1 0 0"/>
    <geom name="fitted" type="box" mesh="box"/>
  </body>
</worldbody>)"),
                        dir);
  ASSERT_TRUE(a.model) << a.error;
  const std::string out = saveXML(a);
  EXPECT_TRUE(contains(out, "<geom name=\"plain\" type=\"mesh\" mesh=\"box\" />")) << out;
  EXPECT_TRUE(contains(out,
                       "<geom name=\"moved\" pos=\"0 0 0.5\" quat=\"0 1 0 0\" type=\"mesh\" "
                       "mesh=\"box\" />"))
      << out;
  // The fitted geom is saved as a plain box with the computed size and no mesh reference, so it
  // isn't fitted a second time on reload.
  EXPECT_TRUE(contains(out, "<geom name=\"fitted\" size=\"0.1 0.2 0.3\" type=\"box\" />")) << out;
  removeMeshDir(dir);
}

class XmlRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(XmlRoundTrip, SavedFileReadsBackIntoTheSameModel) {
  const std::string file = GetParam();
  const std::string dir = meshDir();
  const std::string text = readFile(dataDir() + file);
  // Stops on a missing corpus file, which would otherwise show up only as a confusing load error.
  ASSERT_FALSE(text.empty()) << file;

  LoadedXML first = loadXML(text, dir);
  ASSERT_TRUE(first.model) << file << ": " << first.error;
  const std::string saved = saveXML(first);
  LoadedXML second = loadXML(saved, dir);
  ASSERT_TRUE(second.model) << file << ": " << second.error << "\n" << saved;
  expectEquivalent(first.model.get(), second.model.get(), file);
  // The first save may round numbers; saving what was read back must change nothing more, so the
  // text is stable after one pass.
  EXPECT_EQ(saveXML(second), saved) << file;
  // Saved files are a stored format: byte for byte what was written before.
  EXPECT_EQ(saved, readFile(dataDir() + "saved/" + file)) << file;
  removeMeshDir(dir);
}

// The example models (robot descriptions too) saved as the shipped writer
// saves them, assets found beside each file.
TEST(XmlWriter, ExampleModelsSaveByteForByte) {
  const std::string models = dataDir() + "../../../models/";
  for (const char* file : {"cartpole.xml", "chain.xml", "humanoid.xml", "mesh_hull.xml", "pile.xml",
                           "sensors.xml", "tendons.xml", "terrain.xml", "arm7.urdf"}) {
    char error[1000] = "";
    LoadedXML loaded;
    // Parsing from the path, not from text as the other tests do, lets the assets be looked up
    // next to the model file.
    loaded.user.reset(kxParseXML((models + file).c_str(), nullptr, error, sizeof(error)));
    ASSERT_TRUE(loaded.user) << file << ": " << error;
    loaded.model.reset(loaded.user->Compile());
    ASSERT_TRUE(loaded.model) << file << ": " << loaded.user->GetError().message;
    const std::string name(file);
    // The name is cut at its first dot and given the xml ending, so arm7.urdf is compared with
    // arm7.xml: a robot description is saved in the model format too.
    const std::string saved = dataDir() + "saved/models/" + name.substr(0, name.find('.')) + ".xml";
    EXPECT_EQ(saveXML(loaded), readFile(saved)) << file;
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, XmlRoundTrip,
                         ::testing::Values("chain.xml", "frames.xml", "assets.xml",
                                           "mechanism.xml"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // ending is dropped: "chain.xml" becomes "chain". Corpus files must
                           // therefore differ before the first dot.
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
