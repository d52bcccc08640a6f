// Handlers that let the engine return instead of ending the process: a fatal
// error is kept for the calling thread and raised when the call returns (the
// engine returns right after kxu_error with its outputs zeroed); warnings are
// queued, since rollouts report them from worker threads, and issued as
// Python warnings by the next call that returns to Python.
#include "engine_calls.h"

#include <mutex>
#include <vector>

#include "kivaro.h"

namespace kxpy {

namespace {

thread_local bool pending = false;
thread_local std::string pending_message;
thread_local std::string last_warning;

std::mutex warnings_lock;
std::vector<std::string> warnings;

void onError(const char* msg) {
  // The first error of a call is the cause; later ones follow from it.
  if (!pending) {
    pending_message = msg;
    pending = true;
  }
}

void onWarning(const char* msg) {
  last_warning = msg;
  std::lock_guard<std::mutex> guard(warnings_lock);
  warnings.emplace_back(msg);
}

void issue(const std::vector<std::string>& issued) {
  py::object category = py::module_::import("kivaro140._core").attr("KivaroWarning");
  for (const std::string& w : issued) {
    if (PyErr_WarnEx(category.ptr(), w.c_str(), 1) != 0) {
      pending = false;
      throw py::error_already_set();  // warnings turned into errors
    }
  }
}

}  // namespace

void installHandlers() {
  kxu_user_error = onError;
  kxu_user_warning = onWarning;
}

void clearPending() {
  pending = false;
  pending_message.clear();
  last_warning.clear();
}

bool errorPending() {
  return pending;
}

void discardWarnings() {
  std::lock_guard<std::mutex> guard(warnings_lock);
  warnings.clear();
}

std::string lastWarning() {
  return last_warning;
}

void raisePending() {
  std::vector<std::string> issued;
  {
    std::lock_guard<std::mutex> guard(warnings_lock);
    issued.swap(warnings);
  }
  if (!issued.empty()) {
    issue(issued);  // the module's import only when there is something to say
  }
  if (pending) {
    pending = false;
    throw EngineError{pending_message};
  }
}

}  // namespace kxpy
