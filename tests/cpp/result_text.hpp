#pragma once

#include <string>

#include "client/error.hpp"

namespace corvane::testing {

/// The display text of a failed result, so a test can compare it with the fixed texts.
template <class T>
std::string error_text(const Result<T>& result) {
  return result ? std::string("<no error>") : result.error().to_string();
}

}  // namespace corvane::testing
