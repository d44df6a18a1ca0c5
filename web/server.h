// server.h: the page and its API over HTTP, for `tripletsim serve`.
//
// Routes: GET / and the page's files (compiled into the tool), GET
// /api/options, POST /api/powder (?format=csv for the command line's CSV),
// POST /api/fields, POST /api/load, POST /api/slice, POST /api/fit, GET and DELETE
// /api/fit/<job>. Everything else is 404. Bodies beyond the limits get 413,
// bad input 400 {"error": "--D: ..."}, work beyond the limits 400 before it
// starts and 503 once its time is up.
#pragma once

#include <memory>
#include <string>

#include "api.h"
#include "model.h"

namespace web {

class Server {
public:
    // http_threads bounds the requests computing at once (the rest wait their
    // turn, within their time).
    Server(engine::Exports lib, Limits limits = {}, int http_threads = 8);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds host:port (port 0: any free port) and returns the port; throws
    // std::runtime_error when the address cannot be had.
    int bind(const std::string& host, int port);
    // Serves until stop(); returns false if serving failed.
    bool run();
    // From any thread: stops accepting, closes the connections waiting for a
    // request or an answer at once and stops the work under way.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Whether host names this machine's loopback interface (127.0.0.0/8, ::1,
// localhost in any case), which only local programs reach.
bool is_loopback(const std::string& host);

// "http://127.0.0.1:8080/", with brackets around an IPv6 address.
std::string url_of(const std::string& host, int port);

// Runs the server until SIGINT or SIGTERM, then stops it cleanly. The
// signals are blocked in every thread and taken by one waiting thread, so
// the stop runs as ordinary code, not in a signal handler.
bool run_until_signal(Server& server);

// Opens url with xdg-open or sensible-browser, whichever is there, without a
// shell; false if neither could be started.
bool open_in_browser(const std::string& url);

}  // namespace web
