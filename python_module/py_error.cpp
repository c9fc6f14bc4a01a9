/*
 * Builds PyError values either from the interpreter's pending exception or from a type and a
 * message, and puts them back as the current exception. It also turns Python objects into UTF-8
 * text for error messages. fetch normalises what it takes, so a PyError holds an exception
 * instance, and restore hands that instance back.
 */
#include "py_error.hpp"

namespace corvane::python {

PyError PyError::fetch() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // With no exception pending, a SystemError is made instead of a PyError that holds null.
  if (type == nullptr) {
    return new_(PyExc_SystemError, "attempted to fetch exception but none was set");
  }
  // Normalising turns a type and its arguments into an instance. The separate type reference is
  // then dropped, because the instance carries its type, and the traceback is attached to the
  // instance.
  PyErr_NormalizeException(&type, &value, &traceback);
  PyRef owned_type = PyRef::steal(type);
  PyRef owned_traceback = PyRef::steal(traceback);
  if (owned_traceback) PyException_SetTraceback(value, owned_traceback.get());
  return PyError(PyRef::steal(value));
}

PyError PyError::new_(PyObject* type, std::string_view message) {
  PyRef text = PyRef::steal(
      PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  // If building the message or the exception fails, the exception raised by that failure is
  // returned instead, for example a MemoryError.
  if (!text) return fetch();
  PyRef value = PyRef::steal(PyObject_CallOneArg(type, text.get()));
  if (!value) return fetch();
  return PyError(std::move(value));
}

void PyError::restore() && {
  // PyErr_Restore takes over all three references. release hands it the value's reference, the
  // type gets a fresh one, and PyException_GetTraceback returns a new one.
  PyObject* value = value_.release();
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value));
  Py_INCREF(type);
  PyErr_Restore(type, value, PyException_GetTraceback(value));
}

namespace {

std::string utf8_of(PyObject* text) {
  Py_ssize_t size = 0;
  if (const char* data = PyUnicode_AsUTF8AndSize(text, &size)) {
    return std::string(data, static_cast<std::size_t>(size));
  }
  // Strict UTF-8 conversion fails on characters such as lone surrogates. Encoding with
  // backslashreplace then shows each such character as an escape.
  PyErr_Clear();
  PyRef escaped = PyRef::steal(PyUnicode_AsEncodedString(text, "utf-8", "backslashreplace"));
  if (!escaped) {
    PyErr_Clear();
    return "<unprintable>";
  }
  return std::string(PyBytes_AS_STRING(escaped.get()),
                     static_cast<std::size_t>(PyBytes_GET_SIZE(escaped.get())));
}

}  // namespace

std::string display_text(PyObject* object) {
  PyRef text = PyRef::steal(PyObject_Str(object));
  if (!text) {
    PyErr_Clear();
    return "<unprintable>";
  }
  return utf8_of(text.get());
}

std::optional<std::string> type_attribute(PyObject* object, const char* name) {
  PyRef attribute =
      PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), name));
  // A missing attribute and a non-str attribute both give nullopt. Any error is cleared, so the
  // caller sees no pending exception.
  if (!attribute || !PyUnicode_Check(attribute.get())) {
    PyErr_Clear();
    return std::nullopt;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(attribute.get(), &size);
  if (data == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string(data, static_cast<std::size_t>(size));
}

PyError downcast_error(PyObject* value, std::string_view target) {
  std::string message = "'";
  // For an int value and the target "PyList", the message reads "'int' object cannot be converted
  // to 'PyList'".
  message += type_attribute(value, "__qualname__").value_or("<failed to extract type name>");
  message += "' object cannot be converted to '";
  message += target;
  message += "'";
  return PyError::new_(PyExc_TypeError, message);
}

}  // namespace corvane::python
