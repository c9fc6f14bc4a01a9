/*
 * Declares the entry point of each Python method of the client type through two macros that fix
 * the C signatures CPython calls. One takes self and an unused argument for methods with no
 * arguments. The other is the fast-call form: an argument array, its count and the keyword names.
 */
#pragma once

#include <Python.h>

// The entry points of CorvaneClient's methods, one group per file.
namespace corvane::python::methods {

#define CORVANE_NO_ARGUMENTS_ENTRY(name) PyObject* name(PyObject* self, PyObject* /*unused*/)
#define CORVANE_FAST_CALL_ENTRY(name) \
  PyObject* name(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)

CORVANE_NO_ARGUMENTS_ENTRY(list_targets);
CORVANE_FAST_CALL_ENTRY(connect_device);
CORVANE_FAST_CALL_ENTRY(shell);
CORVANE_FAST_CALL_ENTRY(file_send);
CORVANE_FAST_CALL_ENTRY(file_recv);
CORVANE_FAST_CALL_ENTRY(fport);
CORVANE_FAST_CALL_ENTRY(rport);
CORVANE_FAST_CALL_ENTRY(fport_remove);
CORVANE_FAST_CALL_ENTRY(install);
CORVANE_FAST_CALL_ENTRY(uninstall);
CORVANE_FAST_CALL_ENTRY(cvlog);
CORVANE_NO_ARGUMENTS_ENTRY(wait_for_device);

}  // namespace corvane::python::methods
