// Runs the mtphost built beside the test program as a process of its own, in the test's state
// root, and looks at the simulated phone it leaves behind.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <platform/win32/textutil.h>
#include <platform/win32/winerror.h>
#include <platform/wpd/wpdconstants.h>
#include <wpdsim/simulator.h>

#include "tempstateroot.h"

extern char** environ;

namespace mtphosttest {

struct Result {
  int code = -1;  // the exit code, -1 when it did not exit
  std::string out, err;
};

// A running mtphost with its stdout and stderr on pipes.
class Process {
 public:
  explicit Process(const std::vector<std::string>& args) {
    int out[2], err[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    const std::string exe = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "mtphost").string();
    std::vector<std::string> words{exe};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Process() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Reads until stdout holds text (true), or both pipes end or a minute passes (false).
  bool WaitForOutput(const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (result_.out.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end || !Pump(1000)) return result_.out.find(text) != std::string::npos;
    }
    return true;
  }
  void Signal(int sig) { kill(pid_, sig); }
  // Reads both pipes to their end and waits for the exit (at most two minutes, then kills).
  Result Finish() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (Pump(1000))
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "mtphost did not end";
        kill(pid_, SIGKILL);
      }
    Wait();
    return result_;
  }

 private:
  // One poll of both pipes; false once both have ended.
  bool Pump(int timeoutMs) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    int open = (out_ >= 0) + (err_ >= 0);
    if (open == 0) return false;
    if (poll(fds, 2, timeoutMs) <= 0) return true;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[8192];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? result_.out : result_.err).append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        (i == 0 ? out_ : err_) = -1;
      }
    }
    return out_ >= 0 || err_ >= 0;
  }
  void Wait() {
    int status = 0;
    if (waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status)) result_.code = WEXITSTATUS(status);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  Result result_;
};

class MtphostTest : public TempStateRoot {
 protected:
  void SetUp() override {
    TempStateRoot::SetUp();
    // The component's temporary folder for fetched files lies inside the state root too.
    tmp_ = root_ + "/tmp";
    std::filesystem::create_directories(tmp_);
    const char* old = std::getenv("TMPDIR");
    savedTmp_ = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("TMPDIR", tmp_.c_str(), 1);
    unsetenv("TMP");
    unsetenv("TEMP");
    work_ = root_ + "/work";
    std::filesystem::create_directories(work_);
  }
  void TearDown() override {
    savedTmp_ ? setenv("TMPDIR", savedTmp_->c_str(), 1) : unsetenv("TMPDIR");
    TempStateRoot::TearDown();
  }

  static Result Run(const std::vector<std::string>& args) { return Process(args).Finish(); }

  // The phone "demo" made by a first run of mtphost.
  void MakeDemo() {
    const Result r = Run({"devices"});
    ASSERT_EQ(r.code, 0) << r.err;
  }

  static std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }

  // ---- the phone, opened once mtphost has ended ----
  static std::unique_ptr<kp::wpdsim::Phone> OpenPhone(const std::string& name = "demo") {
    std::unique_ptr<kp::wpdsim::Phone> phone;
    EXPECT_EQ(kp::wpdsim::Phone::Open(name, phone), S_OK);
    return phone;
  }
  static std::u16string Text(const kp::wpdsim::Phone& phone, const std::u16string& id, const PROPERTYKEY& key) {
    kp::wpdsim::PropertyList props;
    const std::vector<PROPERTYKEY> keys{key};
    if (phone.GetProperties(id, &keys, props) != S_OK || props.empty()) return {};
    return props[0].second.type() == kp::wpdsim::Vt::LpWStr ? props[0].second.AsString() : std::u16string();
  }
  static std::optional<kp::wpdsim::Value> Property(const kp::wpdsim::Phone& phone, const std::u16string& id,
                                                   const PROPERTYKEY& key) {
    kp::wpdsim::PropertyList props;
    const std::vector<PROPERTYKEY> keys{key};
    if (phone.GetProperties(id, &keys, props) != S_OK || props.empty()) return std::nullopt;
    return props[0].second;
  }
  // The object at "Music/Artist/x.mp3" of the first storage (by original file name, else
  // name), or empty.
  static std::u16string Find(const kp::wpdsim::Phone& phone, const std::string& path) {
    std::u16string id = phone.FunctionalObjects(WPD_FUNCTIONAL_CATEGORY_STORAGE).front();
    std::stringstream parts(path);
    for (std::string part; std::getline(parts, part, '/');) {
      std::vector<std::u16string> children;
      phone.Children(id, children);
      std::u16string next;
      for (const std::u16string& c : children) {
        std::u16string name = Text(phone, c, WPD_OBJECT_ORIGINAL_FILE_NAME);
        if (name.empty()) name = Text(phone, c, WPD_OBJECT_NAME);
        if (name == kp::Utf8ToUtf16Lossy(part)) next = c;
      }
      if (next.empty()) return {};
      id = next;
    }
    return id;
  }
  static std::string Data(const kp::wpdsim::Phone& phone, const std::u16string& id) {
    uint64_t size = 0;
    if (phone.ResourceSize(id, WPD_RESOURCE_DEFAULT, size) != S_OK) return {};
    std::string out(size, '\0');
    size_t got = 0;
    if (size) phone.ReadResource(id, WPD_RESOURCE_DEFAULT, 0, out.data(), out.size(), got);
    out.resize(got);
    return out;
  }

  std::string tmp_, work_;
  std::optional<std::string> savedTmp_;
};

}  // namespace mtphosttest
