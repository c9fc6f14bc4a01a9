#include "protocol/packet.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include <asio/this_coro.hpp>

#include "runtime/caller_cancellation.hpp"

namespace corvane::protocol {

namespace {

bool would_block(int error_number) { return error_number == EAGAIN || error_number == EWOULDBLOCK; }

}  // namespace

void PartialPacket::reset() {
  header_size_ = 0;
  length_ = 0;
  given_back_ = Text();
  taken_ = 0;
  in_out_ = 0;
}

void PartialPacket::give_back(Text& out) {
  if (taken_ == 0) return;
  // The taken bytes that are not in out are the held lead's.
  Text bytes(std::string_view(lead_.data(), taken_ - in_out_));
  bytes.append(out.view().substr(out.size() - in_out_));
  if (given_back_.size() > taken_) bytes.append(given_back_.view().substr(taken_));
  out.truncate(out.size() - in_out_);
  given_back_ = std::move(bytes);
  taken_ = 0;
  in_out_ = 0;
}

Result<void> PartialPacket::failed(Text& out, CorvaneError error) {
  out.truncate(out.size() - in_out_);
  reset();
  return fail(std::move(error));
}

std::optional<Result<void>> PartialPacket::finish_header() {
  const std::uint32_t length = load_be32(header_.data());
  if (length == 0) {
    reset();
    return fail(CorvaneError::protocol("Received zero-length packet"));
  }
  if (length > MAX_PACKET_SIZE) {
    reset();
    return fail(CorvaneError::protocol("Packet size " + std::to_string(length) +
                                       " exceeds maximum " + std::to_string(MAX_PACKET_SIZE)));
  }
  length_ = length;
  return std::nullopt;
}

std::expected<std::size_t, int> PartialPacket::take(Socket& socket, void* into,
                                                    std::size_t wanted) {
  if (taken_ >= given_back_.size()) return socket.receive(into, wanted);
  const std::size_t n = std::min(wanted, given_back_.size() - taken_);
  std::memcpy(into, given_back_.data() + taken_, n);
  if (taken_ + n == given_back_.size()) given_back_ = Text();
  return n;
}

std::optional<Result<void>> PartialPacket::advance(Socket& socket, Text& out,
                                                   LeadFilter drop_lead) {
  for (;;) {
    const bool in_header = header_size_ < HEADER_SIZE;
    const bool hold_lead =
        !in_header && drop_lead != nullptr && (length_ <= LEAD_SIZE || length_ > MOVE_LIMIT);
    const std::size_t lead_size = hold_lead ? std::min(length_, LEAD_SIZE) : 0;
    if (!in_header && taken_ == length_) {
      // A short payload's lead came in with the rest.
      if (drop_lead != nullptr && !hold_lead) {
        const std::size_t start = out.size() - in_out_;
        if (drop_lead(out.data()[start], out.data()[start + 1])) out.erase(start, LEAD_SIZE);
      }
      reset();  // the packet is the caller's now
      return Result<void>{};
    }
    // The length, then a held lead, then the rest straight into out: no zero fill, no buffer
    // of the packet's own, no copy.
    const bool into_lead = !in_header && taken_ < lead_size;
    std::size_t wanted = length_ - taken_;
    void* into = nullptr;
    if (in_header) {
      wanted = HEADER_SIZE - header_size_;
      into = header_.data() + header_size_;
    } else if (into_lead) {
      wanted = lead_size - taken_;
      into = lead_.data() + taken_;
    } else {
      into = out.extend(wanted);
    }
    const auto received = take(socket, into, wanted);
    if (!received && would_block(received.error())) return std::nullopt;
    if (!received) return failed(out, CorvaneError::os(received.error()));
    if (*received == 0) return failed(out, CorvaneError::io_message("early eof"));
    if (in_header) {
      header_size_ += *received;
      if (header_size_ < HEADER_SIZE) continue;
      if (auto refused = finish_header()) return refused;
      continue;
    }
    taken_ += *received;
    if (!into_lead) {
      out.commit(*received);
      in_out_ += *received;
    } else if (taken_ == lead_size && !(lead_size == LEAD_SIZE && drop_lead(lead_[0], lead_[1]))) {
      out.append(std::string_view(lead_.data(), lead_size));
      in_out_ += lead_size;
    }
  }
}

asio::awaitable<Result<void>> read_packet_into(Socket& socket, PartialPacket& partial, Text& out,
                                               Deadline deadline, LeadFilter drop_lead) {
  // However the read ends before its packet does (its deadline, a failed wait, an unwinding),
  // its part of the packet goes back before out is handed on.
  struct GiveBack {
    PartialPacket& partial;
    Text& out;
    ~GiveBack() { partial.give_back(out); }
  } give_back{partial, out};
  for (;;) {
    if (auto outcome = partial.advance(socket, out, drop_lead)) co_return std::move(*outcome);
    if (passed(deadline)) co_return fail(CorvaneError::Timeout{});
    if (auto waited = co_await socket.wait(Ready::read, deadline); !waited) {
      co_return fail(CorvaneError::os(waited.error()));
    }
  }
}

asio::awaitable<Result<Text>> read_packet(Socket& socket, PartialPacket& partial,
                                          Deadline deadline) {
  Text payload;
  if (auto read = co_await read_packet_into(socket, partial, payload, deadline); !read) {
    co_return fail(std::move(read.error()));
  }
  co_return payload;
}

asio::awaitable<Result<void>> write_packet(Socket& socket, std::string_view data) {
  if (data.size() > MAX_PACKET_SIZE) {
    co_return fail(CorvaneError::Buffer{"Data size " + std::to_string(data.size()) +
                                        " exceeds maximum packet size " +
                                        std::to_string(MAX_PACKET_SIZE)});
  }
  // Cancelled before any of it is sent, the packet is not sent at all.
  if (caller_has_cancelled(co_await asio::this_coro::cancellation_state)) {
    co_return fail(CorvaneError::os(ECANCELED));
  }
  std::string packet;
  // g++ 12 hands the capacity, not the size asked for, to the callback.
  packet.resize_and_overwrite(4 + data.size(), [&data](char* bytes, std::size_t) {
    store_be32(static_cast<std::uint32_t>(data.size()), bytes);
    data.copy(bytes + 4, data.size());
    return 4 + data.size();
  });

  std::string_view rest = packet;
  while (!rest.empty()) {
    const auto sent = socket.send(rest.data(), rest.size());
    if (!sent && would_block(sent.error())) {
      // A write that ends here, with part of its packet sent (cancelled, a failed wait, an
      // unwinding), ends the stream: nothing may follow a packet cut short. A failed send has
      // no such need: the kernel has ended the connection itself.
      struct CutShort {
        Socket* socket;
        ~CutShort() {
          if (socket != nullptr) socket->abandon();
        }
      } cut{rest.size() < packet.size() ? &socket : nullptr};
      auto waited = co_await socket.wait(Ready::write, {});
      if (!waited) co_return fail(CorvaneError::os(waited.error()));
      cut.socket = nullptr;
      continue;
    }
    if (!sent) co_return fail(CorvaneError::os(sent.error()));
    if (*sent == 0) co_return fail(CorvaneError::io_message("write zero"));
    rest.remove_prefix(*sent);
  }
  co_return Result<void>{};
}

}  // namespace corvane::protocol
