// The URDF reader: links, joints, inertials, geoms, materials, meshes and
// its messages; the third-party robots of the corpus at compile level.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compiler/asset_files.h"
#include "fixtures/principal_axes.h"
#include "kivaro.h"
#include "programs/test/model_compare.h"
#include "xml/simulate_util.h"
#include "xml/xml_parse.h"
#include "xml/xml_test_util.h"

namespace {

using kxtest::ModelPtr;

// What one read leaves behind. Tests look at user for values checked before compilation, such as
// urdfeffort or limited, and at model for the compiled arrays. A null model means that parsing or
// compiling failed, and error then tells why.
struct Loaded {
  // Null if the parser refused the text; still set when only the compile failed.
  std::unique_ptr<kxCModel> user;
  // Declared after user, so it is destroyed first.
  ModelPtr model;
  std::string error;
};

// Read with the URDF reader (through the parser) and compile.
Loaded urdf(const std::string& text) {
  Loaded out;
  char error[1000] = "";
  out.user.reset(kxParseXML(nullptr, text.c_str(), error, sizeof(error)));
  out.error = error;
  // Compile runs only on a parsed robot. If it fails, its message replaces the parser's text, so
  // callers have one place to look for either stage.
  if (out.user) {
    out.model.reset(out.user->Compile());
    if (!out.model) {
      out.error = out.user->GetError().message;
    }
  }
  return out;
}

std::string robot(const std::string& inner) {
  return "<robot name=\"r\">\n" + inner + "\n</robot>\n";
}

// Mass 1 and the same moment about each axis, enough for a link to pass the compiler's inertia
// check. Its length also enters the column numbers expected below, so a change here moves them.
const char* kInertial =
    "<inertial><mass value=\"1\"/>"
    "<inertia ixx=\"0.1\" iyy=\"0.1\" izz=\"0.1\" ixy=\"0\" ixz=\"0\" iyz=\"0\"/></inertial>";

// Pass an empty inner for a link without mass, as the tests do for "world".
std::string link(const std::string& name, const std::string& inner = kInertial) {
  return "<link name=\"" + name + "\">" + inner + "</link>\n";
}

// The inner text (origin, axis, limit, dynamics) follows the parent and child elements.
std::string joint(const std::string& name, const std::string& type, const std::string& parent,
                  const std::string& child, const std::string& inner = "") {
  return "<joint name=\"" + name + "\" type=\"" + type + "\"><parent link=\"" + parent +
         "\"/><child link=\"" + child + "\"/>" + inner + "</joint>\n";
}

// Compares three consecutive numbers with an absolute tolerance. For a later body or joint the
// caller adds the offset, 3 times its index.
void expectNear3(const kxNum* a, kxNum x, kxNum y, kxNum z, double tol = 1e-12) {
  EXPECT_NEAR(a[0], x, tol);
  EXPECT_NEAR(a[1], y, tol);
  EXPECT_NEAR(a[2], z, tol);
}

// A link named "world" becomes body 0 instead of a new body, so two links give nbody 2 and base
// gets id 1. The fixed joint leaves no joint in the model.
TEST(URDF, WorldLinkWithFixedJointWeldsBaseToWorld) {
  Loaded r = urdf(robot(link("world", "") + link("base") + joint("j", "fixed", "world", "base")));
  ASSERT_TRUE(r.model) << r.error;
  EXPECT_EQ(r.model->nbody, 2);
  EXPECT_EQ(r.model->njnt, 0);
  EXPECT_EQ(kx_name2id(r.model.get(), kxOBJ_BODY, "base"), 1);
  EXPECT_EQ(r.model->body_parentid[1], 0);
  EXPECT_EQ(r.user->modelname, "r");
}

// Three links and the world make four bodies: l0 is 1, l1 is 2, l2 is 3. The origin of j1 must
// therefore show up as the pose of body 2.
TEST(URDF, RevoluteChainWithRpyOrigins) {
  const double a = 0.3, b = -0.4, c = 1.1;
  Loaded r = urdf(
      robot(link("l0") + link("l1") + link("l2") +
            joint("j1", "revolute", "l0", "l1",
                  "<origin xyz=\"1 2 3\" rpy=\"0.3 -0.4 1.1\"/><axis xyz=\"0 1 0\"/>"
                  "<limit lower=\"-1\" upper=\"2\" effort=\"5\"/><dynamics damping=\"0.5\"/>") +
            joint("j2", "continuous", "l1", "l2", "<origin xyz=\"0 0 1\"/>")));
  ASSERT_TRUE(r.model) << r.error;
  const kxModel* m = r.model.get();
  ASSERT_EQ(m->nbody, 4);
  ASSERT_EQ(m->njnt, 2);
  EXPECT_EQ(m->body_parentid[2], 1);
  EXPECT_EQ(m->body_parentid[3], 2);
  // Body 2 starts at 3 * 2 = 6 in body_pos and at 4 * 2 = 8 in body_quat.
  expectNear3(m->body_pos + 6, 1, 2, 3);

  // rpy: rotations about the fixed x, y, z axes, R = Rz(c) Ry(b) Rx(a).
  const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b),
               cc = std::cos(c), sc = std::sin(c);
  // The product written out by rows. Three different angles, one of them negative, make a swapped
  // order or sign visible: entry 6, for instance, is -sin(-0.4), about +0.389, and depends on b
  // alone.
  const double expect[9] = {cc * cb,
                            cc * sb * sa - sc * ca,
                            cc * sb * ca + sc * sa,
                            sc * cb,
                            sc * sb * sa + cc * ca,
                            sc * sb * ca - cc * sa,
                            -sb,
                            cb * sa,
                            cb * ca};
  kxNum mat[9];
  kxu_quat2Mat(mat, m->body_quat + 8);
  for (int i = 0; i < 9; i++) {
    EXPECT_NEAR(mat[i], expect[i], 1e-12) << i;
  }

  EXPECT_EQ(m->jnt_type[0], kxJNT_HINGE);
  expectNear3(m->jnt_axis, 0, 1, 0);
  EXPECT_TRUE(m->jnt_limited[0]);
  // Compared exactly: the limits reach the model as written, with no conversion of the angle unit.
  EXPECT_EQ(m->jnt_range[0], -1);
  EXPECT_EQ(m->jnt_range[1], 2);
  EXPECT_EQ(m->dof_damping[0], 0.5);
  // Effort is checked on the parsed joint, not in the compiled arrays.
  EXPECT_EQ(r.user->joints[0]->urdfeffort, 5);
  // Continuous without a limit: unlimited hinge about the default x axis.
  EXPECT_EQ(m->jnt_type[1], kxJNT_HINGE);
  EXPECT_FALSE(m->jnt_limited[1]);
  expectNear3(m->jnt_axis + 3, 1, 0, 0);
}

// A limit with lower equal to upper does not limit the joint, though both bounds are kept;
// friction in the dynamics element becomes friction loss of the joint's degree of freedom.
TEST(URDF, LimitsAndFriction) {
  Loaded r = urdf(robot(
      link("a") + link("b") + link("c") +
      joint("equal", "revolute", "a", "b", "<limit lower=\"1\" upper=\"1\"/>") +
      joint("slide", "prismatic", "b", "c", "<axis xyz=\"0 0 1\"/><dynamics friction=\"0.25\"/>")));
  ASSERT_TRUE(r.model) << r.error;
  // The parsed joints keep the order of the file, so 0 is "equal" and 1 is "slide".
  const kxCJoint* equal = r.user->joints[0];
  EXPECT_FALSE(equal->limited);
  EXPECT_EQ(equal->range[0], 1);
  EXPECT_EQ(equal->range[1], 1);
  EXPECT_EQ(r.model->jnt_type[1], kxJNT_SLIDE);
  EXPECT_TRUE(r.user->joints[1]->frictional);
  // The hinge before it takes degree of freedom 0, which leaves 1 for the slide.
  EXPECT_EQ(r.model->dof_frictionloss[1], 0.25);
}

// One planar joint turns into three: two slides that span the plane and a hinge about its normal,
// named after the joint with _TX, _TY and _RZ. A floating joint turns into one free joint under
// its own name.
TEST(URDF, PlanarAndFloatingJoints) {
  struct Case {
    const char* axis;
    kxNum tx[3], ty[3], rz;
  };
  // z: the identity frame; -z: a half turn about x.
  const Case cases[] = {{"0 0 1", {1, 0, 0}, {0, 1, 0}, 1}, {"0 0 -1", {1, 0, 0}, {0, -1, 0}, -1}};
  // The second case turns the frame by half a turn about x: x stays, y becomes -y and z becomes
  // -z, so that the two slide axes and the hinge axis remain right-handed.
  for (const Case& c : cases) {
    // The world link comes last and after the joints that use it: links are found by name,
    // whatever their place in the file.
    Loaded r =
        urdf(robot(link("a") + link("b") + link("c") +
                   joint("p", "planar", "a", "b",
                         std::string("<axis xyz=\"") + c.axis +
                             "\"/><dynamics damping=\"2\"/><limit lower=\"-1\" upper=\"1\"/>") +
                   joint("w", "fixed", "world", "a") + joint("f", "floating", "world", "c") +
                   link("world", "")));
    ASSERT_TRUE(r.model) << r.error;
    const kxModel* m = r.model.get();
    // Three joints from "p", none from the fixed "w" and one from "f".
    ASSERT_EQ(m->njnt, 4);
    const char* names[3] = {"p_TX", "p_TY", "p_RZ"};
    const int types[3] = {kxJNT_SLIDE, kxJNT_SLIDE, kxJNT_HINGE};
    for (int k = 0; k < 3; k++) {
      EXPECT_EQ(kx_name2id(m, kxOBJ_JOINT, names[k]), k);
      EXPECT_EQ(m->jnt_type[k], types[k]);
      // Damping goes to each of the three joints, whereas the limit goes to the first slide alone.
      EXPECT_EQ(m->dof_damping[k], 2);
      EXPECT_EQ(m->jnt_limited[k], k == 0);
    }
    expectNear3(m->jnt_axis, c.tx[0], c.tx[1], c.tx[2]);
    expectNear3(m->jnt_axis + 3, c.ty[0], c.ty[1], c.ty[2]);
    expectNear3(m->jnt_axis + 6, 0, 0, c.rz);
    EXPECT_EQ(m->jnt_type[3], kxJNT_FREE);
    EXPECT_EQ(kx_name2id(m, kxOBJ_JOINT, "f"), 3);
    // Three scalar joints and one free joint: 3 + 7 positions and 3 + 6 velocities.
    EXPECT_EQ(m->nq, 10);
    EXPECT_EQ(m->nv, 9);
  }
}

// Principal axes are fixed only up to their order and signs, so iquat and the moments cannot be
// compared with set numbers. The test rebuilds the whole tensor in the link frame from them and
// compares that.
TEST(URDF, InertialWithProductsReconstructsInLinkFrame) {
  // The inertia element below as a symmetric matrix by rows: ixy 0.3 stands at entries 1 and 3,
  // ixz 0.1 at 2 and 6, iyz 0.2 at 5 and 7.
  const double full[9] = {2, 0.3, 0.1, 0.3, 3, 0.2, 0.1, 0.2, 4};
  Loaded r = urdf(robot(link(
      "a",
      "<inertial><origin xyz=\"0.1 0.2 0.3\" rpy=\"0.5 0.2 -0.3\"/><mass value=\"2.5\"/>"
      "<inertia ixx=\"2\" iyy=\"3\" izz=\"4\" ixy=\"0.3\" ixz=\"0.1\" iyz=\"0.2\"/></inertial>")));
  ASSERT_TRUE(r.model) << r.error;
  const kxModel* m = r.model.get();
  EXPECT_EQ(m->body_mass[1], 2.5);
  expectNear3(m->body_ipos + 3, 0.1, 0.2, 0.3);
  // R(iquat) diag(inertia) R(iquat)' == R0 I R0' with R0 from the origin.
  kxNum q0[4], r0[9], ri[9];
  // The reference rotation is made from the same three angles as the origin's rpy, by the
  // compiler's own orientation class.
  kxCOrientation alt;
  alt.euler[0] = 0.5;
  alt.euler[1] = 0.2;
  alt.euler[2] = -0.3;
  alt.Set(q0, nullptr, false, "XYZ");
  kxu_quat2Mat(r0, q0);
  kxu_quat2Mat(ri, m->body_iquat + 4);
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) {
      double want = 0, got = 0;
      for (int k = 0; k < 3; k++) {
        // The middle matrix is diagonal here, so one sum over k is enough. The full tensor below
        // needs the second sum over l. The offset 3 picks body 1.
        got += ri[3 * i + k] * m->body_inertia[3 + k] * ri[3 * j + k];
        for (int l = 0; l < 3; l++) {
          want += r0[3 * i + k] * full[3 * k + l] * r0[3 * j + l];
        }
      }
      // The principal axes come from an iterative eigen solver.
      EXPECT_NEAR(got, want, 1e-5) << i << " " << j;
    }
  }
}

// Covers the halving of sizes, the lookup of a named colour and the fate of visual geoms, once
// with the default that drops them and once with discardvisual off.
TEST(URDF, ShapesColoursAndVisuals) {
  const std::string body =
      "<material name=\"red\"><color rgba=\"1 0 0 1\"/></material>\n"
      "<material name=\"red\"><color rgba=\"0 1 0 1\"/></material>\n" +
      link("a", std::string(kInertial) +
                    "<collision><geometry><box size=\"1 2 3\"/></geometry></collision>"
                    "<visual><origin xyz=\"0 0 1\"/><geometry><sphere radius=\"0.5\"/></geometry>"
                    "<material name=\"red\"/></visual>"
                    "<collision><origin xyz=\"1 0 0\"/><geometry><cylinder radius=\"0.2\" "
                    "length=\"2\"/></geometry></collision>");
  for (const bool discard : {true, false}) {
    const std::string kivaro =
        discard ? "" : "<kivaro><compiler discardvisual=\"false\"/></kivaro>\n";
    Loaded r = urdf(robot(kivaro + body));
    ASSERT_TRUE(r.model) << r.error;
    const kxModel* m = r.model.get();
    ASSERT_EQ(m->ngeom, discard ? 2 : 3);
    // Collision box before the colour was seen: default colour.
    EXPECT_EQ(m->geom_type[0], kxGEOM_BOX);
    // URDF gives full edge lengths and the model holds half sizes: 1 2 3 becomes 0.5 1 1.5.
    expectNear3(m->geom_size, 0.5, 1, 1.5);
    EXPECT_EQ(m->geom_rgba[0], 0.5f);
    EXPECT_EQ(m->geom_contype[0], 1);
    // Geoms follow the order of the file: box, sphere if it is kept, cylinder. The cylinder thus
    // moves from index 1 to 2 when visuals stay.
    const int cyl = discard ? 1 : 2;
    EXPECT_EQ(m->geom_type[cyl], kxGEOM_CYLINDER);
    EXPECT_EQ(m->geom_size[3 * cyl], 0.2);
    // Half the length of 2; the radius before it is taken unchanged.
    EXPECT_EQ(m->geom_size[3 * cyl + 1], 1);
    // The first definition of red colours the later collision geom.
    EXPECT_EQ(m->geom_rgba[4 * cyl], 1.0f);
    // Expected in both passes, so a visual that is dropped still hands its colour on to the
    // collision geom after it.
    EXPECT_EQ(m->geom_rgba[4 * cyl + 1], 0.0f);
    if (!discard) {
      EXPECT_EQ(m->geom_type[1], kxGEOM_SPHERE);
      // A kept visual goes to group 1 with both contact masks zero. The corpus tests below tell
      // visual geoms from collision geoms by these masks.
      EXPECT_EQ(m->geom_group[1], 1);
      EXPECT_EQ(m->geom_contype[1], 0);
      EXPECT_EQ(m->geom_conaffinity[1], 0);
      EXPECT_EQ(m->geom_rgba[4], 1.0f);
      EXPECT_EQ(m->body_mass[1], 1);  // the visual geom adds no mass
    }
  }
}

// Geoms share a mesh when both file and scale match. A scale not met before for the same file
// makes a new mesh, with a number added to the name.
TEST(URDF, MeshesKeyedByFileAndScale) {
  unsetenv("KIVARO_PACKAGE_PATH");  // the messages below list the robot's folder only
  kxtest::ScratchDir scratch;
  scratch.subdir("meshes");
  // The three sizes differ, and the largest, 0.3, is what the extent check below measures.
  const kxNum h[3] = {0.1, 0.2, 0.3};
  scratch.write("meshes/part.stl", kxtest::stlBytes(kxtest::boxTriangles(h)));
  auto meshLink = [](const std::string& name, const std::string& scale) {
    return link(name, std::string(kInertial) +
                          "<collision><geometry><mesh filename=\"package://x/meshes/part.stl\" "
                          "scale=\"" +
                          scale + "\"/></geometry></collision>");
  };
  // strippath off keeps the directory; scales 1, 2, 2 again, 3.
  const std::string text =
      robot("<kivaro><compiler strippath=\"false\"/></kivaro>" + meshLink("a", "1 1 1") +
            meshLink("b", "2 2 2") + meshLink("c", "2 2 2") + meshLink("d", "3 3 3") +
            meshLink("e", "1 1 1"));
  std::string fixed = text;
  for (std::size_t at; (at = fixed.find("package://x/")) != std::string::npos;) {
    fixed.replace(at, 12, "");
  }
  const std::string path = scratch.write("robot.urdf", kxtest::Bytes(fixed.begin(), fixed.end()));
  char error[1000];
  ModelPtr m(kx_loadXML(path.c_str(), nullptr, error, sizeof(error)));
  ASSERT_TRUE(m) << error;
  // Five geoms but three meshes: "c" reuses the mesh of "b", and "e" that of "a".
  ASSERT_EQ(m->nmesh, 3);
  const char* geommesh[5] = {"part", "part1", "part1", "part2", "part"};
  const kxNum meshscale[5] = {1, 2, 2, 3, 1};
  for (int g = 0; g < 5; g++) {
    const int id = m->geom_dataid[g];
    // Stops the test before a geom without a mesh would index the arrays with a negative id.
    ASSERT_GE(id, 0);
    EXPECT_STREQ(m->names + m->name_meshadr[id], geommesh[g]) << g;
    float extent = 0;
    // Runs over the coordinates of the mesh's vertices as one flat list; mesh_vertadr counts
    // vertices, hence the factor 3.
    for (int v = 0; v < 3 * m->mesh_vertnum[id]; v++) {
      extent = std::max(extent, std::fabs(m->mesh_vert[3 * m->mesh_vertadr[id] + v]));
    }
    // Scale 2 gives 0.6 and scale 3 gives 0.9, which shows that each geom got the mesh of its own
    // scale and not just a mesh of the right name.
    EXPECT_NEAR(extent, 0.3 * meshscale[g], 1e-6) << g;
  }

  // With the default strippath a package URL is still resolved whole, not
  // stripped: against the robot's folder, where package "x" is missing
  // until it is made.
  std::string plain = text;
  // Removes the settings element whole; 9 is the length of its closing tag. The robot then has
  // default settings, and its package URLs are untouched.
  plain.erase(plain.find("<kivaro>"), plain.find("</kivaro>") + 9 - plain.find("<kivaro>"));
  const std::string stripped =
      scratch.write("stripped.urdf", kxtest::Bytes(plain.begin(), plain.end()));
  ModelPtr fail(kx_loadXML(stripped.c_str(), nullptr, error, sizeof(error)));
  EXPECT_FALSE(fail);
  // Column 139 follows from the helpers: 15 characters of the link tag, 102 of kInertial and 21 of
  // the collision and geometry tags come before the mesh element. Changing any of them changes
  // this number.
  EXPECT_EQ(std::string(error),
            "Error: could not open STL file: 'package://x/meshes/part.stl' "
            "not found as '" +
                scratch.dir() +
                "x/meshes/part.stl' (more folders go in "
                "KIVARO_PACKAGE_PATH)\nObject name = part, id = 0, line = 2, column = 139\nFile '" +
                stripped + "'\n");
  // Makes the folder of package "x" beside the robot, parent first. The same robot file,
  // unchanged, must load afterwards.
  scratch.subdir("x");
  scratch.subdir("x/meshes");
  scratch.write("x/meshes/part.stl", kxtest::stlBytes(kxtest::boxTriangles(h)));
  ModelPtr found(kx_loadXML(stripped.c_str(), nullptr, error, sizeof(error)));
  ASSERT_TRUE(found) << error;
  EXPECT_EQ(found->nmesh, 3);
}

// Each broken robot is matched against its full message, including the element and its position.
TEST(URDF, Errors) {
  struct Case {
    std::string text;
    std::string message;
  };
  using kxtest::xmlError;
  // Columns count from the start of the generated line. In a link named "a" the opening tag has 15
  // characters, so an inertial starts at column 16, and a geometry inside a collision at 16 + 11 =
  // 27.
  const Case cases[] = {
      {robot(link("a") + link("a")), xmlError("repeated URDF name: a", "link", 3, 1)},
      {robot(link("a") + "<joint name=\"j\" type=\"fixed\"><parent link=\"a\"/><child "
                         "link=\"b\"/></joint>"),
       xmlError("URDF joint parent or child missing\nJoint 'j': child link 'b' is not defined\n"
                "Valid links: a",
                "joint", 3, 1)},
      {robot(link("a") + link("b") + link("c") + joint("j1", "fixed", "a", "c") +
             joint("j2", "fixed", "b", "c")),
       xmlError("URDF body has multiple parents:c\nJoint 'j2' makes link 'c' a child of 'b', "
                "joint 'j1' already of 'a'",
                "joint", 6, 1)},
      {robot(link("a") + link("b") + joint("j1", "fixed", "a", "b") +
             joint("j2", "fixed", "b", "a")),
       xmlError("URDF body not found\nLink 'a' is not below a root link: its chain of parent "
                "joints is a loop",
                "link", 2, 1)},
      {robot(link("a", "<collision><geometry><capsule/></geometry></collision>")),
       xmlError("visual geometry specification not found\nLink 'a': the geometry element needs a "
                "box, cylinder, sphere or mesh",
                "geometry", 2, 27)},
      {robot(link("a") + link("b") + joint("j", "hinge", "a", "b")),
       xmlError("unknown URDF joint type 'hinge'\nJoint 'j': valid types are revolute, "
                "continuous, prismatic, fixed, floating, planar",
                "joint", 4, 1)},
      {robot(link("a", "<inertial><mass value=\"1\"/></inertial>")),
       xmlError("missing element: 'inertia'", "inertial", 2, 16)},
      {robot(link("a", "<inertial><inertia/></inertial>")),
       xmlError("missing element: 'mass'", "inertial", 2, 16)},
      {robot("<link/>"), xmlError("required attribute missing: 'name'", "link", 2, 1)},
      {robot(link("a") + link("b") +
             "<joint name=\"j\" type=\"fixed\"><child link=\"b\"/></joint>"),
       xmlError("missing element: 'parent'", "joint", 4, 1)},
      {robot("<kivaro/><kivaro/>"), xmlError("repeated element: 'kivaro'", "kivaro", 2, 1)},
      {robot("<kivaro><option timestep=\"x\"/></kivaro>"),
       xmlError("problem reading attribute 'timestep'\n'x' is not a number (1 number expected)",
                "option", 2, 9)},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the robot's text is printed to tell
  // which one it was.
  for (const Case& c : cases) {
    EXPECT_EQ(urdf(c.text).error, c.message) << c.text;
  }
  // A zero inertia tensor is left to the compiler, which names the body and
  // the line of its link.
  Loaded zero = urdf(
      robot(link("a",
                 "<inertial><mass value=\"1\"/><inertia ixx=\"0\" iyy=\"0\" izz=\"0\" ixy=\"0\" "
                 "ixz=\"0\" iyz=\"0\"/></inertial>")));
  // The parser accepts this robot, so the text comes from Compile through GetError. The body has
  // id 1 because the world is 0.
  EXPECT_EQ(zero.error,
            "Error: error 'inertia must have positive eigenvalues' in inertia alternative\n"
            "Object name = a, id = 1, line = 2, column = 1");
}

//---------------------------------- corpus -------------------------------------

struct Robot {
  const char* file;
  // ncollision counts geoms and ncollisionmesh the different meshes among them, so solo12 has 17
  // and 10. A floating variant differs from its fixed twin by one free joint: njnt +1, nq +7, nv
  // +6, as in solo12 from 12, 12, 12 to 13, 19, 18.
  int nbody, njnt, nq, nv, ncollision, ncollisionmesh;
  double mass;
};

// Expected sizes from the corpus README; meshes counted are those that
// collision geoms use (h1 keeps its visual meshes as well).
const Robot kRobots[] = {
    {"ur5/ur5.kx.urdf", 11, 6, 6, 6, 8, 7, 20.9949},
    {"panda/panda.kx.urdf", 14, 9, 9, 9, 17, 9, 17.4519},
    {"kinova_gen3/kinova_gen3.kx.urdf", 10, 7, 7, 7, 8, 8, 8.05},
    {"solo12/solo12.kx.urdf", 18, 12, 12, 12, 17, 10, 2.5},
    {"solo12/solo12.floating.kx.urdf", 18, 13, 19, 18, 17, 10, 2.5},
    {"h1/h1.kx.urdf", 26, 19, 19, 19, 23, 0, 59.338},
    {"h1/h1.floating.kx.urdf", 26, 20, 26, 25, 23, 0, 59.338},
    {"turtlebot3_burger/turtlebot3_burger.kx.urdf", 8, 2, 2, 2, 5, 0, 1.00173},
    {"double_pendulum/double_pendulum.kx.urdf", 4, 2, 2, 2, 3, 3, 0.701},
    {"cartpole/cartpole.kx.urdf", 4, 2, 2, 2, 2, 0, 1.1},
};

std::string corpus(const char* file) {
  return std::string(KIVARO_URDF_CORPUS) + "/" + file;
}

// One file stands for the whole corpus. If it is there but another is missing, the tests fail
// instead of being skipped.
bool haveCorpus() {
  std::FILE* f = std::fopen(corpus("ur5/ur5.kx.urdf").c_str(), "rb");
  if (f) {
    std::fclose(f);
  }
  return f != nullptr;
}

TEST(URDFCorpus, CompiledSizesAndMasses) {
  if (!haveCorpus()) {
    GTEST_SKIP() << "no corpus at " << KIVARO_URDF_CORPUS;
  }
  for (const Robot& r : kRobots) {
    char error[1000];
    ModelPtr m(kx_loadXML(corpus(r.file).c_str(), nullptr, error, sizeof(error)));
    ASSERT_TRUE(m) << r.file << ": " << error;
    EXPECT_EQ(m->nbody, r.nbody) << r.file;
    EXPECT_EQ(m->njnt, r.njnt) << r.file;
    EXPECT_EQ(m->nq, r.nq) << r.file;
    EXPECT_EQ(m->nv, r.nv) << r.file;
    int ncollision = 0;
    // One flag for each mesh, so a mesh used by several collision geoms is counted once.
    std::vector<bool> meshused(static_cast<std::size_t>(m->nmesh), false);
    for (int g = 0; g < m->ngeom; g++) {
      // A geom counts as collision if either mask is set; visual geoms have both at zero.
      if (m->geom_contype[g] || m->geom_conaffinity[g]) {
        ncollision++;
        if (m->geom_type[g] == kxGEOM_MESH) {
          meshused[static_cast<std::size_t>(m->geom_dataid[g])] = true;
        }
      }
    }
    EXPECT_EQ(ncollision, r.ncollision) << r.file;
    EXPECT_EQ(std::count(meshused.begin(), meshused.end(), true), r.ncollisionmesh) << r.file;
    // The tolerance is relative because the listed masses are rounded: for 20.9949 it allows about
    // 0.001.
    EXPECT_NEAR(kx_getTotalmass(m.get()), r.mass, 5e-5 * r.mass) << r.file;
  }
}

// Saves each robot as XML, loads it again and compares the two models, then runs the first one for
// 5 simulated seconds where dynamics are available.
TEST(URDFCorpus, SaveReloadAndSimulate) {
  if (!haveCorpus()) {
    GTEST_SKIP() << "no corpus at " << KIVARO_URDF_CORPUS;
  }
  const bool dynamics = kxtest::haveDynamics();
  kxtest::ScratchDir scratch;
  char cwd[4096];
  // The working directory belongs to the whole process, so it is remembered here and put back
  // after each reload.
  ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
  for (const Robot& r : kRobots) {
    const std::string file = corpus(r.file);
    char error[1000];
    ModelPtr m(kx_loadXML(file.c_str(), nullptr, error, sizeof(error)));
    ASSERT_TRUE(m) << r.file << ": " << error;
    const std::string saved = scratch.dir() + "saved.xml";
    ASSERT_EQ(kx_saveXML(saved.c_str(), m.get(), error, sizeof(error)), 1) << error;
    std::string text;
    ASSERT_TRUE(kxXReadFile(saved.c_str(), text));
    // The saved file names its meshes relative to the robot's folder: read
    // it from there, leaving the corpus untouched.
    const std::string dir = file.substr(0, file.find_last_of('/'));
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // Loaded from text with no path of its own, so relative mesh names are looked up from the
    // working directory.
    ModelPtr back(kx_loadXML(nullptr, text.c_str(), error, sizeof(error)));
    // Must come before the check of back: a failed ASSERT leaves the test at once, and later tests
    // would run in the robot's folder.
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_TRUE(back) << r.file << ": " << error;
    char field[500] = "";
    EXPECT_LT(kxtest_program::compareModels(m.get(), back.get(), field, sizeof(field)), 1e-5)
        << r.file << " " << field;
    if (dynamics) {
      EXPECT_TRUE(kxtest::simulateWithoutReset(m.get(), 5)) << r.file;
    }
  }
  scratch.write("saved.xml", {});
}

// Every inertia tensor of the corpus (all with unrotated inertial frames)
// is reproduced by the principal frame, both from kxu_eig3 directly and by
// the compiled body's iquat and inertia, to rounding of the largest moment.
TEST(URDFCorpus, PrincipalFramesReproduceTheInertiaTensors) {
  if (!haveCorpus()) {
    GTEST_SKIP() << "no corpus at " << KIVARO_URDF_CORPUS;
  }
  // This order fixes the meaning of f below: 0 to 2 are the diagonal, 3 is ixy, 4 is ixz and 5 is
  // iyz.
  const char* names[6] = {"ixx", "iyy", "izz", "ixy", "ixz", "iyz"};
  // The text between open and close after from, or npos.
  auto between = [](const std::string& text, std::size_t from, const char* open, const char* close,
                    std::string* out) {
    const std::size_t a = text.find(open, from);
    const std::size_t b = a == std::string::npos ? a : text.find(close, a + std::strlen(open));
    // Covers a missing open as well, since b is then npos too. out keeps its old value in that
    // case.
    if (b == std::string::npos) {
      return std::string::npos;
    }
    *out = text.substr(a + std::strlen(open), b - a - std::strlen(open));
    // The position just after close, so the caller can pass it back as from to reach the next
    // block.
    return b + std::strlen(close);
  };
  // The quoted value of attribute name in an element's text ("" if none).
  auto attribute = [](const std::string& element, const std::string& name) {
    for (std::size_t at = element.find(name); at != std::string::npos;
         at = element.find(name, at + 1)) {
      // A hit counts only as a whole attribute name: after white space or at the start, and
      // followed by an equals sign. Looking for "name" thus passes over the end of "filename". The
      // cast is needed because isspace is undefined for negative characters.
      const bool starts = at == 0 || std::isspace(static_cast<unsigned char>(element[at - 1]));
      std::size_t eq = element.find_first_not_of(" \t\r\n", at + name.size());
      if (!starts || eq == std::string::npos || element[eq] != '=') {
        continue;
      }
      const std::size_t q = element.find('"', eq);
      const std::size_t e = q == std::string::npos ? q : element.find('"', q + 1);
      if (e != std::string::npos) {
        return element.substr(q + 1, e - q - 1);
      }
    }
    return std::string();
  };
  for (const Robot& r : kRobots) {
    std::string text;
    ASSERT_TRUE(kxXReadFile(corpus(r.file).c_str(), text)) << r.file;
    char error[1000];
    ModelPtr m(kx_loadXML(corpus(r.file).c_str(), nullptr, error, sizeof(error)));
    ASSERT_TRUE(m) << r.file << ": " << error;
    int checked = 0;
    std::string inertial;
    // Walks through the inertial blocks of the file text, each search starting where the last
    // block ended.
    for (std::size_t at = between(text, 0, "<inertial>", "</inertial>", &inertial);
         at != std::string::npos; at = between(text, at, "<inertial>", "</inertial>", &inertial)) {
      // The link that holds this block: the last <link before it.
      const std::size_t open = text.rfind("<link", at - inertial.size());
      ASSERT_NE(open, std::string::npos) << r.file;
      // Takes the name from the opening tag alone. Inside this loop the variable hides the helper
      // function link().
      const std::string link = attribute(text.substr(open, text.find('>', open) - open), "name");
      std::string origin, inertia;
      if (between(inertial, 0, "<origin", ">", &origin) != std::string::npos) {
        const std::string rpy = attribute(origin, "rpy");
        kxNum angles[3] = {0, 0, 0};
        if (!rpy.empty()) {
          std::sscanf(rpy.c_str(), "%lf %lf %lf", angles, angles + 1, angles + 2);
        }
        // A missing origin or rpy leaves the angles at zero, meaning no rotation. The tensor in
        // the file can be compared directly only under this condition; with a rotation it would
        // first have to be turned into the link frame.
        ASSERT_TRUE(angles[0] == 0 && angles[1] == 0 && angles[2] == 0) << r.file << " " << link;
      }
      // "<inertia" would also match "<inertial>", but the text searched is what lies inside that
      // element, so the tensor is found.
      ASSERT_NE(between(inertial, 0, "<inertia", ">", &inertia), std::string::npos)
          << r.file << " " << link;
      kxNum f[6];
      for (int i = 0; i < 6; i++) {
        const std::string value = attribute(inertia, names[i]);
        // A missing attribute comes back as an empty string, which strtod would quietly read as 0.
        ASSERT_FALSE(value.empty()) << r.file << " " << link << " " << names[i];
        f[i] = std::strtod(value.c_str(), nullptr);
      }
      const kxNum tensor[9] = {f[0], f[3], f[4], f[3], f[1], f[5], f[4], f[5], f[2]};
      SCOPED_TRACE(std::string(r.file) + " " + link);
      kxNum moments[3], axes[9], quat[4];
      kxu_eig3(moments, axes, quat, tensor);
      EXPECT_LE(kxtest::eig3ReconstructionError(moments, axes, tensor), 1e-15);
      const int id = kx_name2id(m.get(), kxOBJ_BODY, link.c_str());
      // Links that have no body of their own name, or that are the world body, are checked through
      // kxu_eig3 alone.
      if (id > 0) {
        kxNum frame[9];
        kxu_quat2Mat(frame, m->body_iquat + 4 * id);
        EXPECT_LE(kxtest::eig3ReconstructionError(m->body_inertia + 3 * id, frame, tensor), 1e-15);
        checked++;
      }
    }
    // Without this the test would also pass if no link name matched a body.
    EXPECT_GT(checked, 0) << r.file;
  }
}

// The arms' visual meshes are COLLADA. Kept (discardvisual off) and read
// from the corpus folder, each must load and sit where the collision STL of
// its link sits: the world boxes of a link's visual and collision meshes
// agree to a centimetre, which a wrong unit or an applied up axis (a
// quarter turn) would break by many.
TEST(URDFCorpus, ColladaVisualMeshesLoadWhereTheCollisionMeshesAre) {
  if (!haveCorpus()) {
    GTEST_SKIP() << "no corpus at " << KIVARO_URDF_CORPUS;
  }
  const struct {
    const char* file;
    int nmesh;  // collision STL + visual COLLADA files
  } arms[] = {{"panda/panda.kx.urdf", 9 + 10}, {"ur5/ur5.kx.urdf", 7 + 7}};
  for (const auto& arm : arms) {
    SCOPED_TRACE(arm.file);
    const std::string file = corpus(arm.file);
    std::string text;
    ASSERT_TRUE(kxXReadFile(file.c_str(), text));
    const std::string from = "<compiler strippath=\"false\"";
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos);
    // The model is loaded from text, so it has no folder of its own; meshdir supplies the robot's
    // folder, and discardvisual keeps the COLLADA geoms.
    text.insert(at + from.size(), " discardvisual=\"false\" meshdir=\"" +
                                      file.substr(0, file.find_last_of('/') + 1) + "\"");
    char error[1000];
    ModelPtr m(kx_loadXML(nullptr, text.c_str(), error, sizeof(error)));
    ASSERT_TRUE(m) << error;
    EXPECT_EQ(m->nmesh, arm.nmesh);
    std::unique_ptr<kxData, void (*)(kxData*)> d(kx_makeData(m.get()), kx_deleteData);
    // Fills geom_xpos and geom_xmat, which the boxes below need, for the initial pose.
    kx_forward(m.get(), d.get());

    // World box per body, of its collision (0) and visual (1) meshes.
    std::vector<std::array<kxNum, 12>> box(static_cast<std::size_t>(m->nbody));
    for (auto& b : box) {
      // Each box starts inside out, low at 1e10 and high at -1e10, so the first vertex replaces
      // both. For example k = 4 gives 4 / 3 = 1, a high bound, and k = 7 gives 2, the low bound of
      // the visual box.
      for (int k = 0; k < 12; k++) {
        b[k] = (k / 3) % 2 ? -1e10 : 1e10;  // lo, hi, lo, hi
      }
    }
    for (int g = 0; g < m->ngeom; g++) {
      if (m->geom_type[g] != kxGEOM_MESH) {
        continue;
      }
      // 0 or 1, used as an offset: collision bounds fill entries 0 to 5 of the body's array and
      // visual bounds 6 to 11.
      const int visual = !m->geom_contype[g] && !m->geom_conaffinity[g];
      kxNum* b = box[static_cast<std::size_t>(m->geom_bodyid[g])].data() + 6 * visual;
      const int mesh = m->geom_dataid[g];
      for (int v = 0; v < m->mesh_vertnum[mesh]; v++) {
        const float* p = m->mesh_vert + 3 * (m->mesh_vertadr[mesh] + v);
        const kxNum local[3] = {p[0], p[1], p[2]};
        kxNum world[3];
        // Vertices are stored in the geom's frame: rotated first, then moved by the geom's
        // position.
        kxu_rotVecMat(world, local, d->geom_xmat + 9 * g);
        for (int k = 0; k < 3; k++) {
          world[k] += d->geom_xpos[3 * g + k];
          b[k] = std::min(b[k], world[k]);
          b[3 + k] = std::max(b[3 + k], world[k]);
        }
      }
    }
    int compared = 0;
    for (int body = 0; body < m->nbody; body++) {
      const auto& b = box[static_cast<std::size_t>(body)];
      // A low bound still above the high one means that no vertex was added. Testing x is enough,
      // as the three axes are updated together.
      if (b[0] > b[3] || b[6] > b[9]) {
        continue;  // not both kinds on this body
      }
      compared++;
      for (int k = 0; k < 6; k++) {
        EXPECT_NEAR(b[k], b[6 + k], 0.01) << "body " << body << " bound " << k;
      }
    }
    // Makes sure that enough bodies had both kinds of mesh; otherwise the loop could skip them all
    // and pass.
    EXPECT_GE(compared, 6);
  }
}

// The upstream files name their meshes by package URL, found beside the
// file; those with massless frame links (zero inertia) are then refused by
// the compiler, the others load with the meshes of their copies.
TEST(URDFCorpus, UpstreamFilesFindTheirPackageMeshes) {
  if (!haveCorpus()) {
    GTEST_SKIP() << "no corpus at " << KIVARO_URDF_CORPUS;
  }
  const char* zeroInertia = "Error: error 'inertia must have positive eigenvalues'";
  const struct {
    const char* file;
    const char* error;  // start of the message; null: loads
    // Checked for files that load; the 0 beside a refused file is not used.
    int nmesh;
  } upstream[] = {
      {"ur5/ur5.urdf", zeroInertia, 0},
      {"panda/panda.urdf", zeroInertia, 0},
      {"kinova_gen3/kinova_gen3.urdf", zeroInertia, 0},
      {"solo12/solo12.urdf", nullptr, 10},
      {"double_pendulum/double_pendulum.urdf", nullptr, 3},
      {"h1/h1.urdf", nullptr, 21},
      {"cartpole/cartpole.urdf", nullptr, 0},
      {"turtlebot3_burger/turtlebot3_burger.urdf", nullptr, 0},
  };
  for (const auto& u : upstream) {
    char error[1000] = "";
    ModelPtr m(kx_loadXML(corpus(u.file).c_str(), nullptr, error, sizeof(error)));
    if (u.error) {
      EXPECT_FALSE(m) << u.file;
      // rfind from position 0 can match only at the start, so this tests for a prefix. The rest of
      // the message, with body name and line, is left open.
      EXPECT_EQ(std::string(error).rfind(u.error, 0), 0u) << u.file << ": " << error;
    } else {
      ASSERT_TRUE(m) << u.file << ": " << error;
      EXPECT_EQ(m->nmesh, u.nmesh) << u.file;
    }
  }
}

}  // namespace
