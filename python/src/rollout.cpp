// The Python face of kx_rollout: inputs as arrays of shape (B, n) and
// (B, T, n), outputs into given arrays or new ones, the GIL released for
// the whole batch.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bindings.h"
#include "engine_calls.h"
#include "kivaro.h"
#include "kxrollout.h"

namespace kxpy {

namespace {

using In = py::array_t<kxNum, py::array::c_style | py::array::forcecast>;

// Writes the shape as Python prints a tuple, for the error texts of input and output: {2, 10, 3}
// gives "(2, 10, 3)", and a single size keeps its comma, {4} giving "(4,)".
std::string shapeText(const std::vector<py::ssize_t>& shape) {
  std::string s = "(";
  for (std::size_t i = 0; i < shape.size(); i++) {
    s += (i ? ", " : "") + std::to_string(shape[i]);
  }
  return s + (shape.size() == 1 ? ",)" : ")");
}

// The rank is compared first because a.shape(i) is only defined for i below ndim. The match is
// exact: a (1, n) array does not pass for (n,), and nothing is broadcast.
bool hasShape(const py::array& a, const std::vector<py::ssize_t>& shape) {
  if (a.ndim() != static_cast<py::ssize_t>(shape.size())) {
    return false;
  }
  for (std::size_t i = 0; i < shape.size(); i++) {
    if (a.shape(i) != shape[i]) {
      return false;
    }
  }
  return true;
}

// An input array of the given shape, or null for None. The converted array
// is kept in keep so that its memory lives through the call.
const kxNum* input(py::object arg, const std::vector<py::ssize_t>& shape, const char* name,
                   std::vector<In>& keep) {
  if (arg.is_none()) {
    return nullptr;
  }
  // ensure converts lists and other dtypes to a C-ordered kxNum array. On failure it clears the
  // Python error and gives an empty handle, so a failed conversion and a wrong shape end in the
  // same value_error.
  In a = In::ensure(arg);
  if (!a || !hasShape(a, shape)) {
    throw py::value_error(std::string(name) + " must have shape " + shapeText(shape));
  }
  // The returned pointer belongs to the array object, not to the vector's slot, so it stays valid
  // when keep grows with later inputs.
  keep.push_back(a);
  return a.data();
}

// An output: the caller's C-contiguous float64 array of the shape, or a new one.
kxNum* output(py::dict out, const char* name, const std::vector<py::ssize_t>& shape) {
  if (out.contains(name)) {
    py::object given = out[name];
    // Unlike input, this never converts: results written to a converted copy would not reach the
    // caller's array, so another dtype or layout is refused.
    if (!py::isinstance<py::array_t<kxNum>>(given)) {
      throw py::value_error(std::string("output ") + name + " must be a float64 array");
    }
    py::array a = given.cast<py::array>();
    if (!hasShape(a, shape) || !(a.flags() & py::array::c_style) || !a.writeable() ||
        !a.dtype().is(py::dtype::of<kxNum>())) {
      throw py::value_error(std::string("output ") + name +
                            " must be a writable C-contiguous float64 array of shape " +
                            shapeText(shape));
    }
    return static_cast<kxNum*>(a.mutable_data());
  }
  py::array_t<kxNum> a(shape);
  // The dict now owns the new array, which keeps the returned pointer valid after the local handle
  // a goes away.
  out[name] = a;
  return a.mutable_data();
}

}  // namespace

void bindRollout(py::module_& mod) {
  mod.def(
      "rollout",
      [](const Model& model, py::sequence datas, int nstep, int nthread, py::object qpos0,
         py::object qvel0, py::object act0, py::object seed, py::object ctrl, py::object out,
         std::uintptr_t control, std::uintptr_t user) {
        const kxModel* m = model.m;
        const py::ssize_t B = static_cast<py::ssize_t>(py::len(datas)), T = nstep;
        if (nstep < 0) {
          throw py::value_error("nstep must not be negative");
        }
        std::vector<kxData*> d;
        // The order of d is the batch order: entry b goes with row b of every input and output
        // array. An element that is not a Data object makes the cast throw before anything is
        // stepped.
        for (py::handle h : datas) {
          d.push_back(dataOf(model, h.cast<Data&>()));
        }
        std::vector<In> keep;
        kxRollout r;
        // Defaults come first, since the lines below overwrite fields of r one by one.
        kx_defaultRollout(&r);
        // A None argument leaves its pointer null. The sizes come from this model, so an array
        // made for a model with another nq, nv, na or nu is refused here, before the engine reads
        // through a bare pointer.
        r.qpos0 = input(qpos0, {B, m->nq}, "qpos0", keep);
        r.qvel0 = input(qvel0, {B, m->nv}, "qvel0", keep);
        r.act0 = input(act0, {B, m->na}, "act0", keep);
        r.ctrl = input(ctrl, {B, T, m->nu}, "ctrl", keep);
        std::vector<unsigned> seeds;
        if (!seed.is_none()) {
          seeds = seed.cast<std::vector<unsigned>>();
          if (static_cast<py::ssize_t>(seeds.size()) != B) {
            throw py::value_error("seed must have one value per data object");
          }
          // r borrows this pointer, so seeds is declared outside the if block and lives until the
          // rollout has returned.
          r.seed = seeds.data();
        }
        // A C controller, by address: it runs on the worker threads, so it
        // cannot be Python code without taking the GIL at every step.
        r.control = reinterpret_cast<kxfRolloutControl>(control);
        r.user = reinterpret_cast<void*>(user);
        // A dict passed as out is shared, not copied: arrays made for missing keys are also added
        // to the caller's dict, and that same dict is returned. Passing it again reuses those
        // arrays if the shapes still match.
        py::dict result = out.is_none() ? py::dict() : py::dict(out);
        r.qpos = output(result, "qpos", {B, T, m->nq});
        r.qvel = output(result, "qvel", {B, T, m->nv});
        r.act = output(result, "act", {B, T, m->na});
        r.sensordata = output(result, "sensordata", {B, T, m->nsensordata});
        r.time = output(result, "time", {B, T});

        char error[1000] = "";
        // All Python objects are checked and reduced to plain pointers before this point, because
        // the lambda runs without the GIL and may not touch them. The buffers stay alive through
        // keep, seeds and result.
        const int ok = call([&] {
          return kx_rollout(m, d.data(), static_cast<int>(B), nstep, nthread, &r, error,
                            sizeof(error));
        });
        if (!ok) {
          // Thrown only after call has returned, so the text in error is turned into an exception
          // outside the part that runs without the GIL.
          throw EngineError{error};
        }
        return result;
      },
      py::arg("m"), py::arg("data"), py::arg("nstep"), py::arg("nthread") = 0,
      py::arg("qpos0") = py::none(), py::arg("qvel0") = py::none(), py::arg("act0") = py::none(),
      py::arg("seed") = py::none(), py::arg("ctrl") = py::none(), py::arg("out") = py::none(),
      py::arg("control") = 0, py::arg("user") = 0,
      R"(Step the data objects nstep steps each on nthread threads (0: every core).

With qpos0 (B, nq), qvel0 (B, nv), act0 (B, na) or seed (B,) given, each data
object is reset and started from them; else it continues from its state.
ctrl (B, nstep, nu) gives the controls of every step. Returns a dict of
qpos, qvel, act, sensordata (B, nstep, n) and time (B, nstep): the state
after each step, into the arrays of out where it holds them. The result is
the same for every thread count, bit for bit. control is the address of a C
function kxfRolloutControl (for instance ctypes.cast(f, ctypes.c_void_p).value
of a function of a shared library), called before each step after ctrl is
copied, with user (an address) as its last argument.)");
}

}  // namespace kxpy
