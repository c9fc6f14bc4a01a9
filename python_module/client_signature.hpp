#pragma once

// The class's name and the parameter records that name it in their argument errors.

#include <array>
#include <cstddef>
#include <string_view>

#include "argument_matching.hpp"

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

/// The parameter record of a CorvaneClient method that takes no argument.
constexpr MethodSignature<0> client_signature(std::string_view method_name) {
  return {.method_name = method_name, .parameters = {}, .class_name = CLASS_NAME};
}

}  // namespace corvane::python
