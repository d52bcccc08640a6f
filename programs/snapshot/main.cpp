// kivaro-snapshot: renders a model offscreen and writes the image as a PNG.
//
//   kivaro-snapshot model.kxb out.png [--time T] [--size WxH]
//                   [--camera NAME|free] [--azimuth A --elevation E --distance D]
//
// It needs an X display for its OpenGL context (a hidden window; Xvfb
// serves on machines without a screen) and draws nothing on it.
#include <GLFW/glfw3.h>
#include <lodepng.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/load.h"
#include "kivaro.h"

namespace {

const char kUsage[] =
    "usage: kivaro-snapshot model.kxb out.png [--time T] [--size WxH]\n"
    "                       [--camera NAME|free] [--azimuth A --elevation E --distance D]\n";

struct Options {
  std::string model, out, camera = "free";
  double time = 0;
  int width = 640, height = 480;
  bool azimuth_set = false, elevation_set = false, distance_set = false;
  double azimuth = 0, elevation = 0, distance = 0;
};

bool parseNumber(const char* s, double* v) {
  char* end = nullptr;
  *v = std::strtod(s, &end);
  return end != s && *end == 0;
}

// Returns an error text, empty on success.
std::string parse(int argc, char** argv, Options* o) {
  std::vector<std::string> pos;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (a.rfind("--", 0) != 0) {
      pos.push_back(a);
      continue;
    }
    if (i + 1 >= argc) {
      return "missing value after " + a;
    }
    const char* v = argv[++i];
    double x = 0;
    if (a == "--time") {
      if (!parseNumber(v, &o->time) || o->time < 0) {
        return "bad --time '" + std::string(v) + "'";
      }
    } else if (a == "--size") {
      int w = 0, h = 0;
      char tail = 0;
      if (std::sscanf(v, "%dx%d%c", &w, &h, &tail) != 2 || w < 1 || h < 1 || w > 8192 || h > 8192) {
        return "bad --size '" + std::string(v) + "' (expected WxH, 1 to 8192 each)";
      }
      o->width = w, o->height = h;
    } else if (a == "--camera") {
      o->camera = v;
    } else if (a == "--azimuth" || a == "--elevation" || a == "--distance") {
      if (!parseNumber(v, &x)) {
        return "bad " + a + " '" + std::string(v) + "'";
      }
      if (a == "--azimuth") {
        o->azimuth = x, o->azimuth_set = true;
      } else if (a == "--elevation") {
        o->elevation = x, o->elevation_set = true;
      } else {
        if (x <= 0) {
          return "bad --distance '" + std::string(v) + "' (must be positive)";
        }
        o->distance = x, o->distance_set = true;
      }
    } else {
      return "unknown option " + a;
    }
  }
  if (pos.size() != 2) {
    return "expected a model file and an output file";
  }
  o->model = pos[0];
  o->out = pos[1];
  return "";
}

int fail(const std::string& msg) {
  std::fprintf(stderr, "kivaro-snapshot: %s\n", msg.c_str());
  return 1;
}

// Steps the simulation from its initial state until its clock reaches t,
// then recomputes the positions and contacts of the final state for drawing.
// A model with no time step draws its initial state, and a simulation that
// was reset after a bad value draws the reset state.
void simulate(const kxModel* m, kxData* d, double t) {
  if (m->opt.timestep > 0) {
    // A bad-value reset sets the clock back to 0: stop there rather than
    // start over.
    while (d->time < t) {
      const double before = d->time;
      kx_step(m, d);
      if (d->time <= before) {
        break;
      }
    }
  }
  kx_forward(m, d);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const std::string err = parse(argc, argv, &o);
  if (!err.empty()) {
    std::fprintf(stderr, "kivaro-snapshot: %s\n%s", err.c_str(), kUsage);
    return 2;
  }
  kxu_user_error = kxprog::exitOnError;
  std::string lerr;
  kxModel* m = kxprog::loadModel(o.model, &lerr);
  if (!m) {
    return fail(lerr);
  }
  kxData* d = kx_makeData(m);
  simulate(m, d, o.time);

  kxvCamera cam;
  kxv_defaultCamera(&cam);
  if (o.camera == "free") {
    for (int k = 0; k < 3; k++) {
      cam.lookat[k] = m->stat.center[k];
    }
    cam.distance = 2 * m->stat.extent;
    cam.elevation = -20;
  } else {
    const int id = kx_name2id(m, kxOBJ_CAMERA, o.camera.c_str());
    if (id < 0) {
      return fail("no camera named '" + o.camera + "' in the model");
    }
    cam.type = kxCAMERA_FIXED;
    cam.fixedcamid = id;
  }
  if (o.azimuth_set)
    cam.azimuth = o.azimuth;
  if (o.elevation_set)
    cam.elevation = o.elevation;
  if (o.distance_set)
    cam.distance = o.distance;

  if (!glfwInit()) {
    return fail("could not initialise GLFW (is there an X display? try xvfb-run)");
  }
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_STENCIL_BITS, 8);
  GLFWwindow* window = glfwCreateWindow(64, 64, "kivaro-snapshot", nullptr, nullptr);
  if (!window) {
    glfwTerminate();
    return fail("could not create an OpenGL context");
  }
  glfwMakeContextCurrent(window);

  m->vis.global.offwidth = o.width;
  m->vis.global.offheight = o.height;
  kxrContext con;
  kxr_defaultContext(&con);
  kxr_makeContext(m, &con, 100);
  kxr_setBuffer(kxFB_OFFSCREEN, &con);
  if (con.offwidth != o.width || con.offheight != o.height) {
    return fail("the OpenGL implementation cannot render " + std::to_string(o.width) + "x" +
                std::to_string(o.height));
  }

  kxvOption opt;
  kxv_defaultOption(&opt);
  kxvPerturb pert;
  kxv_defaultPerturb(&pert);
  kxvScene scn;
  kxv_makeScene(&scn, 2000);
  scn.flags[kxRND_SHADOW] = 1;
  scn.flags[kxRND_REFLECTION] = 1;
  scn.flags[kxRND_SKYBOX] = 1;
  kxv_updateScene(m, d, &opt, &pert, &cam, kxCAT_ALL, &scn);
  const kxrRect vp = {0, 0, o.width, o.height};
  kxr_render(vp, &scn, &con);
  std::vector<unsigned char> rgb(3 * static_cast<size_t>(o.width) * o.height);
  kxr_readPixels(rgb.data(), nullptr, vp, &con);

  // OpenGL rows run bottom up, PNG rows top down.
  std::vector<unsigned char> png(rgb.size());
  const size_t row = 3 * static_cast<size_t>(o.width);
  for (int y = 0; y < o.height; y++) {
    std::memcpy(png.data() + row * y, rgb.data() + row * (o.height - 1 - y), row);
  }
  const unsigned perr = lodepng_encode24_file(
      o.out.c_str(), png.data(), static_cast<unsigned>(o.width), static_cast<unsigned>(o.height));

  kxv_freeScene(&scn);
  kxr_freeContext(&con);
  glfwDestroyWindow(window);
  glfwTerminate();
  kx_deleteData(d);
  kx_deleteModel(m);
  if (perr) {
    return fail("could not write '" + o.out + "': " + lodepng_error_text(perr));
  }
  return 0;
}
