// kivaro-view: an interactive window on a simulation.
//
//   kivaro-view [--ground[=Z]] [--test-frames N] MODEL
//
// Mouse: left drag rotates the free camera, right drag moves it (shift:
// horizontally), scroll or middle drag zooms. Double-click selects the body
// under the cursor (on the background: clears). Control + left drag turns
// the selected body, control + right drag pulls it (a spring force, or its
// pose while paused). Keys: space pause, backspace reset, right arrow one
// step while paused, F1 help, F2 info, F3 sensor and timer plots, the
// render and visual flag
// shortcuts of kxRNDSTRING and kxVISSTRING (with shift for the visual
// flags), escape quits.
//
// --test-frames N runs N frames with scripted mouse input through the same
// handlers as real input, then closes: the test hook for headless checks.
#include <GLFW/glfw3.h>
#include <getopt.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/load.h"
#include "common/pacer.h"
#include "common/view.h"
#include "kivaro.h"
#include "plots.h"

namespace {

const char kUsage[] =
    "usage: kivaro-view [options] MODEL\n"
    "\n"
    "An interactive window on the simulation of MODEL (a model file, robot\n"
    "description or .kxb binary model), paced to the wall clock. Options:\n"
    "  --ground[=Z]      draw a ground plane at height Z (default 0) when the\n"
    "                    model has no plane; it is drawn only, nothing collides\n"
    "  --test-frames N   run N frames of scripted input in a hidden window,\n"
    "                    then print a summary and close (for headless checks)\n"
    "  --help            this text\n"
    "\n"
    "F1 lists the mouse and keys. Exit status: 0 on success, 1 when the model\n"
    "cannot be loaded or no window can be made, 2 for bad arguments.\n";

struct Viewer {
  kxModel* m = nullptr;
  kxData* d = nullptr;
  kxvScene scn;
  kxvCamera cam;
  kxvOption opt;
  kxvPerturb pert;
  kxrContext con;
  GLFWwindow* window = nullptr;

  bool paused = false, help = false, info = true, plots = false, step_once = false;
  bool ground = false;
  double groundz = 0;
  kxprog::Pacer pacer;
  kxprog::Plots history;
  bool left = false, right = false, middle = false, shift = false, control = false;
  double lastx = 0, lasty = 0, lastclick = -1;
  double rtf = 1;
  int frames = 0;
  int selections = 0;  // double-clicks that selected a body
};

// Advances the simulation by one time step, with the perturbation applied:
// a pose perturbation moves a mocap body, a force perturbation writes the
// selected body's xfrc_applied.
void step(Viewer& v) {
  kxu_zero(v.d->xfrc_applied, 6 * v.m->nbody);
  kxv_applyPerturbPose(v.m, v.d, &v.pert, 0);
  kxv_applyPerturbForce(v.m, v.d, &v.pert);
  kx_step(v.m, v.d);
}

void resetSim(Viewer& v) {
  kx_resetData(v.m, v.d);
  kx_forward(v.m, v.d);
  v.pert.active = 0;
  v.pacer.resync();
  v.history.clear();
}

// The body under window pixel (x, y) (GLFW: origin top left), 0 for none.
int selectBody(Viewer& v, double x, double y) {
  int w = 0, h = 0;
  glfwGetFramebufferSize(v.window, &w, &h);
  int ww = 0, wh = 0;
  glfwGetWindowSize(v.window, &ww, &wh);
  const double sx = ww ? static_cast<double>(w) / ww : 1, sy = wh ? static_cast<double>(h) / wh : 1;
  kxNum pos[3];
  const kxrRect vp = {0, 0, w, h};
  const int g = kxr_select(vp, &v.scn, &v.con, static_cast<int>(x * sx),
                           static_cast<int>((wh - y) * sy), pos, nullptr);
  if (g < 0 || v.scn.geoms[g].objtype != kxOBJ_GEOM) {
    return 0;
  }
  const int body = v.m->geom_bodyid[v.scn.geoms[g].objid];
  if (body > 0) {
    // Selection point in the body frame.
    kxNum dif[3];
    kxu_sub3(dif, pos, v.d->xpos + 3 * body);
    kxu_rotVecMatT(v.pert.localpos, dif, v.d->xmat + 9 * body);
  }
  return body;
}

//---------------------------------- input -------------------------------------

Viewer* of(GLFWwindow* w) {
  return static_cast<Viewer*>(glfwGetWindowUserPointer(w));
}

void onKey(GLFWwindow* w, int key, int, int act, int mods) {
  Viewer& v = *of(w);
  if (act == GLFW_RELEASE) {
    return;
  }
  switch (key) {
    case GLFW_KEY_ESCAPE:
      glfwSetWindowShouldClose(w, 1);
      return;
    case GLFW_KEY_SPACE:
      v.paused = !v.paused;
      v.pacer.resync();
      return;
    case GLFW_KEY_BACKSPACE:
      resetSim(v);
      return;
    case GLFW_KEY_RIGHT:
      v.step_once = v.paused;
      return;
    case GLFW_KEY_F1:
      v.help = !v.help;
      return;
    case GLFW_KEY_F2:
      v.info = !v.info;
      return;
    case GLFW_KEY_F3:
      v.plots = !v.plots;
      return;
    default:
      break;
  }
  if (key < GLFW_KEY_A || key > GLFW_KEY_Z) {
    return;
  }
  const char c = static_cast<char>('A' + key - GLFW_KEY_A);
  if (mods & GLFW_MOD_SHIFT) {
    for (int i = 0; i < kxNVISFLAG; i++) {
      if (kxVISSTRING[i][2][0] == c) {
        v.opt.flags[i] = !v.opt.flags[i];
      }
    }
  } else {
    for (int i = 0; i < kxNRNDFLAG; i++) {
      if (kxRNDSTRING[i][2][0] == c) {
        v.scn.flags[i] = !v.scn.flags[i];
      }
    }
  }
}

void onButton(GLFWwindow* w, int button, int act, int mods) {
  Viewer& v = *of(w);
  const bool down = act == GLFW_PRESS;
  v.shift = mods & GLFW_MOD_SHIFT;
  v.control = mods & GLFW_MOD_CONTROL;
  if (button == GLFW_MOUSE_BUTTON_LEFT)
    v.left = down;
  if (button == GLFW_MOUSE_BUTTON_RIGHT)
    v.right = down;
  if (button == GLFW_MOUSE_BUTTON_MIDDLE)
    v.middle = down;
  // The position of the last cursor event, not a fresh query: scripted
  // input moves it through onMove as GLFW does before every button event.

  if (down && button == GLFW_MOUSE_BUTTON_LEFT) {
    const double now = glfwGetTime();
    if (v.lastclick >= 0 && now - v.lastclick < 0.3) {
      v.pert.select = selectBody(v, v.lastx, v.lasty);
      v.pert.active = 0;
      v.selections += v.pert.select > 0;
      v.lastclick = -1;
      return;
    }
    v.lastclick = now;
  }
  // Control + drag starts a perturbation of the selected body.
  if (down && v.control && v.pert.select > 0) {
    v.pert.active = button == GLFW_MOUSE_BUTTON_RIGHT ? kxPERT_TRANSLATE : kxPERT_ROTATE;
    kxv_initPerturb(v.m, v.d, &v.scn, &v.pert);
  }
  if (!down) {
    v.pert.active = 0;
  }
}

void onMove(GLFWwindow* w, double x, double y) {
  Viewer& v = *of(w);
  if (!v.left && !v.right && !v.middle) {
    v.lastx = x, v.lasty = y;
    return;
  }
  int ww = 0, wh = 0;
  glfwGetWindowSize(w, &ww, &wh);
  const kxNum dx = (x - v.lastx) / (wh ? wh : 1), dy = (y - v.lasty) / (wh ? wh : 1);
  v.lastx = x, v.lasty = y;
  int action = kxMOUSE_ZOOM;
  if (v.right) {
    action = v.shift ? kxMOUSE_MOVE_H : kxMOUSE_MOVE_V;
  } else if (v.left) {
    action = v.shift ? kxMOUSE_ROTATE_H : kxMOUSE_ROTATE_V;
  }
  if (v.pert.active) {
    kxv_movePerturb(v.m, v.d, action, dx, dy, &v.scn, &v.pert);
  } else {
    kxv_moveCamera(v.m, action, dx, dy, &v.scn, &v.cam);
  }
}

void onScroll(GLFWwindow* w, double, double yoff) {
  Viewer& v = *of(w);
  kxv_moveCamera(v.m, kxMOUSE_ZOOM, 0, -0.05 * yoff, &v.scn, &v.cam);
}

//---------------------------------- drawing -----------------------------------

const char kHelp[] =
    "Rotate\nMove\nZoom\nSelect\nPerturb\nPause\nReset\nStep\nFlags\nVisual\nHelp, info, "
    "plots\nQuit";
const char kHelpKeys[] =
    "left drag\nright drag\nscroll\ndouble-click\ncontrol drag\nspace\nbackspace\nright arrow\n"
    "S W R G K\nshift + letter\nF1, F2, F3\nescape";

void render(Viewer& v) {
  int w = 0, h = 0;
  glfwGetFramebufferSize(v.window, &w, &h);
  const kxrRect vp = {0, 0, w, h};
  kxv_updateScene(v.m, v.d, &v.opt, &v.pert, &v.cam, kxCAT_ALL, &v.scn);
  if (v.ground) {
    kxprog::addGround(v.m, &v.scn, v.groundz);
  }
  kxr_render(vp, &v.scn, &v.con);
  if (v.plots) {
    v.history.draw(v.m, vp, &v.con);
  }
  if (v.info) {
    char values[200];
    std::snprintf(values, sizeof(values), "%.3f s%s\n%.2f\n%d\n%d", v.d->time,
                  v.paused ? " (paused)" : "", v.rtf, v.d->ncon, v.d->solver_iter);
    kxr_overlay(kxFONT_NORMAL, kxGRID_BOTTOMLEFT, vp, "Time\nReal-time factor\nContacts\nSolver",
                values, &v.con);
  }
  if (v.help) {
    kxr_overlay(kxFONT_NORMAL, kxGRID_TOPLEFT, vp, kHelp, kHelpKeys, &v.con);
  } else {
    kxr_overlay(kxFONT_NORMAL, kxGRID_TOPRIGHT, vp, "F1 help", nullptr, &v.con);
  }
}

// Scripted input for frame f of the test hook, through the real handlers:
// rotate, zoom, pan, a double-click, a control drag, pause,
// a step, reset and flag toggles.
void scripted(Viewer& v, int f) {
  int ww = 0, wh = 0;
  glfwGetWindowSize(v.window, &ww, &wh);
  const double cx = ww / 2.0, cy = wh / 2.0;
  GLFWwindow* w = v.window;
  switch (f % 50) {
    case 1:
      // A double-click above the centre, before the camera moves: the
      // look-at point of a standing figure can lie between its legs.
      onMove(w, cx, cy - 0.15 * wh);
      for (int k = 0; k < 2; k++) {
        onButton(w, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
        onButton(w, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
      }
      break;
    case 2:
      onButton(w, GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, GLFW_MOD_CONTROL);
      break;
    case 3:
    case 4:
    case 5:
      onMove(w, cx + 4 * (f % 50), cy);
      break;
    case 6:
      onButton(w, GLFW_MOUSE_BUTTON_RIGHT, GLFW_RELEASE, 0);
      break;
    case 10:
      onMove(w, cx, cy);
      onButton(w, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
      break;
    case 11:
    case 12:
    case 13:
      onMove(w, cx + 10 * (f % 50 - 10), cy + 3 * (f % 50 - 10));
      break;
    case 14:
      onButton(w, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
      break;
    case 15:
      onScroll(w, 0, 1);
      break;
    case 16:
      onButton(w, GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, GLFW_MOD_SHIFT);
      onMove(w, cx + 5, cy - 5);
      onButton(w, GLFW_MOUSE_BUTTON_RIGHT, GLFW_RELEASE, 0);
      break;
    case 20:
      onKey(w, GLFW_KEY_SPACE, 0, GLFW_PRESS, 0);
      onKey(w, GLFW_KEY_RIGHT, 0, GLFW_PRESS, 0);
      onKey(w, GLFW_KEY_F1, 0, GLFW_PRESS, 0);
      onKey(w, GLFW_KEY_F3, 0, GLFW_PRESS, 0);
      onKey(w, GLFW_KEY_W, 0, GLFW_PRESS, 0);
      onKey(w, GLFW_KEY_J, 0, GLFW_PRESS, GLFW_MOD_SHIFT);
      break;
    case 22:
      // A pose perturbation while paused.
      onButton(w, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, GLFW_MOD_CONTROL);
      onMove(w, cx + 20, cy + 10);
      onButton(w, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
      break;
    case 30:
      onKey(w, GLFW_KEY_W, 0, GLFW_PRESS, 0);
      onKey(w, GLFW_KEY_BACKSPACE, 0, GLFW_PRESS, 0);
      onKey(w, GLFW_KEY_SPACE, 0, GLFW_PRESS, 0);
      break;
    default:
      break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  enum { kGround = 1, kTestFrames, kHelp };
  static const option kLong[] = {{"ground", optional_argument, nullptr, kGround},
                                 {"test-frames", required_argument, nullptr, kTestFrames},
                                 {"help", no_argument, nullptr, kHelp},
                                 {nullptr, 0, nullptr, 0}};
  long test_frames = -1;
  bool ground = false;
  double groundz = 0;
  opterr = 0;
  int index = -1;
  for (int c; (c = getopt_long(argc, argv, ":h", kLong, &index)) != -1; index = -1) {
    const std::string name =
        index >= 0 ? std::string("--") + kLong[index].name : std::string(argv[optind - 1]);
    std::string err;
    if (c == kHelp || c == 'h') {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (c == kTestFrames) {
      if (!kxprog::parseInt(optarg, 0, 10000000, &test_frames)) {
        err = "bad value '" + std::string(optarg) + "' for --test-frames (0 to 10000000)";
      }
    } else if (c == kGround) {
      ground = true;
      if (optarg && !kxprog::parseNumber(optarg, &groundz)) {
        err = "bad value '" + std::string(optarg) + "' for --ground (height in metres)";
      }
    } else if (c == ':') {
      err = "missing value after " + name;
    } else {
      err = "unknown option " + name;
    }
    if (!err.empty()) {
      std::fprintf(stderr, "kivaro-view: %s\n%s", err.c_str(), kUsage);
      return 2;
    }
  }
  if (argc - optind != 1) {
    std::fprintf(stderr, "kivaro-view: expected one model file\n%s", kUsage);
    return 2;
  }
  const std::string path = argv[optind];
  kxu_user_error = kxprog::exitOnError;
  Viewer v;
  std::string err;
  v.m = kxprog::loadModel(path, &err);
  if (!v.m) {
    std::fprintf(stderr, "kivaro-view: %s\n", err.c_str());
    return 1;
  }
  v.d = kx_makeData(v.m);
  resetSim(v);
  v.ground = ground && !kxprog::hasPlane(v.m);
  v.groundz = groundz;
  if (ground && !v.ground) {
    std::fprintf(stderr, "kivaro-view: the model has a plane; --ground adds none\n");
  }
  // Stage timers in microseconds for the timer plots.
  kxcb_time = [] {
    return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count());
  };

  if (!glfwInit()) {
    std::fprintf(stderr, "kivaro-view: could not initialise GLFW (no display?)\n");
    return 1;
  }
  glfwWindowHint(GLFW_SAMPLES, 4);
  glfwWindowHint(GLFW_STENCIL_BITS, 8);
  if (test_frames >= 0) {
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  }
  // The test hook's window is small: it only has to exercise every path.
  v.window = test_frames >= 0 ? glfwCreateWindow(320, 240, "kivaro-view", nullptr, nullptr)
                              : glfwCreateWindow(1000, 750, "kivaro-view", nullptr, nullptr);
  if (!v.window) {
    std::fprintf(stderr, "kivaro-view: could not create a window\n");
    glfwTerminate();
    return 1;
  }
  glfwMakeContextCurrent(v.window);
  glfwSwapInterval(test_frames >= 0 ? 0 : 1);
  glfwSetWindowUserPointer(v.window, &v);
  glfwSetKeyCallback(v.window, onKey);
  glfwSetMouseButtonCallback(v.window, onButton);
  glfwSetCursorPosCallback(v.window, onMove);
  glfwSetScrollCallback(v.window, onScroll);

  kxv_defaultOption(&v.opt);
  kxv_defaultPerturb(&v.pert);
  kxprog::defaultFreeCamera(v.m, &v.cam);
  kxv_makeScene(&v.scn, 5000);
  kxr_defaultContext(&v.con);
  kxr_makeContext(v.m, &v.con, 100);
  kxr_setBuffer(kxFB_WINDOW, &v.con);

  // Real time: the pacer gives each frame the whole steps that keep the
  // simulated clock at the wall clock (never ahead of it).
  const auto start = std::chrono::steady_clock::now();
  auto wallNow = [start] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  double rtf_wall = wallNow(), rtf_sim = v.d->time;
  double simulated = 0;  // simulated seconds over the whole run
  while (!glfwWindowShouldClose(v.window)) {
    if (test_frames >= 0) {
      if (v.frames >= test_frames) {
        break;
      }
      scripted(v, v.frames);
    }
    const double wall = wallNow();
    if (!v.paused || v.step_once) {
      const double t0 = v.d->time;
      long n = v.step_once ? 1 : v.pacer.steps(v.d->time, wall, v.m->opt.timestep);
      if (v.step_once) {
        v.pacer.resync();
      }
      // A bad-value reset sets the clock back to 0: end the frame there.
      for (; n > 0 && v.m->opt.timestep > 0; n--) {
        const double before = v.d->time;
        step(v);
        if (v.d->time <= before) {
          v.pacer.resync();
          v.history.clear();
          break;
        }
      }
      if (v.d->time > t0) {
        v.history.sample(v.m, v.d);
      }
      simulated += std::max(0.0, v.d->time - t0);
      v.step_once = false;
    } else {
      // Paused: a pose perturbation still moves the body.
      kxv_applyPerturbPose(v.m, v.d, &v.pert, 1);
      kx_forward(v.m, v.d);
    }
    // The real-time factor over the last half second of running.
    if (wall - rtf_wall >= 0.5) {
      v.rtf = v.paused || v.d->time < rtf_sim ? v.rtf : (v.d->time - rtf_sim) / (wall - rtf_wall);
      rtf_wall = wall, rtf_sim = v.d->time;
    }
    render(v);
    glfwSwapBuffers(v.window);
    glfwPollEvents();
    v.frames++;
  }
  const double elapsed = wallNow();

  kxv_freeScene(&v.scn);
  kxr_freeContext(&v.con);
  glfwDestroyWindow(v.window);
  glfwTerminate();
  kx_deleteData(v.d);
  kx_deleteModel(v.m);
  if (test_frames >= 0) {
    std::printf("kivaro-view: %d frames, %d selections, %.4f s simulated in %.4f s\n", v.frames,
                v.selections, simulated, elapsed);
  }
  return 0;
}
