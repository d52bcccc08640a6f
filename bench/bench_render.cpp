// Frame rate of the drawing path a viewer or an offscreen recorder runs
// each frame: kxv_updateScene, kxr_render and kxr_readPixels of the whole
// 640 x 480 offscreen buffer (4 samples, resolved for the read), with
// shadows and reflection on. It needs an X display for its OpenGL context
// (a hidden GLFW window): run the benchmarks under xvfb-run. Without one
// the case is skipped.
//
// Arguments: model 0 the humanoid on its floor (kxtest::makeHumanoidScene),
// 1 a pile of 200 free boxes (kxtest::makeBoxPile(200)). Counters: fps,
// frames per second of wall time; ngeom, visual geoms per frame.
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <vector>

#include "fixtures/scenes.h"
#include "kivaro.h"

namespace {

GLFWwindow* window() {
  static GLFWwindow* w = [] {
    if (!glfwInit()) {
      return static_cast<GLFWwindow*>(nullptr);
    }
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_STENCIL_BITS, 8);
    GLFWwindow* win = glfwCreateWindow(64, 64, "kivaro_bench", nullptr, nullptr);
    if (win) {
      glfwMakeContextCurrent(win);
    }
    return win;
  }();
  return w;
}

void BM_RenderFrame(benchmark::State& state) {
  if (!window()) {
    state.SkipWithError("no OpenGL context: run under xvfb-run");
    return;
  }
  kxModel* m = state.range(0) ? kxtest::makeBoxPile(200) : kxtest::makeHumanoidScene();
  m->vis.global.offwidth = 640;
  m->vis.global.offheight = 480;
  kxData* d = kx_makeData(m);
  kx_kinematics(m, d);
  kx_comPos(m, d);
  kx_camlight(m, d);
  kxrContext con;
  kxr_defaultContext(&con);
  kxr_makeContext(m, &con, 100);
  kxr_setBuffer(kxFB_OFFSCREEN, &con);
  kxvOption opt;
  kxv_defaultOption(&opt);
  kxvCamera cam;
  kxv_defaultCamera(&cam);
  for (int k = 0; k < 3; k++) {
    cam.lookat[k] = m->stat.center[k];
  }
  cam.distance = 2 * m->stat.extent;
  cam.elevation = -20;
  kxvScene scn;
  kxv_makeScene(&scn, 5000);
  const kxrRect vp = {0, 0, 640, 480};
  std::vector<unsigned char> rgb(3 * 640 * 480);
  for (auto _ : state) {
    kxv_updateScene(m, d, &opt, nullptr, &cam, kxCAT_ALL, &scn);
    kxr_render(vp, &scn, &con);
    kxr_readPixels(rgb.data(), nullptr, vp, &con);
    benchmark::DoNotOptimize(rgb.data());
  }
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["ngeom"] = scn.ngeom;
  kxv_freeScene(&scn);
  kxr_freeContext(&con);
  kx_deleteData(d);
  kx_deleteModel(m);
}
BENCHMARK(BM_RenderFrame)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("model")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
