/*
 * Converts argument objects into the C++ values that method bodies take: a str as a UTF-8 view, a
 * bool or a numpy bool scalar, None or a str, and any non-str sequence of str as owned strings.
 * Type mismatches become TypeErrors from downcast_error, and with_argument_name later prefixes
 * them with the parameter's name.
 */
#include "from_python.hpp"

#include <algorithm>

namespace corvane::python {

namespace {
constexpr std::string_view STRING_KIND = "PyString";
constexpr std::string_view BOOLEAN_KIND = "PyBool";
constexpr std::string_view STR_AS_SEQUENCE = "Can't extract `str` to `Vec`";

bool is_numpy_bool(PyObject* value) {
  if (type_attribute(value, "__module__") != "numpy") return false;
  auto name = type_attribute(value, "__name__");
  return name == "bool_" || name == "bool";
}

PyResult<bool> exact_bool(PyObject* value) {
  if (!PyBool_Check(value)) return fail(downcast_error(value, BOOLEAN_KIND));
  return value == Py_True;
}
}  // namespace

PyResult<std::string_view> FromPython<std::string_view>::extract(PyObject* value) {
  if (!PyUnicode_Check(value)) return fail(downcast_error(value, STRING_KIND));
  Py_ssize_t size = 0;
  // The UTF-8 buffer is cached inside the str, so the view lasts as long as the str does; a str
  // holding lone surrogates cannot be encoded and gives null.
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);
  if (data == nullptr) return fail(PyError::fetch());
  return std::string_view(data, static_cast<std::size_t>(size));
}

PyResult<bool> FromPython<bool>::extract(PyObject* value) {
  // A real bool, or any object that is not a numpy bool, goes to exact_bool, which rejects every
  // non-bool; only a numpy bool scalar reaches the __bool__ call below.
  if (PyBool_Check(value) || !is_numpy_bool(value)) return exact_bool(value);
  PyRef method =
      PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(value)), "__bool__"));
  if (!method) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return fail(PyError::fetch());
    PyErr_Clear();
    return fail(PyError::new_(PyExc_TypeError,
                              "object of type '" +
                                  display_text(reinterpret_cast<PyObject*>(Py_TYPE(value))) +
                                  "' does not define a '__bool__' conversion"));
  }
  PyRef result = PyRef::steal(PyObject_CallOneArg(method.get(), value));
  if (!result) return fail(PyError::fetch());
  return exact_bool(result.get());
}

PyResult<std::optional<std::string_view>> FromPython<std::optional<std::string_view>>::extract(
    PyObject* value) {
  if (value == Py_None) return std::nullopt;
  PyResult<std::string_view> text = FromPython<std::string_view>::extract(value);
  if (!text) return fail(std::move(text.error()));
  return *text;
}

PyResult<std::vector<std::string>> FromPython<std::vector<std::string>>::extract(PyObject* value) {
  // A str is itself a sequence of str, so it is refused here before it could be split into
  // one-character items.
  if (PyUnicode_Check(value)) return fail(PyError::new_(PyExc_TypeError, STR_AS_SEQUENCE));
  if (!PySequence_Check(value)) return fail(downcast_error(value, "Sequence"));
  std::vector<std::string> texts;
  // The reported length only reserves room, and only a little: a sequence may claim anything.
  constexpr Py_ssize_t MOST_TEXTS = 4096;
  // If the length raises, the error is cleared and nothing is reserved; a reported length of one
  // million reserves only 4096.
  if (const Py_ssize_t length = PySequence_Size(value); length < 0) {
    PyErr_Clear();
  } else {
    texts.reserve(static_cast<std::size_t>(std::min(length, MOST_TEXTS)));
  }
  PyRef iterator = PyRef::steal(PyObject_GetIter(value));
  if (!iterator) return fail(PyError::fetch());
  while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
    PyResult<std::string_view> text = FromPython<std::string_view>::extract(item.get());
    if (!text) return fail(std::move(text.error()));
    // Each text is copied into an owned string because the view borrows from an item that is
    // released on the next loop.
    texts.emplace_back(*text);
  }
  // PyIter_Next returns null both at the end and on an error; only a pending error tells the two
  // apart.
  if (PyErr_Occurred()) return fail(PyError::fetch());
  return texts;
}

PyError with_argument_name(PyError error, std::string_view parameter) {
  if (!error.is_exactly(PyExc_TypeError)) return error;
  PyError renamed = PyError::new_(
      PyExc_TypeError, "argument '" + std::string(parameter) + "': " + display_text(error.value()));
  // PyException_GetCause gives a new reference and PyException_SetCause takes one, so the cause
  // passes straight across.
  if (PyObject* cause = PyException_GetCause(error.value())) {
    PyException_SetCause(renamed.value(), cause);
  }
  return renamed;
}

}  // namespace corvane::python
