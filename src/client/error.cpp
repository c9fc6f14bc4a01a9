/*
 * Renders library errors as display text. CorvaneError::to_string visits its variant with
 * DisplayWriter, which writes one fixed phrase per kind, and the Io kind hands its detail to
 * IoError::to_string. Each class has an appending form that does the work and a returning form
 * that calls it on a fresh string.
 */
#include "client/error.hpp"

#include <cstring>

namespace corvane {

void IoError::to_string(std::string& out) const {
  // A message of its own takes the place of both the OS text and the number.
  if (!message_.empty()) {
    out += message_;
    return;
  }
  char buffer[256];
  // The GNU strerror_r returns the message, not always in buffer.
  const char* text = ::strerror_r(os_error_, buffer, sizeof buffer);
  out += text;
  // The OS text is followed by the raw error number in parentheses.
  out += " (os error " + std::to_string(os_error_) + ")";
}

std::string IoError::to_string() const {
  std::string out;
  to_string(out);
  return out;
}

namespace {

// There is one overload per alternative of CorvaneError::Variant and no catch-all, so a kind added
// to the variant without an overload here fails to compile at the std::visit.
struct DisplayWriter {
  std::string& out;

  void operator()(const CorvaneError::Io& e) const {
    out += "I/O error: ";
    e.error.to_string(out);
  }
  void operator()(const CorvaneError::Protocol& e) const { out += "Protocol error: " + e.text; }
  void operator()(const CorvaneError::HandshakeFailed& e) const {
    out += "Handshake failed: " + e.text;
  }
  void operator()(const CorvaneError::NotConnected&) const {
    out += "Not connected to Corvane server";
  }
  void operator()(const CorvaneError::InvalidBanner& e) const {
    out += "Invalid banner: expected 'CRVN DCN', got [";
    // Each banner byte is written as a decimal number, so bytes {1, 2} give "[1, 2]".
    for (std::size_t i = 0; i < e.banner.size(); ++i) {
      if (i != 0) out += ", ";
      out += std::to_string(e.banner[i]);
    }
    out += ']';
  }
  void operator()(const CorvaneError::Buffer& e) const { out += "Buffer error: " + e.text; }
  void operator()(const CorvaneError::CommandFailed& e) const {
    out += "Command failed: " + e.text;
  }
  void operator()(const CorvaneError::Timeout&) const { out += "Operation timed out"; }
  void operator()(const CorvaneError::DeviceNotFound& e) const {
    out += "Device not found: " + e.text;
  }
  void operator()(const CorvaneError::Utf8& e) const {
    // A present error_len means a bad sequence inside the input; an absent one means the input
    // ended mid-sequence.
    if (e.error_len) {
      out += "UTF-8 error: invalid utf-8 sequence of " + std::to_string(*e.error_len) +
             " bytes from index " + std::to_string(e.valid_up_to);
    } else {
      out += "UTF-8 error: incomplete utf-8 byte sequence from index " +
             std::to_string(e.valid_up_to);
    }
  }
};

}  // namespace

void CorvaneError::to_string(std::string& out) const { std::visit(DisplayWriter{out}, value_); }

std::string CorvaneError::to_string() const {
  std::string out;
  to_string(out);
  return out;
}

}  // namespace corvane
