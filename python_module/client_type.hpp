#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <string_view>

#include "argument_matching.hpp"
#include "py_error.hpp"

namespace corvane::python {

inline constexpr std::string_view CLASS_NAME = "CorvaneClient";

/// The parameter record of a CorvaneClient method or of its constructor.
template <std::size_t N>
constexpr MethodSignature<N> client_signature(std::string_view method_name,
                                              const std::string_view (&parameters)[N],
                                              std::size_t required_count) {
  return {.method_name = method_name,
          .parameters = std::to_array(parameters),
          .class_name = CLASS_NAME,
          .required_count = required_count};
}

/// The CorvaneClient type, built on first request and kept for the rest of the process
/// (borrowed); a failed build is a RuntimeError naming the class, caused by the real error.
PyResult<PyTypeObject*> ensure_client_type();

}  // namespace corvane::python
