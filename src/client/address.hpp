#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/ip/tcp.hpp>

#include "client/error.hpp"

namespace corvane {

using Endpoints = std::vector<asio::ip::tcp::endpoint>;

/// "a.b.c.d:port" or "[v6]:port", used without name resolution; anything else is not literal.
std::optional<asio::ip::tcp::endpoint> literal_socket_address(std::string_view addr);

/// Splits the text at its last colon and resolves the host with getaddrinfo. Blocks.
Result<Endpoints> lookup_host(const std::string& addr);

}  // namespace corvane
