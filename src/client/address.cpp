/*
 * Turns "host:port" text into TCP endpoints. literal_socket_address accepts only numeric IPv4
 * hosts or bracketed IPv6 hosts and does no lookup, while lookup_host resolves any host name
 * through getaddrinfo. Both split at the last colon, so an IPv6 host keeps its inner colons, and
 * both require a decimal port that fits in 16 bits.
 */
#include "client/address.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "client/decimal.hpp"

namespace corvane {

namespace {

using asio::ip::tcp;

struct AddrinfoFree {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

}  // namespace

std::optional<tcp::endpoint> literal_socket_address(std::string_view addr) {
  // inet_pton would read a host cut short at a NUL.
  if (addr.find('\0') != std::string_view::npos) return std::nullopt;
  // The last colon separates host from port, so "[::1]:8080" gives host "[::1]" and port 8080. An
  // unbracketed "::1" gives host ":" and port 1, which then fails the IPv4 parse.
  const auto colon = addr.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto port = parse_decimal<std::uint16_t>(addr.substr(colon + 1));
  if (!port) return std::nullopt;
  const std::string host(addr.substr(0, colon));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6) != 1) {
      return std::nullopt;
    }
    asio::ip::address_v6::bytes_type bytes;
    // The 16 network-order bytes of in6_addr are copied directly into asio's byte array, which
    // uses the same order.
    std::memcpy(bytes.data(), &v6, bytes.size());
    return tcp::endpoint(asio::ip::address_v6(bytes), *port);
  }
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) != 1) return std::nullopt;
  return tcp::endpoint(asio::ip::address_v4(ntohl(v4.s_addr)), *port);
}

Result<Endpoints> lookup_host(const std::string& addr) {
  const auto colon = addr.rfind(':');
  if (colon == std::string::npos) return fail(CorvaneError::io_message("invalid socket address"));
  const auto port = parse_decimal<std::uint16_t>(std::string_view(addr).substr(colon + 1));
  if (!port) return fail(CorvaneError::io_message("invalid port value"));
  const std::string host = addr.substr(0, colon);
  // A NUL would silently cut the host short at the C library.
  if (host.find('\0') != std::string::npos) {
    return fail(CorvaneError::io_message("invalid socket address"));
  }

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw_list = nullptr;
  // No service is passed, so the port is set on each endpoint afterwards.
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &raw_list);
  // Ownership is taken at once, so the list is freed on every return below. If getaddrinfo left
  // the list null, unique_ptr never calls the deleter.
  const std::unique_ptr<addrinfo, AddrinfoFree> list(raw_list);
  // EAI_SYSTEM puts the cause in errno, which is read before any other call can overwrite it.
  if (rc == EAI_SYSTEM) {
    const int error_number = errno;
    return fail(CorvaneError::os(error_number));
  }
  if (rc != 0) {
    return fail(CorvaneError::io_message(std::string("failed to lookup address information: ") +
                                         ::gai_strerror(rc)));
  }
  Endpoints endpoints;
  for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
    tcp::endpoint endpoint;
    // An address larger than an asio endpoint can hold is skipped rather than truncated. If every
    // entry is skipped, the result is an empty success.
    if (entry->ai_addrlen > endpoint.capacity()) continue;
    std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
    endpoint.resize(entry->ai_addrlen);
    endpoint.port(*port);
    endpoints.push_back(endpoint);
  }
  return endpoints;
}

}  // namespace corvane
