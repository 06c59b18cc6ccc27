// The same-machine LAN lobby file: the version 1, 2 and 3 readers, the writer's normalising,
// joining and leaving, two processes at once (a writer against a polling reader, two guests
// racing for the seat), and the owner lock that tells a room of an ended program.
#include "netplay/lan/vnet_lan_lobby.h"

#include "lan_test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

// Gives a test its own folder and removes it with everything inside when the test scope ends. The
// forked children below leave through _exit or are killed, so this destructor runs in the parent
// only and a child can't delete the folder while the parent still uses it.
struct TempDir {
    std::string path;
    TempDir()
    {
        // mkdtemp overwrites the X characters in place, so the template has to be a writable
        // array, not a pointer to a literal.
        char tmpl[] = "/tmp/vnet_lan_lobby_XXXXXX";
        path = mkdtemp(tmpl);
    }
    // Recursive, because other files can stand beside the room, such as the ".lock" file that the
    // ownership test opens.
    ~TempDir() { (void)!system(("rm -rf '" + path + "'").c_str()); }
    std::string file(const char *name = "netplay_lan_lobby.txt") const { return path + "/" + name; }
};

// Returns void because ASSERT_NE expands to a plain return. A failed open ends only this helper,
// and the calling test goes on. Opening with "wb" empties the file, so one path can serve case
// after case.
void write_text(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// A missing file and an empty one both give an empty string.
std::string read_text(const std::string &path)
{
    std::string out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    fclose(f);
    return out;
}

// The session id lies above 2147483647, so passing it through a signed 32-bit number on the way to
// or from the file would show up as a wrong value.
vnet_lan_lobby_room sample_room()
{
    vnet_lan_lobby_room r = lan_sample_room();
    r.host_slot = 1;
    r.session_id = 4000000000u;
    return r;
}

// The nine lines that every version has after its magic line: title, game, version, endpoint,
// host, guest, password, started, host slot. Version 2 adds the input delay. Version 3 adds delay,
// rollback and prediction, then optionally session id, variant and mod set.
const char k_base10[] = "Title\nZorvan 4\n1.2.0\n10.0.0.2:7777\nHost\nGuest\nsecret\n1\n1\n";

// One file text with the expected result. The fields after result are compared only when result is
// 0, so the refused cases just fill them with zeros.
struct ReadCase {
    const char *name;
    std::string text;
    int result;
    int delay, rollback, prediction;
    uint32_t session_id;
    int variant;
    const char *mod_set;
    int started, host_slot;
};

TEST(LanLobby, ReadTable)
{
    const std::string base = k_base10;
    // The limits show in the numbers: delay is held to 2..20 (99 reads as 20, 1 as 2) and
    // prediction to 2..16 (1 reads as 2, 40 as 16). Rollback 2 reads as 1, while a started line of
    // "1 " or a host slot of 2 reads as 0. Too few lines give -1; a wrong magic, an empty endpoint
    // or another game or version gives -4.
    const ReadCase cases[] = {
        {"v1 defaults", "VNET_LAN_LOBBY_1\n" + base, 0, 2, 0, 4, 0, 0, "", 1, 1},
        {"v2 delay", "VNET_LAN_LOBBY_2\n" + base + "7\n", 0, 7, 0, 4, 0, 0, "", 1, 1},
        {"v2 delay clamped", "VNET_LAN_LOBBY_2\n" + base + "99\n", 0, 20, 0, 4, 0, 0, "", 1, 1},
        {"v3 whole", "VNET_LAN_LOBBY_3\n" + base + "5\n1\n9\n4000000000\n3\nm;n\n", 0, 5, 1, 9, 4000000000u, 3, "m;n",
         1, 1},
        {"v3 optional lines absent", "VNET_LAN_LOBBY_3\n" + base + "5\n0\n1\n", 0, 5, 0, 2, 0, 0, "", 1, 1},
        {"v3 prediction clamped", "VNET_LAN_LOBBY_3\n" + base + "1\n2\n40\n", 0, 2, 1, 16, 0, 0, "", 1, 1},
        {"CRLF lines", "VNET_LAN_LOBBY_1\r\nT\r\nZorvan 4\r\n1.2.0\r\n10.0.0.2:1\r\nH\r\n\r\n\r\n0\r\n1\r\n", 0, 2, 0,
         4, 0, 0, "", 0, 1},
        {"started with trailing space", "VNET_LAN_LOBBY_1\nT\nZorvan 4\n1.2.0\n10.0.0.2:1\nH\n\n\n1 \n2\n", 0, 2, 0, 4,
         0, 0, "", 0, 0},
        {"magic with trailing character", "VNET_LAN_LOBBY_3x\n" + base + "5\n1\n9\n", -4, 0, 0, 0, 0, 0, "", 0, 0},
        {"foreign magic", "VNET_LAN_ROOM_4\n" + base, -4, 0, 0, 0, 0, 0, "", 0, 0},
        {"v2 without delay line", "VNET_LAN_LOBBY_2\n" + base, -1, 0, 0, 0, 0, 0, "", 0, 0},
        {"v3 without prediction line", "VNET_LAN_LOBBY_3\n" + base + "5\n1\n", -1, 0, 0, 0, 0, 0, "", 0, 0},
        {"nine lines", "VNET_LAN_LOBBY_1\nT\nZorvan 4\n1.2.0\n10.0.0.2:1\nH\n\n\n1\n", -1, 0, 0, 0, 0, 0, "", 0, 0},
        {"empty file", "", -1, 0, 0, 0, 0, 0, "", 0, 0},
        {"empty endpoint", "VNET_LAN_LOBBY_1\nT\nZorvan 4\n1.2.0\n\nH\n\n\n1\n1\n", -4, 0, 0, 0, 0, 0, "", 0, 0},
        {"other game", "VNET_LAN_LOBBY_1\nT\nZorvan 5\n1.2.0\n10.0.0.2:1\nH\n\n\n1\n1\n", -4, 0, 0, 0, 0, 0, "", 0, 0},
        {"other version", "VNET_LAN_LOBBY_1\nT\nZorvan 4\n1.3.0\n10.0.0.2:1\nH\n\n\n1\n1\n", -4, 0, 0, 0, 0, 0, "", 0,
         0},
    };
    TempDir dir;
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        write_text(dir.file(), c.text);
        vnet_lan_lobby_room r;
        // The fill pattern makes an untouched record recognisable. It also keeps a field the
        // reader forgot to set from passing as a correct 0.
        memset(&r, 0x5A, sizeof r);
        int result = vnet_lan_lobby_read(dir.file().c_str(), "Zorvan 4", "1.2.0", &r);
        EXPECT_EQ(result, c.result);
        if (result != 0) {
            EXPECT_EQ((unsigned char)r.title[0], 0x5A) << "a refused read leaves the record alone";
            continue;
        }
        EXPECT_EQ(r.input_delay, c.delay);
        EXPECT_EQ(r.rollback, c.rollback);
        EXPECT_EQ(r.input_prediction, c.prediction);
        EXPECT_EQ(r.session_id, c.session_id);
        EXPECT_EQ(r.session_variant, c.variant);
        EXPECT_STREQ(r.mod_set, c.mod_set);
        EXPECT_EQ(r.started, c.started);
        EXPECT_EQ(r.host_slot, c.host_slot);
        EXPECT_STREQ(r.game, "Zorvan 4");
    }
    vnet_lan_lobby_room r;
    EXPECT_EQ(vnet_lan_lobby_read(dir.file("missing").c_str(), nullptr, nullptr, &r), -1);
    EXPECT_EQ(vnet_lan_lobby_read(nullptr, nullptr, nullptr, &r), -1);
    // The file left by the last table case is well formed and no game or version is asked for, so
    // the -1 here comes from the null record.
    EXPECT_EQ(vnet_lan_lobby_read(dir.file().c_str(), nullptr, nullptr, nullptr), -1);
}

// Text is cut to its field size less the terminator: 100 characters of title become 95, 5000 of
// host name 63, 600 of mod set 511. If the rest of a cut line were taken as the next line, the
// later fields would shift, which the guest name "G" and session id 7 would reveal.
TEST(LanLobby, OverLongLinesAreCutAndTheNextLineStillRead)
{
    TempDir dir;
    std::string title(100, 'T');
    std::string host(5000, 'h');
    write_text(dir.file(), "VNET_LAN_LOBBY_3\n" + title + "\nZorvan 4\n1.2.0\n10.0.0.2:7777\n" + host +
                               "\nG\n\n0\n0\n4\n0\n3\n7\n1\n" + std::string(600, 'm') + "\n");
    vnet_lan_lobby_room r;
    ASSERT_EQ(vnet_lan_lobby_read(dir.file().c_str(), "Zorvan 4", "1.2.0", &r), 0);
    EXPECT_EQ(std::string(r.title), title.substr(0, 95));
    EXPECT_STREQ(r.game, "Zorvan 4");
    EXPECT_EQ(std::string(r.host_name), host.substr(0, 63));
    EXPECT_STREQ(r.guest_name, "G");
    EXPECT_EQ(r.session_id, 7u);
    EXPECT_EQ(strlen(r.mod_set), 511u);
}

// The writer puts values in range before they reach the file: prediction 0 becomes the default 4,
// delay 25 becomes 20, started 7 and rollback 5 become 1. Line breaks inside a name become spaces,
// since the format has one field per line and a raw break would push every later field down.
TEST(LanLobby, PublishWritesVersion3NormalisedAndPrivate)
{
    TempDir dir;
    vnet_lan_lobby_room room = sample_room();
    room.input_prediction = 0;
    room.input_delay = 25;
    room.started = 7;
    room.rollback = 5;
    snprintf(room.host_name, sizeof room.host_name, "Ada\nLovelace\r");
    ASSERT_EQ(vnet_lan_lobby_publish(dir.file().c_str(), &room), 0);
    EXPECT_EQ(read_text(dir.file()), "VNET_LAN_LOBBY_3\nFriday\nZorvan 4\n1.2.0\n192.168.1.5:7777\nAda Lovelace \n\n\n"
                                     "1\n1\n20\n1\n4\n4000000000\n2\npkg.a@1;pkg.b@2\n");
    struct stat st;
    ASSERT_EQ(stat(dir.file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file holds the room password";

    vnet_lan_lobby_room back;
    ASSERT_EQ(vnet_lan_lobby_read(dir.file().c_str(), "Zorvan 4", "1.2.0", &back), 0);
    EXPECT_EQ(back.input_prediction, 4);
    EXPECT_EQ(back.input_delay, 20);
    EXPECT_STREQ(back.host_name, "Ada Lovelace ");

    // Refused rooms write nothing.
    const char *empty_fields[] = {"game", "version", "endpoint"};
    // Each round empties one required field of an otherwise good room, so the -4 can be traced to
    // that field. The path "other" is used nowhere else in the test, so its absence afterwards
    // shows that no refused call created it.
    for (const char *f : empty_fields) {
        vnet_lan_lobby_room bad = sample_room();
        if (!strcmp(f, "game"))
            bad.game[0] = 0;
        if (!strcmp(f, "version"))
            bad.version[0] = 0;
        if (!strcmp(f, "endpoint"))
            bad.endpoint[0] = 0;
        EXPECT_EQ(vnet_lan_lobby_publish(dir.file("other").c_str(), &bad), -4) << f;
    }
    EXPECT_EQ(access(dir.file("other").c_str(), F_OK), -1);
    // The room itself is valid here, so the failure is one of the file system and gives -1, not
    // the -4 of a refused room.
    EXPECT_EQ(vnet_lan_lobby_publish(dir.path.c_str(), &room), -1) << "a folder is not a file";
    EXPECT_EQ(vnet_lan_lobby_publish((dir.path + "/no/such/folder/f").c_str(), &room), -1);
}

// Walks one room file through its life, with each step relying on the state the previous one left.
// Join answers 0 for a seat taken, -2 for a seat already occupied, -3 for a password that doesn't
// match and -4 for another game or version.
TEST(LanLobby, JoinLeaveKickStartedAndHostSlot)
{
    TempDir dir;
    const std::string path = dir.file();
    vnet_lan_lobby_room room = sample_room();
    ASSERT_EQ(vnet_lan_lobby_publish(path.c_str(), &room), 0);

    vnet_lan_lobby_room out{};
    EXPECT_EQ(vnet_lan_lobby_join(path.c_str(), "Zorvan 4", "1.2.0", "pw", "Bo", &out), -3)
        << "a password against a room without one";
    EXPECT_EQ(vnet_lan_lobby_join(path.c_str(), "Zorvan 4", "9.9.9", "", "Bo", &out), -4);
    // A null password counts as an empty one, and the line break in the guest name is turned into
    // a space just as the writer does for the host name.
    ASSERT_EQ(vnet_lan_lobby_join(path.c_str(), "Zorvan 4", "1.2.0", nullptr, "Bo\nX", &out), 0);
    EXPECT_STREQ(out.guest_name, "Bo X");
    EXPECT_EQ(vnet_lan_lobby_join(path.c_str(), "Zorvan 4", "1.2.0", "", "Cy", nullptr), -2);

    ASSERT_EQ(vnet_lan_lobby_set_started(path.c_str(), 9), 0);
    vnet_lan_lobby_room now;
    ASSERT_EQ(vnet_lan_lobby_read(path.c_str(), nullptr, nullptr, &now), 0);
    EXPECT_EQ(now.started, 1);
    EXPECT_STREQ(now.guest_name, "Bo X");

    // Changing the host slot also withdraws the start: started was 1 after the call above and must
    // read 0 now. The sample room begins with slot 1, so 0 is a real change.
    ASSERT_EQ(vnet_lan_lobby_set_host_slot(path.c_str(), 0), 0);
    ASSERT_EQ(vnet_lan_lobby_read(path.c_str(), nullptr, nullptr, &now), 0);
    EXPECT_EQ(now.started, 0);
    EXPECT_EQ(now.host_slot, 0);
    ASSERT_EQ(vnet_lan_lobby_set_host_slot(path.c_str(), 1), 0);
    ASSERT_EQ(vnet_lan_lobby_read(path.c_str(), nullptr, nullptr, &now), 0);
    EXPECT_EQ(now.host_slot, 1);

    ASSERT_EQ(vnet_lan_lobby_kick(path.c_str()), 0);
    ASSERT_EQ(vnet_lan_lobby_read(path.c_str(), nullptr, nullptr, &now), 0);
    EXPECT_STREQ(now.guest_name, "");
    EXPECT_STREQ(now.mod_set, room.mod_set) << "a rewrite keeps every other field";

    // A password room: the seat is taken only with the password; a seated room refuses even it.
    snprintf(room.password, sizeof room.password, "hunter2");
    // Publishing replaces the whole file from the local record, so the password is added and the
    // seat is empty again.
    ASSERT_EQ(vnet_lan_lobby_publish(path.c_str(), &room), 0);
    // Empty strings for game and version switch off those checks, as null does for a read. The -3
    // therefore comes from the missing password alone.
    EXPECT_EQ(vnet_lan_lobby_join(path.c_str(), "", "", "", "Bo", nullptr), -3);
    // An empty guest name still takes the seat, under the name "Player".
    EXPECT_EQ(vnet_lan_lobby_join(path.c_str(), "", "", "hunter2", "", &out), 0);
    EXPECT_STREQ(out.guest_name, "Player");
    EXPECT_EQ(vnet_lan_lobby_join(path.c_str(), "", "", "hunter2", "Cy", nullptr), -2);
    // With 0 the guest's seat is freed and the room stays open, so the next join succeeds. With 1,
    // further down, the room file itself is removed.
    ASSERT_EQ(vnet_lan_lobby_leave(path.c_str(), 0), 0);
    EXPECT_EQ(vnet_lan_lobby_join(path.c_str(), "", "", "hunter2", "Cy", &out), 0);

    ASSERT_EQ(vnet_lan_lobby_leave(path.c_str(), 1), 0);
    EXPECT_EQ(access(path.c_str(), F_OK), -1);
    EXPECT_EQ(vnet_lan_lobby_leave(path.c_str(), 1), -1);
    EXPECT_EQ(vnet_lan_lobby_kick(path.c_str()), -1);
    EXPECT_EQ(vnet_lan_lobby_set_started(path.c_str(), 1), -1);
    EXPECT_EQ(access(path.c_str(), F_OK), -1) << "a change of a missing room creates nothing";
}

// Two records that differ in every line; a read that mixes them or sees half a file fails.
vnet_lan_lobby_room stress_room(int n)
{
    vnet_lan_lobby_room r = sample_room();
    // Neighbouring numbers get different letters, so consecutive records differ throughout: 2
    // gives "A-title-2" and 400 times 'A', 3 gives "B-title-3" and 400 times 'B'.
    const char tag = (n & 1) ? 'B' : 'A';
    snprintf(r.title, sizeof r.title, "%c-title-%d", tag, n);
    snprintf(r.host_name, sizeof r.host_name, "%c-host-%d", tag, n);
    snprintf(r.guest_name, sizeof r.guest_name, "%c-guest-%d", tag, n);
    r.session_id = (uint32_t)n;
    memset(r.mod_set, tag, 400);
    r.mod_set[400] = 0;
    return r;
}

// The session id carries the number the record was built from, so the expected record can be
// rebuilt from the read one alone. A title from rewrite 7 beside session id 8 fails the
// comparison.
bool consistent(const vnet_lan_lobby_room &r)
{
    int n = (int)r.session_id;
    vnet_lan_lobby_room want = stress_room(n);
    return !strcmp(r.title, want.title) && !strcmp(r.host_name, want.host_name) &&
           !strcmp(r.guest_name, want.guest_name) && !strcmp(r.mod_set, want.mod_set);
}

TEST(LanLobby, RewritesNeverShowATornOrMixedRoomToAPollingProcess)
{
    TempDir dir;
    const std::string path = dir.file();
    vnet_lan_lobby_room first = stress_room(0);
    // Published before the fork, so that the child's first read already finds a room.
    ASSERT_EQ(vnet_lan_lobby_publish(path.c_str(), &first), 0);
    int stop[2], report[2];
    ASSERT_EQ(pipe(stop), 0);
    ASSERT_EQ(pipe(report), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child must drop its own copy of the write end, or it could never see end of file
        // when the parent closes its end.
        close(stop[1]);
        close(report[0]);
        fcntl(stop[0], F_SETFL, O_NONBLOCK);
        long counts[2] = {0, 0}; // reads, bad reads
        // The bound ends the child even if no stop signal arrives.
        for (long i = 0; i < 5000000; i++) {
            vnet_lan_lobby_room r;
            counts[0]++;
            if (vnet_lan_lobby_read(path.c_str(), "Zorvan 4", "1.2.0", &r) != 0 || !consistent(r))
                counts[1]++;
            char c;
            // With the pipe non-blocking, read gives -1 while nothing has come, 1 for the stop
            // byte and 0 at end of file. Looking only on every sixteenth pass keeps most of the
            // time on reading the room.
            if ((i & 15) == 0 && read(stop[0], &c, 1) != -1)
                break; // the stop byte or the writer's end
        }
        (void)!write(report[1], counts, sizeof counts);
        _exit(0);
    }
    close(stop[0]);
    // Without this, a child that died before reporting would leave the parent waiting forever on
    // its own open write end.
    close(report[1]);
    int failed_writes = 0;
    const int rewrites = 10000;
    for (int i = 1; i <= rewrites; i++) {
        vnet_lan_lobby_room r = stress_room(i);
        if (vnet_lan_lobby_publish(path.c_str(), &r) != 0)
            failed_writes++;
    }
    (void)!write(stop[1], "x", 1);
    close(stop[1]);
    long counts[2] = {0, 0};
    // Blocks until the child has left its loop, so the counts are final.
    ASSERT_EQ(read(report[0], counts, sizeof counts), (ssize_t)sizeof counts);
    int status = 0;
    waitpid(child, &status, 0);
    close(report[0]);
    EXPECT_EQ(failed_writes, 0);
    EXPECT_GT(counts[0], 0);
    EXPECT_EQ(counts[1], 0) << "torn or mixed reads";
    printf("STRESS rewrites=%d reads=%ld torn=%ld\n", rewrites, counts[0], counts[1]);
}

// Both children join at nearly the same moment. One must get 0 and the other -2, and the file must
// name the one that was told 0. The round is repeated because a single one may not overlap closely
// enough to show a fault.
TEST(LanLobby, TwoGuestsRacingForTheSeatLeaveExactlyOneSeated)
{
    TempDir dir;
    const std::string path = dir.file();
    for (int round = 0; round < 40; round++) {
        vnet_lan_lobby_room room = sample_room();
        ASSERT_EQ(vnet_lan_lobby_publish(path.c_str(), &room), 0);
        int go[2], results[2];
        ASSERT_EQ(pipe(go), 0);
        ASSERT_EQ(pipe(results), 0);
        pid_t kids[2];
        for (int k = 0; k < 2; k++) {
            kids[k] = fork();
            ASSERT_GE(kids[k], 0);
            if (kids[k] == 0) {
                // Each child closes its copy of the write end; otherwise its read on the pipe
                // below would never reach end of file.
                close(go[1]);
                char c;
                (void)!read(go[0], &c, 1);
                char name[16];
                snprintf(name, sizeof name, "guest%d", k);
                // The child's index travels with its result, because the reports can arrive in
                // either order. Two ints are far below the size up to which pipe writes are
                // atomic, so the reports can't interleave.
                int r[2] = {k, vnet_lan_lobby_join(path.c_str(), "Zorvan 4", "1.2.0", "", name, nullptr)};
                (void)!write(results[1], r, sizeof r);
                _exit(0);
            }
        }
        close(go[0]);
        close(go[1]); // both children wake at end of file together
        close(results[1]);
        int seated = -1, ok = 0, full = 0;
        for (int k = 0; k < 2; k++) {
            int r[2];
            ASSERT_EQ(read(results[0], r, sizeof r), (ssize_t)sizeof r);
            if (r[1] == 0) {
                ok++;
                seated = r[0];
            } else if (r[1] == -2) {
                full++;
            }
        }
        close(results[0]);
        for (pid_t kid : kids)
            waitpid(kid, nullptr, 0);
        // Any result other than 0 or -2 was counted in neither total, so it fails these checks
        // too.
        ASSERT_EQ(ok, 1) << "round " << round;
        ASSERT_EQ(full, 1) << "round " << round;
        vnet_lan_lobby_room now;
        ASSERT_EQ(vnet_lan_lobby_read(path.c_str(), nullptr, nullptr, &now), 0);
        EXPECT_EQ(std::string(now.guest_name), "guest" + std::to_string(seated));
    }
}

// The owner lock: a room whose owner (here a child process) lives is kept; once the owner is
// gone (killed) the room is removed; a file nobody ever owned is removed too; a room being
// written (its file lock held) is kept without waiting.
TEST(LanLobby, ARoomIsRemovedOnlyOnceItsOwnerHasEnded)
{
    TempDir dir;
    const std::string path = dir.file();
    // The check answers 1 when it removed a room, 0 when it kept one or found none, and -1 for a
    // null path.
    EXPECT_EQ(vnet_lan_lobby_drop_ownerless(path.c_str()), 0) << "no file";
    EXPECT_EQ(vnet_lan_lobby_drop_ownerless(nullptr), -1);
    vnet_lan_lobby_room room = sample_room();
    ASSERT_EQ(vnet_lan_lobby_publish(path.c_str(), &room), 0);
    EXPECT_EQ(vnet_lan_lobby_drop_ownerless(path.c_str()), 1) << "a file no process owns";
    EXPECT_NE(access(path.c_str(), F_OK), 0);

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t owner = fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        close(ready[0]);
        // Ownership is taken before publishing, so the room is never visible without an owner. The
        // descriptor stays open on purpose, since the claim has to last as long as this process.
        int fd = vnet_lan_lobby_own(path.c_str());
        int ok = fd >= 0 && vnet_lan_lobby_publish(path.c_str(), &room) == 0;
        (void)!write(ready[1], &ok, sizeof ok);
        for (;;)
            pause();
    }
    close(ready[1]);
    int ok = 0;
    // Waits until the child has claimed and published; checking sooner could find no room at all.
    ASSERT_EQ(read(ready[0], &ok, sizeof ok), (ssize_t)sizeof ok);
    close(ready[0]);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(vnet_lan_lobby_drop_ownerless(path.c_str()), 0) << "the owner lives";
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
    EXPECT_LT(vnet_lan_lobby_own(path.c_str()), 0) << "two owners";
    kill(owner, SIGKILL);
    // Waiting for the child makes sure it has really ended and its locks are released before the
    // next checks.
    waitpid(owner, nullptr, 0);

    // A writer at work holds the file's lock: the check does not wait and keeps the room.
    int writing = open((path + ".lock").c_str(), O_RDWR);
    // Opened without O_CREAT, so this also shows that the lock file still exists after the owner's
    // death.
    ASSERT_GE(writing, 0);
    // flock belongs to the open file description, so this lock also stands against a separate open
    // of the same file within this process.
    ASSERT_EQ(flock(writing, LOCK_EX), 0);
    // The owner is already dead, so only the held lock can explain the 0. Once the close below
    // releases it, the same call removes the room.
    EXPECT_EQ(vnet_lan_lobby_drop_ownerless(path.c_str()), 0);
    close(writing);
    EXPECT_EQ(vnet_lan_lobby_drop_ownerless(path.c_str()), 1) << "the owner was killed";
    EXPECT_NE(access(path.c_str(), F_OK), 0);

    // This process owns a room: it is kept until the owner lets it go.
    int mine = vnet_lan_lobby_own(path.c_str());
    ASSERT_GE(mine, 0);
    ASSERT_EQ(vnet_lan_lobby_publish(path.c_str(), &room), 0);
    EXPECT_EQ(vnet_lan_lobby_drop_ownerless(path.c_str()), 0);
    // Giving up ownership leaves the file in place; the next check is what removes it.
    vnet_lan_lobby_disown(mine);
    EXPECT_EQ(vnet_lan_lobby_drop_ownerless(path.c_str()), 1);
}

} // namespace
