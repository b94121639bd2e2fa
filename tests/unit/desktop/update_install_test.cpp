#include "desktop/update_install.h"

#include "support/killed_child.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

namespace {

namespace fs = std::filesystem;
using varnel::test_support::kill_child_at_random_moment;
using varnel::test_support::names_in;
using varnel::test_support::read_text;
using varnel::test_support::TempDir;
using varnel::test_support::write_text;

const std::vector<std::string> kFiles = {"bin/varnel_app", "bin/varnel", "lib/varnel/varnel_web_extension.so",
                                         "share/applications/com.varnel.app.desktop"};

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// A package made by tar itself from the folder `src`, archiving `members` (relative to it) as given.
std::vector<std::uint8_t> tar_of(const TempDir& dir, const fs::path& src, const std::string& members,
                                 const std::string& options = "") {
  const fs::path tar = dir.path() / "package.tar";
  const std::string command =
      "tar --format=ustar " + options + " -C " + quoted(src.string()) + " -cf " + quoted(tar.string()) + " " + members;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(tar, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lays out `files` (name relative to `root`, content) under `root`.
void lay_out(const fs::path& root, const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [name, content] : files) {
    fs::create_directories((root / name).parent_path());
    write_text(root / name, content);
  }
}

std::vector<std::pair<std::string, std::string>> version(const std::string& v) {
  return {{"bin/varnel_app", "app " + v},
          {"bin/varnel", "cli " + v},
          {"lib/varnel/varnel_web_extension.so", "extension " + v},
          {"share/applications/com.varnel.app.desktop", "entry " + v}};
}

TEST(UpdatePackage, ReadsNestedFilesInTheExpectedOrderWithTheirModes) {
  TempDir dir;
  lay_out(dir.path() / "v2", version("2"));
  fs::permissions(dir.path() / "v2/bin/varnel_app", fs::perms(0755));
  fs::permissions(dir.path() / "v2/share/applications/com.varnel.app.desktop", fs::perms(04777));
  // The whole tree as packaging makes it: "./" names and folder entries.
  auto files = desktop::read_update_package(tar_of(dir, dir.path() / "v2", "."), kFiles);
  ASSERT_TRUE(files) << files.error();
  ASSERT_EQ(files->size(), kFiles.size());
  for (std::size_t i = 0; i < kFiles.size(); ++i) EXPECT_EQ((*files)[i].name, kFiles[i]);
  EXPECT_EQ(std::string((*files)[2].data.begin(), (*files)[2].data.end()), "extension 2");
  EXPECT_EQ((*files)[0].mode, 0755u);
  EXPECT_EQ((*files)[3].mode, 0755u);  // set-user-id and write for others are cut off

  // A name longer than the 100 bytes of a header's name field travels in its prefix field.
  const std::string deep = "share/" + std::string(60, 'd') + "/" + std::string(60, 'e') + "/file";
  lay_out(dir.path() / "deep", {{deep, "deep"}});
  auto long_name = desktop::read_update_package(tar_of(dir, dir.path() / "deep", quoted(deep)), {deep});
  ASSERT_TRUE(long_name) << long_name.error();
  EXPECT_EQ((*long_name)[0].name, deep);
}

TEST(UpdatePackage, RefusesEntriesThatAreNotExactlyTheInstalledFiles) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> extra;  // laid out beside version 2
    std::string members;                                     // what tar archives
    std::string options;
    std::string error;  // what the refusal names
  };
  const std::string all = "bin lib share";
  const std::vector<Case> cases = {
      {"a file missing", {}, "bin lib", "", "\"share/applications/com.varnel.app.desktop\" is missing"},
      {"an extra file", {{"bin/evil.sh", "x"}}, all, "", "unexpected entry \"bin/evil.sh\""},
      {"a file under another folder",
       {{"varnel_app", "x"}},
       "varnel_app lib share bin/varnel",
       "",
       "unexpected entry \"varnel_app\""},
      {"a parent-folder name",
       {},
       all,
       "--transform='s|^bin/varnel$|bin/../../varnel|'",
       "unexpected entry \"bin/../../varnel\""},
      {"an absolute name", {}, all + " /etc/passwd", "--absolute-names", "unexpected entry \"/etc/passwd\""},
      {"a symbolic link", {}, all + " link", "", "unexpected entry \"link\""},
      {"a hard link", {}, all + " hard", "", "unexpected entry \"hard\""},
      {"a file twice", {}, all + " bin/varnel", "--hard-dereference", "\"bin/varnel\" appears twice"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path src = dir.path() / "src";
    lay_out(src, version("2"));
    lay_out(src, c.extra);
    fs::create_symlink("/etc/passwd", src / "link");
    fs::create_hard_link(src / "bin/varnel", src / "hard");
    const auto read = desktop::read_update_package(tar_of(dir, src, c.members, c.options), kFiles);
    ASSERT_FALSE(read) << c.name;
    EXPECT_NE(read.error().find(c.error), std::string::npos) << c.name << ": " << read.error();
  }
  TempDir cut;
  lay_out(cut.path() / "src", version(std::string(2000, '2')));
  auto tar = tar_of(cut, cut.path() / "src", "bin lib share");
  tar.resize(1024);
  EXPECT_FALSE(desktop::read_update_package(tar, kFiles));
  EXPECT_FALSE(desktop::read_update_package(std::vector<std::uint8_t>(100, 7), kFiles));
}

TEST(UpdatePackage, RelativePathsStayInsideThePrefix) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {"bin/varnel", "bin/varnel"},
      {"./bin/varnel", "bin/varnel"},
      {"a", "a"},
      {"", std::nullopt},
      {"/bin/varnel", std::nullopt},
      {"../varnel", std::nullopt},
      {"bin/../..", std::nullopt},
      {"bin//varnel", std::nullopt},
      {"bin/./varnel", std::nullopt},
      {"bin/", std::nullopt},
      {".", std::nullopt},
      {"./", std::nullopt},
  };
  for (const auto& [name, want] : rows) EXPECT_EQ(desktop::relative_package_path(name), want) << name;
}

std::vector<desktop::PackageFile> package(const std::string& v) {
  std::vector<desktop::PackageFile> out;
  for (const auto& [name, content] : version(v)) {
    out.push_back({name, {content.begin(), content.end()}, name.starts_with("bin/") ? 0755u : 0644u});
  }
  return out;
}

// Every file under `root` (relative name -> content), hidden ones included.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) out[fs::relative(entry.path(), root).string()] = read_text(entry.path());
  }
  return out;
}

std::map<std::string, std::string> as_tree(const std::vector<std::pair<std::string, std::string>>& files) {
  return {files.begin(), files.end()};
}

TEST(InstallFiles, ReplacesEveryInstalledFileAndLeavesNothingBehind) {
  TempDir dir;
  lay_out(dir.path(), version("1"));
  ASSERT_TRUE(desktop::install_files(dir.path().string(), package("2")));
  EXPECT_EQ(tree(dir.path()), as_tree(version("2")));
  EXPECT_EQ(::access((dir.path() / "bin/varnel_app").c_str(), X_OK), 0);
  EXPECT_EQ(fs::status(dir.path() / "share/applications/com.varnel.app.desktop").permissions(), fs::perms(0644));
}

TEST(InstallFiles, AFailingFileLeavesTheOldInstallWhole) {
  // Failures that hold for root too: a folder where a file belongs (early, in the middle, last), and a folder of
  // the install that is missing.
  const std::vector<std::pair<const char*, std::string>> in_the_way = {
      {"first file", "bin/varnel_app"},
      {"extension", "lib/varnel/varnel_web_extension.so"},
      {"last file", "share/applications/com.varnel.app.desktop"},
  };
  for (const auto& [label, target] : in_the_way) {
    TempDir dir;
    auto old = version("1");
    lay_out(dir.path(), old);
    fs::remove(dir.path() / target);
    fs::create_directories(dir.path() / target / "occupied");
    const auto status = desktop::install_files(dir.path().string(), package("2"));
    ASSERT_FALSE(status) << label;
    EXPECT_NE(status.error().find(target), std::string::npos) << status.error();
    std::map<std::string, std::string> want = as_tree(old);
    want.erase(target);
    EXPECT_EQ(tree(dir.path()), want) << label;
    EXPECT_TRUE(fs::is_directory(dir.path() / target / "occupied")) << label;
  }
  TempDir dir;
  lay_out(dir.path(), version("1"));
  fs::remove_all(dir.path() / "share");
  EXPECT_FALSE(desktop::install_files(dir.path().string(), package("2")));
  EXPECT_EQ(tree(dir.path()),
            (std::map<std::string, std::string>{{"bin/varnel_app", "app 1"},
                                                {"bin/varnel", "cli 1"},
                                                {"lib/varnel/varnel_web_extension.so", "extension 1"}}));
}

TEST(InstallFiles, AFolderLinkedOutOfThePrefixIsRefusedBeforeAnythingChanges) {
  TempDir dir;
  TempDir outside;
  lay_out(dir.path() / "prefix", version("1"));
  lay_out(outside.path(), {{"varnel_web_extension.so", "elsewhere"}});
  fs::remove_all(dir.path() / "prefix/lib/varnel");
  fs::create_directory_symlink(outside.path(), dir.path() / "prefix/lib/varnel");
  const auto status = desktop::install_files((dir.path() / "prefix").string(), package("2"));
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().find("outside"), std::string::npos) << status.error();
  EXPECT_EQ(read_text(outside.path() / "varnel_web_extension.so"), "elsewhere");
  EXPECT_EQ(names_in(outside.path()), (std::vector<std::string>{"varnel_web_extension.so"}));
  EXPECT_EQ(read_text(dir.path() / "prefix/bin/varnel_app"), "app 1");
  EXPECT_EQ(names_in(dir.path() / "prefix/bin"), (std::vector<std::string>{"varnel", "varnel_app"}));
}

TEST(InstallFiles, AnUnwritableFolderFailsAndChangesNothing) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder; the folder-in-the-way cases cover root";
  TempDir dir;
  lay_out(dir.path(), version("1"));
  fs::permissions(dir.path() / "share/applications", fs::perms::owner_read | fs::perms::owner_exec);
  const auto status = desktop::install_files(dir.path().string(), package("2"));
  fs::permissions(dir.path() / "share/applications", fs::perms::owner_all);
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().find("cannot create"), std::string::npos) << status.error();
  EXPECT_EQ(tree(dir.path()), as_tree(version("1")));
}

// Hidden files of the install (temporaries, backups, journals) anywhere under `root`.
std::vector<std::string> hidden_files(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().filename().string().starts_with(".")) out.push_back(fs::relative(entry.path(), root).string());
  }
  return out;
}

// A pid no process has: a child that has ended and been reaped.
pid_t gone_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// An install killed at a random moment (writing, moving files into place, clearing up) leaves the prefix holding one
// whole version once the next start has cleared up, and nothing else: no temporary, backup or journal.
TEST(InstallFiles, AnInstallKilledAtAnyMomentLeavesOneWholeVersionAndNothingElse) {
  TempDir dir;
  const std::string big(4 << 20, 'x');
  auto versioned = [&](const std::string& v) {
    std::vector<desktop::PackageFile> out = package(v);
    for (auto& file : out) file.data.insert(file.data.end(), big.begin(), big.end());
    return out;
  };
  const std::vector<desktop::PackageFile> one = versioned("1");
  const std::vector<desktop::PackageFile> two = versioned("2");
  lay_out(dir.path(), version("1"));
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(desktop::install_files(dir.path().string(), one));
  const auto install_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 12; ++round) {
    // Anywhere in the first two installs.
    ASSERT_TRUE(kill_child_at_random_moment(
        [&](int n) { (void)desktop::install_files(dir.path().string(), n % 2 == 0 ? two : one); },
        std::chrono::microseconds(2 * install_us + 1), random));

    desktop::clear_interrupted_installs(dir.path().string(), kFiles);
    EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{}) << "round " << round;
    const std::map<std::string, std::string> now = tree(dir.path());
    ASSERT_EQ(now.size(), kFiles.size()) << "round " << round;
    const std::string first = now.begin()->second.substr(0, now.begin()->second.size() - big.size());
    const std::string v = first.substr(first.rfind(' ') + 1);
    std::map<std::string, std::string> want = as_tree(version(v));
    for (auto& [name, content] : want) content += big;
    EXPECT_TRUE(now == want) << "round " << round << ": not one whole version";
  }
}

// The next start's clear-up, file by file: a half-moved install of a process that is gone is put back, a finished
// one keeps its new files; what a running process writes stays, and so do other hidden files.
TEST(InstallFiles, TheNextStartPutsBackAHalfMovedInstallAndClearsWhatTheDeadLeft) {
  const pid_t dead = gone_pid();
  const std::string pid = std::to_string(dead);
  const std::string live = std::to_string(::getppid());
  for (const bool half_moved : {true, false}) {
    TempDir dir;
    lay_out(dir.path(), version("2"));
    // The first two files were moved into place, their old ones kept; the third has a backup but was not moved.
    write_text(dir.path() / ("bin/.varnel_app.old-" + pid), "app 1");
    write_text(dir.path() / ("bin/.varnel.old-" + pid), "cli 1");
    write_text(dir.path() / "lib/varnel/varnel_web_extension.so", "extension 1");
    fs::create_hard_link(dir.path() / "lib/varnel/varnel_web_extension.so",
                         dir.path() / ("lib/varnel/.varnel_web_extension.so.old-" + pid));
    write_text(dir.path() / "share/applications/com.varnel.app.desktop", "entry 1");
    if (half_moved) write_text(dir.path() / (".update-" + pid + ".moving"), "");
    // An earlier version's staged file, one of a running install, and a file that is not the install's.
    write_text(dir.path() / ("bin/.varnel_app.update-" + pid), "staged");
    write_text(dir.path() / ("bin/.varnel.update-" + live), "being written");
    write_text(dir.path() / "bin/.keep", "mine");

    desktop::clear_interrupted_installs(dir.path().string(), kFiles);
    std::map<std::string, std::string> want = as_tree(version("1"));
    if (!half_moved) {
      want["bin/varnel_app"] = "app 2";
      want["bin/varnel"] = "cli 2";
    }
    want["bin/.varnel.update-" + live] = "being written";
    want["bin/.keep"] = "mine";
    EXPECT_EQ(tree(dir.path()), want) << (half_moved ? "half moved" : "moved");
  }
}

// A process may clear a folder more than once (an install started twice in its life): a writer killed in between
// leaves a temporary that the later pass still clears.
TEST(InstallFiles, EveryPassClearsTheTemporariesOfWritersKilledSinceTheLast) {
  TempDir dir;
  lay_out(dir.path(), version("1"));
  desktop::clear_interrupted_installs(dir.path().string(), kFiles);
  const fs::path left =
      dir.path() / ("share/applications/.com.varnel.app.desktop.update.tmp." + std::to_string(gone_pid()) + ".qcQkMW");
  write_text(left, "half written");
  desktop::clear_interrupted_installs(dir.path().string(), kFiles);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_EQ(tree(dir.path()), as_tree(version("1")));
}

}  // namespace
