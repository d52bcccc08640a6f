// kx_loadXML and kx_saveXML: the failure rows with their texts, include
// expansion, the last model, bounded error buffers and concurrent loading.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "compiler/asset_files.h"
#include "kivaro.h"
#include "programs/test/model_compare.h"
#include "xml/xml_parse.h"
#include "xml/xml_test_util.h"

namespace {

using kxtest::ModelPtr;
using kxtest::xmlError;

std::string loadError(const char* file, const char* text) {
  char error[1000] = "unchanged";
  ModelPtr m(kx_loadXML(file, text, error, sizeof(error)));
  EXPECT_FALSE(m);
  return error;
}

std::string readText(const std::string& path) {
  std::string text;
  kxXReadFile(path.c_str(), text);
  return text;
}

kxtest::Bytes bytes(const std::string& s) {
  return kxtest::Bytes(s.begin(), s.end());
}

const char* kPendulum =
    "<kivaro model=\"pendulum\">\n"
    "  <worldbody>\n"
    "    <body pos=\"0 0 1\">\n"
    "      <joint type=\"hinge\" axis=\"0 1 0\"/>\n"
    "      <geom type=\"capsule\" fromto=\"0 0 0 0 0 -0.5\" size=\"0.05\"/>\n"
    "    </body>\n"
    "  </worldbody>\n"
    "</kivaro>\n";

TEST(LoadXML, FailureRows) {
  EXPECT_EQ(loadError(nullptr, nullptr), "kxParseXML: filename or xmlstring argument required\n");
  EXPECT_EQ(loadError(nullptr, "<kivaro>\n<a></b>\n</kivaro>"),
            "XML parse error at line 2, column 6:\nStart-end tags mismatch\n");
  EXPECT_EQ(loadError("/nonexistent/model.xml", nullptr),
            "XML parse error at line 0, column 0:\nFailed to open file: no such file\n"
            "File '/nonexistent/model.xml'\n");
  EXPECT_EQ(loadError(nullptr, "<?xml version=\"1.0\"?>\n<!-- nothing -->\n"),
            "XML root element not found");
  EXPECT_EQ(loadError(nullptr, "<model/>"),
            "XML Error: Unrecognized XML model type: 'model'\nValid roots: kivaro, robot");
  // The type test ignores case, the schema does not.
  EXPECT_EQ(loadError(nullptr, "<Kivaro/>"),
            "XML Error: Schema violation: unrecognized element\nDid you mean 'kivaro'?\n\n"
            "Element 'Kivaro', line 1, column 1\n");
  EXPECT_EQ(loadError(nullptr, "<ROBOT><link/></ROBOT>"),
            xmlError("required attribute missing: 'name'", "link", 1, 8));
  EXPECT_EQ(loadError(nullptr, "<kivaro><worldbody><body><joint/></body></worldbody></kivaro>"),
            "Error: body pos must be explicit when using local coordinates\n"
            "Object name = , id = 1, line = 1, column = 20");
}

TEST(LoadXML, CompilerWarningComesWithTheModel) {
  // The test step of the compiler starts at the spring reference, a huge
  // value that the step's bad-value check reports and resets.
  char error[1000] = "unchanged";
  ModelPtr m(kx_loadXML(nullptr,
                        "<kivaro><worldbody><body pos=\"0 0 1\"><joint type=\"slide\" "
                        "springref=\"1e11\"/><geom size=\"0.1\"/></body></worldbody></kivaro>",
                        error, sizeof(error)));
  ASSERT_TRUE(m);
  EXPECT_STREQ(error,
               "Error: Nan, Inf or huge value in QPOS at DOF 0. The simulation is unstable. "
               "Time = 0.0000.");
  // The next clean load clears the text.
  ModelPtr clean(kx_loadXML(nullptr, kPendulum, error, sizeof(error)));
  ASSERT_TRUE(clean);
  EXPECT_STREQ(error, "");
}

TEST(LoadXML, TruncatedMultiByteCharacterAtTheEnd) {
  // Found by fuzzing: a UTF-8 lead byte right before the end of the text
  // made the parser read past it.
  for (const char* text :
       {"<robot name=\"a\"><link name=\"ba\xe7\x03", "<kivaro>\xf0", "<kivaro model=\"\xe7"}) {
    char error[1000];
    EXPECT_FALSE(kx_loadXML(nullptr, text, error, sizeof(error)));
    EXPECT_EQ(std::string(error).rfind("XML parse error at line ", 0), 0u) << error;
  }
}

TEST(LoadXML, BoundedErrorBuffers) {
  char error[8];
  std::memset(error, 'x', sizeof(error));
  EXPECT_FALSE(kx_loadXML(nullptr, "<model/>", error, 1));
  EXPECT_EQ(error[0], 0);
  EXPECT_EQ(error[1], 'x');
  EXPECT_FALSE(kx_loadXML(nullptr, "<model/>", error, 5));
  EXPECT_STREQ(error, "XML ");
  EXPECT_EQ(error[5], 'x');
  EXPECT_FALSE(kx_loadXML(nullptr, "<model/>", nullptr, 0));
  EXPECT_FALSE(kx_loadXML(nullptr, "<model/>", error, 0));
  EXPECT_STREQ(error, "XML ");
  ModelPtr ok(kx_loadXML(nullptr, kPendulum, nullptr, 100));
  EXPECT_TRUE(ok);
  EXPECT_EQ(kx_saveXML("/nonexistent/dir/file.xml", ok.get(), error, 1), 0);
  EXPECT_EQ(error[0], 0);
}

TEST(LoadXML, SaveWithoutLoadedModel) {
  // A fresh process, where nothing was loaded yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        char error[100];
        const int ok = kx_saveXML("/tmp/never.xml", nullptr, error, sizeof(error));
        std::fprintf(stderr, "%d %s", ok, error);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^0 No XML model loaded$");
}

TEST(LoadXML, SaveReloadAndLastModel) {
  kxtest::ScratchDir scratch;
  const std::string file = scratch.write("pendulum.xml", bytes(kPendulum));
  char error[1000];
  ModelPtr a(kx_loadXML(file.c_str(), nullptr, error, sizeof(error)));
  ASSERT_TRUE(a) << error;
  EXPECT_STREQ(error, "");

  // The saved file reloads into the same compiled model.
  const std::string saved = scratch.dir() + "saved.xml";
  ASSERT_EQ(kx_saveXML(saved.c_str(), a.get(), error, sizeof(error)), 1) << error;
  ModelPtr b(kx_loadXML(saved.c_str(), nullptr, error, sizeof(error)));
  ASSERT_TRUE(b) << error;
  char field[500] = "";
  EXPECT_LT(kxtest_program::compareModels(a.get(), b.get(), field, sizeof(field)), 1e-5) << field;

  // A failed compile keeps the last model: saving writes the pendulum.
  EXPECT_FALSE(
      kx_loadXML(nullptr, "<kivaro><worldbody><body/></worldbody></kivaro>", error, sizeof(error)));
  const std::string again = scratch.dir() + "again.xml";
  ASSERT_EQ(kx_saveXML(again.c_str(), b.get(), error, sizeof(error)), 1) << error;
  EXPECT_EQ(readText(again), readText(saved));

  // Failures report 0 and leave the previous file alone.
  struct Case {
    const kxModel* model;
    std::string target, message;
  };
  ModelPtr other(kx_loadXML(nullptr, "<kivaro model=\"empty\"/>", error, sizeof(error)));
  ASSERT_TRUE(other) << error;
  const std::string missing = scratch.dir() + "nodir/x.xml";
  const Case cases[] = {
      {nullptr, again, "Error: kxModel pointer is null in CopyBack"},
      {b.get(), again, "Error: incompatible models in CopyBack"},
      {other.get(), missing, "Could not write file '" + missing + "'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kx_saveXML(c.target.c_str(), c.model, error, sizeof(error)), 0);
    EXPECT_EQ(std::string(error), c.message);
  }
  EXPECT_EQ(readText(again), readText(saved));
  scratch.write("saved.xml", {});
  scratch.write("again.xml", {});
}

TEST(LoadXML, IncludeExpansion) {
  kxtest::ScratchDir scratch;
  scratch.subdir("parts");
  const std::string dir = scratch.dir();
  scratch.write("parts/body.xml",
                bytes("<part>\n<!-- c -->\n<body name=\"b\" pos=\"0 0 1\">"
                      "<include file=\"parts/geom.xml\"/></body>\n"
                      "<body name=\"c\" pos=\"1 0 0\"><geom size=\"0.1\"/></body>\n</part>"));
  scratch.write("parts/geom.xml",
                bytes("<part><geom name=\"g\" size=\"0.2\"/><joint type=\"slide\"/></part>"));
  scratch.write("parts/empty.xml", bytes("<part><!-- none --></part>"));
  scratch.write("parts/noroot.xml", bytes("<!-- none -->"));
  scratch.write("parts/bad.xml", bytes("<part><a></b></part>"));
  // One byte over the cap, sparse: refused by its size before any read.
  const std::string huge = scratch.write("parts/huge.xml", bytes(""));
  ASSERT_EQ(truncate(huge.c_str(), kxXMAX_FILE_BYTES + 1), 0);
  const std::string tooLarge = "file too large: '" + huge + "' has more than 67108864 bytes";
  EXPECT_EQ(loadError(huge.c_str(), nullptr), tooLarge + "\nFile '" + huge + "'\n");

  // Nested includes name their files relative to the top-level model.
  const std::string top = scratch.write(
      "top.xml",
      bytes("<kivaro><worldbody><include file=\"parts/body.xml\"/></worldbody></kivaro>"));
  char error[1000];
  ModelPtr m(kx_loadXML(top.c_str(), nullptr, error, sizeof(error)));
  ASSERT_TRUE(m) << error;
  EXPECT_EQ(m->nbody, 3);
  EXPECT_EQ(kx_name2id(m.get(), kxOBJ_GEOM, "g"), 0);
  EXPECT_EQ(m->body_geomnum[1], 1);
  EXPECT_EQ(m->body_jntnum[1], 1);

  struct Case {
    std::string worldbody, message;
  };
  const std::string inc = "<include file=\"parts/";
  const Case cases[] = {
      {inc + "geom.xml\"/><body pos=\"0 0 0\">" + inc + "geom.xml\"/></body>",
       xmlError("File '" + dir + "parts/geom.xml' already included", "include", 1, 70)},
      {"<include file=\"top.xml\"/>",
       xmlError("File '" + dir + "top.xml' already included", "include", 1, 20)},
      {inc + "geom.xml\"><geom/></include>",
       xmlError("Include element cannot have children", "include", 1, 20)},
      {inc + "empty.xml\"/>",
       xmlError("Empty include file '" + dir + "parts/empty.xml'", "include", 1, 20)},
      {inc + "noroot.xml\"/>",
       xmlError("Root element missing in file '" + dir + "parts/noroot.xml'", "include", 1, 20)},
      {inc + "bad.xml\"/>",
       xmlError("Include error: 'XML parse error at line 1, column 12:\nStart-end tags mismatch\n' "
                "in file '" +
                    dir + "parts/bad.xml'",
                "include", 1, 20)},
      {"<include/>", xmlError("required attribute missing: 'file'", "include", 1, 20)},
      {inc + "huge.xml\"/>", xmlError("Include error: '" + tooLarge + "'", "include", 1, 20)},
  };
  for (const Case& c : cases) {
    scratch.write("top.xml", bytes("<kivaro><worldbody>" + c.worldbody + "</worldbody></kivaro>"));
    EXPECT_EQ(loadError(top.c_str(), nullptr), c.message + "File '" + top + "'\n") << c.worldbody;
  }
  // From a string the list starts empty and files resolve from the working
  // directory.
  EXPECT_EQ(
      loadError(nullptr, "<kivaro><include file=\"nowhere.xml\"/></kivaro>"),
      xmlError("Include error: cannot open file 'nowhere.xml': no such file", "include", 1, 9));
}

// Markup that the parser reads as part of something else hides end tags
// from a scanner that does not read it the same way: each unit opens one
// level for the parser. 100000 levels once overflowed the stack of the
// recursive parser; loading such a file now fails with an error.
TEST(LoadXML, EndTagsHiddenInMarkupStillCountTowardsTheDepth) {
  struct Case {
    const char* name;
    std::string head, unit;
  };
  const Case cases[] = {
      // A declaration's quoted value holds end tags (and its first '>').
      {"declaration", "", "<body><?xml version=\"</body></body>\"?>"},
      // A hexadecimal character reference runs to the first ';'.
      {"reference", "", "<body>&#x</body>x;"},
      // Once the document is UTF-8, a lead byte takes the next two bytes.
      {"utf-8", "<?xml version=\"1.0\"?>", "<body>\xe2</body>"},
  };
  kxtest::ScratchDir scratch;
  for (const Case& c : cases) {
    std::string text = c.head + "<kivaro><worldbody>";
    for (int i = 0; i < 100000; i++) {
      text += c.unit;
    }
    const std::string file = scratch.write(std::string(c.name) + ".xml", bytes(text));
    // Whichever way the parser reads the markup, the load ends in an error
    // (the depth rule where it nests, a parse error where it balances the
    // tags and leaves the document open), never in a crash.
    const std::string error = loadError(file.c_str(), nullptr);
    EXPECT_TRUE(error ==
                    "XML Error: elements nested deeper than 1000 levels\nFile '" + file + "'\n" ||
                error.rfind("XML parse error at line 1, column ", 0) == 0)
        << c.name << ": " << error;
  }
}

TEST(LoadXML, ConcurrentLoadsAndAnUndisturbedSimulation) {
  const std::string chain =
      "<kivaro model=\"chain\"><worldbody><body pos=\"0 0 1\"><joint axis=\"0 1 0\"/>"
      "<geom type=\"capsule\" fromto=\"0 0 0 0 0 -0.5\" size=\"0.05\"/>"
      "<body pos=\"0 0 -0.5\"><joint axis=\"1 0 0\"/>"
      "<geom type=\"capsule\" fromto=\"0 0 0 0 0 -0.5\" size=\"0.05\"/></body></body>"
      "</worldbody></kivaro>";
  ModelPtr ref(kx_loadXML(nullptr, chain.c_str(), nullptr, 0));
  ASSERT_TRUE(ref);
  auto simulate = [&ref](std::vector<kxNum>& qpos) {
    kxData* d = kx_makeData(ref.get());
    d->qpos[0] = 0.5;
    for (int k = 0; k < 2000; k++) {
      kx_step(ref.get(), d);
    }
    qpos.assign(d->qpos, d->qpos + ref->nq);
    kx_deleteData(d);
  };
  std::vector<kxNum> alone, during;
  simulate(alone);

  const char* texts[2] = {kPendulum, chain.c_str()};
  bool same[2] = {false, false};
  std::vector<std::thread> loaders;
  for (int t = 0; t < 2; t++) {
    loaders.emplace_back([t, &texts, &same, &ref] {
      bool ok = true;
      for (int k = 0; k < 20; k++) {
        ModelPtr m(kx_loadXML(nullptr, texts[t], nullptr, 0));
        ok = ok && m && m->nbody == (t == 0 ? 2 : 3) &&
             (t == 0 ||
              std::memcmp(m->buffer, ref->buffer, static_cast<std::size_t>(ref->nbuffer)) == 0);
      }
      same[t] = ok;
    });
  }
  std::thread sim([&] { simulate(during); });
  for (std::thread& th : loaders) {
    th.join();
  }
  sim.join();
  EXPECT_TRUE(same[0]);
  EXPECT_TRUE(same[1]);
  EXPECT_EQ(alone, during);
}

}  // namespace
