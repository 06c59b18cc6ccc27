/*
 * Sends one request over a fresh loopback TCP socket and splits the raw reply by hand. The request
 * asks the peer to close the connection, so the end of the stream marks the end of the response
 * and no length header is read.
 */
#include "support/netpeer_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

std::string netpeer_http(int port, const char *method, const std::string &path, const std::string &body, int *status)
{
    if (status)
        *status = 0;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return "";
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(fd, (sockaddr *)&a, sizeof a) != 0) {
        close(fd);
        return "";
    }
    std::string req = std::string(method) + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!body.empty())
        req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n" + body;
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) < 0) {
        close(fd);
        return "";
    }
    std::string resp;
    char buf[8192];
    for (int i = 0; i < 10000; ++i) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        resp.append(buf, (size_t)n);
    }
    close(fd);
    // "HTTP/1.1 200" is 12 bytes and the number starts at offset 9, after the version and one
    // space; atoi stops at the first character that is no digit, giving 200.
    if (status && resp.size() >= 12)
        *status = atoi(resp.c_str() + 9);
    size_t head = resp.find("\r\n\r\n");
    return head == std::string::npos ? "" : resp.substr(head + 4);
}
