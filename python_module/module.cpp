// The extension module corvane_py, in Python terms:
//
//     """Corvane Python module - Corvane Device Connector client library"""
//
//     __all__ = ["CorvaneClient"]
//
//     class CorvaneClient:               # builtins.CorvaneClient; no subclasses, no attributes
//         """CorvaneClient(addr)"""
//         def __new__(cls, addr: str): ...             # connects and shakes hands, or raises
//         def list_targets(self) -> list[str]: ...
//         def connect_device(self, device_id: str) -> None: ...
//         def shell(self, command: str) -> str: ...
//         def file_send(self, local_path, remote_path, compress=False, hold_timestamp=False,
//                       sync_mode=False, mode_sync=False) -> str: ...
//         def file_recv(self, remote_path, local_path, compress=False, hold_timestamp=False,
//                       sync_mode=False, mode_sync=False) -> str: ...
//         def fport(self, local: str, remote: str) -> str: ...
//         def rport(self, remote: str, local: str) -> str: ...
//         def fport_remove(self, task_str: str) -> str: ...
//         def install(self, packages, replace=False, shared=False) -> str: ...
//         def uninstall(self, package, keep_data=False, shared=False) -> str: ...
//         def cvlog(self, args: str | None) -> str: ...
//         def wait_for_device(self) -> str: ...
//
// Every library error is a RuntimeError with the error's display text.

#include <Python.h>

#include "client_signature.hpp"
#include "client_type.hpp"
#include "entry_guard.hpp"
#include "once_cell.hpp"
#include "py_error.hpp"

namespace corvane::python {

namespace {

constexpr int API_VERSION = 1013;

struct ModuleDefinition {
  PyModuleDef module_def;
  OnceCell<PyRef> module_cell;
};

ModuleDefinition module_definition = {
    .module_def =
        {
            PyModuleDef_HEAD_INIT,
            "corvane_py",
            "Corvane Python module - Corvane Device Connector client library",
            0,        // no per-module state
            nullptr,  // no module-level functions
            nullptr,  // no slots: single-phase initialisation
            nullptr,
            nullptr,
            nullptr,
        },
    .module_cell = {},
};

PyObject* all_name() {
  static OnceCell<PyRef> cell;
  if (const PyRef* name = cell.get()) return name->get();
  return cell.get_or_store(required(PyUnicode_InternFromString("__all__"))).get();
}

PyResult<void> populate_module(PyObject* module) {
  PyResult<PyTypeObject*> type = ensure_client_type();
  if (!type) return fail(std::move(type.error()));
  PyRef name = required(PyUnicode_FromStringAndSize(CLASS_NAME.data(), CLASS_NAME.size()));

  PyRef all = PyRef::steal(PyObject_GetAttr(module, all_name()));
  if (all && !PyList_Check(all.get())) return fail(downcast_error(all.get(), "PyList"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return fail(PyError::fetch());
    PyErr_Clear();
    all = required(PyList_New(0));
    if (PyObject_SetAttr(module, all_name(), all.get()) < 0) return fail(PyError::fetch());
  }
  if (PyList_Append(all.get(), name.get()) < 0) {
    PyError error = PyError::fetch();
    fail_internally("could not append __name__ to __all__: " + display_text(error.value()));
  }
  if (PyObject_SetAttr(module, name.get(), reinterpret_cast<PyObject*>(*type)) < 0) {
    return fail(PyError::fetch());
  }
  return {};
}

PyResult<PyObject*> create_module_once() {
  PyRef module = PyRef::steal(PyModule_Create2(&module_definition.module_def, API_VERSION));
  if (!module) return fail(PyError::fetch());
  PyResult<void> populated = populate_module(module.get());
  if (!populated) return fail(std::move(populated.error()));
  return module_definition.module_cell.get_or_store(std::move(module)).get();
}

}  // namespace

}  // namespace corvane::python

PyMODINIT_FUNC PyInit_corvane_py() {
  using namespace corvane::python;
  return guard([]() -> PyResult<PyRef> {
    if (const PyRef* module = module_definition.module_cell.get()) {
      return PyRef::borrow(module->get());
    }
    PyResult<PyObject*> module = create_module_once();
    if (!module) return fail(std::move(module.error()));
    return PyRef::borrow(*module);
  });
}
