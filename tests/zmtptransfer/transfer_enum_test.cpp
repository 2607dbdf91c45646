// Enum through IZTransfer against the known tree of enumfixture.h: the walk and its flags, the
// events of each mode, the filters' start points and criteria, invalid filters, the remote-item
// shortcut, and changed, deleted and acquired objects through the vendor operations.
#include "transferenumfixture.h"
#include "scripteddevice.h"

#include <platform/com/guidtext.h>
#include <platform/win32/debugoutput.h>
#include <platform/wpd/wpdconstants.h>
#include <platform/wpd/wpdtesting.h>

#include <algorithm>
#include <iterator>
#include <thread>

namespace ztest {
namespace {

using kp::zhost::kNsMetadata;
using kp::zhost::kNsRds;
using kp::zhost::kNsTransferItem;
using kp::zhost::kNsTransferMtp;
using Names = std::vector<std::u16string>;

constexpr LONG kAsync = MTP_FLAG_ASYNCHRONOUS;

const Names kAllFiles{u"One.mp3", u"Two.mp3", u"Top.mp3", u"Pic.png", u"Root.mp3", u"Pod.mp3"};

std::vector<std::string> Repeat(const std::string& kind, size_t n, const std::string& last) {
  std::vector<std::string> out(n, kind);
  out.push_back(last);
  return out;
}

// Every Enum runs on the transfer's worker thread.
using EnumThreads = TransferEnumTest;

TEST_F(EnumThreads, TheWalkAndItsFlags) {
  struct Case {
    LONG flags;
    Names expected;
  } cases[] = {
      {0, kAllFiles},
      {0x40, {u"Root.mp3"}},
      {0x20, {u"Music", u"Artist", u"Album", u"Pictures", u"Podcasts"}},
      {0x10,
       {u"Music", u"Artist", u"Album", u"One.mp3", u"Two.mp3", u"Top.mp3", u"Pictures", u"Pic.png", u"Root.mp3",
        u"Podcasts", u"Pod.mp3"}},
      {0x50, {u"Music", u"Pictures", u"Root.mp3", u"Podcasts"}},
      {0x60, {u"Music", u"Pictures", u"Podcasts"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(EnumSync(c.flags), c.expected);
  }
}

TEST_F(EnumThreads, AnEnumeratedItemCarriesTheObjectsMetadata) {
  kp::ClearDebugOutputCapture();
  CComPtr<IZEnum> result;
  ASSERT_EQ(ops_->Enum(CComVariant(0), CComVariant(), &result), S_OK);
  ASSERT_EQ(Describe(result), kAllFiles);
  CComPtr<IZItem> one = CZItemAccess::GetItem(result, 0);
  const CStringW mtp(kNsTransferMtp);
  EXPECT_EQ(CZItemAccess::GetString(one, u"ItemType", ZNS_METADATA), u"audio/mpeg");
  // The mapped name replaces the media title.
  EXPECT_EQ(CZItemAccess::GetString(one, u"Title", ZNS_METADATA), u"One.mp3");
  EXPECT_EQ(CZItemAccess::GetString(one, u"StoragePath", CStringW(kNsTransferItem)), u"Music/Artist/Album");
  EXPECT_EQ(CZItemAccess::GetString(one, u"PUOID", mtp).Str(), Puoid(ids_[u"One.mp3"]));
  EXPECT_EQ(CZItemAccess::GetString(one, u"ObjectID", mtp).Str(), ids_[u"One.mp3"]);
  EXPECT_EQ(CZItemAccess::GetString(one, u"StorageID", mtp).Str(), storage_);
  EXPECT_DOUBLE_EQ(CZItemAccess::GetValue(one, u"Duration", ZNS_METADATA).dblVal, 61.0);
  EXPECT_EQ(CZItemAccess::GetValue(one, u"LastModifiedDate", ZNS_METADATA).vt, VT_DATE);
  EXPECT_EQ(CZItemAccess::GetString(CZItemAccess::GetItem(result, 3), u"ItemType", ZNS_METADATA), u"image/png");
  EXPECT_EQ(CZItemAccess::GetString(CZItemAccess::GetItem(result, 4), u"StoragePath", CStringW(kNsTransferItem)),
            u"");

  // Each item was also an event, in the order of the list.
  ASSERT_EQ(EventKinds(), Repeat("2:6:1", 6, "2:1"));
  const std::vector<CComPtr<IZItem>> events = sink_->Events();
  for (size_t i = 0; i < kAllFiles.size(); ++i)
    EXPECT_EQ(Describe(CComQIPtr<IZItem>(EventValue(events[i], u"Item").punkVal)), kAllFiles[i]);
  size_t timerLines = 0;
  for (const std::u16string& line : kp::DebugOutputCapture())
    if (line.starts_with(u"==TIMER==\tEnum Took\t")) ++timerLines;
  EXPECT_EQ(timerLines, 1u);
}

TEST_F(EnumThreads, EventsOfEachMode) {
  const CComPtr<IZProperties> none = Criterion(1, u"Title", CStringW(kNsMetadata), CComVariant(u"nothing"));
  const CComPtr<IZProperties> bad = CZItemAccess::CreateFilter(factory_);
  CZItemAccess::AddValue(bad, u"EnumOperand", CStringW(kNsTransferItem), CComVariant(5));
  CZItemAccess::AddValue(bad, u"Title", CStringW(kNsMetadata), CComVariant(u"x"));
  struct Case {
    const char* what;
    LONG flags;
    IUnknown* filter;
    LONG code;  // the entry's error code; 0: S_OK
    std::vector<std::string> events;
    LONG results;  // items in the result list; -1: none written
  } cases[] = {
      {"synchronous", 0, nullptr, 0, Repeat("2:6:1", 6, "2:1"), 6},
      {"asynchronous", kAsync, nullptr, 0, Repeat("2:6:1", 6, "2:1"), -1},
      {"synchronous, nothing passes", 0, none, 0, {"2:1"}, 0},
      {"asynchronous, nothing passes", kAsync, none, 0, {"2:1"}, -1},
      {"synchronous, invalid filter", 0, bad, ZERR_INVALID_FILTER.code, {}, -1},
      {"asynchronous, invalid filter", kAsync, bad, ZERR_INVALID_FILTER.code, {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CComPtr<CEventSink> sink = MakeObject<CEventSink>();
    const DWORD cookie = Connect(enum_->Unknown(), sink);
    IZEnum* result = reinterpret_cast<IZEnum*>(0x1);
    EXPECT_EQ(ComErrorCode(ops_->Enum(CComVariant(static_cast<int>(c.flags)), Arg(c.filter), &result)), c.code);
    if (c.flags & kAsync) {
      EXPECT_TRUE(sink->WaitFor(c.events.size()));
    }
    std::swap(sink_, sink);
    EXPECT_EQ(EventKinds(), c.events);
    std::swap(sink_, sink);
    if (c.results < 0) {
      EXPECT_EQ(result, reinterpret_cast<IZEnum*>(0x1));
    } else {
      ASSERT_NE(result, reinterpret_cast<IZEnum*>(0x1));
      EXPECT_EQ(CZItemAccess::GetCount(result), c.results);
      result->Release();
    }
    EXPECT_FALSE(enum_->IsBusy());
    Disconnect(enum_->Unknown(), cookie);
  }
}

TEST_F(EnumThreads, FiltersChooseWhereTheWalkStartsAndWhatPasses) {
  const CStringW item(kNsTransferItem), mtp(kNsTransferMtp), schema(kNsMetadata);
  auto path = [&](const char16_t* p) { return Criterion(1, u"StoragePath", item, CComVariant(p)); };
  auto storage = [&](const std::u16string& id) {
    return Criterion(1, u"StorageID", mtp, CComVariant(id.c_str()));
  };
  struct Case {
    const char* what;
    LONG flags;
    std::vector<Element> elements;
    Names expected;
  } cases[] = {
      {"a top-level folder by path", 0, {path(u"Music")}, {u"One.mp3", u"Two.mp3", u"Top.mp3"}},
      {"two top-level folders by path", 0, {path(u"Pictures"), path(u"Music")},
       {u"Pic.png", u"One.mp3", u"Two.mp3", u"Top.mp3"}},
      {"a path below the top is no top-level folder", 0, {path(u"Music/Artist")}, {}},
      {"a storage", 0, {storage(card_)}, {u"Pod.mp3"}},
      {"a storage that is none", 0, {storage(ids_[u"Music"])}, {}},
      {"a storage and a path", 0, {storage(storage_), path(u"Music/Artist")}, {u"One.mp3", u"Two.mp3"}},
      {"a storage and the empty path", 0x40, {storage(storage_), path(u"")}, {u"Root.mp3"}},
      {"an object by PUOID", 0,
       {Criterion(1, u"PUOID", mtp, CComVariant(Puoid(ids_[u"Album"]).c_str()))}, {u"One.mp3", u"Two.mp3"}},
      {"an object by id", 0, {Criterion(1, u"ObjectID", mtp, CComVariant(ids_[u"Pictures"].c_str()))}, {u"Pic.png"}},
      {"the id wins over the storage", 0,
       {storage(card_), Criterion(1, u"ObjectID", mtp, CComVariant(ids_[u"Pictures"].c_str()))}, {}},
      {"a start point only from an equality item", 0,
       {Criterion(2, u"ObjectID", mtp, CComVariant(ids_[u"Pictures"].c_str()))}, kAllFiles},
      {"a criterion", 0, {Criterion(1, u"Title", schema, CComVariant(u"Two.mp3"))}, {u"Two.mp3"}},
      {"a start point and a criterion", 0,
       {path(u"Music"), Criterion(2, u"Title", schema, CComVariant(u"Two.mp3"))}, {u"One.mp3", u"Top.mp3"}},
      {"file names ignore case", 0, {Criterion(1, u"OriginalFilename", mtp, CComVariant(u"POD.MP3"))}, {u"Pod.mp3"}},
      {"a path criterion", 0, {Criterion(2, u"StoragePath", item, CComVariant(u"MUSIC"))},
       {u"Pic.png", u"Root.mp3", u"Pod.mp3"}},
      {"folders skipped", 0x200, {path(u"Music"), path(u"Pictures")}, {u"Root.mp3", u"Pod.mp3"}},
      {"a skipped folder below the top", 0x200, {path(u"Music/Artist")}, {u"Top.mp3", u"Pic.png", u"Root.mp3", u"Pod.mp3"}},
      {"an empty list lets nothing pass", 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CComPtr<IZEnum> filter = List(c.elements);
    EXPECT_EQ(EnumSync(c.flags, Arg(filter)), c.expected);
    // The host's filter is left as it was.
    EXPECT_EQ(CZItemAccess::GetCount(filter), static_cast<LONG>(c.elements.size()));
  }
  // One filter element by itself.
  EXPECT_EQ(EnumSync(0, Arg(Criterion(1, u"Title", schema, CComVariant(u"Top.mp3")))), Names{u"Top.mp3"});
}

TEST_F(EnumThreads, FilterArgumentsThatAreNoFilter) {
  const CStringW item(kNsTransferItem), schema(kNsMetadata);
  CComVariant missing(static_cast<int>(DISP_E_PARAMNOTFOUND), VT_ERROR);
  CComVariant null;
  null.vt = VT_NULL;
  CComVariant nothing(static_cast<IDispatch*>(nullptr));
  for (const VARIANT* v : {static_cast<const VARIANT*>(&missing), static_cast<const VARIANT*>(&null),
                           static_cast<const VARIANT*>(&nothing)})
    EXPECT_EQ(EnumSync(0, *v), kAllFiles) << v->vt;

  auto three = Criterion(1, u"Title", schema, CComVariant(u"x"));
  CZItemAccess::AddValue(three, u"Album", schema, CComVariant(u"y"));
  auto textOperand = CZItemAccess::CreateFilter(factory_);
  CZItemAccess::AddValue(textOperand, u"EnumOperand", item, CComVariant(u"1"));
  CZItemAccess::AddValue(textOperand, u"Title", schema, CComVariant(u"x"));
  CComPtr<IZItem> anItem = CZItemAccess::CreateItem(factory_);
  const CComVariant invalid[] = {
      CComVariant(u"a text"),
      CComVariant(3),
      Arg(three),
      Arg(List({three})),
      Arg(List({Criterion(1, u"Title", schema, CComVariant(u"x")), Criterion(0, u"Title", schema, CComVariant(u"x"))})),
      Arg(List({textOperand})),
      Arg(List({anItem})),  // an item is no filter element outside remote-item mode
      Arg(anItem),
  };
  const size_t events = EventKinds().size();
  for (const CComVariant& v : invalid) {
    SCOPED_TRACE(static_cast<int>(&v - invalid));
    CComPtr<IZEnum> result;
    EXPECT_EQ(ComErrorCode(ops_->Enum(CComVariant(0), v, &result)), ZERR_INVALID_FILTER.code);
    EXPECT_FALSE(result);
    EXPECT_FALSE(enum_->IsBusy());
  }
  EXPECT_EQ(EventKinds().size(), events);
}

TEST_F(EnumThreads, AbortFromAnotherThreadDuringALongEnumeration) {
  F().ArmLatch("GetValues", ids_[u"Top.mp3"]);
  ASSERT_EQ(ops_->Enum(CComVariant(static_cast<int>(kAsync)), CComVariant(), nullptr), S_OK);
  ASSERT_TRUE(F().WaitLatched(10000));
  std::thread aborter([this] { EXPECT_EQ(ops_->Abort(CComVariant()), S_OK); });
  aborter.join();  // Abort gave up waiting: the walk is still held on the latch
  EXPECT_TRUE(enum_->IsBusy());
  F().ReleaseLatch();
  ASSERT_TRUE(sink_->WaitFor(3));
  std::vector<std::string> kinds;
  for (size_t n = 3; (kinds = EventKinds()).back() != "2:4"; ++n) ASSERT_TRUE(sink_->WaitFor(n + 1));
  // The objects before the abort, the one in hand, the aborted event and nothing after it.
  EXPECT_EQ(kinds, (std::vector<std::string>{"2:6:1", "2:6:1", "2:6:1", "2:4"}));
  EXPECT_FALSE(enum_->IsBusy());
  EXPECT_EQ(EventKinds().size(), 4u);
}

TEST_F(EnumThreads, APhoneUnpluggedDuringASynchronousEnumeration) {
  F().DisconnectAt("EnumObjects", 6, false);
  CComPtr<IZEnum> result;
  EXPECT_EQ(ops_->Enum(CComVariant(0), CComVariant(), &result), E_ERRORXML);
  EXPECT_FALSE(result);
  const CKException document = ComErrorDocument();
  EXPECT_EQ(CKException::GetEntryCode(document.GetEntry(true)), ZERR_DEVICE_DISCONNECTED.code);
  EXPECT_EQ(EntryField(document, u"description"), u"Device disconnected.");
  // The phone was asked again once, after its pause, and no error event was sent.
  const std::vector<DWORD> sleeps = Sleeps();
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 1000u), 1);
  const std::vector<std::string> kinds = EventKinds();
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "2:3"), 0);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "2:1"), 0);
  EXPECT_FALSE(enum_->IsBusy());
}

TEST_F(EnumThreads, APhoneUnpluggedDuringAnAsynchronousEnumeration) {
  F().DisconnectAt("EnumObjects", 6, true);
  ASSERT_EQ(ops_->Enum(CComVariant(static_cast<int>(kAsync)), CComVariant(), nullptr), S_OK);
  auto ended = [](const std::vector<std::string>& kinds) {
    const bool removed = std::find(kinds.begin(), kinds.end(), "device:2") != kinds.end();
    return removed && (std::find(kinds.begin(), kinds.end(), "2:3") != kinds.end() ||
                       std::find(kinds.begin(), kinds.end(), "2:4") != kinds.end());
  };
  std::vector<std::string> kinds;
  for (size_t n = 0; !ended(kinds = EventKinds()); ++n) ASSERT_TRUE(sink_->WaitFor(n + 1));
  // The removal aborts the walk, or the walk finds the phone gone first: either way the
  // operation's last event is its end, with 59019 when it is an error.
  std::vector<std::string> operation;
  std::copy_if(kinds.begin(), kinds.end(), std::back_inserter(operation), [](auto& k) { return k != "device:2"; });
  ASSERT_FALSE(operation.empty());
  EXPECT_TRUE(operation.back() == "2:3" || operation.back() == "2:4") << operation.back();
  EXPECT_EQ(std::count(operation.begin(), operation.end(), "2:1"), 0);
  EXPECT_EQ(std::count_if(operation.begin(), operation.end(), [](auto& k) { return k == "2:3" || k == "2:4"; }), 1);
  for (IZItem* event : sink_->Events()) {
    if (EventValue(event, u"EventType").lVal != TransferEventError) continue;
    CKException document;
    document.LoadXML(CStringW(EventValue(event, u"ErrorXML").bstrVal));
    EXPECT_TRUE(document.HasErrorCode(ZERR_DEVICE_DISCONNECTED.code));
  }
  EXPECT_FALSE(enum_->IsBusy());
}

TEST_F(EnumThreads, AnObjectThatCannotBeReadEndsOnlyItsOwnItem) {
  F().Force({"GetValues", ids_[u"Two.mp3"], std::nullopt, E_FAIL, false});
  EXPECT_EQ(EnumSync(0), (Names{u"One.mp3", u"Top.mp3", u"Pic.png", u"Root.mp3", u"Pod.mp3"}));
  EXPECT_EQ(EventKinds(), Repeat("2:6:1", 5, "2:1"));
  // The phone was asked whether it is still there, once.
  EXPECT_EQ(Sleeps(), std::vector<DWORD>{1000});
}

// The host's remote items: an item with the remote-item id whose "RDSItemInfo" lists what the
// host already has.
class EnumRemoteThreads : public TransferEnumTest {
 protected:
  CComPtr<IZItem> Remote(const std::u16string& name, double dateShift, double durationMs) {
    CComPtr<IZItem> item = CZItemAccess::CreateItem(factory_);
    CComPtr<IPortableDeviceValues> values;
    EXPECT_EQ(props_->GetValues(ids_[name].c_str(), nullptr, &values), S_OK);
    DATE modified = 0;
    PROPVARIANT pv;
    PropVariantInit(&pv);
    values->GetValue(WPD_OBJECT_DATE_MODIFIED, &pv);
    modified = pv.date;
    PropVariantClear(&pv);
    CZItemAccess::SetString(item, u"RemoteID", CStringW(kNsRds), Puoid(ids_[name]));
    CZItemAccess::SetValue(item, u"LastModifiedDate", ZNS_METADATA, CComVariant(modified + dateShift, VT_DATE));
    CZItemAccess::SetValue(item, u"Duration", ZNS_METADATA, CComVariant(durationMs));
    return item;
  }
  CComPtr<IZItem> RemoteFilterItem(IZEnum* remoteItems) {
    CComPtr<IZItem> rds = CZItemAccess::CreateItem(factory_);
    CZItemAccess::SetID(rds, u"{eeb4763f-30f9-4933-a610-17a76288b2d4}");
    CZItemAccess::SetValue(rds, u"RDSItemInfo", CStringW(kNsTransferItem), Arg(remoteItems));
    return rds;
  }
};

constexpr double kSecond = 1.0 / 86400.0;

TEST_F(EnumRemoteThreads, UnchangedObjectsComeBackAsBareReferences) {
  CComPtr<IZEnum> remote = List({Remote(u"One.mp3", 0, 61000),            // unchanged
                                 Remote(u"Two.mp3", -2 * kSecond, 62000),  // the phone's is 2 s later
                                 Remote(u"Top.mp3", 10 * kSecond, 63000),  // the phone's is older
                                 Remote(u"Root.mp3", 0, 64001)});          // another duration
  CComPtr<IZEnum> filter = List({RemoteFilterItem(remote)});
  EXPECT_EQ(EnumSync(0x400, Arg(filter)),
            (Names{u"ref:One.mp3", u"Two.mp3", u"ref:Top.mp3", u"Pic.png", u"Root.mp3", u"Pod.mp3"}));
  // References without events, the rest with one each.
  EXPECT_EQ(EventKinds(), Repeat("2:6:1", 4, "2:1"));
  // The remote-item element left the host's filter.
  EXPECT_EQ(CZItemAccess::GetCount(filter), 0);
  // The objects were noted by PUOID for the operations that follow.
  EXPECT_EQ(enum_->m_mapPUOIDToObjectId[PnpId("p1")][Puoid(ids_[u"Pod.mp3"])].Str(), ids_[u"Pod.mp3"]);
  // The worker empties the host's own list as it ends, before the caller is let go: a list
  // the host fills again after the call is its own.
  EXPECT_EQ(CZItemAccess::GetCount(remote), 0);
}

TEST_F(EnumRemoteThreads, TheRemoteItemBesideCriteriaAndAlone) {
  CComPtr<IZEnum> remote = List({Remote(u"One.mp3", 0, 61000)});
  CComPtr<IZProperties> music = Criterion(1, u"StoragePath", CStringW(kNsTransferItem), CComVariant(u"Music"));
  EXPECT_EQ(EnumSync(0x400, Arg(List({music, RemoteFilterItem(remote)}))),
            (Names{u"ref:One.mp3", u"Two.mp3", u"Top.mp3"}));
  // Outside remote-item mode the same element is an invalid one.
  CComPtr<IZEnum> result;
  EXPECT_EQ(ComErrorCode(ops_->Enum(CComVariant(0), Arg(List({RemoteFilterItem(remote)})), &result)),
            ZERR_INVALID_FILTER.code);
  // In remote-item mode a single filter element is not kept.
  EXPECT_EQ(EnumSync(0x400, Arg(music)), kAllFiles);
  // A refused filter leaves the host's objects as they were, even after the next operation.
  CComPtr<IZProperties> bad = Criterion(5, u"Title", CStringW(kNsMetadata), CComVariant(u"x"));
  CComPtr<IZEnum> kept = List({Remote(u"Two.mp3", 0, 62000)});
  CComPtr<IZEnum> refused = List({RemoteFilterItem(kept), bad});
  EXPECT_EQ(ComErrorCode(ops_->Enum(CComVariant(0x400), Arg(refused), &result)), ZERR_INVALID_FILTER.code);
  EXPECT_EQ(CZItemAccess::GetCount(refused), 2);
  EnumSync(0x40);
  EXPECT_EQ(CZItemAccess::GetCount(kept), 1);
  // A remote-item element whose list is no list.
  CComPtr<IZItem> broken = RemoteFilterItem(nullptr);
  EXPECT_EQ(ComErrorCode(ops_->Enum(CComVariant(0x400), Arg(List({broken})), &result)), static_cast<LONG>(E_POINTER));
  EXPECT_FALSE(enum_->IsBusy());
}

TEST_F(EnumRemoteThreads, ASecondOperationWhileOneRunsChangesNothingOfIt) {
  CComPtr<IZEnum> remote = List({Remote(u"One.mp3", 0, 61000)});
  // The running enumeration is held before it looks at its first object.
  F().ArmLatch("GetValues", ids_[u"One.mp3"]);
  ASSERT_EQ(ops_->Enum(CComVariant(static_cast<int>(0x400 | kAsync)), Arg(List({RemoteFilterItem(remote)})), nullptr),
            S_OK);
  ASSERT_TRUE(F().WaitLatched(10000));
  // Refused before it touches the cache or the remote items of the running one.
  for (LONG flags : {LONG{0}, LONG{0x400}, kAsync}) {
    CComPtr<IZEnum> result;
    EXPECT_EQ(ops_->Enum(CComVariant(static_cast<int>(flags)), Arg(List({RemoteFilterItem(List({}))})), &result),
              E_ERRORXML);
    const CKException document = ComErrorDocument();
    EXPECT_EQ(CKException::GetEntryCode(document.GetEntry(true)), ZERR_BUSY.code);
    EXPECT_EQ(EntryField(document, u"description"), u"MTP transfer is busy.");
    EXPECT_FALSE(result);
  }
  F().ReleaseLatch();
  ASSERT_TRUE(sink_->WaitFor(7));
  EXPECT_EQ(EventKinds(), Repeat("2:6:1", 6, "2:1"));
  // Asynchronously the unchanged object is an event of its bare reference.
  EXPECT_EQ(Describe(CComQIPtr<IZItem>(EventValue(sink_->Events()[0], u"Item").punkVal)), u"ref:One.mp3");
  EXPECT_EQ(EnumSync(0), kAllFiles);
}

// Vendor replies of the phone, page by page.
class EnumChangesThreads : public TransferEnumTest {
 protected:
  static void Put32(std::vector<uint8_t>& bytes, uint32_t n) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(n >> (8 * i)));
  }
  static void PutPuoids(std::vector<uint8_t>& bytes, const std::vector<std::u16string>& puoids) {
    Put32(bytes, static_cast<uint32_t>(puoids.size()));
    for (const std::u16string& text : puoids) {
      GUID guid{};
      EXPECT_EQ(CLSIDFromString(text.c_str(), &guid), S_OK);
      const auto* p = reinterpret_cast<const uint8_t*>(&guid);
      bytes.insert(bytes.end(), p, p + sizeof guid);
    }
  }
  void Page(uint16_t operation, const std::vector<std::u16string>& first, const std::vector<std::u16string>* second,
            uint32_t anchor, bool more) {
    kp::wpdsim::ScriptedVendorReply reply;
    PutPuoids(reply.data, first);
    if (second) PutPuoids(reply.data, *second);
    reply.newAnchor = anchor;
    reply.more = more;
    F().ScriptVendorReply(operation, reply);
  }
  std::u16string P(const char16_t* name) { return Puoid(ids_[name]); }
};

TEST_F(EnumChangesThreads, ChangedAndDeletedObjectsAcrossSeveralPages) {
  const std::vector<std::u16string> none;
  const std::vector<std::u16string> gone1{u"{00000000-0000-0000-0000-0000000000A1}"};
  const std::vector<std::u16string> gone2{u"{00000000-0000-0000-0000-0000000000A2}"};
  Page(kp::wpdsim::kOpChangedObjects, {P(u"Two.mp3"), P(u"Notes.txt")}, &none, 500, true);
  Page(kp::wpdsim::kOpChangedObjects, {P(u"Pod.mp3")}, &gone1, 500, true);
  Page(kp::wpdsim::kOpChangedObjects, none, &gone2, 700, false);
  // Changed objects go through the type test; deleted ones are bare PUOIDs without events.
  EXPECT_EQ(EnumSync(0x6), (Names{u"Two.mp3", u"Pod.mp3", u"deleted:{00000000-0000-0000-0000-0000000000A1}",
                                  u"deleted:{00000000-0000-0000-0000-0000000000A2}"}));
  EXPECT_EQ(EventKinds(), Repeat("2:6:1", 2, "2:1"));
  EXPECT_EQ(enum_->m_dwChangeAnchor, 700u);

  // Asynchronously the deleted objects are events too; only what was asked for comes back.
  Page(kp::wpdsim::kOpChangedObjects, {P(u"Two.mp3")}, &gone1, 800, false);
  CComPtr<CEventSink> sink = MakeObject<CEventSink>();
  const DWORD cookie = Connect(enum_->Unknown(), sink);
  ASSERT_EQ(ops_->Enum(CComVariant(static_cast<int>(0x4 | kAsync)), CComVariant(), nullptr), S_OK);
  ASSERT_TRUE(sink->WaitFor(2));
  std::swap(sink, sink_);
  EXPECT_EQ(EventKinds(), (std::vector<std::string>{"2:6:1", "2:1"}));
  EXPECT_EQ(Describe(CComQIPtr<IZItem>(EventValue(sink_->Events()[0], u"Item").punkVal)),
            u"deleted:{00000000-0000-0000-0000-0000000000A1}");
  std::swap(sink, sink_);
  Disconnect(enum_->Unknown(), cookie);
  EXPECT_EQ(enum_->m_dwChangeAnchor, 800u);
}

TEST_F(EnumChangesThreads, TheJournalOfThePhone) {
  // From anchor 0 everything made is new; then only what changed since.
  EXPECT_EQ(EnumSync(0x2), kAllFiles);
  const DWORD anchor = enum_->m_dwChangeAnchor;
  EXPECT_NE(anchor, 0u);
  CComPtr<IPortableDeviceValues> values = NewValues();
  values->SetStringValue(WPD_MEDIA_TITLE, u"New title");
  CComPtr<IPortableDeviceValues> results;
  ASSERT_EQ(props_->SetValues(ids_[u"Top.mp3"].c_str(), values, &results), S_OK);
  const std::u16string gone = P(u"Root.mp3");
  CComPtr<IPortableDevicePropVariantCollection> doomed = Make<IPortableDevicePropVariantCollection>(
      CLSID_PortableDevicePropVariantCollection);
  PROPVARIANT pv;
  pv.vt = VT_LPWSTR;
  pv.pwszVal = const_cast<LPWSTR>(ids_[u"Root.mp3"].c_str());
  doomed->Add(&pv);
  ASSERT_EQ(content_->Delete(PORTABLE_DEVICE_DELETE_NO_RECURSION, doomed, nullptr), S_OK);
  SettlePhoneEvents(2);
  EXPECT_EQ(EnumSync(0x6), (Names{u"Top.mp3", u"deleted:" + gone}));
  EXPECT_GT(enum_->m_dwChangeAnchor, anchor);
  EXPECT_EQ(EnumSync(0x6), Names{});
}

TEST_F(EnumChangesThreads, ObjectsThePhoneMadeItselfMidSession) {
  EnumSync(0xA);  // from here on only what is new
  std::u16string made;
  ASSERT_TRUE(kp::wpd::WithOpenPhone("p1", [&](kp::wpdsim::Phone& phone) {
    using kp::wpdsim::Value;
    ASSERT_EQ(phone.CreateObject({{WPD_OBJECT_PARENT_ID, Value::Str(ids_[u"Album"])},
                                  {WPD_OBJECT_NAME, Value::Str(u"Recorded.mp3")},
                                  {WPD_OBJECT_CONTENT_TYPE, Value::Guid(WPD_CONTENT_TYPE_AUDIO)},
                                  {WPD_OBJECT_FORMAT, Value::Guid(WPD_OBJECT_FORMAT_MP3)}},
                                 made, kp::wpdsim::Origin::Phone),
              S_OK);
  }));
  EXPECT_EQ(EnumSync(0x8), Names{u"Recorded.mp3"});
  EXPECT_EQ(EnumSync(0x8), Names{});
}

TEST_F(EnumChangesThreads, AcquiredObjectsAndFailedRequests) {
  Page(kp::wpdsim::kOpAcquiredObjects, {P(u"Pic.png")}, nullptr, 40, true);
  Page(kp::wpdsim::kOpAcquiredObjects, {P(u"One.mp3"), u"{00000000-0000-0000-0000-0000000000B1}"}, nullptr, 41, false);
  EXPECT_EQ(EnumSync(0x8), (Names{u"Pic.png", u"One.mp3"}));
  EXPECT_EQ(enum_->m_dwChangeAnchor, 41u);

  // A phone that cannot answer: nothing, the anchor stays, the enumeration succeeds.
  F().Force({"SendCommand", u"", std::nullopt, E_FAIL, false});
  EXPECT_EQ(EnumSync(0xE), Names{});
  EXPECT_EQ(enum_->m_dwChangeAnchor, 41u);
  F().Reset();
  // An anchor from 0x80000000 up is none: the lists of that answer are not used.
  const std::vector<std::u16string> none;
  Page(kp::wpdsim::kOpChangedObjects, {P(u"Two.mp3")}, &none, 0x80000000, false);
  EXPECT_EQ(EnumSync(0x2), Names{});
  EXPECT_EQ(enum_->m_dwChangeAnchor, 41u);
}

TEST_F(EnumChangesThreads, ChangedAndAcquiredAskSinceTheSameAnchor) {
  // A device that notes the anchor of every vendor request.
  std::vector<ULONG> anchors;
  auto* recording = new ScriptedDevice(device_, nullptr, nullptr);
  recording->onCommand = [&anchors](IPortableDeviceValues* p) {
    CComPtr<IPortableDevicePropVariantCollection> params;
    PROPVARIANT pv;
    PropVariantInit(&pv);
    if (SUCCEEDED(p->GetIPortableDevicePropVariantCollectionValue(WPD_PROPERTY_MTP_EXT_OPERATION_PARAMS, &params)) &&
        SUCCEEDED(params->GetAt(0, &pv)))
      anchors.push_back(pv.ulVal);
  };
  CComPtr<IPortableDevice> device;
  device.Attach(recording);
  ASSERT_EQ(As<IZMTPTransferInit>(enum_->Unknown())->SetPortableDevice(device), S_OK);
  Accept({u"audio/mpeg", u"image/png"});

  enum_->m_dwChangeAnchor = 9;
  const std::vector<std::u16string> none;
  Page(kp::wpdsim::kOpChangedObjects, {P(u"Two.mp3")}, &none, 30, false);
  Page(kp::wpdsim::kOpAcquiredObjects, {P(u"Pod.mp3")}, nullptr, 31, false);
  EXPECT_EQ(EnumSync(0xA), (Names{u"Two.mp3", u"Pod.mp3"}));
  // The second request does not skip what came in before the first answer.
  EXPECT_EQ(anchors, (std::vector<ULONG>{9, 9}));
  EXPECT_EQ(enum_->m_dwChangeAnchor, 31u);
}

}  // namespace
}  // namespace ztest
