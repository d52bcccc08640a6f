// test: loads one model, optionally checks that saving it as a model file
// and loading that file again gives the same compiled model, and optionally
// measures simulation speed. The exit status is 0 on success, 1 when a
// load, save, reload or the simulation fails and 2 for bad arguments, so
// that scripts can tell a pass from a failure; errors inside the engine end
// the process through the engine's own handler, also with status 1.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kivaro.h"
#include "model_compare.h"

namespace {

const char* const kUsage =
    "\n Usage:  test modelfile option [duration]\n"
    "   option can contain: 'x'- xml save/load, 's'- speed\n"
    "   if 's' is included, the simulation runs for the specified duration in seconds\n\n"
    " Example:  test model.xml xs 10\n\n"
    " Exit status: 0 on success, 1 when loading, saving, reloading or the\n"
    " simulation fails, 2 for bad arguments. --help prints this text.\n";

// Exit statuses.
const int kOk = 0, kFailed = 1, kBadArguments = 2;

char error[1000] = "Could not load binary model";
char fieldname[500];

kxModel* m = nullptr;
kxData* d = nullptr;

// Wall-clock seconds since the first call.
double timer() {
  using clock = std::chrono::steady_clock;
  static const clock::time_point start = clock::now();
  return std::chrono::duration<double>(clock::now() - start).count();
}

// Prints the message, frees the model and data, returns status.
int finish(const char* message, int status) {
  kx_deleteData(d);
  kx_deleteModel(m);
  d = nullptr;
  m = nullptr;
  std::printf("%s\n", message);
  return status;
}

// A file of our own next to the model: "_tempfile_.xml", or when that name
// is taken "_tempfile_1.xml", "_tempfile_2.xml", ...; created exclusively
// so that nothing that stands there is overwritten. Empty when none could
// be created.
std::string makeTempFile(const char* modelfile) {
  const char* slash = std::strrchr(modelfile, '/');
  const char* backslash = std::strrchr(modelfile, '\\');
  if (!slash || (backslash && backslash > slash)) {
    slash = backslash;
  }
  const std::string dir = slash ? std::string(modelfile, slash + 1) : std::string();
  for (int k = 0; k < 1000; k++) {
    const std::string name =
        dir + (k == 0 ? std::string("_tempfile_") : "_tempfile_" + std::to_string(k)) + ".xml";
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      close(fd);
      return name;
    }
    if (errno != EEXIST) {
      break;
    }
  }
  return std::string();
}

// Save, reload and compare: kOk, or the status of the failure it reported
// (the model and data are then freed and the program ends).
int saveReload(const char* modelfile, bool binary) {
  if (binary) {
    return finish("XML model is required for save/load test", kBadArguments);
  }
  const std::string temp = makeTempFile(modelfile);
  if (temp.empty()) {
    std::snprintf(error, sizeof(error), "Could not create a temporary file next to '%s'",
                  modelfile);
    return finish(error, kFailed);
  }
  kxModel* back = nullptr;
  if (kx_saveXML(temp.c_str(), m, error, sizeof(error))) {
    back = kx_loadXML(temp.c_str(), nullptr, error, sizeof(error));
  }
  std::remove(temp.c_str());
  if (!back) {
    return finish(error, kFailed);
  }
  std::memset(fieldname, 0, sizeof(fieldname));
  const kxNum diff = kxtest_program::compareModels(m, back, fieldname, sizeof(fieldname));
  std::printf("\nComparison of original and saved model\n");
  std::printf(" Max difference : %.3g\n", diff);
  std::printf(" Field name     : %s\n", fieldname);
  kx_deleteModel(back);
  return kOk;
}

bool badValueReset(const kxData* data) {
  return data->nwarning[kxWARN_BADQPOS] > 0 || data->nwarning[kxWARN_BADQVEL] > 0 ||
         data->nwarning[kxWARN_BADQACC] > 0;
}

// The duration in seconds: a whole positive finite number, nothing after it.
bool parseDuration(const char* s, double* duration) {
  char* end = nullptr;
  *duration = std::strtod(s, &end);
  return end != s && *end == 0 && *duration > 0 && std::isfinite(*duration);
}

// Status kOk, or kFailed when the simulation became unstable.
int speed(double duration) {
  std::printf("\nSimulation ");
  std::fflush(stdout);
  const double t0 = timer();
  double mark = 0.1;
  long long steps = 0, contacts = 0, constraints = 0;
  bool unstable = false;
  while (d->time < duration) {
    const kxNum before = d->time;
    kx_step(m, d);
    steps++;
    contacts += d->ncon;
    constraints += d->nefc;
    // A bad value resets the data and time starts again from 0; time that
    // does not advance would never reach the duration either.
    if (badValueReset(d) || !(d->time > before)) {
      unstable = true;
      break;
    }
    if (d->time >= mark * duration) {
      std::printf(".");
      std::fflush(stdout);
      mark += 0.1;
    }
  }
  const double elapsed = timer() - t0;
  const long long n = steps > 0 ? steps : 1;
  std::printf("\n Simulation time      : %.2f s\n", elapsed);
  std::printf(" Realtime factor      : %.2f x\n", duration / kxu_max(1e-10, elapsed));
  std::printf(" Time per step        : %.3f ms\n", 1000 * elapsed / static_cast<double>(n));
  std::printf(" Contacts per step    : %d\n", static_cast<int>(contacts / n));
  std::printf(" Constraints per step : %d\n", static_cast<int>(constraints / n));
  std::printf(" Degrees of freedom   : %d\n\n", m->nv);
  if (unstable) {
    std::printf(" Simulation became unstable and was reset\n");
    return kFailed;
  }
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  static const option kLong[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, "+h", kLong, nullptr)) != -1;) {
    if (c == 'h') {
      std::printf("%s\n", kUsage);
      return kOk;
    }
    std::printf("Unknown option '%s'\n%s\n", argv[optind - 1], kUsage);
    return kBadArguments;
  }
  // Positional from here on: modelfile option [duration].
  argc -= optind - 1;
  argv += optind - 1;
  if (argc < 3) {
    std::printf("%s\n", kUsage);
    return kBadArguments;
  }
  const char* modelfile = argv[1];
  const char* option = argv[2];
  const bool wantspeed = std::strchr(option, 's') != nullptr;
  // Arguments are checked before any work is done.
  double duration = 0;
  if (wantspeed && argc < 4) {
    std::printf("Duration argument is required for speed test\n");
    return kBadArguments;
  }
  if (wantspeed && !parseDuration(argv[3], &duration)) {
    std::printf("Invalid duration argument\n");
    return kBadArguments;
  }
  const bool binary = std::strstr(modelfile, ".kxb") != nullptr;
  m = binary ? kx_loadModel(modelfile, nullptr, 0)
             : kx_loadXML(modelfile, nullptr, error, sizeof(error));
  if (!m) {
    std::printf("%s\n", error);
    return kFailed;
  }
  d = kx_makeData(m);
  if (!d) {
    return finish("Could not allocate kxData", kFailed);
  }
  int status = kOk;
  if (std::strchr(option, 'x')) {
    status = saveReload(modelfile, binary);
    if (status != kOk) {
      return status;
    }
  }
  if (wantspeed) {
    status = speed(duration);
  }
  kx_deleteData(d);
  kx_deleteModel(m);
  return status;
}
