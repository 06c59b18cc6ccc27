// Shared set-up of the chat tests: the mod_calls fixture cartridge booted (RAM to change and
// routines to call), the chat commands served on a loopback control port with a real client,
// a test clock, and everything chat-related put back after each test.
#pragma once

#include "core/hw_machine.h"
#include "host/window/rez_chat.h"
#include "host/window/rez_chat_internal.h"
#include "host/window/rez_tcp.h"
#include "runtime/rez_isolated.h"
#include "runtime/rez_mod.h"
#include "netplay/rez_net.h"

#include "diagnostics/test_line_server_client.h"
#include "support/tcp_ask.h"
#include "support/machine_support.h"

#include <gtest/gtest.h>

#include <string>

namespace chattest {

inline uint32_t g_now = 100000;
inline uint32_t test_clock() { return g_now; }

class ChatPort : public ::testing::Test {
protected:
    linetest::Client client;
    bool booted = false;

    void SetUp() override
    {
        g_now = 100000;
        rez_chat_set_clock_for_tests(test_clock);
        rez_chat_reset_for_tests();
        nes_netplay_set_active_for_tests(0);
        std::string error;
        rez_test::BootOptions options;
        options.prg_ram = true;
        options.ram_init = 1;
        booted = rez_test::boot_file(rez_test::fixture_path("mod_calls"), options, &error);
        ASSERT_TRUE(booted) << error;
        ASSERT_EQ(rez_test::run_frames(2), 2u);
        rez_chat_register_tcp();
        ASSERT_EQ(rez_tcp_start(0), 1);
        ASSERT_TRUE(client.connect((uint16_t)rez_tcp_port()));
    }
    void TearDown() override
    {
        rez_tcp_stop();
        rez_chat_reset_for_tests();
        rez_chat_set_clock_for_tests(nullptr);
        nes_netplay_set_active_for_tests(0);
        rez_mod_set_call_budget(2000000);
    }

    // Sends one request line and returns its reply line ("" when none came in time).
    std::string ask(const std::string &request) { return tcptest::ask(client, request); }
    static std::string ok(int id, const std::string &fields = "")
    {
        return "{\"id\":" + std::to_string(id) + ",\"ok\":true" + (fields.empty() ? "" : "," + fields) + "}";
    }
    static std::string err(int id, const std::string &message)
    {
        return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"err\":\"" + message + "\"}";
    }
};

} // namespace chattest
