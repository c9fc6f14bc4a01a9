#pragma once

#include <stdexcept>
#include <string>

namespace corvane {

/// A broken invariant, as opposed to an error value; only the Python entry guard catches it.
class InternalFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace corvane
