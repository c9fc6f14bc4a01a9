#pragma once

// A CorvaneClient method declared as one record (name, parameter record, docstring, call form,
// body) and the entry point and table row made from it.

#include <Python.h>

#include <array>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "argument_matching.hpp"
#include "method_frame.hpp"
#include "method_table.hpp"

namespace corvane::python {

/// `body(BlockingClient&, converted arguments...)` returns the library operation's result.
template <std::size_t N, class Body>
struct Method {
  CallForm call_form;
  const char* name;
  MethodSignature<N> signature;  // matched in the fast-call form only
  const char* doc;
  Body body;
};

template <class Body>
constexpr Method<0, Body> no_arguments(const char* name, const char* doc, Body body) {
  return {CallForm::no_arguments, name, {.method_name = name, .parameters = {}}, doc, body};
}

/// Named by the signature's method name, which must be a whole string literal.
template <std::size_t N, class Body>
constexpr Method<N, Body> fast_call(const MethodSignature<N>& signature, const char* doc,
                                    Body body) {
  return {CallForm::fast_call_with_keywords, signature.method_name.data(), signature, doc, body};
}

namespace detail {

template <const auto& methods, std::size_t I>
PyObject* no_arguments_entry(PyObject* self, PyObject* /*unused*/) {
  return call_method(self, std::get<I>(methods).body);
}

template <const auto& methods, std::size_t I>
PyObject* fast_call_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
  const auto& method = std::get<I>(methods);
  return call_method(self, {args, nargs, kwnames}, method.signature, method.body);
}

template <const auto& methods, std::size_t I>
MethodRecord record_of() {
  constexpr const auto& method = std::get<I>(methods);
  static_assert(method.name[method.signature.method_name.size()] == '\0',
                "the interpreter takes the name as a NUL-terminated text");
  if constexpr (method.call_form == CallForm::no_arguments) {
    return {method.call_form, &no_arguments_entry<methods, I>, method.name, method.doc};
  } else {
    return {
        method.call_form,
        reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fast_call_entry<methods, I>)),
        method.name, method.doc};
  }
}

}  // namespace detail

/// One table row per record of `methods` (a tuple of Method), in its order.
template <const auto& methods>
auto records_of() {
  constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(methods)>>;
  return []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<MethodRecord, count>{detail::record_of<methods, I>()...};
  }
  (std::make_index_sequence<count>{});
}

}  // namespace corvane::python
