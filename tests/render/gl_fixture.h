// A real OpenGL context for the renderer's tests: a hidden GLFW window
// (double-buffered, 8 stencil bits) on the X display, which the test
// driver starts under Xvfb; plus a scene of hand-placed geoms seen by a
// camera on the -y axis looking at the origin.
#ifndef KIVARO_TESTS_RENDER_GL_FIXTURE_H_
#define KIVARO_TESTS_RENDER_GL_FIXTURE_H_

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kivaro.h"

namespace kxtest {

class GLTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(glfwInit()) << "no X display: run the GL tests under Xvfb";
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_STENCIL_BITS, 8);
    glfwWindowHint(GLFW_DEPTH_BITS, 24);
    window_ = glfwCreateWindow(128, 128, "kivaro140 tests", nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    glfwMakeContextCurrent(window_);
  }
  static void TearDownTestSuite() {
    glfwDestroyWindow(window_);
    glfwTerminate();
  }
  static GLFWwindow* window_;
};

// A model with no bodies but the world, whose visual settings the tests
// change before making a context.
kxModel* emptyModel(int ntex = 0, int ntexdata = 0, int ngeom = 0);

// A scene with room for n geoms, eyes at (0, -3, 0) looking along +y with
// z up, a vertical field of view of about 53 degrees.
class TestScene {
 public:
  explicit TestScene(int n = 20) {
    kxv_makeScene(&scn, n);
    for (kxvGLCamera& c : scn.camera) {
      const float pos[3] = {0, -3, 0}, fwd[3] = {0, 1, 0}, up[3] = {0, 0, 1};
      std::memcpy(c.pos, pos, sizeof(pos));
      std::memcpy(c.forward, fwd, sizeof(fwd));
      std::memcpy(c.up, up, sizeof(up));
      c.frustum_center = 0;
      c.frustum_bottom = -0.05f;
      c.frustum_top = 0.05f;
      c.frustum_near = 0.1f;
      c.frustum_far = 10;
    }
    // The hand-placed scenes are drawn on black, which their pixel checks
    // rely on; the background test turns the gradient on.
    scn.flags[kxRND_SKYBOX] = 0;
  }
  ~TestScene() { kxv_freeScene(&scn); }
  TestScene(const TestScene&) = delete;
  TestScene& operator=(const TestScene&) = delete;

  // Appends a geom at pos with identity orientation.
  kxvGeom& add(int type, std::vector<float> size, std::vector<float> pos, std::vector<float> rgba) {
    kxvGeom& g = scn.geoms[scn.ngeom++];
    std::memset(&g, 0, sizeof(g));
    g.type = type;
    g.dataid = -1;
    g.texid = -1;
    g.category = kxCAT_STATIC;
    g.objtype = kxOBJ_GEOM;
    for (int k = 0; k < 3; k++) {
      g.size[k] = size[k];
      g.pos[k] = pos[k];
    }
    for (int k = 0; k < 4; k++) {
      g.rgba[k] = rgba[k];
    }
    g.mat[0] = g.mat[4] = g.mat[8] = 1;
    g.rbound = 1;
    return g;
  }

  // The headlight of the default visual settings.
  void headlight(float diffuse = 0.7f, float ambient = 0.1f) {
    kxvLight& l = scn.lights[scn.nlight++];
    std::memset(&l, 0, sizeof(l));
    l.headlight = 1;
    l.directional = 1;
    for (int k = 0; k < 3; k++) {
      l.diffuse[k] = diffuse;
      l.ambient[k] = ambient;
    }
  }

  kxvScene scn;
};

// Render into the context's current buffer and read the viewport back.
struct Image {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
  std::vector<float> depth;
  const unsigned char* at(int x, int y) const { return rgb.data() + 3 * (y * w + x); }
  float depthAt(int x, int y) const { return depth[y * w + x]; }
};
Image renderImage(kxvScene* scn, const kxrContext* con, int w, int h);

}  // namespace kxtest

#endif  // KIVARO_TESTS_RENDER_GL_FIXTURE_H_
