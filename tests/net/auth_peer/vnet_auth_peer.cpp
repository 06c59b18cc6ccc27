// One process of the account tests: sets the account file, points the account client at a lobby
// URL and runs the steps named on the command line, printing one RESULT line per step (never a
// secret, a session token or a sign-in code). The browser is a hook that fetches the consent
// page of the test lobby server on 127.0.0.1 (at once, late, or never).
//
// vnet_auth_peer URL FILE STEP...   FILE "-" keeps the default path. Steps:
//   browser:now | browser:late | browser:never | browser:broken   how the browser hook answers the
//     sign-in page (broken: no browser can be launched)
//   login-by-hand   a sign-in whose address the player opens by hand (read from the account)
//   login | login-cancel | restore | restore-then-login | handle:NAME | handle-nowait:NAME | handle-empty | signout
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/lobby/vnet_auth.h"
#include "net/lobby/vnet_open_url.h"
#include "support/netpeer_http.h"

namespace {

std::string g_browser = "now";
std::vector<std::thread> g_late;

// GET of an http://127.0.0.1:PORT/... address; 1 when a 200 came back.
int fetch_loopback(const std::string &url)
{
    const std::string prefix = "http://127.0.0.1:";
    if (url.rfind(prefix, 0) != 0)
        return 0; // nothing leaves this machine
    int port = atoi(url.c_str() + prefix.size());
    size_t slash = url.find('/', prefix.size());
    if (port <= 0 || port > 65535 || slash == std::string::npos)
        return 0;
    int status = 0;
    netpeer_http(port, "GET", url.substr(slash), "", &status);
    return status == 200;
}

int browser_hook(const char *url, void *)
{
    std::string u = url;
    if (g_browser == "now")
        return fetch_loopback(u);
    if (g_browser == "broken")
        return 0;
    if (g_browser == "late")
        g_late.emplace_back([u] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            fetch_loopback(u);
        });
    return 1;
}

void wait_idle(int limit_ms)
{
    for (int waited = 0; waited < limit_ms && vnet_account_busy(); waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void report(const char *step, int rc)
{
    printf("RESULT step=%s rc=%d state=%d available=%d busy=%d handle=%s user=%s session=%s address=%s error=%s\n",
           step, rc, vnet_account_state(), vnet_account_available(), vnet_account_busy(), vnet_account_handle(),
           vnet_account_username(), vnet_account_session()[0] ? "set" : "empty",
           vnet_account_login_url()[0] ? "shown" : "none", vnet_account_error());
    fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: vnet_auth_peer URL FILE STEP...\n");
        return 2;
    }
    vnet_open_url_set_hook(browser_hook, nullptr);
    vnet_account_set_secret_path(strcmp(argv[2], "-") == 0 ? nullptr : argv[2]);
    vnet_account_init(argv[1]);
    report("init", 0);
    for (int i = 3; i < argc; ++i) {
        std::string step = argv[i];
        int rc = 0;
        if (step.rfind("browser:", 0) == 0) {
            g_browser = step.substr(8);
            continue;
        } else if (step == "login") {
            rc = vnet_account_login_begin();
            wait_idle(40000);
        } else if (step == "login-by-hand") {
            // No browser opens; the address the account keeps for the player is opened by hand.
            rc = vnet_account_login_begin();
            std::string address;
            for (int waited = 0; rc == 0 && waited < 10000 && address.empty(); waited += 10) {
                address = vnet_account_login_url();
                if (address.empty())
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            report("login-by-hand-waiting", address.empty() ? -3 : 0);
            if (!address.empty() && !fetch_loopback(address))
                rc = -4;
            wait_idle(40000);
        } else if (step == "login-cancel") {
            // The user gives up on a sign-in that is under way.
            if (vnet_account_login_begin() != 0) {
                rc = -2;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                rc = vnet_account_login_cancel();
                wait_idle(5000);
            }
        } else if (step == "restore") {
            vnet_account_pump();
            wait_idle(20000);
        } else if (step == "restore-then-login") {
            vnet_account_pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            rc = vnet_account_login_begin();
            wait_idle(40000);
        } else if (step.rfind("handle:", 0) == 0) {
            rc = vnet_account_set_handle(step.c_str() + 7);
            wait_idle(20000);
        } else if (step.rfind("handle-nowait:", 0) == 0) {
            rc = vnet_account_set_handle(step.c_str() + 14); // reported while the job may still run
        } else if (step == "handle-empty") {
            rc = vnet_account_set_handle("");
        } else if (step == "signout") {
            rc = vnet_account_sign_out();
            wait_idle(20000);
        } else {
            fprintf(stderr, "vnet_auth_peer: unknown step %s\n", step.c_str());
            return 2;
        }
        report(step.c_str(), rc);
    }
    vnet_account_shutdown();
    for (std::thread &t : g_late)
        t.join();
    return 0;
}
