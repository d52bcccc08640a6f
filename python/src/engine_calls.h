// Engine calls from Python: the GIL is released while the engine runs, and
// what the engine reports through its handlers comes back as Python
// exceptions (fatal errors) and Python warnings once the GIL is held again.
#ifndef KIVARO_PYTHON_ENGINE_CALLS_H_
#define KIVARO_PYTHON_ENGINE_CALLS_H_

#include <pybind11/pybind11.h>

#include <string>
#include <utility>

namespace kxpy {

namespace py = pybind11;

// Installs the process-wide handlers (at import).
void installHandlers();

// Clears the calling thread's pending error.
void clearPending();

// Issues the warnings reported since the last call as Python warnings (on
// any thread: the list is shared) and raises the calling thread's pending
// error. Needs the GIL.
void raisePending();

// Whether the engine reported a fatal error on this thread since clearPending
// (callable without the GIL).
bool errorPending();

// Drops the queued warnings: for a call whose failure they explain.
void discardWarnings();

// Text of the calling thread's last warning ("" for none), for calls that
// report failure by a null result after a warning.
std::string lastWarning();

// The engine error that became the exception.
struct EngineError {
  std::string message;
};

// f() without the GIL, then raisePending().
template <class F>
auto call(F&& f) -> decltype(f()) {
  clearPending();
  if constexpr (std::is_void_v<decltype(f())>) {
    {
      py::gil_scoped_release release;
      f();
    }
    raisePending();
  } else {
    auto result = [&] {
      py::gil_scoped_release release;
      return f();
    }();
    raisePending();
    return result;
  }
}

}  // namespace kxpy

#endif  // KIVARO_PYTHON_ENGINE_CALLS_H_
