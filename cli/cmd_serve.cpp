// The serve command: the interactive page and its JSON API over HTTP.
#include <iostream>
#include <memory>

#include "commands.h"
#include "server.h"

namespace cli {
namespace {

// Runs the HTTP server for the interactive page until a signal stops it. run_serve checks the port
// and the time limit, loads the libraries, binds the address and prints the URL. It may then open
// a browser, and finally hands control to the server loop. Binding has to come before the URL is
// built, because the port may be chosen at that moment.
struct ServeOptions {
    int port = 8080;
    std::string host = "127.0.0.1";
    bool open = false;
    // Taken from web::Limits, so the default shown in the help is the server's own.
    double request_seconds = web::Limits{}.request_seconds;
};

void run_serve(const ServeOptions& o, const Libraries& libraries) {
    if (o.port < 0 || o.port > 65535)
        throw engine::InputError("--port: a port is 0 to 65535 (0: any free one), not " + std::to_string(o.port));
    // Written as a negated range so that NaN, for which every comparison is false, is rejected
    // too.
    if (!(o.request_seconds >= 1.0 && o.request_seconds <= 3600.0))
        throw engine::InputError("--request-seconds: a request's time is 1 to 3600 s, not " +
                                 engine::format_number(o.request_seconds));
    const engine::Exports lib = libraries.load();
    web::Limits limits;
    limits.request_seconds = o.request_seconds;
    web::Server server(lib, limits);
    // With --port 0 the returned number is the port actually obtained, so the URL uses it and not
    // o.port.
    const int port = server.bind(o.host, o.port);
    const std::string url = web::url_of(o.host, port);
    // std::endl flushes the line now, so a program reading through a pipe learns the URL before
    // the server loop takes over.
    std::cout << "tripletsim: serving " << url << " (Ctrl-C stops)" << std::endl;
    if (!web::is_loopback(o.host))
        std::cerr << "tripletsim: listening on " << o.host << ": whoever reaches it can run calculations\n";
    // A browser that cannot be opened only causes a notice; the server runs on.
    if (o.open && !web::open_in_browser(url))
        std::cerr << "tripletsim: neither xdg-open nor sensible-browser is here; open " << url << '\n';
    // A false result becomes an exception, which main reports with exit status 2.
    if (!web::run_until_signal(server))
        throw std::runtime_error("the server stopped on an error");
    std::cout << "tripletsim: stopped" << std::endl;
}

}  // namespace

Handler define_serve(CLI::App& c) {
    auto o = std::make_shared<ServeOptions>();
    c.description("Serves the interactive page: sliders for the triplet, the window and the line,\n"
                  "the powder spectrum redrawn as they move, canonical field markers, measured\n"
                  "files and downloads; and its JSON API (/api/powder, /api/fields, /api/options,\n"
                  "/api/load, /api/fit). Listens on the loopback address unless --host says otherwise.");
    c.add_option("--port", o->port, "TCP port; 0: any free one (the URL printed names it)")->capture_default_str();
    c.add_option("--host", o->host, "address to listen on")->capture_default_str();
    c.add_flag("--open", o->open, "open the page with xdg-open or sensible-browser");
    c.add_option("--request-seconds", o->request_seconds,
                 "longest work of one request, s; a request past it is stopped and answered 503 (a fit's job "
                 "is not bound by it)")
        ->capture_default_str();
    return [o](const Libraries& libraries) { run_serve(*o, libraries); };
}

}  // namespace cli
