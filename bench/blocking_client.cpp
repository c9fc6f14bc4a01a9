// BlockingClient alone, in C++: the library's cost without the Python layer.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "blocking/blocking_client.hpp"
#include "driver.hpp"

namespace {

// Unwraps a result or, on error, prints its text to stderr and ends the process with status 1, so
// a workload step either succeeds or stops the run.
template <class T>
T take(corvane::Result<T> result) {
  if (!result) {
    std::fprintf(stderr, "blocking_client: %s\n", result.error().to_string().c_str());
    std::exit(1);
  }
  return std::move(*result);
}

class Client {
 public:
  // Connects to the loopback bench server; round_trip sends an uninstall of "x", and cvlog returns
  // the reply's size for the driver's byte checks.
  explicit Client(std::uint16_t port)
      : client_(take(corvane::BlockingClient::connect("127.0.0.1:" + std::to_string(port)))) {}

  void round_trip() { take(client_.uninstall("x", false, false)); }
  std::size_t cvlog(const std::string& args) { return take(client_.cvlog(args)).size(); }

 private:
  corvane::BlockingClient client_;
};

}  // namespace

int main(int argc, char** argv) { return bench::run_workload<Client>(argc, argv); }
