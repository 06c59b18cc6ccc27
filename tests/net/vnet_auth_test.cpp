// Accounts: the readers of the sign-in server's answers and of the account file (tables), and
// the jobs end to end against the test lobby server on 127.0.0.1. The jobs run in child
// processes (vnet_auth_peer), each test with its own session bus and GNOME Keyring in its own
// temporary folder (HOME and XDG folders there too), so that no test touches the user's own
// keyring. Every test's output and every file it leaves are scanned for the sign-in values the
// server handed out.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/lobby/vnet_auth_internal.h"
#include "support/netpeer_http.h"
#include "support/netpeer_process.h"

namespace {

// ---- Readers ---------------------------------------------------------------------------------

TEST(AuthReaders, SignInServerFromTheLobbyUrl)
{
    struct Case {
        const char *url;
        const char *host;
        int port;
    } cases[] = {
        {"ws://lobby.example:9000/lobby", "lobby.example", 9000},
        {"ws://lobby.example:9000", "lobby.example", 9000},
        {"wss://lobby.example/ws", "lobby.example", 8765},
        {"ws://[::1]/lobby", "[::1]", 8765},
        {"ws://[2001:db8::5]:7000/x", "[2001:db8::5]", 7000},
        {"lobby.example:1234/p", "lobby.example", 1234},
        {"ws://host:/p", "host", 8765},
        {"ws://host:99999/p", "host", 8765},
        {"ws://host:12ab/p", "host", 8765},
        {"", "", 8765},
        {nullptr, "", 8765},
    };
    for (const Case &c : cases) {
        char host[192] = "x";
        int port = 0;
        auth_parse_url(c.url, host, sizeof host, &port);
        EXPECT_STREQ(host, c.host) << (c.url ? c.url : "(null)");
        EXPECT_EQ(port, c.port) << (c.url ? c.url : "(null)");
    }
    // The authority is cut to 191 bytes.
    std::string long_url = "ws://" + std::string(300, 'a') + "/p";
    char host[192];
    int port = 0;
    auth_parse_url(long_url.c_str(), host, sizeof host, &port);
    EXPECT_EQ(strlen(host), 191u);
}

TEST(AuthReaders, ResponseStatusAndBody)
{
    struct Case {
        std::string response;
        int status;
        const char *body;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", 200, "{}"},
        {"HTTP/1.1 202 Accepted\r\n\r\n", 202, ""},
        {"HTTP/1.1 403 Forbidden\r\nX: y\r\n\r\n{\"error\":\"expired\"}", 403, "{\"error\":\"expired\"}"},
        {"HTTP/1.1 200 OK\r\nno blank line", 200, ""},
        {"HTTP/1.1 20", -4, ""}, // under 12 bytes
        {"", -4, ""},
        {"HTTP/1.1 abc OK\r\n\r\nbody", -4, ""}, // no status number
        {"HTTP/1.1 5 x\r\n\r\nb", 5, "b"},
    };
    for (const Case &c : cases) {
        char body[64] = "old";
        EXPECT_EQ(auth_parse_response(c.response.data(), c.response.size(), body, sizeof body), c.status) << c.response;
        EXPECT_STREQ(body, c.body) << c.response;
    }
    // The body is cut to the caller's capacity; a response is read to 4,095 bytes at most.
    std::string big = "HTTP/1.1 200 OK\r\n\r\n" + std::string(5000, 'b');
    char small[8];
    EXPECT_EQ(auth_parse_response(big.data(), big.size(), small, sizeof small), 200);
    EXPECT_STREQ(small, "bbbbbbb");
    std::vector<char> whole(8192);
    auth_parse_response(big.data(), big.size(), whole.data(), whole.size());
    EXPECT_EQ(strlen(whole.data()), VNET_AUTH_RESPONSE_MAX - 19);
}

TEST(AuthReaders, TheLogShowsOnlyTheErrorMember)
{
    // Whatever else the body holds (values under names in any case, escaped names, secrets in
    // other members), the line shows the "error" member alone, sealed for one log line.
    struct Case {
        const char *body;
        const char *shown;
    } cases[] = {
        {"{\"session\":\"tok\",\"error\":\"expired\"}", "error=\"expired\""},
        {"{\"Session\":\"tok-upper\",\"token\":\"tok-plain\",\"error\":\"denied\"}", "error=\"denied\""},
        {"{\"\\u0073ession\":\"tok-escaped\",\"error\":\"x\"}", "error=\"x\""},
        {"{\"netplay_secret\":\"s\",\"player_id\":\"acct1\"}", "(no error member)"},
        {"{\"error\":\"a\\u001b[31mred\\r\\nvnet_account: forged\"}", "error=\"a?[31mred??vnet_account: forged\""},
        {"{\"error\":\"\\u009b2J\"}", "error=\"?2J\""},
        {"{\"nested\":{\"error\":\"inner\"}}", "(no error member)"},
        {"{\"error\":42}", "(no error member)"},
        {"not json tok-plain", "(no error member)"},
        {"", "(no error member)"},
    };
    for (const Case &c : cases) {
        char out[96];
        size_t n = auth_log_error_member(c.body, out, sizeof out);
        EXPECT_STREQ(out, c.shown) << c.body;
        EXPECT_EQ(n, strlen(out));
        for (const char *secret : {"tok", "acct1"})
            EXPECT_EQ(std::string(out).find(secret), std::string::npos) << c.body;
    }
    // The error text is cut to 64 bytes.
    std::string body = "{\"error\":\"" + std::string(300, 'e') + "\"}";
    char out[96];
    auth_log_error_member(body.c_str(), out, sizeof out);
    EXPECT_EQ(strlen(out), 64u + 8u);
}

// A request whose answer trickles in (the test peer stall_server.py sends one byte every
// 200 ms) ends at the whole-request deadline, and a cancel ends it at once.
struct TrickleServer : testing::Test {
    netpeer_process server;
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(
            netpeer_start(&server, "stall_server.py", {"--mode", "trickle_http", "--interval", "0.2"}, 10000, &error))
            << error;
    }
    void TearDown() override
    {
        auth_set_request_deadline_ms(0);
        netpeer_stop(&server);
    }
};

TEST_F(TrickleServer, ARequestEndsAtItsDeadline)
{
    auth_set_request_deadline_ms(1500);
    char out[512];
    auto start = std::chrono::steady_clock::now();
    int status = auth_http_post("127.0.0.1", server.port, "/auth/discord/start", "{}", out, sizeof out, nullptr);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(status, -4) << out;
    EXPECT_STREQ(out, "");
    // The whole answer takes about 40 s to trickle; the request gave up near its deadline.
    EXPECT_LT(secs, 10.0);
    printf("trickled request ended after %.2f s\n", secs);
}

TEST_F(TrickleServer, ACancelEndsARunningRequest)
{
    std::atomic<int> cancel{0};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        cancel.store(1);
    });
    char out[512];
    auto start = std::chrono::steady_clock::now();
    int status = auth_http_post("127.0.0.1", server.port, "/auth/discord/start", "{}", out, sizeof out, &cancel);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stopper.join();
    EXPECT_EQ(status, -4);
    EXPECT_LT(secs, 10.0);
}

TEST(AuthReaders, AccountFileForms)
{
    struct Case {
        std::string bytes;
        int form;
        const char *player_id;
        const char *secret;
    } cases[] = {
        {"acct0001 s3cret\n", AUTH_FILE_PLAIN, "acct0001", "s3cret"},
        {"acct0001 s3cret", AUTH_FILE_PLAIN, "acct0001", "s3cret"},
        {"acct0001 s3cret\r\nrest", AUTH_FILE_PLAIN, "acct0001", "s3cret"},
        {"acct0001 two words\n", AUTH_FILE_PLAIN, "acct0001", "two words"},
        {std::string(80, 'i') + " " + std::string(80, 's') + "\n", AUTH_FILE_PLAIN, nullptr, nullptr},
        {"nosecret\n", AUTH_FILE_NO_BLANK, "", ""},
        {"\nacct s\n", AUTH_FILE_NO_BLANK, "", ""},
        {"", AUTH_FILE_NO_BLANK, "", ""},
        {std::string(168, 'a'), AUTH_FILE_TOO_LONG, "", ""},
        {std::string("acct \x01secret\n"), AUTH_FILE_UNKNOWN, "", ""},
        {std::string("\x01\x00\x00\x00\xd0\x8c", 6), AUTH_FILE_UNKNOWN, "", ""},
        {"rez-sealed-secret 1 secret-service\n0123456789abcdef0123456789abcdef\n", AUTH_FILE_SEALED, "", ""},
        {"rez-sealed-secret 1 secret-service\nnot an id\n", AUTH_FILE_SEALED, "", ""},
    };
    for (const Case &c : cases) {
        char id[64] = "old", secret[96] = "old";
        EXPECT_EQ(auth_parse_account(reinterpret_cast<const uint8_t *>(c.bytes.data()), c.bytes.size(), id, sizeof id,
                                     secret, sizeof secret),
                  c.form)
            << c.bytes;
        if (c.player_id) {
            EXPECT_STREQ(id, c.player_id);
            EXPECT_STREQ(secret, c.secret);
        } else {
            EXPECT_EQ(strlen(id), 63u); // cut to 63 and 95 bytes
            EXPECT_EQ(strlen(secret), 80u);
        }
    }
}

// ---- Processes -------------------------------------------------------------------------------

long long now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A child with its standard output and error in one pipe.
struct child {
    pid_t pid = -1;
    int in = -1, out = -1;
};

child spawn(const std::vector<std::string> &args, const std::vector<std::string> &env, const std::string &cwd)
{
    child c;
    int in_pipe[2], out_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0)
        return c;
    std::vector<std::string> argv_text = args, env_text = env;
    std::vector<char *> argv, envp;
    for (std::string &a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string &e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(out_pipe[1], 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    c.pid = pid;
    c.in = in_pipe[1];
    c.out = out_pipe[0];
    return c;
}

// Reads one line (bounded by the deadline); false at its end without one.
bool read_line(int fd, long long deadline, std::string *line)
{
    line->clear();
    while (now_ms() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) != 1)
            continue;
        char ch;
        if (read(fd, &ch, 1) != 1)
            return false;
        if (ch == '\n')
            return true;
        *line += ch;
    }
    return false;
}

// Closes its input, collects its output until it ends (or the deadline: then killed) and
// reaps it. The exit status, or -1 when it had to be killed.
int finish(child *c, int timeout_ms, std::string *output)
{
    if (c->in >= 0)
        close(c->in);
    c->in = -1;
    long long deadline = now_ms() + timeout_ms;
    char buf[4096];
    while (c->out >= 0 && now_ms() < deadline) {
        pollfd p{c->out, POLLIN, 0};
        if (poll(&p, 1, 50) != 1)
            continue;
        ssize_t n = read(c->out, buf, sizeof buf);
        if (n <= 0)
            break;
        if (output)
            output->append(buf, (size_t)n);
    }
    if (c->out >= 0)
        close(c->out);
    c->out = -1;
    int status = 0, killed = 0;
    for (int i = 0; i < 100; ++i) {
        if (waitpid(c->pid, &status, WNOHANG) == c->pid) {
            c->pid = -1;
            break;
        }
        usleep(20000);
    }
    if (c->pid > 0) {
        kill(c->pid, SIGKILL);
        waitpid(c->pid, &status, 0);
        c->pid = -1;
        killed = 1;
    }
    return killed ? -1 : (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

std::string http(int port, const char *method, const std::string &path, const std::string &body = "")
{
    return netpeer_http(port, method, path, body);
}

// Python's json reads text; `expr` sees it as `d`; the printed result.
std::string py(const std::string &json, const std::string &expr)
{
    std::vector<std::string> args{REZ_NETPEERS_PYTHON, "-c",
                                  "import json,sys; d=json.loads(sys.stdin.read()); print(" + expr + ")"};
    child c = spawn(args, {"PATH=/usr/bin:/bin"}, "");
    if (c.pid < 0)
        return "";
    ssize_t w = write(c.in, json.data(), json.size());
    (void)w;
    std::string out;
    finish(&c, 10000, &out);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &text, mode_t mode)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
    fchmod(fd, mode);
    close(fd);
}

int mode_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (int)(st.st_mode & 0777) : -1;
}

void files_under(const std::string &dir, std::vector<std::string> *out)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            files_under(path, out);
        else if (S_ISREG(st.st_mode))
            out->push_back(path);
    }
    closedir(d);
}

void remove_tree(const std::string &dir)
{
    child c = spawn({"rm", "-rf", dir}, {"PATH=/usr/bin:/bin"}, "");
    finish(&c, 10000, nullptr);
}

struct RunResult {
    int status = -1;
    std::string output;
    // The key=value fields of the RESULT line of one step.
    std::string field(const std::string &step, const std::string &key) const
    {
        std::istringstream lines(output);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("RESULT step=" + step + " ", 0) != 0)
                continue;
            size_t at = line.find(" " + key + "=");
            if (at == std::string::npos)
                return "";
            at += key.size() + 2;
            if (key == "error")
                return line.substr(at);
            return line.substr(at, line.find(' ', at) - at);
        }
        return "(no step " + step + ")";
    }
};

const char k_magic[] = "rez-sealed-secret 1 secret-service\n";

struct AuthFixture : testing::Test {
    std::string root, home, work, config_dir, secret_path;
    netpeer_process server;
    child keyring;
    std::string bus;
    std::string all_output;

    void SetUp() override
    {
        char dir[] = "/tmp/vnet_auth_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root = dir;
        home = root + "/home";
        work = root + "/work";
        config_dir = home + "/.config/zorvan4";
        secret_path = config_dir + "/netplay_secret";
        ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((root + "/run").c_str(), 0700), 0);
        std::string error;
        ASSERT_TRUE(netpeer_start(&server, "lobby_server.py", {"--bind", "127.0.0.1", "--port", "0"}, 30000, &error))
            << error;
    }

    // Starts this test's session bus and keyring; false (with the reason) when it cannot.
    bool start_keyring(std::string *why)
    {
        keyring = spawn({"dbus-run-session", "--", "sh", VNET_AUTH_KEYRING_SCRIPT, root},
                        {"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "HOME=" + home}, "");
        if (keyring.pid < 0) {
            *why = "dbus-run-session could not be started";
            return false;
        }
        // The bus daemon may say a word on its standard error first.
        std::string line;
        long long deadline = now_ms() + 20000;
        while (read_line(keyring.out, deadline, &line) && line.rfind("LISTENING ", 0) != 0 &&
               line.rfind("UNAVAILABLE ", 0) != 0) {
        }
        if (line.rfind("LISTENING bus=", 0) != 0) {
            *why = line.empty() ? "dbus-run-session said nothing (not installed?)" : line;
            std::string rest;
            finish(&keyring, 5000, &rest);
            *why += " " + rest;
            return false;
        }
        bus = line.substr(14);
        return true;
    }

    std::vector<std::string> env(bool with_bus) const
    {
        std::vector<std::string> e{"PATH=/usr/bin:/bin",
                                   "HOME=" + home,
                                   "XDG_CONFIG_HOME=" + home + "/.config",
                                   "XDG_DATA_HOME=" + home + "/.local/share",
                                   "XDG_CACHE_HOME=" + home + "/.cache",
                                   "XDG_RUNTIME_DIR=" + root + "/run",
                                   "VNET_NO_PUBLIC_HOSTS=1"};
        if (with_bus)
            e.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
        return e;
    }

    std::string url(int port = 0) const
    {
        return "ws://127.0.0.1:" + std::to_string(port ? port : server.port) + "/lobby";
    }

    RunResult peer(bool with_bus, const std::vector<std::string> &steps, const std::string &path = "", int port = 0)
    {
        std::vector<std::string> args{VNET_AUTH_PEER, url(port), path.empty() ? secret_path : path};
        args.insert(args.end(), steps.begin(), steps.end());
        RunResult r;
        child c = spawn(args, env(with_bus), work);
        r.status = finish(&c, 90000, &r.output);
        all_output += r.output;
        return r;
    }

    std::string secret_tool_lookup(const std::string &item)
    {
        child c = spawn({"secret-tool", "lookup", "item", item}, env(true), work);
        std::string out;
        finish(&c, 20000, &out);
        all_output += out.empty() ? "" : "(secret-tool output withheld)\n";
        return out;
    }

    // The item id a sealed account file names ("" when it is not one).
    std::string sealed_item(const std::string &path)
    {
        std::string text = read_file(path);
        if (text.rfind(k_magic, 0) != 0 || text.size() != strlen(k_magic) + 33)
            return "";
        return text.substr(strlen(k_magic), 32);
    }

    std::string issued(const char *kind, int index)
    {
        return py(http(server.port, "GET", "/test/issued"),
                  std::string("d['") + kind + "'][" + std::to_string(index) + "]");
    }

    int count_http(const char *path)
    {
        return atoi(py(http(server.port, "GET", "/test/records/http"),
                       std::string("len([r for r in d if r['path']=='") + path + "'])")
                        .c_str());
    }

    void mode(const std::string &json) { http(server.port, "POST", "/test/mode", json); }

    void TearDown() override
    {
        // The scan: no sign-in value the server handed out or received is in any output or file.
        std::string values = http(server.port, "GET", "/test/issued");
        std::vector<std::string> secrets;
        std::istringstream list(py(values, "'\\n'.join(v for k in d for v in d[k])"));
        for (std::string v; std::getline(list, v);)
            if (v.size() >= 8)
                secrets.push_back(v);
        netpeer_stop(&server);
        if (keyring.pid > 0) {
            std::string rest;
            finish(&keyring, 10000, &rest);
            all_output += rest;
        }
        std::vector<std::string> files;
        files_under(root, &files);
        for (const std::string &s : secrets) {
            EXPECT_EQ(all_output.find(s), std::string::npos) << "a sign-in value appears in the output";
            for (const std::string &f : files)
                EXPECT_EQ(read_file(f).find(s), std::string::npos) << "a sign-in value appears in " << f;
        }
        // A test that signed in gave the scan values to look for.
        if (all_output.find("session=set") != std::string::npos) {
            EXPECT_GE(secrets.size(), 3u);
        }
        remove_tree(root);
    }
};

#define REQUIRE_KEYRING()                                                                                              \
    do {                                                                                                               \
        std::string why;                                                                                               \
        if (!start_keyring(&why))                                                                                      \
            GTEST_SKIP() << "no private keyring could be started: " << why;                                            \
    } while (0)

TEST_F(AuthFixture, SignInSealsTheAccountAndASecondProcessRestoresIt)
{
    REQUIRE_KEYRING();
    RunResult a = peer(true, {"browser:late", "login"});
    ASSERT_EQ(a.status, 0) << a.output;
    EXPECT_EQ(a.field("login", "state"), "2") << a.output;
    EXPECT_EQ(a.field("login", "session"), "set");
    EXPECT_EQ(a.field("login", "handle"), "player1");
    EXPECT_EQ(a.field("login", "user"), "tester1");
    EXPECT_GE(count_http("/auth/discord/poll"), 2); // 202 while the page was not seen, then 200

    // The file: the sealed form only, owner only, in an owner-only folder; the item is in the
    // keyring (read by secret-tool, outside our code).
    std::string item = sealed_item(secret_path);
    ASSERT_EQ(item.size(), 32u) << read_file(secret_path).size();
    EXPECT_EQ(mode_of(secret_path), 0600);
    EXPECT_EQ(mode_of(config_dir), 0700);
    const std::string secret = issued("secret", 0);
    ASSERT_EQ(secret.size(), 48u);
    EXPECT_EQ(read_file(secret_path).find(secret.substr(0, 8)), std::string::npos);
    EXPECT_TRUE(secret_tool_lookup(item) == "acct0001 " + secret + "\n");

    // A second process proves the secret (the server checks the proof with Python's hmac and
    // hashlib and records a violation for a wrong one).
    RunResult b = peer(true, {"restore", "handle:ann_2", "handle:x", "handle-empty"});
    EXPECT_EQ(b.field("init", "state"), "0") << b.output;
    EXPECT_EQ(b.field("restore", "state"), "2") << b.output;
    EXPECT_EQ(b.field("restore", "session"), "set");
    EXPECT_EQ(b.field("handle:ann_2", "rc"), "0") << b.output;
    EXPECT_EQ(b.field("handle:ann_2", "handle"), "ann_2");
    EXPECT_EQ(b.field("handle:x", "rc"), "-1");
    EXPECT_EQ(b.field("handle:x", "error"), "That name can't be used. Please pick another one.");
    EXPECT_EQ(b.field("handle:x", "state"), "2");
    EXPECT_EQ(b.field("handle-empty", "rc"), "-1");
    EXPECT_EQ(py(http(server.port, "GET", "/test/records/violation"), "len(d)"), "0");

    // Sign-out revokes the secret and deletes file and item.
    RunResult c = peer(true, {"restore", "signout"});
    EXPECT_EQ(c.field("signout", "rc"), "0") << c.output;
    EXPECT_EQ(c.field("signout", "state"), "0");
    EXPECT_EQ(c.field("signout", "handle"), "");
    EXPECT_EQ(count_http("/auth/secret/revoke"), 1);
    EXPECT_EQ(mode_of(secret_path), -1);
    EXPECT_EQ(secret_tool_lookup(item), "");
    EXPECT_EQ(py(http(server.port, "GET", "/test/records/violation"), "len(d)"), "0");
}

TEST_F(AuthFixture, AHandleChangeWaitsAtMostItsBound)
{
    // The server takes 3.5 s over the challenge and as long over the change: the starter returns
    // 0 while the job still runs (its wait is bounded at 4 s), and the job ends at the process's
    // shutdown.
    mode("{\"auth_delay\": 3.5}");
    RunResult r = peer(false, {"browser:now", "login", "handle-nowait:slow_name"});
    EXPECT_EQ(r.field("login", "state"), "2") << r.output;
    EXPECT_EQ(r.field("handle-nowait:slow_name", "rc"), "0");
    EXPECT_EQ(r.field("handle-nowait:slow_name", "busy"), "1");
    EXPECT_EQ(r.field("handle-nowait:slow_name", "handle"), "player1");
    EXPECT_EQ(r.status, 0);
}

TEST_F(AuthFixture, AnUnknownAccountIsForgotten)
{
    REQUIRE_KEYRING();
    ASSERT_EQ(peer(true, {"browser:now", "login"}).field("login", "state"), "2");
    std::string item = sealed_item(secret_path);
    ASSERT_EQ(item.size(), 32u);
    // A fresh server knows no account: the challenge answers 404.
    netpeer_process fresh;
    std::string error;
    ASSERT_TRUE(netpeer_start(&fresh, "lobby_server.py", {"--bind", "127.0.0.1", "--port", "0"}, 30000, &error));
    RunResult r = peer(true, {"restore"}, "", fresh.port);
    netpeer_stop(&fresh);
    // The player is told in words (the sign-in pages show the error of a failed state).
    EXPECT_EQ(r.field("restore", "state"), "3") << r.output;
    EXPECT_EQ(r.field("restore", "error"), "The server no longer knows this account; sign in again.");
    EXPECT_EQ(r.field("restore", "session"), "empty");
    EXPECT_EQ(mode_of(secret_path), -1);
    EXPECT_EQ(secret_tool_lookup(item), "");
}

// A listening socket on 127.0.0.1 with the port the system chose: the descriptor (-1 on
// failure), its address in *a.
int loopback_listen(int backlog, sockaddr_in *a)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    *a = sockaddr_in{};
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof *a;
    if (bind(fd, (sockaddr *)a, sizeof *a) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, (sockaddr *)a, &n) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Accepts connections on 127.0.0.1 and closes each at once, noting when it came.
struct ClosingListener {
    int fd = -1, port = 0;
    std::atomic<bool> stop{false};
    std::vector<long long> accepted;
    std::thread worker;
    ClosingListener()
    {
        sockaddr_in a;
        if ((fd = loopback_listen(8, &a)) < 0)
            return;
        port = ntohs(a.sin_port);
        worker = std::thread([this] {
            while (!stop) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 50) != 1)
                    continue;
                int c = accept(fd, nullptr, nullptr);
                if (c >= 0) {
                    accepted.push_back(now_ms());
                    close(c);
                }
            }
        });
    }
    ~ClosingListener()
    {
        stop = true;
        if (worker.joinable())
            worker.join();
        close(fd);
    }
};

// A listener on 127.0.0.1 whose accept queue is full and never drained: a connect to it gets
// no answer (its handshake is dropped), as towards a host that has gone silent.
struct SilentListener {
    int fd = -1, port = 0;
    std::vector<int> fillers;
    SilentListener()
    {
        sockaddr_in a;
        if ((fd = loopback_listen(0, &a)) < 0)
            return;
        port = ntohs(a.sin_port);
        for (int i = 0; i < 2; ++i) {
            int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            (void)connect(c, (sockaddr *)&a, sizeof a); // non-blocking: only fills the backlog
            fillers.push_back(c);
        }
        usleep(100000);
    }
    ~SilentListener()
    {
        for (int c : fillers)
            close(c);
        close(fd);
    }
};

TEST_F(AuthFixture, ASignInCancelsAConnectThatHangs)
{
    // A saved account in the plain form (no store is needed): the restore's connect hangs, the
    // new sign-in cancels it within its 2 s wait, and the sign-in's own connect gives up after 5 s.
    ASSERT_EQ(mkdir((home + "/.config").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(config_dir.c_str(), 0700), 0);
    write_file(secret_path, "acct0009 not-a-secret-the-server-knows\n", 0600);
    SilentListener silent;
    ASSERT_GT(silent.port, 0);
    RunResult r = peer(false, {"restore-then-login"}, "", silent.port);
    EXPECT_EQ(r.field("restore-then-login", "rc"), "0") << r.output;
    EXPECT_EQ(r.field("restore-then-login", "state"), "3");
    EXPECT_EQ(r.field("restore-then-login", "error"), "Could not reach the lobby server to start the sign-in.");
    EXPECT_EQ(r.field("restore-then-login", "busy"), "0");
}

TEST_F(AuthFixture, ASignInWhoseAnswerTricklesCanBeCancelled)
{
    // The sign-in server answers the start one byte every 200 ms (about 40 s in all): the
    // user's cancel ends the job at once, back to signed out, nothing saved.
    netpeer_process trickle;
    std::string error;
    ASSERT_TRUE(
        netpeer_start(&trickle, "stall_server.py", {"--mode", "trickle_http", "--interval", "0.2"}, 10000, &error))
        << error;
    RunResult r = peer(false, {"login-cancel"}, "", trickle.port);
    netpeer_stop(&trickle);
    EXPECT_EQ(r.field("login-cancel", "rc"), "0") << r.output;
    EXPECT_EQ(r.field("login-cancel", "state"), "0") << r.output;
    EXPECT_EQ(r.field("login-cancel", "busy"), "0") << r.output;
    EXPECT_EQ(r.field("login-cancel", "error"), "") << r.output;
    struct stat st;
    EXPECT_NE(stat(secret_path.c_str(), &st), 0) << "nothing is saved";
}

TEST_F(AuthFixture, AnUnreachableServerKeepsTheSavedAccount)
{
    REQUIRE_KEYRING();
    ASSERT_EQ(peer(true, {"browser:now", "login"}).field("login", "state"), "2");
    std::string before = read_file(secret_path);
    std::vector<long long> tries;
    {
        ClosingListener dead;
        ASSERT_GT(dead.port, 0);
        RunResult r = peer(true, {"restore"}, "", dead.port);
        EXPECT_EQ(r.field("restore", "state"), "3") << r.output;
        EXPECT_EQ(r.field("restore", "error"),
                  "Could not reach the sign-in server. Your sign-in is saved; this will retry next time.");
        dead.stop = true;
        dead.worker.join();
        tries = dead.accepted;
    }
    ASSERT_EQ(tries.size(), 3u);
    EXPECT_GE(tries[1] - tries[0], 250);
    EXPECT_GE(tries[2] - tries[1], 750);
    EXPECT_EQ(read_file(secret_path), before);
    EXPECT_TRUE(secret_tool_lookup(sealed_item(secret_path)).rfind("acct0001 ", 0) == 0);
}

TEST_F(AuthFixture, ANewSignInCancelsARestoreInItsBackOff)
{
    REQUIRE_KEYRING();
    ASSERT_EQ(peer(true, {"browser:now", "login"}).field("login", "state"), "2");
    mode("{\"challenge_500\": true}");
    RunResult r = peer(true, {"browser:now", "restore-then-login"});
    EXPECT_EQ(r.field("restore-then-login", "rc"), "0") << r.output;
    EXPECT_EQ(r.field("restore-then-login", "state"), "2");
    EXPECT_EQ(r.field("restore-then-login", "error"), "");
    EXPECT_LT(count_http("/auth/challenge"), 3); // the restore did not run its three tries
}

TEST_F(AuthFixture, ServerAnswersGiveTheirSentences)
{
    // None of these saves anything: no bus is needed.
    struct Case {
        const char *mode;
        const char *browser;
        const char *state;
        const char *available;
        const char *error;
    } cases[] = {
        {"{\"auth_503\": true}", "browser:now", "3", "0", "This lobby server does not offer Discord sign-in."},
        {"{\"auth_503\": false, \"auth_lifetime\": 0}", "browser:never", "3", "1",
         "That sign-in expired before it finished. Press Retry to start a new one."},
        {"{\"auth_lifetime\": 60, \"poll_403\": true}", "browser:never", "3", "1",
         "Discord sign-in did not complete. Press Retry."},
    };
    for (const Case &c : cases) {
        mode(c.mode);
        RunResult r = peer(false, {c.browser, "login"});
        EXPECT_EQ(r.field("login", "state"), c.state) << r.output;
        EXPECT_EQ(r.field("login", "available"), c.available);
        EXPECT_EQ(r.field("login", "error"), c.error);
        if (c.browser == std::string("browser:never")) {
            EXPECT_NE(r.output.find("vnet_account: poll ended with HTTP 403 error=\""), std::string::npos) << r.output;
        }
    }
    // Without a server at all.
    ClosingListener dead;
    RunResult r = peer(false, {"login"}, "", dead.port);
    EXPECT_EQ(r.field("login", "error"), "Could not reach the lobby server to start the sign-in.");
    EXPECT_EQ(mode_of(secret_path), -1);
}

// Without a browser the sign-in waits on: the account keeps its address for the player (the
// launcher shows it with a copy button), the error says to check the browser and press Retry, and
// the address opened by hand signs in; a Retry starts afresh without the old address.
TEST_F(AuthFixture, WithoutABrowserTheAddressIsKeptAndOpenedByHand)
{
    RunResult r = peer(false, {"browser:broken", "login-by-hand"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.field("login-by-hand-waiting", "rc"), "0") << r.output;
    EXPECT_EQ(r.field("login-by-hand-waiting", "state"), "1");
    EXPECT_EQ(r.field("login-by-hand-waiting", "address"), "shown");
    EXPECT_EQ(r.field("login-by-hand-waiting", "error"),
              "Could not launch a browser. Check your default browser setup, then press Retry.");
    EXPECT_EQ(r.field("login-by-hand", "rc"), "0");
    EXPECT_EQ(r.field("login-by-hand", "state"), "2");
    EXPECT_EQ(r.field("login-by-hand", "session"), "set");
    EXPECT_EQ(r.field("login-by-hand", "address"), "none");
    EXPECT_EQ(r.field("login-by-hand", "error"), "");
    EXPECT_NE(r.output.find("could not launch a browser; visit:"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("(the rest of the address is shown in the launcher)"), std::string::npos) << r.output;

    // Retry with the browser working again: the old address goes, the new sign-in completes.
    RunResult again = peer(false, {"browser:broken", "login-cancel", "browser:now", "login"});
    EXPECT_EQ(again.field("login-cancel", "address"), "none") << again.output;
    EXPECT_EQ(again.field("login", "state"), "2") << again.output;
    EXPECT_EQ(again.field("login", "address"), "none");
}

TEST_F(AuthFixture, WithoutASessionBusTheSignInIsNotSaved)
{
    RunResult r = peer(false, {"browser:now", "login", "handle:ann_3"});
    EXPECT_EQ(r.field("login", "state"), "2") << r.output;
    EXPECT_EQ(r.field("login", "session"), "set");
    EXPECT_EQ(r.field("handle:ann_3", "handle"), "ann_3"); // the account works for this process
    EXPECT_NE(r.output.find("vnet_account: no secret store answers (no session bus or keyring); this sign-in is not "
                            "saved"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(mode_of(secret_path), -1);
    EXPECT_EQ(mode_of(config_dir), -1);
}

TEST_F(AuthFixture, APlainFileIsSealedOnceAStoreAnswers)
{
    REQUIRE_KEYRING(); // for the second half; the first runs without the bus
    // An account the server knows, written in the plain form of older versions, readable by all.
    ASSERT_EQ(peer(false, {"browser:now", "login"}).field("login", "state"), "2");
    const std::string line = "acct0001 " + issued("secret", 0) + "\n";
    ASSERT_EQ(mkdir((home + "/.config").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(config_dir.c_str(), 0700), 0);
    write_file(secret_path, line, 0644);

    // No store: read and used, left as it is, owner only, with the warning.
    RunResult a = peer(false, {"restore"});
    EXPECT_EQ(a.field("restore", "state"), "2") << a.output;
    EXPECT_TRUE(read_file(secret_path) == line);
    EXPECT_EQ(mode_of(secret_path), 0600);
    EXPECT_NE(a.output.find("holds the sign-in unsealed"), std::string::npos) << a.output;
    EXPECT_NE(a.output.find("was readable by others; now owner only"), std::string::npos);

    // A store answers: sealed and replaced at once.
    RunResult b = peer(true, {"restore"});
    EXPECT_EQ(b.field("restore", "state"), "2") << b.output;
    std::string item = sealed_item(secret_path);
    ASSERT_EQ(item.size(), 32u);
    EXPECT_TRUE(secret_tool_lookup(item) == line);
    EXPECT_EQ(b.output.find("unsealed"), std::string::npos);

    // An account file in the working folder moves to the configured path, sealed.
    ASSERT_EQ(unlink(secret_path.c_str()), 0);
    write_file(work + "/netplay_secret", line, 0600);
    RunResult c = peer(true, {"restore"});
    EXPECT_EQ(c.field("restore", "state"), "2") << c.output;
    EXPECT_EQ(sealed_item(secret_path).size(), 32u);
    EXPECT_EQ(mode_of(work + "/netplay_secret"), -1);
}

TEST_F(AuthFixture, UnusableAccountFilesLoadNothingAndStay)
{
    REQUIRE_KEYRING();
    ASSERT_EQ(mkdir((home + "/.config").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(config_dir.c_str(), 0700), 0);
    const std::string cases[] = {
        "acct0001 " + std::string(200, 'x') + "\n",                  // longer than 167 bytes
        "acct0001-without-a-blank\n",                                // no blank
        std::string(k_magic) + "not a valid item id at all....\n",   // unknown sealed form
        std::string(k_magic) + "0123456789abcdef0123456789abcdef\n", // names a missing item
        std::string("\x7f"
                    "ELF binary\x01\x02",
                    13), // neither form
    };
    for (const std::string &bytes : cases) {
        write_file(secret_path, bytes, 0600);
        RunResult r = peer(true, {"restore"});
        EXPECT_EQ(r.field("restore", "state"), "0") << r.output;
        EXPECT_EQ(r.field("restore", "busy"), "0");
        EXPECT_EQ(count_http("/auth/challenge"), 0);
        EXPECT_TRUE(read_file(secret_path) == bytes) << r.output;
        EXPECT_NE(r.output.find("no saved sign-in"), std::string::npos) << r.output;
    }
}

// ---- Only the account service's own refusal forgets the saved sign-in ----

TEST(AuthReaders, OnlyTheAccountServicesOwnRefusalCounts)
{
    struct Case {
        int status;
        const char *body;
        int want;
    } cases[] = {
        {404, "{\"error\":\"unknown_account\"}", 1},
        {403, "{\"error\": \"revoked\"}", 1},
        {401, " \r\n{ \"detail\" : [1, 2.5e3, true, null, {\"x\": \"\\u00e9\"}], \"error\" : \"revoked\" }\n", 1},
        {404, "{\"error\":\"unknown_account\",\"error\":\"revoked\"}", 1},
        {200, "{\"error\":\"unknown_account\"}", 0}, // not a refusal status
        {500, "{\"error\":\"unknown_account\"}", 0},
        {404, "<html><body>404 Not Found</body></html>", 0},  // a web server's page
        {404, "", 0},                                         // no body
        {404, "{\"error\":\"unknown_account\"", 0},           // cut
        {404, "{\"error\":\"unknown_account\"} trailing", 0}, // more than one value
        {404, "<p>{\"error\":\"unknown_account\"}</p>", 0},   // the words inside a page
        {404, "{\"error\":\"not_found\"}", 0},                // another error
        {404, "{\"error\":\"Unknown_Account\"}", 0},
        {404, "{\"detail\":{\"error\":\"unknown_account\"}}", 0}, // not at the top level
        {404, "[\"error\",\"unknown_account\"]", 0},
        {404, "{\"error\":\"unknown_\\u0061ccount\"}", 0},            // escaped: not the service's plain code
        {404, "{'error':'unknown_account'}", 0},                      // not JSON
        {404, "{\"error\":\"unknown_account\",}", 0},                 // trailing comma
        {404, "{\"error\":\"unknown_account\", \"n\": 01}", 0},       // leading zero
        {404, "{\"error\":\"unknown_account\", \"s\": \"a\tb\"}", 0}, // raw tab in a string
        {404, "{\"error\":\"unknown_account\", \"s\": \"\\x\"}", 0},  // unknown escape
        {404,
         "{\"error\":\"unknown_account\", \"d\": [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[0]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}",
         0},
    };
    // Python's json is the independent reader: the same verdicts, except where this reader is
    // stricter on purpose (an escaped code, nesting beyond its bound).
    std::string list = "[";
    for (const Case &c : cases) {
        std::string quoted = "\"";
        for (const char *q = c.body; *q; ++q) {
            char hex[8];
            if (*q == '"' || *q == '\\')
                quoted += std::string("\\") + *q;
            else if ((unsigned char)*q < 0x20)
                quoted += (snprintf(hex, sizeof hex, "\\u%04x", (unsigned char)*q), hex);
            else
                quoted += *q;
        }
        list += (list.size() > 1 ? "," : "") + std::string("[") + std::to_string(c.status) + "," + quoted + "\"]";
    }
    list += "]";
    const char script[] = "import json,sys\n"
                          "def refused(s, b):\n"
                          "    try:\n"
                          "        v = json.loads(b)\n"
                          "    except ValueError:\n"
                          "        return '0'\n"
                          "    ok = s in (401, 403, 404) and isinstance(v, dict)\n"
                          "    return '1' if ok and v.get('error') in ('unknown_account', 'revoked') else '0'\n"
                          "print(''.join(refused(s, b) for s, b in json.loads(sys.stdin.read())))\n";
    child oracle = spawn({REZ_NETPEERS_PYTHON, "-c", script}, {"PATH=/usr/bin:/bin"}, "");
    ASSERT_GT(oracle.pid, 0);
    ASSERT_EQ(write(oracle.in, list.data(), list.size()), (ssize_t)list.size());
    std::string verdicts;
    finish(&oracle, 10000, &verdicts);
    while (!verdicts.empty() && verdicts.back() == '\n')
        verdicts.pop_back();
    ASSERT_EQ(verdicts.size(), sizeof cases / sizeof cases[0]) << verdicts;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        EXPECT_EQ(auth_account_refused(c.status, c.body), c.want) << c.status << " " << c.body;
        const bool stricter = strstr(c.body, "\\u0061") || strstr(c.body, "[[[[");
        if (!stricter) {
            EXPECT_EQ(verdicts[i] - '0', c.want) << "Python's json says otherwise: " << c.body;
        }
    }
    EXPECT_EQ(auth_account_refused(404, nullptr), 0);
}

TEST_F(AuthFixture, AWebServerThatIsNotTheLobbyKeepsTheSavedAccount)
{
    // A saved account in the plain form (no store is needed) and a plain web server at the
    // lobby's address: its 404 page, a proxy's 403 page, a JSON error of its own or a cut
    // refusal are no word from the account service. The file stays, the player is told that
    // the server could not be reached, and every try is logged.
    ASSERT_EQ(mkdir((home + "/.config").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(config_dir.c_str(), 0700), 0);
    const std::string line = "acct0009 not-a-secret-the-server-knows\n";
    write_file(secret_path, line, 0600);
    netpeer_process web;
    std::string error;
    ASSERT_TRUE(netpeer_start(&web, "plain_http_server.py", {"--status", "404"}, 30000, &error)) << error;
    struct Case {
        const char *answer;
        const char *status;
    } cases[] = {
        {"", "404"}, // the default: a 404 page in HTML
        {"answer 403 text/html <html><body>Access denied by proxy</body></html>", "403"},
        {"answer 401 application/json {\"error\":\"unauthorized\"}", "401"},
        {"answer 404 application/json {\"error\":\"unknown_account\"", "404"},
        {"answer 404 text/html <pre>{\"error\":\"unknown_account\"}</pre>", "404"},
    };
    for (const Case &c : cases) {
        if (c.answer[0]) {
            ASSERT_TRUE(netpeer_command(&web, c.answer));
        }
        RunResult r = peer(false, {"restore"}, "", web.port);
        EXPECT_EQ(r.field("restore", "state"), "3") << c.answer << "\n" << r.output;
        EXPECT_EQ(r.field("restore", "error"),
                  "Could not reach the sign-in server. Your sign-in is saved; this will retry next time.");
        EXPECT_TRUE(read_file(secret_path) == line) << c.answer;
        size_t tries = 0;
        const std::string said = std::string("answered HTTP ") + c.status + " without the account service's refusal";
        for (size_t at = r.output.find(said); at != std::string::npos; at = r.output.find(said, at + 1))
            ++tries;
        EXPECT_EQ(tries, 3u) << r.output;
    }
    // The account service's own refusal, from the same server, forgets it with the words.
    ASSERT_TRUE(netpeer_command(&web, "answer 404 application/json {\"error\": \"unknown_account\"}"));
    RunResult r = peer(false, {"restore"}, "", web.port);
    netpeer_stop(&web);
    EXPECT_EQ(r.field("restore", "state"), "3") << r.output;
    EXPECT_EQ(r.field("restore", "error"), "The server no longer knows this account; sign in again.");
    EXPECT_EQ(mode_of(secret_path), -1);
}

} // namespace
