// kivaro-snapshot: renders a model offscreen and writes PNG images or a
// video. One image by default; with --frames N a sequence from one
// simulation, N frames at --fps frames per simulated second, written as
// numbered PNG files or piped to ffmpeg when the output is a video file.
//
// It needs an X display for its OpenGL context (a hidden window; Xvfb
// serves on machines without a screen) and draws nothing on it.
#include <GLFW/glfw3.h>
#include <fcntl.h>
#include <getopt.h>
#include <lodepng.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/load.h"
#include "common/view.h"
#include "kivaro.h"

namespace {

const char kUsage[] =
    "usage: kivaro-snapshot [options] MODEL OUT\n"
    "\n"
    "Renders MODEL (a model file, robot description or .kxb binary model) after\n"
    "simulating it, and writes OUT. Options:\n"
    "  --time T          simulated seconds before the (first) image, default 0\n"
    "  --size WxH        image size in pixels, 1 to 8192 each, default 640x480\n"
    "  --camera NAME     draw through the model's camera NAME; 'free' (default)\n"
    "                    orbits the model's centre\n"
    "  --track BODY      the free camera follows the centre of mass of BODY\n"
    "  --azimuth A, --elevation E, --distance D\n"
    "                    free camera angles in degrees and distance in metres\n"
    "  --ground[=Z]      draw a ground plane at height Z (default 0) when the\n"
    "                    model has no plane; it is drawn only, nothing collides\n"
    "  --frames N        a sequence of N images from one simulation: OUT is a\n"
    "                    name with a printf field such as frames/%04d.png (or\n"
    "                    _%04d is added before .png), or a video file (.mp4,\n"
    "                    .mkv, .mov, .webm, .avi, .gif) encoded by ffmpeg\n"
    "  --fps F           frames per simulated second of a sequence, default 30\n"
    "  --quiet           no progress and no warnings on stderr\n"
    "  --help            this text\n"
    "\n"
    "Progress goes to stderr once a second during long runs, and a warning\n"
    "when no body of the model is inside the view. Exit status: 0 on success,\n"
    "1 when loading, rendering or writing fails, 2 for bad arguments.\n";

struct Options {
  std::string model, out, camera = "free", track;
  double time = 0, fps = 30;
  long frames = 0;  // 0: one image named out
  int width = 640, height = 480;
  bool azimuth_set = false, elevation_set = false, distance_set = false;
  double azimuth = 0, elevation = 0, distance = 0;
  bool ground = false, quiet = false;
  double groundz = 0;
};

// Returns an error text, empty on success; "help" for --help.
std::string parse(int argc, char** argv, Options* o) {
  enum {
    kTime = 1,
    kSize,
    kCamera,
    kTrack,
    kAzimuth,
    kElevation,
    kDistance,
    kGround,
    kFrames,
    kFps,
    kQuiet,
    kHelp
  };
  static const option kLong[] = {{"time", required_argument, nullptr, kTime},
                                 {"size", required_argument, nullptr, kSize},
                                 {"camera", required_argument, nullptr, kCamera},
                                 {"track", required_argument, nullptr, kTrack},
                                 {"azimuth", required_argument, nullptr, kAzimuth},
                                 {"elevation", required_argument, nullptr, kElevation},
                                 {"distance", required_argument, nullptr, kDistance},
                                 {"ground", optional_argument, nullptr, kGround},
                                 {"frames", required_argument, nullptr, kFrames},
                                 {"fps", required_argument, nullptr, kFps},
                                 {"quiet", no_argument, nullptr, kQuiet},
                                 {"help", no_argument, nullptr, kHelp},
                                 {nullptr, 0, nullptr, 0}};
  opterr = 0;
  optind = 1;
  int index = -1;
  for (int c; (c = getopt_long(argc, argv, ":h", kLong, &index)) != -1; index = -1) {
    // The option as written: its long name once recognised (its value may
    // be the last word read), else the word itself.
    const std::string name =
        index >= 0 ? std::string("--") + kLong[index].name : std::string(argv[optind - 1]);
    const std::string v = optarg ? optarg : "";
    const std::string bad = "bad value '" + v + "' for " + name;
    double x = 0;
    long n = 0;
    switch (c) {
      case kHelp:
      case 'h':
        return "help";
      case kTime:
        if (!kxprog::parseNumber(optarg, &o->time) || o->time < 0) {
          return bad + " (seconds, at least 0)";
        }
        break;
      case kSize: {
        const size_t xpos = v.find('x');
        long w = 0, h = 0;
        if (xpos == std::string::npos ||
            !kxprog::parseInt(v.substr(0, xpos).c_str(), 1, 8192, &w) ||
            !kxprog::parseInt(v.substr(xpos + 1).c_str(), 1, 8192, &h)) {
          return bad + " (expected WxH, 1 to 8192 each)";
        }
        o->width = static_cast<int>(w), o->height = static_cast<int>(h);
        break;
      }
      case kCamera:
        o->camera = v;
        break;
      case kTrack:
        o->track = v;
        break;
      case kAzimuth:
      case kElevation:
      case kDistance:
        if (!kxprog::parseNumber(optarg, &x) || (c == kDistance && x <= 0)) {
          return bad + (c == kDistance ? " (metres, positive)" : " (degrees)");
        }
        if (c == kAzimuth) {
          o->azimuth = x, o->azimuth_set = true;
        } else if (c == kElevation) {
          o->elevation = x, o->elevation_set = true;
        } else {
          o->distance = x, o->distance_set = true;
        }
        break;
      case kGround:
        o->ground = true;
        if (optarg && !kxprog::parseNumber(optarg, &o->groundz)) {
          return bad + " (height in metres)";
        }
        break;
      case kFrames:
        if (!kxprog::parseInt(optarg, 1, 1000000, &n)) {
          return bad + " (1 to 1000000)";
        }
        o->frames = n;
        break;
      case kFps:
        if (!kxprog::parseNumber(optarg, &o->fps) || !(o->fps > 0) || o->fps > 10000) {
          return bad + " (frames per second, above 0 and at most 10000)";
        }
        break;
      case kQuiet:
        o->quiet = true;
        break;
      case ':':
        return "missing value after " + name;
      default:
        return "unknown option " + name;
    }
  }
  if (argc - optind != 2) {
    return "expected a model file and an output file";
  }
  o->model = argv[optind];
  o->out = argv[optind + 1];
  return "";
}

int fail(const std::string& msg) {
  std::fprintf(stderr, "kivaro-snapshot: %s\n", msg.c_str());
  return 1;
}

bool endsWithAny(const std::string& s, std::initializer_list<const char*> tails) {
  for (const char* t : tails) {
    if (kxprog::endsWith(s, t)) {
      return true;
    }
  }
  return false;
}

bool isVideo(const std::string& out) {
  return endsWithAny(out, {".mp4", ".mkv", ".mov", ".webm", ".avi", ".gif"});
}

// The printf pattern of the numbered files: out itself when it holds one
// integer field (%d, %4d, %04d, ...) and no other %, else out with _%04d
// before its extension. Empty when out has a % that is not such a field.
std::string framePattern(const std::string& out) {
  const size_t p = out.find('%');
  if (p == std::string::npos) {
    const size_t slash = out.rfind('/');
    size_t dot = out.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
      dot = out.size();
    }
    return out.substr(0, dot) + "_%04d" + out.substr(dot);
  }
  size_t q = p + 1;
  while (q < out.size() && (out[q] >= '0' && out[q] <= '9')) {
    q++;
  }
  if (q >= out.size() || out[q] != 'd' || q - p > 4 || out.find('%', q) != std::string::npos) {
    return "";
  }
  return out;
}

// The directory of PATH in which ffmpeg is, as a full path; empty when none.
std::string findFfmpeg() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) {
      end = dirs.size();
    }
    const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
    const std::string full = dir + "/ffmpeg";
    struct stat st;
    if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0) {
      return full;
    }
    start = end + 1;
  }
  return "";
}

// An ffmpeg process reading raw RGB frames (rows bottom up, flipped by its
// filter) from a pipe: no shell is involved, so any file name is safe.
class Encoder {
 public:
  bool start(const std::string& ffmpeg, const std::string& out, int w, int h, double fps) {
    int fd[2];
    if (pipe(fd) != 0) {
      return false;
    }
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    char rate[64];
    std::snprintf(rate, sizeof(rate), "%.17g", fps);
    // H.264 and most players need even sizes and 4:2:0 chroma; GIF and
    // WebM take ffmpeg's own choice for the container.
    const bool yuv = endsWithAny(out, {".mp4", ".mkv", ".mov", ".avi"});
    const std::string filter = yuv ? "vflip,pad=ceil(iw/2)*2:ceil(ih/2)*2" : std::string("vflip");
    std::vector<std::string> args = {ffmpeg,     "-nostdin", "-loglevel", "error", "-y",  "-f",
                                     "rawvideo", "-pix_fmt", "rgb24",     "-s",    size,  "-r",
                                     rate,       "-i",       "-",         "-vf",   filter};
    if (yuv) {
      args.insert(args.end(), {"-pix_fmt", "yuv420p"});
    }
    args.push_back(out);
    pid_ = fork();
    if (pid_ < 0) {
      close(fd[0]);
      close(fd[1]);
      return false;
    }
    if (pid_ == 0) {
      dup2(fd[0], 0);
      close(fd[0]);
      close(fd[1]);
      std::vector<char*> argv;
      for (std::string& a : args) {
        argv.push_back(&a[0]);
      }
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fd[0]);
    fd_ = fd[1];
    return true;
  }
  // False once ffmpeg stopped reading (it reports its own error).
  bool write(const unsigned char* data, size_t n) {
    while (n > 0) {
      const ssize_t k = ::write(fd_, data, n);
      if (k < 0 && errno == EINTR) {
        continue;
      }
      if (k <= 0) {
        return false;
      }
      data += k;
      n -= static_cast<size_t>(k);
    }
    return true;
  }
  // Closes the pipe and waits: true when ffmpeg ended with status 0.
  bool finish() {
    if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
    if (pid_ <= 0) {
      return false;
    }
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  ~Encoder() { finish(); }

 private:
  int fd_ = -1;
  pid_t pid_ = -1;
};

// Steps the simulation until its clock reaches t. A model with no time step
// stays in its initial state; a bad-value reset sets the clock back to 0,
// and the simulation stops there rather than start over (false).
bool simulateTo(const kxModel* m, kxData* d, double t) {
  if (!(m->opt.timestep > 0)) {
    return true;
  }
  while (d->time < t) {
    const double before = d->time;
    kx_step(m, d);
    if (d->time <= before) {
      return false;
    }
  }
  return true;
}

double wallClock() {
  using clock = std::chrono::steady_clock;
  static const clock::time_point start = clock::now();
  return std::chrono::duration<double>(clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const std::string err = parse(argc, argv, &o);
  if (err == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!err.empty()) {
    std::fprintf(stderr, "kivaro-snapshot: %s\n%s", err.c_str(), kUsage);
    return 2;
  }
  const bool video = o.frames > 0 && isVideo(o.out);
  std::string pattern, ffmpeg;
  if (o.frames > 0 && !video) {
    pattern = framePattern(o.out);
    if (pattern.empty()) {
      std::fprintf(stderr, "kivaro-snapshot: bad output name '%s' (one %%d field at most)\n%s",
                   o.out.c_str(), kUsage);
      return 2;
    }
  }
  if (video) {
    ffmpeg = findFfmpeg();
    if (ffmpeg.empty()) {
      return fail("video output needs ffmpeg on the PATH; without it write numbered PNG files");
    }
  }

  kxu_user_error = kxprog::exitOnError;
  std::string lerr;
  kxModel* m = kxprog::loadModel(o.model, &lerr);
  if (!m) {
    return fail(lerr);
  }
  kxvCamera cam;
  kxprog::defaultFreeCamera(m, &cam);
  int track = -1;
  if (!o.track.empty()) {
    track = kx_name2id(m, kxOBJ_BODY, o.track.c_str());
    if (track < 0) {
      kx_deleteModel(m);
      return fail("no body named '" + o.track + "' in the model");
    }
    cam.type = kxCAMERA_TRACKING;
    cam.trackbodyid = track;
  }
  if (o.camera != "free") {
    const int id = kx_name2id(m, kxOBJ_CAMERA, o.camera.c_str());
    if (id < 0) {
      kx_deleteModel(m);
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
  const bool ground = o.ground && !kxprog::hasPlane(m);
  if (o.ground && !ground && !o.quiet) {
    std::fprintf(stderr, "kivaro-snapshot: the model has a plane; --ground adds none\n");
  }

  if (!glfwInit()) {
    kx_deleteModel(m);
    return fail("could not initialise GLFW (is there an X display? try xvfb-run)");
  }
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_STENCIL_BITS, 8);
  GLFWwindow* window = glfwCreateWindow(64, 64, "kivaro-snapshot", nullptr, nullptr);
  if (!window) {
    glfwTerminate();
    kx_deleteModel(m);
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

  // Drawing works on a copy of the state, whose kx_forward computes the
  // poses and contacts of that instant: the simulation itself never sees
  // an extra evaluation, so frame k of a sequence is exactly the image of
  // a single run to the same time.
  kxData* d = kx_makeData(m);
  kxData* shown = kx_makeData(m);
  kxvOption opt;
  kxv_defaultOption(&opt);
  kxvPerturb pert;
  kxv_defaultPerturb(&pert);
  kxvScene scn;
  kxv_makeScene(&scn, 2000);
  scn.flags[kxRND_SHADOW] = 1;
  scn.flags[kxRND_REFLECTION] = 1;
  scn.flags[kxRND_SKYBOX] = 1;
  const kxrRect vp = {0, 0, o.width, o.height};
  const size_t row = 3 * static_cast<size_t>(o.width);
  std::vector<unsigned char> rgb(row * o.height), png(rgb.size());

  Encoder encoder;
  if (video && !encoder.start(ffmpeg, o.out, o.width, o.height, o.fps)) {
    return fail("could not start ffmpeg");
  }
  // ffmpeg ending early must give an error here, not end the program.
  signal(SIGPIPE, SIG_IGN);

  const long nframe = o.frames > 0 ? o.frames : 1;
  long outofview = 0, firstout = -1;
  bool reset = false;
  std::string werr;
  double lastreport = wallClock();
  for (long k = 0; k < nframe && werr.empty(); k++) {
    const double t = o.time + static_cast<double>(k) / o.fps;
    if (!reset && !simulateTo(m, d, t)) {
      reset = true;
      if (!o.quiet) {
        std::fprintf(stderr,
                     "kivaro-snapshot: the simulation became unstable before %.6g s and was "
                     "reset; the images show the reset state\n",
                     t);
      }
    }
    kx_copyData(shown, m, d);
    kx_forward(m, shown);
    if (track >= 0 && cam.type == kxCAMERA_TRACKING) {
      // Centred on the body in every frame, not eased towards it.
      for (int i = 0; i < 3; i++) {
        cam.lookat[i] = shown->subtree_com[3 * track + i];
      }
    }
    kxv_updateScene(m, shown, &opt, &pert, &cam, kxCAT_ALL, &scn);
    if (ground) {
      kxprog::addGround(m, &scn, o.groundz);
    }
    if (!kxprog::bodyInView(m, &scn, static_cast<double>(o.width) / o.height)) {
      outofview++;
      if (firstout < 0) {
        firstout = k;
      }
    }
    kxr_render(vp, &scn, &con);
    kxr_readPixels(rgb.data(), nullptr, vp, &con);
    if (video) {
      if (!encoder.write(rgb.data(), rgb.size())) {
        werr = "ffmpeg stopped reading frames";
      }
    } else {
      // OpenGL rows run bottom up, PNG rows top down.
      for (int y = 0; y < o.height; y++) {
        std::memcpy(png.data() + row * y, rgb.data() + row * (o.height - 1 - y), row);
      }
      std::string name = o.out;
      if (o.frames > 0) {
        char buf[4096];
        std::snprintf(buf, sizeof(buf), pattern.c_str(), static_cast<int>(k));
        name = buf;
      }
      const unsigned perr =
          lodepng_encode24_file(name.c_str(), png.data(), static_cast<unsigned>(o.width),
                                static_cast<unsigned>(o.height));
      if (perr) {
        werr = "could not write '" + name + "': " + lodepng_error_text(perr);
      }
    }
    const double now = wallClock();
    if (!o.quiet && now - lastreport >= 1) {
      lastreport = now;
      std::fprintf(stderr, "kivaro-snapshot: frame %ld of %ld, simulated %.3f s\n", k + 1, nframe,
                   d->time);
    }
  }
  if (video && !encoder.finish() && werr.empty()) {
    werr = "ffmpeg failed to write '" + o.out + "'";
  }
  if (outofview > 0 && !o.quiet) {
    if (nframe == 1) {
      std::fprintf(stderr,
                   "kivaro-snapshot: warning: no body of the model is inside the view at %.6g s\n",
                   o.time);
    } else {
      std::fprintf(stderr,
                   "kivaro-snapshot: warning: no body of the model is inside the view in %ld of "
                   "%ld frames, first in frame %ld (%.6g s)\n",
                   outofview, nframe, firstout, o.time + static_cast<double>(firstout) / o.fps);
    }
  }

  kxv_freeScene(&scn);
  kxr_freeContext(&con);
  glfwDestroyWindow(window);
  glfwTerminate();
  kx_deleteData(shown);
  kx_deleteData(d);
  kx_deleteModel(m);
  if (!werr.empty()) {
    return fail(werr);
  }
  return 0;
}
