// server.cpp: the HTTP side of the page: routes, limits, the stop on a signal.
#include "server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <functional>
#include <malloc.h>
#include <pthread.h>
#include <semaphore>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <httplib.h>

#include "connections.h"
#include "resources.h"

extern char** environ;

namespace web {
namespace {

// The body moves into the response: an answer of a million points is not copied.
void send(httplib::Response& res, Reply reply) {
    res.status = reply.status;
    res.body = std::move(reply.body);
    res.headers.erase("Content-Type");
    res.set_header("Content-Type", reply.type);
}

std::string lower_case(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The Host header names this server: refuses pages elsewhere that reach the
// loopback server through a name of their own (DNS rebinding). Host names
// are alike in any case.
bool host_header_allowed(const std::string& header, const std::string& bound_host, int port) {
    if (!is_loopback(bound_host))
        return true;  // serving a network on purpose: any name it is reached by
    const std::string given = lower_case(header), with_port = ":" + std::to_string(port);
    for (const std::string& name : {std::string("127.0.0.1"), std::string("localhost"), std::string("[::1]"),
                                    lower_case(bound_host)})
        if (given == name || given == name + with_port)
            return true;
    return false;
}

constexpr const char* kUploadHeader = "X-Tripletsim-Upload";

bool is_json(const httplib::Request& req) {
    return req.get_header_value("Content-Type").rfind("application/json", 0) == 0;
}

Reply too_large(const std::string& bytes, std::size_t most) {
    return error_reply(413, "the request is " + bytes + " bytes; at most " + std::to_string(most) + " here");
}

// The most a route's body may hold: a measured file's, or a JSON request's.
std::size_t body_limit(const std::string& path, const Limits& limits) {
    return path == "/api/load" ? limits.upload_bytes : limits.json_bytes;
}

// A Content-Length beyond `most`, refused before a byte of the body is read:
// its length, else 0.
std::uint64_t declared_beyond(const std::string& length, std::size_t most) {
    if (length.empty() || length.find_first_not_of("0123456789") != std::string::npos)
        return 0;  // none, or malformed: httplib's own reading decides
    const std::uint64_t bytes = length.size() > 19 ? UINT64_MAX : std::stoull(length);
    return bytes > most ? bytes : 0;
}

// A JSON route's body: within the limit and declared as JSON. A page on
// another site cannot send that type without the browser asking first, and
// this server never says yes.
bool json_body_ok(const httplib::Request& req, httplib::Response& res, const Limits& limits) {
    if (req.body.size() > limits.json_bytes) {  // a chunked body, which declares no length
        send(res, too_large(std::to_string(req.body.size()), limits.json_bytes));
        return false;
    }
    if (!is_json(req)) {
        send(res, error_reply(415, "send the options as JSON, with Content-Type: application/json"));
        return false;
    }
    return true;
}

std::string default_message(int status, const std::string& path) {
    switch (status) {
    case 400: return "bad request";
    case 404: return "no such page: " + path;
    case 405: return "method not allowed here";
    case 413: return "the request is too large";
    case 414: return "the address is too long";
    default: return "HTTP status " + std::to_string(status);
    }
}

std::chrono::milliseconds milliseconds(double seconds) {
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
}

// The connection whose request this thread serves: httplib serves each
// connection, its handlers included, on one thread of its pool.
thread_local int t_connection = -1;
// The bytes of a body left unread by a request answered before it came:
// drained (not kept) after the answer, and the connection ends.
thread_local std::uint64_t t_body_unread = 0;

// A refused connection gets its answer without a request read: 503 and the reason.
void refuse_connection(int sock, const std::string& why) {
    const Reply r = error_reply(503, why);
    const std::string text = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(r.body.size()) + "\r\nConnection: close\r\n\r\n" + r.body;
    [[maybe_unused]] const ssize_t n = ::send(sock, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// httplib's server with this server's bounds on each connection: a cap on
// the connections of each client address, a deadline for each request's
// headers and body however slowly they come, and waits that end on the stop.
class HttpServer final : public httplib::Server {
public:
    HttpServer(const Limits& limits, const StopPipe& stop)
        : limits_(limits), stop_(stop), clients_(limits.connections_per_client, limits.connections) {}

private:
    bool process_and_close_socket(socket_t sock) override;
    void serve(int sock);

    const Limits& limits_;
    const StopPipe& stop_;
    Clients clients_;
};

bool HttpServer::process_and_close_socket(socket_t sock) {
    if (!stop_.raised()) {
        const std::string address = peer_address(sock);
        const std::string refused = clients_.admit(address);
        if (refused.empty()) {
            serve(sock);
            clients_.leave(address);
        } else {
            refuse_connection(sock, refused);
        }
    }
    shutdown(sock, SHUT_RDWR);
    close(sock);
    return true;
}

// Reads and drops a body's bytes, so that a client that sends all of it
// before it reads sees the answer too; the request's deadline bounds the wait.
void drain(httplib::Stream& stream, std::uint64_t bytes) {
    char sink[4096];
    while (bytes > 0) {
        const ssize_t n = stream.read(sink, static_cast<std::size_t>(std::min<std::uint64_t>(bytes, sizeof sink)));
        if (n <= 0)
            return;
        bytes -= static_cast<std::uint64_t>(n);
    }
}

void HttpServer::serve(int sock) {
    BoundedStream stream(sock, stop_, std::chrono::seconds(write_timeout_sec_));
    t_connection = sock;
    const auto read_time = milliseconds(limits_.read_seconds);
    for (std::size_t served = 0; served < keep_alive_max_count_ && !stop_.raised(); ++served) {
        const Clock::time_point now = Clock::now();
        const auto idle = served == 0 ? read_time : std::chrono::seconds(keep_alive_timeout_sec_);
        if (!stream.begin_request(now + idle, now + read_time))
            break;
        bool closed = false;
        const bool last = served + 1 == keep_alive_max_count_;
        t_body_unread = 0;
        const bool written = process_request(stream, last, closed, nullptr);
        if (written && t_body_unread > 0)
            drain(stream, t_body_unread);
        if (!written || closed || t_body_unread > 0)
            break;
    }
    t_connection = -1;
}

}  // namespace

struct Server::Impl {
    engine::Exports lib;
    Limits limits;
    StopPipe stop;
    Watchdog watchdog{stop};
    std::counting_semaphore<> computing;
    Jobs jobs;
    Maps maps;
    HttpServer http{limits, stop};
    std::string host;
    int port = 0;

    Impl(engine::Exports exports, const Limits& l, int http_threads)
        : lib(exports), limits(l), computing(std::max(1, http_threads)) {}
    void routes();
    Reply bounded(const std::function<Reply(const engine::Progress&)>& work);
};

// Runs a request's work within the server's bounds: in one of the compute
// slots, and stopped once its time is up, its client has gone or the server
// stops. Waiting for a slot counts against its time.
Reply Server::Impl::bounded(const std::function<Reply(const engine::Progress&)>& work) {
    Watchdog::Watch watch;
    watch.sock = t_connection;
    watch.deadline = Clock::now() + milliseconds(limits.request_seconds);
    watchdog.add(&watch);
    struct Unwatch {
        Watchdog& dog;
        Watchdog::Watch* w;
        ~Unwatch() { dog.remove(w); }
    } unwatch{watchdog, &watch};

    bool slot = false;
    while (!watch.cancel && !(slot = computing.try_acquire_for(std::chrono::milliseconds(50)))) {
    }
    struct Release {
        std::counting_semaphore<>& s;
        bool held;
        ~Release() {
            if (held)
                s.release();
        }
    } release{computing, slot};

    if (slot) {
        engine::Progress progress;
        progress.cancel = &watch.cancel;
        try {
            return work(progress);
        } catch (const engine::Cancelled&) {
        }
    }
    switch (watch.reason.load()) {
    case Watchdog::Reason::time:
        return error_reply(503, "--request-seconds: the page's server gives a request at most " +
                                    engine::format_number(limits.request_seconds) +
                                    " s, and this one took longer; ask for less, or use the command line");
    case Watchdog::Reason::gone: return error_reply(503, "stopped: the client has gone");
    default: return error_reply(503, "the server is stopping");
    }
}

void Server::Impl::routes() {
    // A thread for every connection the server holds, so that connections
    // waiting for their requests never keep another client waiting; the
    // compute slots bound the work.
    http.new_task_queue = [n = limits.connections] { return new httplib::ThreadPool(static_cast<std::size_t>(n)); };
    // A measured file is the largest body; the JSON routes check their own, smaller limit.
    http.set_payload_max_length(limits.upload_bytes);
    // SO_REUSEADDR only: httplib's default adds SO_REUSEPORT, with which a
    // second server on a taken port binds too and the two share its requests.
    http.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    http.set_tcp_nodelay(true);  // headers and body go out as two writes: no Nagle wait between
    http.set_keep_alive_timeout(2);
    http.set_write_timeout(10);
    http.set_default_headers({{"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-store"}});

    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (!host_header_allowed(req.get_header_value("Host"), host, port)) {
            send(res, error_reply(403, "this server answers to its own address only"));
            return httplib::Server::HandlerResponse::Handled;
        }
        // A body declared too large is refused before it is read (or
        // drained), and the connection closed under the rest of it.
        const std::string length = req.get_header_value("Content-Length");
        const std::size_t most = body_limit(req.path, limits);
        if (const std::uint64_t declared = declared_beyond(length, most)) {
            send(res, too_large(length, most));
            res.set_header("Connection", "close");
            t_body_unread = declared;
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    http.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
        if (res.body.empty())
            send(res, error_reply(res.status, default_message(res.status, req.path)));
    });
    http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr e) {
        std::string what = "internal error";
        try {
            if (e)
                std::rethrow_exception(e);
        } catch (const std::exception& x) {
            what = x.what();
        } catch (...) {
        }
        send(res, error_reply(500, what));
    });

    http.Get("/api/options", [this](const httplib::Request&, httplib::Response& res) {
        send(res, options_reply(limits));
    });
    http.Post("/api/powder", [this](const httplib::Request& req, httplib::Response& res) {
        if (json_body_ok(req, res, limits))
            send(res, bounded([&](const engine::Progress& progress) {
                     return powder_reply(lib, limits, req.body, req.get_param_value("format") == "csv", progress);
                 }));
    });
    http.Post("/api/triplet-pair", [this](const httplib::Request& req, httplib::Response& res) {
        if (json_body_ok(req, res, limits))
            send(res, bounded([&](const engine::Progress& progress) {
                     return triplet_pair_reply(lib, limits, req.body, progress);
                 }));
    });
    http.Post("/api/fields", [this](const httplib::Request& req, httplib::Response& res) {
        if (json_body_ok(req, res, limits))
            send(res, fields_reply(lib, req.body));
    });
    http.Post("/api/load", [this](const httplib::Request& req, httplib::Response& res) {
        Upload upload;
        if (req.is_multipart_form_data()) {
            // A form posts across sites without the browser asking first; a
            // header of our own makes it ask, and this server never says yes.
            if (req.get_header_value(kUploadHeader) != "1") {
                send(res, error_reply(415, std::string("send the file as JSON with base64 data, or as multipart/form-data "
                                                       "with the header ") + kUploadHeader + ": 1"));
                return;
            }
            if (!req.has_file("file")) {
                send(res, error_reply(400, "upload: the multipart form has no part 'file'"));
                return;
            }
            httplib::MultipartFormData file = req.get_file_value("file");
            upload.name = file.filename;
            upload.bytes = std::move(file.content);
            if (req.has_file("companion")) {
                httplib::MultipartFormData companion = req.get_file_value("companion");
                upload.companion_name = companion.filename;
                upload.companion_bytes = std::move(companion.content);
            }
            if (req.has_file("pretrigger"))
                upload.pretrigger = req.get_file_value("pretrigger").content;
        } else {
            if (!is_json(req)) {
                send(res, error_reply(415, "send the file as JSON with base64 data, or as multipart/form-data"));
                return;
            }
            try {
                upload = read_upload_json(req.body);
            } catch (const engine::InputError& e) {
                send(res, error_reply(400, e.what()));
                return;
            }
        }
        send(res, load_reply(upload, limits, maps, req.remote_addr));
    });
    http.Post("/api/slice", [this](const httplib::Request& req, httplib::Response& res) {
        if (json_body_ok(req, res, limits))
            send(res, slice_reply(maps, req.remote_addr, req.body));
    });
    http.Post("/api/fit", [this](const httplib::Request& req, httplib::Response& res) {
        if (json_body_ok(req, res, limits))
            send(res, fit_start_reply(lib, limits, jobs, req.remote_addr, req.body));
    });
    http.Get(R"(/api/fit/([0-9a-f]{1,32}))", [this](const httplib::Request& req, httplib::Response& res) {
        send(res, fit_status_reply(jobs, req.remote_addr, req.matches[1]));
    });
    http.Delete(R"(/api/fit/([0-9a-f]{1,32}))", [this](const httplib::Request& req, httplib::Response& res) {
        send(res, fit_cancel_reply(jobs, req.remote_addr, req.matches[1]));
    });

    // The page, after the API (the first matching route wins): a fixed table
    // of files compiled in; the path only selects among them.
    auto page = [](const httplib::Request& req, httplib::Response& res) {
        const Resource* r = find_resource(req.path == "/" ? "/index.html" : req.path);
        if (!r) {
            send(res, error_reply(404, "no such page: " + req.path));
            return;
        }
        res.set_content(reinterpret_cast<const char*>(r->data), r->size, r->type);
        res.set_header("Content-Security-Policy",
                       "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'");
    };
    http.Get("/", page);
    http.Get(R"(/[A-Za-z0-9_.-]+(/[A-Za-z0-9_.-]+)?)", page);
}

Server::Server(engine::Exports lib, Limits limits, int http_threads) : impl_(new Impl(lib, limits, http_threads)) {
    impl_->routes();
    // glibc raises its threshold for mapping a block on its own each time it
    // frees a large one; the next uploads' buffers (up to tens of MB each)
    // then stay in the arena of the thread that served them, hundreds of MB
    // kept after the requests are gone. Fixed at 4 MiB, every such buffer is
    // mapped alone and handed back to the system when it is freed, while a
    // spectrum's smaller work arrays keep reusing the heap.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
}

Server::~Server() = default;

int Server::bind(const std::string& host, int port) {
    impl_->host = host;
    if (port == 0)
        impl_->port = impl_->http.bind_to_any_port(host);
    else
        impl_->port = impl_->http.bind_to_port(host, port) ? port : -1;
    if (impl_->port <= 0)
        throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) +
                                 " (the address is taken or not this machine's)");
    return impl_->port;
}

bool Server::run() { return impl_->http.listen_after_bind(); }

void Server::stop() {
    impl_->stop.raise();
    impl_->http.stop();
}

bool is_loopback(const std::string& host) {
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    return host == "::1" || lower_case(host) == "localhost";
}

std::string url_of(const std::string& host, int port) {
    const bool v6 = host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/";
}

bool run_until_signal(Server& server) {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Blocked before the server starts its threads, which inherit the mask.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::atomic<bool> serving{true};
    std::thread waiter([&] {
        const timespec tick{0, 200 * 1000 * 1000};
        while (serving) {
            if (sigtimedwait(&stop_signals, nullptr, &tick) > 0) {
                server.stop();
                return;
            }
        }
    });
    const bool ok = server.run();
    serving = false;
    waiter.join();
    pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
    return ok;
}

bool open_in_browser(const std::string& url) {
    for (const char* program : {"xdg-open", "sensible-browser"}) {
        std::string name = program, address = url;
        char* argv[] = {name.data(), address.data(), nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) == 0) {
            // Reaped in the background: the opener may wait for the browser.
            std::thread([pid] {
                int status = 0;
                waitpid(pid, &status, 0);
            }).detach();
            return true;
        }
    }
    return false;
}

}  // namespace web
