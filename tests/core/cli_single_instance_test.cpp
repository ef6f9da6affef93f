/*
 * Tests that a running instance takes over later launches, using real sockets and folders. The
 * fixture makes the test process the primary; `launch` then calls `try_become_primary` again on
 * the same paths, which must hand its arguments over, and blocks until `handle` has counted the
 * launch under the mutex. Tests that use it look at the shell's records only after that wait.
 * Others go around this entry point with raw sockets, a forked child under another user id or
 * hand-built messages, to check what is refused.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/fake_shell.hpp"
#include "core/helpers_events.hpp"
#include "core/helpers_log_capture.hpp"
#include "core/helpers_temp_dir.hpp"
#include "interface/cli/cli.hpp"
#include "interface/cli/single_instance.hpp"

namespace tarvelin {
namespace {

namespace fs = std::filesystem;
using testing::EventList;
using testing::events_of;
using Args = std::vector<std::string>;

// Uses lstat so that a symbolic link is not followed. The mask drops the file type and keeps the
// permission bits; if lstat fails, the zeroed struct gives 0, which matches no mode expected here.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Connects without sending anything, so that a test can misbehave as a client. Returns -1 on
// failure; otherwise the caller has to close the descriptor.
int connect_raw(const fs::path& socket_path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address is zeroed and the copy stops one byte short, so the path is always terminated.
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof(addr.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class SecondLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the parent folder is created here; making the last component, with its private mode, is
    // left to `try_become_primary`.
    paths_.runtime_dir = tmp_ / "runtime" / "tarvelin";
    fs::create_directory(tmp_ / "runtime");
    std::ofstream(tmp_ / "notes.txt") << "text";
    auto role = try_become_primary(paths_, {{"tarvelin"}, "/"}, [this](const SecondLaunch& l) { handle(l); });
    ASSERT_TRUE(role.ok()) << role.error().full_text();
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(*role));
    primary_ = std::move(std::get<std::unique_ptr<SingleInstance>>(*role));
  }

  // Interprets the launch first and counts it afterwards, so whoever sees the new count can rely
  // on the shell having been told.
  void handle(const SecondLaunch& launch) {
    on_second_instance(CliContext{shell_, DeepLinkContext{&shell_, {}}, [] {}}, launch.argv, launch.cwd);
    std::lock_guard lock(m_);
    ++handled_;
    cv_.notify_all();
  }

  // Launches "again" through the same entry point and waits until the primary has interpreted it.
  void launch(const Args& argv) {
    // The count is read before launching, because the primary may already have handled the launch
    // by the time `try_become_primary` returns.
    int before = 0;
    {
      std::lock_guard lock(m_);
      before = handled_;
    }
    // The callback belongs to a launch that becomes primary itself. That must not happen while
    // `primary_` lives, so calling it fails the test.
    auto role = try_become_primary(paths_, {argv, "/elsewhere"}, [](const SecondLaunch&) { FAIL(); });
    ASSERT_TRUE(role.ok()) << role.error().full_text();
    ASSERT_TRUE(std::holds_alternative<HandedOver>(*role));
    std::unique_lock lock(m_);
    ASSERT_TRUE(cv_.wait_for(lock, std::chrono::seconds(5), [&] { return handled_ > before; }));
  }

  int handled() {
    std::lock_guard lock(m_);
    return handled_;
  }

  testing::TempDir tmp_;
  AppPaths paths_;
  FakeShell shell_{AppPaths{}};
  std::unique_ptr<SingleInstance> primary_;
  std::mutex m_;
  std::condition_variable cv_;
  int handled_ = 0;
};

// The folder may be entered by its owner alone, and the socket is readable and writable by its
// owner alone.
TEST_F(SecondLaunchTest, PrivateFolderAndSocket) {
  EXPECT_EQ(mode_of(paths_.runtime_dir), 0700u);
  EXPECT_EQ(primary_->socket_path(), paths_.runtime_dir / "instance.sock");
  EXPECT_EQ(mode_of(primary_->socket_path()), 0600u);
}

TEST_F(SecondLaunchTest, EachCommandFormReachesTheRunningInstance) {
  // What one launch must add to the shell: its events in order, and whether the window "main" is
  // focused. The event payloads also show the query decoding: "res=r+1" arrives as "r 1", and the
  // escaped bytes in `ua` as one character.
  struct Case {
    Args argv;
    EventList events;
    bool focused;
  };
  const std::string notes = (tmp_ / "notes.txt").string();
  const std::string folder = (tmp_ / "runtime").string();
  const Case cases[] = {
      {{"tarvelin"}, {}, true},
      {{"tarvelin", "tarvelin://x?source=deviceQr&id=7"},
       {{"deviceQr", R"("tarvelin://x?source=deviceQr&id=7")"}},
       true},
      {{"tarvelin", "tarvelin://x?source=res&res=r+1&provider=p"},
       {{"open-resource", R"({"resname":"r 1","provider_name":"p"})"}},
       true},
      {{"tarvelin", "tarvelin://x?source=getUa&ua=%E4%BD%A0"}, {{"ua-callback", R"({"ua":"你"})"}}, true},
      {{"tarvelin", notes}, {{"open_file", R"({"path":")" + notes + R"(","file_type":"text"})"}}, true},
      {{"tarvelin", folder}, {{"open_file", R"({"path":")" + folder + R"(","file_type":"null"})"}}, true},
      {{"tarvelin", "install", notes, "--type", "watchface"}, {}, false},
      {{"tarvelin", "i", ""}, {}, true},
      {{"tarvelin", "no-such-command"}, {}, true},
  };
  ::testing::internal::CaptureStdout();
  for (const auto& c : cases) {
    // The shell is shared by all cases, so its records pile up; the sizes taken here let each case
    // compare only what it added itself.
    const size_t events_before = shell_.events().size();
    const size_t focus_before = shell_.focused().size();
    testing::LogCapture log;
    launch(c.argv);
    shell_.drain();
    const std::string label = c.argv.size() > 1 ? c.argv[1] : "<none>";
    const auto events = events_of(shell_);
    const auto focused = shell_.focused();
    EXPECT_EQ(EventList(events.begin() + static_cast<std::ptrdiff_t>(events_before), events.end()), c.events)
        << label;
    EXPECT_EQ(Args(focused.begin() + static_cast<std::ptrdiff_t>(focus_before), focused.end()),
              c.focused ? Args{"main"} : Args{})
        << label;
    // The install case causes neither event nor focus, so the log line is the proof that it was
    // understood.
    if (c.argv.size() > 1 && c.argv[1] == "install") {
      EXPECT_TRUE(log.has(log::Level::Info, "Installing package " + notes + " with type watchface"));
    }
  }
  // The capture spans the whole loop, so this also proves that the other commands print nothing.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Unknown command: no-such-command\n");
}

TEST_F(SecondLaunchTest, ArgumentsArriveExactly) {
  std::vector<SecondLaunch> seen;
  // The fixture's primary has to go first, or the call below would hand over to it and `seen`
  // would stay empty.
  primary_.reset();
  auto role = try_become_primary(paths_, {{"tarvelin"}, "/"}, [&](const SecondLaunch& l) {
    std::lock_guard lock(m_);
    seen.push_back(l);
    // `launch` waits for this counter, so a replacement for `handle` has to raise it as well.
    ++handled_;
    cv_.notify_all();
  });
  ASSERT_TRUE(role.ok());
  // Covers an empty argument, blanks, quotes and non-ASCII text. The explicit length 10 is needed
  // for the zero byte, at which the constructor from a plain literal would stop.
  const Args argv = {
      "/usr/bin/tarvelin", "", "with space", "引号\"'", std::string("nul\0inside", 10), "--type"};
  launch(argv);
  std::lock_guard lock(m_);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].argv, argv);
  EXPECT_EQ(seen[0].cwd, "/elsewhere");
}

TEST_F(SecondLaunchTest, MalformedMessagesAreRefusedAndServingGoesOn) {
  // The capture starts before the first bad message, so no warning can be missed.
  testing::LogCapture log;
  // The first message lacks the "TVL1" start, the second announces far more bytes than follow, and
  // the third has a matching length of 4 but an argument count of 0.
  for (const std::string& garbage : {std::string("hello"), std::string("TVL1\xff\xff\xff\xff", 8),
                                     std::string("TVL1\x04\x00\x00\x00\x00\x00\x00\x00", 12)}) {
    int fd = connect_raw(primary_->socket_path());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, garbage.data(), garbage.size(), MSG_NOSIGNAL), static_cast<ssize_t>(garbage.size()));
    ::shutdown(fd, SHUT_WR);
    // The sending side has been shut down, so the instance sees the end of the message instead of
    // waiting for more. A result of 0 is a plain close and -1 an error such as a reset; both mean
    // that no answer came.
    char ack = 0;
    EXPECT_LE(::recv(fd, &ack, 1, 0), 0) << "no answer to a malformed launch";
    ::close(fd);
  }
  EXPECT_TRUE(log.wait_for(log::Level::Warn, "refused a malformed second launch"));
  // A proper launch must still get through. The count of 1 then shows that none of the bad
  // messages reached the handler.
  launch({"tarvelin", "tarvelin://x?source=deviceQr"});
  EXPECT_EQ(handled(), 1);
}

TEST_F(SecondLaunchTest, AfterThePrimaryEndsTheNextLaunchBecomesPrimary) {
  const auto socket_path = primary_->socket_path();
  primary_.reset();
  // symlink_status looks at the name itself, so even a dangling link would count as still being
  // there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket_path)));
  // A socket file left behind by a crashed instance does not stand in the way.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof(addr.sun_path) - 1);
  // Binding creates the socket file, and closing the descriptor does not remove it. What is left
  // is a name on which nobody listens.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
  ::close(fd);
  auto role = try_become_primary(paths_, {{"tarvelin"}, "/"}, [](const SecondLaunch&) {});
  ASSERT_TRUE(role.ok()) << role.error().full_text();
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(*role));
}

TEST_F(SecondLaunchTest, PeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  testing::LogCapture log;
  // Open the way through the file system so that only the peer check stands against the other user.
  for (const auto& p : {tmp_.path(), tmp_ / "runtime", paths_.runtime_dir})
    fs::permissions(p, static_cast<fs::perms>(0755));
  // Connecting to a Unix socket needs write permission on its file; with mode 0600 the child would
  // already fail in connect and exit with 11.
  fs::permissions(primary_->socket_path(), static_cast<fs::perms>(0777));
  // Encoded before the fork, so that the child only has to send finished bytes.
  const std::string message = encode_second_launch({{"tarvelin", "tarvelin://x?source=deviceQr"}, "/"});
  const std::string socket_path = primary_->socket_path().string();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Raw calls only: this child of a threaded process must not take locks.
    if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, 65534, 65534, 65534) != 0 ||
        ::syscall(SYS_setresuid, 65534, 65534, 65534) != 0) {
      ::_exit(10);
    }
    int fd = connect_raw(socket_path);
    if (fd < 0) ::_exit(11);
    // MSG_NOSIGNAL turns a closed peer into EPIPE. Without it SIGPIPE would kill the child, and
    // the WIFEXITED check in the parent would fail.
    const ssize_t sent = ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    // The primary may close on its peer check before the launch is even written.
    if (sent < 0 && (errno == EPIPE || errno == ECONNRESET)) ::_exit(0);
    if (sent != static_cast<ssize_t>(message.size())) ::_exit(12);
    char ack = 0;
    const ssize_t n = ::recv(fd, &ack, 1, 0);
    // Closed without an answer: an end of stream, or a reset because the launch was left unread.
    ::_exit(n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's launch was taken";
  EXPECT_TRUE(log.wait_for(log::Level::Warn, "refused a second launch from another user"));
  // The exit code only shows that the client got no answer; these two checks show that its
  // arguments were not acted on either.
  EXPECT_EQ(handled(), 0);
  EXPECT_TRUE(events_of(shell_).empty());
}

// The dying instance cannot clean up after itself, so its folder is named after this process and removed
// here.
fs::path exit_case_dir(pid_t test_process) {
  // The child passes its parent's id and the test process its own, so both arrive at the same
  // folder without exchanging anything.
  return fs::temp_directory_path() / ("tarvelin-exit-test-" + std::to_string(test_process));
}

TEST(SecondLaunchDeathTest, ExitEndsTheRunningInstanceWithStatusZero) {
  // This style starts the test binary anew for the child instead of going on in a bare fork, which
  // would carry over only the calling thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Status 0 can only come from the handler acting on "exit". Status 2 means the second launch was
  // not handed over, and 3 that nothing had ended the process after 10 seconds.
  EXPECT_EXIT(
      {
        // The death-test child runs this; its parent is this test process.
        const auto dir = exit_case_dir(::getppid());
        fs::create_directories(dir);
        const AppPaths paths{.runtime_dir = dir / "tarvelin"};
        FakeShell shell(AppPaths{});
        auto primary = try_become_primary(paths, {{"tarvelin"}, "/"}, [&](const SecondLaunch& l) {
          on_second_instance(CliContext{shell, {}, {}}, l.argv, l.cwd);
        });
        auto second = try_become_primary(paths, {{"tarvelin", "exit", "more"}, "/"}, {});
        if (!second.ok() || !std::holds_alternative<HandedOver>(*second)) std::_Exit(2);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
  fs::remove_all(exit_case_dir(::getpid()));
}

TEST(SingleInstance, WithoutARuntimeFolderAPrivateFolderOfTheUserGuardsTheInstance) {
  testing::TempDir tmp;
  const char* old = std::getenv("TMPDIR");
  // Copied, because the pointer from getenv may become invalid once setenv changes the variable.
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  // With no runtime folder given, the instance is expected under TMPDIR, in a folder that carries
  // the user id to keep users apart.
  const fs::path folder = tmp / ("tarvelin-" + std::to_string(::geteuid()));
  // Atomic, because the callback may run on another thread while the loop below polls it.
  std::atomic<int> handled{0};
  {
    auto first = try_become_primary(AppPaths{}, {{"tarvelin"}, "/"}, [&](const SecondLaunch&) { ++handled; });
    ASSERT_TRUE(first.ok()) << first.error().full_text();
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(*first));
    EXPECT_EQ(std::get<std::unique_ptr<SingleInstance>>(*first)->socket_path(), folder / "instance.sock");
    EXPECT_EQ(mode_of(folder), 0700u);
    auto second = try_become_primary(AppPaths{}, {{"tarvelin", "x"}, "/"}, {});
    ASSERT_TRUE(second.ok()) << second.error().full_text();
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
    // Being handed over does not mean being handled yet, so this polls for up to 500 times 10 ms,
    // which is 5 seconds.
    for (int i = 0; i < 500 && handled.load() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(handled.load(), 1);
  if (old) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

TEST_F(SecondLaunchTest, AClientThatSendsNothingHoldsUpNoOtherLaunch) {
  // These connections stay open and silent during the launch below. An instance that served its
  // clients strictly one after another would be stuck on the first.
  std::vector<int> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(connect_raw(primary_->socket_path()));
    ASSERT_GE(idle.back(), 0);
  }
  const auto start = std::chrono::steady_clock::now();
  auto role = try_become_primary(paths_, {{"tarvelin", "tarvelin://x?source=deviceQr"}, "/"}, {});
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(role.ok()) << role.error().full_text();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*role));
  // Far below the 5 s a launch would wait for its acknowledgement.
  EXPECT_LT(waited, std::chrono::seconds(2));
  std::unique_lock lock(m_);
  EXPECT_TRUE(cv_.wait_for(lock, std::chrono::seconds(5), [&] { return handled_ == 1; }));
  // Released before the blocking reads below, so that the handler could still take the mutex
  // meanwhile.
  lock.unlock();
  for (int fd : idle) {
    char byte = 0;
    // The instance gives up on a silent client by itself and closes it.
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
    ::close(fd);
  }
}

TEST(SingleInstance, FolderProblemsAreClearErrors) {
  testing::TempDir tmp;

  // A link is refused even though it leads to a real folder.
  const auto link = tmp / "link";
  fs::create_directory(tmp / "real");
  fs::create_directory_symlink(tmp / "real", link);
  EXPECT_EQ(try_become_primary(AppPaths{.runtime_dir = link}, {}, {}).error().plain_text(),
            link.string() + " is not a folder");

  // A folder of one's own with too wide a mode is no error; it is narrowed to 0700.
  const auto loose = tmp / "loose";
  fs::create_directory(loose);
  fs::permissions(loose, static_cast<fs::perms>(0755));
  {
    auto role = try_become_primary(AppPaths{.runtime_dir = loose}, {}, [](const SecondLaunch&) {});
    ASSERT_TRUE(role.ok()) << role.error().full_text();
  }
  EXPECT_EQ(mode_of(loose), 0700u);

  // Just the last component is created, so a missing parent is reported and not filled in.
  const auto missing_parent = tmp / "no" / "such";
  EXPECT_EQ(
      try_become_primary(AppPaths{.runtime_dir = missing_parent}, {}, {}).error().full_text(),
      "cannot create the folder " + missing_parent.string() + ": No such file or directory (os error 2)");

  // Only root can give a folder away with chown, so this part is left out for other users.
  if (::geteuid() == 0) {
    const auto foreign = tmp / "foreign";
    fs::create_directory(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_EQ(try_become_primary(AppPaths{.runtime_dir = foreign}, {}, {}).error().plain_text(),
              foreign.string() + " belongs to another user");
  }
}

TEST(SecondLaunchMessage, RoundTripAndRefusals) {
  const SecondLaunch launch{{"/bin/tarvelin", "i", "x y", ""}, "/home/u"};
  auto back = decode_second_launch(encode_second_launch(launch));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->argv, launch.argv);
  EXPECT_EQ(back->cwd, launch.cwd);

  const std::string good = encode_second_launch(launch);
  // Each message breaks one rule. The numbers are stored low byte first: in the truncated case the
  // length 8 fits and one argument is announced, but it claims 9 bytes and none follow. In the
  // last case an empty argument is followed by a stray "z".
  const std::pair<std::string, std::string> bad[] = {
      {"", "malformed launch message: wrong magic"},
      {"XVL1" + good.substr(4), "malformed launch message: wrong magic"},
      {good.substr(0, good.size() - 1), "malformed launch message: length mismatch"},
      {good + "x", "malformed launch message: length mismatch"},
      {std::string("TVL1\x04\x00\x00\x00\x00\x00\x00\x00", 12),
       "malformed launch message: bad argument count"},
      {std::string("TVL1\x08\x00\x00\x00\x01\x00\x00\x00\x09\x00\x00\x00", 16),
       "malformed launch message: truncated argument"},
      {std::string("TVL1\x09\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00z", 17),
       "malformed launch message: trailing bytes"},
  };
  for (const auto& [message, text] : bad) EXPECT_EQ(decode_second_launch(message).error().plain_text(), text);

  // Encoding does not check the limit, so one argument too many can be encoded, and it is decoding
  // that refuses it.
  SecondLaunch many{Args(kMaxLaunchArgs + 1, "a"), "/"};
  EXPECT_EQ(decode_second_launch(encode_second_launch(many)).error().plain_text(),
            "malformed launch message: bad argument count");
}

}  // namespace
}  // namespace tarvelin
