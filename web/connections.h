// connections.h: what bounds one client of the page's server: the time its
// request may take to arrive, the connections it may hold at once, the time
// its work may run, and the stop that ends every wait at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <httplib.h>

namespace web {

using Clock = std::chrono::steady_clock;

// A pipe that turns readable for good once the server stops: every wait on a
// client polls it beside the client's socket, so none outlasts the stop.
class StopPipe {
public:
    StopPipe();  // throws std::system_error
    ~StopPipe();
    StopPipe(const StopPipe&) = delete;
    StopPipe& operator=(const StopPipe&) = delete;

    void raise();
    bool raised() const { return raised_; }
    int fd() const { return fds_[0]; }

private:
    int fds_[2];
    std::atomic<bool> raised_{false};
};

// An accepted connection as httplib reads and writes it. The headers and body
// of each request must have arrived by the deadline given at its start, however
// slowly they trickle in; a write waits at most write_timeout for room; every
// wait ends when the server stops.
class BoundedStream final : public httplib::Stream {
public:
    BoundedStream(int sock, const StopPipe& stop, std::chrono::milliseconds write_timeout);

    // Starts a request: waits until `first_byte` for its first byte and gives
    // it until `deadline` to arrive in full. False if no byte came, the client
    // left or the server stops.
    bool begin_request(Clock::time_point first_byte, Clock::time_point deadline);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return sock_; }

private:
    // Polls the socket for `events` until `until`; false on the time, the stop or an error.
    bool wait(short events, Clock::time_point until) const;

    int sock_;
    const StopPipe& stop_;
    std::chrono::milliseconds write_timeout_;
    Clock::time_point deadline_;
    char buffer_[4096];
    std::size_t begin_ = 0, end_ = 0;  // unread bytes of buffer_
};

// The numeric address of a socket's peer ("127.0.0.1", "::1"), or "" when it has none.
std::string peer_address(int sock);

// Connections held, by client address, within a cap for each address and one over all.
class Clients {
public:
    Clients(int per_address, int total) : per_address_(per_address), total_(total) {}
    // Counts the connection in; "" if taken, else why not.
    std::string admit(const std::string& address);
    void leave(const std::string& address);

private:
    const int per_address_, total_;
    std::mutex mutex_;
    std::map<std::string, int> held_;
    int count_ = 0;
};

// Cancels the work of requests that pass their time, whose client has gone,
// or that run when the server stops; it looks every 50 ms.
class Watchdog {
public:
    enum class Reason { none, time, gone, stopping };

    // One request's work: its cancel flag for engine::Progress, set with its reason.
    struct Watch {
        int sock;                   // the client's connection, -1 for none
        Clock::time_point deadline;
        std::atomic<bool> cancel{false};
        std::atomic<Reason> reason{Reason::none};
    };

    explicit Watchdog(const StopPipe& stop);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void add(Watch* w);
    void remove(Watch* w);

private:
    void look();
    static bool client_gone(int sock);

    const StopPipe& stop_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool ending_ = false;
    std::set<Watch*> watches_;
    std::thread thread_;
};

}  // namespace web
