// The programs run as a user runs them: a binary model file of a model
// built in code, the program started as a process on the test's display.
#include <gtest/gtest.h>
#include <lodepng.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

// Runs cmd with stderr joined to stdout: status and output.
struct Output {
  int status = -1;
  std::string text;
};
Output capture(const std::string& cmd) {
  Output r;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) {
    return r;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) {
    r.text.append(buf, n);
  }
  const int rc = pclose(p);
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return r;
}

// The decoded RGB pixels of a PNG file, empty when it cannot be read.
std::vector<unsigned char> pixels(const std::string& path, unsigned* w = nullptr,
                                  unsigned* h = nullptr) {
  unsigned char* img = nullptr;
  unsigned iw = 0, ih = 0;
  if (lodepng_decode24_file(&img, &iw, &ih, path.c_str()) != 0) {
    return {};
  }
  std::vector<unsigned char> v(img, img + 3 * iw * ih);
  std::free(img);
  if (w) {
    *w = iw;
  }
  if (h) {
    *h = ih;
  }
  return v;
}

void writeText(const std::string& path, const char* text) {
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(text, f);
  std::fclose(f);
}

// One free ball above nothing: it falls out of the default view.
const char kFall[] =
    "<kivaro model=\"fall\"><worldbody><body name=\"ball\" pos=\"0 0 1\">"
    "<joint type=\"free\"/><geom type=\"sphere\" size=\"0.1\" rgba=\"1 0 0 1\"/>"
    "</body></worldbody></kivaro>";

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

TEST_F(Programs, SnapshotRejectsMalformedOptions) {
  const std::string base = std::string(KIVARO_SNAPSHOT) + " " + model_ + " " + png_ + " ";
  const char* bad[] = {"--frames abc", "--frames 0",          "--frames 2x", "--fps -1",
                       "--fps 0",      "--time 1x",           "--time -1",   "--time nan",
                       "--size 10x",   "--size x10",          "--size 10x0", "--azimuth abc",
                       "--distance 0", "--ground=abc",        "--elevation", "--nosuch 1",
                       "--track",      "--frames 2 --fps inf"};
  for (const char* args : bad) {
    const Output r = capture(base + args);
    EXPECT_EQ(r.status, 2) << args << ": " << r.text;
    EXPECT_NE(r.text.find("usage: kivaro-snapshot"), std::string::npos) << args;
  }
  EXPECT_EQ(capture(base + "--frames 2").status, 0);  // default fps
  const Output h = capture(std::string(KIVARO_SNAPSHOT) + " --help");
  EXPECT_EQ(h.status, 0);
  for (const char* opt : {"--time", "--size", "--camera", "--track", "--azimuth", "--elevation",
                          "--distance", "--ground", "--frames", "--fps", "--quiet", "--help"}) {
    EXPECT_NE(h.text.find(opt), std::string::npos) << opt;
  }
  // A % that is not one integer field would reach snprintf.
  EXPECT_EQ(capture(base.substr(0, base.size() - png_.size() - 1) + "'x%s.png' --frames 2").status,
            2);
}

TEST_F(Programs, SequenceFramesEqualSingleRunsToTheirTimes) {
  const std::string pattern = tempPath("seq_%02d.png");
  ASSERT_EQ(run(std::string(KIVARO_SNAPSHOT) + " " + model_ + " " + pattern +
                " --size 96x72 --frames 3 --fps 10 --azimuth 120"),
            0);
  for (int k = 0; k < 3; k++) {
    char name[64];
    std::snprintf(name, sizeof(name), "seq_%02d.png", k);
    const std::string frame = tempPath(name);
    char time[32];
    std::snprintf(time, sizeof(time), "%g", k / 10.0);
    ASSERT_EQ(run(std::string(KIVARO_SNAPSHOT) + " " + model_ + " " + png_ +
                  " --size 96x72 --azimuth 120 --time " + time),
              0);
    const std::vector<unsigned char> a = pixels(frame), b = pixels(png_);
    ASSERT_EQ(a.size(), 96u * 72 * 3) << frame;
    EXPECT_TRUE(a == b) << "frame " << k;
    if (k > 0) {
      // The figure moves: frames differ.
      char prev[64];
      std::snprintf(prev, sizeof(prev), "seq_%02d.png", k - 1);
      EXPECT_FALSE(a == pixels(tempPath(prev))) << k;
    }
    std::remove(frame.c_str());
  }
  // Without a field, _%04d goes before the extension.
  const std::string plain = tempPath("plain.png");
  ASSERT_EQ(
      run(std::string(KIVARO_SNAPSHOT) + " " + model_ + " " + plain + " --size 8x8 --frames 2"), 0);
  for (const char* n : {"plain_0000.png", "plain_0001.png"}) {
    EXPECT_EQ(pixels(tempPath(n)).size(), 8u * 8 * 3) << n;
    std::remove(tempPath(n).c_str());
  }
}

TEST_F(Programs, VideoThroughFfmpeg) {
  const std::string video = tempPath("clip.mp4");
  // Without ffmpeg on the PATH: a clear error, no file.
  const Output none = capture("PATH=/nonexistent " + std::string(KIVARO_SNAPSHOT) + " " + model_ +
                              " " + video + " --frames 2");
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.text.find("video output needs ffmpeg"), std::string::npos) << none.text;
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "ffmpeg is not installed";
  }
  // An odd size is padded to even for the 4:2:0 encoder.
  const Output r = capture(std::string(KIVARO_SNAPSHOT) + " " + model_ + " " + video +
                           " --size 33x25 --frames 5 --fps 25");
  ASSERT_EQ(r.status, 0) << r.text;
  FILE* f = std::fopen(video.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char head[12] = {0};
  EXPECT_EQ(std::fread(head, 1, sizeof(head), f), sizeof(head));
  std::fclose(f);
  EXPECT_EQ(std::string(head + 4, 4), "ftyp");
  const Output probe = capture(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=width,height,nb_read_frames -of csv=p=0 " +
      video);
  if (probe.status == 0) {
    EXPECT_EQ(probe.text, "34,26,5\n");
  }
  std::remove(video.c_str());
}

TEST_F(Programs, WarningWhenNoBodyIsInViewAndTheTrackingCamera) {
  const std::string xml = tempPath("fall.xml");
  writeText(xml, kFall);
  const std::string base = std::string(KIVARO_SNAPSHOT) + " " + xml + " " + png_ + " --size 64x48 ";
  const Output start = capture(base);
  EXPECT_EQ(start.status, 0);
  EXPECT_EQ(start.text, "");
  // After 3 s the ball is 44 m down, far below the fixed free camera.
  const Output fallen = capture(base + "--time 3");
  EXPECT_EQ(fallen.status, 0);
  EXPECT_EQ(fallen.text,
            "kivaro-snapshot: warning: no body of the model is inside the view at 3 s\n");
  // The tracking camera keeps it in the centre of the image, in red.
  const Output tracked = capture(base + "--time 3 --track ball");
  EXPECT_EQ(tracked.status, 0);
  EXPECT_EQ(tracked.text, "");
  const std::vector<unsigned char> img = pixels(png_);
  ASSERT_EQ(img.size(), 64u * 48 * 3);
  const unsigned char* c = img.data() + 3 * (24 * 64 + 32);
  EXPECT_GT(c[0], 2 * c[1] + 40);
  EXPECT_EQ(capture(base + "--time 3 --quiet").text, "");
  EXPECT_EQ(capture(base + "--track nobody").status, 1);
  std::remove(xml.c_str());
}

TEST_F(Programs, GroundPlaneForAModelWithoutOne) {
  const std::string xml = tempPath("ground.xml");
  writeText(xml, kFall);
  const std::string base = std::string(KIVARO_SNAPSHOT) + " " + xml + " " + png_ + " --size 64x48 ";
  unsigned w = 0, h = 0;
  ASSERT_EQ(run(base), 0);
  const std::vector<unsigned char> bare = pixels(png_, &w, &h);
  ASSERT_EQ(run(base + "--ground"), 0);
  const std::vector<unsigned char> ground = pixels(png_);
  ASSERT_EQ(bare.size(), 64u * 48 * 3);
  ASSERT_EQ(ground.size(), bare.size());
  // The bottom row (rows top first) looks down onto the plane: changed;
  // the top row sees the sky above the horizon either way.
  int changed = 0, top = 0;
  for (unsigned x = 0; x < w; x++) {
    const size_t b = 3 * ((h - 1) * w + x), t = 3 * x;
    changed += bare[b] != ground[b] || bare[b + 2] != ground[b + 2];
    top += bare[t] != ground[t] || bare[t + 2] != ground[t + 2];
  }
  EXPECT_EQ(changed, static_cast<int>(w));
  EXPECT_EQ(top, 0);
  // A model with its own plane gets none, and a note.
  const Output own =
      capture(std::string(KIVARO_SNAPSHOT) + " " + model_ + " " + png_ + " --size 8x8 --ground");
  EXPECT_EQ(own.status, 0);
  EXPECT_EQ(own.text, "kivaro-snapshot: the model has a plane; --ground adds none\n");
  std::remove(xml.c_str());
}

TEST_F(Programs, ViewerRunsScriptedFramesAndCloses) {
  // The scripted double-clicks at the centre select a body of the figure;
  // the script also pauses, steps, resets and opens the plot panel.
  const Output r = capture(std::string(KIVARO_VIEW) + " " + model_ + " --test-frames 100");
  EXPECT_EQ(r.status, 0) << r.text;
  int frames = 0, body = 0;
  double simulated = -1, wall = -1;
  const size_t report = r.text.find("kivaro-view: ");
  ASSERT_NE(report, std::string::npos) << r.text;
  ASSERT_EQ(std::sscanf(r.text.c_str() + report,
                        "kivaro-view: %d frames, %d selections, %lf s simulated in %lf s", &frames,
                        &body, &simulated, &wall),
            4)
      << r.text;
  EXPECT_EQ(frames, 100);
  EXPECT_GT(body, 0);
  // Paced to the wall clock: never ahead of it (by more than the report's
  // rounding).
  EXPECT_GE(simulated, 0);
  EXPECT_LE(simulated, wall + 1e-4);

  const std::string xml = tempPath("viewfall.xml");
  writeText(xml, kFall);
  EXPECT_EQ(capture(std::string(KIVARO_VIEW) + " --ground " + xml + " --test-frames 3").status, 0);
  std::remove(xml.c_str());
  EXPECT_EQ(run(std::string(KIVARO_VIEW) + " missing.kxb --test-frames 1"), 1);
  // Bad arguments end before any window opens.
  const std::string m = " " + model_;
  const std::string bad[] = {"",
                             "--test-frames abc" + m,
                             "--test-frames -1" + m,
                             "--test-frames 1x" + m,
                             "--ground=x" + m,
                             "--nosuch" + m,
                             m + " --test-frames",
                             m + " extra.xml --test-frames 1"};
  for (const std::string& args : bad) {
    const Output b = capture(std::string(KIVARO_VIEW) + " " + args);
    EXPECT_EQ(b.status, 2) << args << ": " << b.text;
    EXPECT_NE(b.text.find("usage: kivaro-view"), std::string::npos) << args;
  }
  const Output h = capture(std::string(KIVARO_VIEW) + " --help");
  EXPECT_EQ(h.status, 0);
  for (const char* opt : {"--ground", "--test-frames", "--help"}) {
    EXPECT_NE(h.text.find(opt), std::string::npos) << opt;
  }
}

}  // namespace
}  // namespace kxtest
