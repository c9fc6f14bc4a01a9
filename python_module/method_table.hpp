#pragma once

#include <Python.h>

#include <array>

namespace corvane::python {

/// How the interpreter calls an entry point.
enum class CallForm { no_arguments, fast_call_with_keywords };

using NoArgumentsEntry = PyObject* (*)(PyObject* self, PyObject* unused);
using FastCallEntry = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                    PyObject* kwnames);

/// One Python method of CorvaneClient.
struct MethodRecord {
  CallForm call_form;
  PyCFunction entry;
  const char* name;
  const char* doc;
  int flags;
};

/// The twelve methods, in the order the class lists them.
extern const std::array<MethodRecord, 12> method_table;

}  // namespace corvane::python
