#pragma once

// What keeps C++ failures from crossing into the interpreter: the entry guard that every entry
// point runs its body in, and the internal failure (a broken invariant, not an error value).

#include <Python.h>

#include <exception>
#include <source_location>
#include <string>

#include "py_error.hpp"
#include "py_ref.hpp"

namespace corvane::python {

/// Ends the body with an internal failure.
[[noreturn]] void fail_internally(std::string message);
/// Prints `error` on stderr the way the interpreter prints exceptions, then fails internally.
[[noreturn]] void fail_after_printing(PyError error, std::string message);
/// The pending error printed, then the internal failure "Python API call failed".
[[noreturn]] void fail_api_call();

/// Takes a new reference that the interpreter cannot fail to make but for want of memory.
inline PyRef required(PyObject* made) {
  if (made == nullptr) fail_api_call();
  return PyRef::steal(made);
}

/// The entry point that an internal-failure report names: a file and line, and a function.
struct EntrySite {
  /// The place and C++ function of a guard's caller.
  EntrySite(std::source_location at)  // NOLINT: implicit, for guard's default
      : location(at), function(at.function_name()) {}
  /// A Python method: where it is declared, and its qualified name.
  EntrySite(std::source_location declared_at, const char* qualified_name)
      : location(declared_at), function(qualified_name) {}

  std::source_location location;
  const char* function;
};

namespace detail {
/// Reports an internal failure on stderr and makes the internal-failure exception carrying it;
/// `where` is the entry point that caught it.
PyError internal_failure_error(const char* message, const EntrySite& where);
[[noreturn]] void abort_at_boundary() noexcept;
}  // namespace detail

/// Runs `body` (returning PyResult<PyRef>) so that nothing but a result or a Python exception
/// crosses into the interpreter; a failure of the guard's own steps ends the process.
template <class Body>
PyObject* guard(Body&& body, EntrySite where = std::source_location::current()) noexcept {
  try {
    PyResult<PyRef> outcome = [&]() -> PyResult<PyRef> {
      try {
        return body();
      } catch (const std::exception& failure) {
        return fail(detail::internal_failure_error(failure.what(), where));
      } catch (...) {
        return fail(detail::internal_failure_error(nullptr, where));
      }
    }();
    if (outcome) return outcome->release();
    std::move(outcome.error()).restore();
    return nullptr;
  } catch (...) {
    detail::abort_at_boundary();
  }
}

}  // namespace corvane::python
