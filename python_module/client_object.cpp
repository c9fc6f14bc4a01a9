/*
 * Builds, destroys and lends out CorvaneClient instances. Construction refuses foreign types,
 * matches the single addr argument and connects first; only then does it allocate the object,
 * place the client and a zero borrow flag in its raw storage, and mark it constructed.
 * Deallocation destroys the client only when that mark is set. borrow_client_mut checks the type
 * and the mark, then moves the flag from 0 to -1, so one method at a time holds the client until
 * ClientHold stores 0 again.
 */
#include "client_object.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "argument_matching.hpp"
#include "client_signature.hpp"
#include "client_type.hpp"
#include "entry_guard.hpp"
#include "from_python.hpp"
#include "reclaiming_connect.hpp"
#include "to_python.hpp"

namespace corvane::python {

namespace {
// The single parameter addr is required, since the required count is 1.
constexpr MethodSignature<1> new_signature = client_signature("__new__", {"addr"}, 1);

// CPython refuses CorvaneClient.__new__(other_type) before calling the slot; PyPy does not, and
// an object of another type's layout must never receive a BlockingClient.
std::optional<PyError> refuse_foreign_type(PyTypeObject* type) {
  PyResult<PyTypeObject*> own = ensure_client_type();
  if (!own) return std::move(own.error());
  if (PyType_IsSubtype(type, *own)) return std::nullopt;
  std::string own_name = (*own)->tp_name;
  std::string name = type->tp_name;
  return PyError::new_(PyExc_TypeError, own_name + ".__new__(" + name + "): " + name +
                                            " is not a subtype of " + own_name);
}

PyResult<PyRef> construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  if (auto refusal = refuse_foreign_type(type)) return fail(std::move(*refusal));
  auto slots =
      match_arguments(new_signature,
                      std::span<PyObject* const>(&PyTuple_GET_ITEM(args, 0),
                                                 static_cast<std::size_t>(PyTuple_GET_SIZE(args))),
                      Keywords::from_dict(kwargs));
  if (!slots) return fail(std::move(slots.error()));
  PyResult<std::string_view> addr = convert_argument<std::string_view>((*slots)[0], "addr");
  if (!addr) return fail(std::move(addr.error()));

  // The connection comes first: a failure leaves no object behind.
  Result<BlockingClient> client = connect_reclaiming(*addr);
  if (!client) return fail(to_runtime_error(client.error()));

  // A type without its own tp_alloc falls back to the generic allocator.
  allocfunc allocate = type->tp_alloc != nullptr ? type->tp_alloc : PyType_GenericAlloc;
  PyRef object = PyRef::steal(allocate(type, 0));
  if (!object) return fail(PyError::fetch());  // `client` is destroyed on the way out
  auto* record = reinterpret_cast<CorvaneClientObject*>(object.get());
  ::new (static_cast<void*>(record->blocking_client_storage)) BlockingClient(std::move(*client));
  ::new (static_cast<void*>(&record->borrow_flag)) std::atomic<std::int32_t>(0);
  // Set only after both placements, so dealloc_client runs the destructor only on a client that
  // was actually placed.
  record->constructed = true;
  return object;
}
}  // namespace

PyObject* corvane_client_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard([&] { return construct(type, args, kwargs); });
}

void dealloc_client(PyObject* self) {
  // Dealloc cannot return an error, so a failure inside the guard is reported as unraisable below.
  PyObject* outcome = guard([&]() -> PyResult<PyRef> {
    PyTypeObject* type = Py_TYPE(self);
    auto* record = reinterpret_cast<CorvaneClientObject*>(self);
    // Shuts the run time and its pool down before the connection is closed.
    if (record->constructed) record->blocking_client().~BlockingClient();
    // The type reference is dropped only after tp_free, which is reached through that type.
    type->tp_free(self);
    Py_DECREF(type);  // instances of a heap type hold a reference to it
    return PyRef::borrow(Py_None);
  });
  if (outcome == nullptr) PyErr_WriteUnraisable(nullptr);
  Py_XDECREF(outcome);
}

PyResult<ClientHold> borrow_client_mut(PyObject* receiver) {
  PyResult<PyTypeObject*> type = ensure_client_type();
  // Losing the type object is not an ordinary error; it ends through fail_after_printing.
  if (!type) {
    fail_after_printing(std::move(type.error()),
                        "failed to create type object for " + std::string(CLASS_NAME));
  }
  auto* object = reinterpret_cast<CorvaneClientObject*>(receiver);
  if (!PyObject_TypeCheck(receiver, *type) || !object->constructed) {
    return fail(downcast_error(receiver, CLASS_NAME));
  }
  std::int32_t expected = 0;
  // With the flag at 0, the exchange sets -1 and the call proceeds. A nested call on the same
  // object then finds -1 and gets "Already borrowed". The acquire order pairs with the release
  // store in ~ClientHold.
  if (!object->borrow_flag.compare_exchange_strong(expected, -1, std::memory_order_acquire)) {
    return fail(PyError::new_(PyExc_RuntimeError, "Already borrowed"));
  }
  return ClientHold(object);
}

}  // namespace corvane::python
