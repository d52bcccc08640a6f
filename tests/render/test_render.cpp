// Rendering in a real OpenGL context: the context and its assets, scene
// rendering and selection, overlays and pixel transfer. Image checks use
// tolerances: rasterisation details belong to the driver.
#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "fixtures/handlers.h"
#include "fp_traps.h"
#include "render/gl_fixture.h"
#include "render_internal.h"

namespace kxtest {

GLFWwindow* GLTest::window_ = nullptr;

kxModel* emptyModel(int ntex, int ntexdata, int ngeom) {
  kxModel* m = kx_makeModel(0, 0, 0, 0, 1, 0, ngeom, 0, 0, 0, 0, 0, 0, 0, 0, 0, ntex, ntexdata, 0,
                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  m->stat.extent = 2;
  return m;
}

Image renderImage(kxvScene* scn, const kxrContext* con, int w, int h) {
  Image im;
  im.w = w;
  im.h = h;
  im.rgb.resize(3 * w * h);
  im.depth.resize(w * h);
  const kxrRect vp = {0, 0, w, h};
  kxr_render(vp, scn, con);
  kxr_readPixels(im.rgb.data(), im.depth.data(), vp, con);
  return im;
}

namespace {

// A context for a model-less scene with a 64 x 64 offscreen buffer of the
// given samples, selected as the current buffer.
class Ctx {
 public:
  explicit Ctx(int samples = 0, int size = 64, int shadowsize = 0) {
    m = emptyModel();
    m->vis.global.offwidth = size;
    m->vis.global.offheight = size;
    m->vis.quality.offsamples = samples;
    m->vis.quality.shadowsize = shadowsize;
    kxr_defaultContext(&con);
    kxr_makeContext(m, &con, 100);
    kxr_setBuffer(kxFB_OFFSCREEN, &con);
  }
  ~Ctx() {
    kxr_freeContext(&con);
    kx_deleteModel(m);
  }
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;
  kxModel* m;
  kxrContext con;
};

class Render : public GLTest {};

TEST_F(Render, ContextFromModelHasEveryResource) {
  Ctx c(4);
  EXPECT_EQ(c.con.glewinitialized, 1);
  EXPECT_EQ(c.con.windowavailable, 1);
  EXPECT_EQ(c.con.windowdoublebuffer, 1);
  EXPECT_EQ(c.con.offwidth, 64);
  EXPECT_EQ(c.con.offsamples, 4);  // llvmpipe's maximum
  EXPECT_NE(c.con.offfbo_r, 0u);
  EXPECT_EQ(c.con.shadowfbo, 0u);  // shadowsize 0: no shadow map
  EXPECT_EQ(c.con.rangeplane, 1);
  EXPECT_EQ(c.con.rangebuiltin, 7);
  EXPECT_EQ(c.con.rangefont, 128);
  EXPECT_EQ(c.con.charheight, 13);
  EXPECT_EQ(c.con.charwidth[int('A')], 7);
  EXPECT_EQ(c.con.currentbuffer, kxFB_OFFSCREEN);
  EXPECT_EQ(kxr_getError(), 0);
  const kxrRect r = kxr_maxViewport(&c.con);
  EXPECT_EQ(r.width, 64);
  EXPECT_EQ(r.height, 64);

  // Without a model: an 800 x 600 single-sample buffer and the fonts only.
  kxrContext bare;
  kxr_defaultContext(&bare);
  kxr_makeContext(nullptr, &bare, 100);
  EXPECT_EQ(bare.offwidth, 800);
  EXPECT_EQ(bare.offheight, 600);
  EXPECT_EQ(bare.offsamples, 0);
  EXPECT_EQ(bare.offfbo_r, 0u);
  EXPECT_EQ(bare.basebuiltin, 0u);
  EXPECT_NE(bare.basefontbig, 0u);
  EXPECT_EQ(bare.currentbuffer, kxFB_WINDOW);
  kxr_freeContext(&bare);
}

TEST_F(Render, FreeKeepsGlewAndWindowFactsAndMakeDoesNotInitialiseAgain) {
  Ctx c;
  kxr_freeContext(&c.con);
  EXPECT_EQ(c.con.offfbo, 0u);
  EXPECT_EQ(c.con.basefontnormal, 0u);
  EXPECT_EQ(c.con.glewinitialized, 1);
  EXPECT_EQ(c.con.windowavailable, 1);
  EXPECT_EQ(c.con.windowdoublebuffer, 1);
  const int before = kxr_internal::glewInitCount();
  kxr_makeContext(c.m, &c.con, 100);
  EXPECT_EQ(kxr_internal::glewInitCount(), before);
  EXPECT_NE(c.con.offfbo, 0u);
}

TEST_F(Render, FontScaleSnapsToThreeSizes) {
  kxModel* m = emptyModel();
  struct Case {
    int scale, height;
  } cases[] = {{50, 13}, {124, 13}, {125, 20}, {130, 20}, {174, 20}, {175, 24}, {400, 24}};
  kxrContext con;
  kxr_defaultContext(&con);
  for (const Case& c : cases) {
    kxr_makeContext(m, &con, c.scale);
    EXPECT_EQ(con.charheight, c.height) << "fontscale " << c.scale;
  }
  EXPECT_EQ(con.charheightbig, 36);
  EXPECT_EQ(con.charwidthbig[int('x')], 18);
  kxr_freeContext(&con);
  kx_deleteModel(m);
}

TEST_F(Render, ContextErrors) {
  RecordingHandlers h;
  kxModel* m = emptyModel(101, 0);
  kxrContext con;
  kxr_defaultContext(&con);
  kxr_makeContext(m, &con, 100);
  ASSERT_EQ(h.errors().size(), 1u);
  EXPECT_EQ(h.errors()[0], "Maximum number of 100 textures exceeded");
  EXPECT_EQ(con.ntexture, 0);
  kxr_freeContext(&con);
  kx_deleteModel(m);

  m = emptyModel(1, 3);
  kxr_makeContext(m, &con, 100);
  h.errors().clear();
  kxr_uploadMesh(m, &con, 0);
  kxr_uploadHField(m, &con, -1);
  kxr_uploadTexture(m, &con, 1);
  EXPECT_EQ(h.errors(),
            (std::vector<std::string>{"Invalid mesh index 0", "Invalid height field index -1",
                                      "Invalid texture index 1"}));
  kxr_freeContext(&con);
  kx_deleteModel(m);

  // Neither a window nor an offscreen buffer.
  h.errors().clear();
  kxrContext none;
  kxr_defaultContext(&none);
  kxr_setBuffer(kxFB_OFFSCREEN, &none);
  EXPECT_EQ(h.errors(), std::vector<std::string>{"No OpenGL framebuffer available"});
}

TEST_F(Render, UploadedTexturesReadBackInFaceOrder) {
  // Texture 0: 2D 3 x 2; texture 1: a cube of six 2 x 2 faces; texture 2:
  // a cube whose one square image serves every face.
  const int n2d = 3 * 2 * 3, ncube = 6 * 2 * 2 * 3, nsingle = 2 * 2 * 3;
  kxModel* m = emptyModel(3, n2d + ncube + nsingle);
  const int type[3] = {kxTEXTURE_2D, kxTEXTURE_CUBE, kxTEXTURE_SKYBOX};
  const int w[3] = {3, 2, 2}, hgt[3] = {2, 12, 2}, adr[3] = {0, n2d, n2d + ncube};
  for (int i = 0; i < 3; i++) {
    m->tex_type[i] = type[i];
    m->tex_width[i] = w[i];
    m->tex_height[i] = hgt[i];
    m->tex_adr[i] = adr[i];
  }
  for (int i = 0; i < m->ntexdata; i++) {
    m->tex_rgb[i] = static_cast<kxByte>(7 * i + 3);
  }
  kxrContext con;
  kxr_defaultContext(&con);
  kxr_makeContext(m, &con, 100);
  ASSERT_EQ(con.ntexture, 3);
  EXPECT_EQ(con.texturetype[2], kxTEXTURE_SKYBOX);

  glActiveTexture(GL_TEXTURE1);
  std::vector<unsigned char> got(n2d);
  glBindTexture(GL_TEXTURE_2D, con.texture[0]);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, got.data());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), m->tex_rgb));
  for (int t = 1; t < 3; t++) {
    glBindTexture(GL_TEXTURE_CUBE_MAP, con.texture[t]);
    for (int f = 0; f < 6; f++) {
      std::vector<unsigned char> face(12);
      glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, 0, GL_RGB, GL_UNSIGNED_BYTE, face.data());
      const kxByte* want = m->tex_rgb + adr[t] + (t == 1 ? 12 * f : 0);
      EXPECT_TRUE(std::equal(face.begin(), face.end(), want)) << "texture " << t << " face " << f;
    }
  }
  glActiveTexture(GL_TEXTURE0);
  EXPECT_EQ(kxr_getError(), 0);
  kxr_freeContext(&con);
  kx_deleteModel(m);
}

// Polygons a display list emits (as triangles: the driver splits quads),
// from GL feedback with an identity
// transform onto a 2000-pixel viewport over [-1, 1]^2: the vertex count of
// each polygon and the x coordinates of all vertices to three decimals.
struct Feedback {
  std::vector<int> polygons;
  std::set<int> xs;
};

Feedback feedback(unsigned list) {
  std::vector<float> buf(8000000);
  glViewport(0, 0, 2000, 2000);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glDisable(GL_CULL_FACE);
  glFeedbackBuffer(static_cast<int>(buf.size()), GL_2D, buf.data());
  glRenderMode(GL_FEEDBACK);
  glCallList(list);
  const int n = glRenderMode(GL_RENDER);
  Feedback f;
  for (int i = 0; i < n;) {
    if (buf[i] == GL_POLYGON_TOKEN) {
      const int nv = static_cast<int>(buf[i + 1]);
      f.polygons.push_back(nv);
      for (int k = 0; k < nv; k++) {
        f.xs.insert(static_cast<int>(std::lround(buf[i + 2 + 2 * k] - 1000)));
      }
      i += 2 + 2 * nv;
    } else {
      i++;
    }
  }
  return f;
}

std::set<int> planeVertexX(unsigned list) {
  return feedback(list).xs;
}

TEST_F(Render, PlaneGridCellsLieSymmetricallyAboutTheOrigin) {
  // Half-sizes 1 and spacing 0.3: n = 2, borders at -1, -0.6, 0, 0.6, 1.
  // The second plane has spacing 1e-9, which is widened to at most 1000
  // cells a side instead of asking for 10^18 quads.
  kxModel* m = emptyModel(0, 0, 2);
  const kxNum size[2][3] = {{1, 1, 0.3}, {1, 0.5, 1e-9}};
  for (int i = 0; i < 2; i++) {
    m->geom_type[i] = kxGEOM_PLANE;
    std::copy(size[i], size[i] + 3, m->geom_size + 3 * i);
  }
  kxrContext con;
  kxr_defaultContext(&con);
  kxr_makeContext(m, &con, 100);
  ASSERT_EQ(con.rangeplane, 3);
  EXPECT_EQ(planeVertexX(con.baseplane + 1), (std::set<int>{-1000, -600, 0, 600, 1000}));
  EXPECT_EQ(planeVertexX(con.baseplane).size(), 5u);  // generic plane: 4 quads a side
  const std::set<int> fine = planeVertexX(con.baseplane + 2);
  EXPECT_GT(fine.size(), 100u);
  EXPECT_LE(fine.size(), 1003u);
  kxr_freeContext(&con);
  kx_deleteModel(m);
}

TEST_F(Render, MeshHullAndHeightFieldLists) {
  // A tetrahedron with its hull graph (V = 4, F = 4), and two height
  // fields: 3 x 3 samples and a single row, which has no cells.
  const int ngraph = 2 + 3 * 4 + 6 * 4;
  kxModel* m = kx_makeModel(0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 4, 4, ngraph, 2, 12, 0, 0, 0, 0, 0, 0,
                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const float vert[12] = {0, 0, 0, 0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f};
  const int face[12] = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
  std::copy(vert, vert + 12, m->mesh_vert);
  std::copy(vert, vert + 12, m->mesh_normal);
  std::copy(face, face + 12, m->mesh_face);
  m->mesh_vertnum[0] = 4;
  m->mesh_facenum[0] = 4;
  int* g = m->mesh_graph;
  g[0] = 4, g[1] = 4;
  for (int v = 0; v < 4; v++) {
    g[2 + v] = 4 * v;  // edge address
    g[6 + v] = v;      // vertex id
    for (int k = 0, e = 0; k < 4; k++) {
      if (k != v) {
        g[10 + 4 * v + e++] = k;
      }
    }
    g[10 + 4 * v + 3] = -1;
  }
  std::copy(face, face + 12, g + 2 + 12 + 12);
  const int nrow[2] = {3, 1}, ncol[2] = {3, 3}, adr[2] = {0, 9};
  for (int h = 0; h < 2; h++) {
    m->hfield_nrow[h] = nrow[h];
    m->hfield_ncol[h] = ncol[h];
    m->hfield_adr[h] = adr[h];
    const kxNum size[4] = {0.5, 0.5, 0.2, 0.1};
    std::copy(size, size + 4, m->hfield_size + 4 * h);
  }
  for (int i = 0; i < 12; i++) {
    m->hfield_data[i] = 0.1f * i;
  }
  kxrContext con;
  kxr_defaultContext(&con);
  kxr_makeContext(m, &con, 100);
  ASSERT_EQ(con.rangemesh, 2);
  ASSERT_EQ(con.rangehfield, 2);
  EXPECT_EQ(feedback(con.basemesh).polygons, std::vector<int>(4, 3));
  EXPECT_EQ(feedback(con.basemesh + 1).polygons, std::vector<int>(4, 3));
  // 2 (nrow - 1) (ncol - 1) triangles on top, 2 quads on each of four
  // walls and 4 x 4 on the bottom. A single row has walls along x only.
  EXPECT_EQ(feedback(con.basehfield).polygons.size(), 8u + 2 * (2 * 4 + 4 * 4));
  EXPECT_EQ(feedback(con.basehfield + 1).polygons.size(), 2u * (2 * 2 + 4 * 4));
  // Built-in shapes of 28 slices, 16 stacks, 4 quads a side, in
  // triangles: sphere 16 x 28 quads, tube 28 quads, box 6 x 4 x 4 quads.
  // (Lists that mix primitive types, the closed cylinder and the cone,
  // crash the software driver's feedback mode; the shape tests draw them.)
  const unsigned b = con.basebuiltin;
  EXPECT_EQ(feedback(b + kxr_internal::kSphere).polygons.size(), 2u * 16 * 28);
  EXPECT_EQ(feedback(b + kxr_internal::kSphereTop).polygons.size(), 2u * 8 * 28);
  EXPECT_EQ(feedback(b + kxr_internal::kCylinderOpen).polygons.size(), 2u * 28);
  EXPECT_EQ(feedback(b + kxr_internal::kBox).polygons.size(), 2u * 6 * 16);
  EXPECT_EQ(kxr_getError(), 0);
  kxr_freeContext(&con);
  kx_deleteModel(m);
}

TEST_F(Render, QualitySettingsFromAModelAreClamped) {
  struct Case {
    int slices, stacks, quads, shadowsize, samples;
  } cases[] = {{-5, 0, 0, -1, -3}, {1 << 30, 1 << 30, 1 << 30, 1 << 30, 1 << 30}};
  for (const Case& c : cases) {
    kxModel* m = emptyModel();
    m->vis.quality.numslices = c.slices;
    m->vis.quality.numstacks = c.stacks;
    m->vis.quality.numquads = c.quads;
    m->vis.quality.shadowsize = c.shadowsize;
    m->vis.quality.offsamples = c.samples;
    m->vis.global.offwidth = 1 << 30;
    m->vis.global.offheight = 64;
    kxrContext con;
    kxr_defaultContext(&con);
    kxr_makeContext(m, &con, 100);
    GLint maxsize = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxsize);
    EXPECT_EQ(con.offwidth, maxsize);
    EXPECT_GE(con.offsamples, 0);
    EXPECT_LE(con.offsamples, 4);
    EXPECT_GE(con.shadowsize, 0);
    EXPECT_LE(con.shadowsize, kxr_internal::kMaxShadowSize);
    // The box has between 1 and 256 quads a side: 6 faces of q^2 quads of
    // two triangles.
    const size_t nbox = feedback(con.basebuiltin + kxr_internal::kBox).polygons.size();
    EXPECT_TRUE(nbox == 12 || nbox == 12u * 256 * 256) << nbox;
    kxr_freeContext(&con);
    kx_deleteModel(m);
  }
}

TEST_F(Render, RedBoxLitByTheHeadlight) {
  Ctx c;
  TestScene s;
  s.add(kxGEOM_BOX, {0.5f, 0.5f, 0.5f}, {0, 0, 0}, {1, 0, 0, 1});
  s.headlight();
  const Image im = renderImage(&s.scn, &c.con, 64, 64);
  const unsigned char* p = im.at(32, 32);
  // Front face towards the eye: 0.7 diffuse + 0.1 ambient of red.
  EXPECT_NEAR(p[0], 0.8 * 255, 6);
  EXPECT_LT(p[1], 5);
  EXPECT_LT(p[2], 5);
  EXPECT_LT(im.depthAt(32, 32), 1.0f);
  for (int corner : {0, 63}) {
    const unsigned char* q = im.at(corner, corner);
    EXPECT_EQ(q[0] + q[1] + q[2], 0) << "corner " << corner;
    EXPECT_EQ(im.depthAt(corner, corner), 1.0f);
  }

  // Without lights only the global ambient 0.3 lights the colour.
  TestScene dark;
  dark.add(kxGEOM_BOX, {0.5f, 0.5f, 0.5f}, {0, 0, 0}, {1, 0.5f, 0.25f, 1});
  const Image im2 = renderImage(&dark.scn, &c.con, 64, 64);
  const unsigned char* d = im2.at(32, 32);
  EXPECT_NEAR(d[0], 0.3 * 255, 3);
  EXPECT_NEAR(d[1], 0.15 * 255, 3);
  EXPECT_NEAR(d[2], 0.075 * 255, 3);
}

TEST_F(Render, EveryShapeDrawsAtTheCentre) {
  Ctx c;
  const int types[] = {kxGEOM_SPHERE, kxGEOM_ELLIPSOID, kxGEOM_CAPSULE, kxGEOM_CYLINDER, kxGEOM_BOX,
                       kxGEOM_PLANE,  kxGEOM_ARROW,     kxGEOM_ARROW1,  kxGEOM_ARROW2};
  for (int type : types) {
    TestScene s;
    kxvGeom& g = s.add(type, {0.4f, 0.4f, 0.4f}, {0, 0, 0}, {0, 1, 0, 1});
    if (type == kxGEOM_PLANE || type >= kxGEOM_ARROW) {
      // Facing the eye: z axis along -y.
      const float mat[9] = {1, 0, 0, 0, 0, -1, 0, 1, 0};
      std::copy(mat, mat + 9, g.mat);
      if (type >= kxGEOM_ARROW) {
        g.pos[1] = 0.5f;  // start behind the centre, tip towards the eye
        g.size[0] = g.size[1] = 0.1f;
      }
    }
    s.headlight();
    const Image im = renderImage(&s.scn, &c.con, 64, 64);
    EXPECT_GT(im.at(32, 32)[1], 100) << "geom type " << type;
    EXPECT_EQ(im.at(0, 0)[1], 0) << "geom type " << type;
  }
}

TEST_F(Render, TexturesAndSkyboxColourTheImage) {
  kxtest::NoFpTraps no_traps;  // the OpenGL driver raises exceptions of its own
  // A green 2D texture on a white box, a blue cube texture on a white
  // sphere and a red sky, each a single colour.
  kxModel* m = emptyModel(3, 3 * (4 + 1 + 1));
  m->vis.global.offwidth = m->vis.global.offheight = 64;
  const int type[3] = {kxTEXTURE_2D, kxTEXTURE_CUBE, kxTEXTURE_SKYBOX};
  const int w[3] = {2, 1, 1}, adr[3] = {0, 12, 15};
  const kxByte rgb[3][3] = {{0, 255, 0}, {0, 0, 255}, {255, 0, 0}};
  for (int t = 0; t < 3; t++) {
    m->tex_type[t] = type[t];
    m->tex_width[t] = m->tex_height[t] = w[t];
    m->tex_adr[t] = adr[t];
    for (int p = 0; p < w[t] * w[t]; p++) {
      std::copy(rgb[t], rgb[t] + 3, m->tex_rgb + adr[t] + 3 * p);
    }
  }
  kxrContext con;
  kxr_defaultContext(&con);
  kxr_makeContext(m, &con, 100);
  kxr_setBuffer(kxFB_OFFSCREEN, &con);
  TestScene s;
  s.scn.flags[kxRND_SKYBOX] = 1;
  s.add(kxGEOM_BOX, {0.3f, 0.3f, 0.3f}, {-0.6f, 0, 0}, {1, 1, 1, 1}).texid = 0;
  s.add(kxGEOM_SPHERE, {0.3f, 0.3f, 0.3f}, {0.6f, 0, 0}, {1, 1, 1, 1}).texid = 1;
  s.scn.geoms[0].texrepeat[0] = s.scn.geoms[0].texrepeat[1] = 1;
  s.headlight();
  const Image im = renderImage(&s.scn, &con, 64, 64);
  const unsigned char *box = im.at(19, 32), *ball = im.at(45, 32), *sky = im.at(2, 60);
  EXPECT_TRUE(box[1] > 150 && box[0] < 10 && box[2] < 10)
      << int(box[0]) << " " << int(box[1]) << " " << int(box[2]);
  EXPECT_TRUE(ball[2] > 150 && ball[0] < 10 && ball[1] < 10)
      << int(ball[0]) << " " << int(ball[1]) << " " << int(ball[2]);
  EXPECT_TRUE(sky[0] > 250 && sky[1] < 5 && sky[2] < 5)
      << int(sky[0]) << " " << int(sky[1]) << " " << int(sky[2]);
  EXPECT_EQ(kxr_getError(), 0);
  kxr_freeContext(&con);
  kx_deleteModel(m);
}

TEST_F(Render, TransparencyStartsBelowAlpha0995) {
  Ctx c;
  TestScene s;
  s.add(kxGEOM_SPHERE, {0.2f, 0.2f, 0.2f}, {-0.5f, 0, 0}, {1, 1, 1, 0.995f});
  s.add(kxGEOM_SPHERE, {0.2f, 0.2f, 0.2f}, {0.5f, 0, 0}, {1, 1, 1, 0.994f});
  s.add(kxGEOM_SPHERE, {0.2f, 0.2f, 0.2f}, {0.5f, 2, 0}, {1, 1, 1, 0.5f});
  s.headlight();
  renderImage(&s.scn, &c.con, 64, 64);
  EXPECT_EQ(s.scn.geoms[0].transparent, 0);
  EXPECT_EQ(s.scn.geoms[1].transparent, 1);
  EXPECT_EQ(s.scn.geoms[2].transparent, 1);
  // Sorted by distance minus bounding radius, nearest first.
  EXPECT_EQ(s.scn.geomorder[0], 1);
  EXPECT_EQ(s.scn.geomorder[1], 2);
  EXPECT_NEAR(s.scn.geoms[1].camdist, std::sqrt(0.25f + 9) - 1, 1e-5);

  // A plane seen from below is transparent, far behind everything else.
  TestScene p;
  kxvGeom& g = p.add(kxGEOM_PLANE, {1, 1, 0}, {0, 0, 0}, {1, 1, 1, 1});
  const float mat[9] = {1, 0, 0, 0, 0, 1, 0, -1, 0};  // z axis along +y, away from the eye
  std::copy(mat, mat + 9, g.mat);
  p.headlight();
  renderImage(&p.scn, &c.con, 64, 64);
  EXPECT_EQ(p.scn.geoms[0].transparent, 1);
  EXPECT_EQ(p.scn.geoms[0].camdist, 1e10f);
}

// A horizontal mirror under a red sphere, seen from above; a second mirror
// beside it.
void mirrorScene(TestScene& s, bool reflect) {
  s.scn.flags[kxRND_REFLECTION] = reflect;
  for (kxvGLCamera& cam : s.scn.camera) {
    cam.pos[2] = 2;
    cam.forward[1] = 0.832f, cam.forward[2] = -0.555f;
    cam.up[1] = 0.555f, cam.up[2] = 0.832f;
  }
  kxvGeom& m1 = s.add(kxGEOM_PLANE, {1, 2, 0}, {0, 0, -0.5f}, {0.1f, 0.1f, 0.1f, 1});
  m1.reflectance = 1;
  kxvGeom& m2 = s.add(kxGEOM_PLANE, {1, 2, 0}, {2.5f, 0, -0.5f}, {0.1f, 0.1f, 0.1f, 1});
  m2.reflectance = 0.5f;
  s.add(kxGEOM_SPHERE, {0.3f, 0.3f, 0.3f}, {0, 0, 0}, {1, 0, 0, 1});
  s.headlight();
}

TEST_F(Render, OnlyTheFirstMirrorReflects) {
  Ctx c;
  for (bool reflect : {false, true}) {
    TestScene s;
    mirrorScene(s, reflect);
    const Image im = renderImage(&s.scn, &c.con, 64, 64);
    EXPECT_EQ(s.scn.geoms[0].reflectance, 1);
    EXPECT_EQ(s.scn.geoms[1].reflectance, 0);
    EXPECT_EQ(s.scn.geoms[2].reflectance, 0);
    // Red pixels on the mirror below the sphere's image: the reflection.
    int red = 0;
    for (int y = 0; y < 20; y++) {
      for (int x = 20; x < 44; x++) {
        const unsigned char* q = im.at(x, y);
        red += q[0] > 80 && q[0] > 2 * q[1] + 20;
      }
    }
    if (reflect) {
      EXPECT_GT(red, 10);
    } else {
      EXPECT_EQ(red, 0);
    }
  }
}

TEST_F(Render, GradientBackgroundWithoutASkybox) {
  Ctx c;
  TestScene empty;
  empty.scn.flags[kxRND_SKYBOX] = 1;
  const Image im = renderImage(&empty.scn, &c.con, 64, 64);
  // The eye looks along the horizon: light grey there, the neutral ground
  // grey below (the lowest rays are 26 degrees down), greyish blue above.
  const unsigned char *mid = im.at(32, 32), *low = im.at(32, 0), *high = im.at(32, 63);
  const int horizon[3] = {199, 204, 212}, ground[3] = {117, 117, 122};
  for (int k = 0; k < 3; k++) {
    EXPECT_NEAR(mid[k], horizon[k], 4) << k;
    EXPECT_NEAR(low[k], ground[k], 3) << k;
  }
  EXPECT_LT(high[0], mid[0] - 40);
  EXPECT_GT(high[2] - high[0], mid[2] - mid[0] + 10);
  // Left and right alike: the gradient follows elevation only.
  for (int k = 0; k < 3; k++) {
    EXPECT_NEAR(im.at(0, 40)[k], im.at(63, 40)[k], 1) << k;
  }
  // Nothing drawn in depth.
  EXPECT_EQ(im.depthAt(32, 32), 1.0f);

  // The mirror shows its own colour and the reflection, never the
  // background behind it: with and without the reflection, the mirror's
  // pixels are those drawn on black.
  for (bool reflect : {false, true}) {
    Image back[2];
    for (int sky = 0; sky < 2; sky++) {
      TestScene s;
      mirrorScene(s, reflect);
      s.scn.flags[kxRND_SKYBOX] = sky;
      back[sky] = renderImage(&s.scn, &c.con, 64, 64);
    }
    int mirror = 0;
    for (int y = 0; y < 64; y++) {
      for (int x = 0; x < 64; x++) {
        if (back[0].depthAt(x, y) < 1) {
          mirror++;
          for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(back[0].at(x, y)[k], back[1].at(x, y)[k], 2) << x << " " << y;
          }
        }
      }
    }
    EXPECT_GT(mirror, 500);
  }
}

TEST_F(Render, ReflectionIsSkippedWithoutStencilBits) {
  kxtest::NoFpTraps no_traps;  // the OpenGL driver raises exceptions of its own
  // A window without stencil and no offscreen buffer: the stencil test
  // would pass everywhere and the reflection would cover the viewport.
  glfwWindowHint(GLFW_STENCIL_BITS, 0);
  GLFWwindow* bare = glfwCreateWindow(64, 64, "no stencil", nullptr, nullptr);
  glfwWindowHint(GLFW_STENCIL_BITS, 8);
  ASSERT_NE(bare, nullptr);
  glfwMakeContextCurrent(bare);
  GLint bits = -1;
  glGetIntegerv(GL_STENCIL_BITS, &bits);
  if (bits == 0) {
    kxModel* m = emptyModel();
    m->vis.global.offwidth = 0;
    kxrContext con;
    kxr_defaultContext(&con);
    kxr_makeContext(m, &con, 100);
    EXPECT_EQ(con.offfbo, 0u);
    EXPECT_EQ(con.currentbuffer, kxFB_WINDOW);
    Image im[2];
    for (int reflect = 0; reflect < 2; reflect++) {
      TestScene s;
      mirrorScene(s, reflect);
      im[reflect] = renderImage(&s.scn, &con, 64, 64);
    }
    int differ = 0;
    for (size_t i = 0; i < im[0].rgb.size(); i++) {
      differ += std::abs(im[0].rgb[i] - im[1].rgb[i]) > 2;
    }
    EXPECT_EQ(differ, 0);
    kxr_freeContext(&con);
    kx_deleteModel(m);
  }
  glfwMakeContextCurrent(window_);
  glfwDestroyWindow(bare);
  if (bits != 0) {
    GTEST_SKIP() << "no visual without stencil bits on this display";
  }
}

TEST_F(Render, MultisampledReadEqualsSingleSampleRender) {
  Ctx single(0), multi(4);
  TestScene s;
  s.add(kxGEOM_SPHERE, {0.6f, 0.6f, 0.6f}, {0, 0, 0}, {0.2f, 0.6f, 1, 1});
  s.headlight();
  kxr_setBuffer(kxFB_OFFSCREEN, &single.con);
  const Image a = renderImage(&s.scn, &single.con, 64, 64);
  kxr_setBuffer(kxFB_OFFSCREEN, &multi.con);
  const Image b = renderImage(&s.scn, &multi.con, 64, 64);
  // Edges differ by their antialiasing; the interior agrees closely.
  long sum = 0;
  int bad = 0;
  for (int i = 0; i < 3 * 64 * 64; i++) {
    const int d = std::abs(a.rgb[i] - b.rgb[i]);
    sum += d;
    bad += d > 8;
  }
  EXPECT_LT(sum / (3.0 * 64 * 64), 2.0);
  EXPECT_LT(bad, 3 * 64 * 4);  // at most the pixels along the outline
  EXPECT_NEAR(b.depthAt(32, 32), a.depthAt(32, 32), 1e-4);
}

TEST_F(Render, SelectFindsTheBoxAndItsFrontFace) {
  for (int samples : {0, 4}) {
    Ctx c(samples);
    TestScene s;
    s.add(kxGEOM_SPHERE, {0.1f, 0.1f, 0.1f}, {0, 0, 2}, {0, 0, 1, 1});  // out of view
    kxvGeom& deco = s.add(kxGEOM_SPHERE, {0.1f, 0.1f, 0.1f}, {-0.6f, -1, 0}, {0, 0, 1, 1});
    deco.category = kxCAT_DECOR;  // not selectable
    s.add(kxGEOM_BOX, {0.5f, 0.5f, 0.5f}, {0, 0, 0}, {1, 0, 0, 1});
    s.headlight();
    const kxrRect vp = {0, 0, 64, 64};
    kxNum pos[3], depth = 0;
    EXPECT_EQ(kxr_select(vp, &s.scn, &c.con, 32, 32, pos, &depth), 2) << samples;
    // The front face is the plane y = -0.5.
    EXPECT_NEAR(pos[1], -0.5, 2e-3) << samples;
    EXPECT_NEAR(pos[0], 0, 0.05);
    EXPECT_NEAR(pos[2], 0, 0.05);
    EXPECT_GT(depth, 0);
    EXPECT_LT(depth, 1);
    EXPECT_EQ(kxr_select(vp, &s.scn, &c.con, 2, 60, pos, &depth), -1) << samples;
    EXPECT_EQ(depth, 1);
    // The decoration covers its pixels but is not selected.
    int x = static_cast<int>(32 + 32 * (-0.6 / 2) / 0.05 * 0.1);
    EXPECT_EQ(kxr_select(vp, &s.scn, &c.con, x, 32, pos, nullptr), -1);
  }
}

TEST_F(Render, FrustumNearTooSmallIsAnError) {
  Ctx c;
  RecordingHandlers h;
  TestScene s;
  s.scn.camera[0].frustum_near = s.scn.camera[1].frustum_near = 0;
  kxr_render({0, 0, 64, 64}, &s.scn, &c.con);
  EXPECT_EQ(h.errors(), std::vector<std::string>{"kxvScene frustum_near too small in kxr_render"});
}

// The centre pixel of a model seen from straight above at distance 2.
std::vector<int> centreFromAbove(const std::string& xml) {
  char error[1000] = "";
  kxModel* m = kx_loadXML(nullptr, xml.c_str(), error, sizeof(error));
  EXPECT_NE(m, nullptr) << error;
  if (!m) {
    return {};
  }
  m->vis.global.offwidth = m->vis.global.offheight = 64;
  kxData* d = kx_makeData(m);
  kx_forward(m, d);
  kxrContext con;
  kxr_defaultContext(&con);
  kxr_makeContext(m, &con, 100);
  kxr_setBuffer(kxFB_OFFSCREEN, &con);
  EXPECT_NE(con.shadowfbo, 0u);
  kxvScene scn;
  kxv_makeScene(&scn, 20);
  kxvOption opt;
  kxv_defaultOption(&opt);
  kxvCamera cam;
  kxv_defaultCamera(&cam);
  cam.lookat[0] = cam.lookat[1] = cam.lookat[2] = 0;
  cam.distance = 2;
  cam.elevation = -90;
  kxv_updateScene(m, d, &opt, nullptr, &cam, kxCAT_ALL, &scn);
  scn.flags[kxRND_SKYBOX] = 0;
  const Image im = renderImage(&scn, &con, 64, 64);
  const unsigned char* p = im.at(32, 32);
  std::vector<int> rgb(p, p + 3);
  kxv_freeScene(&scn);
  kxr_freeContext(&con);
  kx_deleteData(d);
  kx_deleteModel(m);
  return rgb;
}

TEST_F(Render, TexturedHeightFieldLitLikeABoxOfItsColour) {
  // One light straight down that casts shadows, no headlight, no specular:
  // a top facing up shows its colour times (ambient 0.2 + diffuse 0.6).
  // The shadow pass adds the light's share, which the texture must
  // modulate as in the main pass: once it was added in the material's
  // white, and a green field looked nearly white.
  const std::string head =
      "<kivaro><visual><headlight active=\"0\"/></visual><asset>"
      "<hfield name=\"flat\" nrow=\"3\" ncol=\"3\" size=\"1 1 0.1 0.1\"/>"
      "<texture name=\"green\" type=\"2d\" builtin=\"checker\" width=\"8\" height=\"8\""
      " rgb1=\"0.25 0.45 0.2\" rgb2=\"0.25 0.45 0.2\"/>"
      "<material name=\"textured\" texture=\"green\" specular=\"0\"/>"
      "<material name=\"plain\" rgba=\"0.25 0.45 0.2 1\" specular=\"0\"/>"
      "</asset><worldbody>"
      "<light directional=\"true\" castshadow=\"true\" pos=\"0 0 3\" dir=\"0 0 -1\""
      " ambient=\"0.2 0.2 0.2\" diffuse=\"0.6 0.6 0.6\" specular=\"0 0 0\"/>";
  const std::string tail = "</worldbody></kivaro>";
  const std::vector<int> field = centreFromAbove(
      head + "<geom type=\"hfield\" hfield=\"flat\" material=\"textured\"/>" + tail);
  const std::vector<int> box = centreFromAbove(
      head + "<geom type=\"box\" size=\"1 1 0.1\" pos=\"0 0 -0.1\" material=\"textured\"/>" + tail);
  const std::vector<int> plain = centreFromAbove(
      head + "<geom type=\"box\" size=\"1 1 0.1\" pos=\"0 0 -0.1\" material=\"plain\"/>" + tail);
  ASSERT_EQ(field.size(), 3u);
  ASSERT_EQ(box.size(), 3u);
  ASSERT_EQ(plain.size(), 3u);
  const double colour[3] = {0.25, 0.45, 0.2};
  for (int k = 0; k < 3; k++) {
    EXPECT_NEAR(plain[k], 0.8 * colour[k] * 255, 3) << k;
    EXPECT_NEAR(field[k], plain[k], 2) << k;
    EXPECT_NEAR(box[k], plain[k], 2) << k;
  }
}

TEST_F(Render, ShadowsDarkenTheFloorBehindABox) {
  Ctx c(0, 64, 256);
  ASSERT_NE(c.con.shadowfbo, 0u);
  for (bool shadow : {false, true}) {
    TestScene s;
    s.scn.flags[kxRND_SHADOW] = shadow;
    // A wall facing the eye at y = 1, a box in front of it, a spot light
    // near the eye casting the box's shadow onto the wall.
    kxvGeom& wall = s.add(kxGEOM_PLANE, {3, 3, 0}, {0, 1, 0}, {1, 1, 1, 1});
    const float mat[9] = {1, 0, 0, 0, 0, -1, 0, 1, 0};
    std::copy(mat, mat + 9, wall.mat);
    s.add(kxGEOM_BOX, {0.2f, 0.2f, 0.2f}, {0, 0, 0}, {1, 1, 1, 1});
    kxvLight& l = s.scn.lights[s.scn.nlight++];
    std::memset(&l, 0, sizeof(l));
    const float lpos[3] = {0.6f, -2, 0}, ldir[3] = {-0.2f, 1, 0};
    std::copy(lpos, lpos + 3, l.pos);
    std::copy(ldir, ldir + 3, l.dir);
    for (int k = 0; k < 3; k++) {
      l.diffuse[k] = 0.8f;
    }
    l.attenuation[0] = 1;
    l.cutoff = 45;
    l.castshadow = 1;
    const Image im = renderImage(&s.scn, &c.con, 64, 64);
    // The box's shadow falls left of it on the wall; the right side is lit.
    int lit = 0, dark = 0;
    for (int x = 2; x < 62; x++) {
      lit += im.at(x, 50)[0] > 60;
      dark += im.at(x, 32)[0] < 30;
    }
    EXPECT_GT(lit, 30) << shadow;
    if (shadow) {
      EXPECT_GT(dark, 2);
    } else {
      EXPECT_EQ(dark, 0);
    }
  }
}

TEST_F(Render, SideBySideStereoIntoTheOffscreenBuffer) {
  Ctx c;
  TestScene s;
  s.scn.stereo = 1;  // quad-buffered is not available offscreen: side by side
  s.add(kxGEOM_SPHERE, {0.4f, 0.4f, 0.4f}, {0, 0, 0}, {1, 1, 1, 1});
  s.headlight();
  const Image im = renderImage(&s.scn, &c.con, 64, 64);
  // One sphere at the centre of each half; the centre line is background.
  EXPECT_GT(im.at(16, 32)[0], 100);
  EXPECT_GT(im.at(48, 32)[0], 100);
  EXPECT_EQ(im.at(32, 32)[0], 0);
  kxNum pos[3];
  EXPECT_EQ(kxr_select({0, 0, 64, 64}, &s.scn, &c.con, 48, 32, pos, nullptr), 0);
}

TEST_F(Render, LongAndNonAsciiLabelsAreSafe) {
  Ctx c;
  TestScene s;
  kxvGeom& a = s.add(kxGEOM_SPHERE, {0.2f, 0.2f, 0.2f}, {0, 0, 0}, {1, 1, 1, 1});
  std::memset(a.label, 'x', sizeof(a.label));  // not terminated
  kxvGeom& b = s.add(kxGEOM_LABEL, {0, 0, 0}, {0.5f, 0, 0}, {1, 1, 1, 1});
  std::strcpy(b.label, "caf\xc3\xa9 \x7f\x80\xff\x01");
  s.headlight();
  renderImage(&s.scn, &c.con, 64, 64);
  EXPECT_EQ(kxr_getError(), 0);

  char out[kxr_internal::kMaxText + 1];
  EXPECT_EQ(kxr_internal::sanitizeText(out, b.label), 10);
  EXPECT_STREQ(out, "caf?? ????");
  const std::string longtext(600, 'w');
  EXPECT_EQ(kxr_internal::sanitizeText(out, longtext.c_str()), 500);
  kxr_text(kxFONT_SHADOW, longtext.c_str(), &c.con, 0, 0.5f, 1, 1, 1);
  kxr_text(kxFONT_BIG, b.label, &c.con, 0, 0.5f, 1, 1, 1);
  kxr_overlay(kxFONT_NORMAL, kxGRID_TOPLEFT, {0, 0, 64, 64}, longtext.c_str(), b.label, &c.con);
  EXPECT_EQ(kxr_getError(), 0);
}

//---------------------------------- overlays and pixels -----------------------

Image readAll(const kxrContext* con, int w, int h) {
  Image im;
  im.w = w, im.h = h;
  im.rgb.resize(3 * w * h);
  kxr_readPixels(im.rgb.data(), nullptr, {0, 0, w, h}, con);
  return im;
}

// Bounding box of pixels with a non-zero channel: left, bottom, right, top.
std::vector<int> litBox(const Image& im, int channel) {
  std::vector<int> b = {im.w, im.h, -1, -1};
  for (int y = 0; y < im.h; y++) {
    for (int x = 0; x < im.w; x++) {
      if (im.at(x, y)[channel]) {
        b[0] = std::min(b[0], x), b[1] = std::min(b[1], y);
        b[2] = std::max(b[2], x), b[3] = std::max(b[3], y);
      }
    }
  }
  return b;
}

void clear() {
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

TEST_F(Render, RectangleFillsExactlyItsRectangle) {
  Ctx c(4);
  clear();
  kxr_rectangle({10, 20, 30, 15}, 1, 0, 0, 1);
  const Image im = readAll(&c.con, 64, 64);
  EXPECT_EQ(litBox(im, 0), (std::vector<int>{10, 20, 39, 34}));
  int n = 0;
  for (int i = 0; i < 64 * 64; i++) {
    n += im.rgb[3 * i] == 255;
  }
  EXPECT_EQ(n, 30 * 15);
}

TEST_F(Render, OverlayBoxSitsAtTheCorner) {
  Ctx c(0, 640, 0);
  const kxrRect vp = {0, 0, 640, 480};
  const char* text = "Hello";
  const int W = 5 * c.con.charwidth[int('H')], H = c.con.charheight;  // fixed-width font
  struct Case {
    int gridpos, x, y;  // expected box corner
  } cases[] = {{kxGRID_TOPLEFT, 5, 480 - (H + 5) - 6},
               {kxGRID_TOPRIGHT, 640 - (W + 13) - 6, 480 - (H + 5) - 6},
               {kxGRID_BOTTOMLEFT, 5, 5},
               {kxGRID_BOTTOMRIGHT, 640 - (W + 13) - 6, 5}};
  for (const Case& k : cases) {
    clear();
    kxr_overlay(kxFONT_NORMAL, k.gridpos, vp, text, nullptr, &c.con);
    Image im;
    im.w = 640, im.h = 480;
    im.rgb.resize(3 * 640 * 480);
    kxr_readPixels(im.rgb.data(), nullptr, vp, &c.con);
    // The box is black at half alpha: only the white text shows, inside it.
    const std::vector<int> b = litBox(im, 0);
    EXPECT_GE(b[0], k.x + 3) << k.gridpos;
    EXPECT_LE(b[2], k.x + W + 12) << k.gridpos;
    EXPECT_GE(b[1], k.y) << k.gridpos;
    EXPECT_LE(b[3], k.y + H + 4) << k.gridpos;
    EXPECT_LT(b[0], k.x + 6) << k.gridpos;  // 'H' starts at the left margin
  }
  // Over a white background the box shows as half grey of its exact size.
  glClearColor(1, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  kxr_overlay(kxFONT_NORMAL, kxGRID_TOPLEFT, vp, "", nullptr, &c.con);
  Image im;
  im.w = 640, im.h = 480;
  im.rgb.resize(3 * 640 * 480);
  kxr_readPixels(im.rgb.data(), nullptr, vp, &c.con);
  int x0 = 640, x1 = -1, ytop = -1, ybot = 480;
  for (int y = 0; y < 480; y++) {
    for (int x = 0; x < 640; x++) {
      if (im.at(x, y)[1] < 200) {
        x0 = std::min(x0, x), x1 = std::max(x1, x), ytop = std::max(ytop, y),
        ybot = std::min(ybot, y);
      }
    }
  }
  EXPECT_EQ(x0, 5);
  EXPECT_EQ(x1, 5 + 13 - 1);
  EXPECT_EQ(ytop, 480 - 6 - 1);
  EXPECT_EQ(ybot, 480 - 6 - (H + 5));
}

TEST_F(Render, LinesDrawAFrameAndThePlot) {
  Ctx c;
  const float rgb[3] = {0, 1, 0};
  for (int np : {1, 2}) {
    clear();
    const int npoint[1] = {np};
    const kxNum data[4] = {0, 0, 1, 1};
    kxr_lines({0, 0, 64, 64}, 1, rgb, npoint, data);
    const Image im = readAll(&c.con, 64, 64);
    // Grey frame at the border (0.5 blended at 0.5 over black), darkened
    // to 0.3 of that inside; green only for a real line.
    EXPECT_NEAR(im.at(0, 0)[0], 64, 2);
    EXPECT_NEAR(im.at(10, 50)[0], 19, 2);
    int green = 0;
    for (int i = 0; i < 64 * 64; i++) {
      green += im.rgb[3 * i + 1] > 200;
    }
    if (np == 1) {
      EXPECT_EQ(green, 0);
    } else {
      EXPECT_GT(green, 60);
    }
  }
}

TEST_F(Render, PixelsRoundTripAndBlitBetweenBuffers) {
  Ctx c(4);
  std::vector<unsigned char> rgb(3 * 16 * 8);
  for (size_t i = 0; i < rgb.size(); i++) {
    rgb[i] = static_cast<unsigned char>(i * 5);
  }
  clear();
  kxr_drawPixels(rgb.data(), nullptr, {4, 4, 16, 8}, &c.con);
  std::vector<unsigned char> back(rgb.size());
  kxr_readPixels(back.data(), nullptr, {4, 4, 16, 8}, &c.con);
  EXPECT_EQ(back, rgb);

  // Offscreen to window and back to another place offscreen.
  kxr_blitBuffer({4, 4, 16, 8}, {0, 0, 16, 8}, 1, 0, &c.con);
  kxr_setBuffer(kxFB_WINDOW, &c.con);
  std::vector<unsigned char> win(rgb.size());
  kxr_readPixels(win.data(), nullptr, {0, 0, 16, 8}, &c.con);
  EXPECT_EQ(win, rgb);
  kxr_blitBuffer({0, 0, 16, 8}, {30, 30, 16, 8}, 1, 0, &c.con);
  kxr_setBuffer(kxFB_OFFSCREEN, &c.con);
  kxr_readPixels(back.data(), nullptr, {30, 30, 16, 8}, &c.con);
  EXPECT_EQ(back, rgb);
  EXPECT_EQ(kxr_getError(), 0);
  kxr_finish();
}

}  // namespace
}  // namespace kxtest
