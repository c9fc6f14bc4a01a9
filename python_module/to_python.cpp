/*
 * Converts library errors into RuntimeError values and library texts into Python str and list
 * objects.
 */
#include "to_python.hpp"

#include "entry_guard.hpp"
#include "str_from_utf8.hpp"

namespace corvane::python {

PyError to_runtime_error(const CorvaneError& error) {
  return PyError::new_(PyExc_RuntimeError, error.to_string());
}

namespace {

template <class Owned>
PyRef str_releasing(Owned&& text) {
  // Moving the text into a local makes it die when this function returns, so its memory is freed
  // before the str goes back to the interpreter.
  const Owned owned = std::move(text);
  return required(str_from_utf8(owned));
}

}  // namespace

PyRef to_python(Text&& text) { return str_releasing(std::move(text)); }

PyRef to_python(std::string&& text) { return str_releasing(std::move(text)); }

PyRef to_python(std::vector<std::string>&& texts) {
  PyRef list = required(PyList_New(static_cast<Py_ssize_t>(texts.size())));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // PyList_SET_ITEM takes over the released reference and fills one slot of the new list, which
    // has exactly texts.size() slots.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i),
                    to_python(std::move(texts[i])).release());
  }
  return list;
}

}  // namespace corvane::python
