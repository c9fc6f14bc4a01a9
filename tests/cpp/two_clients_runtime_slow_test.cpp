/*
 * Runs the two-client table with the clients driven by Runtime::block_on.
 */
#include "two_clients.hpp"

namespace corvane::two_clients {
namespace {

TEST(two_clients_runtime_slow_test, one_client_waiting_holds_up_no_other) {
  run_table(&testing::under_runtime);
}

}  // namespace
}  // namespace corvane::two_clients
