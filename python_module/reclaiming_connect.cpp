#include "reclaiming_connect.hpp"

#include <Python.h>

#include <cerrno>

#include "py_ref.hpp"

namespace corvane::python {

namespace {

// EAGAIN is what starting a resolver thread reports when no thread can be made.
bool out_of_descriptors_or_threads(const CorvaneError& error) {
  const CorvaneError::Io* io = error.get<CorvaneError::Io>();
  if (io == nullptr) return false;
  const int number = io->error.os_error();
  return number == EMFILE || number == ENFILE || number == EAGAIN;
}

// gc.collect(). It cannot fail but for want of memory, and then the connect's error is the one
// to report.
void collect_garbage() {
  PyRef gc = PyRef::steal(PyImport_ImportModule("gc"));
  PyRef collected = gc ? PyRef::steal(PyObject_CallMethod(gc.get(), "collect", nullptr)) : PyRef();
  if (!collected) PyErr_Clear();
}

}  // namespace

Result<BlockingClient> connect_reclaiming(std::string_view addr) {
  Result<BlockingClient> client = BlockingClient::connect(addr);
  if (client || !out_of_descriptors_or_threads(client.error())) return client;
  collect_garbage();
  return BlockingClient::connect(addr);
}

}  // namespace corvane::python
