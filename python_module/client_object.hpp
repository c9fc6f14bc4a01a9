#pragma once

#include <Python.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "blocking/blocking_client.hpp"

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

}  // namespace corvane::python
