/*
 * Runs the two-client table with the clients driven by io_context::run().
 */
#include "two_clients.hpp"

namespace corvane::two_clients {
namespace {

TEST(two_clients_io_context_slow_test, one_client_waiting_holds_up_no_other) {
  run_table(&testing::under_io_context);
}

}  // namespace
}  // namespace corvane::two_clients
