// The schema of the model file format, its validation and printouts, the
// XML error text and the attribute readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "compiler/element_fields.h"
#include "fp_traps.h"
#include "xml/xml_base.h"
#include "xml/xml_load.h"
#include "xml_test_util.h"

namespace {

using kxtest::model;
using kxtest::readError;
using kxtest::xmlError;

//---------------------------------- validation ---------------------------------

std::string violation(const std::string& what, const char* element, int line, int column) {
  // Wraps a schema message the way the reader reports it. The newline ends the schema text, which
  // may itself run over several lines, before the element and its position follow.
  return xmlError("Schema violation: " + what + "\n", element, line, column);
}

TEST(XmlSchema, TableBuildsWithoutMessage) {
  kxXSchema schema(kxXSchemaTable, kxXSCHEMA_ROWS, true);
  EXPECT_EQ(schema.LastError(), "");
  EXPECT_EQ(schema.element, "kivaro");
  EXPECT_EQ(schema.code, '!');
  ASSERT_EQ(schema.children.size(), 15u);  // the sections
  // RequiredRootAndMatching also takes index 8 as the body node, so moving this section within the
  // table breaks both tests.
  EXPECT_EQ(schema.children[8]->element, "body");
  EXPECT_EQ(schema.children[8]->code, 'R');
}

// Reads whole models and compares the complete error text, so wording, suggestion, attribute list
// and position are pinned together.
TEST(XmlSchema, ViolationsCarryMessageAndTruePosition) {
  // The order is that of the schema's children, because the message lists them as they stand
  // there. Two cases below share it.
  const std::string kBodyChildren = "inertial, joint, geom, site, camera, light, body";
  struct Case {
    std::string inner;
    std::string expected;
  };
  const Case cases[] = {
      {"<option>\n  <flag/>\n  <flag gravity=\"disable\"/>\n</option>",
       violation("unique sub-element 'flag' found 2 time(s)", "option", 2, 1)},
      {"<worldbody>\n  <geom size=\"1\" Pos=\"0 0 0\"/>\n</worldbody>",
       violation("unrecognized attribute: 'Pos'\nDid you mean 'pos'?", "geom", 3, 3)},
      {"<worldbody>\n  <body>\n    <worldbody/>\n  </body>\n</worldbody>",
       violation("unrecognized element\nValid elements: " + kBodyChildren, "worldbody", 4, 5)},
      {"<worldbody>\n<worldbody/>\n</worldbody>",
       violation("unrecognized element\nValid elements: " + kBodyChildren, "worldbody", 3, 1)},
      {"<body/>", violation("unrecognized element", "body", 2, 1)},
      {"<asset>\n\t<mesh file=\"a.stl\" bad=\"1\"/>\n</asset>",  // a tab is four columns
       violation("unrecognized attribute: 'bad'\nValid attributes: name, class, file, scale",
                 "mesh", 3, 5)},
      {"<default>\n  <geom/>\n  <geom/>\n</default>",
       violation("unique sub-element 'geom' found 2 time(s)", "default", 2, 1)},
      {"<sensor>\n  <touch site=\"s\"/>\n  <unknown/>\n</sensor>",
       violation("unrecognized element", "unknown", 4, 3)},
      // The three forms of a sensor element list their own attributes.
      {"<sensor>\n  <touch sites=\"s\"/>\n</sensor>",
       violation("unrecognized attribute: 'sites'\nDid you mean 'site'?\n"
                 "Valid attributes: name, site, noise, user",
                 "touch", 3, 3)},
      {"<sensor>\n  <framepos objtype=\"site\" objname=\"s\" dim=\"3\"/>\n</sensor>",
       violation("unrecognized attribute: 'dim'\n"
                 "Valid attributes: name, objtype, objname, noise, user",
                 "framepos", 3, 3)},
      {"<sensor>\n  <user objtype=\"site\" objname=\"s\" needstag=\"acc\"/>\n</sensor>",
       violation("unrecognized attribute: 'needstag'\nDid you mean 'needstage'?\nValid attributes: "
                 "name, objtype, objname, datatype, needstage, dim, noise, user",
                 "user", 3, 3)},
  };
  for (const Case& c : cases) {
    // The inner text is streamed because the cases have no names of their own; it tells which one
    // failed.
    EXPECT_EQ(readError(model(c.inner)), c.expected) << c.inner;
  }
}

// The counterpart of the uniqueness cases above: a section such as option may appear twice, while
// a flag within one option may not. Classes may nest, here four default elements deep with the
// geom in the innermost.
TEST(XmlSchema, RepeatedSectionsAndNestedClassesAreValid) {
  EXPECT_EQ(readError(model("<option timestep=\"0.01\"/>\n<option/>")), "");
  EXPECT_EQ(readError(model("<default>\n<default class=\"a\">\n<default class=\"b\">\n"
                            "<default class=\"c\"><geom/></default>\n"
                            "</default>\n</default>\n</default>")),
            "");
}

TEST(XmlSchema, RequiredRootAndMatching) {
  kxXSchema schema(kxXSchemaTable, kxXSCHEMA_ROWS, true);
  kxXDocument doc;
  std::string error;
  ASSERT_TRUE(doc.Parse("<kivaro><worldbody><body><body/></body></worldbody></kivaro>", error));
  const pugi::xml_node root = doc.Root();
  // Validate returns the offending node, so a null node, which converts to false, means that no
  // violation was found. The second argument is the level, 0 for the root.
  EXPECT_FALSE(schema.Validate(root, 0));
  // A null node is accepted and gives a null result as well.
  EXPECT_FALSE(schema.Validate(pugi::xml_node(), 0));
  const pugi::xml_node world = kxXFirstElement(root);
  kxXSchema* body = schema.children[8];
  // One schema node stands for two element names, and the level decides between them: worldbody
  // matches at level 1 and body at level 2, but not the other way round.
  EXPECT_TRUE(body->MatchesName(world, 1));
  EXPECT_FALSE(body->MatchesName(world, 2));
  EXPECT_TRUE(body->MatchesName(kxXFirstElement(world), 2));
  EXPECT_FALSE(body->MatchesName(kxXFirstElement(world), 1));

  kxXDocument other;
  ASSERT_TRUE(other.Parse("<Kivaro/>", error));
  // The names are case-sensitive. The returned node is the root itself, since it is the element
  // that fails, and LastError holds the bare message; the position is added elsewhere, as the
  // expected texts of the validation cases show.
  EXPECT_TRUE(schema.Validate(other.Root(), 0) == other.Root());
  EXPECT_EQ(schema.LastError(), "unrecognized element\nDid you mean 'kivaro'?");
}

TEST(XmlSchema, ConstructionMessages) {
  using Row = const char* [kxXSCHEMA_SLOTS];
  // A row holds the element name, a one-character code, the number of attributes as text and then
  // the attributes. The rows between "<" and ">" are the children of the row before them. Here a
  // has one attribute, x, and one child, b, which has none. Slots left out of the initializer are
  // null.
  const Row good[] = {{"a", "!", "1", "x"}, {"<"}, {"b", "*", "0"}, {">"}};
  kxXSchema ok(good, 4, true);
  EXPECT_EQ(ok.LastError(), "");
  ASSERT_EQ(ok.children.size(), 1u);
  EXPECT_EQ(ok.children[0]->element, "b");

  struct Case {
    // Rows are kept at their natural length here and padded in the loop, so that a case shows just
    // the slots that matter.
    std::vector<std::vector<const char*>> rows;
    std::string message;
  };
  // Rows and attributes are counted from 0 in the messages: in the row that announces two
  // attributes and gives x and a null, the null is attribute 1. The counts 31 and -1 lie on either
  // side of the accepted range. In the last case two brackets open and one closes, so the search
  // for the partner of the first one runs off the end.
  const Case cases[] = {
      {{}, "number of rows must be positive"},
      {{{"<"}}, "expected element, found bracket"},
      {{{"a", "!", "0"}, {nullptr}}, "null pointer found in row 1"},
      {{{"a", nullptr, "0"}}, "null pointer in row 0, element a"},
      {{{"a", "x", "0"}}, "invalid type in row 0, element a"},
      {{{"a", "!", "31"}}, "invalid number of attributes in row 0, element a"},
      {{{"a", "!", "-1"}}, "invalid number of attributes in row 0, element a"},
      {{{"a", "!", "2", "x", nullptr}}, "null attribute 1 in row 0, element a"},
      {{{"a", "!", "0"}, {"b", "*", "0"}}, "expected brackets after complex element"},
      {{{"a", "!", "0"}, {"<"}, {"b", "*", "0"}, {"<"}, {"c", "*", "0"}, {">"}},
       "matching closing bracket not found"},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<const char*>> padded = c.rows;
    std::vector<const char* [kxXSCHEMA_SLOTS]> rows(padded.size());
    for (std::size_t i = 0; i < padded.size(); i++) {
      for (int k = 0; k < kxXSCHEMA_SLOTS; k++) {
        // Unused slots become null, as they are in a row written as a plain array. A null written
        // in a case and a padded one therefore look alike to the constructor, which has to go by
        // the attribute count to tell them apart.
        rows[i][k] = k < static_cast<int>(padded[i].size()) ? padded[i][k] : nullptr;
      }
    }
    kxXSchema schema(rows.data(), static_cast<int>(rows.size()), true);
    EXPECT_EQ(schema.LastError(), c.message);
  }
}

// The node reached from the root by the element names of path; null when
// there is none.
const kxXSchema* schemaNode(const kxXSchema& root, const std::vector<std::string>& path) {
  // An empty path yields the root itself. The search takes the first child of a given name at each
  // step, and the result points into the tree of root.
  const kxXSchema* node = &root;
  for (const std::string& name : path) {
    const kxXSchema* next = nullptr;
    for (const kxXSchema* c : node->children) {
      if (c->element == name) {
        next = c;
        break;
      }
    }
    if (!next) {
      return nullptr;
    }
    node = next;
  }
  return node;
}

// Every attribute row of an element table is an attribute of the element
// in the schema, and, unless it is one of elements only, of its class
// prototype: the schema rows written by hand and the tables agree.
TEST(XmlSchema, EveryTableAttributeIsInTheSchema) {
  // The three columns of an element table row that this test needs; the macro below drops the
  // others.
  struct Row {
    const char* name;
    kxXKind kind;
    kxXWrite write;
  };
  struct Table {
    // The element name is also the key into places.
    const char* element;
    std::vector<Row> rows;
  };
// Turns a table row into a Row. The member's name becomes the string that is looked up as an
// attribute, so a member must be named like its attribute unless its kind is CUBE or NONE. The
// kind and write columns are bare enumerator names and get their scope here.
#define KX_TEST_ROW_(member, n, kind, list, write, compiled, array) \
  {#member, kxXKind::kind, kxXWrite::write},
// Makes one Table per element by running the element's field list through the row macro. The C++
// type is not needed and is dropped.
#define KX_TEST_TABLE_(Type, FIELDS, element) {#element, {FIELDS(KX_TEST_ROW_)}},
  // The tables are expanded from the shared list, so a new element table joins this test by itself
  // and then needs an entry in places.
  const Table tables[] = {KX_ELEMENT_TABLES(KX_TEST_TABLE_)};
#undef KX_TEST_TABLE_
#undef KX_TEST_ROW_
  // Where each element stands in the tree, and its class prototype.
  const std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>>
      places = {
          {"joint", {{"body", "joint"}, {"default", "joint"}}},
          {"geom", {{"body", "geom"}, {"default", "geom"}}},
          {"site", {{"body", "site"}, {"default", "site"}}},
          {"camera", {{"body", "camera"}, {"default", "camera"}}},
          {"light", {{"body", "light"}, {"default", "light"}}},
          {"material", {{"asset", "material"}, {"default", "material"}}},
          {"pair", {{"contact", "pair"}, {"default", "pair"}}},
          {"tendon", {{"tendon", "spatial"}, {"default", "tendon"}}},
          {"mesh", {{"asset", "mesh"}, {"default", "mesh"}}},
          {"texture", {{"asset", "texture"}, {}}},
          {"hfield", {{"asset", "hfield"}, {}}},
          {"equality", {{"equality", "connect"}, {"default", "equality"}}},
          {"general", {{"actuator", "general"}, {"default", "general"}}},
          {"body", {{"body"}, {}}},
          {"key", {{"keyframe", "key"}, {}}},
          {"numeric", {{"custom", "numeric"}, {}}},
          {"text", {{"custom", "text"}, {}}},
          {"tuple", {{"custom", "tuple"}, {}}},
          {"exclude", {{"contact", "exclude"}, {}}},
          {"statistic", {{"statistic"}, {}}},
      };
  kxXSchema schema(kxXSchemaTable, kxXSCHEMA_ROWS, true);
  auto has = [](const kxXSchema* node, const std::string& name) {
    // A linear search is enough, as attribute lists are short and the names are compared as
    // strings.
    return std::find(node->attributes.begin(), node->attributes.end(), name) !=
           node->attributes.end();
  };
  for (const Table& t : tables) {
    // A table without an entry in places stops the test here, before at() below would throw.
    ASSERT_TRUE(places.count(t.element)) << t.element;
    const auto& place = places.at(t.element);
    const kxXSchema* element = schemaNode(schema, place.first);
    // An empty second path marks an element that has no class prototype, such as texture or body.
    const kxXSchema* prototype = place.second.empty() ? nullptr : schemaNode(schema, place.second);
    ASSERT_TRUE(element) << t.element;
    // A prototype path that is given but leads nowhere also yields null. Without this check a
    // mistyped path would silently skip the prototype comparison below.
    ASSERT_EQ(prototype == nullptr, place.second.empty()) << t.element;
    for (const Row& r : t.rows) {
      // Rows of this kind have no attribute of their own to look up.
      if (r.kind == kxXKind::NONE) {
        continue;
      }
      // A CUBE row stands for six attributes, whose names come from kxXCubeNames and not from the
      // member; other rows stand for the one attribute named like the member.
      const std::vector<std::string> names =
          r.kind == kxXKind::CUBE ? std::vector<std::string>(kxXCubeNames, kxXCubeNames + 6)
                                  : std::vector<std::string>{r.name};
      for (const std::string& name : names) {
        EXPECT_TRUE(has(element, name)) << t.element << " " << name;
        if (prototype) {
          // The comparison works both ways: an attribute written for elements only must be missing
          // from the prototype, and another one must be there. A surplus prototype attribute fails
          // just as a forgotten one does.
          EXPECT_EQ(has(prototype, name), r.write != kxXWrite::ELEM) << t.element << " " << name;
        }
      }
    }
  }
}

//---------------------------------- printouts ----------------------------------

std::string textForm() {
  kxXSchema schema(kxXSchemaTable, kxXSCHEMA_ROWS, true);
  std::string out;
  schema.WriteText(out, 0);
  return out;
}

// Attributes start after 30 characters whatever the depth, and each level indents by three. For
// the root, "kivaro (!)" takes 10 characters and 20 spaces follow; for compiler, 3 + 8 + 4 = 15
// characters leave 15 spaces; a wrapped line begins with 30 spaces. Each name is followed by a
// space, hence the blank at the line ends.
TEST(XmlSchema, TextFormAlignsAndWrapsAttributes) {
  std::istringstream lines(textForm());
  std::string first, second, third;
  std::getline(lines, first);
  std::getline(lines, second);
  std::getline(lines, third);
  EXPECT_EQ(first, "kivaro (!)" + std::string(20, ' ') + "model ");
  EXPECT_EQ(second,
            "   compiler (*)" + std::string(15, ' ') + "convexhull angle meshdir texturedir ");
  EXPECT_EQ(third, std::string(30, ' ') + "boundmass boundinertia settotalmass ");
  const std::string all = textForm();
  // The leading newline ties the match to the start of a line, which fixes the indentation as
  // well: 18 characters and 12 spaces make 30 again.
  EXPECT_NE(all.find("\n   (world)body (R)" + std::string(12, ' ') + "name childclass "),
            std::string::npos);
  // The newline at the end shows that act is the last attribute of the row.
  EXPECT_NE(all.find("\n      key (*)" + std::string(17, ' ') + "time qpos qvel act \n"),
            std::string::npos);
}

TEST(XmlSchema, HtmlFormHasOneRowPerElement) {
  kxXSchema schema(kxXSchemaTable, kxXSCHEMA_ROWS, true);
  // The two forms differ in how they show depth: with pad the cells carry a growing left padding,
  // 5 for the root and 20 for its children; without it, four non-breaking spaces stand before a
  // child's name.
  for (bool pad : {false, true}) {
    std::string html;
    schema.WriteHTML(html, 0, pad);
    int rows = 0;
    // Counts the opening tags by searching on from one past the last hit; npos ends the loop.
    for (std::size_t at = html.find("<tr>"); at != std::string::npos;
         at = html.find("<tr>", at + 1)) {
      rows++;
    }
    // The root has a row too. Adding an element to the schema or removing one changes this number,
    // while its bracket rows do not print.
    EXPECT_EQ(rows, 100);
    // The closing tag and its newline are 9 characters, so this holds just when the text ends with
    // them.
    EXPECT_EQ(html.rfind("</table>\n"), html.size() - 9);
    const std::string head =
        pad ? "<table border=\"1\">\n<tr>\n\t<td style=\"padding-left:5\" bgcolor=\"#EEEEEE\" "
              "class=\"el\">kivaro</td>\n\t<td class=\"ty\">!</td>\n\t<td class=\"at\">model "
              "</td>\n</tr>\n<tr>\n\t<td style=\"padding-left:20\""
            : "<table border=\"1\">\n<tr>\n\t<td bgcolor=\"#EEEEEE\" class=\"el\">kivaro</td>\n\t"
              "<td class=\"ty\">!</td>\n\t<td class=\"at\">model </td>\n</tr>\n<tr>\n\t<td "
              "bgcolor=\"#EEEEEE\" class=\"el\">&nbsp;&nbsp;&nbsp;&nbsp;compiler</td>";
    EXPECT_EQ(html.substr(0, head.size()), head);
    // An element without attributes gets a placeholder in place of an empty cell.
    EXPECT_NE(html.find("<td class=\"at\"><span style=\"color:black\"><i>no attributes</i>"
                        "</span></td>"),
              std::string::npos);
  }
}

TEST(XmlSchema, PrintSchemaReturnsFullLengthAndTerminates) {
  const std::string full = textForm();
  char small[10];
  // The result is the length of the whole text, not of what was stored. The buffer of 10 receives
  // 9 characters and the terminator, so a caller can detect a cut by comparing the result with the
  // size.
  EXPECT_EQ(kx_printSchema(nullptr, small, 10, 0, 0), static_cast<int>(full.size()));
  EXPECT_EQ(std::string(small), full.substr(0, 9));

  // The spare bytes are filled with 'x' so that a missing terminator shows up as extra characters
  // in the comparison below.
  std::vector<char> big(full.size() + 5, 'x');
  EXPECT_EQ(kx_printSchema(nullptr, big.data(), static_cast<int>(big.size()), 0, 0),
            static_cast<int>(full.size()));
  EXPECT_EQ(std::string(big.data()), full);

  const std::string path = ::testing::TempDir() + "kivaro_schema.html";
  // Here the output goes to a file and there is no buffer. The fourth argument selects HTML
  // instead of text.
  const int n = kx_printSchema(path.c_str(), nullptr, 0, 1, 1);
  std::ifstream in(path);
  std::stringstream html;
  html << in.rdbuf();
  EXPECT_EQ(static_cast<int>(html.str().size()), n);
  // With a start position of 0, rfind tests for a prefix.
  EXPECT_EQ(html.str().rfind("<table border=\"1\">", 0), 0u);
  std::remove(path.c_str());

  // A file that cannot be opened does not change the result: the length is returned all the same,
  // so it cannot serve as a sign of a successful write.
  EXPECT_EQ(kx_printSchema("/nonexistent-dir/schema.txt", nullptr, 0, 0, 0),
            static_cast<int>(full.size()));
}

//---------------------------------- errors -------------------------------------

TEST(XmlError, TextComposition) {
  kxXDocument doc;
  std::string error;
  ASSERT_TRUE(doc.Parse("<kivaro>\n\n    <include/>\n</kivaro>", error));
  const pugi::xml_node inc = kxXFirstElement(doc.Root());
  std::string file;
  try {
    // The last argument makes the attribute required, so its absence throws instead of returning
    // false.
    kxXBase::ReadString(inc, "file", file, true);
    ADD_FAILURE() << "no error";
  } catch (const kxXError& e) {
    EXPECT_STREQ(e.message,
                 "XML Error: required attribute missing: 'file'\n"
                 "Element 'include', line 3, column 5\n");
  }
  // The parts of the text drop out one by one: a default error is empty, one without a node has no
  // element line, and one without a detail has no colon after the prefix.
  EXPECT_STREQ(kxXError().message, "");
  EXPECT_STREQ(kxXError(nullptr).message, "XML Error");
  EXPECT_STREQ(kxXError(nullptr, "plain").message, "XML Error: plain");

  // The detail stops at 511 characters, the whole text at 999.
  const std::string longname(2000, 'n');
  // The message is copied into a string within this statement, because the temporary error is gone
  // after it. The expected length is 11 characters of prefix and 511 of detail.
  const std::string detail = kxXError(nullptr, "%s", longname.c_str()).message;
  EXPECT_EQ(detail, "XML Error: " + longname.substr(0, 511));
  pugi::xml_document made;
  // The element's name is 2000 characters long as well, so the element line pushes the text over
  // the overall limit even though the detail has already been cut.
  const pugi::xml_node named = made.append_child(longname.c_str());
  EXPECT_EQ(std::string(kxXError(named, "%s", longname.c_str()).message).size(), 999u);
}

//---------------------------------- attribute readers --------------------------

// An element with one attribute a = text.
class Attr {
 public:
  // doc_ is declared before elem_ and is therefore constructed first; the initializer of elem_
  // relies on that. The text is put into the tree without a parser, so tabs and newlines reach the
  // readers as written.
  explicit Attr(const std::string& text, const char* name = "a") : elem_(doc_.append_child("e")) {
    elem_.append_attribute(name).set_value(text.c_str());
  }
  // The node is a handle into doc_ and is valid while this Attr lives. In calls such as
  // ReadInt(Attr("1").get(), ...) the temporary lasts until the call has returned.
  pugi::xml_node get() const { return elem_; }

 private:
  pugi::xml_document doc_;
  pugi::xml_node elem_;
};

// Runs f and returns the first line of the error it throws, without the line that names the
// element and its position. An empty string means that nothing was thrown. Exceptions of other
// types pass through and fail the test.
template <typename F>
std::string errorOf(F f) {
  try {
    f();
  } catch (const kxXError& e) {
    std::string msg = e.message;
    return msg.substr(0, msg.find('\n'));
  }
  return "";
}

TEST(XmlAttributes, ReadNumbersFollowsStreamExtraction) {
  kxtest::NoFpTraps no_traps;  // out-of-range numbers such as 1e400 overflow on purpose
  struct Case {
    const char* text;
    // The number of values asked for; the target has one more slot, which guards its end.
    int n;
    // When true, fewer than n values are an error. Too many are an error either way.
    bool exact;
    int count;  // -1: error
    // The whole target including the guard slot, so n + 1 entries; 9 marks a slot that was not
    // written. Left empty for errors.
    std::vector<double> values;
    const char* error;
  };
  // With three values wanted, "1 2" counts 2 and fails if exact, while "1 2 " counts 3 although
  // the third slot keeps its 9, and so passes even when exact. Surplus text is judged by what it
  // is: a fourth number is too much data, an x in the same place a reading problem. A comma is no
  // separator, and a number beyond the range of a double is a reading problem too.
  const Case cases[] = {
      {"1 2 3", 3, true, 3, {1, 2, 3, 9}, ""},
      {"  -1.5e2\t0.25\n7 ", 3, true, 3, {-150, 0.25, 7, 9}, ""},
      {"1 2 3 ", 3, true, 3, {1, 2, 3, 9}, ""},
      {"1 2", 3, false, 2, {1, 2, 9, 9}, ""},
      // The extraction that meets the end after the space counts.
      {"1 2 ", 3, true, 3, {1, 2, 9, 9}, ""},
      {"1 2", 3, true, -1, {}, "XML Error: attribute 'a' does not have enough data"},
      {"1 2 3 4", 3, true, -1, {}, "XML Error: attribute 'a' has too much data"},
      {"1 2 3 4", 3, false, -1, {}, "XML Error: attribute 'a' has too much data"},
      {"1 abc 3", 3, true, -1, {}, "XML Error: problem reading attribute 'a'"},
      {"1 2 3 x", 3, true, -1, {}, "XML Error: problem reading attribute 'a'"},
      {"1,2", 2, true, -1, {}, "XML Error: problem reading attribute 'a'"},
      {"1e400", 1, true, -1, {}, "XML Error: problem reading attribute 'a'"},
      {"0.5", 1, true, 1, {0.5, 9}, ""},
  };
  for (const Case& c : cases) {
    std::vector<kxNum> dst(static_cast<std::size_t>(c.n) + 1, 9);
    // Stays -1 when the call throws, as the assignment is then not reached.
    int count = -1;
    const std::string err = errorOf([&] {
      count = kxXBase::ReadNumbers(Attr(c.text).get(), "a", c.n, dst.data(), false, c.exact);
    });
    EXPECT_EQ(err, c.error) << c.text;
    if (c.count >= 0) {
      EXPECT_EQ(count, c.count) << c.text;
      EXPECT_EQ(std::vector<double>(dst.begin(), dst.end()), c.values) << c.text;
    } else {
      // After an error the first n slots may hold values read before it, so just the guard slot is
      // checked.
      EXPECT_EQ(dst[static_cast<std::size_t>(c.n)], 9) << "written past the end: " << c.text;
    }
  }
  // An optional attribute that is missing gives 0 and leaves the target alone, so callers can set
  // their defaults beforehand.
  kxNum untouched = 4;
  EXPECT_EQ(kxXBase::ReadNumbers(Attr("1").get(), "b", 1, &untouched), 0);
  EXPECT_EQ(untouched, 4);
  EXPECT_EQ(errorOf([&] { kxXBase::ReadNumbers(Attr("1").get(), "b", 1, &untouched, true); }),
            "XML Error: required attribute missing: 'b'");
}

TEST(XmlAttributes, FloatsAndIntPairsDemandTheirCount) {
  float f[3] = {9, 9, 9};
  // Trailing white space is not taken for surplus data. The third slot guards the end of the
  // target, as p[2] does for the pair below.
  EXPECT_EQ(kxXBase::ReadFloats(Attr("1 2 \t\n").get(), "a", 2, f), 2);
  EXPECT_EQ(f[0], 1);
  EXPECT_EQ(f[1], 2);
  EXPECT_EQ(f[2], 9);
  EXPECT_EQ(errorOf([&] { kxXBase::ReadFloats(Attr("1").get(), "a", 2, f); }),
            "XML Error: attribute 'a' does not have enough data");
  EXPECT_EQ(errorOf([&] { kxXBase::ReadFloats(Attr("1 2 3").get(), "a", 2, f); }),
            "XML Error: attribute 'a' has too much data");
  // The count is demanded of an attribute that is present; a missing one still gives 0 without an
  // error.
  EXPECT_EQ(kxXBase::ReadFloats(Attr("1").get(), "b", 2, f), 0);

  int p[3] = {9, 9, 9};
  EXPECT_EQ(kxXBase::ReadIntPair(Attr(" 2 -3 ").get(), "a", p), 2);
  EXPECT_EQ(p[0], 2);
  EXPECT_EQ(p[1], -3);
  EXPECT_EQ(p[2], 9);
  // The first stops at the point after 3, which an int cannot take, the second exceeds the range
  // of a 32-bit int, and the third is no number.
  for (const char* bad : {"2 3.5", "99999999999 1", "2 x"}) {
    EXPECT_EQ(errorOf([&] { kxXBase::ReadIntPair(Attr(bad).get(), "a", p); }),
              "XML Error: problem reading attribute 'a'")
        << bad;
  }
}

TEST(XmlAttributes, ReadIntTakesALeadingInteger) {
  struct Case {
    const char* text;
    int value;
    const char* error;
  };
  // Reading stops at the first character that does not fit, and the rest is ignored: "3.5" gives 3
  // and "12abc" gives 12. Without a digit right after the optional sign no int is found, so "- 1"
  // fails. Numbers out of range have a message of their own; -2147483649 is one below the smallest
  // 32-bit int.
  const Case cases[] = {
      {"3", 3, ""},
      {"3.5", 3, ""},
      {"12abc", 12, ""},
      {"  -7", -7, ""},
      {"+4", 4, ""},
      {"x", 0, "XML Error: single int expected in attribute condim"},
      {"", 0, "XML Error: single int expected in attribute condim"},
      {"- 1", 0, "XML Error: single int expected in attribute condim"},
      {"99999999999", 0, "XML Error: problem reading attribute 'condim'"},
      {"-2147483649", 0, "XML Error: problem reading attribute 'condim'"},
  };
  for (const Case& c : cases) {
    int v = 0;
    EXPECT_EQ(errorOf([&] { kxXBase::ReadInt(Attr(c.text, "condim").get(), "condim", v); }),
              c.error)
        << c.text;
    // The value column is meaningful for successful cases only; the 0 in the error rows is a
    // filler.
    if (!*c.error) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  int v = 5;
  // A missing attribute returns false and keeps the caller's value.
  EXPECT_FALSE(kxXBase::ReadInt(Attr("1").get(), "condim", v));
  EXPECT_EQ(v, 5);
}

TEST(XmlAttributes, KeywordsStringsAndChildren) {
  int v = -1;
  EXPECT_TRUE(kxXBase::ReadKeyword(Attr("box").get(), "a", v, kxXGeomTypeTable));
  EXPECT_EQ(v, kxGEOM_BOX);
  // Keywords are compared with their case, so "Box" is not "box", and the message quotes the text
  // as it was given.
  EXPECT_EQ(errorOf([&] { kxXBase::ReadKeyword(Attr("Box").get(), "a", v, kxXGeomTypeTable); }),
            "XML Error: invalid keyword: 'Box'");
  // The two lookups are inverse to each other on one table. An unknown keyword gives -1, and a
  // value without a keyword, such as 7, gives an empty text.
  EXPECT_EQ(kxXKeywordValue(kxXSolverTable, "PGS"), 4);
  EXPECT_EQ(kxXKeywordValue(kxXSolverTable, "pgs"), -1);
  EXPECT_EQ(kxXKeywordText(kxXSolverTable, 5), "elliptic");
  EXPECT_EQ(kxXKeywordText(kxXSolverTable, 6), "Newton");
  EXPECT_EQ(kxXKeywordValue(kxXSolverTable, "Newton"), kxSOL_NEWTON);
  EXPECT_EQ(kxXKeywordText(kxXSolverTable, 7), "");

  std::string s = "old";
  // An attribute that is present but empty counts as read and replaces the old string.
  EXPECT_TRUE(kxXBase::ReadString(Attr("").get(), "a", s));
  EXPECT_EQ(s, "");

  std::vector<kxNum> user = {7};
  // This element has an attribute a but no user, so nothing is read and the vector keeps its 7.
  EXPECT_EQ(kxXBase::ReadUserData(Attr("").get(), user), 0);
  EXPECT_EQ(user, std::vector<kxNum>{7});
  // The vector takes the size of the data: one entry becomes two.
  EXPECT_EQ(kxXBase::ReadUserData(Attr("1 2", "user").get(), user), 2);
  EXPECT_EQ(user, (std::vector<kxNum>{1, 2}));
  std::string many;
  // The amount of user data is limited, and 1001 numbers go beyond it.
  for (int i = 0; i < 1001; i++) {
    many += "1 ";
  }
  EXPECT_EQ(errorOf([&] { kxXBase::ReadUserData(Attr(many, "user").get(), user); }),
            "XML Error: attribute 'user' has too much data");

  kxXDocument doc;
  std::string error;
  ASSERT_TRUE(doc.Parse("<p>\n<flag/>\n<x/>\n<flag/>\n</p>", error));
  const pugi::xml_node p = doc.Root();
  try {
    kxXBase::UniqueChild(p, "flag");
    ADD_FAILURE() << "no error";
  } catch (const kxXError& e) {
    EXPECT_STREQ(e.message,
                 "XML Error: repeated element: 'flag'\nElement 'flag', line 2, column 1\n");
  }
  EXPECT_TRUE(kxXBase::UniqueChild(p, "x") == p.child("x"));
  // A missing child gives a null node, unless it is required as in the call below.
  EXPECT_FALSE(kxXBase::UniqueChild(p, "y"));
  EXPECT_EQ(errorOf([&] { kxXBase::UniqueChild(p, "y", true); }),
            "XML Error: missing element: 'y'");
}

//---------------------------------- parsing ------------------------------------

TEST(XmlParse, ParseErrorsShowTheTruePosition) {
  struct Case {
    const char* text;
    const char* error;
  };
  // These texts go to the reader without model() around them, so the positions are those in the
  // strings. In "<a></b>" the mismatch is seen at the b, the sixth character. Without a document
  // element the position is one past the end: column 11 after the ten characters of "just words".
  // An unknown root element parses well and is refused afterwards, hence the other prefix.
  const Case cases[] = {
      {"<kivaro>\n<a></b>\n</kivaro>",
       "XML parse error at line 2, column 6:\nStart-end tags mismatch\n"},
      {"", "XML parse error at line 1, column 1:\nNo document element found\n"},
      // Binary and plain text are no model documents.
      {"\x01\x02\x7f\xff\xfe", "XML parse error at line 1, column 6:\nNo document element found\n"},
      {"just words", "XML parse error at line 1, column 11:\nNo document element found\n"},
      // Two attributes of one name would leave the value to chance.
      {"<kivaro>\n  <option timestep=\"1\" timestep=\"2\"/>\n</kivaro>",
       "XML parse error at line 2, column 3:\nRepeated attribute 'timestep'\n"},
      {"<robot/>", "XML Error: Unrecognized XML model type: 'robot'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readError(c.text), c.error) << c.text;
  }
}

TEST(XmlParse, PositionsCountCharactersTabStopsAndLineEnds) {
  // Lines end at LF, CR LF and a lone CR; a UTF-8 sequence is one column,
  // a tab goes to the next multiple of four, a leading byte order mark is
  // none.
  const std::string text =
      "\xEF\xBB\xBF<a>\n\t<b/>\n  \t<c/>\r\n<d/>\r<e/>\n\xC3\xA9\xE2\x82\xAC<f/>\n\t\t <g/> "
      "\t<h/></a>";
  kxXDocument doc;
  std::string error;
  ASSERT_TRUE(doc.Parse(text, error)) << error;
  const kxXPos expected[] = {{1, 1}, {2, 5}, {3, 5}, {4, 1}, {5, 1}, {6, 3}, {7, 10}, {7, 17}};
  int k = 0;
  int depth = 1;
  for (pugi::xml_node e = doc.Root(); e; e = kxXNextInTree(e, doc.Root(), depth), k++) {
    // Has to be an ASSERT, since a further element would index past the end of expected.
    ASSERT_LT(k, 8);
    EXPECT_EQ(kxXPosition(e).line, expected[k].line) << e.name();
    EXPECT_EQ(kxXPosition(e).column, expected[k].column) << e.name();
  }
  // Catches a walk that ends too early, which the loop alone would let pass.
  EXPECT_EQ(k, 8);
}

TEST(XmlParse, DeepNestingIsRefusedWithoutRecursion) {
  // Far deeper than a recursive parser's native stack would take.
  const int deep = 200000;
  std::string open = "<kivaro><worldbody>", close = "</worldbody></kivaro>";
  for (int i = 0; i < deep; i++) {
    open += "<body>";
    close.insert(0, "</body>");
  }
  // The 999th body is level 1001; its '<' stands after 19 + 998 * 6 characters.
  EXPECT_EQ(readError(open + close),
            "XML Error: elements nested deeper than 1000 levels\n"
            "Element 'body', line 1, column 6008\n");
  // Unclosed, it is a parse error and no crash.
  EXPECT_EQ(readError(open).rfind("XML parse error at line 1, column ", 0), 0u);

  // Comments, declarations, self-closing tags and quoted '>' do not count.
  std::string ok = "<?xml version=\"1.0\"?><kivaro model=\"a>b\"><worldbody>";
  // The deepest body is at level 992 and its geom at 993, within the limit of 1000. If the tags
  // inside the comments counted as well, the depth would nearly double and the text would be
  // refused.
  for (int i = 0; i < 990; i++) {
    ok += "<!-- <body> --><body><geom size=\"1\"/>";
  }
  for (int i = 0; i < 990; i++) {
    ok += "</body>";
  }
  ok += "</worldbody></kivaro>";
  EXPECT_EQ(readError(ok), "");

  // A tree assembled in code is checked as well.
  pugi::xml_document made;
  pugi::xml_node root = made.append_child("kivaro");
  pugi::xml_node node = root;
  // With the root this makes 1501 levels.
  for (int i = 0; i < 1500; i++) {
    node = node.append_child("body");
  }
  EXPECT_THROW(kxXCheckTreeDepth(root, kxXMAX_DEPTH), kxXError);
  // The limit is inclusive: a tree of exactly 1501 levels passes a limit of 1501.
  EXPECT_NO_THROW(kxXCheckTreeDepth(root, 1501));
}

}  // namespace
