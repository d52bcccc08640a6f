// The programs run as a user runs them: a binary model file of a model
// built in code, the program started as a process on the test's display.
#include <gtest/gtest.h>
#include <lodepng.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fixtures/scenes.h"
#include "kivaro.h"

namespace kxtest {
namespace {

std::string tempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/kivaro_" + std::to_string(::getpid()) + "_" +
         name;
}

int run(const std::string& cmd) {
  const int rc = std::system((cmd + " 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

class Programs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The programs step the model, so give it what the compiler would: an
    // unbounded floor and the model constants the constraint regulariser uses.
    kxModel* m = makeHumanoidScene();
    for (int g = 0; g < m->ngeom; g++) {
      if (m->geom_type[g] == kxGEOM_PLANE) {
        m->geom_rbound[g] = 0;
      }
    }
    kxData* d = kx_makeData(m);
    kx_setConst(m, d, 1);
    kx_deleteData(d);
    kx_saveModel(m, model_.c_str(), nullptr, 0);
    kx_deleteModel(m);
  }
  void TearDown() override {
    std::remove(model_.c_str());
    std::remove(png_.c_str());
  }
  std::string model_ = tempPath("humanoid.kxb"), png_ = tempPath("humanoid.png");
};

TEST_F(Programs, SnapshotShowsTheHumanoidOnItsFloor) {
  ASSERT_EQ(run(std::string(KIVARO_SNAPSHOT) + " " + model_ + " " + png_ +
                " --size 160x120 --time 0.1 --azimuth 120 --elevation -15"),
            0);
  unsigned char* img = nullptr;
  unsigned w = 0, h = 0;
  ASSERT_EQ(lodepng_decode24_file(&img, &w, &h, png_.c_str()), 0u);
  ASSERT_EQ(w, 160u);
  ASSERT_EQ(h, 120u);
  // The floor is blue-grey, the figure warm: both must show, and clearly
  // apart in colour.
  int figure = 0, floor = 0, distinct = 0;
  for (unsigned i = 0; i < w * h; i++) {
    const int r = img[3 * i], b = img[3 * i + 2];
    figure += r > b + 30;
    floor += b > r + 10;
    distinct += r != img[0] || img[3 * i + 1] != img[1] || b != img[2];
  }
  std::free(img);
  EXPECT_GT(figure, 200);
  EXPECT_GT(floor, 2000);
  EXPECT_GT(distinct, 2000);
}

TEST_F(Programs, SnapshotReportsBadArgumentsAndFiles) {
  EXPECT_EQ(run(std::string(KIVARO_SNAPSHOT) + " " + model_), 2);
  EXPECT_EQ(run(std::string(KIVARO_SNAPSHOT) + " " + model_ + " " + png_ + " --size 0x5"), 2);
  EXPECT_EQ(run(std::string(KIVARO_SNAPSHOT) + " missing.kxb " + png_), 1);
  EXPECT_EQ(run(std::string(KIVARO_SNAPSHOT) + " model.xml " + png_), 1);
  EXPECT_EQ(run(std::string(KIVARO_SNAPSHOT) + " " + model_ + " " + png_ + " --camera nope"), 1);
}

TEST_F(Programs, ViewerRunsScriptedFramesAndCloses) {
  // The scripted double-clicks at the centre select a body of the figure.
  const std::string cmd = std::string(KIVARO_VIEW) + " " + model_ + " --test-frames 100";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[200] = {0};
  std::string out;
  while (std::fgets(line, sizeof(line), p)) {
    out += line;
  }
  EXPECT_EQ(pclose(p), 0);
  int frames = 0, body = 0;
  const size_t report = out.find("kivaro-view: ");
  ASSERT_NE(report, std::string::npos) << out;
  ASSERT_EQ(
      std::sscanf(out.c_str() + report, "kivaro-view: %d frames, %d selections", &frames, &body), 2)
      << out;
  EXPECT_EQ(frames, 100);
  EXPECT_GT(body, 0);
  EXPECT_EQ(run(std::string(KIVARO_VIEW) + " missing.kxb --test-frames 1"), 1);
  EXPECT_EQ(run(std::string(KIVARO_VIEW)), 2);
}

}  // namespace
}  // namespace kxtest
