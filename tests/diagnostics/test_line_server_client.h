// Test client for the loopback line server: a real TCP connection on 127.0.0.1 driven in
// bounded steps (every wait has a limit and every loop an iteration cap).
#pragma once

#include "diagnostics/diagnostics_server.h"
#include "platform/pl_socket.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace linetest {

class Client {
public:
    Client() = default;
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
    ~Client() { close(); }

    // Connects (blocking, to 127.0.0.1:port), optionally from another loopback address and
    // with a small receive buffer, then switches to non-blocking.
    bool connect(uint16_t port, uint32_t from = 0, int receive_buffer = 0)
    {
        close();
        sock_ = pl_socket_open_tcp();
        if (sock_ == PL_SOCKET_INVALID)
            return false;
        if (receive_buffer && !pl_socket_set_buffer_sizes(sock_, receive_buffer, 0))
            return false;
        if (from && !pl_socket_bind_ipv4(sock_, from, 0))
            return false;
        if (pl_socket_connect_ipv4(sock_, PL_IPV4_LOOPBACK, port) != 1)
            return false;
        closed_ = false;
        received_.clear();
        return pl_socket_set_nonblocking(sock_, 1) == 1;
    }

    // Sends everything (waits, bounded, while the kernel buffer is full).
    bool send(const std::string &bytes)
    {
        size_t off = 0;
        for (int tries = 0; off < bytes.size() && tries < 2000; ++tries) {
            long long n = pl_socket_send(sock_, bytes.data() + off, bytes.size() - off);
            if (n > 0) {
                off += (size_t)n;
                continue;
            }
            if (n != PL_SOCKET_WOULD_BLOCK)
                return false;
            pl_socket_wait(sock_, 0, 1, 5);
        }
        return off == bytes.size();
    }

    // Reads whatever has arrived (without blocking); notes end of stream or a reset.
    void drain()
    {
        char buf[65536];
        for (int i = 0; i < 4096 && sock_ != PL_SOCKET_INVALID; ++i) {
            long long n = pl_socket_recv(sock_, buf, sizeof buf);
            if (n > 0) {
                received_.append(buf, (size_t)n);
                continue;
            }
            if (n != PL_SOCKET_WOULD_BLOCK)
                closed_ = true;
            return;
        }
    }

    // Complete lines received so far (without their newlines).
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t nl; (nl = received_.find('\n', start)) != std::string::npos; start = nl + 1)
            out.push_back(received_.substr(start, nl - start));
        return out;
    }

    void abort_connection()
    {
        if (sock_ != PL_SOCKET_INVALID)
            pl_socket_set_abortive_close(sock_);
        close();
    }

    void close()
    {
        pl_socket_close(sock_);
        sock_ = PL_SOCKET_INVALID;
    }

    bool closed() const { return closed_; }
    const std::string &received() const { return received_; }
    pl_socket socket() const { return sock_; }

private:
    pl_socket sock_ = PL_SOCKET_INVALID;
    std::string received_;
    bool closed_ = false;
};

// Polls the server and lets the clients read until done() holds; false when it never did
// within the iteration cap.
// Each round waits at most 2 ms, so a busy machine gets a few seconds before a pump gives up.
template <typename Done>
bool pump(diag_server *server, std::vector<Client *> clients, Done done, int iterations = 2000)
{
    for (int i = 0; i < iterations; ++i) {
        diag_server_poll(server);
        for (Client *c : clients)
            c->drain();
        if (done())
            return true;
        if (!clients.empty() && clients.front()->socket() != PL_SOCKET_INVALID)
            pl_socket_wait(clients.front()->socket(), 1, 0, 2);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Waits until the client has at least n complete lines.
inline bool pump_lines(diag_server *server, Client &c, size_t n, int iterations = 2000)
{
    return pump(
        server, {&c}, [&] { return c.lines().size() >= n; }, iterations);
}

// Waits until the server has closed the client's connection.
inline bool pump_closed(diag_server *server, Client &c, int iterations = 2000)
{
    return pump(
        server, {&c}, [&] { return c.closed(); }, iterations);
}

} // namespace linetest
