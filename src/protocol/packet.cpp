#include "protocol/packet.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

namespace corvane::protocol {

namespace {

bool passed(const Deadline& deadline) {
  return deadline && std::chrono::steady_clock::now() >= *deadline;
}

bool would_block(int error_number) { return error_number == EAGAIN || error_number == EWOULDBLOCK; }

}  // namespace

void PartialPacket::reset() {
  prefix_size_ = 0;
  length_ = 0;
  lead_size_ = 0;
  lead_dropped_ = false;
  body_received_ = 0;
  in_out_ = 0;
  kept_ = Text();
}

void PartialPacket::keep(Text& out) {
  if (in_out_ == 0) return;
  kept_.append(out.view().substr(out.size() - in_out_));
  out.truncate(out.size() - in_out_);
  in_out_ = 0;
}

void PartialPacket::forget_lost_payload() {
  if (in_out_ != 0) reset();
}

Result<void> PartialPacket::failed(Text& out, CorvaneError error) {
  out.truncate(out.size() - in_out_);
  reset();
  return fail(std::move(error));
}

std::optional<Result<void>> PartialPacket::finish_header(LeadFilter drop_lead) {
  const std::uint32_t length = load_be32(prefix_.data());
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
  lead_size_ = drop_lead && (length_ <= LEAD_SIZE || length_ > MOVE_LIMIT)
                   ? std::min(length_, LEAD_SIZE)
                   : 0;
  return std::nullopt;
}

void PartialPacket::finish_lead(Text& out, LeadFilter drop_lead) {
  lead_dropped_ = drop_lead && lead_size_ == LEAD_SIZE && drop_lead(lead()[0], lead()[1]);
  if (lead_dropped_) return;
  out.append(lead());
  in_out_ += lead_size_;
}

// The lead of a short payload is in out; and a packet that one read abandoned at its deadline
// and another completes is taken by the rule of the read that completes it.
void PartialPacket::settle_lead(Text& out, LeadFilter drop_lead) {
  const std::size_t start = out.size() - in_out_;
  if (lead_dropped_ && !drop_lead) {
    out.insert(start, lead());
  } else if (drop_lead && !lead_dropped_ && length_ >= LEAD_SIZE &&
             drop_lead(out.data()[start], out.data()[start + 1])) {
    out.erase(start, LEAD_SIZE);
  }
}

std::optional<Result<void>> PartialPacket::advance(Socket& socket, Text& out, Receive mode,
                                                   LeadFilter drop_lead) {
  if (!kept_.empty()) {
    out.append(kept_.view());
    in_out_ += kept_.size();
    kept_ = Text();
  }
  for (;;) {
    const bool header_done = length_ != 0;
    const std::size_t prefix_goal = HEADER_SIZE + lead_size_;
    if (header_done && prefix_size_ == prefix_goal && body_received_ == length_ - lead_size_) {
      settle_lead(out, drop_lead);
      reset();  // the packet is the caller's now
      return Result<void>{};
    }
    // The header and the lead go to prefix_; the rest straight into out: no zero fill, no
    // buffer of the packet's own, no copy.
    const bool into_prefix = prefix_size_ < prefix_goal;
    const std::size_t wanted =
        into_prefix ? prefix_goal - prefix_size_ : length_ - lead_size_ - body_received_;
    void* into =
        into_prefix ? static_cast<void*>(prefix_.data() + prefix_size_) : out.extend(wanted);
    const auto received = socket.receive(into, wanted, mode);
    if (!received && would_block(received.error())) return std::nullopt;
    if (!received) return failed(out, CorvaneError::os(received.error()));
    if (*received == 0) return failed(out, CorvaneError::io_message("early eof"));
    if (!into_prefix) {
      out.commit(*received);
      in_out_ += *received;
      body_received_ += *received;
      continue;
    }
    prefix_size_ += *received;
    if (prefix_size_ < prefix_goal) continue;
    if (!header_done) {
      if (auto refused = finish_header(drop_lead)) return refused;
    } else {
      finish_lead(out, drop_lead);
    }
  }
}

Result<void> read_packet_into(Socket& socket, PartialPacket& partial, Text& out, Deadline deadline,
                              LeadFilter drop_lead) {
  partial.forget_lost_payload();
  // A read without a limit waits inside the receive: the one system call reads first and waits
  // only when the socket is empty.
  const Receive mode = deadline ? Receive::without_waiting : Receive::waiting;
  for (;;) {
    if (auto outcome = partial.advance(socket, out, mode, drop_lead)) return std::move(*outcome);
    if (passed(deadline)) {
      partial.keep(out);
      return fail(CorvaneError::Timeout{});
    }
    if (auto waited = socket.wait(Ready::read, deadline); !waited) {
      partial.keep(out);
      return fail(CorvaneError::os(waited.error()));
    }
  }
}

Result<Text> read_packet(Socket& socket, PartialPacket& partial, Deadline deadline) {
  Text payload;
  if (auto read = read_packet_into(socket, partial, payload, deadline); !read) {
    return fail(std::move(read.error()));
  }
  return payload;
}

Result<void> write_packet(Socket& socket, std::string_view data) {
  if (data.size() > MAX_PACKET_SIZE) {
    return fail(CorvaneError::Buffer{"Data size " + std::to_string(data.size()) +
                                     " exceeds maximum packet size " +
                                     std::to_string(MAX_PACKET_SIZE)});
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
    if (!sent) return fail(CorvaneError::os(sent.error()));
    if (*sent == 0) return fail(CorvaneError::io_message("write zero"));
    rest.remove_prefix(*sent);
  }
  return Result<void>{};
}

}  // namespace corvane::protocol
