// The objects the Python classes wrap, and the parts of the module.
#ifndef KIVARO_PYTHON_BINDINGS_H_
#define KIVARO_PYTHON_BINDINGS_H_

#include <pybind11/pybind11.h>

#include "kivaro.h"

namespace kxpy {

namespace py = pybind11;

struct Model {
  kxModel* m = nullptr;
  Model() = default;
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;
  ~Model();
};

// A data object keeps its model's Python object alive.
struct Data {
  kxData* d = nullptr;
  const kxModel* mp = nullptr;  // the model of model, for calls without the GIL
  py::object model;
  Data() = default;
  Data(const Data&) = delete;
  Data& operator=(const Data&) = delete;
  ~Data();
  const kxModel* m() const { return mp; }
};

// d, checked to have been made for a model of m's sizes (any other would
// read and write outside its buffer).
kxData* dataOf(const Model& m, Data& d);

void bindFunctions(py::module_& mod);
void bindRollout(py::module_& mod);
void bindRenderer(py::module_& mod);

}  // namespace kxpy

#endif  // KIVARO_PYTHON_BINDINGS_H_
