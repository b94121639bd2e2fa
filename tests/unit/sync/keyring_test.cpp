// The Secret Service store against a real gnome-keyring: the test starts itself again inside dbus-run-session with
// a keyring daemon of its own and a temporary home, so nothing reaches the user's keyring.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "src/sync/credentials.h"
#include "src/sync/sync_app.h"
#include "tests/support/temp_dir.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;

// The inner half, run by the test below in a second process. In an ordinary run the variable is
// unset and it skips, before any store is made.
TEST(SecretServiceStoreInSession, Operations) {
  if (std::getenv("VARNEL_KEYRING_CHILD") == nullptr) GTEST_SKIP() << "runs only inside the keyring session";
  // Two stores share one service name and the third has another, to show that an item is found by
  // service and user, not by the object that wrote it.
  SecretServiceCredentialStore store("varnel.test.webdav");
  SecretServiceCredentialStore same("varnel.test.webdav");
  SecretServiceCredentialStore other("varnel.test.other");

  EXPECT_EQ(*store.get("alice"), std::nullopt);
  // The second set() in the message runs only if the assertion fails, as gtest evaluates streamed
  // values only then.
  ASSERT_TRUE(store.set("alice", "first")) << store.set("alice", "first").error();
  ASSERT_TRUE(store.set("alice", "  second"));
  EXPECT_EQ(*same.get("alice"), std::optional<std::string>("  second"));  // one item, blanks kept
  EXPECT_EQ(*other.get("alice"), std::nullopt);
  // User names are matched with their case.
  EXPECT_EQ(*store.get("Alice"), std::nullopt);
  ASSERT_TRUE(store.remove("alice"));
  ASSERT_TRUE(store.remove("alice"));  // nothing there: still fine
  EXPECT_EQ(*store.get("alice"), std::nullopt);
  EXPECT_EQ(store.set("", "x").error(), "Attribute user is invalid: cannot be empty");

  // The page command writes through a fresh store; the engine's store of the same service sees it.
  ::setenv("SYNC_KEYRING_SERVICE", "varnel.test.webdav", 1);
  SyncSettings settings;
  settings.enabled = true;
  settings.server_url = "http://127.0.0.1:9/";
  settings.username = "bob";
  SyncEngineOptions options;
  options.store = keyring_credential_store();
  // The lambda holds its own copy of the settings, so the engine sees the same values at each
  // call.
  options.settings = [settings] { return settings; };
  auto engine = open_sync_engine_with(options);
  ASSERT_TRUE(set_password(*engine, "app password"));
  EXPECT_TRUE(sync_status(SyncStateHolder{engine}).has_password);
  // An empty password removes the stored one, as the next line confirms.
  ASSERT_TRUE(set_password(*engine, ""));
  EXPECT_FALSE(sync_status(SyncStateHolder{engine}).has_password);
}

// The outer half: starts this same binary under a private bus, limited by the filter to the test
// above. The guard keeps the inner process from starting yet another session.
TEST(SecretServiceStore, AgainstGnomeKeyringInADbusSession) {
  if (std::getenv("VARNEL_KEYRING_CHILD") != nullptr) GTEST_SKIP();
  if (std::system("command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null") != 0) {
    GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon missing";
  }
  test_support::TempDir home("varnel-keyring");
  fs::create_directories(home.path() / "run");
  // The XDG rules want the runtime folder open to its owner alone.
  fs::permissions(home.path() / "run", fs::perms::owner_all);
  // Resolved to an absolute path because the command changes directory first.
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  const std::string h = home.path().string();
  // The binary's path follows the sh -c script and so becomes its $0. exec then replaces the
  // shell, which makes the test's exit code the one that comes back. The password piped to the
  // daemon unlocks the new keyring without a prompt.
  const std::string command =
      "cd '" + h + "' && env -u E2E -u SYNC_KEYRING_SERVICE -u DBUS_SESSION_BUS_ADDRESS HOME='" + h +
      "' XDG_DATA_HOME='" + h + "/share' XDG_RUNTIME_DIR='" + h + "/run' VARNEL_KEYRING_CHILD=1 " +
      "dbus-run-session -- sh -c 'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "
      "exec \"$0\" --gtest_filter=SecretServiceStoreInSession.Operations' '" +
      exe + "' >'" + h + "/out.txt' 2>&1";
  const int status = std::system(command.c_str());
  const std::string output = test_support::read_text(home.path() / "out.txt");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  // Exit code 0 is not enough: a skipped test or a filter that matches nothing also gives 0, but
  // prints "0 tests" here.
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
}  // namespace varnel
