/*
 * Turns a C++ failure into a Python exception of a dedicated class, after printing a one-line
 * report on stderr. The header's guard calls internal_failure_error for each exception it catches,
 * and calls abort_at_boundary when that step throws in turn. The fail_ functions throw
 * InternalFailure so that the guard is what catches them.
 */
#include "entry_guard.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "once_cell.hpp"
#include "runtime/internal_failure.hpp"

namespace corvane::python {

void fail_internally(std::string message) { throw InternalFailure(std::move(message)); }

void fail_after_printing(PyError error, std::string message) {
  std::move(error).restore();
  // restore made the error pending again, so PyErr_PrintEx can print and clear it; the zero leaves
  // sys.last_* untouched.
  PyErr_PrintEx(0);
  fail_internally(std::move(message));
}

void fail_api_call() { fail_after_printing(PyError::fetch(), "Python API call failed"); }

namespace detail {

namespace {

constexpr const char* GENERIC_FAILURE_MESSAGE = "internal failure";

PyObject* internal_failure_type() {
  static OnceCell<PyRef> cell;
  if (const PyRef* type = cell.get()) return type->get();
  // Deriving from BaseException keeps a plain except Exception from swallowing it.
  PyRef type = PyRef::steal(PyErr_NewExceptionWithDoc(
      "corvane_py.PanicException",
      "An internal failure of corvane_py (a broken invariant), not an error of the server.",
      PyExc_BaseException, nullptr));
  if (!type) throw InternalFailure("could not create the internal-failure exception class");
  return cell.get_or_store(std::move(type)).get();
}

void report(const char* message, const EntrySite& where) {
  char thread_name[64] = "<unnamed>";
  pthread_getname_np(pthread_self(), thread_name, sizeof thread_name);
  std::fprintf(stderr, "thread '%s' hit an internal failure at %s:%u (%s): %s\n", thread_name,
               where.location.file_name(), static_cast<unsigned>(where.location.line()),
               where.function, message);
  std::fflush(stderr);
}

}  // namespace

PyError internal_failure_error(const char* message, const EntrySite& where) {
  if (message == nullptr || *message == '\0') message = GENERIC_FAILURE_MESSAGE;
  report(message, where);
  PyObject* type = internal_failure_type();
  PyError error = PyError::new_(type, message);
  // If the new exception could not be made with this class, the throw reaches the guard's outer
  // catch and ends the process.
  if (!error.is_exactly(type))
    throw InternalFailure("could not raise the internal-failure exception");
  return error;
}

void abort_at_boundary() noexcept {
  std::fputs("uncaught panic at ffi boundary\n", stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace detail

}  // namespace corvane::python
