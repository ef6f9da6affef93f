// The simwatch program, as the whole application will later be run against it: it listens where it
// is told and answers the status and identity requests.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>

#include "miwear/device/system/system_packets.hpp"
#include "pb/watch.hpp"
#include "sim_device_rig.hpp"
#include "system_replies.hpp"

extern char** environ;

namespace tarvelin::miwear {
namespace {

using namespace std::chrono_literals;

class SimwatchProcess {
 public:
  SimwatchProcess(const std::string& socket, bool stream) {
    std::vector<std::string> args = {TARVELIN_BINARY_DIR "/tests/simwatch", "--socket", socket};
    if (stream) args.push_back("--stream");
    // These pointers refer into the strings of args, so args must not grow or change after this
    // loop. The null at the end marks where the argument list stops.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn returns an error number instead of setting errno, and pid_ may hold anything
    // after a failure. Resetting it to -1 keeps the destructor from signalling a process that
    // isn't ours.
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  // Waiting after the signal reaps the child and makes sure it has ended before the caller goes on
  // to delete the directory that holds its socket.
  ~SimwatchProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // True once the spawn has worked; it does not tell whether the program is listening yet, which
  // is why the test retries its connect.
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

TEST(SimwatchExecutable, AnswersTheStatusAndIdentityRequestsOverBothSocketKinds) {
  for (bool stream : {false, true}) {
    test_util::reset_device_config();
    const std::string dir = test_util::make_temp_dir();
    const std::string socket = dir + "/watch.sock";
    {
      SimwatchProcess simwatch(socket, stream);
      ASSERT_TRUE(simwatch.running());
      // Until it listens, a connect fails and leaves nothing behind; so it is simply tried again.
      ASSERT_TRUE(test_util::eventually([&] {
        return async::block_on(
                   connect_device("unix:" + socket, "simwatch", test_util::fast_connect_options()))
            .ok();
      }));
      auto device = async::block_on(get_connected_device());
      ASSERT_TRUE(device.ok());
      // The expected size shows which kind of socket was really in use: 977 bytes over a stream,
      // 244 otherwise.
      EXPECT_EQ(async::block_on((*device)->state()).max_frame_size, stream ? 977u : 244u);
      auto status = async::block_on(
          (*device)->request_proto(miwear::system::make_status_request(), DataEncryption::Plain));
      ASSERT_TRUE(status.ok()) << status.error().full_text();
      EXPECT_NE(test_util::status_in(*status), nullptr);
      auto identity = async::block_on(
          (*device)->request_proto(miwear::system::make_identity_request(), DataEncryption::Plain));
      ASSERT_TRUE(identity.ok()) << identity.error().full_text();
      EXPECT_EQ(test_util::identity_in(*identity)->model, "simwatch");
      EXPECT_TRUE(async::block_on((*device)->disconnect()).ok());
    }
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
}  // namespace tarvelin::miwear
