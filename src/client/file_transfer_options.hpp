#pragma once

#include <string>

namespace corvane {

/// Transfer flags, in the order their option words are written.
struct FileTransferOptions {
  bool hold_timestamp = false;  // -a
  bool sync_mode = false;       // -sync
  bool compress = false;        // -z
  bool mode_sync = false;       // -m
  bool flag_b = false;          // -b

  /// The option words of the set flags joined by one blank; empty when none is set.
  std::string to_flags() const;
};

}  // namespace corvane
