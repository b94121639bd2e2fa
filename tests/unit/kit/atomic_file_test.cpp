// The whole-file writers: what a replacement keeps (the link, the mode), names at the file-name limit, names never
// taken from another file, and a file-size limit reported as an error.
#include "kit/atomic_file.h"

#include "support/killed_child.h"
#include "support/temp_dir.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace varnel::kit {
namespace {

namespace fs = std::filesystem;
using test_support::kill_child_at_random_moment;
using test_support::names_in;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

// Gives just the permission bits, so a regular file's 0100600 comes back as 0600. stat follows
// symlinks, so for a link this is the mode of its target. If stat fails, the zeroed struct makes
// the result 0 and the test goes on with a recorded failure.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// The umask can only be read by setting it, so this sets 022 and puts the old value back at once.
// The mask belongs to the whole process: a file created by another thread between the two calls
// would get the wrong mode, so call this only while no writer threads run.
mode_t umask_now() {
  const mode_t old = ::umask(022);
  ::umask(old);
  return old;
}

// Test names from the rows' names.
struct RowName {
  // A template because the parameter info type differs from suite to suite; it works for any row
  // with a `name`.
  template <class Info>
  std::string operator()(const Info& row) const {
    return row.param.name;
  }
};
// Joins the two names of a combined row, as in "write_output_file_new_file_gets_the_umask_mode".
// The parts must be letters, digits and underscores, and each pair unique, or gtest rejects the
// suite.
struct PairName {
  template <class Info>
  std::string operator()(const Info& row) const {
    return std::string(std::get<0>(row.param).name) + "_" + std::get<1>(row.param).name;
  }
};

using Writer = std::function<Status(const fs::path&, std::string_view)>;

struct WriterRow {
  const char* name;
  Writer write;
};

const WriterRow kReplacingWriters[] = {
    {"write_file_atomically", [](const fs::path& p, std::string_view c) { return write_file_atomically(p, c); }},
    {"write_output_file", [](const fs::path& p, std::string_view c) { return write_output_file(p, c); }},
    {"output_file_in_parts",
     [](const fs::path& p, std::string_view c) {
       OutputFile file(p);
       // Splits "new contents" into "new" and " contents", so the file is put together from more
       // than one part. Contents shorter than 3 bytes would make substr(3) throw.
       const std::string_view parts[] = {c.substr(0, 3), c.substr(3)};
       // A failed write returns its own error and commit is not reached.
       if (Status written = file.write(parts); !written) return written;
       return file.commit();
     }},
};

// What is there before the write, and what must hold after it: `setup` answers the path handed to the writer.
struct CaseRow {
  const char* name;
  std::function<fs::path(const fs::path& dir)> setup;
  // Gets the same folder as `setup` and the path `setup` returned, which may be a link rather than
  // the file that holds the contents.
  std::function<void(const fs::path& dir, const fs::path& written)> check;
};

// Linux file systems commonly allow 255 bytes in a name, which leaves 3 here: too few for a suffix
// such as ".tmp." and a process id.
const std::string kLongName = std::string(248, 'n') + ".png";  // 252 bytes: its temporary's name must be cut

const CaseRow kReplacingCases[] = {
    {"symlink_is_followed_and_stays",
     [](const fs::path& dir) {
       fs::create_directories(dir / "dotfiles");
       write_text(dir / "dotfiles" / "real.json", "old");
       fs::create_directories(dir / "app");
       // The relative target is resolved from the link's own folder, `app`, not from the current
       // directory, hence the "../".
       fs::create_symlink("../dotfiles/real.json", dir / "app" / "config.json");
       return dir / "app" / "config.json";
     },
     [](const fs::path& dir, const fs::path& written) {
       EXPECT_TRUE(fs::is_symlink(written));
       EXPECT_EQ(fs::read_symlink(written), "../dotfiles/real.json");
       EXPECT_EQ(read_text(dir / "dotfiles" / "real.json"), "new contents");
       // Both folders are listed, since a leftover temporary could lie beside the link or beside
       // the real file.
       EXPECT_EQ(names_in(dir / "dotfiles"), std::vector<std::string>{"real.json"});
       EXPECT_EQ(names_in(dir / "app"), std::vector<std::string>{"config.json"});
     }},
    {"dangling_symlink_makes_its_target",
     [](const fs::path& dir) {
       // The target does not exist yet; the write has to create it through the link instead of
       // putting a regular file in the link's place.
       fs::create_symlink("target.txt", dir / "link.txt");
       return dir / "link.txt";
     },
     [](const fs::path& dir, const fs::path& written) {
       EXPECT_TRUE(fs::is_symlink(written));
       EXPECT_EQ(read_text(dir / "target.txt"), "new contents");
     }},
    {"private_file_stays_private",
     [](const fs::path& dir) {
       write_text(dir / "shot.png", "old");
       // A new file under the common umask 022 would get 0644, so a replacement that did not carry
       // the old mode over would show up here.
       fs::permissions(dir / "shot.png", fs::perms(0600));
       return dir / "shot.png";
     },
     [](const fs::path&, const fs::path& written) {
       EXPECT_EQ(mode_of(written), 0600u);
       EXPECT_EQ(read_text(written), "new contents");
     }},
    {"group_readable_file_keeps_its_mode",
     [](const fs::path& dir) {
       write_text(dir / "list", "old");
       // A second mode besides 0600, so that a writer using one fixed private mode for its
       // replacements fails.
       fs::permissions(dir / "list", fs::perms(0640));
       return dir / "list";
     },
     [](const fs::path&, const fs::path& written) { EXPECT_EQ(mode_of(written), 0640u); }},
    {"new_file_gets_the_umask_mode", [](const fs::path& dir) { return dir / "new.txt"; },
     [](const fs::path&, const fs::path& written) {
       // With umask 022 this is 0666 & ~022 = 0644.
       EXPECT_EQ(mode_of(written), 0666u & ~umask_now());
       EXPECT_EQ(read_text(written), "new contents");
     }},
    {"name_at_the_length_limit_is_written_and_replaced",
     [](const fs::path& dir) {
       write_text(dir / kLongName, "old");
       return dir / kLongName;
     },
     [](const fs::path& dir, const fs::path& written) {
       EXPECT_EQ(read_text(written), "new contents");
       // The exact listing shows that the shortened temporary is gone and that the file's own name
       // was not cut.
       EXPECT_EQ(names_in(dir), std::vector<std::string>{kLongName});
     }},
};

// Pairs each of the 3 writers with each of the 6 cases, 18 tests in all, so a new row in either
// table is combined with the whole other table.
class Replacing : public testing::TestWithParam<std::tuple<WriterRow, CaseRow>> {};

TEST_P(Replacing, KeepsWhatTheUserSetUp) {
  const auto& [writer, row] = GetParam();
  TempDir dir("atomic-file");
  const fs::path path = row.setup(dir.path());
  const Status written = writer.write(path, "new contents");
  // Stops here on an error, so `check` looks only at the result of a write that reported success.
  ASSERT_TRUE(written) << written.error();
  row.check(dir.path(), path);
}

INSTANTIATE_TEST_SUITE_P(Rows, Replacing,
                         testing::Combine(testing::ValuesIn(kReplacingWriters), testing::ValuesIn(kReplacingCases)),
                         PairName{});

// Names "<stem>-<n>.png" in `dir`, as the quick save numbers them.
std::function<fs::path(unsigned)> numbered(const fs::path& dir, const std::string& stem) {
  // Captures copies of the folder and stem, so the returned function stays usable after the
  // arguments are gone. Number 0 has no suffix: "shot.png", then "shot-1.png", "shot-2.png".
  return [dir, stem](unsigned n) { return dir / (n == 0 ? stem + ".png" : stem + "-" + std::to_string(n) + ".png"); };
}

struct FreeNameRow {
  const char* name;
  std::vector<std::string> existing;  // files there before, each holding "theirs"
  // How many numbers may be tried, starting from 0: a count of 2 covers "shot.png" and
  // "shot-1.png".
  unsigned count;
  std::optional<std::string> taken;  // the name the file gets; nullopt: every name is taken
};

class FreeName : public testing::TestWithParam<FreeNameRow> {};

TEST_P(FreeName, TakesTheFirstFreeNameAndNeverAnotherFile) {
  const FreeNameRow& row = GetParam();
  TempDir dir("free-name");
  for (const auto& name : row.existing) write_text(dir.path() / name, "theirs");
  const auto written = write_file_under_free_name(numbered(dir.path(), "shot"), row.count, "mine");
  // There are three outcomes: an error, success with a path, and success with an empty optional
  // when every name is taken. Running out of names therefore passes this line and is told apart
  // below.
  ASSERT_TRUE(written) << written.error();
  if (row.taken) {
    ASSERT_TRUE(written->has_value());
    // The first star opens the result, the second the optional inside it.
    EXPECT_EQ(**written, dir.path() / *row.taken);
    EXPECT_EQ(read_text(dir.path() / *row.taken), "mine");
    EXPECT_EQ(mode_of(dir.path() / *row.taken), 0666u & ~umask_now());
  } else {
    EXPECT_FALSE(written->has_value());
  }
  for (const auto& name : row.existing) EXPECT_EQ(read_text(dir.path() / name), "theirs") << name;
  // Nothing but the files: no temporary is left, whatever the outcome.
  EXPECT_EQ(names_in(dir.path()).size(), row.existing.size() + (row.taken ? 1 : 0));
}

// In "gap_is_used" number 0 is taken and number 1 is free, so the search ends there and
// "shot-2.png" does not matter.
INSTANTIATE_TEST_SUITE_P(Rows, FreeName,
                         testing::Values(FreeNameRow{"free", {}, 3, "shot.png"},
                                         FreeNameRow{"first_taken", {"shot.png"}, 3, "shot-1.png"},
                                         FreeNameRow{"gap_is_used", {"shot.png", "shot-2.png"}, 3, "shot-1.png"},
                                         FreeNameRow{"all_taken", {"shot.png", "shot-1.png"}, 2, std::nullopt}),
                         RowName{});

TEST(FreeNameRace, WritersAtTheSameMomentEachGetTheirOwnName) {
  TempDir dir("free-name-race");
  constexpr int kWriters = 16;
  // Sized before the threads start, so each thread writes only its own element and no lock is
  // needed.
  std::vector<std::optional<fs::path>> got(kWriters);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i) {
    threads.emplace_back([&, i] {
      // Each thread has its own letter, 'a' to 'p', so a file overwritten or mixed by another
      // writer is noticed below.
      const std::string contents(100000, static_cast<char>('a' + i));
      // 100 names for 16 writers: at most 15 can be taken by the others, so running out is no
      // excuse for a missing result.
      auto written = write_file_under_free_name(numbered(dir.path(), "shot"), 100, contents);
      // An error or an empty optional leaves the slot unset, and the main thread reports it after
      // the join.
      if (written && *written) got[i] = **written;
    });
  }
  for (auto& t : threads) t.join();
  std::set<fs::path> names;
  for (int i = 0; i < kWriters; ++i) {
    ASSERT_TRUE(got[i].has_value()) << i;
    names.insert(*got[i]);
    EXPECT_EQ(read_text(*got[i]), std::string(100000, static_cast<char>('a' + i)));
  }
  // The set merges equal paths, so two writers given the same name would make it smaller than 16.
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kWriters));
  EXPECT_EQ(names_in(dir.path()).size(), static_cast<std::size_t>(kWriters));
}

TEST(FreeNameLong, NameAtTheLengthLimit) {
  TempDir dir("free-name-long");
  // The generator ignores the number, and the count of 1 allows just this one name.
  const auto written = write_file_under_free_name([&](unsigned) { return dir.path() / kLongName; }, 1, "mine");
  ASSERT_TRUE(written && written->has_value()) << (written ? "taken" : written.error());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{kLongName});
}

// Under a file-size limit the write fails with the system's "File too large" instead of the process dying of
// SIGXFSZ, and no temporary is left. Each writer runs in a child that has the limit.
struct LimitRow {
  const char* name;
  // Takes the folder rather than a file path, because one row replaces "old.png" while another
  // creates new names beside it.
  std::function<Status(const fs::path& dir, std::string_view contents)> write;
};

class FileSizeLimit : public testing::TestWithParam<LimitRow> {};

TEST_P(FileSizeLimit, IsAnErrorAndLeavesNothing) {
  TempDir dir("fsize");
  write_text(dir.path() / "old.png", "old");
  // Carries the outcome from the child as text: the error message, or "written" if the write
  // succeeded.
  int to_parent[2];
  ASSERT_EQ(::pipe(to_parent), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(to_parent[0]);
    // Set in the child only, as limits are per process. The 100000 bytes written next are far
    // beyond 4096.
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const Status written = GetParam().write(dir.path(), std::string(100000, 'x'));
    const std::string error = written ? std::string("written") : written.error();
    (void)!::write(to_parent[1], error.data(), error.size());
    ::_exit(0);
  }
  ::close(to_parent[1]);
  std::string error;
  char buf[256];
  // Reads until end of file, which comes only once no write end is open; that is why the parent
  // closes its own copy first. Otherwise this loop would wait forever.
  for (ssize_t n; (n = ::read(to_parent[0], buf, sizeof buf)) > 0;) error.append(buf, static_cast<std::size_t>(n));
  ::close(to_parent[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The default action of SIGXFSZ would end the child by signal, which fails here with the
  // signal's number.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_NE(error.find("File too large"), std::string::npos) << error;
  EXPECT_EQ(read_text(dir.path() / "old.png"), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"old.png"});
}

INSTANTIATE_TEST_SUITE_P(Rows, FileSizeLimit,
                         testing::Values(LimitRow{"write_file_atomically",
                                                  [](const fs::path& dir, std::string_view c) {
                                                    return write_file_atomically(dir / "old.png", c);
                                                  }},
                                         LimitRow{"output_file",
                                                  [](const fs::path& dir, std::string_view c) {
                                                    OutputFile file(dir / "old.png");
                                                    const std::string_view parts[] = {c};
                                                    if (Status written = file.write(parts); !written) return written;
                                                    return file.commit();
                                                  }},
                                         LimitRow{"write_file_under_free_name",
                                                  [](const fs::path& dir, std::string_view c) -> Status {
                                                    auto written =
                                                        write_file_under_free_name(numbered(dir, "new"), 2, c);
                                                    // An empty optional counts as ok here. The child
                                                    // would then report "written", which fails the check
                                                    // on the message, so running out of names cannot
                                                    // pass for the expected error.
                                                    if (!written) return fail(written.error());
                                                    return ok();
                                                  }}),
                         RowName{});

// A writer killed at a random moment of its write leaves no temporary behind once the next process has written
// there, and the file it replaces is whole: the old content or the new, never a part. Each writer runs in a child
// that writes 2 MiB files without end.
class KilledWriter : public testing::TestWithParam<WriterRow> {};

TEST_P(KilledWriter, LeavesNothingButWholeFiles) {
  TempDir dir("killed");
  // 2 << 20 is 2097152 bytes of a single letter, so a cut or mixed file equals neither `a` nor
  // `b`.
  const std::string a(2 << 20, 'a');
  const std::string b(2 << 20, 'b');
  const fs::path target = dir.path() / "shot.png";
  write_text(target, a);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(GetParam().write(target, b));
  // Times one undisturbed write to scale the kill delay to this machine: 3000 µs gives a span of
  // 6001 µs. The added 1 keeps the span above zero.
  const auto write_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
  // Seeded afresh, so the moments differ from run to run and a failure may not repeat.
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 12; ++round) {
    // Even and odd writes alternate the contents, so successive replacements really change the
    // file.
    ASSERT_TRUE(kill_child_at_random_moment([&](int n) { (void)GetParam().write(target, n % 2 == 0 ? a : b); },
                                            std::chrono::microseconds(2 * write_us + 1), random));
    // The next start: one write of another process. Replacing a file, the new one needs a name for the instant
    // between its link and its rename; a kill there leaves it, and this write clears it.
    const pid_t next = ::fork();
    ASSERT_GE(next, 0);
    // Passes the write's success on as exit code 0, which the parent checks before it lists the
    // folder.
    if (next == 0) ::_exit(GetParam().write(target, a) ? 0 : 1);
    int status = -1;
    ASSERT_EQ(::waitpid(next, &status, 0), next);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (const std::string& name : names_in(dir.path())) {
      // The target is checked after the loop. For the two replacing writers any other name is a
      // failure, as they create no "shot-" files.
      if (name == "shot.png") continue;
      // The free-name writer's finished files: whole, under their own names.
      ASSERT_TRUE(name.starts_with("shot-") && name.ends_with(".png"))
          << "left behind: " << name << " in round " << round;
      const std::string text = read_text(dir.path() / name);
      EXPECT_TRUE(text == a || text == b) << name << " holds " << text.size() << " bytes";
      // Frees the numbers again, so that finished files do not pile up over the 12 rounds.
      fs::remove(dir.path() / name);
    }
    const std::string now = read_text(target);
    EXPECT_TRUE(now == a || now == b) << "the file holds " << now.size() << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, KilledWriter,
    testing::Values(WriterRow{"write_file_atomically",
                              [](const fs::path& p, std::string_view c) { return write_file_atomically(p, c); }},
                    WriterRow{"output_file",
                              [](const fs::path& p, std::string_view c) { return write_output_file(p, c); }},
                    WriterRow{"write_file_under_free_name",
                              [](const fs::path& p, std::string_view c) -> Status {
                                // Uses only the folder of the path. "shot.png" is already there,
                                // so numbering begins at "shot-1.png" and the target keeps its
                                // first contents. Once all 100 names are taken, the call still
                                // returns ok.
                                auto written = write_file_under_free_name(numbered(p.parent_path(), "shot"), 100, c);
                                if (!written) return fail(written.error());
                                return ok();
                              }}),
    RowName{});

// Where a temporary needs a name (a file system without unnamed files), one whose writer died is removed by the
// first writer of a later process into its folder; one of a running process, and anything else, stays.
TEST(StaleTemporaries, OnlyThoseOfGoneProcessesGo) {
  TempDir dir("stale");
  // A child that exits at once supplies the id of a process that is gone. The waitpid matters:
  // until it is reaped, an exited child still holds its process id.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  const std::string gone = std::to_string(dead);
  // The parent of the test process serves as a running process that is not the writer itself.
  const std::string running = std::to_string(::getppid());
  // Near misses that must survive: a running process's id, an ending of five characters instead of
  // six, an "x" before the id, and a plain file.
  const std::vector<std::string> kept = {".shot.png.tmp." + running + ".aB3dE9", "notes.tmp." + gone + ".short",
                                         "config.json.tmp.x" + gone + ".aB3dE9", "shot.png"};
  for (const std::string& name : kept) write_text(dir.path() / name, "x");
  // The two to be removed carry the dead id and a six-character ending, one with a leading dot and
  // one without.
  write_text(dir.path() / (".shot.png.tmp." + gone + ".aB3dE9"), "half a capture");
  write_text(dir.path() / ("config.json.tmp." + gone + ".Zz09Yy"), "half a config");
  // "shot.png" is among the kept files, so number 0 is taken and the new file becomes
  // "shot-1.png". This is also the write that has to clear the folder.
  const auto written = write_file_under_free_name(numbered(dir.path(), "shot"), 3, "mine");
  ASSERT_TRUE(written && *written);
  std::vector<std::string> want = kept;
  want.push_back("shot-1.png");
  // The lists are compared element by element, so the expected names have to be in sorted order.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names_in(dir.path()), want);
}

}  // namespace
}  // namespace varnel::kit
