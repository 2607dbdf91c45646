// One phone, two processes: both hold it at once and each sees what the other committed.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "../toolrun.h"
#include "comfixture.h"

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

  // The next line it printed: first what its Open returned, then one answer per command.
  std::string Result() {
    std::string line;
    char c;
    while (fromChild_ >= 0 && read(fromChild_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  // Sends one command and waits for its answer.
  std::string Ask(const std::string& command) {
    std::string line = command + "\n";
    if (toChild_ < 0 || write(toChild_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    return Result();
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

constexpr char kOk[] = "0x00000000";

// The words of an answer after its HRESULT.
std::vector<std::string> Rest(const std::string& answer) {
  std::vector<std::string> words;
  std::istringstream in(answer);
  std::string w;
  in >> w;
  while (in >> w) words.push_back(w);
  return words;
}

class WpdProcesses : public WpdTest {
 protected:
  std::string S(const std::u16string& s) { return kp::Utf16ToUtf8Lossy(s); }
};

TEST_F(WpdProcesses, EachSeesTheOthersCommitsAtItsNextCall) {
  OpenHelper other("p1", true);
  ASSERT_EQ(other.Result(), kOk);  // this process holds the phone too

  std::string made = other.Ask("folder " + S(storage_) + " FromHelper");
  ASSERT_EQ(made.substr(0, 10), kOk);
  const std::u16string theirs = kp::Utf8ToUtf16Lossy(Rest(made).at(0));
  EXPECT_EQ(Kids(storage_), std::vector<std::u16string>{theirs});
  EXPECT_EQ(Str(theirs, WPD_OBJECT_NAME), u"FromHelper");

  const std::u16string mine = Folder(storage_, u"FromTest");
  EXPECT_NE(mine, theirs);  // ids are drawn from the one store
  EXPECT_EQ(Rest(other.Ask("children " + S(storage_))), (std::vector<std::string>{S(theirs), S(mine)}));
  EXPECT_EQ(other.Ask("name " + S(mine)), std::string(kOk) + " FromTest");

  // Deletions travel too, and the phone's journal is one.
  ASSERT_EQ(other.Ask("delete " + S(mine)), kOk);
  EXPECT_EQ(Kids(storage_), std::vector<std::u16string>{theirs});
  IPortableDeviceValuesPtr v;
  EXPECT_EQ(props_->GetValues(mine.c_str(), nullptr, &v), E_ELEMENT_NOT_FOUND);
}

TEST_F(WpdProcesses, BothReadWhileOneUploads) {
  std::u16string kept;
  ASSERT_EQ(File(storage_, u"kept.mp3", std::string(3000, 'k'), kept), S_OK);
  OpenHelper other("p1", true);
  ASSERT_EQ(other.Result(), kOk);

  // Ours, half written: the other reads meanwhile, and sees no object yet.
  IPortableDeviceValuesPtr v = NewProps(storage_, u"ours.mp3", WPD_CONTENT_TYPE_AUDIO);
  v->SetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, 200);
  IStreamPtr stream;
  ASSERT_EQ(content_->CreateObjectWithPropertiesAndData(v, &stream, nullptr, nullptr), S_OK);
  ULONG written = 0;
  ASSERT_EQ(stream->Write(std::string(100, 'a').data(), 100, &written), S_OK);
  EXPECT_EQ(other.Ask("read " + S(kept)), std::string(kOk) + " 3000 " + std::to_string(3000 * 'k'));
  EXPECT_EQ(Rest(other.Ask("children " + S(storage_))), std::vector<std::string>{S(kept)});

  // Theirs, half written, while we read and finish ours.
  ASSERT_EQ(other.Ask("begin " + S(storage_) + " theirs.mp3 50"), kOk);
  ASSERT_EQ(other.Ask("write 25"), kOk);
  ASSERT_EQ(stream->Write(std::string(100, 'b').data(), 100, &written), S_OK);
  ASSERT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
  EXPECT_EQ(Kids(storage_).size(), 2u);
  ASSERT_EQ(other.Ask("write 25"), kOk);
  std::string committed = other.Ask("commit");
  ASSERT_EQ(committed.substr(0, 10), kOk);
  const std::u16string theirs = kp::Utf8ToUtf16Lossy(Rest(committed).at(0));

  auto kids = Kids(storage_);
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(kids.back(), theirs);
  EXPECT_EQ(Str(theirs, WPD_OBJECT_NAME), u"theirs.mp3");
  EXPECT_EQ(other.Ask("read " + S(kids[1])), std::string(kOk) + " 200 " + std::to_string(100 * 'a' + 100 * 'b'));
  // Free space counts both uploads.
  IPortableDeviceValuesPtr storage;
  ASSERT_EQ(props_->GetValues(storage_.c_str(), nullptr, &storage), S_OK);
  ULONGLONG free = 0;
  storage->GetUnsignedLargeIntegerValue(WPD_STORAGE_FREE_SPACE_IN_BYTES, &free);
  EXPECT_EQ(free, (1u << 20) - 3000 - 200 - 50);
}

TEST_F(WpdProcesses, ForcedRemovalDisconnectsTheHolderAndSparesTheNextPhone) {
  if (!std::filesystem::exists(KplatformPath())) GTEST_SKIP() << "kplatform not built";
  // Ours goes first, so that the helper is the one holder.
  const std::u16string folder = Folder(storage_, u"Old");
  props_ = nullptr;
  content_ = nullptr;
  ASSERT_EQ(device_->Close(), S_OK);
  OpenHelper other("p1", true);
  ASSERT_EQ(other.Result(), kOk);
  std::string out;
  EXPECT_EQ(RunKplatform("phone show p1", out), 0);  // a held phone can be looked at
  EXPECT_NE(out.find("Old/"), std::string::npos) << out;
  EXPECT_EQ(RunKplatform("phone remove p1", out, true), 1);
  EXPECT_NE(out.find("is open in another process"), std::string::npos) << out;
  ASSERT_EQ(RunKplatform("phone remove p1 --force", out), 0);

  // A new phone under the name, with an object of the same id as the old one's.
  PhoneSpec spec;
  spec.name = "p1";
  spec.storages[0].capacity = 1 << 20;
  ASSERT_EQ(CreatePhone(spec), S_OK);
  std::unique_ptr<Phone> fresh;
  ASSERT_EQ(Phone::Open("p1", fresh), S_OK);
  const std::u16string freshStorage = fresh->FunctionalObjects(WPD_FUNCTIONAL_CATEGORY_STORAGE).at(0);
  std::u16string freshFolder;
  ASSERT_EQ(fresh->CreateObject({{WPD_OBJECT_PARENT_ID, Value::Str(freshStorage)}, {WPD_OBJECT_NAME, Value::Str(u"New")}},
                                freshFolder),
            S_OK);
  ASSERT_EQ(freshFolder, folder);

  const std::string disconnected = "0x8007048F";
  EXPECT_EQ(other.Ask("delete " + S(folder)), disconnected);
  EXPECT_EQ(other.Ask("folder " + S(storage_) + " Late").substr(0, 10), disconnected);
  EXPECT_EQ(other.Ask("begin " + S(storage_) + " late.mp3 10"), disconnected);
  ASSERT_EQ(other.Finish(), 0);  // closing touches nothing of the new phone either

  fresh.reset();
  ASSERT_EQ(Phone::Open("p1", fresh), S_OK);
  EXPECT_TRUE(fresh->Exists(freshFolder));
  EXPECT_EQ(fresh->ObjectCount(), 3u);
  EXPECT_TRUE(std::filesystem::exists(PhoneDir() + "/phone.db"));
}

}  // namespace
}  // namespace kp::wpdsim::test
