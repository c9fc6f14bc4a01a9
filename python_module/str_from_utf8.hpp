#pragma once

#include <Python.h>

#include <string>

namespace corvane::python {

/// A new str of `text`, which must be valid UTF-8 (every library text is); nullptr with an
/// exception set on failure. The text is released before the str reaches Python.
PyObject* str_from_utf8(std::string&& text);

}  // namespace corvane::python
