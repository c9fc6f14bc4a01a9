#pragma once

#include <Python.h>

#include <array>

namespace corvane::python {

/// How the interpreter calls an entry point.
enum class CallForm { no_arguments, fast_call_with_keywords };

/// One Python method of CorvaneClient.
struct MethodRecord {
  CallForm call_form;
  PyCFunction entry;  // the interpreter's one slot type for every call form
  const char* name;
  const char* doc;

  int flags() const {
    return call_form == CallForm::no_arguments ? METH_NOARGS : METH_FASTCALL | METH_KEYWORDS;
  }
};

/// The twelve methods, in the order the class lists them.
extern const std::array<MethodRecord, 12> method_table;
/// method_table as the interpreter's method definitions, in its order, then the all-zero end.
extern const std::array<PyMethodDef, method_table.size() + 1> method_definitions;

}  // namespace corvane::python
