#pragma once

#include <new>
#include <utility>

namespace corvane::python {

/// A process-wide cell that is filled at most once and never emptied. Its value is never
/// destroyed, so a Python reference kept in it is not released after the interpreter has gone.
/// Every access happens with the interpreter lock held, which orders them.
template <class T>
class OnceCell {
 public:
  const T* get() const {
    return filled_ ? std::launder(reinterpret_cast<const T*>(storage_)) : nullptr;
  }

  /// Stores the value unless the cell was filled meanwhile (possible only when the lock was
  /// given up while the value was made); then the stored value stays and this one is dropped.
  const T& get_or_store(T value) {
    if (!filled_) {
      ::new (static_cast<void*>(storage_)) T(std::move(value));
      filled_ = true;
    }
    return *get();
  }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
  bool filled_ = false;
};

}  // namespace corvane::python
