// Error and warning reporting: log entries, the fatal path without a handler,
// handlers, warning counting and texts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "errors_internal.h"
#include "fixtures/handlers.h"
#include "kivaro.h"

namespace {

using kxtest::RecordingHandlers;

// Checks error and warning reporting by its outward effects: the log file written to the working
// directory, the text on stdout, the exit status of a forked child and the strings that handlers
// receive. ErrorsTest gives a test an empty directory, readFile fetches the log from it and
// endsWithEntry matches its last entry. DataWarnings goes one level up and checks the counters
// that kx_warning keeps in a kxData. Handlers sit in process-wide pointers, so both fixtures clear
// them on the way out.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  // A file that does not exist adds no characters, so a missing log reads as an empty string;
  // WarningWithHandlerWritesNothing relies on this.
  ss << in.rdbuf();
  return ss.str();
}

// Runs each test in its own scratch directory, where the log file lands.
class ErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so this must be a writable array, not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kivaro_errors_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_NE(getcwd(old_, sizeof(old_)), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    // The result is ignored because a test may leave no log. The file has to go before rmdir,
    // which removes only empty directories.
    std::remove((dir_ + "/KIVARO_LOG.TXT").c_str());
    EXPECT_EQ(chdir(old_), 0);
    rmdir(dir_.c_str());
    kxu_clearHandlers();
  }
  std::string log() const { return readFile(dir_ + "/KIVARO_LOG.TXT"); }

  std::string dir_;
  char old_[4096];
};

// True when `log` ends with one entry: the 24-character local date
// "Www Mmm dd hh:mm:ss yyyy" with a space-padded day, "WORD: msg", an empty line.
bool endsWithEntry(const std::string& log, const std::string& word, const std::string& msg) {
  const std::string tail = "\n" + word + ": " + msg + "\n\n";
  // The size test comes first because the unsigned subtractions here and below would wrap on a
  // short log. For "ERROR" and "first" the tail has 15 characters, so at least 39 are needed.
  if (log.size() < 24 + tail.size() || log.compare(log.size() - tail.size(), tail.size(), tail)) {
    return false;
  }
  const std::string date = log.substr(log.size() - tail.size() - 24, 24);
  static const std::string days = "SunMonTueWedThuFriSat";
  static const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  auto digit = [&](int i) { return date[i] >= '0' && date[i] <= '9'; };
  return days.find(date.substr(0, 3)) % 3 == 0 && date[3] == ' ' &&
         months.find(date.substr(4, 3)) % 3 == 0 && date[7] == ' ' &&
         (date[8] == ' ' || (date[8] >= '1' && date[8] <= '3')) && digit(9) && date[10] == ' ' &&
         digit(11) && digit(12) && date[13] == ':' && digit(14) && digit(15) && date[16] == ':' &&
         digit(17) && digit(18) && date[19] == ' ' && digit(20) && digit(21) && digit(22) &&
         digit(23) &&
         (log.size() == 24 + tail.size() || log[log.size() - tail.size() - 25] == '\n');
}

TEST_F(ErrorsTest, FatalErrorWithoutHandlerPromptsAndExitsWithStatus1) {
  // `in` feeds the child's stdin and `out` carries its stdout back; index 0 is the read end and 1
  // the write end.
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  // Whatever the test runner left in the stdout buffer (a redirected run
  // buffers it whole) would otherwise be printed by the child as well.
  std::fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[1]);
    close(out[0]);
    // The '%' in the message would garble the output if the text were used as a format string. The
    // child inherits the working directory, so its log lands where the parent looks for it.
    kxu_error("disk 100% full");
    _exit(42);  // not reached: kxu_error exits with status 1
  }
  close(in[0]);
  // The parent must drop its own write end, or the read loop below would never see end of file.
  close(out[1]);
  // The child waits for one character before it exits.
  ASSERT_EQ(write(in[1], "\n", 1), 1);
  close(in[1]);
  std::string printed;
  char buf[256];
  // Reads until the child's exit closes the last write end and read returns 0. Draining the pipe
  // before waitpid also keeps the child from blocking on a full pipe.
  for (ssize_t n; (n = read(out[0], buf, sizeof(buf))) > 0;)
    printed.append(buf, n);
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(printed, "ERROR: disk 100% full\n\nPress Enter to exit ...");
  // The exact length, 24 for the date plus 24 for the rest, shows that one entry was written;
  // endsWithEntry alone would accept earlier entries before it.
  EXPECT_EQ(log().size(), 24 + std::string("\nERROR: disk 100% full\n\n").size());
  EXPECT_TRUE(endsWithEntry(log(), "ERROR", "disk 100% full")) << log();
}

TEST_F(ErrorsTest, HandlerIsCalledAfterTheLogEntry) {
  // Static, because a lambda converts to a plain function pointer only if it captures nothing.
  static std::string seenLog;
  static std::string seenMsg;
  kxu_user_error = [](const char* msg) {
    seenMsg = msg;
    // Reading the file inside the handler proves that the entry is already on disk when the
    // handler runs.
    seenLog = readFile("KIVARO_LOG.TXT");
  };
  kxu_error("first");
  EXPECT_EQ(seenMsg, "first");
  EXPECT_TRUE(endsWithEntry(seenLog, "ERROR", "first")) << seenLog;
  // With a handler that returns, kxu_error returns too, so the test can go on and report again.
  kxu_error("second");
  EXPECT_TRUE(endsWithEntry(log(), "ERROR", "second"));
}

TEST_F(ErrorsTest, WarningWithoutHandlerLogsAndPrints) {
  testing::internal::CaptureStdout();
  kxu_warning_i("value %d", 7);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "WARNING: value 7\n\n");
  EXPECT_TRUE(endsWithEntry(log(), "WARNING", "value 7"));
}

// For warnings a handler replaces both the log entry and the printed line, whereas errors are
// logged even when a handler is set.
TEST_F(ErrorsTest, WarningWithHandlerWritesNothing) {
  RecordingHandlers rec;
  testing::internal::CaptureStdout();
  kxu_warning("quiet");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(log(), "");
  ASSERT_EQ(rec.warnings().size(), 1u);
  EXPECT_EQ(rec.warnings()[0], "quiet");
}

TEST_F(ErrorsTest, FormattedTextsAreNeverFormatStrings) {
  RecordingHandlers rec;
  // '%' in a file name survives unchanged, and a very long name is cut, not overrun.
  kxu_error_s("Could not open file '%s'", "a%s%n%d.kxb");
  kxu_warning_s("Could not open file '%s'", "b%n.xml");
  std::string longName(20000, 'x');
  kxu_error_s("Could not open file '%s'", longName.c_str());
  ASSERT_EQ(rec.errors().size(), 2u);
  EXPECT_EQ(rec.errors()[0], "Could not open file 'a%s%n%d.kxb'");
  EXPECT_EQ(rec.warnings()[0], "Could not open file 'b%n.xml'");
  // Only the fact of the cut is checked, not the length of the buffer, so that size can change
  // without breaking the test.
  EXPECT_LT(rec.errors()[1].size(), longName.size());
  EXPECT_EQ(rec.errors()[1].substr(0, 21), "Could not open file '");
  // Searches the whole log because the error with the long name was logged after this one.
  EXPECT_NE(log().find("\nERROR: Could not open file 'a%s%n%d.kxb'\n\n"), std::string::npos);
}

TEST(Warnings, TextsOfEveryKind) {
  const char* expected[] = {
      "Inertia matrix is too close to singular at DOF 3. Check model.",
      "Pre-allocated contact buffer is full. Increase nconmax above 3.",
      "Pre-allocated constraint buffer is full. Increase njmax above 3.",
      "Pre-allocated visual geom buffer is full. Increase maxgeom above 3.",
      "Nan, Inf or huge value in QPOS at DOF 3. The simulation is unstable.",
      "Nan, Inf or huge value in QVEL at DOF 3. The simulation is unstable.",
      "Nan, Inf or huge value in QACC at DOF 3. The simulation is unstable.",
      "Poor solver convergence. Increase iterations above 3.",
  };
  // The warning type is the index into the table, so a new type needs its text added at the
  // matching position, or this loop reads past the end.
  for (int type = 0; type < kxNWARNING; type++) {
    EXPECT_STREQ(kxu_warningText(type, 3), expected[type]) << type;
  }
  EXPECT_STREQ(kxu_warningText(12, 3), "Unknown warning type");
  EXPECT_STREQ(kxu_warningText(-1, 3), "Unknown warning type");
}

class DataWarnings : public ::testing::Test {
 protected:
  void SetUp() override {
    // One body and no joints or dofs: the DOF numbers passed to kx_warning below are only recorded
    // and printed, not checked against the model.
    m_ = kx_makeModel(0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    d_ = kx_makeData(m_);
  }
  void TearDown() override {
    kx_deleteData(d_);
    kx_deleteModel(m_);
    kxu_clearHandlers();
  }
  kxModel* m_ = nullptr;
  kxData* d_ = nullptr;
};

TEST_F(DataWarnings, ReportedOncePerResetAndCountedAlways) {
  RecordingHandlers rec;
  d_->time = 1.23456;
  kx_warning(d_, kxWARN_BADQPOS, 7);
  kx_warning(d_, kxWARN_BADQPOS, 9);
  // The second call adds to the count and replaces the stored info, 7 by 9, but sends no text. The
  // single message therefore still names DOF 7.
  ASSERT_EQ(rec.warnings().size(), 1u);
  EXPECT_EQ(rec.warnings()[0],
            "Nan, Inf or huge value in QPOS at DOF 7. The simulation is unstable. Time = 1.2346.");
  EXPECT_EQ(d_->nwarning[kxWARN_BADQPOS], 2);
  EXPECT_EQ(d_->warning_info[kxWARN_BADQPOS], 9);

  // A reset clears the counters, so the next occurrence is reported again.
  kx_resetData(m_, d_);
  EXPECT_EQ(d_->nwarning[kxWARN_BADQPOS], 0);
  kx_warning(d_, kxWARN_BADQPOS, 1);
  EXPECT_EQ(rec.warnings().size(), 2u);
}

TEST_F(DataWarnings, InvalidTypeIsFatalAndTouchesNothing) {
  RecordingHandlers rec;
  // 8 is the first value past the valid types, -1 lies just below them and 1 << 30 would index far
  // outside the arrays. As the recording handler returns, kx_warning itself has to stop before it
  // touches the counters.
  for (int type : {8, -1, 1 << 30}) {
    kx_warning(d_, type, 5);
  }
  ASSERT_EQ(rec.errors().size(), 3u);
  EXPECT_EQ(rec.errors()[0], "Invalid warning type 8");
  EXPECT_EQ(rec.errors()[1], "Invalid warning type -1");
  EXPECT_TRUE(rec.warnings().empty());
  for (int i = 0; i < kxNWARNING; i++) {
    EXPECT_EQ(d_->nwarning[i], 0);
    EXPECT_EQ(d_->warning_info[i], 0);
  }
}

TEST(Hooks, ClearAndResetSetEveryPointerToNull) {
  auto err = [](const char*) {};
  // Returns null for any request, so nothing should allocate through the library between
  // installing this hook and clearing it.
  auto mal = [](size_t) -> void* { return nullptr; };
  auto fre = [](void*) {};
  auto gen = [](const kxModel*, kxData*) {};
  auto act = [](const kxModel*, const kxData*, int) -> kxNum { return 0; };
  auto sen = [](const kxModel*, kxData*, int) {};
  auto imp = [](const kxModel*, const kxData*, int, kxNum, kxNum*) -> kxNum { return 0; };
  auto ref = [](const kxModel*, const kxData*, int, kxNum, kxNum, int, kxNum*) {};
  auto tim = []() -> int64_t { return 0; };
  kxu_user_error = kxu_user_warning = err;
  kxu_user_malloc = mal;
  kxu_user_free = fre;
  kxcb_control = kxcb_passive = gen;
  kxcb_act_dyn = kxcb_act_gain = kxcb_act_bias = act;
  kxcb_sensor = sen;
  kxcb_sol_imp = imp;
  kxcb_sol_ref = ref;
  kxcb_time = tim;
  kxu_clearHandlers();
  kx_resetCallbacks();
  // One pointer left set makes the whole expression true and fails the check, though the failure
  // does not say which one it was.
  EXPECT_FALSE(kxu_user_error || kxu_user_warning || kxu_user_malloc || kxu_user_free);
  EXPECT_FALSE(kxcb_control || kxcb_passive || kxcb_act_dyn || kxcb_act_gain || kxcb_act_bias ||
               kxcb_sensor || kxcb_sol_imp || kxcb_sol_ref || kxcb_time);
}

// Thread handlers serve only the thread that installed them; every other
// thread keeps the process-wide handlers.
TEST(Errors, ThreadHandlersTakePrecedenceOnTheirThreadOnly) {
  RecordingHandlers recording;
  // Static so that the lambdas can use it without capturing, and thread_local so that a call on
  // another thread would fill that thread's own vector. It outlives the test body, hence the
  // clear.
  static thread_local std::vector<std::string> mine;
  mine.clear();
  kxThreadHandlers own;
  own.error = [](const char* msg) { mine.push_back(std::string("E:") + msg); };
  own.warning = [](const char* msg) { mine.push_back(std::string("W:") + msg); };
  kxThreadHandlers previous = kx_setThreadHandlers(own);
  EXPECT_EQ(previous.error, nullptr);
  kxu_error("here");
  kxu_warning("careful");
  std::thread other([] {
    kxu_error("there");
    kxu_warning("elsewhere");
  });
  // Joining before the handlers are restored keeps `own` installed on this thread while the other
  // one reports. It also fixes the order of the recorded errors: "there", then "after".
  other.join();
  kx_setThreadHandlers(previous);
  // With the previous, empty handlers back in place, this thread's errors reach the process-wide
  // handler again.
  kxu_error("after");
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0], "E:here");
  EXPECT_EQ(mine[1], "W:careful");
  ASSERT_EQ(RecordingHandlers::errors().size(), 2u);
  EXPECT_EQ(RecordingHandlers::errors()[0], "there");
  EXPECT_EQ(RecordingHandlers::errors()[1], "after");
  ASSERT_EQ(RecordingHandlers::warnings().size(), 1u);
  EXPECT_EQ(RecordingHandlers::warnings()[0], "elsewhere");
}

}  // namespace
