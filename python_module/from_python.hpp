#pragma once

// The conversion of matched argument values into the C++ types that method bodies take.

#include <Python.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "py_error.hpp"

namespace corvane::python {

/// One rule per C++ type that a method body takes.
template <class T>
struct FromPython;

template <>
struct FromPython<std::string_view> {  // borrowed from the str for the call
  static PyResult<std::string_view> extract(PyObject* value);
};
template <>
struct FromPython<bool> {
  static PyResult<bool> extract(PyObject* value);
};
template <>
struct FromPython<std::optional<std::string_view>> {
  static PyResult<std::optional<std::string_view>> extract(PyObject* value);
};
template <>
struct FromPython<std::vector<std::string>> {
  static PyResult<std::vector<std::string>> extract(PyObject* value);
};

/// A TypeError (exactly) becomes "argument '<name>': <its text>", keeping its cause.
PyError with_argument_name(PyError error, std::string_view parameter);

template <class T>
PyResult<T> convert_argument(PyObject* slot, std::string_view parameter) {
  if (slot == nullptr) return T{};  // an optional parameter left out: False
  PyResult<T> value = FromPython<T>::extract(slot);
  if (!value) return fail(with_argument_name(std::move(value.error()), parameter));
  return value;
}

/// Converts the slots in parameter order into the tuple; the first failure ends it.
template <class Tuple, std::size_t N>
PyResult<Tuple> convert_arguments(const std::array<std::string_view, N>& names,
                                  const std::array<PyObject*, N>& slots) {
  static_assert(std::tuple_size_v<Tuple> == N, "one body parameter per method parameter");
  Tuple values;
  std::optional<PyError> failure;
  auto convert_one = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
    auto value = convert_argument<std::tuple_element_t<I, Tuple>>(slots[I], names[I]);
    if (!value) {
      failure.emplace(std::move(value.error()));
      return false;
    }
    std::get<I>(values) = std::move(*value);
    return true;
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    static_cast<void>((convert_one(std::integral_constant<std::size_t, I>{}) && ...));
  }
  (std::make_index_sequence<N>{});
  if (failure) return fail(std::move(*failure));
  return values;
}

}  // namespace corvane::python
