// The second lobby client of the two-process lobby tests. It pumps its client every 2 ms and
// reads one command per line on standard input; each command is answered with one line on
// standard output, "OK ..." or "ERR ...". At end of input (or "quit") it disconnects and
// exits; every wait is bounded.
//
//   connect URL              connect and wait until registered
//   name TEXT                display name
//   fp HEX                   ROM fingerprint
//   join ROOM BIND           join and wait until in the room
//   ready 0|1, blocked 0|1 (no game image), chat TEXT, seat_move SLOT, swap_request SLOT, swap_answer 0|1
//   am_rulesets, am_queue RULESET, am_accept 0|1
//   wait KEY VALUE           pump until the state line has KEY=VALUE (10 s at most)
//   state                    the state line: key=value pairs
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "net/lobby/vnet_lobby_internal.h"

namespace {

std::string state_line()
{
    const vnet_lobby_client &c = *vnet_lobby_state();
    vnet_lobby_join_record fill{};
    int filled = vnet_lobby_try_fill_launch(&fill);
    vnet_lobby_chat_line line{};
    int chats = vnet_lobby_chat_count();
    if (chats > 0)
        vnet_lobby_chat_get(chats - 1, &line);
    for (char *p = line.text; *p; ++p)
        if (*p == ' ')
            *p = '_';
    char name[64] = "";
    int incoming_slot = -1;
    int incoming = vnet_lobby_seat_swap_incoming(name, sizeof name, &incoming_slot);
    int host_slot = -1;
    for (int i = 0; i < c.member_count; ++i)
        if (vnet_lobby_member_is_host(&c.members[i]))
            host_slot = c.members[i].slot;
    int guest_slot = -1;
    for (int i = 0; i < c.member_count; ++i)
        if (!vnet_lobby_member_is_host(&c.members[i]) && !c.members[i].spectator)
            guest_slot = c.members[i].slot;
    char out[2048];
    snprintf(out, sizeof out,
             "id=%s in_room=%d host=%d members=%d local_slot=%d all_ready=%d launch=%d filled=%d bind=%s peer=%s "
             "error=%s last_chat=%s swap_in=%d swap_own=%d host_rtt=%d guest_rtt=%d am_state=%d am_room=%d "
             "probe_rtt=%d ready=%d",
             c.player_id, c.in_room, c.hosting, c.member_count, c.join.local_slot, vnet_lobby_all_ready(),
             c.launch_pending, filled, filled ? fill.bind_endpoint : "-",
             filled && fill.peer_endpoint[0] ? fill.peer_endpoint : "-", c.join.last_error[0] ? c.join.last_error : "-",
             chats ? line.text : "-", incoming, c.swap_own,
             host_slot >= 0 ? vnet_lobby_member_latency_ms(host_slot) : -1,
             guest_slot >= 0 ? vnet_lobby_member_latency_ms(guest_slot) : -1, vnet_lobby_automatch_state(),
             vnet_lobby_automatch_room(), lobby_automatch_state()->probe_rtt, c.local_ready);
    for (char *p = out; *p; ++p)
        if (*p == '\n')
            *p = ' ';
    return out;
}

void pump_for(int ms)
{
    for (int i = 0; i < ms / 2; ++i) {
        vnet_lobby_pump();
        usleep(2000);
    }
}

bool wait_for(const std::string &needle, int ms)
{
    for (int i = 0; i < ms / 2; ++i) {
        vnet_lobby_pump();
        if ((" " + state_line() + " ").find(" " + needle + " ") != std::string::npos)
            return true;
        usleep(2000);
    }
    return false;
}

void reply(const char *status, const std::string &text)
{
    printf("%s %s\n", status, text.c_str());
    fflush(stdout);
}

int run(const std::string &cmd, const std::string &arg)
{
    std::string a1 = arg.substr(0, arg.find(' '));
    std::string a2 = arg.find(' ') == std::string::npos ? "" : arg.substr(arg.find(' ') + 1);
    if (cmd == "connect") {
        if (vnet_lobby_connect(arg.c_str()) != 0)
            return -1;
        for (int i = 0; i < 2500 && !vnet_lobby_ready(); ++i) {
            vnet_lobby_pump();
            usleep(2000);
        }
        return vnet_lobby_ready() ? 0 : -1;
    }
    if (cmd == "name")
        return vnet_lobby_set_display_name(arg.c_str()), 0;
    if (cmd == "fp")
        return vnet_lobby_set_disc_fp(arg.c_str()), 0;
    if (cmd == "join")
        return vnet_lobby_join(a1.c_str(), "", a2.c_str());
    if (cmd == "ready")
        return vnet_lobby_set_ready(atoi(arg.c_str()));
    if (cmd == "blocked")
        return vnet_lobby_set_launch_blocked(atoi(arg.c_str())), 0;
    if (cmd == "chat")
        return vnet_lobby_send_chat(arg.c_str());
    if (cmd == "seat_move")
        return vnet_lobby_seat_move_self(atoi(arg.c_str()));
    if (cmd == "swap_request")
        return vnet_lobby_seat_swap_request(atoi(arg.c_str()));
    if (cmd == "swap_answer")
        return vnet_lobby_seat_swap_respond(atoi(arg.c_str()));
    if (cmd == "clear_launch")
        return vnet_lobby_clear_launch_pending(), 0;
    if (cmd == "am_rulesets")
        return vnet_lobby_automatch_request_rulesets();
    if (cmd == "am_queue")
        return vnet_lobby_automatch_queue(arg.c_str(), 0, nullptr);
    if (cmd == "am_accept")
        return vnet_lobby_automatch_accept(atoi(arg.c_str()));
    if (cmd == "wait")
        return wait_for(a1 + "=" + a2, 10000) ? 0 : -1;
    if (cmd == "pump")
        return pump_for(atoi(arg.c_str())), 0;
    return -1;
}

} // namespace

int main()
{
    vnet_lobby_set_game_identity("Zorvan 4", "1.0");
    std::string buffer;
    for (int rounds = 0; rounds < 60000; ++rounds) { // two minutes at most
        pollfd p{0, POLLIN, 0};
        if (poll(&p, 1, 2) == 1) {
            char chunk[4096];
            ssize_t n = read(0, chunk, sizeof chunk);
            if (n <= 0)
                break;
            buffer.append(chunk, (size_t)n);
        }
        vnet_lobby_pump();
        size_t eol;
        while ((eol = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, eol);
            buffer.erase(0, eol + 1);
            std::string cmd = line.substr(0, line.find(' '));
            std::string arg = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
            if (cmd == "quit") {
                vnet_lobby_disconnect();
                return 0;
            }
            if (cmd == "state") {
                reply("OK", state_line());
                continue;
            }
            int r = run(cmd, arg);
            reply(r == 0 ? "OK" : "ERR", state_line());
        }
    }
    vnet_lobby_disconnect();
    return 0;
}
