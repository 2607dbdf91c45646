// The enumeration filters and the object metadata, called directly: the comparison rules as a
// table, the start points taken out of a filter and removed from it, the keys a filter by
// object id reads, and the mandatory properties of an item.
#include "transferenumfixture.h"

#include <kutilitylib/ktime.h>

#include <platform/wpd/wpdconstants.h>

#include <cstdlib>
#include <optional>

namespace ztest {
namespace {

using kp::zhost::kNsMetadata;
using kp::zhost::kNsTransferItem;
using kp::zhost::kNsTransferMtp;

CComVariant Typed(CComVariant v, VARTYPE vt) {
  EXPECT_EQ(v.ChangeType(vt), S_OK);
  return v;
}
CComVariant Bool(bool b) { return CComVariant(b); }
CComVariant Date(double d) { return CComVariant(d, VT_DATE); }

using EnumFilters = TransferEnumTest;

TEST_F(EnumFilters, ComparisonRules) {
  const CStringW item(kNsTransferItem), mtp(kNsTransferMtp), schema(kNsMetadata);
  struct Case {
    const char* what;
    LONG op;
    const char16_t* name;
    CStringW ns;
    CComVariant itemValue;  // VT_EMPTY: the item lacks the property
    CComVariant filterValue;
    bool passes;
  } cases[] = {
      {"path below", 1, u"StoragePath", item, CComVariant(u"Music/Artist/Album"), CComVariant(u"music"), true},
      {"path not below", 1, u"StoragePath", item, CComVariant(u"My Music"), CComVariant(u"music"), false},
      {"path not below, not equal", 2, u"StoragePath", item, CComVariant(u"My Music"), CComVariant(u"music"), true},
      {"path below, not equal", 2, u"StoragePath", item, CComVariant(u"Music/Artist"), CComVariant(u"music"), false},
      {"every path is below the empty one", 1, u"StoragePath", item, CComVariant(u"x"), CComVariant(u""), true},
      {"paths ordered", 4, u"StoragePath", item, CComVariant(u"A"), CComVariant(u"b"), true},
      {"file names ignore case", 1, u"OriginalFilename", mtp, CComVariant(u"SONG.MP3"), CComVariant(u"song.mp3"), true},
      {"other texts keep case", 1, u"Title", schema, CComVariant(u"Song"), CComVariant(u"song"), false},
      {"texts ordinal", 3, u"Title", schema, CComVariant(u"B"), CComVariant(u"a"), false},
      {"texts at most", 4, u"Title", schema, CComVariant(u"B"), CComVariant(u"a"), true},
      {"integers of two types", 1, u"Track", schema, Typed(CComVariant(5), VT_UI1), CComVariant(5), true},
      {"unsigned against negative", 3, u"Track", schema, Typed(CComVariant(1), VT_UI4), CComVariant(-1), true},
      {"an integer is no float", 1, u"Track", schema, CComVariant(5), CComVariant(5.0), false},
      {"floats of two types", 4, u"Duration", schema, CComVariant(1.5f), CComVariant(2.0), true},
      {"booleans as numbers", 3, u"DRM", schema, Bool(false), Bool(true), true},
      {"booleans at most", 4, u"DRM", schema, Bool(false), Bool(true), false},
      {"a boolean against another type", 1, u"DRM", schema, Bool(true), CComVariant(-1), false},
      {"equal dates", 1, u"LastModifiedDate", schema, Date(40000.5), Date(40000.5), true},
      {"other dates", 1, u"LastModifiedDate", schema, Date(40000.5), Date(40000.25), false},
      {"dates not equal", 2, u"LastModifiedDate", schema, Date(40000.5), Date(40000.25), true},
      {"a date against a number", 1, u"LastModifiedDate", schema, Date(40000.5), CComVariant(40000.5), false},
      {"a text against a number", 1, u"Title", schema, CComVariant(u"5"), CComVariant(5), false},
      {"an operator out of range", 5, u"Title", schema, CComVariant(u"a"), CComVariant(u"a"), false},
      {"no operator", 0, u"Title", schema, CComVariant(u"a"), CComVariant(u"a"), false},
      {"the item lacks the property", 2, u"Title", schema, CComVariant(), CComVariant(u"a"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CComPtr<IZItem> it = CZItemAccess::CreateItem(factory_);
    if (c.itemValue.vt != VT_EMPTY) CZItemAccess::SetValue(it, c.name, c.ns, c.itemValue);
    CComPtr<IZProperties> element = Criterion(c.op, c.name, c.ns, c.filterValue);
    EXPECT_EQ(enum_->CheckFilter(it, Arg(element).pdispVal), c.passes);
    EXPECT_EQ(enum_->CheckFilter(it, Arg(List({element})).pdispVal), c.passes);
  }
}

TEST_F(EnumFilters, FilterItemsWithoutACriterionLetNothingPass) {
  const CStringW schema(kNsMetadata);
  CComPtr<IZItem> it = CZItemAccess::CreateItem(factory_);
  CZItemAccess::SetString(it, u"Title", schema, u"a");
  CComPtr<IZProperties> onlyOperand = CZItemAccess::CreateFilter(factory_);
  CZItemAccess::AddValue(onlyOperand, u"EnumOperand", CStringW(kNsTransferItem), CComVariant(1));
  CComVariant null;
  null.vt = VT_NULL;
  EXPECT_FALSE(enum_->CheckFilter(it, Arg(onlyOperand).pdispVal));
  EXPECT_FALSE(enum_->CheckFilter(it, Arg(Criterion(2, u"Title", schema, null)).pdispVal));
  // Every filter item must pass; an empty list asks nothing of an item.
  CComPtr<IZProperties> pass = Criterion(1, u"Title", schema, CComVariant(u"a"));
  CComPtr<IZProperties> fail = Criterion(2, u"Title", schema, CComVariant(u"a"));
  EXPECT_FALSE(enum_->CheckFilter(it, Arg(List({pass, fail})).pdispVal));
  EXPECT_TRUE(enum_->CheckFilter(it, Arg(List({pass, pass})).pdispVal));
  EXPECT_TRUE(enum_->CheckFilter(it, Arg(List({})).pdispVal));
}

TEST_F(EnumFilters, AnObjectIsReadOnlyForWhatTheFilterAsks) {
  const CStringW schema(kNsMetadata), mtp(kNsTransferMtp);
  const CStringW two(ids_[u"Two.mp3"].c_str());
  struct Case {
    const char* what;
    CComPtr<IZProperties> element;
    bool passes;
    std::vector<PROPERTYKEY> keys;  // what was read; empty: nothing
  } cases[] = {
      {"a mapped criterion", Criterion(1, u"Title", schema, CComVariant(u"Two.mp3")), true,
       {WPD_OBJECT_NAME, WPD_OBJECT_FORMAT, WPD_OBJECT_ORIGINAL_FILE_NAME, WPD_OBJECT_CONTENT_TYPE}},
      {"the table's keys for an unmapped one", Criterion(1, u"StoragePath", CStringW(kNsTransferItem), CComVariant(u"music")),
       true,
       {WPD_OBJECT_ID, WPD_OBJECT_PARENT_ID, WPD_OBJECT_CONTAINER_FUNCTIONAL_OBJECT_ID, WPD_OBJECT_FORMAT,
        WPD_OBJECT_ORIGINAL_FILE_NAME, WPD_OBJECT_CONTENT_TYPE}},
      {"names compared ignoring case", Criterion(1, u"TITLE", schema, CComVariant(u"Two.mp3")), false,
       {WPD_OBJECT_NAME, WPD_OBJECT_FORMAT, WPD_OBJECT_ORIGINAL_FILE_NAME, WPD_OBJECT_CONTENT_TYPE}},
      {"a criterion nobody knows", Criterion(1, u"Mood", schema, CComVariant(u"x")), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    F().EnableTrace(true);
    const size_t before = F().Trace().size();
    enum_->m_nEnumFlags = 0;
    EXPECT_EQ(enum_->CheckFilter(two, Arg(c.element).pdispVal), c.passes);
    std::vector<PROPERTYKEY> read;
    const std::vector<kp::wpdsim::TraceEntry> trace = F().Trace();
    for (size_t i = before; i < trace.size(); ++i)
      if (trace[i].method == "GetValues" && trace[i].objectId == two.Str()) read = trace[i].keys;
    EXPECT_EQ(read, c.keys);
  }
  // An object of a type the enumeration does not give is no item.
  enum_->m_nEnumFlags = 0x20;
  EXPECT_FALSE(enum_->CheckFilter(two, Arg(Criterion(1, u"Title", schema, CComVariant(u"Two.mp3"))).pdispVal));
  EXPECT_FALSE(enum_->CheckFilter(CStringW(u"no such object"), Arg(Criterion(2, u"Title", schema, CComVariant(u"")))
                                                                     .pdispVal));
}

TEST_F(EnumFilters, StartPointsTakenOutAndRemoved) {
  const CStringW item(kNsTransferItem), mtp(kNsTransferMtp), schema(kNsMetadata);
  CComPtr<IZProperties> music = Criterion(1, u"StoragePath", item, CComVariant(u"Music"));
  CComPtr<IZProperties> empty = Criterion(1, u"StoragePath", item, CComVariant(u""));
  CComPtr<IZProperties> number = Criterion(1, u"StoragePath", item, CComVariant(5));
  CComPtr<IZProperties> notEqual = Criterion(2, u"StoragePath", item, CComVariant(u"Pictures"));
  CComPtr<IZProperties> puoid = Criterion(1, u"PUOID", mtp, CComVariant(u"{P}"));
  CComPtr<IZProperties> title = Criterion(1, u"Title", schema, CComVariant(u"x"));
  CComPtr<IZEnum> filter = List({title, notEqual, puoid, empty, number, music});

  CStringW value;
  EXPECT_TRUE(enum_->GetFromFilter(CEnumTransfer::FilterStartPUOID, Arg(filter).pdispVal, value));
  EXPECT_EQ(value, u"{P}");
  EXPECT_TRUE(enum_->GetFromFilter(CEnumTransfer::FilterStartStoragePath, Arg(filter).pdispVal, value));
  EXPECT_EQ(value, u"");
  EXPECT_FALSE(enum_->GetFromFilter(CEnumTransfer::FilterStartStorageId, Arg(filter).pdispVal, value));
  EXPECT_FALSE(enum_->GetFromFilter(7, Arg(filter).pdispVal, value));
  std::vector<CStringW> paths{u"before"};
  EXPECT_TRUE(enum_->GetFromFilter2(Arg(filter).pdispVal, paths));
  EXPECT_EQ(paths, (std::vector<CStringW>{u"before", u"", u"5", u"Music"}));
  EXPECT_EQ(enum_->CollectStoragePaths(Arg(filter).pdispVal), (std::vector<CStringW>{u"5", u"Music"}));
  paths.clear();
  EXPECT_FALSE(enum_->GetFromFilter2(Arg(List({title})).pdispVal, paths));

  // Removal looks at no operator; the list is changed in place.
  CComPtr<IDispatch> rest = enum_->RemoveFromFilter(CEnumTransfer::FilterStartStoragePath, Arg(filter).pdispVal);
  EXPECT_TRUE(rest.IsEqualObject(filter));
  EXPECT_EQ(CZItemAccess::GetCount(filter), 2);
  EXPECT_FALSE(enum_->RemoveFromFilter(CEnumTransfer::FilterStartStoragePath, Arg(List({music, empty})).pdispVal));
  EXPECT_FALSE(enum_->RemoveFromFilter(CEnumTransfer::FilterStartPUOID, Arg(puoid).pdispVal));
  EXPECT_TRUE(enum_->RemoveFromFilter(CEnumTransfer::FilterStartPUOID, Arg(title).pdispVal).IsEqualObject(title));
  EXPECT_TRUE(enum_->RemoveFromFilter(9, Arg(filter).pdispVal).IsEqualObject(filter));
  EXPECT_FALSE(enum_->RemoveFromFilter(CEnumTransfer::FilterStartPUOID, nullptr));

  // Without an object-map row for the key there is no such start point.
  CZPropertyMap saved;
  saved.swap(enum_->m_vecObjectPropertyMap);
  EXPECT_FALSE(enum_->GetFromFilter(CEnumTransfer::FilterStartPUOID, Arg(puoid).pdispVal, value));
  EXPECT_TRUE(enum_->RemoveFromFilter(CEnumTransfer::FilterStartPUOID, Arg(puoid).pdispVal).IsEqualObject(puoid));
  saved.swap(enum_->m_vecObjectPropertyMap);
}

// Runs under a $TZ of the test's choosing and puts the old one back.
class ObjectMetadata : public TransferEnumTest {
 protected:
  void SetUp() override {
    if (const char* tz = getenv("TZ")) savedTz_ = tz;
    TransferEnumTest::SetUp();
  }
  void TearDown() override {
    TransferEnumTest::TearDown();
    if (savedTz_) setenv("TZ", savedTz_->c_str(), 1);
    else unsetenv("TZ");
  }
  CComPtr<IZItem> Mandatory(const std::function<void(IPortableDeviceValues*)>& fill,
                            const GUID& contentType = WPD_CONTENT_TYPE_AUDIO) {
    CComPtr<IPortableDeviceValues> values = NewValues();
    values->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, contentType);
    fill(values);
    CComPtr<IZItem> it = CZItemAccess::CreateItem(factory_);
    enum_->SetMandatoryPropertiesToItem(values, it);
    return it;
  }
  static std::u16string Title(IZItem* it) {
    return CZItemAccess::HasValue(it, u"Title", ZNS_METADATA) ? CZItemAccess::GetString(it, u"Title", ZNS_METADATA).Str()
                                                              : u"<none>";
  }
  std::optional<std::string> savedTz_;
};

TEST_F(ObjectMetadata, TheTitleRules) {
  struct Case {
    const char16_t* mediaTitle;
    const char16_t* name;
    const char16_t* file;
    const char16_t* title;
  } cases[] = {
      {u"Media", u"Name", u"File.mp3", u"Media"},
      {u"", u"Name", u"File.mp3", u""},
      {nullptr, u"Name", u"File.mp3", u"Name"},
      {nullptr, nullptr, u"Track01.mp3", u"Track01"},
      {nullptr, nullptr, u".hidden", u".hidden"},
      {nullptr, nullptr, nullptr, u"Unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kp::Utf16ToUtf8Lossy(c.title));
    CComPtr<IZItem> it = Mandatory([&](IPortableDeviceValues* v) {
      if (c.mediaTitle) v->SetStringValue(WPD_MEDIA_TITLE, c.mediaTitle);
      if (c.name) v->SetStringValue(WPD_OBJECT_NAME, c.name);
      if (c.file) v->SetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, c.file);
    });
    EXPECT_EQ(Title(it), c.title);
  }
}

TEST_F(ObjectMetadata, DatesProtectionAndTypes) {
  ASSERT_EQ(setenv("TZ", "Etc/GMT-2", 1), 0);  // two hours east of UTC
  const DATE noonUtc = CKTime::ToDATE(2012, 6, 1, 12, 0, 0, 0);
  CComPtr<IZItem> it = Mandatory([&](IPortableDeviceValues* v) {
    PROPVARIANT pv;
    PropVariantInit(&pv);
    pv.vt = VT_DATE;
    pv.date = noonUtc;
    v->SetValue(WPD_OBJECT_DATE_CREATED, &pv);
    v->SetValue(WPD_OBJECT_DATE_MODIFIED, &pv);
    v->SetBoolValue(WPD_OBJECT_IS_DRM_PROTECTED, TRUE);
    v->SetGuidValue(WPD_OBJECT_FORMAT, WPD_OBJECT_FORMAT_MP3);
  });
  const CComVariant created = CZItemAccess::GetValue(it, u"CreationDate", ZNS_METADATA);
  ASSERT_EQ(created.vt, VT_DATE);
  EXPECT_NEAR(created.date, CKTime::ToDATE(2012, 6, 1, 14, 0, 0, 0), 1e-9);
  EXPECT_EQ(CZItemAccess::GetValue(it, u"LastModifiedDate", ZNS_METADATA), Date(noonUtc));
  EXPECT_EQ(CZItemAccess::GetValue(it, u"Protected", CStringW(kNsMetadata)), Bool(true));
  EXPECT_EQ(CZItemAccess::GetString(it, u"ItemType", ZNS_METADATA), u"audio/mpeg");

  // Values of another type leave their property out.
  it = Mandatory([](IPortableDeviceValues* v) {
    v->SetStringValue(WPD_OBJECT_DATE_CREATED, u"2012-06-01");
    v->SetStringValue(WPD_OBJECT_DATE_MODIFIED, u"2012-06-01");
    v->SetUnsignedIntegerValue(WPD_OBJECT_IS_DRM_PROTECTED, 1);
  });
  for (const char16_t* name : {u"CreationDate", u"LastModifiedDate", u"ItemType"})
    EXPECT_FALSE(CZItemAccess::HasValue(it, name, ZNS_METADATA)) << kp::Utf16ToUtf8Lossy(name);
  EXPECT_FALSE(CZItemAccess::HasValue(it, u"Protected", CStringW(kNsMetadata)));
  EXPECT_EQ(Title(it), u"Unknown");

  // A content type the transfer does not handle gets no mandatory property at all.
  it = Mandatory([](IPortableDeviceValues* v) { v->SetStringValue(WPD_MEDIA_TITLE, u"x"); },
                 WPD_CONTENT_TYPE_CONTACT);
  EXPECT_EQ(CZItemAccess::GetCount(CZItemAccess::GetProperties(it)), 0);
}

TEST_F(ObjectMetadata, MappedPropertiesComeLast) {
  // The mapped name replaces the media title; an object of a foreign content type still gets
  // its mapped properties and its storage path.
  const std::u16string contact =
      Object(ids_[u"Album"], u"Card.vcf", WPD_CONTENT_TYPE_CONTACT, WPD_OBJECT_FORMAT_PROPERTIES_ONLY,
             [](IPortableDeviceValues* v) { v->SetStringValue(WPD_MEDIA_TITLE, u"Media title"); });
  SettlePhoneEvents(1);
  for (const std::u16string& id : {ids_[u"One.mp3"], contact}) {
    CComPtr<IPortableDeviceValues> values;
    ASSERT_EQ(props_->GetValues(id.c_str(), nullptr, &values), S_OK);
    CComPtr<IZItem> it = CZItemAccess::CreateItem(factory_);
    enum_->GetMetadataFromObject(values, it);
    EXPECT_EQ(Title(it), id == contact ? u"Card.vcf" : u"One.mp3");
    EXPECT_EQ(CZItemAccess::GetString(it, u"StoragePath", CStringW(kNsTransferItem)), u"Music/Artist/Album");
    EXPECT_EQ(CZItemAccess::HasValue(it, u"ItemType", ZNS_METADATA), id != contact);
  }
  CComPtr<IZItem> it = CZItemAccess::CreateItem(factory_);
  EXPECT_EQ(ErrorCodeOf([&] { enum_->GetMetadataFromObject(nullptr, it); }), KERR_INVALID_PARAMETER.code);
}

TEST_F(ObjectMetadata, APlaylistCarriesItsReferences) {
  const std::u16string list = Object(storage_, u"Mix", WPD_CONTENT_TYPE_PLAYLIST, WPD_OBJECT_FORMAT_ABSTRACT_AV_PLAYLIST);
  ASSERT_TRUE(enum_->SetReferences(list.c_str(), {ids_[u"One.mp3"].c_str(), ids_[u"Pod.mp3"].c_str()}));
  SettlePhoneEvents(2);
  CComPtr<IPortableDeviceValues> values;
  ASSERT_EQ(props_->GetValues(list.c_str(), nullptr, &values), S_OK);
  CComPtr<IZItem> it = CZItemAccess::CreateItem(factory_);
  enum_->GetMetadataFromObject(values, it);
  const CStringW mtp(kNsTransferMtp);
  EXPECT_EQ(CZItemAccess::GetString(it, u"Count", mtp), u"2");
  EXPECT_EQ(CZItemAccess::GetString(it, u"ReferencePUOID (2)", mtp).Str(), Puoid(ids_[u"Pod.mp3"]));
  CComPtr<IZEnum> references = CZItemAccess::GetList(it, u"References", mtp);
  ASSERT_TRUE(references);
  EXPECT_EQ(CZItemAccess::GetCount(references), 2);
}

}  // namespace
}  // namespace ztest
