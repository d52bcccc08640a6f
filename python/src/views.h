// numpy views on the engine's own memory. A view holds a reference to its
// owner (the Python object of the model, data or record), so the memory
// outlives every view of it.
#ifndef KIVARO_PYTHON_VIEWS_H_
#define KIVARO_PYTHON_VIEWS_H_

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

#include "kivaro.h"

namespace kxpy {

namespace py = pybind11;

// numpy type of an engine element type.
template <class T>
py::dtype dtypeOf() {
  return py::dtype::of<T>();
}
template <>
inline py::dtype dtypeOf<char>() {
  return py::dtype("i1");
}
template <>
py::dtype dtypeOf<kxContact>();  // a structured type with the record's fields

// A rows x cols view of ptr, owned by owner; of shape (rows,) when vector,
// as for the arrays whose table gives 1 column (not a size that happens to
// be 1: key_qpos of a model with nq 1 still has shape (nkey, 1)).
template <class T>
py::array view(py::handle owner, T* ptr, std::int64_t rows, std::int64_t cols,
               bool vector = false) {
  std::vector<py::ssize_t> shape, strides;
  shape.push_back(static_cast<py::ssize_t>(rows));
  strides.push_back(static_cast<py::ssize_t>(sizeof(T) * cols));
  if (!vector) {
    shape.push_back(static_cast<py::ssize_t>(cols));
    strides.push_back(static_cast<py::ssize_t>(sizeof(T)));
  }
  if (rows * cols == 0) {
    // An empty array of the right shape: there is no memory to share.
    return py::array(dtypeOf<T>(), shape, strides);
  }
  return py::array(dtypeOf<T>(), shape, strides, ptr, owner);
}

}  // namespace kxpy

#endif  // KIVARO_PYTHON_VIEWS_H_
