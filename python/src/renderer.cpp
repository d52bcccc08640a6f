// Offscreen images through the engine's renderer: a hidden GLFW window
// gives the OpenGL context (an X display is needed: Xvfb on a headless
// machine), the rendering context's offscreen buffer receives the scene.
// Images come back top row first: colour (H, W, 3) uint8, depth (H, W)
// float32 window depth in 0..1, and segmentation (H, W, 2) int32 of
// (object type, object id) from the selection drawing, -1 for background.
#include <GLFW/glfw3.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <string>
#include <vector>

#include "bindings.h"
#include "engine_calls.h"
#include "kivaro.h"

namespace kxpy {

namespace {

// GLFW hands its callback no user pointer, so the last message is kept here for the constructor to
// append to its exceptions.
std::string glfw_error;

void onGlfwError(int, const char* description) {
  glfw_error = description ? description : "";
}

// Rows of a bottom-first image of rowbytes, flipped into dst.
void flipRows(unsigned char* dst, const unsigned char* src, int height, std::size_t rowbytes) {
  // Row 0 of dst comes from row height - 1 of src: with 240 rows, 0 takes 239 and 239 takes 0. The
  // two buffers must not overlap, as the rows are copied with memcpy and not swapped.
  for (int y = 0; y < height; y++) {
    std::memcpy(dst + rowbytes * y, src + rowbytes * (height - 1 - y), rowbytes);
  }
}

// Owns a window with its OpenGL context, a rendering context and a scene, all tied to one model.
// Each drawing method first calls prepare, then rebuilds the scene from the data, draws, and reads
// the result back. A non-null window_ marks the renderer as open; after close the drawing methods
// raise ValueError.
class Renderer {
 public:
  Renderer(py::object model, int width, int height, int samples, int maxgeom)
      : model_(model), m_(model.cast<Model&>().m), width_(width), height_(height) {
    if (width < 1 || height < 1) {
      throw py::value_error("width and height must be positive");
    }
    // GLFW is initialised once per process. After a failed attempt this stays false, so the next
    // Renderer tries again.
    static bool initialised = false;
    // Set before glfwInit, which GLFW permits, so that the reason for a failed initialisation is
    // caught as well.
    glfwSetErrorCallback(onGlfwError);
    if (!initialised) {
      if (!glfwInit()) {
        throw EngineError{"could not initialise GLFW (is there an X display? try xvfb-run): " +
                          glfw_error};
      }
      initialised = true;
    }
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_STENCIL_BITS, 8);
    // The window's size has no bearing on the images, because the scene is drawn to the offscreen
    // buffer sized below.
    window_ = glfwCreateWindow(64, 64, "kivaro140", nullptr, nullptr);
    if (!window_) {
      throw EngineError{"could not create an OpenGL context: " + glfw_error};
    }
    // OpenGL calls act on the current context, so this has to precede kxr_makeContext.
    glfwMakeContextCurrent(window_);

    // The offscreen buffer takes its size from the model's visual record.
    kxModel* m = model.cast<Model&>().m;
    // The requested size and samples are put into the shared model only while the context is made.
    // The saved record goes back on both the normal and the failing path, so the user's model
    // keeps its own values.
    const kxVisual saved = m->vis;
    m->vis.global.offwidth = width;
    m->vis.global.offheight = height;
    // A negative count leaves the model's own offsamples in force; 0 asks for no multisampling.
    if (samples >= 0) {
      m->vis.quality.offsamples = samples;
    }
    kxr_defaultContext(&con_);
    kxv_makeScene(&scn_, maxgeom);
    try {
      call([&] {
        kxr_makeContext(m, &con_, 100);
        kxr_setBuffer(kxFB_OFFSCREEN, &con_);
      });
    } catch (...) {
      m->vis = saved;
      release();
      throw;
    }
    m->vis = saved;
    // Compares what was really allocated with the request, since the drawing and reading methods
    // use a viewport of exactly width by height.
    if (con_.offwidth != width || con_.offheight != height) {
      release();
      throw EngineError{"the OpenGL implementation cannot render " + std::to_string(width) + "x" +
                        std::to_string(height)};
    }
    kxv_defaultOption(&opt_);
    kxv_defaultCamera(&cam_);
    // A free camera looking at the model's centre from a distance that
    // shows its extent.
    for (int i = 0; i < 3; i++) {
      cam_.lookat[i] = m_->stat.center[i];
    }
    // An extent of 0.5 gives a distance of 1. A zero or negative extent falls back to 2, so the
    // camera does not start on the point it looks at.
    cam_.distance = m_->stat.extent > 0 ? 2 * m_->stat.extent : 2;
    cam_.elevation = -20;
  }

  ~Renderer() { release(); }

  // Changes only the camera type and fixed id. The free view's lookat, distance and angles survive
  // the use of a fixed camera and return with None.
  void setCamera(py::object camera) {
    if (camera.is_none()) {
      cam_.type = kxCAMERA_FREE;
      return;
    }
    int id = -1;
    if (py::isinstance<py::str>(camera)) {
      const std::string name = camera.cast<std::string>();
      id = kx_name2id(m_, kxOBJ_CAMERA, name.c_str());
      if (id < 0) {
        throw py::value_error("no camera named '" + name + "'");
      }
    } else {
      id = camera.cast<int>();
      // With 2 cameras, ids 0 and 1 pass. Negative ids are refused and do not count from the end
      // as in Python indexing.
      if (id < 0 || id >= m_->ncam) {
        throw py::value_error("camera " + std::to_string(id) + " is not among the " +
                              std::to_string(m_->ncam) + " cameras");
      }
    }
    cam_.type = kxCAMERA_FIXED;
    cam_.fixedcamid = id;
  }

  void freeCamera(py::object lookat, kxNum distance, kxNum azimuth, kxNum elevation) {
    cam_.type = kxCAMERA_FREE;
    if (!lookat.is_none()) {
      auto v = lookat.cast<std::vector<kxNum>>();
      if (v.size() != 3) {
        throw py::value_error("lookat must have 3 elements");
      }
      std::copy(v.begin(), v.end(), cam_.lookat);
    }
    // Only lookat can be left unchanged. The other three are overwritten on each call, so from
    // Python free_camera(distance=3) also puts azimuth and elevation back to their defaults of 90
    // and -20.
    cam_.distance = distance;
    cam_.azimuth = azimuth;
    cam_.elevation = elevation;
  }

  py::object render(Data& data, py::object camera, bool depth) {
    kxData* d = prepare(data, camera);
    py::array_t<unsigned char> rgb({height_, width_, 3});
    py::array_t<float> z({height_, width_});
    // The engine fills these bottom row first, and flipRows then copies them into the numpy
    // arrays. A 320x240 image takes 3 * 76800 = 230400 bytes.
    std::vector<unsigned char> raw(3 * pixels());
    std::vector<float> rawz(depth ? pixels() : 0);
    call([&] {
      kxv_updateScene(m_, d, &opt_, nullptr, &cam_, kxCAT_ALL, &scn_);
      kxr_render(viewport(), &scn_, &con_);
      // A null depth pointer skips the depth readout; rawz is empty in that case.
      kxr_readPixels(raw.data(), depth ? rawz.data() : nullptr, viewport(), &con_);
    });
    flipRows(rgb.mutable_data(), raw.data(), height_, 3 * static_cast<std::size_t>(width_));
    if (!depth) {
      return rgb;
    }
    // The depth rows are moved as plain bytes, 4 per pixel for a float, so the values arrive
    // unchanged.
    flipRows(reinterpret_cast<unsigned char*>(z.mutable_data()),
             reinterpret_cast<const unsigned char*>(rawz.data()), height_,
             sizeof(float) * static_cast<std::size_t>(width_));
    return py::make_tuple(rgb, z);
  }

  // The selection drawing colours each scene geom by its index + 1; the
  // buffer is read back whole. Exact without multisampling (samples=0),
  // else pixels on edges blend.
  py::array segmentation(Data& data, py::object camera) {
    kxData* d = prepare(data, camera);
    std::vector<unsigned char> raw(3 * pixels());
    std::vector<int> type, id;
    call([&] {
      kxv_updateScene(m_, d, &opt_, nullptr, &cam_, kxCAT_ALL, &scn_);
      kxNum pos[3];
      // Called for the drawing it leaves in the buffer. The picked point (0, 0), pos and the
      // returned index are not used.
      kxr_select(viewport(), &scn_, &con_, 0, 0, pos, nullptr);
      kxr_readPixels(raw.data(), nullptr, viewport(), &con_);
    });
    py::array_t<int> seg({height_, width_, 2});
    int* out = seg.mutable_data();
    for (int y = 0; y < height_; y++) {
      const unsigned char* row =
          raw.data() + 3 * static_cast<std::size_t>(width_) * (height_ - 1 - y);
      for (int x = 0; x < width_; x++) {
        const unsigned char* p = row + 3 * x;
        // Red is the low byte. Scene geom 299 is drawn as 300, that is (44, 1, 0), and decodes as
        // 256 + 44 - 1 = 299. Black gives -1, the background.
        const int index = (p[2] << 16) + (p[1] << 8) + p[0] - 1;
        int* o = out + 2 * (static_cast<std::size_t>(y) * width_ + x);
        // The upper bound protects the lookup in geoms from colours that match no geom, such as a
        // bright background or a blended edge.
        if (index >= 0 && index < scn_.ngeom) {
          o[0] = scn_.geoms[index].objtype;
          o[1] = scn_.geoms[index].objid;
        } else {
          o[0] = o[1] = -1;
        }
      }
    }
    return seg;
  }

  // Scene geom under pixel (x, y) from the top left: (objtype, objid, pos),
  // (-1, -1, None) for background.
  py::tuple select(Data& data, int x, int y, py::object camera) {
    kxData* d = prepare(data, camera);
    kxNum pos[3] = {0, 0, 0};
    const int index = call([&] {
      kxv_updateScene(m_, d, &opt_, nullptr, &cam_, kxCAT_ALL, &scn_);
      // Callers count y from the top while the engine counts from the bottom: with height 240, y =
      // 0 becomes 239.
      return kxr_select(viewport(), &scn_, &con_, x, height_ - 1 - y, pos, nullptr);
    });
    if (index < 0 || index >= scn_.ngeom) {
      return py::make_tuple(-1, -1, py::none());
    }
    // The hit point is copied into a new array, since pos is a local.
    py::array_t<kxNum> p(3);
    std::copy(pos, pos + 3, p.mutable_data());
    return py::make_tuple(scn_.geoms[index].objtype, scn_.geoms[index].objid, p);
  }

  void close() { release(); }
  int width() const { return width_; }
  int height() const { return height_; }
  // Reads the context's own count, as the constructor argument may have been -1.
  int samples() const { return con_.offsamples; }

 private:
  // The cast comes before the product, so a large image is not multiplied in int.
  std::size_t pixels() const { return static_cast<std::size_t>(width_) * height_; }
  kxrRect viewport() const { return kxrRect{0, 0, width_, height_}; }

  // Common start of each drawing call. The camera is set anew every time, so a fixed camera chosen
  // for one image does not carry over to the next.
  kxData* prepare(Data& data, py::object camera) {
    if (!window_) {
      throw py::value_error("the renderer is closed");
    }
    kxData* d = dataOf(model_.cast<Model&>(), data);
    setCamera(camera);
    // Another Renderer may have made its own context current since the last call.
    glfwMakeContextCurrent(window_);
    return d;
  }

  // Serves close, the destructor and the failing constructor paths. Clearing window_ makes a
  // second call do nothing, so close followed by destruction frees everything once. It relies on
  // con_ and scn_ being set up whenever window_ is set.
  void release() {
    if (!window_) {
      return;
    }
    // The context must be current while its OpenGL objects are freed, and is detached before the
    // window that carries it is destroyed.
    glfwMakeContextCurrent(window_);
    kxr_freeContext(&con_);
    kxv_freeScene(&scn_);
    glfwMakeContextCurrent(nullptr);
    glfwDestroyWindow(window_);
    window_ = nullptr;
  }

  // Holds the Python model so that the raw pointer m_ stays valid for the renderer's lifetime.
  py::object model_;
  const kxModel* m_;
  int width_, height_;
  GLFWwindow* window_ = nullptr;
  kxrContext con_;
  kxvScene scn_;
  kxvOption opt_;
  kxvCamera cam_;
};

}  // namespace

void bindRenderer(py::module_& mod) {
  // The defaults live only here, as the C++ methods declare none. maxgeom is the capacity the
  // scene is created with and cannot be changed afterwards.
  py::class_<Renderer>(mod, "Renderer",
                       "Offscreen images of a model's data objects (one thread at a time).")
      .def(py::init<py::object, int, int, int, int>(), py::arg("model"), py::arg("width") = 320,
           py::arg("height") = 240, py::arg("samples") = -1, py::arg("maxgeom") = 2000,
           "samples: multisamples of the offscreen buffer, -1 for the model's value.")
      .def("render", &Renderer::render, py::arg("data"), py::arg("camera") = py::none(),
           py::arg("depth") = false,
           "Colour image (H, W, 3) uint8, with depth=True also the depth (H, W) float32.")
      .def("segmentation", &Renderer::segmentation, py::arg("data"), py::arg("camera") = py::none(),
           "(H, W, 2) int32 of (object type, object id) per pixel, -1 for background.")
      .def("select", &Renderer::select, py::arg("data"), py::arg("x"), py::arg("y"),
           py::arg("camera") = py::none())
      .def("free_camera", &Renderer::freeCamera, py::arg("lookat") = py::none(),
           py::arg("distance") = 2.0, py::arg("azimuth") = 90.0, py::arg("elevation") = -20.0,
           "Use the free camera with this view.")
      .def("close", &Renderer::close)
      .def_property_readonly("width", &Renderer::width)
      .def_property_readonly("height", &Renderer::height)
      .def_property_readonly("samples", &Renderer::samples);
}

}  // namespace kxpy
