// Helpers of the lobby tests that run against the test lobby server
// (tests/support/netpeers/lobby_server.py): its control API over plain HTTP on 127.0.0.1,
// Python's json as the reader of its records, a bounded pump loop, and a fixture that starts
// and stops the server around each test.
#pragma once
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "net/lobby/vnet_lobby_internal.h"
#include "support/netpeer_http.h"
#include "support/netpeer_process.h"

namespace lobby_test {

// A clock the test drives (vnet_os_set_clock_hook(lobby_test::test_clock, nullptr)).
inline uint64_t now_ms = 0;
inline uint64_t test_clock(void *) { return now_ms; }

// Pumps the lobby client until done() holds, at most `rounds` times 2 ms.
inline bool pump_until(const std::function<bool()> &done, int rounds = 2500)
{
    for (int i = 0; i < rounds; ++i) {
        vnet_lobby_pump();
        if (done())
            return true;
        usleep(2000);
    }
    return done();
}

// A plain HTTP/1.1 exchange with the lobby server's control API; the response body.
inline std::string http(int port, const char *method, const std::string &path, const std::string &body = "")
{
    return netpeer_http(port, method, path, body);
}

// Python's json reads the records; `expr` sees them as `d` and is printed.
inline std::string py(const std::string &json, const std::string &expr)
{
    char path[] = "/tmp/vnet_lobby_rec_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, json.data(), json.size()) != (ssize_t)json.size())
        return "write failed";
    close(fd);
    std::string cmd = std::string(REZ_NETPEERS_PYTHON) +
                      " -c 'import json,sys; d=json.load(open(sys.argv[1])); print(" + expr + ")' " + path;
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char line[65536];
        while (fgets(line, sizeof line, p))
            out += line;
        pclose(p);
    }
    unlink(path);
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

struct LobbyServerFixture : testing::Test {
    netpeer_process server;
    void SetUp() override
    {
        unsetenv("VNET_LOBBY_URL");
        unsetenv("VNET_LOBBY_GAME_VERSION");
        vnet_lobby_set_key_hook(nullptr, nullptr);
        vnet_lobby_set_mod_offer_supplier(nullptr, nullptr);
        vnet_lobby_set_caps_codec(nullptr);
        vnet_lobby_disconnect();
        vnet_lobby_set_game_identity("Zorvan 4", "1.0");
        std::string error;
        ASSERT_TRUE(netpeer_start(&server, "lobby_server.py", {"--bind", "127.0.0.1", "--port", "0"}, 10000, &error))
            << error;
    }
    void TearDown() override
    {
        vnet_lobby_disconnect();
        netpeer_stop(&server);
    }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(server.port) + "/lobby"; }
    bool connect_and_register()
    {
        return vnet_lobby_connect(url().c_str()) == 0 && pump_until([] { return vnet_lobby_ready() == 1; });
    }
    std::string records(const char *kind) { return http(server.port, "GET", std::string("/test/records/") + kind); }
    // Holds back every event the server itself sends to the connected players (scripted
    // messages still go out at once).
    void hold_server_events() { http(server.port, "POST", "/test/delay", "{\"ms\":600000}"); }
    // Scripted messages: connects, registers and holds back the server's own events, so that
    // only what deliver() sends reaches the client. pid is this client's id at the server.
    std::string pid;
    int marks = 0;
    bool start_scripted()
    {
        if (!connect_and_register())
            return false;
        pid = vnet_lobby_player_id();
        hold_server_events();
        return true;
    }
    // Sends one message (a JSON object text) to this client, then a marker line of server chat,
    // and pumps until the marker arrived (the connection keeps their order).
    bool deliver(const std::string &json) { return deliver(std::vector<std::string>{json}); }
    bool deliver(const std::vector<std::string> &messages)
    {
        std::string mark = "mark " + std::to_string(++marks);
        for (const std::string &m : messages)
            if (http(server.port, "POST", "/test/inject", "{\"player_id\":\"" + pid + "\",\"json\":" + m + "}").empty())
                return false;
        http(server.port, "POST", "/test/inject",
             "{\"player_id\":\"" + pid + "\",\"json\":{\"op\":\"server_chat\",\"text\":\"" + mark +
                 "\",\"mid\":\"mk\"}}");
        return pump_until([&] {
            vnet_lobby_chat_line line;
            int n = vnet_lobby_server_chat_count();
            return n > 0 && vnet_lobby_server_chat_get(n - 1, &line) && mark == line.text;
        });
    }
    std::string mode(const std::string &body) { return http(server.port, "POST", "/test/mode", body); }
    // Waits until the server recorded `count` requests of op (bounded), pumping the client.
    bool wait_requests(const char *op, int count)
    {
        for (int i = 0; i < 500; ++i) {
            vnet_lobby_pump();
            std::string n = py(records("request"), std::string("len([r for r in d if r[\"op\"]==\"") + op + "\"])");
            if (atoi(n.c_str()) >= count)
                return true;
            usleep(5000);
        }
        return false;
    }
};

} // namespace lobby_test
