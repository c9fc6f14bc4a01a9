#pragma once

#include <Python.h>

#include "py_error.hpp"

namespace corvane::python {

/// The CorvaneClient type, built on first request and kept for the rest of the process
/// (borrowed); a failed build is a RuntimeError naming the class, caused by the real error.
PyResult<PyTypeObject*> ensure_client_type();

}  // namespace corvane::python
