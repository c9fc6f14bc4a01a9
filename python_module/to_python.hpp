#pragma once

// The conversion of library results into Python objects, and of library errors into exceptions.

#include <Python.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "client/error.hpp"
#include "client/text.hpp"
#include "py_error.hpp"
#include "py_ref.hpp"

namespace corvane::python {

/// A RuntimeError whose one argument is the error's display text.
PyError to_runtime_error(const CorvaneError& error);

/// A new str of the text; the text is the function's to release, and is released before the
/// str reaches the interpreter, which may make a copy of its own then.
PyRef to_python(Text&& text);
PyRef to_python(std::string&& text);
/// A new list of one str per text, each text released once its str exists.
PyRef to_python(std::vector<std::string>&& texts);

template <class T>
PyResult<PyRef> to_python_result(Result<T>&& result) {
  if (!result) return fail(to_runtime_error(result.error()));
  if constexpr (std::is_void_v<T>) {
    return PyRef::borrow(Py_None);
  } else {
    return to_python(std::move(*result));
  }
}

}  // namespace corvane::python
