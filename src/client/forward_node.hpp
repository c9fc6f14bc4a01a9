#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "client/error.hpp"

namespace corvane {

/// One end of a port mapping, as the server's forwarding commands name it.
struct ForwardNode {
  struct Tcp {
    std::uint16_t port;
    bool operator==(const Tcp&) const = default;
  };
  struct LocalFilesystem {
    std::string name;
    bool operator==(const LocalFilesystem&) const = default;
  };
  struct LocalReserved {
    std::string name;
    bool operator==(const LocalReserved&) const = default;
  };
  struct LocalAbstract {
    std::string name;
    bool operator==(const LocalAbstract&) const = default;
  };
  struct Dev {
    std::string name;
    bool operator==(const Dev&) const = default;
  };
  struct Jdwp {
    std::uint32_t pid;
    bool operator==(const Jdwp&) const = default;
  };
  struct Dbg {
    std::uint32_t pid;
    std::uint32_t tid;
    std::string debugger;
    bool operator==(const Dbg&) const = default;
  };
  using Variant = std::variant<Tcp, LocalFilesystem, LocalReserved, LocalAbstract, Dev, Jdwp, Dbg>;

  Variant value;

  /// The only way a node is made; refusals are protocol errors quoting the bad text.
  static Result<ForwardNode> parse(std::string_view text);
  /// The canonical text: numbers normalised, names byte for byte.
  std::string to_string() const;

  bool operator==(const ForwardNode&) const = default;
};

}  // namespace corvane
