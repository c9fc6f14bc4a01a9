/*
 * Turns a tuple of MethodDeclaration into method_table rows. Because the tuple is passed by
 * reference as a template argument, each index gets its own stateless entry function, which reads
 * its declaration from the tuple and hands the body to call_method. The declaration's source
 * location and a generated class-dot-method text form the EntrySite that an internal-failure
 * report names. no_arguments and fast_call fix the call form and take the caller's location by
 * default.
 */
#pragma once

// A CorvaneClient method declared in one place (call form, parameter record, docstring, body)
// and the entry point and method_table row made from it.

#include <Python.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <source_location>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "argument_matching.hpp"
#include "entry_guard.hpp"
#include "method_frame.hpp"
#include "method_record.hpp"

namespace corvane::python {

/// `body(BlockingClient&, converted arguments...)` returns the library operation's result.
template <std::size_t N, class Body>
struct MethodDeclaration {
  CallForm call_form;
  MethodSignature<N> signature;  // its method name is the method's; matched in fast calls only
  const char* doc;
  Body body;
  std::source_location location;  // named by the internal-failure report
};

template <class Body>
constexpr MethodDeclaration<0, Body> no_arguments(
    const MethodSignature<0>& signature, const char* doc, Body body,
    std::source_location location = std::source_location::current()) {
  return {CallForm::no_arguments, signature, doc, body, location};
}

template <std::size_t N, class Body>
constexpr MethodDeclaration<N, Body> fast_call(
    const MethodSignature<N>& signature, const char* doc, Body body,
    std::source_location location = std::source_location::current()) {
  return {CallForm::fast_call_with_keywords, signature, doc, body, location};
}

namespace detail {

// "<class>.<method>", NUL-terminated.
template <const auto& methods, std::size_t I>
constexpr auto qualified_name = [] {
  constexpr const auto& signature = std::get<I>(methods).signature;
  constexpr std::string_view class_name = *signature.class_name;
  // This leaves room for the class name, the dot, the method name and a NUL. Class A with method
  // shell gives 1+1+5+1 = 8 chars, and the zero-filled array supplies the final NUL.
  std::array<char, class_name.size() + 1 + signature.method_name.size() + 1> text{};
  char* dot = std::ranges::copy(class_name, text.begin()).out;
  *dot = '.';
  std::ranges::copy(signature.method_name, dot + 1);
  return text;
}();

template <const auto& methods, std::size_t I>
EntrySite site_of() {
  // The text lives in a static variable template, so the pointer stays valid for the whole
  // process.
  return {std::get<I>(methods).location, qualified_name<methods, I>.data()};
}

template <const auto& methods, std::size_t I>
PyObject* no_arguments_entry(PyObject* self, PyObject* /*unused*/) {
  return call_method(self, std::get<I>(methods).body, site_of<methods, I>());
}

template <const auto& methods, std::size_t I>
PyObject* fast_call_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
  const auto& method = std::get<I>(methods);
  // The keyword values follow the positional ones in args, which is where FastCallArguments and
  // Keywords::from_fast_call look for them.
  return call_method(self, {args, nargs, kwnames}, method.signature, method.body,
                     site_of<methods, I>());
}

template <const auto& methods, std::size_t I>
MethodRecord record_of() {
  constexpr const auto& method = std::get<I>(methods);
  constexpr std::string_view name = method.signature.method_name;
  // The check fails unless the view ends just before a NUL, as a view made from a whole string
  // literal does.
  static_assert(name.data()[name.size()] == '\0',
                "the interpreter takes the name as a NUL-terminated text");
  if constexpr (method.call_form == CallForm::no_arguments) {
    return {method.call_form, &no_arguments_entry<methods, I>, name.data(), method.doc};
  } else {
    // The fast-call entry has a different signature from PyCFunction, so it is cast through a
    // generic function pointer. The METH_FASTCALL | METH_KEYWORDS flag makes the interpreter call
    // it with its real signature.
    return {
        method.call_form,
        reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fast_call_entry<methods, I>)),
        name.data(), method.doc};
  }
}

}  // namespace detail

/// One method_table row per declaration of `methods` (a tuple of MethodDeclaration), in order.
template <const auto& methods>
auto records_of() {
  constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(methods)>>;
  return []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<MethodRecord, count>{detail::record_of<methods, I>()...};
  }
  (std::make_index_sequence<count>{});
}

}  // namespace corvane::python
