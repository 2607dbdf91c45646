// One phone, two processes: whoever opened it first keeps it until it closes.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "comfixture.h"

#include <fcntl.h>

extern char** environ;

namespace kp::wpdsim::test {
namespace {

// The helper program, started with its standard input and output on pipes of ours.
class OpenHelper {
 public:
  OpenHelper(const std::string& phone, bool hold) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string pnpId = kp::Utf16ToUtf8Lossy(PnpId(phone));
    std::string path = KP_WPD_OPEN_HELPER;
    char* argv[] = {path.data(), pnpId.data(), const_cast<char*>(hold ? "hold" : nullptr), nullptr};
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
  }
  ~OpenHelper() {
    if (pid_ > 0) {
      EXPECT_EQ(Finish(), 0);
    }
  }
  OpenHelper(const OpenHelper&) = delete;
  OpenHelper& operator=(const OpenHelper&) = delete;

  // What its Open returned, as it printed it.
  std::string Result() {
    std::string line;
    char c;
    while (fromChild_ >= 0 && read(fromChild_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  // Lets it close the device and exit; its exit code.
  int Finish() {
    if (toChild_ >= 0) close(toChild_);
    if (fromChild_ >= 0) close(fromChild_);
    toChild_ = fromChild_ = -1;
    if (pid_ <= 0) return -1;
    int status = 0;
    pid_t waited = waitpid(pid_, &status, 0);
    pid_ = -1;
    return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1, fromChild_ = -1;
};

class WpdProcesses : public WpdTest {
 protected:
  void CloseOurs() {
    props_ = nullptr;
    content_ = nullptr;
    ASSERT_EQ(device_->Close(), S_OK);
  }
  HRESULT OpenOurs() {
    auto info = Create<IPortableDeviceValuesPtr>(CLSID_PortableDeviceValues);
    return device_->Open(PnpId("p1").c_str(), info);
  }
};

TEST_F(WpdProcesses, AnotherProcessCannotOpenWhatThisOneHolds) {
  EXPECT_EQ(OpenHelper("p1", false).Result(), "0x802A0001");
  CloseOurs();
  EXPECT_EQ(OpenHelper("p1", false).Result(), "0x00000000");
}

TEST_F(WpdProcesses, ThisProcessCannotOpenWhatAnotherHolds) {
  CloseOurs();
  OpenHelper other("p1", true);
  ASSERT_EQ(other.Result(), "0x00000000");
  EXPECT_EQ(OpenOurs(), E_WPD_DEVICE_ALREADY_OPENED);
  auto second = Create<IPortableDevicePtr>(CLSID_PortableDevice);  // a fresh device object alike
  EXPECT_EQ(second->Open(PnpId("p1").c_str(), Create<IPortableDeviceValuesPtr>(CLSID_PortableDeviceValues)),
            E_WPD_DEVICE_ALREADY_OPENED);
  ASSERT_EQ(other.Finish(), 0);
  EXPECT_EQ(OpenOurs(), S_OK);  // free again once it closed
}

}  // namespace
}  // namespace kp::wpdsim::test
