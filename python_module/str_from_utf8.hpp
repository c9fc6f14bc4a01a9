#pragma once

#include <Python.h>

#include <string_view>

namespace corvane::python {

/// A new str of `text`, which must be valid UTF-8 (every library text is); nullptr with an
/// exception set on failure.
PyObject* str_from_utf8(std::string_view text);

}  // namespace corvane::python
