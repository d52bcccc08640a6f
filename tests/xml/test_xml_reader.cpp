// The model file reader: sections, attributes, default classes, shortcut
// actuators and the reader's own errors.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/io_test_support.h"
#include "xml_test_util.h"

namespace {

using kxtest::LoadedXML;
using kxtest::loadXML;
using kxtest::model;
using kxtest::readError;
using kxtest::xmlError;

// The literal denotes the same double as the 3.141592653589793 written in an actuator case below,
// so results can be compared with EXPECT_EQ and need no tolerance.
constexpr double kPi = 3.14159265358979323846;

// The user model a file reads into (not compiled); fails the test when it
// does not read.
std::unique_ptr<kxCModel> read(const std::string& text) {
  // The empty string passed with the text stands where a load from disk would have a path.
  // EXPECT_TRUE only records a failure and a null pointer is still returned, so the
  // ASSERT_TRUE(user) after a call is what stops a test before it dereferences null.
  std::string error;
  std::unique_ptr<kxCModel> user(kxXReadText(text, "", error));
  EXPECT_TRUE(user) << error;
  return user;
}

const char* const kArm = R"(
<worldbody>
  <body name="arm" pos="0 0 1">
    <joint name="hinge" axis="0 1 0"/>
    <geom name="rod" type="capsule" size="0.05 0.2"/>
    <site name="tip" pos="0 0 -0.2" size="0.01"/>
    <body name="slider" pos="0 0 -0.4">
      <joint name="slide" type="slide" axis="1 0 0"/>
      <geom name="box" type="box" size="0.1 0.1 0.1"/>
    </body>
  </body>
</worldbody>)";

//---------------------------------- document structure -------------------------

TEST(XmlReader, SectionOrderDoesNotMatter) {
  // Each section depends on another one: the world uses a default class, a material and the
  // compiler's discardvisual, while the actuator, sensor and key refer to the hinge. Reversing the
  // order therefore puts every use ahead of its definition.
  const std::string compiler = "<compiler angle=\"radian\" discardvisual=\"true\"/>";
  const std::string option = "<option timestep=\"0.005\"><flag gravity=\"disable\"/></option>";
  const std::string defaults =
      "<default><geom rgba=\"1 0 0 1\"/><default class=\"heavy\"><geom density=\"5000\"/>"
      "</default></default>";
  const std::string asset = "<asset><material name=\"red\" rgba=\"1 0 0 1\"/></asset>";
  // The second geom has both contype and conaffinity at 0, which makes it the one that
  // discardvisual removes. The capsule keeps its default collision bits and stays.
  const std::string world = R"(<worldbody>
  <body name="arm" pos="0 0 1">
    <joint name="hinge" axis="0 1 0"/>
    <geom class="heavy" type="capsule" size="0.05 0.2" material="red"/>
    <geom type="sphere" size="0.3" contype="0" conaffinity="0"/>
    <site name="tip" pos="0 0 -0.2" size="0.01"/>
  </body>
</worldbody>)";
  const std::string rest =
      "<actuator><motor joint=\"hinge\"/></actuator>"
      "<sensor><jointpos joint=\"hinge\"/></sensor>"
      "<keyframe><key qpos=\"0.5\"/></keyframe>";
  // The two texts hold the same sections in opposite orders, and both are compiled, so the
  // comparison covers the final model and not just the user model.
  LoadedXML a = loadXML(model(compiler + option + defaults + asset + world + rest));
  LoadedXML b = loadXML(model(rest + world + asset + defaults + option + compiler));
  ASSERT_TRUE(a.model) << a.error;
  ASSERT_TRUE(b.model) << b.error;
  kxtest::expectSameModel(a.model.get(), b.model.get());
  EXPECT_EQ(a.model->ngeom, 1);  // the visual-only sphere was discarded
  EXPECT_EQ(a.model->opt.disableflags, kxDSBL_GRAVITY);
}

// Repeated option sections write into one kxOption: a later attribute replaces an earlier value,
// and an attribute left out keeps what was there. Here timestep ends at 0.02 from the second
// section, while gravity and o_solref survive from the first.
TEST(XmlReader, OptionsAccumulateAndFlagsSetBits) {
  auto user = read(model(
      "<option timestep=\"0.01\" gravity=\"0 0 -1\" o_solref=\"0.5\"/>\n"
      "<option timestep=\"0.02\" solver=\"PGS\" integrator=\"RK4\">\n"
      "  <flag gravity=\"disable\" constraint=\"disable\" energy=\"enable\" fwdinv=\"enable\"/>\n"
      "</option>\n<option><flag constraint=\"enable\" fwdinv=\"disable\"/></option>"));
  ASSERT_TRUE(user);
  const kxOption& o = user->option;
  EXPECT_EQ(o.timestep, 0.02);
  EXPECT_EQ(o.gravity[2], -1);
  EXPECT_EQ(o.o_solref[0], 0.5);
  EXPECT_EQ(o.o_solref[1], 1);  // up to 2 numbers: the second keeps its default
  EXPECT_EQ(o.solver, 4);
  EXPECT_EQ(o.integrator, 1);
  // The second section sets two bits in each mask and the third takes one back from each, by
  // enabling constraint and disabling fwdinv. One bit per mask is left: gravity in disableflags
  // and energy in enableflags.
  EXPECT_EQ(o.disableflags, 1 << 8);
  EXPECT_EQ(o.enableflags, 1 << 2);

  EXPECT_EQ(readError(model("<option iterations=\"0\"/>")),
            xmlError("iterations must be greater than 0", "option", 2, 1));
  EXPECT_EQ(readError(model("<option mpr_iterations=\"-3\"/>")),
            xmlError("mpr_iterations must be greater than 0", "option", 2, 1));
}

TEST(XmlReader, CompilerSizeVisualAndStatistic) {
  auto user =
      read(model("<compiler coordinate=\"global\" angle=\"radian\" eulerseq=\"ZYX\" meshdir=\"m\" "
                 "inertiafromgeom=\"true\" inertiagrouprange=\"1 2\" settotalmass=\"3\"/>\n"
                 "<size njmax=\"7\" nuser_geom=\"2\" nkey=\"3\"/>\n"
                 "<visual><global fovy=\"30\" offwidth=\"800\"/><rgba fog=\"1 0 0 1\"/></visual>\n"
                 "<statistic extent=\"2\" center=\"1 2 3\"/>"));
  ASSERT_TRUE(user);
  // The attribute words turn into flags: coordinate "global" sets global, and angle "radian"
  // clears degree.
  EXPECT_TRUE(user->global);
  EXPECT_FALSE(user->degree);
  EXPECT_STREQ(user->eulerseq, "ZYX");
  EXPECT_EQ(user->meshdir, "m");
  EXPECT_EQ(user->inertiafromgeom, kxCINERTIA_TRUE);
  EXPECT_EQ(user->inertiagrouprange[1], 2);
  EXPECT_EQ(user->settotalmass, 3);
  EXPECT_EQ(user->njmax, 7);
  EXPECT_EQ(user->nuser_geom, 2);
  EXPECT_EQ(user->nkey, 3);
  EXPECT_EQ(user->visual.global.fovy, 30);
  EXPECT_EQ(user->visual.global.offwidth, 800);
  EXPECT_EQ(user->visual.rgba.fog[0], 1);
  EXPECT_EQ(user->extent, 2);
  EXPECT_EQ(user->center[2], 3);
  // The statistic element gave extent and center only. A statistic that the file does not give
  // stays NaN in the user model, which keeps it distinct from a given value such as 0.
  EXPECT_TRUE(std::isnan(user->meanmass));

  EXPECT_EQ(readError(model("<compiler eulerseq=\"xyzx\"/>")),
            xmlError("euler format must have length 3", "compiler", 2, 1));
}

//---------------------------------- default classes ----------------------------

TEST(XmlReader, DefaultClassesInDocumentOrder) {
  // A nested class starts as a copy of its parent at the moment its element is read, so position
  // inside the default section matters. The joint line comes before class a and is inherited,
  // while the geom line comes after it and changes main alone.
  auto user = read(model(R"(<default>
  <joint damping="1"/>
  <default class="a">
    <joint stiffness="2"/>
    <default class="b"><geom rgba="0 1 0 1"/></default>
  </default>
  <geom condim="1"/>
</default>
<worldbody>
  <body childclass="a">
    <joint name="j1"/>
    <body><joint name="j2" class="main"/><geom class="b" size="1"/><geom class="main"/></body>
  </body>
</worldbody>)"));
  ASSERT_TRUE(user);
  // The list follows document order: main at 0, a at 1 and b at 2. The parentid of b is 1, the
  // index of a.
  ASSERT_EQ(user->defaults.size(), 3u);
  EXPECT_EQ(user->defaults[0]->name, "main");
  EXPECT_EQ(user->defaults[2]->parentid, 1);
  // Class a was copied from main before main's geom was read.
  EXPECT_EQ(user->defaults[1]->joint.damping, 1);
  EXPECT_EQ(user->defaults[1]->geom.condim, 3);
  EXPECT_EQ(user->defaults[0]->geom.condim, 1);
  kxCBody* outer = user->GetWorld()->bodies[0];
  EXPECT_EQ(outer->joints[0]->stiffness, 2);  // the body's childclass
  // Every element in the inner body names its class, and an explicit class wins over the
  // childclass a of the outer body. That is why the joint j2 has main's stiffness 0 and not the 2
  // of class a.
  kxCBody* inner = outer->bodies[0];
  EXPECT_EQ(inner->joints[0]->stiffness, 0);  // explicit class main
  EXPECT_EQ(inner->joints[0]->damping, 1);
  EXPECT_EQ(inner->geoms[0]->rgba[1], 1);
  // Class b was copied from a, which never saw main's condim of 1, so this geom still has the
  // built-in 3. The next geom names main and gets 1.
  EXPECT_EQ(inner->geoms[0]->condim, 3);
  EXPECT_EQ(inner->geoms[1]->condim, 1);

  struct Case {
    std::string inner;
    std::string error;
  };
  // The columns point at the element that carries the bad name. In the repeated class case the
  // outer tag takes 9 columns and the first inner element 20, so the second one starts at column
  // 30.
  const Case cases[] = {
      {"<default><default><geom/></default></default>",
       xmlError("empty class name", "default", 2, 10)},
      {"<default><default class=\"x\"/><default class=\"x\"/></default>",
       xmlError("repeated default class name", "default", 2, 30)},
      {"<worldbody><body><geom class=\"nope\" size=\"1\"/></body></worldbody>",
       xmlError("unknown default class\nNo default element has class 'nope'", "geom", 2, 18)},
      {"<worldbody><body childclass=\"nope\"/></worldbody>",
       xmlError("unknown default childclass\nNo default element has class 'nope'", "body", 2, 12)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readError(model(c.inner)), c.error) << c.inner;
  }
  // The outermost default element may omit its class, as in the tests above, and is then called
  // main. A given name replaces main and the class stays at index 0.
  auto named = read(model("<default class=\"top\"><geom size=\"2\"/></default>"));
  EXPECT_EQ(named->defaults[0]->name, "top");
}

// The single equality default reaches equalities of different types: the weld takes active from it
// and the joint takes solref. Neither element sets these attributes itself, so the values can only
// come from the default.
TEST(XmlReader, DefaultPairAndEqualityReachTheirElements) {
  auto user = read(model(std::string(kArm) + R"(
<default><pair condim="1" margin="0.1"/><equality active="false" solref="0.1"/></default>
<contact><pair geom1="rod" geom2="box"/><exclude body1="arm" body2="slider"/></contact>
<equality><weld body1="slider"/><joint joint1="slide" polycoef="0 2 0 0 0"/></equality>)"));
  ASSERT_TRUE(user);
  // The pair element gives only the two geom names, so condim and margin are those of the default.
  EXPECT_EQ(user->pairs[0]->condim, 1);
  EXPECT_EQ(user->pairs[0]->margin, 0.1);
  EXPECT_EQ(user->excludes[0]->body2, "slider");
  EXPECT_EQ(user->equalities[0]->type, kxEQ_WELD);
  EXPECT_FALSE(user->equalities[0]->active);
  EXPECT_EQ(user->equalities[1]->type, kxEQ_JOINT);
  EXPECT_EQ(user->equalities[1]->data[1], 2);
  EXPECT_EQ(user->equalities[1]->solref[0], 0.1);

  EXPECT_EQ(readError(model("<equality>\n  <weld body2=\"x\"/>\n</equality>")),
            xmlError("required attribute missing: 'body1'", "weld", 3, 3));
}

//---------------------------------- bodies and elements ------------------------

TEST(XmlReader, WorldBodyRestrictions) {
  struct Case {
    std::string inner;
    std::string error;
  };
  // The world body accepts child bodies and geoms but no attributes, inertia or joints of its own.
  // The last row uses an ordinary body, where inertial is allowed and the check for its required
  // pos is reached.
  const Case cases[] = {
      {"<worldbody name=\"w\"/>", xmlError("World body cannot have attributes", "worldbody", 2, 1)},
      {"<worldbody><inertial pos=\"0 0 0\" mass=\"1\"/></worldbody>",
       xmlError("World body cannot have inertia", "inertial", 2, 12)},
      {"<worldbody><joint/></worldbody>",
       xmlError("World body cannot have joints", "joint", 2, 12)},
      {"<worldbody><body><inertial mass=\"1\"/></body></worldbody>",
       xmlError("required attribute missing: 'pos'", "inertial", 2, 18)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readError(model(c.inner)), c.error) << c.inner;
  }
}

// The inertial element's attributes land in body members of other names;
// the required attributes of the inertial, exclusion and path elements.
TEST(XmlReader, InertialExclusionAndPathAttributes) {
  auto user = read(
      model("<worldbody><body name=\"a\"><inertial pos=\"1 2 3\" quat=\"0 1 0 0\" mass=\"4\" "
            "diaginertia=\"5 6 7\"/></body><body name=\"b\"><inertial pos=\"0 0 0\" mass=\"1\" "
            "fullinertia=\"3 2 1 0.1 0.2 0.3\"/></body></worldbody>"
            "<contact><exclude body1=\"a\" body2=\"b\"/></contact>"));
  ASSERT_TRUE(user);
  const kxCBody* a = user->GetWorld()->bodies[0];
  EXPECT_EQ(std::vector<kxNum>(a->ipos, a->ipos + 3), (std::vector<kxNum>{1, 2, 3}));
  EXPECT_EQ(std::vector<kxNum>(a->iquat, a->iquat + 4), (std::vector<kxNum>{0, 1, 0, 0}));
  EXPECT_EQ(a->mass, 4);
  EXPECT_EQ(std::vector<kxNum>(a->inertia, a->inertia + 3), (std::vector<kxNum>{5, 6, 7}));
  // The full inertia is kept in ialt, apart from the diagonal in inertia, with its six numbers in
  // the order of the file.
  const kxNum* full = user->GetWorld()->bodies[1]->ialt.fullinertia;
  EXPECT_EQ(std::vector<kxNum>(full, full + 6), (std::vector<kxNum>{3, 2, 1, 0.1, 0.2, 0.3}));
  ASSERT_EQ(user->excludes.size(), 1u);
  EXPECT_EQ(user->excludes[0]->body1, "a");
  EXPECT_EQ(user->excludes[0]->body2, "b");

  struct Case {
    std::string inner;
    std::string error;
  };
  // Each row leaves out one required attribute and supplies the others that would be reported, so
  // the message names exactly the missing one. The pulley has no other attribute to give.
  const Case cases[] = {
      {"<worldbody><body><inertial pos=\"0 0 0\"/></body></worldbody>",
       xmlError("required attribute missing: 'mass'", "inertial", 2, 18)},
      {"<contact><exclude body1=\"a\"/></contact>",
       xmlError("required attribute missing: 'body2'", "exclude", 2, 10)},
      {"<tendon><spatial><site/></spatial></tendon>",
       xmlError("required attribute missing: 'site'", "site", 2, 18)},
      {"<tendon><spatial><geom sidesite=\"s\"/></spatial></tendon>",
       xmlError("required attribute missing: 'geom'", "geom", 2, 18)},
      {"<tendon><spatial><pulley/></spatial></tendon>",
       xmlError("required attribute missing: 'divisor'", "pulley", 2, 18)},
      {"<tendon><fixed><joint joint=\"j\"/></fixed></tendon>",
       xmlError("required attribute missing: 'coef'", "joint", 2, 16)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readError(model(c.inner)), c.error) << c.inner;
  }
}

TEST(XmlReader, ElementsRecordTheirPositionForCompilerMessages) {
  LoadedXML bad =
      loadXML(model("<worldbody>\n  <body pos=\"0 0 0\">\n    <geom type=\"box\" size=\"1 1 1\"/>\n"
                    "    <geom size=\"-1\"/>\n  </body>\n</worldbody>"));
  ASSERT_FALSE(bad.model);
  EXPECT_NE(bad.error.find("line = 5, column = 5"), std::string::npos) << bad.error;

  auto user = read(model(kArm));
  ASSERT_TRUE(user);
  const kxCBody* arm = user->GetWorld()->bodies[0];
  // xmlpos holds the line first and the column second, both counted from 1. The arm body is
  // indented by two spaces and so starts at column 3.
  EXPECT_EQ(arm->xmlpos[0], 4);
  EXPECT_EQ(arm->xmlpos[1], 3);
  EXPECT_EQ(arm->geoms[0]->xmlpos[0], 6);
  EXPECT_EQ(arm->geoms[0]->xmlpos[1], 5);
}

// A geom is dropped only when contype and conaffinity are both 0. The third geom sets contype
// alone and keeps its default conaffinity, so it can still collide and must stay.
TEST(XmlReader, DiscardVisualDropsNonCollidingGeoms) {
  const std::string world =
      "<worldbody><body><geom size=\"1\"/><geom size=\"2\" contype=\"0\" conaffinity=\"0\"/>"
      "<geom size=\"3\" contype=\"0\"/></body></worldbody>";
  auto kept = read(model(world));
  EXPECT_EQ(kept->GetWorld()->bodies[0]->geoms.size(), 3u);
  // The compiler section comes after the world here, so the setting has to apply to geoms that
  // stand earlier in the text.
  auto dropped = read(model(world + "<compiler discardvisual=\"true\"/>"));
  ASSERT_EQ(dropped->GetWorld()->bodies[0]->geoms.size(), 2u);
  // Index 1 now holds the geom of size 3, which shows that the middle one was removed and the
  // order of the rest was kept.
  EXPECT_EQ(dropped->GetWorld()->bodies[0]->geoms[1]->size[0], 3);
}

//---------------------------------- actuators ----------------------------------

// Compiled from an actuator element on the arm's hinge.
LoadedXML actuatorModel(const std::string& actuator, const std::string& defaults = "") {
  // Nothing is asserted here: the caller checks model and error, or reads the actuators from user.
  // The defaults go in as a section of their own between the arm and the actuator.
  return loadXML(model(std::string(kArm) + defaults + "<actuator>" + actuator + "</actuator>"));
}

TEST(XmlReader, ShortcutActuatorsEqualTheirGeneralForm) {
  struct Case {
    const char* shortcut;
    const char* general;
  };
  // A position actuator with gain kp produces kp * (ctrl - position), hence gain 10 and bias "0
  // -10 0". Velocity puts its negated gain in the third bias slot instead. A cylinder maps
  // timeconst, area and bias to dynprm, gainprm and biasprm.
  const Case cases[] = {
      {"<motor joint=\"hinge\" gear=\"2\"/>", "<general joint=\"hinge\" gear=\"2\"/>"},
      {"<position joint=\"hinge\" kp=\"10\"/>",
       "<general joint=\"hinge\" gainprm=\"10\" biastype=\"affine\" biasprm=\"0 -10 0\"/>"},
      {"<velocity joint=\"hinge\" kv=\"3\" ctrllimited=\"true\" ctrlrange=\"-1 1\"/>",
       "<general joint=\"hinge\" gainprm=\"3\" biastype=\"affine\" biasprm=\"0 0 -3\" "
       "ctrllimited=\"true\" ctrlrange=\"-1 1\"/>"},
      {"<cylinder joint=\"hinge\" timeconst=\"0.2\" area=\"3\" bias=\"1 2 3\"/>",
       "<general joint=\"hinge\" dyntype=\"filter\" dynprm=\"0.2\" gainprm=\"3\" "
       "biastype=\"affine\" biasprm=\"1 2 3\"/>"},
      {"<cylinder joint=\"hinge\" diameter=\"2\"/>",
       "<general joint=\"hinge\" dyntype=\"filter\" gainprm=\"3.141592653589793\" "
       "biastype=\"affine\"/>"},
  };
  for (const Case& c : cases) {
    LoadedXML a = actuatorModel(c.shortcut);
    LoadedXML b = actuatorModel(c.general);
    ASSERT_TRUE(a.model && b.model) << a.error << b.error;
    kxtest::expectSameModel(a.model.get(), b.model.get());
  }

  LoadedXML pos = actuatorModel("<position joint=\"hinge\" kp=\"10\"/>");
  const kxCActuator* p = pos.user->actuators[0];
  EXPECT_EQ(std::vector<double>(p->gainprm, p->gainprm + 3), (std::vector<double>{10, 0, 0}));
  EXPECT_EQ(std::vector<double>(p->biasprm, p->biasprm + 3), (std::vector<double>{0, -10, 0}));
  EXPECT_EQ(p->gaintype, kxGAIN_FIXED);
  EXPECT_EQ(p->biastype, kxBIAS_AFFINE);
  EXPECT_EQ(p->dyntype, kxDYN_NONE);
  // A diameter is turned into the area of the circle, pi / 4 * diameter^2. For a diameter of 2
  // this is pi / 4 * 4 = pi.
  EXPECT_EQ(
      actuatorModel("<cylinder joint=\"hinge\" diameter=\"2\"/>").user->actuators[0]->gainprm[0],
      kPi);

  // Fields a shortcut does not set keep the class's values.
  LoadedXML cls = actuatorModel("<position joint=\"hinge\"/><motor joint=\"hinge\"/>",
                                "<default><general gainprm=\"5 1 2\" dynprm=\"4\"/></default>");
  ASSERT_TRUE(cls.model) << cls.error;
  const kxCActuator* q = cls.user->actuators[0];
  EXPECT_EQ(std::vector<double>(q->gainprm, q->gainprm + 3), (std::vector<double>{5, 1, 2}));
  EXPECT_EQ(q->biasprm[1], -5);
  const kxCActuator* m = cls.user->actuators[1];
  EXPECT_EQ(std::vector<double>(m->gainprm, m->gainprm + 3), (std::vector<double>{1, 1, 2}));
  EXPECT_EQ(m->dynprm[0], 4);
}

TEST(XmlReader, TransmissionTargets) {
  // The kind of transmission follows from which target attribute is present. cranksite and
  // slidersite together describe one slider-crank and do not count as two targets.
  auto user = read(model(std::string(kArm) +
                         "<tendon><fixed name=\"t\"><joint joint=\"slide\" coef=\"1\"/></fixed>"
                         "</tendon><actuator><general site=\"tip\"/><general tendon=\"t\"/>"
                         "<general cranksite=\"tip\" slidersite=\"tip\" cranklength=\"0.5\"/>"
                         "<general jointinparent=\"hinge\"/></actuator>"));
  ASSERT_TRUE(user);
  EXPECT_EQ(user->actuators[0]->trntype, kxTRN_SITE);
  EXPECT_EQ(user->actuators[1]->trntype, kxTRN_TENDON);
  EXPECT_EQ(user->actuators[2]->trntype, kxTRN_SLIDERCRANK);
  EXPECT_EQ(user->actuators[2]->cranklength, 0.5);
  EXPECT_EQ(user->actuators[3]->trntype, kxTRN_JOINTINPARENT);

  EXPECT_EQ(readError(model("<actuator>\n<motor joint=\"a\" tendon=\"b\"/>\n</actuator>")),
            xmlError("actuator can have at most one of transmission target", "motor", 3, 1));
  EXPECT_EQ(readError(model("<actuator>\n<motor joint=\"a\" cranklength=\"1\"/>\n</actuator>")),
            xmlError("cranklength and slidersite can only be used in slidercrank transmission",
                     "motor", 3, 1));
  // The same cranklength without a crank site is an error on a real actuator but accepted in a
  // default, which has no target of its own to check against. An empty string from readError means
  // the text was read.
  EXPECT_EQ(readError(model("<default><motor cranklength=\"1\"/></default>")), "");
}

//---------------------------------- custom data, assets, lists -----------------

TEST(XmlReader, CustomFields) {
  // An explicit size larger than the data pads with zeros, so size 3 with data "1" gives 1, 0, 0.
  // Without a size the count of the data decides, 4 for the second field. A tuple element without
  // prm gets 0.
  auto user = read(model(
      "<custom><numeric name=\"a\" size=\"3\" data=\"1\"/><numeric name=\"b\" data=\"1 2 3 4\"/>"
      "<text name=\"t\" data=\"hello\"/><tuple name=\"u\"><element objtype=\"body\" "
      "objname=\"x\" prm=\"2\"/><element objtype=\"geom\" objname=\"y\"/></tuple></custom>"));
  ASSERT_TRUE(user);
  EXPECT_EQ(user->numerics[0]->data, (std::vector<kxNum>{1, 0, 0}));
  EXPECT_EQ(user->numerics[0]->size, 3);
  EXPECT_EQ(user->numerics[1]->size, 4);
  EXPECT_EQ(user->texts[0]->data, "hello");
  EXPECT_EQ(user->tuples[0]->objtype, (std::vector<int>{kxOBJ_BODY, kxOBJ_GEOM}));
  EXPECT_EQ(user->tuples[0]->objprm, (std::vector<kxNum>{2, 0}));

  // One number more than the limit of 500, so that a size derived from the data is checked against
  // the same range as an explicit one.
  std::string many;
  for (int i = 0; i < 501; i++) {
    many += "1 ";
  }
  struct Case {
    std::string inner;
    std::string error;
  };
  const Case cases[] = {
      {"<custom><numeric name=\"a\" size=\"501\"/></custom>",
       xmlError("custom field size must be between 1 and 500", "numeric", 2, 9)},
      {"<custom><numeric name=\"a\" size=\"0\"/></custom>",
       xmlError("custom field size must be between 1 and 500", "numeric", 2, 9)},
      {"<custom><numeric name=\"a\" data=\"" + many + "\"/></custom>",
       xmlError("custom field size must be between 1 and 500", "numeric", 2, 9)},
      {"<custom><numeric name=\"a\" size=\"2\" data=\"1 2 3\"/></custom>",
       xmlError("attribute 'data' has too much data\nExpected at most 2 numbers, found 3: '1 2 3'",
                "numeric", 2, 9)},
      {"<custom><text name=\"t\" data=\"\"/></custom>",
       xmlError("text field cannot be empty", "text", 2, 9)},
      {"<custom><tuple name=\"u\"><element objtype=\"bodies\" objname=\"x\"/></tuple></custom>",
       xmlError("unknown object type", "element", 2, 25)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readError(model(c.inner)), c.error) << c.inner;
  }
}

TEST(XmlReader, AssetsAndGrids) {
  // The texture and mesh files named here are not needed, because the text is only read and not
  // compiled.
  auto user = read(model(
      "<asset><hfield name=\"h\" nrow=\"2\" ncol=\"3\" size=\"1 1 1 1\"/>"
      "<texture name=\"t\" type=\"cube\" gridsize=\"2 3\" gridlayout=\".U..LF\" file=\"x.png\"/>"
      "<texture name=\"c\" type=\"2d\" builtin=\"checker\" width=\"8\" height=\"8\" mark=\"edge\" "
      "rgb1=\"1 0 0\"/>"
      "<material name=\"m\" texture=\"c\" texrepeat=\"2 2\" texuniform=\"true\"/>"
      "<mesh name=\"s\" file=\"s.stl\" scale=\"2 2 2\"/></asset>"));
  ASSERT_TRUE(user);
  // A height field without a file gets its grid allocated at once, nrow * ncol = 2 * 3 = 6 zeros.
  EXPECT_EQ(user->hfields[0]->data, std::vector<float>(6, 0.0f));
  EXPECT_STREQ(user->textures[0]->gridlayout, ".U..LF");
  EXPECT_EQ(user->textures[1]->builtin, kxBUILTIN_CHECKER);
  EXPECT_EQ(user->textures[1]->mark, kxMARK_EDGE);
  EXPECT_TRUE(user->materials[0]->texuniform);
  EXPECT_EQ(user->meshes[0]->scale[1], 2);

  struct Case {
    std::string inner;
    std::string error;
  };
  // Two separate rules apply to gridlayout. Five characters do not match a 2 x 3 grid of 6, while
  // the 4 x 4 layout has its matching 16 characters and fails only on the limit of 12. The last
  // height field would need 10^10 cells, more than a 32-bit int can count.
  const Case cases[] = {
      {"<asset><texture gridsize=\"2 3\" gridlayout=\".....\"/></asset>",
       xmlError("gridlayout length must match gridsize", "texture", 2, 8)},
      {"<asset><texture gridsize=\"4 4\" gridlayout=\"................\"/></asset>",
       xmlError("gridlayout length cannot exceed 12 characters", "texture", 2, 8)},
      {"<asset><hfield nrow=\"2\"/></asset>",
       xmlError("required attribute missing: 'size'", "hfield", 2, 8)},
      {"<asset><hfield nrow=\"100000\" ncol=\"100000\" size=\"1 1 1 1\"/></asset>",
       xmlError("hfield nrow x ncol is too large", "hfield", 2, 8)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readError(model(c.inner)), c.error) << c.inner;
  }
}

TEST(XmlReader, TendonPathsSensorsAndKeys) {
  auto user = read(model(std::string(kArm) + R"(
<tendon>
  <spatial name="s" width="0.01"><site site="tip"/><geom geom="rod" sidesite="tip"/><pulley divisor="2"/><site site="tip"/></spatial>
  <fixed name="f"><joint joint="hinge" coef="0.5"/></fixed>
</tendon>
<sensor>
  <touch site="tip" noise="0.1"/>
  <framequat objtype="body" objname="arm"/>
  <subtreecom body="arm" user="1 2"/>
  <user objtype="joint" objname="hinge" dim="2" needstage="vel" datatype="axis"/>
  <framepos objtype="bogus" objname="x"/>
</sensor>
<keyframe><key time="1" qpos="0.1 0.2"/><key qvel="1 2"/></keyframe>)"));
  ASSERT_TRUE(user);
  const kxCTendon* s = user->tendons[0];
  // Sites, geoms and pulleys share one path list in document order, which is the order the tendon
  // runs through them.
  ASSERT_EQ(s->path.size(), 4u);
  EXPECT_EQ(s->path[0]->name, "tip");
  // The rod is a capsule, yet the node says sphere: the reader stores this type for a geom in a
  // path and does not look up the geom's real shape.
  EXPECT_EQ(s->path[1]->type, kxWRAP_SPHERE);
  EXPECT_EQ(s->path[1]->name, "rod");
  EXPECT_EQ(s->path[1]->sidesite, "tip");
  EXPECT_EQ(s->path[2]->prm, 2);
  EXPECT_EQ(s->path[2]->xmlpos[0], 15);
  EXPECT_EQ(user->tendons[1]->path[0]->type, kxWRAP_JOINT);
  EXPECT_EQ(user->tendons[1]->path[0]->name, "hinge");
  EXPECT_EQ(user->tendons[1]->path[0]->prm, 0.5);

  const auto& sensors = user->sensors;
  ASSERT_EQ(sensors.size(), 5u);
  EXPECT_EQ(sensors[0]->type, kxSENS_TOUCH);
  // A touch sensor names its target through the site attribute, so the element implies the object
  // type. Frame sensors carry an explicit objtype instead.
  EXPECT_EQ(sensors[0]->objtype, kxOBJ_SITE);
  EXPECT_EQ(sensors[0]->noise, 0.1);
  EXPECT_EQ(sensors[1]->type, kxSENS_FRAMEQUAT);
  EXPECT_EQ(sensors[1]->objtype, kxOBJ_BODY);
  EXPECT_EQ(sensors[2]->objname, "arm");
  EXPECT_EQ(sensors[2]->userdata, (std::vector<kxNum>{1, 2}));
  EXPECT_EQ(sensors[3]->type, kxSENS_USER);
  EXPECT_EQ(sensors[3]->dim, 2);
  EXPECT_EQ(sensors[3]->needstage, kxSTAGE_VEL);
  EXPECT_EQ(sensors[3]->datatype, kxDATATYPE_AXIS);
  EXPECT_EQ(sensors[4]->objtype, kxOBJ_UNKNOWN);  // left for the compiler

  ASSERT_EQ(user->keys.size(), 2u);
  EXPECT_EQ(user->keys[0]->time, 1);
  EXPECT_EQ(user->keys[0]->qpos, (std::vector<kxNum>{0.1, 0.2}));
  // The vector stays empty when a key leaves the attribute out, which tells a missing qvel from
  // one given as zeros.
  EXPECT_TRUE(user->keys[0]->qvel.empty());
  EXPECT_EQ(user->keys[1]->qvel, (std::vector<kxNum>{1, 2}));

  EXPECT_EQ(readError(model("<sensor><user objtype=\"body\" objname=\"a\" dim=\"1\"/></sensor>")),
            xmlError("required attribute missing: 'needstage'", "user", 2, 9));
  EXPECT_EQ(readError(model("<sensor><jointpos/></sensor>")),
            xmlError("required attribute missing: 'joint'", "jointpos", 2, 9));
}

}  // namespace
