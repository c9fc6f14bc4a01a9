#pragma once

// The frame every entry point runs in: the entry guard, argument matching, the exclusive borrow
// of the receiver, the argument and result conversions and the turning of library errors into
// Python exceptions.

#include <Python.h>

#include <array>
#include <cstddef>
#include <exception>
#include <expected>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "blocking/blocking_client.hpp"
#include "py_ref.hpp"

namespace corvane::python {

inline constexpr std::string_view CLASS_NAME = "CorvaneClient";
inline constexpr std::string_view API_CALL_FAILED = "Python API call failed";

/// A Python exception held as a value: one normalised exception instance, traceback attached.
class PyError {
 public:
  /// Takes the pending exception; SystemError when none is pending.
  static PyError fetch();
  /// A new exception of `type` with `message` as its one argument.
  static PyError new_(PyObject* type, std::string_view message);

  PyObject* value() const { return value_.get(); }
  bool is_exactly(PyObject* type) const {
    return reinterpret_cast<PyObject*>(Py_TYPE(value_.get())) == type;
  }
  /// Makes this the interpreter's current exception.
  void restore() &&;

 private:
  explicit PyError(PyRef value) : value_(std::move(value)) {}
  PyRef value_;
};

template <class T>
using PyResult = std::expected<T, PyError>;

inline std::unexpected<PyError> fail(PyError error) {
  return std::unexpected<PyError>(std::move(error));
}

/// str(object) as UTF-8; characters without a UTF-8 form are shown as backslash escapes.
std::string display_text(PyObject* object);
/// "'<qualname of the value's type>' object cannot be converted to '<target>'" as a TypeError.
PyError downcast_error(PyObject* value, std::string_view target);

// ---- internal failures and the entry guard -------------------------------------------------

/// Ends the body with an internal failure (a broken invariant, not an error value).
[[noreturn]] void fail_internally(std::string message);
/// Prints `error` on stderr the way the interpreter prints exceptions, then fails internally.
[[noreturn]] void fail_after_printing(PyError error, std::string message);

namespace detail {
/// Reports an internal failure on stderr and makes the internal-failure exception carrying it;
/// `where` is the entry point that caught it.
PyError internal_failure_error(const char* message, const std::source_location& where);
[[noreturn]] void abort_at_boundary() noexcept;
}  // namespace detail

/// Runs `body` (returning PyResult<PyRef>) so that nothing but a result or a Python exception
/// crosses into the interpreter; a failure of the guard's own steps ends the process.
template <class Body>
PyObject* guard(Body&& body,
                std::source_location where = std::source_location::current()) noexcept {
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

// ---- argument matching ------------------------------------------------------------------------

/// The parameter record of a method (or of the constructor).
template <std::size_t N>
struct MethodSignature {
  std::string_view method_name;
  std::array<std::string_view, N> parameters;
  // This system has no keyword-only or positional-only parameters; the matcher relies on it.
  std::span<const std::string_view> keyword_only_parameters = {};
  std::optional<std::string_view> class_name = CLASS_NAME;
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

// ---- argument conversion ----------------------------------------------------------------------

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

// ---- receiver -------------------------------------------------------------------------------

struct CorvaneClientObject;

/// The exclusive hold of one object's client; releasing it frees the flag, then the object.
class ClientHold {
 public:
  explicit ClientHold(CorvaneClientObject* object);
  ClientHold(ClientHold&&) noexcept = default;
  ClientHold& operator=(ClientHold&&) = delete;
  ~ClientHold();

  BlockingClient& client() const;

 private:
  PyRef receiver_;
};

PyResult<ClientHold> borrow_client_mut(PyObject* receiver);

// ---- results --------------------------------------------------------------------------------

PyError to_runtime_error(const CorvaneError& error);

PyRef to_python(std::string_view text);
PyRef to_python(const std::vector<std::string>& texts);

template <class T>
PyResult<PyRef> to_python_result(const Result<T>& result) {
  if (!result) return fail(to_runtime_error(result.error()));
  if constexpr (std::is_void_v<T>) {
    return PyRef::borrow(Py_None);
  } else {
    return to_python(*result);
  }
}

// ---- the method frame -----------------------------------------------------------------------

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
                      const MethodSignature<N>& signature, const Body& body,
                      std::source_location where = std::source_location::current()) {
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
PyObject* call_method(PyObject* receiver, const Body& body,
                      std::source_location where = std::source_location::current()) {
  return guard(
      [&]() -> PyResult<PyRef> {
        return detail::run_on_client(receiver, body, std::array<std::string_view, 0>{},
                                     std::array<PyObject*, 0>{});
      },
      where);
}

}  // namespace corvane::python
