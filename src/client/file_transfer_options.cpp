#include "client/file_transfer_options.hpp"

#include <string_view>
#include <utility>

namespace corvane {

std::string FileTransferOptions::to_flags() const {
  const std::pair<bool, std::string_view> words[] = {
      {hold_timestamp, "-a"}, {sync_mode, "-sync"}, {compress, "-z"},
      {mode_sync, "-m"},      {flag_b, "-b"},
  };
  std::string out;
  for (const auto& [set, word] : words) {
    if (!set) continue;
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

}  // namespace corvane
