// The messages of broken model files of the kinds users write: each names
// its file, the element and line, what was expected, the valid values of a
// short list and the nearest valid name. The files are in
// tests/data/xml/broken.
#include <gtest/gtest.h>

#include <string>

#include "compiler/nearest_name.h"
#include "kivaro.h"
#include "xml/xml_test_util.h"

namespace {

std::string brokenDir() {
  const std::string file = __FILE__;
  return file.substr(0, file.rfind('/')) + "/../data/xml/broken/";
}

TEST(LoadErrors, BrokenFiles) {
  const std::string dir = brokenDir();
  struct Case {
    const char* file;
    std::string message;  // without the last line, "File '<path>'"
  };
  const Case cases[] = {
      {"missing_include.xml",
       "XML Error: Include error: cannot open file '" + dir +
           "parts/arm.xml': no such file\nElement 'include', line 3, column 5\n"},
      {"notes.txt",
       "XML parse error at line 1, column 1:\nNot a model file: text before the first element: "
       "'A two-link arm, hinge at the shoulder an...'\n"},
      {"empty.xml", "XML parse error at line 2, column 1:\nNot a model file: it is empty\n"},
      {"arm.kxb",
       "XML parse error at line 1, column 5:\nNot a model file: binary data (byte 4 is not text); "
       "a binary model is loaded with kx_loadModel\n"},
      {"joint_type.xml",
       "XML Error: invalid keyword: 'revolute'\nAttribute 'type' takes one of: free, ball, slide, "
       "hinge\nElement 'joint', line 4, column 7\n"},
      {"angle_unit.xml",
       "XML Error: invalid keyword: 'degrees'\nAttribute 'angle' takes one of: radian, degree\n"
       "Did you mean 'degree'?\nElement 'compiler', line 2, column 3\n"},
      {"attribute_name.xml",
       "XML Error: Schema violation: unrecognized attribute: 'typ'\nDid you mean 'type'?\n\n"
       "Element 'geom', line 4, column 7\n"},
      {"element_name.xml",
       "XML Error: Schema violation: unrecognized element\nDid you mean 'joint'?\n"
       "Valid elements: inertial, joint, geom, site, camera, light, body\n\n"
       "Element 'jiont', line 4, column 7\n"},
      {"class_name.xml",
       "XML Error: unknown default class\nNo default element has class 'lnik'\n"
       "Did you mean 'link'?\nValid classes: main, link\nElement 'geom', line 9, column 7\n"},
      {"joint_name.xml",
       "Error: unknown transmission target 'sholder' for actuator id = 0\n"
       "Did you mean 'shoulder'?\nObject name = , id = 0, line = 9, column = 5\n"},
      {"mesh_name.xml",
       "Error: mesh 'wheels' not found in geom 0\nDid you mean 'wheel'?\n"
       "Object name = , id = 0, line = 7, column = 7\n"},
      {"sensor_object.xml",
       "Error: unrecognized name of sensorized object in sensor '' (id = 0)\n"
       "Did you mean 'hip'?\nObject name = , id = 0, line = 9, column = 5\n"},
      {"number_count.xml",
       "XML Error: attribute 'pos' does not have enough data\nExpected 3 numbers, found 2: '0 1'\n"
       "Element 'body', line 3, column 5\n"},
      {"timestep.xml",
       "XML Error: timestep must be greater than 0, not 0\nElement 'option', line 2, column 3\n"},
      // An element of an included file is named with that file.
      {"nested_include.xml",
       "XML Error: attribute 'rgba' does not have enough data\nExpected 4 numbers, found 3: "
       "'0.5 0.5 0.5'\nElement 'geom', line 4, column 5 of included file '" +
           dir + "parts/leg.xml'\n"},
      {"nested_compile.xml",
       "Error: fromto requires capsule or cylinder in geom '' (id = 1)\nObject name = , id = 1, "
       "line = 3, column = 5 of included file '" +
           dir + "parts/foot.xml'\n"},
      {"urdf_link.urdf",
       "XML Error: URDF joint parent or child missing\nJoint 'elbow': child link 'fore_arm' is not "
       "defined\nDid you mean 'forearm'?\nValid links: base, upper_arm, forearm\n"
       "Element 'joint', line 9, column 3\n"},
      {"urdf_joint_type.urdf",
       "XML Error: unknown URDF joint type 'revolut'\nJoint 'shoulder': valid types are revolute, "
       "continuous, prismatic, fixed, floating, planar\nDid you mean 'revolute'?\n"
       "Element 'joint', line 4, column 3\n"},
      {"urdf_inertia.urdf",
       "Error: error 'inertia must have positive eigenvalues' in inertia alternative\n"
       "Object name = upper_arm, id = 2, line = 3, column = 3\n"},
  };
  for (const Case& c : cases) {
    const std::string path = dir + c.file;
    char error[1000] = "unchanged";
    kxtest::ModelPtr m(kx_loadXML(path.c_str(), nullptr, error, sizeof(error)));
    EXPECT_FALSE(m) << c.file;
    EXPECT_EQ(error, c.message + "File '" + path + "'\n") << c.file;
  }
}

TEST(LoadErrors, NearestName) {
  struct Case {
    const char* name;
    const char* candidate;
    int distance;
    bool close;
  };
  const Case cases[] = {
      {"degrees", "degree", 1, true},     // a letter too many
      {"nmae", "name", 1, true},          // two neighbours swapped
      {"Pos", "pos", 0, true},            // case alone
      {"sholder", "shoulder", 1, true},   // a letter missing
      {"shouldre", "shoulder", 1, true},  // swapped at the end
      {"b", "a", 1, false},               // nothing of a one-letter name is left
      {"revolute", "hinge", 7, false},    // an unrelated word
      {"cyl", "cylinder", 5, false},      // an abbreviation is not a typo
      {"forarm", "fore_arm", 2, true},    // two edits in eight letters
      {"abcdefghijklmnop", "abcdefghijklmnopqrst", 4, false},  // never more than three
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kxEditDistance(c.name, c.candidate), c.distance) << c.name;
    EXPECT_EQ(kxEditDistance(c.candidate, c.name), c.distance) << c.name;
    kxNearestName nearest(c.name);
    nearest.Offer(c.candidate);
    EXPECT_EQ(nearest.Best(), c.close ? c.candidate : "") << c.name;
  }
  // The closest candidate wins, the first of equals, never the name itself.
  kxNearestName nearest("hinj");
  for (const char* n : {"hinj", "ball", "hing", "hinge"}) {
    nearest.Offer(n);
  }
  EXPECT_EQ(nearest.Best(), "hing");
  EXPECT_EQ(nearest.Hint(), "Did you mean 'hing'?");
}

}  // namespace
