#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <cstdio>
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

TEST_F(StoreTest, HoldersSeeEachOthersCommitsAtTheirNextCall) {
  std::unique_ptr<Phone> other;  // a second holder, with a connection of its own
  ASSERT_EQ(Phone::Open("p1", other), S_OK);
  std::u16string music = Folder(storage_, u"Music"), track;
  ASSERT_EQ(File(music, u"t.mp3", "abc", track), S_OK);
  std::vector<std::u16string> kids;
  ASSERT_EQ(other->Children(music, kids), S_OK);
  EXPECT_EQ(kids, std::vector<std::u16string>{track});

  // Its changes reach this holder's indexes: names, resources, free space, the journal.
  const uint32_t anchor = phone_->JournalHead();
  PropertyList res;
  ASSERT_EQ(other->SetProperties(track, {{WPD_OBJECT_ORIGINAL_FILE_NAME, Value::Str(u"u.mp3")}}, res), S_OK);
  ASSERT_EQ(other->SetResource(track, WPD_RESOURCE_ALBUM_ART, {1, 2}), S_OK);
  EXPECT_EQ(Str(track, WPD_OBJECT_ORIGINAL_FILE_NAME), u"u.mp3");
  uint64_t size = 0;
  EXPECT_EQ(phone_->ResourceSize(track, WPD_RESOURCE_ALBUM_ART, size), S_OK);
  EXPECT_EQ(size, 2u);
  phone_->Faults().SetDuplicateNamesAllowed(music, false);
  std::u16string dup;
  EXPECT_EQ(File(music, u"U.MP3", "x", dup), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
  EXPECT_EQ(File(music, u"t.mp3", "x", dup), S_OK);  // the name it gave up
  ASSERT_EQ(other->Delete(music, false), S_OK);
  EXPECT_FALSE(phone_->Exists(track));
  EXPECT_FALSE(phone_->Exists(dup));
  EXPECT_EQ(U64(storage_, WPD_STORAGE_FREE_SPACE_IN_BYTES), 1u << 20);
  VendorReply r = phone_->VendorOperation(kOpChangedObjects, anchor, 0, 0x10000);
  ASSERT_EQ(r.data.size(), 8u + 3 * 16);  // no changed entry, three deleted ones
  EXPECT_EQ(r.data[0], 0);
  EXPECT_EQ(r.data[4], 3);
  EXPECT_EQ(r.newAnchor, other->JournalHead());

  // A process of its own writes while both stay open here.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::unique_ptr<Phone> child;
    std::u16string id;
    _exit(Phone::Open("p1", child) == S_OK &&
                  child->CreateObject(Props(storage_, u"FromChild", WPD_CONTENT_TYPE_FOLDER), id) == S_OK
              ? 0
              : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(phone_->Children(storage_, kids), S_OK);
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(Str(kids[0], WPD_OBJECT_NAME), u"FromChild");
  std::u16string mine = Folder(storage_, u"Mine");
  EXPECT_NE(mine, kids[0]);

  EXPECT_EQ(RemovePhone("p1"), HRESULT_FROM_WIN32(ERROR_BUSY));
  other.reset();
  EXPECT_EQ(RemovePhone("p1"), HRESULT_FROM_WIN32(ERROR_BUSY));  // this holder still has it
}

TEST_F(StoreTest, ForcedRemovalFailsEveryLaterCall) {
  std::u16string f, kept = Folder(storage_, u"Kept");
  PropertyList p = Props(storage_, u"late.mp3", WPD_CONTENT_TYPE_AUDIO);
  uint64_t up = 0;
  ASSERT_EQ(phone_->BeginCreate(p, up), S_OK);
  ASSERT_EQ(RemovePhone("p1", true), S_OK);
  EXPECT_TRUE(phone_->Removed());
  size_t written = 0;
  PropertyList out;
  std::vector<std::u16string> kids;
  EXPECT_EQ(phone_->Write(up, "abc", 3, written), kDisconnectedResult);
  EXPECT_EQ(phone_->Commit(up, f), kDisconnectedResult);
  EXPECT_EQ(phone_->CreateObject(Props(storage_, u"F", WPD_CONTENT_TYPE_FOLDER), f), kDisconnectedResult);
  EXPECT_EQ(phone_->Delete(kept, false), kDisconnectedResult);
  EXPECT_EQ(phone_->GetProperties(kept, nullptr, out), kDisconnectedResult);
  EXPECT_EQ(phone_->Children(storage_, kids), kDisconnectedResult);
  EXPECT_EQ(phone_->Enter("GetValues"), kDisconnectedResult);
  EXPECT_FALSE(std::filesystem::exists(PhoneDir()));
}

// Runs SQL on a store as a person with the sqlite3 tool would.
void Tamper(const std::string& db, const std::string& sql) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << "\n" << sql;
  sqlite3_free(err);
  sqlite3_close(h);
}

TEST_F(StoreTest, DamagedStoresAreRefusedAndLeftAlone) {
  std::u16string folder = Folder(storage_, u"F"), file, id;
  ASSERT_EQ(File(folder, u"f.mp3", "data", file), S_OK);
  // A parent cycle and an id that would climb out of the phone's folder, put in raw.
  ASSERT_EQ(phone_->CreateRawObject({{WPD_OBJECT_ID, Value::Str(u"ra")}, {WPD_OBJECT_PARENT_ID, Value::Str(u"rb")}}, id), S_OK);
  ASSERT_EQ(phone_->CreateRawObject({{WPD_OBJECT_ID, Value::Str(u"rb")}, {WPD_OBJECT_PARENT_ID, Value::Str(u"ra")}}, id), S_OK);
  ASSERT_EQ(phone_->CreateRawObject({{WPD_OBJECT_ID, Value::Str(u"../../../victim")},
                                     {WPD_OBJECT_PARENT_ID, Value::Str(storage_)}},
                                    id),
            S_OK);
  Reopen();  // raw objects keep the store valid
  phone_.reset();
  const std::string db = PhoneDir() + "/phone.db", good = root_ + "/good.db", victim = root_ + "/victim";
  std::filesystem::copy_file(db, good);
  std::ofstream(victim) << "keep";
  const std::string f = kp::Utf16ToUtf8Lossy(folder);
  const struct {
    const char* what;
    std::string sql;
  } cases[] = {
      {"ids that are not text", "UPDATE objects SET id = CAST(X'FF' AS TEXT) WHERE id = 'ra';"
                                "UPDATE objects SET id = CAST(X'FE' AS TEXT) WHERE id = 'rb'"},
      {"one id twice",
       "CREATE TABLE copy AS SELECT * FROM objects; DROP TABLE objects; ALTER TABLE copy RENAME TO objects;"
       "INSERT INTO objects SELECT ord + 100, id, origin, has_data, data_size, props FROM objects WHERE id = '" + f + "';"
       "UPDATE counters SET next_ord = next_ord + 200"},
      {"a parent that is gone", "DELETE FROM objects WHERE id = '" + f + "'"},
      {"a parent cycle", "UPDATE objects SET origin = origin & 1 WHERE id IN ('ra', 'rb')"},
      {"counters behind the ids", "UPDATE counters SET next_object = 1"},
      {"counters behind the rows", "UPDATE counters SET next_ord = 2"},
      {"data under an id the phone did not make",
       "UPDATE objects SET has_data = 1, data_size = 4 WHERE id = '../../../victim'"},
  };
  for (const auto& c : cases) {
    std::filesystem::copy_file(good, db, std::filesystem::copy_options::overwrite_existing);
    Tamper(db, c.sql);
    const std::string before = ReadFile(db);
    std::unique_ptr<Phone> p;
    std::string why;
    EXPECT_EQ(Phone::Open("p1", p, &why), kCorruptStoreResult) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
    EXPECT_EQ(ReadFile(db), before) << c.what;
  }
  EXPECT_EQ(ReadFile(victim), "keep");
  std::filesystem::copy_file(good, db, std::filesystem::copy_options::overwrite_existing);
  // The data folder as a link elsewhere would lead reads and deletes out of the phone.
  std::filesystem::rename(PhoneDir() + "/data", PhoneDir() + "/data.away");
  std::filesystem::create_directory_symlink(root_, PhoneDir() + "/data");
  std::unique_ptr<Phone> p;
  EXPECT_EQ(Phone::Open("p1", p), kCorruptStoreResult);
  std::filesystem::remove(PhoneDir() + "/data");
  std::filesystem::rename(PhoneDir() + "/data.away", PhoneDir() + "/data");
  EXPECT_EQ(Phone::Open("p1", phone_), S_OK);
}

TEST_F(StoreTest, CommitNeverReplacesADataFile) {
  // A data file of no object where the next id would go, as a process that died between
  // moving its data in and committing leaves it while another holds the phone.
  const std::u16string probe = Folder(storage_, u"probe");
  const uint64_t n = std::stoull(kp::Utf16ToUtf8Lossy(probe.substr(1)), nullptr, 16);
  char next[32];
  std::snprintf(next, sizeof next, "o%llX", static_cast<unsigned long long>(n + 1));
  const std::string orphan = PhoneDir() + "/data/" + next;
  std::ofstream(orphan) << "orphan";
  std::u16string f;
  ASSERT_EQ(File(storage_, u"f.mp3", "mine", f), S_OK);
  EXPECT_NE(kp::Utf16ToUtf8Lossy(f), next);
  EXPECT_EQ(ReadFile(orphan), "orphan");
  char buf[8];
  size_t got = 0;
  ASSERT_EQ(phone_->ReadResource(f, WPD_RESOURCE_DEFAULT, 0, buf, sizeof buf, got), S_OK);
  EXPECT_EQ(std::string(buf, got), "mine");
}

TEST_F(StoreTest, ShortDataFileIsAReadError) {
  std::u16string f;
  ASSERT_EQ(File(storage_, u"s.mp3", "0123456789", f), S_OK);
  std::filesystem::resize_file(PhoneDir() + "/data/" + kp::Utf16ToUtf8Lossy(f), 4);
  char buf[16];
  size_t got = 0;
  EXPECT_EQ(phone_->ReadResource(f, WPD_RESOURCE_DEFAULT, 0, buf, 4, got), S_OK);  // what is there reads
  EXPECT_EQ(phone_->ReadResource(f, WPD_RESOURCE_DEFAULT, 0, buf, sizeof buf, got), HRESULT_FROM_WIN32(ERROR_READ_FAULT));
  EXPECT_EQ(phone_->ReadResource(f, WPD_RESOURCE_DEFAULT, 6, buf, 2, got), HRESULT_FROM_WIN32(ERROR_READ_FAULT));
  uint64_t size = 0;
  ASSERT_EQ(phone_->ResourceSize(f, WPD_RESOURCE_DEFAULT, size), S_OK);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(U64(f, WPD_OBJECT_SIZE), 10u);
}

TEST_F(StoreTest, LeftoversOfDeadProcessesGoAtTheNextOpen) {
  pid_t dead = fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) _exit(0);
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  const std::string devices = root_ + "/devices/", d = std::to_string(dead), live = std::to_string(getpid());
  for (const std::string& folder : {".new-x-" + d, ".new-y-" + live}) {
    std::filesystem::create_directory(devices + folder);
    std::ofstream(devices + folder + "/phone.db") << "half";
  }
  std::ofstream(PhoneDir() + "/staging/" + d + "-1.part") << "dead";
  std::ofstream(PhoneDir() + "/staging/" + live + "-99.part") << "live";
  std::unique_ptr<Phone> second;  // phone_ holds it: only what the dead left may go
  ASSERT_EQ(Phone::Open("p1", second), S_OK);
  EXPECT_FALSE(std::filesystem::exists(devices + ".new-x-" + d));
  EXPECT_TRUE(std::filesystem::exists(devices + ".new-y-" + live));
  EXPECT_FALSE(std::filesystem::exists(PhoneDir() + "/staging/" + d + "-1.part"));
  EXPECT_TRUE(std::filesystem::exists(PhoneDir() + "/staging/" + live + "-99.part"));
  second.reset();
  Reopen();  // alone now: every staged upload is a leftover
  EXPECT_FALSE(std::filesystem::exists(PhoneDir() + "/staging/" + live + "-99.part"));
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
  EXPECT_EQ(std::filesystem::status(root_ + "/devices/a/phone.db").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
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

TEST_F(ManageTest, FillIsAllOrNothing) {
  PhoneSpec phoneSpec;
  phoneSpec.name = "small";
  phoneSpec.storages[0].capacity = 40000;  // room for some of the sample music, not all of it
  ASSERT_EQ(CreatePhone(phoneSpec), S_OK);
  std::unique_ptr<Phone> p;
  ASSERT_EQ(Phone::Open("small", p), S_OK);
  const size_t count = p->ObjectCount();
  const uint32_t head = p->JournalHead();
  EXPECT_EQ(p->Fill(), kDiskFullResult);
  EXPECT_EQ(p->ObjectCount(), count);
  EXPECT_EQ(p->JournalHead(), head);
  EXPECT_TRUE(std::filesystem::is_empty(root_ + "/devices/small/data"));
  p.reset();
  ASSERT_EQ(Phone::Open("small", p), S_OK);
  EXPECT_EQ(p->ObjectCount(), count);
  EXPECT_EQ(p->Fill(), kDiskFullResult);  // not refused as filled already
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
