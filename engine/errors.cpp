// Errors and warnings: the engine's single reporting channel.
//
// A fatal error is logged, then handed to kxu_user_error or shown with a
// prompt before the process exits with status 1. A warning goes to
// kxu_user_warning, or to the log and standard output. Messages are always
// passed as arguments, never as format strings: file and model names may
// hold '%'.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "errors_internal.h"
#include "kivaro.h"
#include "kxassert.h"

namespace {

const char* const kLogFile = "KIVARO_LOG.TXT";

// Texts fit these buffers: the longest warning text is under 100 characters,
// a %.4f time under 330; string arguments (file names) are bounded by the
// size of the formatting buffers below and truncated beyond it.
constexpr int kWarningBufferSize = 1024;
constexpr int kFormatBufferSize = 5120;

// Process-wide in the single-threaded use, one per thread otherwise, since
// each data object may be simulated on its own thread.
thread_local char warning_text[kWarningBufferSize];
thread_local char warning_message[kWarningBufferSize];

thread_local kxThreadHandlers thread_handlers;
thread_local unsigned error_count = 0;

// The standard 24-character local date "Www Mmm dd hh:mm:ss yyyy" with a
// space-padded day, written with fixed English names whatever the locale.
void formatDate(char* buf, std::size_t size) {
  static const char* const kDay[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonth[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (!localtime_r(&now, &tm)) {
    std::snprintf(buf, size, "%s", "??? ??? ?? ??:??:?? ????");
    return;
  }
  std::snprintf(buf, size, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", kDay[tm.tm_wday % 7],
                kMonth[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                tm.tm_year + 1900);
}

// One log entry: date line, "WORD: message", empty line. The file is opened
// for each entry and closed at once; an unopenable file is ignored.
void writeLog(const char* word, const char* msg) {
  std::FILE* fp = std::fopen(kLogFile, "a");
  if (!fp) {
    return;
  }
  char date[64];
  formatDate(date, sizeof(date));
  std::fprintf(fp, "%s\n%s: %s\n\n", date, word, msg);
  std::fclose(fp);
}

// The part of a warning after the user-handler test, shared by kxu_warning
// and kx_warning.
void reportWarning(const char* msg) {
  if (thread_handlers.warning) {
    thread_handlers.warning(msg);
    return;
  }
  if (kxu_user_warning) {
    kxu_user_warning(msg);
    return;
  }
  writeLog("WARNING", msg);
  std::printf("WARNING: %s\n\n", msg);
  std::fflush(stdout);
}

}  // namespace

kxThreadHandlers kx_setThreadHandlers(kxThreadHandlers handlers) {
  kxThreadHandlers previous = thread_handlers;
  thread_handlers = handlers;
  return previous;
}

unsigned kx_errorCount() {
  return error_count;
}

void kxu_error(const char* msg) {
  if (!msg) {
    msg = "";
  }
  error_count++;
  writeLog("ERROR", msg);
  if (thread_handlers.error) {
    thread_handlers.error(msg);
    return;
  }
  if (kxu_user_error) {
    kxu_user_error(msg);
    return;
  }
  std::printf("ERROR: %s\n\nPress Enter to exit ...", msg);
  std::fflush(stdout);
  std::getchar();
  std::exit(1);
}

void kxu_error_i(const char* format, int value) {
  char buf[kFormatBufferSize];
  std::snprintf(buf, sizeof(buf), format, value);
  kxu_error(buf);
}

void kxu_error_s(const char* format, const char* value) {
  char buf[kFormatBufferSize];
  std::snprintf(buf, sizeof(buf), format, value ? value : "(null)");
  kxu_error(buf);
}

void kxu_warning(const char* msg) {
  reportWarning(msg ? msg : "");
}

void kxu_warning_i(const char* format, int value) {
  char buf[kFormatBufferSize];
  std::snprintf(buf, sizeof(buf), format, value);
  reportWarning(buf);
}

void kxu_warning_s(const char* format, const char* value) {
  char buf[kFormatBufferSize];
  std::snprintf(buf, sizeof(buf), format, value ? value : "(null)");
  reportWarning(buf);
}

const char* kxu_warningText(int type, int info) {
  static const char* const kText[kxNWARNING] = {
      "Inertia matrix is too close to singular at DOF %d. Check model.",
      "Pre-allocated contact buffer is full. Increase nconmax above %d.",
      "Pre-allocated constraint buffer is full. Increase njmax above %d.",
      "Pre-allocated visual geom buffer is full. Increase maxgeom above %d.",
      "Nan, Inf or huge value in QPOS at DOF %d. The simulation is unstable.",
      "Nan, Inf or huge value in QVEL at DOF %d. The simulation is unstable.",
      "Nan, Inf or huge value in QACC at DOF %d. The simulation is unstable.",
      "Poor solver convergence. Increase iterations above %d.",
  };
  if (static_cast<unsigned>(type) < kxNWARNING) {
    std::snprintf(warning_text, sizeof(warning_text), kText[type], info);
  } else {
    std::snprintf(warning_text, sizeof(warning_text), "%s", "Unknown warning type");
  }
  return warning_text;
}

void kx_warning(kxData* d, int type, int info) {
  if (static_cast<unsigned>(type) >= kxNWARNING) {
    kxu_error_i("Invalid warning type %d", type);
    return;
  }
  d->warning_info[type] = info;
  if (d->nwarning[type] == 0) {
    // Every warning text is under 100 characters; the bound lets the
    // compiler see that the message always fits.
    std::snprintf(warning_message, sizeof(warning_message), "%.200s Time = %.4f.",
                  kxu_warningText(type, info), d->time);
    reportWarning(warning_message);
  }
  d->nwarning[type]++;
}

void kx_assertFailed(const char* condition, const char* message, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: internal check failed: %s (%s)\n", file, line, condition, message);
  std::fflush(stderr);
  std::abort();
}
