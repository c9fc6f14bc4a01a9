/*
 * Turns the set transfer flags into option words; hold_timestamp and compress set give "-a -z".
 */
#include "client/file_transfer_options.hpp"

#include "client/option_words.hpp"

namespace corvane {

std::string FileTransferOptions::to_flags() const {
  return option_words({{hold_timestamp, "-a"},
                       {sync_mode, "-sync"},
                       {compress, "-z"},
                       {mode_sync, "-m"},
                       {flag_b, "-b"}});
}

}  // namespace corvane
