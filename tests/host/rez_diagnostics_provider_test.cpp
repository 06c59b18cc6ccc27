// The diagnostics wrapper of the launcher's mod provider: which slots it replaces, that the
// wrapped calls reach the provider with their answers, and the lines they leave in the log.
#include "host/rez_diagnostics_provider.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "diagnostics/rez_diagnostics.h"

namespace {

struct Provider {
    VorelLauncherCModProvider table{};
    int commit_answer = 1;
    int enable_answer = 1;
    std::string last_enable;
    Provider()
    {
        table.user = this;
        // Lambdas without captures convert to the table's plain function pointers, so their state
        // has to come in through u.
        table.commit = [](void *u, const char *) { return self(u)->commit_answer; };
        table.error = [](void *) { return "bad pak"; };
        table.feature_enable = [](void *u, const char *pkg, const char *feat, int on) {
            self(u)->last_enable = std::string(pkg) + "/" + feat + "=" + std::to_string(on);
            return self(u)->enable_answer;
        };
        table.feature_count = [](void *) { return 2; };
        table.feature_get = [](void *, int i, VorelLauncherCModFeature *row) {
            snprintf(row->package_id, sizeof row->package_id, "pkg%d", i);
            snprintf(row->package_version, sizeof row->package_version, "1.%d", i);
            snprintf(row->id, sizeof row->id, "feat%d", i);
            // Of the two rows only index 1 is enabled, so the log should name pkg1 with version
            // 1.1 and leave out pkg0.
            row->enabled = i == 1;
            return 1;
        };
    }
    static Provider *self(void *u) { return static_cast<Provider *>(u); }
};

std::string read_file(const std::string &path)
{
    std::string s;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            s.append(buf, n);
        fclose(f);
    }
    return s;
}

TEST(DiagnosticsProvider, WrapsCommitAndFeatureSwitches)
{
    EXPECT_EQ(rez_diagnostics_provider(nullptr), nullptr);
    // mkdtemp rewrites the X's in place, so this has to be a writable array.
    char dir[] = "/tmp/rez-provider-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    setenv("PELNOR_DIAGNOSTICS_DIR", dir, 1);
    // Remembers whether a log was open before, so that the end of the test closes only a log it
    // opened itself.
    bool was_open = rez_diagnostics_active();
    // The wrapped calls make the log follow the diagnostics feature: it is selected here.
    rez_diagnostics_set_feature_query([](const char *, const char *) { return 1; });
    ASSERT_TRUE(rez_diagnostics_enable());
    // Copied now, because the path reads as empty once the log is closed.
    std::string log = rez_diagnostics_log_path();

    Provider p;
    const VorelLauncherCModProvider *w = rez_diagnostics_provider(&p.table);
    ASSERT_NE(w, nullptr);
    EXPECT_NE(w, &p.table);
    EXPECT_EQ(w->user, p.table.user);
    EXPECT_EQ(w->feature_get, p.table.feature_get); // untouched slots are copied
    EXPECT_NE(w->commit, p.table.commit);
    EXPECT_NE(w->feature_enable, p.table.feature_enable);
    EXPECT_EQ(w->commit(w->user, "game.nes"), 1);
    // The wrapper made earlier must pass on the changed answer, and the failed commit brings the
    // provider's error text into the log.
    p.commit_answer = 0;
    EXPECT_EQ(w->commit(w->user, "game.nes"), 0);
    // 7 is neither 0 nor 1, so a wrapper that reduced the answer to yes or no would be caught
    // here.
    p.enable_answer = 7;
    EXPECT_EQ(w->feature_enable(w->user, "pkg1", "feat1", 1), 7);
    EXPECT_EQ(p.last_enable, "pkg1/feat1=1");

    std::string text = read_file(log);
    // The query is process-wide; clearing it keeps this test's lambda from steering tests that run
    // later in the same process.
    rez_diagnostics_set_feature_query(nullptr);
    if (!was_open)
        rez_diagnostics_disable();
    unsetenv("PELNOR_DIAGNOSTICS_DIR");
    EXPECT_NE(text.find("enabled mod package=pkg1 version=1.1 feature=feat1"), std::string::npos) << text;
    EXPECT_EQ(text.find("package=pkg0"), std::string::npos) << text;
    EXPECT_NE(text.find("PLAY: committing selected mods and verifying ROM"), std::string::npos) << text;
    // The newline right after the 1 shows that a successful commit adds no error text.
    EXPECT_NE(text.find("PLAY commit result=1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("PLAY commit result=0 error=bad pak"), std::string::npos) << text;
    EXPECT_NE(text.find("launcher feature package=pkg1 feature=feat1 enabled=1 result=7"), std::string::npos) << text;
    std::string rm = std::string("rm -rf '") + dir + "'";
    EXPECT_EQ(system(rm.c_str()), 0);

    // A provider without the two slots keeps them empty.
    VorelLauncherCModProvider bare{};
    const VorelLauncherCModProvider *wb = rez_diagnostics_provider(&bare);
    EXPECT_EQ(wb->commit, nullptr);
    EXPECT_EQ(wb->feature_enable, nullptr);
}

} // namespace
