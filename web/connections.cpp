// connections.cpp: deadlines, caps and cancellation for the page's server.
#include "connections.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace web {
namespace {

// The time left in whole milliseconds for poll(): a moment already past gives 0, which makes poll
// look once without blocking, and never a negative value, which would block for ever. The upper
// clamp of 1,000,000 keeps the cast to int in range.
int milliseconds_until(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1000 * 1000));
}

// The numeric flags keep getnameinfo from asking a name server, so a call does not wait on the
// network. On failure it returns "" and leaves port as it was.
std::string numeric_host(const sockaddr_storage& address, socklen_t length, int& port) {
    char host[NI_MAXHOST], service[NI_MAXSERV];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "";
    port = std::atoi(service);
    return host;
}

}  // namespace

StopPipe::StopPipe() {
    if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "the server's stop pipe");
}

StopPipe::~StopPipe() {
    close(fds_[0]);
    close(fds_[1]);
}

void StopPipe::raise() {
    // The exchange lets just the first caller through, so repeated or concurrent calls write a
    // single byte.
    if (raised_.exchange(true))
        return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(fds_[1], &byte, 1);  // never read: stays readable
}

// With the deadline at the present moment, a read gets no waiting time until begin_request sets a
// real one.
BoundedStream::BoundedStream(int sock, const StopPipe& stop, std::chrono::milliseconds write_timeout)
    : sock_(sock), stop_(stop), write_timeout_(write_timeout), deadline_(Clock::now()) {}

// True once the socket is ready; false at the time limit, on a poll error or when the server
// stops. Polling the stop pipe beside the socket ends a wait already under way. After a signal
// interrupts it, the time left is worked out afresh, so signals do not prolong the wait.
bool BoundedStream::wait(short events, Clock::time_point until) const {
    while (!stop_.raised()) {
        pollfd fds[2] = {{sock_, events, 0}, {stop_.fd(), POLLIN, 0}};
        const int n = poll(fds, 2, milliseconds_until(until));
        if (n < 0 && errno == EINTR)
            continue;
        // The stop is tested first and wins even when the socket is ready too.
        if (n <= 0 || fds[1].revents)
            return false;
        // A hang-up or error counts as ready: the recv or send that follows then reports it.
        return (fds[0].revents & (events | POLLHUP | POLLERR)) != 0;
    }
    return false;
}

bool BoundedStream::begin_request(Clock::time_point first_byte, Clock::time_point deadline) {
    // Set before the early return, since a pipelined request needs its own deadline as well.
    deadline_ = deadline;
    if (begin_ < end_)
        return true;  // a pipelined request is there already
    if (!wait(POLLIN, std::min(first_byte, deadline)))
        return false;
    char byte;
    // Peeking leaves the byte for read(). A result of 0 means the peer closed, so no request
    // follows.
    return recv(sock_, &byte, 1, MSG_PEEK) == 1;
}

bool BoundedStream::is_readable() const { return begin_ < end_ || wait(POLLIN, deadline_); }

// Each call allows a fresh write timeout; the request's deadline bounds reading only.
bool BoundedStream::is_writable() const { return wait(POLLOUT, Clock::now() + write_timeout_); }

// Serves from the buffer and goes to the socket only when that is empty. With 100 bytes buffered
// and a size of 60, two calls return 60 and then 40, the second without a system call. 0 means the
// peer closed, -1 a failure, timeout or stop.
ssize_t BoundedStream::read(char* ptr, size_t size) {
    if (begin_ == end_) {
        if (!wait(POLLIN, deadline_))
            return -1;
        ssize_t n;
        do
            n = recv(sock_, buffer_, sizeof buffer_, 0);
        while (n < 0 && errno == EINTR);
        if (n <= 0)
            return n;
        begin_ = 0;
        end_ = static_cast<std::size_t>(n);
    }
    const std::size_t n = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_ + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
}

ssize_t BoundedStream::write(const char* ptr, size_t size) {
    // One limit for the whole call, so a peer that drains a few bytes at a time cannot extend it.
    const Clock::time_point until = Clock::now() + write_timeout_;
    // What fits goes out at once, even once the server stops (a last answer);
    // only a wait for room ends with the stop.
    std::size_t sent = 0;
    while (sent < size) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; MSG_DONTWAIT makes a
        // full send buffer return at once, so that waiting happens in wait().
        const ssize_t n = send(sock_, ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            sent += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else if (!(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) || !wait(POLLOUT, until))
            return -1;
    }
    return static_cast<ssize_t>(size);
}

void BoundedStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        ip = numeric_host(address, length, port);
}

void BoundedStream::get_local_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        ip = numeric_host(address, length, port);
}

std::string peer_address(int sock) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    int port = 0;
    return getpeername(sock, reinterpret_cast<sockaddr*>(&address), &length) == 0 ? numeric_host(address, length, port)
                                                                                   : "";
}

// An empty result means admitted, otherwise it is the reason for refusal. Only an admitted
// connection is counted, so leave() must be called once for each of those and not after a refusal.
std::string Clients::admit(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    int& held = held_[address];
    if (held >= per_address_)
        return address + " holds " + std::to_string(held) + " connections already; at most " +
               std::to_string(per_address_) + " from one address";
    if (count_ >= total_)
        return "the server holds " + std::to_string(count_) + " connections, its most; try again later";
    ++held;
    ++count_;
    return "";
}

void Clients::leave(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = held_.find(address);
    if (found == held_.end())
        return;
    --count_;
    // Dropping the entry at zero keeps the map from growing with each address that ever connected.
    if (--found->second == 0)
        held_.erase(found);
}

Watchdog::Watchdog(const StopPipe& stop) : stop_(stop) {
    // Started with every signal blocked, so that SIGINT and SIGTERM go to the
    // thread that waits for them (run_until_signal), never here.
    sigset_t all, before;
    // A new thread inherits its creator's mask, so the signals are blocked before it starts and
    // the creator's own mask is restored afterwards.
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    thread_ = std::thread([this] { look(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

Watchdog::~Watchdog() {
    {
        // The lock is released before join(), because look() needs it to wake and see ending_.
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void Watchdog::add(Watch* w) {
    std::lock_guard<std::mutex> lock(mutex_);
    watches_.insert(w);
}

// look() holds the same mutex through a pass, so once this returns the watch is no longer touched
// and may be destroyed.
void Watchdog::remove(Watch* w) {
    std::lock_guard<std::mutex> lock(mutex_);
    watches_.erase(w);
}

// A client that closed its connection, or shut its sending side, waits for
// no answer: the peer's hang-up shows without reading what it sent.
bool Watchdog::client_gone(int sock) {
    if (sock < 0)
        return false;
    pollfd fd{sock, POLLRDHUP, 0};
    return poll(&fd, 1, 0) > 0 && (fd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void Watchdog::look() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!ending_) {
        // Waiting releases the mutex, which lets add() and remove() in between passes. An early
        // wake-up merely brings a pass forward.
        wake_.wait_for(lock, std::chrono::milliseconds(50));
        const Clock::time_point now = Clock::now();
        for (Watch* w : watches_) {
            // A watch already cancelled keeps its first reason.
            if (w->cancel)
                continue;
            const Reason r = stop_.raised()         ? Reason::stopping
                             : now >= w->deadline   ? Reason::time
                             : client_gone(w->sock) ? Reason::gone
                                                    : Reason::none;
            if (r != Reason::none) {
                // The reason is stored before cancel is raised, so that it is in place when the
                // cancellation is noticed.
                w->reason = r;
                w->cancel = true;
            }
        }
    }
}

}  // namespace web
