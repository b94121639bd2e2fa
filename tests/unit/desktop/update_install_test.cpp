#include "desktop/update_install.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using varnel::test_support::names_in;
using varnel::test_support::read_text;
using varnel::test_support::TempDir;
using varnel::test_support::write_text;

const std::vector<std::string> kPrograms = {"varnel_app", "varnel"};

// A package made by tar itself from files named in `files` (name, content).
std::vector<std::uint8_t> make_tar(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& files) {
  const fs::path src = dir.path() / "src";
  fs::create_directories(src);
  std::string names;
  for (const auto& [name, content] : files) {
    fs::create_directories((src / name).parent_path());
    write_text(src / name, content);
    names += " '" + name + "'";
  }
  const fs::path tar = dir.path() / "package.tar";
  const std::string command = "tar --format=ustar -C '" + src.string() + "' -cf '" + tar.string() + "'" + names;
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(tar, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(UpdatePackage, ReadsBothProgramsInOrder) {
  TempDir dir;
  const auto tar = make_tar(dir, {{"varnel", "cli v2"}, {"varnel_app", std::string(1500, 'g')}});
  auto files = desktop::read_update_package(tar, kPrograms);
  ASSERT_TRUE(files) << files.error();
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].name, "varnel_app");
  EXPECT_EQ((*files)[0].data.size(), 1500u);
  EXPECT_EQ(std::string((*files)[1].data.begin(), (*files)[1].data.end()), "cli v2");
}

TEST(UpdatePackage, RefusesMissingExtraNestedAndTruncatedEntries) {
  TempDir dir;
  EXPECT_FALSE(desktop::read_update_package(make_tar(dir, {{"varnel_app", "a"}}), kPrograms));
  TempDir extra;
  EXPECT_FALSE(desktop::read_update_package(make_tar(extra, {{"varnel_app", "a"}, {"varnel", "b"}, {"evil.sh", "c"}}),
                                            kPrograms));
  TempDir nested;
  EXPECT_FALSE(desktop::read_update_package(make_tar(nested, {{"bin/varnel_app", "a"}, {"varnel", "b"}}), kPrograms));
  TempDir cut;
  auto tar = make_tar(cut, {{"varnel_app", std::string(2000, 'a')}, {"varnel", "b"}});
  tar.resize(1024);
  EXPECT_FALSE(desktop::read_update_package(tar, kPrograms));
  EXPECT_FALSE(desktop::read_update_package(std::vector<std::uint8_t>(100, 7), kPrograms));
}

std::vector<desktop::PackageFile> new_programs() {
  return {{"varnel_app", {'n', 'e', 'w', 'A'}}, {"varnel", {'n', 'e', 'w', 'C'}}};
}

TEST(InstallPrograms, ReplacesBothProgramsAsExecutablesAndLeavesNoTemporaryFile) {
  TempDir dir;
  write_text(dir.path() / "varnel_app", "old app");
  write_text(dir.path() / "varnel", "old cli");
  ASSERT_TRUE(desktop::install_programs(dir.path().string(), new_programs()));
  EXPECT_EQ(read_text(dir.path() / "varnel_app"), "newA");
  EXPECT_EQ(read_text(dir.path() / "varnel"), "newC");
  EXPECT_EQ(::access((dir.path() / "varnel_app").c_str(), X_OK), 0);
  EXPECT_EQ(::access((dir.path() / "varnel").c_str(), X_OK), 0);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"varnel", "varnel_app"}));
}

TEST(InstallPrograms, AMissingFolderFails) {
  TempDir dir;
  EXPECT_FALSE(desktop::install_programs((dir.path() / "gone").string(), new_programs()));
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(InstallPrograms, AnUnwritableFolderFailsAndChangesNothing) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  TempDir dir;
  write_text(dir.path() / "varnel_app", "old app");
  write_text(dir.path() / "varnel", "old cli");
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  const auto status = desktop::install_programs(dir.path().string(), new_programs());
  fs::permissions(dir.path(), fs::perms::owner_all);
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().find("cannot create"), std::string::npos) << status.error();
  EXPECT_EQ(read_text(dir.path() / "varnel_app"), "old app");
  EXPECT_EQ(read_text(dir.path() / "varnel"), "old cli");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"varnel", "varnel_app"}));
}

}  // namespace
