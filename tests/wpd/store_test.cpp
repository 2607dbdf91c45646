#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "phonefixture.h"

namespace kp::wpdsim::test {

using StoreTest = PhoneTest;

TEST_F(StoreTest, ModelSurvivesReopen) {
  std::u16string music = Folder(storage_, u"Music"), f;
  ASSERT_EQ(File(music, u"t.mp3", "data", f), S_OK);
  PropertyList res;
  ASSERT_EQ(phone_->SetProperties(f, {{WPD_MEDIA_ARTIST, Value::Str(u"Someone")}}, res), S_OK);
  std::u16string puoid = Str(f, WPD_OBJECT_PERSISTENT_UNIQUE_ID);
  PropertyList before;
  ASSERT_EQ(phone_->GetProperties(f, nullptr, before), S_OK);
  Reopen();
  PropertyList after;
  ASSERT_EQ(phone_->GetProperties(f, nullptr, after), S_OK);
  EXPECT_EQ(before, after);
  std::u16string found;
  EXPECT_EQ(phone_->FindByPuoid(puoid, found), S_OK);
  EXPECT_EQ(found, f);
  EXPECT_EQ(U64(storage_, WPD_STORAGE_FREE_SPACE_IN_BYTES), (1u << 20) - 4);
  // Counters survive too: the next id is new.
  EXPECT_NE(Folder(storage_, u"Next"), music);
}

TEST_F(StoreTest, OpenIsExclusiveAcrossProcesses) {
  std::unique_ptr<Phone> second;
  EXPECT_EQ(Phone::Open("p1", second), kAlreadyOpenResult);
  EXPECT_EQ(RemovePhone("p1"), HRESULT_FROM_WIN32(ERROR_BUSY));
  std::u16string f = Folder(storage_, u"Parent");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::unique_ptr<Phone> child;
    _exit(Phone::Open("p1", child) == kAlreadyOpenResult ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // Once closed, another process sees what this one wrote and can change it.
  phone_.reset();
  pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::unique_ptr<Phone> child;
    if (Phone::Open("p1", child) != S_OK || !child->Exists(f)) _exit(1);
    std::u16string id;
    _exit(child->CreateObject(Props(f, u"FromChild", WPD_CONTENT_TYPE_FOLDER), id) == S_OK ? 0 : 2);
  }
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  Reopen();
  std::vector<std::u16string> kids;
  ASSERT_EQ(phone_->Children(f, kids), S_OK);
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(Str(kids[0], WPD_OBJECT_NAME), u"FromChild");
}

TEST_F(StoreTest, MissingAndCorruptStoresAreClearErrors) {
  phone_.reset();
  std::unique_ptr<Phone> p;
  EXPECT_EQ(Phone::Open("nosuch", p), kNoPhoneResult);
  EXPECT_EQ(Phone::Open("../p1", p), kNoPhoneResult);
  EXPECT_FALSE(std::filesystem::exists(root_ + "/devices/nosuch"));

  const std::string db = PhoneDir() + "/phone.db";
  std::filesystem::rename(db, db + ".away");
  EXPECT_EQ(Phone::Open("p1", p), kNoPhoneResult);
  EXPECT_FALSE(std::filesystem::exists(db));  // never created by Open

  std::ofstream(db, std::ios::binary) << std::string(4096, 'Z');
  EXPECT_EQ(Phone::Open("p1", p), kCorruptStoreResult);
  EXPECT_EQ(std::filesystem::file_size(db), 4096u);  // left as it was
  std::ifstream in(db, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(4096, 'Z'));
  EXPECT_EQ(p, nullptr);
}

class ManageTest : public StateRootTest {};

TEST_F(ManageTest, CreateListPlugRemove) {
  PhoneSpec phoneSpec;
  phoneSpec.name = "b";
  ASSERT_EQ(CreatePhone(phoneSpec), S_OK);
  EXPECT_EQ(CreatePhone(phoneSpec), HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
  phoneSpec.name = "a";
  ASSERT_EQ(CreatePhone(phoneSpec), S_OK);
  for (const char* bad : {"", ".hidden", "a/b", "x y"}) {
    phoneSpec.name = bad;
    EXPECT_EQ(CreatePhone(phoneSpec), E_INVALIDARG) << bad;
  }
  EXPECT_EQ(ListPhones(false), (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(SetPlugged("a", false), S_OK);
  EXPECT_FALSE(IsPlugged("a"));
  EXPECT_EQ(ListPhones(true), std::vector<std::string>{"b"});
  EXPECT_EQ(ListPhones(false).size(), 2u);
  ASSERT_EQ(SetPlugged("a", true), S_OK);
  EXPECT_EQ(ListPhones(true).size(), 2u);
  EXPECT_EQ(RemovePhone("a"), S_OK);
  EXPECT_EQ(RemovePhone("a"), kNoPhoneResult);
  EXPECT_EQ(ListPhones(false), std::vector<std::string>{"b"});
}

TEST_F(ManageTest, FillIsDeterministic) {
  std::vector<std::u16string> puoids[2];
  for (int round = 0; round < 2; ++round) {
    PhoneSpec phoneSpec;
    phoneSpec.name = "f";
    ASSERT_EQ(CreatePhone(phoneSpec), S_OK);
    std::unique_ptr<Phone> p;
    ASSERT_EQ(Phone::Open("f", p), S_OK);
    ASSERT_EQ(p->Fill(), S_OK);
    std::u16string storage = p->FunctionalObjects(WPD_FUNCTIONAL_CATEGORY_STORAGE)[0];
    // Walk the tree breadth first.
    std::vector<std::u16string> queue{storage};
    for (size_t i = 0; i < queue.size(); ++i) {
      std::vector<std::u16string> kids;
      p->Children(queue[i], kids);
      queue.insert(queue.end(), kids.begin(), kids.end());
      PropertyList props;
      std::vector<PROPERTYKEY> k{WPD_OBJECT_PERSISTENT_UNIQUE_ID};
      p->GetProperties(queue[i], &k, props);
      puoids[round].push_back(props[0].second.AsString());
    }
    if (round == 0) {
      std::u16string list;
      PropertyList props;
      for (const auto& id : queue) {
        std::vector<PROPERTYKEY> k{WPD_OBJECT_CONTENT_TYPE};
        p->GetProperties(id, &k, props);
        if (props[0].second.AsGuid() == WPD_CONTENT_TYPE_PLAYLIST) list = id;
      }
      std::vector<std::u16string> refs;
      ASSERT_EQ(p->GetReferences(list, refs), S_OK);
      EXPECT_EQ(refs.size(), 3u);
      VendorReply r = p->VendorOperation(kOpAcquiredObjects, 0, 0, 0x10000);
      EXPECT_GE(r.data.size(), 4u + 16u * (queue.size() - 1));
    }
    p.reset();
    ASSERT_EQ(RemovePhone("f"), S_OK);
  }
  EXPECT_EQ(puoids[0], puoids[1]);
  EXPECT_GT(puoids[0].size(), 12u);
}

}  // namespace kp::wpdsim::test
