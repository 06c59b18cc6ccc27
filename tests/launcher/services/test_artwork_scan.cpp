// Cover artwork: ranking names and scanning a disc's folder over temporary trees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/screens/library/launcher_artwork.h"
#include "services/services_fixture.h"

namespace {

using namespace services_test;
namespace fs = std::filesystem;

// Keeps the order and drops the folders, so a test can compare a scan with a plain list of names.
std::vector<std::string> names_of(const std::vector<fs::path> &paths) {
  std::vector<std::string> out;
  for (const fs::path &p : paths) out.push_back(p.filename().string());
  return out;
}

TEST(LauncherArtwork, RankByName) {
  // Rank 0 is front, 1 back, 2 disc and 3 anything else, in any letter case. The lowest match
  // wins: "x_front_back.jpg" is 0 and "discback.png" is 1. Only the file name counts, so
  // "/a/front/", which has none, is 3.
  struct Case {
    const char *path;
    int rank;
  };
  const Case cases[] = {
      {"/a/FRONT.png", 0}, {"x_front_back.jpg", 0}, {"Back.JPG", 1},  {"cdisc.tga", 2},
      {"discback.png", 1}, {"art1.png", 3},         {"/a/front/", 3}, {"", 3},
  };
  for (const Case &c : cases) EXPECT_EQ(launcher_artwork::rank(c.path), c.rank) << c.path;
}

TEST(LauncherArtwork, ScanOrdersFrontBackDiscOther) {
  TempDir dir;
  ASSERT_TRUE(make_dir(dir.file("SLUS-00594")));
  // Written in mixed order, so the expected list must come from sorting: by rank first, then by
  // name among the three fronts.
  for (const char *name : {"art1.png", "disc.tga", "front.png", "Back.JPG", "b-front.png", "a-front.png"})
    write_text(dir.file("SLUS-00594/") + name, "p");
  std::vector<fs::path> found = launcher_artwork::scan(dir.path, "SLUS-00594");
  EXPECT_EQ(names_of(found),
            (std::vector<std::string>{"a-front.png", "b-front.png", "front.png", "Back.JPG", "disc.tga", "art1.png"}));
  for (const fs::path &p : found) EXPECT_EQ(p.parent_path().string(), dir.file("SLUS-00594"));
  // A relative root is made absolute and normalised.
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  std::vector<fs::path> relative = launcher_artwork::scan("./x/..", "SLUS-00594");
  // Goes back before the results are compared, so a failed check can't leave later tests in the
  // temporary folder. The "x" in the root never existed, so "./x/.." has to be resolved from its
  // text.
  ASSERT_EQ(chdir(old), 0);
  ASSERT_EQ(relative.size(), found.size());
  EXPECT_EQ(relative[0], found[0]);
}

TEST(LauncherArtwork, FolderNamesThatCouldLeaveTheRootGiveNothing) {
  TempDir dir;
  ASSERT_TRUE(make_dir(dir.file("root")));
  std::string long_name(65, 'a');
  // Folders such as ".hidden", "a/b", the 65-letter name and the outside "x" really exist and hold
  // a picture. An empty scan for them therefore comes from refusing the name. Parents come before
  // children because make_dir creates one level.
  for (const std::string &folder :
       {std::string("root/.hidden"), std::string("root/a"), std::string("root/a/b"), std::string("x"),
        "root/" + long_name, std::string("root/abc.def_1"), "root/" + std::string(64, 'b')}) {
    ASSERT_TRUE(make_dir(dir.file(folder.c_str()))) << folder;
    write_text(dir.file((folder + "/front.png").c_str()), "p");
  }
  std::string root = dir.file("root");
  for (const std::string &name : {std::string(""), std::string(".hidden"), std::string("a/b"), std::string("../x"),
                                  long_name, std::string("a b"), std::string("\xC3\xA9"), std::string("/tmp")})
    EXPECT_TRUE(launcher_artwork::scan(root, name).empty()) << name;
  EXPECT_EQ(launcher_artwork::scan(root, "abc.def_1").size(), 1u);
  // 64 characters is the longest name accepted, and 65 is refused above.
  EXPECT_EQ(launcher_artwork::scan(root, std::string(64, 'b')).size(), 1u);
  EXPECT_EQ(launcher_artwork::scan(root, "a").size(), 1u);
}

TEST(LauncherArtwork, LeavesOutLargeFilesFoldersLinksAndOtherTypes) {
  TempDir dir;
  std::string f = dir.file("SCES-1");
  ASSERT_TRUE(make_dir(f));
  write_text(f + "/front.png", "p");
  ASSERT_TRUE(sparse_file(f + "/huge-back.png", 40l * 1024 * 1024));
  // 32 * 1024 * 1024 bytes is still accepted, while the 40 MiB file is left out.
  ASSERT_TRUE(sparse_file(f + "/edge-back.png", 32l * 1024 * 1024));  // exactly the limit
  ASSERT_TRUE(make_dir(f + "/sub.png"));
  // A link is left out even though its target is a picture that is listed itself.
  ASSERT_EQ(symlink((f + "/front.png").c_str(), (f + "/link-front.png").c_str()), 0);
  ASSERT_EQ(symlink((f + "/gone.png").c_str(), (f + "/dangling.png").c_str()), 0);
  ASSERT_EQ(mkfifo((f + "/pipe.png").c_str(), 0644), 0);
  write_text(f + "/cover.gif", "g");
  write_text(f + "/noext", "n");
  write_text(f + "/disc.JPEG", "j");
  EXPECT_EQ(names_of(launcher_artwork::scan(dir.path, "SCES-1")),
            (std::vector<std::string>{"front.png", "edge-back.png", "disc.JPEG"}));
}

TEST(LauncherArtwork, MissingOrUnreadableFolderGivesNothing) {
  TempDir dir;
  EXPECT_TRUE(launcher_artwork::scan(dir.path, "NOPE-1").empty());
  EXPECT_TRUE(launcher_artwork::scan(dir.file("missing-root"), "NOPE-1").empty());
  write_text(dir.file("FILE-1"), "not a folder");
  EXPECT_TRUE(launcher_artwork::scan(dir.path, "FILE-1").empty());
  // Root can read a folder with mode 0, so the last check would fail for it.
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not hold for root";
  ASSERT_TRUE(make_dir(dir.file("LOCK-1")));
  write_text(dir.file("LOCK-1/front.png"), "p");
  chmod(dir.file("LOCK-1").c_str(), 0);
  EXPECT_TRUE(launcher_artwork::scan(dir.path, "LOCK-1").empty());
  // Gives access back so that the folder's content can be removed afterwards.
  chmod(dir.file("LOCK-1").c_str(), 0755);
}

}  // namespace
