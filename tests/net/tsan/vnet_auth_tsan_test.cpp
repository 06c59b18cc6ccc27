// The account worker under ThreadSanitizer: every job (restore, change handle, sign out, sign
// in, and a sign-in that cancels a running one) runs against a thread that reads every
// accessor without pause, and against the starters' waits. Built with -fsanitize=thread and the
// secret store left out (no store answers), so the account comes from a plain account file made
// from an account the test server created.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "net/lobby/vnet_auth.h"
#include "net/lobby/vnet_lobby_client.h"
#include "net/lobby/vnet_open_url.h"
#include "support/netpeer_http.h"
#include "support/netpeer_process.h"

namespace {

std::string http(int port, const char *method, const std::string &path, const std::string &body)
{
    return netpeer_http(port, method, path, body);
}

std::string member(const std::string &json, const char *name)
{
    char out[256];
    return vnet_lobby_json_get_str(json.c_str(), name, out, sizeof out) ? out : "";
}

int browser(const char *, void *) { return 1; } // the server consents at start

void wait_idle()
{
    for (int i = 0; i < 4000 && vnet_account_busy(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST(AuthThreads, EveryJobAgainstTheAccessors)
{
    netpeer_process server;
    std::string error;
    ASSERT_TRUE(netpeer_start(&server, "lobby_server.py", {"--bind", "127.0.0.1", "--port", "0"}, 30000, &error))
        << error;
    http(server.port, "POST", "/test/mode", "{\"auto_consent\": true}");
    // An account the server knows, as a plain account file.
    std::string code = member(http(server.port, "POST", "/auth/discord/start", "{}"), "code");
    std::string granted = http(server.port, "POST", "/auth/discord/poll", "{\"code\":\"" + code + "\"}");
    std::string line = member(granted, "player_id") + " " + member(granted, "netplay_secret") + "\n";
    char dir[] = "/tmp/vnet_auth_tsan_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/netplay_secret";
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(line.c_str(), f);
    fclose(f);

    vnet_open_url_set_hook(browser, nullptr);
    vnet_account_set_secret_path(path.c_str());
    std::string url = "ws://127.0.0.1:" + std::to_string(server.port) + "/lobby";
    vnet_account_init(url.c_str());

    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::thread reader([&] {
        while (!stop.load()) {
            size_t n = strlen(vnet_account_handle()) + strlen(vnet_account_username()) + strlen(vnet_account_error()) +
                       strlen(vnet_account_session());
            n += (size_t)vnet_account_state() + (size_t)vnet_account_available() + (size_t)vnet_account_busy();
            reads += (long)(n > 0);
        }
    });

    // The restore of the saved account, then each job in turn.
    vnet_account_pump();
    vnet_account_pump(); // a job runs: nothing more starts
    wait_idle();
    EXPECT_EQ(vnet_account_state(), VNET_ACCOUNT_SIGNED_IN);
    EXPECT_STREQ(vnet_account_session()[0] ? "set" : "empty", "set");
    vnet_account_init(url.c_str()); // a second init does not load again
    EXPECT_EQ(vnet_account_set_handle("tsan_name"), 0);
    wait_idle();
    EXPECT_STREQ(vnet_account_handle(), "tsan_name");
    EXPECT_EQ(vnet_account_sign_out(), 0);
    EXPECT_EQ(vnet_account_sign_out(), -1); // one job at a time
    wait_idle();
    EXPECT_EQ(vnet_account_state(), VNET_ACCOUNT_SIGNED_OUT);
    EXPECT_EQ(vnet_account_login_begin(), 0);
    EXPECT_EQ(vnet_account_login_begin(), 0); // cancels the first
    wait_idle();
    EXPECT_EQ(vnet_account_state(), VNET_ACCOUNT_SIGNED_IN);
    EXPECT_STREQ(vnet_account_error(), "");

    stop = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    vnet_account_shutdown();
    vnet_open_url_set_hook(nullptr, nullptr);
    netpeer_stop(&server);
    unlink(path.c_str());
    rmdir(dir);
}

} // namespace
