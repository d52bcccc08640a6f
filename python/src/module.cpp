// The Python face of the engine: models, data objects and the pipeline.
// Every model and data array is a numpy view generated from the array
// tables, with the shape the tables give; records (options, statistics)
// are views too. Calls that step or load release the GIL.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bindings.h"
#include "engine_calls.h"
#include "kivaro.h"
#include "views.h"

namespace kxpy {

// Describes one kxContact to numpy as a structured dtype, so that Data.contact can expose the
// engine's records in place. The offsets come from the compiler, but the names and formats are
// typed by hand: a member of kxContact that changes type or length needs the same edit here, or
// numpy reads the wrong bytes. The specialization has to stand before bindData, which uses
// view<kxContact>.
template <>
py::dtype dtypeOf<kxContact>() {
  py::list names, formats, offsets;
  // The three lists are parallel, entry i of each describing the same member, so they grow only
  // through this helper.
  auto field = [&](const char* name, const char* format, std::size_t offset) {
    names.append(name);
    formats.append(format);
    offsets.append(offset);
  };
  field("dist", "f8", offsetof(kxContact, dist));
  // A shape inside the format makes a subarray field: for n contacts, the column "pos" reads as an
  // (n, 3) array.
  field("pos", "(3,)f8", offsetof(kxContact, pos));
  field("frame", "(9,)f8", offsetof(kxContact, frame));
  field("includemargin", "f8", offsetof(kxContact, includemargin));
  field("friction", "(5,)f8", offsetof(kxContact, friction));
  field("solref", "(2,)f8", offsetof(kxContact, solref));
  field("solimp", "(3,)f8", offsetof(kxContact, solimp));
  field("mu", "f8", offsetof(kxContact, mu));
  field("coef", "(5,)f8", offsetof(kxContact, coef));
  field("conestate", "i4", offsetof(kxContact, conestate));
  field("dim", "i4", offsetof(kxContact, dim));
  field("geom1", "i4", offsetof(kxContact, geom1));
  field("geom2", "i4", offsetof(kxContact, geom2));
  field("exclude", "i4", offsetof(kxContact, exclude));
  field("efc_address", "i4", offsetof(kxContact, efc_address));
  py::dict layout;
  layout["names"] = names;
  layout["formats"] = formats;
  layout["offsets"] = offsets;
  // The item size is the stride from one contact to the next. Taking sizeof keeps any padding at
  // the end of the struct, which the fields alone would not account for.
  layout["itemsize"] = sizeof(kxContact);
  return py::dtype::from_args(layout);
}

// The wrapper owns its kxModel and frees it here, once Python holds no more references to the
// wrapper.
Model::~Model() {
  kx_deleteModel(m);
}

// The body runs before the members are destroyed, so the kxData is freed while the reference in
// the member model still keeps the kxModel alive.
Data::~Data() {
  kx_deleteData(d);
}

namespace {

// Engine text printed to a file, read back.
template <class F>
std::string printed(F print) {
  // This must be a writable array, because mkstemp replaces the X characters with the name it
  // picked.
  char name[] = "/tmp/kivaro140-print-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) {
    throw std::runtime_error("could not create a temporary file for the printout");
  }
  // mkstemp has already created the file. Only its name is needed from here on, since print opens
  // the file by name.
  close(fd);
  print(name);
  std::ifstream in(name);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(name);
  return text.str();
}

// The size test comes first because the subtraction is unsigned and would wrap for a short s. With
// the tail ".kxb", "a.kxb" compares from position 1 and matches, while "kxb" has 3 characters
// against 4 and is rejected at once. Case matters.
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Takes ownership of m: from here the Python object's lifetime decides when kx_deleteModel runs.
// Callers must not free m or wrap it a second time.
py::object wrapModel(kxModel* m) {
  auto w = std::make_unique<Model>();
  w->m = m;
  return py::cast(std::move(w));
}

// Load through kx_loadXML: an error becomes the exception, a warning a
// Python warning.
py::object loadXML(const char* filename, const char* text) {
  // The buffer starts empty so that, after a successful load, a non-empty text can only be
  // something the engine wrote, which is then issued as a warning.
  char error[1000] = "";
  kxModel* m = call([&] { return kx_loadXML(filename, text, error, sizeof(error)); });
  if (!m) {
    throw EngineError{error};
  }
  if (error[0]) {
    PyErr_WarnEx(py::module_::import("kivaro140._core").attr("KivaroWarning").ptr(), error, 1);
  }
  return wrapModel(m);
}

// Loads from memory when buffer is non-null and from filename otherwise. The caller must keep
// buffer alive until the return. Unlike loadXML, this handles pending engine reports itself,
// because here a warning can be the only explanation of a failed load.
py::object loadBinary(const std::string& filename, const void* buffer, int size) {
  // Drops reports left by earlier calls, so that the text read after the load belongs to this
  // load.
  clearPending();
  kxModel* m = nullptr;
  {
    // No Python object may be touched in this scope. The load uses only the C++ string and the raw
    // buffer.
    py::gil_scoped_release release;
    m = kx_loadModel(buffer ? nullptr : filename.c_str(), buffer, size);
  }
  if (!m) {
    // A failed load reports through a warning or an error: either is the
    // exception's text, not a warning besides it.
    const std::string why = lastWarning();
    // The warning is discarded before the throw because its text now travels in the exception.
    if (!why.empty()) {
      discardWarnings();
      throw EngineError{why};
    }
    // With no warning text, a pending engine error takes precedence, and the generic message below
    // is the last resort.
    raisePending();
    throw EngineError{"could not load binary model"};
  }
  raisePending();
  return wrapModel(m);
}

void bindModel(py::module_& mod) {
  py::class_<kxOption> opt(mod, "Option", "Physics options, a view on the model's record.");
  // These members are written straight into the record. Model.opt hands out a reference, so an
  // assignment such as model.opt.timestep = 0.001 changes the model itself.
  opt.def_readwrite("timestep", &kxOption::timestep)
      .def_readwrite("apirate", &kxOption::apirate)
      .def_readwrite("tolerance", &kxOption::tolerance)
      .def_readwrite("impratio", &kxOption::impratio)
      .def_readwrite("density", &kxOption::density)
      .def_readwrite("viscosity", &kxOption::viscosity)
      .def_readwrite("o_margin", &kxOption::o_margin)
      .def_readwrite("mpr_tolerance", &kxOption::mpr_tolerance)
      .def_readwrite("mpr_iterations", &kxOption::mpr_iterations)
      .def_readwrite("integrator", &kxOption::integrator)
      .def_readwrite("collision", &kxOption::collision)
      .def_readwrite("impedance", &kxOption::impedance)
      .def_readwrite("reference", &kxOption::reference)
      .def_readwrite("solver", &kxOption::solver)
      .def_readwrite("iterations", &kxOption::iterations)
      .def_readwrite("disableflags", &kxOption::disableflags)
      .def_readwrite("enableflags", &kxOption::enableflags);
// The getter takes the Python object and not a kxOption&, because view needs the owning object as
// well as the pointer. The lengths given below are written by hand and must match the arrays in
// kxOption.
#define KXPY_OPTION_ARRAY_(name, n)                                    \
  opt.def_property_readonly(#name, [](py::object self) {               \
    return view<kxNum>(self, self.cast<kxOption&>().name, n, 1, true); \
  });
  KXPY_OPTION_ARRAY_(gravity, 3)
  KXPY_OPTION_ARRAY_(wind, 3)
  KXPY_OPTION_ARRAY_(magnetic, 3)
  KXPY_OPTION_ARRAY_(o_solref, 2)
  KXPY_OPTION_ARRAY_(o_solimp, 3)
#undef KXPY_OPTION_ARRAY_

  py::class_<kxStatistic>(mod, "Statistic", "Model statistics, a view on the model's record.")
      .def_readwrite("meanmass", &kxStatistic::meanmass)
      .def_readwrite("meansize", &kxStatistic::meansize)
      .def_readwrite("extent", &kxStatistic::extent)
      .def_property_readonly("center", [](py::object self) {
        // As with the option arrays, the 3 must match the declared length of center.
        return view<kxNum>(self, self.cast<kxStatistic&>().center, 3, 1, true);
      });

  py::class_<Model> model(mod, "Model", "A compiled model; arrays are views on its buffer.");
  model
      .def_static(
          "from_xml", [](const std::string& path) { return loadXML(path.c_str(), nullptr); },
          py::arg("filename"), "Compile a model file or robot description.")
      .def_static(
          "from_xml_string", [](const std::string& text) { return loadXML(nullptr, text.c_str()); },
          py::arg("text"), "Compile model text (a model file's or a robot description's).")
      .def_static(
          "from_binary", [](const std::string& path) { return loadBinary(path, nullptr, 0); },
          py::arg("filename"), "Load a binary model file.")
      .def_static(
          "from_bytes",
          [](py::bytes data) {
            // This copy lives until loadBinary returns, so the pointer stays valid while the GIL
            // is released. data() is non-null even for empty bytes, so the load always takes the
            // memory path and never tries the empty filename.
            std::string buf = data;
            // The engine takes the size as an int. 2147483647 bytes still pass; one more would not
            // fit the cast below.
            if (buf.size() > static_cast<std::size_t>(INT32_MAX)) {
              throw EngineError{"Model file is too large"};
            }
            return loadBinary("", buf.data(), static_cast<int>(buf.size()));
          },
          py::arg("data"), "Load a binary model from bytes.")
      .def_static(
          "load",
          [](const std::string& path) {
            // The ending alone decides, without a look at the content: "arm.kxb" is loaded as
            // binary, while "arm.KXB" goes to the XML loader.
            return endsWith(path, ".kxb") ? loadBinary(path, nullptr, 0)
                                          : loadXML(path.c_str(), nullptr);
          },
          py::arg("filename"), "A binary model file (\".kxb\") or a model file.")
      .def(
          "save_xml",
          [](const Model& w, const std::string& path) {
            char error[1000] = "";
            // Zero means failure, with the reason in error. A text left there by a successful save
            // is not reported.
            const int ok =
                call([&] { return kx_saveXML(path.c_str(), w.m, error, sizeof(error)); });
            if (!ok) {
              throw EngineError{error};
            }
          },
          py::arg("filename"), "Write the last loaded model with this model's values.")
      .def(
          "save",
          [](const Model& w, const std::string& path) {
            call([&] { kx_saveModel(w.m, path.c_str(), nullptr, 0); });
            // The result of kx_saveModel is not used, so failure is recognised by the warning
            // text: any text present after the call turns into an exception.
            const std::string why = lastWarning();
            if (!why.empty()) {
              throw EngineError{why};
            }
          },
          py::arg("filename"), "Write a binary model file.")
      .def("to_bytes",
           [](const Model& w) {
             // The buffer gets its full size first because the engine fills it in place. The null
             // filename together with a buffer selects writing to memory.
             std::string buf(static_cast<std::size_t>(kx_sizeModel(w.m)), '\0');
             call([&] { kx_saveModel(w.m, nullptr, buf.data(), static_cast<int>(buf.size())); });
             return py::bytes(buf);
           })
      .def("copy",
           [](const Model& w) {
             // A null destination asks the engine for a new model, which the new wrapper then
             // owns. Later changes to either wrapper's model leave the other's options alone.
             return wrapModel(call([&] { return kx_copyModel(nullptr, w.m); }));
           })
      .def("__str__",
           [](const Model& w) {
             return printed([&](const char* f) { call([&] { kx_printModel(w.m, f); }); });
           })
      .def_property_readonly(
          "opt", [](Model& w) -> kxOption& { return w.m->opt; },
          py::return_value_policy::reference_internal)
      .def_property_readonly(
          "stat", [](Model& w) -> kxStatistic& { return w.m->stat; },
          py::return_value_policy::reference_internal);

// Sizes are read from the kxModel at each access and have no setter, as the shapes of the array
// views are computed from them.
#define KXPY_SIZE_(name) \
  model.def_property_readonly(#name, [](const Model& w) { return w.m->name; });
  KX_MODEL_SIZES(KXPY_SIZE_)
#undef KXPY_SIZE_

  // Every array of the table with its sizes in scope under their own names.
#define KXPY_ARRAY_(type, name, rows, cols)                                           \
  model.def_property_readonly(#name, [](py::object self) {                            \
    const kxModel* m = self.cast<Model&>().m;                                         \
    KX_MODEL_SIZE_LOCALS(m)                                                           \
    return view<type>(self, m->name, (rows), (cols), std::string_view(#cols) == "1"); \
  });                                                                                 \
  table.append(py::make_tuple(#name, #rows, #cols));
  py::list table;
  // The table expands KXPY_ARRAY_ once per array, giving a property and a (name, rows, cols) entry
  // whose sizes are the table's text, not numbers. Rows and cols are evaluated at each access
  // against that model's sizes. The last argument to view compares the text of cols with "1", so a
  // column size that merely equals 1 in some model still gives false, and the choice does not vary
  // between models.
  KX_MODEL_ARRAYS(KXPY_ARRAY_)
  mod.attr("MODEL_ARRAYS") = table;
#undef KXPY_ARRAY_
}

void bindData(py::module_& mod) {
  py::class_<Data> data(mod, "Data", "The state of one simulation of a model.");
  // A Data keeps both the raw kxModel pointer for engine calls and the Python model object. The
  // second is what stops the model from being freed while the state still depends on it.
  data.def(py::init([](py::object model) {
             const kxModel* m = model.cast<Model&>().m;
             kxData* d = call([&] { return kx_makeData(m); });
             if (!d) {
               throw EngineError{"could not create kxData"};
             }
             auto w = std::make_unique<Data>();
             w->d = d;
             w->mp = m;
             w->model = model;
             return w;
           }),
           py::arg("model"))
      .def_property_readonly("model", [](const Data& w) { return w.model; })
      .def(
          "reset", [](Data& w) { call([&] { kx_resetData(w.m(), w.d); }); },
          "Initial state; the noise stream restarts from noise_seed.")
      .def(
          "reset_keyframe",
          [](Data& w, int key) { call([&] { kx_resetDataKeyframe(w.m(), w.d, key); }); },
          py::arg("key"))
      .def(
          "seed_noise", [](Data& w, unsigned seed) { kx_seedNoise(w.d, seed); }, py::arg("seed"),
          "Seed of this data object's sensor-noise stream; restarts it.")
      .def("copy",
           [](const Data& w) {
             // The copy has its own kxData but shares the model, so it takes its own reference to
             // the same Python object.
             kxData* d = call([&] { return kx_copyData(nullptr, w.m(), w.d); });
             if (!d) {
               throw EngineError{"could not copy kxData"};
             }
             auto c = std::make_unique<Data>();
             c->d = d;
             c->mp = w.mp;
             c->model = w.model;
             return c;
           })
      .def("__str__", [](Data& w) {
        return printed([&](const char* f) { call([&] { kx_printData(w.m(), w.d, f); }); });
      });

// The setter's parameter has the field's own type, so pybind11 refuses a value that does not
// convert to it before anything is stored.
#define KXPY_FIELD_RW_(name)                          \
  data.def_property(                                  \
      #name, [](const Data& w) { return w.d->name; }, \
      [](Data& w, decltype(kxData::name) v) { w.d->name = v; });
// Fields without a setter: assigning to one from Python raises AttributeError.
#define KXPY_FIELD_RO_(name) \
  data.def_property_readonly(#name, [](const Data& w) { return w.d->name; });
  // Time and the two noise fields can be written. The remaining ones are sizes, counters and usage
  // figures that Python may only read.
  KXPY_FIELD_RW_(time)
  KXPY_FIELD_RW_(noise_seed)
  KXPY_FIELD_RW_(noise_state)
  KXPY_FIELD_RO_(nstack)
  KXPY_FIELD_RO_(nbuffer)
  KXPY_FIELD_RO_(njrow)
  KXPY_FIELD_RO_(njdense)
  KXPY_FIELD_RO_(nedense)
  KXPY_FIELD_RO_(pstack)
  KXPY_FIELD_RO_(maxuse_stack)
  KXPY_FIELD_RO_(maxuse_con)
  KXPY_FIELD_RO_(maxuse_efc)
  KXPY_FIELD_RO_(solver_iter)
  KXPY_FIELD_RO_(ne)
  KXPY_FIELD_RO_(nf)
  KXPY_FIELD_RO_(nefc)
  KXPY_FIELD_RO_(nisland)
  KXPY_FIELD_RO_(ncon)
#undef KXPY_FIELD_RW_
#undef KXPY_FIELD_RO_
#define KXPY_HEADER_ARRAY_(type, name, n)                            \
  data.def_property_readonly(#name, [](py::object self) {            \
    return view<type>(self, self.cast<Data&>().d->name, n, 1, true); \
  });
  KXPY_HEADER_ARRAY_(kxNum, energy, 2)
  KXPY_HEADER_ARRAY_(int, nwarning, kxNWARNING)
  KXPY_HEADER_ARRAY_(int, warning_info, kxNWARNING)
  KXPY_HEADER_ARRAY_(int, timer_ncall, kxNTIMER)
  KXPY_HEADER_ARRAY_(kxNum, timer_duration, kxNTIMER)
  KXPY_HEADER_ARRAY_(kxNum, solver_trace, 200)
  KXPY_HEADER_ARRAY_(kxNum, solver_fwdinv, 2)
#undef KXPY_HEADER_ARRAY_

#define KXPY_ARRAY_(type, name, rows, cols)                                             \
  data.def_property_readonly(#name, [](py::object self) {                               \
    Data& w = self.cast<Data&>();                                                       \
    const kxModel* m = w.m();                                                           \
    KX_MODEL_SIZE_LOCALS(m)                                                             \
    KXPY_LAYOUT_SCOPE_                                                                  \
    return view<type>(self, w.d->name, (rows), (cols), std::string_view(#cols) == "1"); \
  });                                                                                   \
  table.append(py::make_tuple(#name, #rows, #cols));
  // The constraint arrays' sizes of the data's own layout (kxdata.h).
#define KXPY_LAYOUT_SCOPE_                                                               \
  const std::int64_t njrow = w.d->njrow, njdense = w.d->njdense, nedense = w.d->nedense; \
  (void)njrow;                                                                           \
  (void)njdense;                                                                         \
  (void)nedense;
  py::list table;
  // Works like the model table, with one addition: the row counts njrow, njdense and nedense come
  // from this data object, so the shapes can differ between two data objects of one model.
  // KXPY_LAYOUT_SCOPE_ may be defined after the macro that names it because neither is expanded
  // before this line. Both, and the list table, must exist by now.
  KX_DATA_ARRAYS(KXPY_ARRAY_)
  mod.attr("DATA_ARRAYS") = table;
#undef KXPY_ARRAY_
#undef KXPY_LAYOUT_SCOPE_

  // The valid contacts only: the first ncon rows of the table's array.
  data.def_property_readonly("contact", [](py::object self) {
    // ncon is read at access time. An array fetched before a step keeps its old row count, so
    // fetch the property again after contacts change.
    Data& w = self.cast<Data&>();
    return view<kxContact>(self, w.d->contact, w.d->ncon, 1, true);
  });
}

}  // namespace

}  // namespace kxpy

PYBIND11_MODULE(_core, mod) {
  using namespace kxpy;
  mod.doc() = "kivaro140: rigid-body dynamics of articulated mechanisms with contacts";
  // Static because the translator below is stored as a plain function pointer and so cannot
  // capture; it also has to outlive this function. KivaroError derives from RuntimeError, so
  // handlers for that catch it too.
  static py::exception<EngineError> error(mod, "KivaroError", PyExc_RuntimeError);
  // An exception of another type leaves this function uncaught, which is how pybind11 passes it on
  // to the next translator.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) {
        std::rethrow_exception(p);
      }
    } catch (const EngineError& e) {
      PyErr_SetString(error.ptr(), e.message.c_str());
    }
  });
  // PyErr_NewException returns a new reference, which steal takes over without adding another.
  // loadXML looks the class up under this attribute name, so the two names must stay the same.
  mod.attr("KivaroWarning") = py::reinterpret_steal<py::object>(
      PyErr_NewException("kivaro140._core.KivaroWarning", PyExc_RuntimeWarning, nullptr));
  installHandlers();
  mod.attr("version") = kx_version();
  // Model and Data are registered before the functions, rollout and renderer, so that signatures
  // generated for later bindings can show the Python names of these types.
  bindModel(mod);
  bindData(mod);
  bindFunctions(mod);
  bindRollout(mod);
  bindRenderer(mod);
}
