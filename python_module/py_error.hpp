#pragma once

#include <Python.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "py_ref.hpp"

namespace corvane::python {

/// A Python exception held as a value: one normalised exception instance, traceback attached.
class PyError {
 public:
  /// Takes the pending exception; SystemError when none is pending.
  static PyError fetch();
  /// A new exception of `type` with `message` as its one argument.
  static PyError new_(PyObject* type, std::string_view message);

  PyObject* value() const { return value_.get(); }
  bool is_exactly(PyObject* type) const {
    return reinterpret_cast<PyObject*>(Py_TYPE(value_.get())) == type;
  }
  /// Makes this the interpreter's current exception.
  void restore() &&;

 private:
  explicit PyError(PyRef value) : value_(std::move(value)) {}
  PyRef value_;
};

template <class T>
using PyResult = std::expected<T, PyError>;

inline std::unexpected<PyError> fail(PyError error) {
  return std::unexpected<PyError>(std::move(error));
}

/// str(object) as UTF-8; characters without a UTF-8 form are shown as backslash escapes.
std::string display_text(PyObject* object);
/// The attribute `name` of the object's type when it is a str, as UTF-8.
std::optional<std::string> type_attribute(PyObject* object, const char* name);
/// "'<qualname of the value's type>' object cannot be converted to '<target>'" as a TypeError.
PyError downcast_error(PyObject* value, std::string_view target);

}  // namespace corvane::python
