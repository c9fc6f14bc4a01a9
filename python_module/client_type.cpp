/*
 * Creates the Python class for the client once per process with PyType_FromSpec and keeps the
 * owning reference in a once-cell, so every later call returns the same borrowed type pointer. The
 * class docstring is composed once and cached the same way, so the pointer handed to Py_tp_doc
 * stays valid. A failed build stores nothing, so a later call tries again.
 */
#include "client_type.hpp"

#include <string>

#include "client_object.hpp"
#include "client_signature.hpp"
#include "method_table.hpp"
#include "once_cell.hpp"

namespace corvane::python {

namespace {

constexpr std::string_view FULL_NAME = "builtins.CorvaneClient";
// The part of the name before the last dot becomes the class's __module__, so the class reports
// builtins as its module.
static_assert(FULL_NAME.ends_with(CLASS_NAME), "the class names no module of its own");

OnceCell<PyRef> type_cell;
OnceCell<std::string> doc_cell;

const char* compose_class_doc() {
  if (const std::string* doc = doc_cell.get()) return doc->c_str();
  // The first line, which ends where \n--\n\n begins, is the text signature that inspect reads;
  // the rest is the visible docstring.
  std::string doc =
      std::string(CLASS_NAME) + "(addr)" + "\n--\n\n" + "Python wrapper for Corvane client";
  return doc_cell.get_or_store(std::move(doc)).c_str();
}

PyResult<PyTypeObject*> build_client_type() {
  // Exactly these slots, in this order.
  PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>(compose_class_doc())},
      {Py_tp_new, reinterpret_cast<void*>(corvane_client_new)},
      // The interpreter only reads the definitions.
      {Py_tp_methods, const_cast<PyMethodDef*>(method_definitions.data())},
      {Py_tp_base, &PyBaseObject_Type},
      {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_client)},
      {0, nullptr},  // end marker
  };
  PyType_Spec spec = {
      .name = FULL_NAME.data(),  // kept, not copied, by the interpreter
      .basicsize = static_cast<int>(sizeof(CorvaneClientObject)),
      .itemsize = 0,
      .flags = Py_TPFLAGS_DEFAULT,
      .slots = slots,
  };
  PyRef type = PyRef::steal(PyType_FromSpec(&spec));
  if (!type) return fail(PyError::fetch());
  return reinterpret_cast<PyTypeObject*>(type_cell.get_or_store(std::move(type)).get());
}

}  // namespace

PyResult<PyTypeObject*> ensure_client_type() {
  if (const PyRef* type = type_cell.get()) return reinterpret_cast<PyTypeObject*>(type->get());
  PyResult<PyTypeObject*> built = build_client_type();
  if (built) return built;
  PyError wrapped = PyError::new_(
      PyExc_RuntimeError, "An error occurred while initializing class " + std::string(CLASS_NAME));
  // PyException_SetCause takes over a reference, so the original value is borrowed and then
  // released to hand over a new one.
  PyException_SetCause(wrapped.value(), PyRef::borrow(built.error().value()).release());
  return fail(std::move(wrapped));
}

}  // namespace corvane::python
