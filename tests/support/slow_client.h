// slow_client.h: a client of the page's server on the loopback address that
// opens a request and never ends it, for the tests and the benchmark.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

// A TCP connection to a loopback port from the loopback address `from`
// (any of 127.0.0.0/8); -1 if none.
inline int connect_from(const char* from, int port) {
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in source{}, target{};
    source.sin_family = target.sin_family = AF_INET;
    inet_pton(AF_INET, from, &source.sin_addr);
    inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
    target.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(sock, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
        connect(sock, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        close(sock);
        return -1;
    }
    return sock;
}

inline bool send_text(int sock, const std::string& text) {
    return send(sock, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Opens a request on sock and sends one header line every `pause`, for at
// most `most` lines or until `done`. False once the server has closed the
// connection (after an answer, if any).
inline bool trickle_request(int sock, std::chrono::milliseconds pause, int most, const std::atomic<bool>& done) {
    bool open = send_text(sock, "POST /api/powder HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    for (int line = 0; open && line < most && !done; ++line) {
        pollfd fd{sock, POLLIN, 0};
        char answer[512];
        if (poll(&fd, 1, static_cast<int>(pause.count())) > 0)
            open = recv(sock, answer, sizeof answer, 0) > 0;
        else
            open = send_text(sock, "X-Slow: " + std::to_string(line) + "\r\n");
    }
    return open;
}
