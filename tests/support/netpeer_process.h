// Starts one of the Python test peers of tests/support/netpeers as a child process, reads the
// "LISTENING port=N [key=value ...]" line it prints once its sockets are bound, and stops it:
// first by closing its standard input (the peers exit at end of file), then by its process id.
// The child also dies with the test process (parent-death signal), so no peer outlives a
// killed test. Call from one thread per process record.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

struct netpeer_process {
    pid_t pid = -1;                            // child process id; -1 when none runs
    int stdin_fd = -1;                         // write end of the child's standard input
    int stdout_fd = -1;                        // read end of the child's standard output
    int port = 0;                              // the LISTENING line's "port" value
    std::map<std::string, std::string> fields; // every key=value of the LISTENING line
};

// The full path of a peer script in tests/support/netpeers.
std::string netpeer_script_path(const char *script);

// Starts the Debian Python 3 on the peer script with args and waits up to timeout_ms for its
// LISTENING line. Returns true with p filled; false (p reset, the child stopped and reaped,
// the reason in *error when given) when it cannot start or says something else first.
bool netpeer_start(netpeer_process *p, const char *script, const std::vector<std::string> &args, int timeout_ms = 10000,
                   std::string *error = nullptr);

// As netpeer_start, with the peer running inside the network namespace of the file netns_path
// (for example a path the namespace fixture netns_fixture.py announces). An empty path is the
// test's own namespace.
bool netpeer_start_in(netpeer_process *p, const std::string &netns_path, const char *script,
                      const std::vector<std::string> &args, int timeout_ms = 10000, std::string *error = nullptr);

// Moves the calling thread into the network namespace of the file netns_path. Meant for a
// forked child of a test that then talks from inside the namespace. Returns false on failure.
bool netpeer_enter_netns(const std::string &netns_path);

// The integer value of one LISTENING field, or -1 when absent or not a number.
int netpeer_field(const netpeer_process *p, const char *key);

// Sends one command line to the peer's standard input and waits up to timeout_ms for the
// peer's acknowledgement line ("OK" once the command is applied, "ERR reason" when refused).
// Returns true for "OK"; false otherwise, with the reply or the reason in *reply when given.
bool netpeer_command(netpeer_process *p, const std::string &line, int timeout_ms = 5000, std::string *reply = nullptr);

// Stops the peer: closes its standard input, waits up to grace_ms for it to exit, then kills
// it by its process id and reaps it. Returns its exit status (0..255), 128 + the signal number
// when it was killed, or -1 when none ran. Safe to call twice.
int netpeer_stop(netpeer_process *p, int grace_ms = 3000);
