#pragma once

#include <Python.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "blocking/blocking_client.hpp"
#include "py_error.hpp"
#include "py_ref.hpp"

namespace corvane::python {

/// The memory record of one CorvaneClient instance.
struct CorvaneClientObject {
  PyObject_HEAD
      // Constructed in place by CorvaneClient.__new__ once connected; destroyed by dealloc_client.
      alignas(BlockingClient) std::byte blocking_client_storage[sizeof(BlockingClient)];
  /// 0 = free, -1 = held by a running method.
  std::atomic<std::int32_t> borrow_flag;
  /// Set once blocking_client holds a client. PyPy lets object.__new__ allocate the type
  /// without the constructor, and such an object must never reach its client.
  bool constructed;

  BlockingClient& blocking_client() {
    return *std::launder(reinterpret_cast<BlockingClient*>(blocking_client_storage));
  }
};

static_assert(alignof(BlockingClient) <= alignof(std::max_align_t),
              "the interpreter's allocator aligns objects to max_align_t at most");

/// CorvaneClient.__new__: connects, shakes hands and only then allocates the object.
PyObject* corvane_client_new(PyTypeObject* type, PyObject* args, PyObject* kwargs);
void dealloc_client(PyObject* self);

/// The exclusive hold of one object's client; releasing it frees the flag, then the object.
class ClientHold {
 public:
  explicit ClientHold(CorvaneClientObject* object)
      : receiver_(PyRef::borrow(reinterpret_cast<PyObject*>(object))) {}
  ClientHold(ClientHold&&) noexcept = default;
  ClientHold& operator=(ClientHold&&) = delete;
  ~ClientHold() {
    if (receiver_) object()->borrow_flag.store(0, std::memory_order_release);
  }

  BlockingClient& client() const { return object()->blocking_client(); }

 private:
  CorvaneClientObject* object() const {
    return reinterpret_cast<CorvaneClientObject*>(receiver_.get());
  }
  PyRef receiver_;
};

/// The receiver checked to be a constructed CorvaneClient and taken through its borrow_flag.
PyResult<ClientHold> borrow_client_mut(PyObject* receiver);

}  // namespace corvane::python
