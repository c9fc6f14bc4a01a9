#pragma once

// The matching of a call's arguments against a parameter record, with the interpreter's texts.

#include <Python.h>

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "py_error.hpp"

namespace corvane::python {

/// The parameter record of a method (or of a constructor).
template <std::size_t N>
struct MethodSignature {
  std::string_view method_name;
  std::array<std::string_view, N> parameters;
  // This system has no keyword-only or positional-only parameters; the matcher relies on it.
  std::span<const std::string_view> keyword_only_parameters = {};
  std::optional<std::string_view> class_name = std::nullopt;
  std::size_t positional_only_count = 0;
  std::size_t required_count = 0;
};

/// The keyword part of a call: a fast call's names tuple with its values, or a dict.
class Keywords {
 public:
  static Keywords from_fast_call(PyObject* names, PyObject* const* values) {
    return Keywords(names, values, nullptr);
  }
  static Keywords from_dict(PyObject* dict) { return Keywords(nullptr, nullptr, dict); }
  /// The next keyword and its value, in the order given; false at the end.
  bool next(PyObject*& name, PyObject*& value);

 private:
  Keywords(PyObject* names, PyObject* const* values, PyObject* dict)
      : names_(names), values_(values), dict_(dict) {}
  PyObject* names_;
  PyObject* const* values_;
  PyObject* dict_;
  Py_ssize_t position_ = 0;
};

struct SignatureView {
  std::string_view method_name;
  std::span<const std::string_view> parameters;
  std::optional<std::string_view> class_name;
  std::size_t required_count;
};

/// Fills one slot per parameter with a borrowed value, or gives the TypeError of the first
/// mismatch. Slots of optional parameters that were not passed stay null.
std::optional<PyError> match_into(const SignatureView& signature,
                                  std::span<PyObject* const> positional, Keywords keywords,
                                  std::span<PyObject*> slots);

template <std::size_t N>
PyResult<std::array<PyObject*, N>> match_arguments(const MethodSignature<N>& signature,
                                                   std::span<PyObject* const> positional,
                                                   Keywords keywords) {
  std::array<PyObject*, N> slots{};
  if (auto error = match_into({signature.method_name, signature.parameters, signature.class_name,
                               signature.required_count},
                              positional, keywords, slots)) {
    return fail(std::move(*error));
  }
  return slots;
}

}  // namespace corvane::python
