#include "protocol/socket.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/async_result.hpp>
#include <asio/detail/bind_handler.hpp>
#include <asio/detail/fenced_block.hpp>
#include <asio/detail/handler_alloc_helpers.hpp>
#include <asio/detail/handler_cont_helpers.hpp>
#include <asio/detail/handler_work.hpp>
#include <asio/detail/reactor_op.hpp>
#include <asio/detail/scheduler.hpp>
#include <asio/execution/context.hpp>
#include <asio/query.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "runtime/caller_cancellation.hpp"
#include "runtime/loop_thread.hpp"
#include "runtime/with_deadline.hpp"

namespace corvane::protocol {

namespace {

using Reactor = asio::detail::reactor;

// A signal handler runs only when the call returns to Python, so an interrupted call goes on.
template <class Call>
std::expected<std::size_t, int> retried(Call call) {
  for (;;) {
    const ssize_t n = call();
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

// A wait on the reactor that makes no system call of its own, where Asio's async_wait re-arms
// the registration with epoll_ctl every time. It is started only after a receive or send has
// met EAGAIN. The reactor then runs it when an edge arrives, or at once when it has seen an
// edge since the last wait (data that came while nobody waited). Reporting "exhausted" each
// time tells the reactor that the caller goes on until EAGAIN again, so the next wait needs a
// new edge.
template <class Handler>
class ReadinessOp : public asio::detail::reactor_op {
 public:
  ASIO_DEFINE_HANDLER_PTR(ReadinessOp);

  ReadinessOp(Handler& handler, const asio::any_io_executor& executor, LoopThread* loop)
      : reactor_op(asio::error_code(), &ReadinessOp::do_perform, &ReadinessOp::do_complete),
        handler_(std::move(handler)),
        work_(handler_, executor),
        loop_(loop) {}

  static status do_perform(reactor_op*) { return done_and_exhausted; }

  static void do_complete(void* owner, asio::detail::operation* base, const asio::error_code&,
                          std::size_t) {
    auto* op = static_cast<ReadinessOp*>(base);
    // The operation resumes here, after its wait. In the run time's own loop state, the memory
    // of this wait and the frames that the operation frees go back to the cache they came from.
    if (owner != nullptr && op->loop_ != nullptr) {
      op->loop_->run([&] { finish(owner, op); });
    } else {
      finish(owner, op);
    }
  }

 private:
  using Work = asio::detail::handler_work<Handler, asio::any_io_executor>;

  static void finish(void* owner, ReadinessOp* op) {
    ptr p = {std::addressof(op->handler_), op, op};
    Work work(std::move(op->work_));
    // The memory goes back before the upcall, which may start the next wait.
    asio::detail::binder1<Handler, int> handler(op->handler_, op->ec_.value());
    p.h = std::addressof(handler.handler_);
    p.reset();
    if (owner == nullptr) return;
    asio::detail::fenced_block fence(asio::detail::fenced_block::half);
    work.complete(handler, handler.handler_);
  }

  Handler handler_;
  Work work_;
  LoopThread* loop_;
};

// Cancels the one wait that registered it, as a deadline does.
class CancelWait {
 public:
  CancelWait(Reactor& reactor, Reactor::per_descriptor_data& registration, int fd, int op_type)
      : reactor_(reactor), registration_(registration), fd_(fd), op_type_(op_type) {}
  void operator()(asio::cancellation_type type) {
    if ((type & asio::cancellation_type::all) != asio::cancellation_type::none) {
      reactor_.cancel_ops_by_key(fd_, registration_, op_type_, this);
    }
  }

 private:
  Reactor& reactor_;
  Reactor::per_descriptor_data& registration_;
  int fd_;
  int op_type_;
};

}  // namespace

std::expected<Socket, int> Socket::open(const asio::any_io_executor& executor, int family) {
  // The reactor first: making it may throw, and the descriptor would be lost.
  auto& context = asio::query(executor, asio::execution::context);
  auto& reactor = asio::use_service<Reactor>(context);
  // Opened by hand: Asio would not set close-on-exec.
  const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno);
  Socket socket(fd, reactor, executor);
  if (asio::has_service<LoopThread>(context)) {
    socket.loop_ = &asio::use_service<LoopThread>(context);
  }
  // Makes the scheduler run the reactor, as Asio's own socket services do.
  socket.reactor_->init_task();
  return socket;
}

Socket::Socket(Socket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      reactor_(std::exchange(other.reactor_, nullptr)),
      registration_(std::exchange(other.registration_, nullptr)),
      executor_(std::move(other.executor_)),
      loop_(std::exchange(other.loop_, nullptr)),
      held_error_(std::exchange(other.held_error_, 0)),
      abandoned_(std::exchange(other.abandoned_, false)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    reactor_ = std::exchange(other.reactor_, nullptr);
    registration_ = std::exchange(other.registration_, nullptr);
    executor_ = std::move(other.executor_);
    loop_ = std::exchange(other.loop_, nullptr);
    held_error_ = std::exchange(other.held_error_, 0);
    abandoned_ = std::exchange(other.abandoned_, false);
  }
  return *this;
}

Socket::~Socket() { close(); }

void Socket::close() noexcept {
  if (fd_ < 0) return;
  // Closing removes the descriptor from the epoll set, so no epoll_ctl is made for it.
  reactor_->deregister_descriptor(fd_, registration_, true);
  ::close(std::exchange(fd_, -1));
  reactor_->cleanup_descriptor_data(registration_);
}

void Socket::abandon() noexcept {
  if (fd_ < 0 || abandoned_) return;
  ::shutdown(fd_, SHUT_RDWR);
  abandoned_ = true;
}

void Socket::unregister() {
  reactor_->deregister_descriptor(fd_, registration_, false);
  reactor_->cleanup_descriptor_data(registration_);
}

std::expected<std::size_t, int> Socket::receive(void* data, std::size_t size) {
  auto received = retried([&] { return ::recv(fd_, data, size, 0); });
  if (received && *received == 0 && size != 0 && held_error_ != 0) {
    return std::unexpected(std::exchange(held_error_, 0));
  }
  return received;
}

std::expected<std::size_t, int> Socket::send(const void* data, std::size_t size) {
  auto sent = retried([&] { return ::send(fd_, data, size, MSG_NOSIGNAL); });
  if (!sent && sent.error() == EPIPE && held_error_ != 0) {
    return std::unexpected(std::exchange(held_error_, 0));
  }
  return sent;
}

template <class Token>
auto Socket::async_ready(Ready what, Token&& token) {
  return asio::async_initiate<Token, void(int)>(
      [this, what](auto handler) {
        using Op = ReadinessOp<decltype(handler)>;
        const bool continuation = asio_handler_cont_helpers::is_continuation(handler);
        auto slot = asio::get_associated_cancellation_slot(handler);
        typename Op::ptr p = {std::addressof(handler), Op::ptr::allocate(handler), nullptr};
        p.p = new (p.v) Op(handler, executor_, loop_);
        const int op_type = what == Ready::read ? Reactor::read_op : Reactor::write_op;
        if (slot.is_connected()) {
          p.p->cancellation_key_ =
              &slot.template emplace<CancelWait>(*reactor_, registration_, fd_, op_type);
        }
        if (what == Ready::write) {
          // Adds writability to the registration, with one epoll_ctl.
          reactor_->start_op(op_type, fd_, registration_, p.p, continuation, false);
        } else if (registration_ != nullptr) {
          // The speculative way, which costs nothing here (see ReadinessOp).
          reactor_->start_op(op_type, fd_, registration_, p.p, continuation, true);
        } else {
          // The first wait registers the socket with the wait already queued, so that it is
          // not run at once: the caller has just met EAGAIN, and epoll_ctl ADD itself reports
          // data that came since. Queued so, it is work of the scheduler, as start_op counts it.
          asio::use_service<asio::detail::scheduler>(
              asio::query(executor_, asio::execution::context))
              .work_started();
          registration_error_ =
              reactor_->register_internal_descriptor(op_type, fd_, registration_, p.p);
          // Taken off the registration that failed, the wait ends at once.
          if (registration_error_ != 0) unregister();
        }
        p.v = p.p = nullptr;
      },
      token);
}

asio::awaitable<std::expected<void, int>> Socket::wait(Ready what, Deadline deadline) {
  if (caller_has_cancelled(co_await asio::this_coro::cancellation_state)) {
    co_return std::unexpected(ECANCELED);
  }
  if (what == Ready::write && registration_ == nullptr) {
    if (const int failed = reactor_->register_descriptor(fd_, registration_)) {
      unregister();
      co_return std::unexpected(failed);
    }
  }
  // Two statements, not one ?:: g++ 12 mis-compiles the teardown of a coroutine suspended
  // inside a conditional expression.
  int error_number = 0;
  if (deadline) {
    error_number = co_await with_deadline<int>(async_ready(what, Deferred{}), *deadline);
  } else {
    error_number = co_await async_ready(what, asio::use_awaitable);
  }
  // Writability would wake every later read wait at each acknowledgement of the peer; the next
  // read wait registers the socket afresh.
  if (what == Ready::write) unregister();
  if (registration_error_ != 0) co_return std::unexpected(std::exchange(registration_error_, 0));
  // The caller's cancellation ends the operation now, also when it came in the same turn as
  // the readiness or the deadline: the wait's result is dropped.
  if (caller_has_cancelled(co_await asio::this_coro::cancellation_state)) {
    co_return std::unexpected(ECANCELED);
  }
  // Cut short by the deadline: the caller looks at the clock.
  if (error_number == ECANCELED && passed(deadline)) {
    co_return std::expected<void, int>{};
  }
  if (error_number != 0) co_return std::unexpected(error_number);
  co_return std::expected<void, int>{};
}

}  // namespace corvane::protocol
