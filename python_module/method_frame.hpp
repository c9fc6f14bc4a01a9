#pragma once

// The steps of one CorvaneClient method call: matching, the receiver's borrow, the argument
// conversions, the operation, the result, the release.

#include <Python.h>

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "argument_matching.hpp"
#include "client_object.hpp"
#include "entry_guard.hpp"
#include "from_python.hpp"
#include "to_python.hpp"

namespace corvane::python {

namespace detail {
template <class F>
struct BodyParameters;
template <class C, class R, class... A>
struct BodyParameters<R (C::*)(BlockingClient&, A...) const> {
  using Tuple = std::tuple<std::remove_cvref_t<A>...>;
};

template <class Body, std::size_t N>
PyResult<PyRef> run_on_client(PyObject* receiver, const Body& body,
                              const std::array<std::string_view, N>& names,
                              const std::array<PyObject*, N>& slots) {
  PyResult<ClientHold> hold = borrow_client_mut(receiver);
  if (!hold) return fail(std::move(hold.error()));
  using Tuple = typename BodyParameters<decltype(&Body::operator())>::Tuple;
  PyResult<Tuple> arguments = convert_arguments<Tuple>(names, slots);
  if (!arguments) return fail(std::move(arguments.error()));
  // The result is made while the hold lasts; the release comes after it.
  return std::apply(
      [&](auto&... values) { return to_python_result(body(hold->client(), std::move(values)...)); },
      *arguments);
}
}  // namespace detail

/// What a METH_FASTCALL | METH_KEYWORDS entry receives besides the receiver.
struct FastCallArguments {
  PyObject* const* values;
  Py_ssize_t positional_count;
  PyObject* keyword_names;
};

/// A method with parameters: `body(client, converted arguments...)` returns the library result.
template <std::size_t N, class Body>
PyObject* call_method(PyObject* receiver, FastCallArguments call,
                      const MethodSignature<N>& signature, const Body& body, EntrySite where) {
  return guard(
      [&]() -> PyResult<PyRef> {
        auto positional_count = static_cast<std::size_t>(call.positional_count);
        auto slots = match_arguments(
            signature, std::span<PyObject* const>(call.values, positional_count),
            Keywords::from_fast_call(call.keyword_names, call.values + positional_count));
        if (!slots) return fail(std::move(slots.error()));
        return detail::run_on_client(receiver, body, signature.parameters, *slots);
      },
      where);
}

/// A METH_NOARGS method: the interpreter has already refused any argument.
template <class Body>
PyObject* call_method(PyObject* receiver, const Body& body, EntrySite where) {
  return guard(
      [&]() -> PyResult<PyRef> {
        return detail::run_on_client(receiver, body, std::array<std::string_view, 0>{},
                                     std::array<PyObject*, 0>{});
      },
      where);
}

}  // namespace corvane::python
