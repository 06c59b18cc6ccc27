// Hash primitives of the lobby library against published vectors and, over random inputs,
// against OpenSSL as an independent implementation; and the browser opener's URL rules.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "net/lobby/vnet_open_url.h"
#include "net/lobby/vnet_sha1.h"
#include "net/lobby/vnet_sha256.h"
#include "platform/pl_digest.h"

namespace {

// Two digits per byte and one place for the terminator: 32 bytes need 65 characters. The result is
// read back as a C string, so the terminator sets its length.
std::string hex(const uint8_t *p, size_t n)
{
    std::vector<char> out(2 * n + 1);
    pl_hex_lower(p, n, out.data());
    return out.data();
}

std::string sha1_hex(const std::string &s)
{
    uint8_t d[20];
    vnet_sha1(s.data(), s.size(), d);
    return hex(d, 20);
}

std::string sha256_hex(const std::string &s)
{
    uint8_t d[32];
    vnet_sha256_compute(s.data(), s.size(), d);
    return hex(d, 32);
}

// Feeds the same input one byte at a time. The context then has to collect partial blocks across
// calls, a path that the one-shot function need not take, and the result must be the same.
std::string sha256_bytewise_hex(const std::string &s)
{
    vnet_sha256_ctx c;
    vnet_sha256_init(&c);
    for (char ch : s)
        vnet_sha256_update(&c, &ch, 1);
    uint8_t d[32];
    vnet_sha256_final(&c, d);
    return hex(d, 32);
}

// The buffer holds 64 bytes, the longest digest EVP gives, and n receives the real length: 20 for
// SHA-1 and 32 for SHA-256.
std::string ossl_digest(const EVP_MD *md, const std::string &s)
{
    uint8_t d[64];
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), d, &n, md, nullptr);
    return hex(d, n);
}

// Key and message go in with their lengths here, whereas hmac_hex passes C strings. The two agree
// only for inputs without a NUL byte.
std::string ossl_hmac(const std::string &key, const std::string &msg)
{
    uint8_t d[32];
    unsigned int n = 0;
    HMAC(EVP_sha256(), key.data(), (int)key.size(), (const uint8_t *)msg.data(), msg.size(), d, &n);
    return hex(d, n);
}

// The function writes 64 hex digits and a terminator, which fills out exactly. Both inputs end at
// their first NUL, so test data must not contain one.
std::string hmac_hex(const std::string &key, const std::string &msg)
{
    char out[65];
    hmac_sha256_hex(key.c_str(), msg.c_str(), out);
    return out;
}

} // namespace

TEST(LobbyHash, FipsVectors)
{
    // 56 characters are 448 bits, the shortest length whose padding no longer fits into the same
    // block.
    const std::string abc448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha1_hex(abc448), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex(abc448), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(sha256_bytewise_hex(abc448), sha256_hex(abc448));
    // The padding edges: 55 bytes fit one block, 56 need a second; 63, 64 and 65 around a block.
    for (size_t n : {55u, 56u, 63u, 64u, 65u}) {
        // Padding adds one marker byte and an 8-byte length: 55 + 9 = 64 just fills a block, while
        // 56 + 9 = 65 runs over into the next.
        std::string s(n, 'a');
        EXPECT_EQ(sha256_hex(s), ossl_digest(EVP_sha256(), s)) << n;
        EXPECT_EQ(sha256_bytewise_hex(s), ossl_digest(EVP_sha256(), s)) << n;
        EXPECT_EQ(sha1_hex(s), ossl_digest(EVP_sha1(), s)) << n;
    }
}

TEST(LobbyHash, Rfc4231Hmac)
{
    struct Case {
        std::string key, msg, mac;
    };
    // 131 bytes is longer than SHA-256's 64-byte block, so HMAC has to replace this key by its
    // digest first.
    const std::string big_key(131, '\xaa');
    // The first four rows hold the key, message and digest of known HMAC vectors; the last two sit
    // on either side of the point where a key starts to be hashed. No key or message contains a
    // NUL, because hmac_hex would cut it there.
    const Case cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {big_key, "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {big_key,
         "This is a test using a larger than block-size key and a larger than block-size data. "
         "The key needs to be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
        // A 64-byte key is used as it stands, a 65-byte one is hashed first (Python's hmac).
        {std::string(64, 'k'), "m", "3b7a8d453e76edb519238a515105a57508d0f169f480ebeee120a9e7803289fa"},
        {std::string(65, 'k'), "m", "c2d7d4c2256ddb097409ec0c67e1d58fa1a007fc6932cac0d892a525d08af7cc"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hmac_hex(c.key, c.msg), c.mac) << c.msg;
}

TEST(LobbyHash, DifferentialAgainstOpenSsl)
{
    // The fixed seed makes a run repeatable, so the input number in a failure message leads back
    // to the same data with the same standard library.
    std::mt19937 rng(20261217);
    std::uniform_int_distribution<int> byte(1, 255); // no NUL: the HMAC takes texts
    std::uniform_int_distribution<size_t> size(0, 10000);
    const size_t fixed[] = {55, 56, 63, 64, 65};
    int runs = 0;
    for (int i = 0; i < 10000; ++i) {
        // The first five inputs take the padding edge lengths, which random sizes up to 10000
        // would seldom hit; the rest are random and may be empty.
        size_t n = i < 5 ? fixed[i] : size(rng);
        std::string s(n, '\0');
        for (char &ch : s)
            ch = (char)byte(rng);
        // The key is the start of the message, with a length that cycles from 0 to 129 and so
        // passes the 64-byte block size on both sides. substr stops at the end of a shorter
        // message: for i = 100 and 40 bytes of text the key has 40.
        std::string key = s.substr(0, (size_t)i % 130);
        // ASSERT ends the test at the first difference, which keeps one wrong digest from filling
        // the log with thousands of failures.
        ASSERT_EQ(sha256_hex(s), ossl_digest(EVP_sha256(), s)) << "input " << i;
        ASSERT_EQ(sha1_hex(s), ossl_digest(EVP_sha1(), s)) << "input " << i;
        ASSERT_EQ(hmac_hex(key, s), ossl_hmac(key, s)) << "input " << i;
        ASSERT_EQ(sha256_bytewise_hex(s), ossl_digest(EVP_sha256(), s)) << "input " << i;
        ++runs;
    }
    printf("differential inputs: %d\n", runs);
    EXPECT_EQ(runs, 10000);
}

TEST(LobbyOpenUrl, OnlyHttpAddressesReachThePlatform)
{
    // Static so that the hook, a function pointer without captures, can reach it. It is cleared
    // because it would keep its entries when the test is repeated.
    static std::vector<std::string> seen;
    seen.clear();
    // Takes the place of the platform's opener, so no browser starts. Its return value of 1 is
    // what vnet_open_url passes back as success.
    vnet_open_url_set_hook(
        [](const char *url, void *) {
            seen.push_back(url);
            return 1;
        },
        nullptr);
    struct Case {
        const char *url;
        int result;
    };
    const Case cases[] = {
        {"https://example.invalid/consent?code=ab&x=$(rm -rf ~)", 1},
        {"http://127.0.0.1:8765/auth/consent?code=1", 1},
        {"HTTPS://example.invalid/", 0},
        {"Http://example.invalid/", 0},
        {"file:///etc/passwd", 0},
        {"mailto:someone@example.invalid", 0},
        {"javascript:alert(1)", 0},
        {" https://example.invalid/", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(vnet_open_url(c.url), c.result) << (c.url ? c.url : "(null)");
    // Exactly the two accepted addresses reached the hook. This is an ASSERT because seen[0] below
    // must exist.
    ASSERT_EQ(seen.size(), 2u);
    // The text reaches the platform unchanged, as one argument.
    EXPECT_EQ(seen[0], "https://example.invalid/consent?code=ab&x=$(rm -rf ~)");
    // Now the platform reports a failed launch. The call returns 0 and prints the address, so the
    // user can still open it by hand.
    vnet_open_url_set_hook([](const char *, void *) { return 0; }, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vnet_open_url("https://example.invalid/x"), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("could not launch a browser; visit:\n  https://example.invalid/x\n"), std::string::npos);
    // A sign-in address's one-time code stays out of the log.
    testing::internal::CaptureStderr();
    // For this address the log stops before the "?" and a note stands in for the rest.
    EXPECT_EQ(vnet_open_url("http://127.0.0.1:8765/auth/consent?code=SECRETCODE1"), 0);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("could not launch a browser; visit:\n  http://127.0.0.1:8765/auth/consent (the rest of the "
                       "address is shown in the launcher)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("SECRETCODE1"), std::string::npos) << err;
    // Without this the recording hook's successor would answer for the next test too, which needs
    // the real platform code.
    vnet_open_url_set_hook(nullptr, nullptr);
}

TEST(LobbyOpenUrl, PlatformPassesTheUrlAsOneArgumentWithoutAShell)
{
    // A stand-in xdg-open, first on PATH, records how many arguments it got and the first.
    char dir_template[] = "/tmp/vnet_open_url_XXXXXX";
    // mkdtemp replaces the X letters in place, so the template must be a writable array and not a
    // string literal.
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    std::string dir = dir_template;
    std::string record = dir + "/argv.txt";
    std::string script = dir + "/xdg-open";
    FILE *f = fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The script writes to a .tmp file and then renames it, so the polling loop sees either no
    // record or a whole one. In this format string %%s becomes the %s of the script's own printf.
    fprintf(f, "#!/bin/sh\nprintf '%%s\\n%%s\\n' \"$#\" \"$1\" > '%s.tmp' && mv '%s.tmp' '%s'\n", record.c_str(),
            record.c_str(), record.c_str());
    fclose(f);
    chmod(script.c_str(), 0755);
    // The value is copied before setenv runs, since the pointer from getenv may no longer be valid
    // afterwards.
    const char *old_path = getenv("PATH");
    std::string saved = old_path ? old_path : "";
    setenv("PATH", (dir + ":" + saved).c_str(), 1);
    // The space, ";", "&" and "$(...)" would each mean something to a shell. If one read this
    // text, a touch command would leave pwned or pwned2 in the directory.
    const std::string url = "https://example.invalid/a b;touch " + dir + "/pwned&$(touch " + dir + "/pwned2)";
    EXPECT_EQ(vnet_open_url(url.c_str()), 1);
    setenv("PATH", saved.c_str(), 1);
    std::string got;
    for (int i = 0; i < 500 && got.empty(); ++i) { // up to 5 s for the child to write
        if (FILE *r = fopen(record.c_str(), "r")) {
            char line[1024];
            while (fgets(line, sizeof line, r))
                got += line;
            fclose(r);
        }
        if (got.empty())
            usleep(10000);
    }
    // The 1 shows that the address was not split at its space, and the second line that it arrived
    // unchanged.
    EXPECT_EQ(got, "1\n" + url + "\n");
    // Neither file may exist: no part of the address was run as a command.
    EXPECT_NE(access((dir + "/pwned").c_str(), F_OK), 0);
    EXPECT_NE(access((dir + "/pwned2").c_str(), F_OK), 0);
    // rmdir removes empty directories only, so the record and the script have to go first.
    unlink(record.c_str());
    unlink(script.c_str());
    rmdir(dir.c_str());
}
