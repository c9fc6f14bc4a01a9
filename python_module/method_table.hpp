#pragma once

#include <Python.h>

#include <span>

#include "method_record.hpp"

namespace corvane::python {

/// The class's methods, in the order it lists them.
extern const std::span<const MethodRecord> method_table;
/// method_table as the interpreter's method definitions, in its order, then the all-zero end.
extern const std::span<const PyMethodDef> method_definitions;

}  // namespace corvane::python
