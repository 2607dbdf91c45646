// The object-format and extension tables and every lookup over them.
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <kutilitylib/kguid.h>

#include <platform/win32/textutil.h>
#include <platform/wpd/wpdconstants.h>

#include "zfixture.h"
#include "zmtptransfer/zitemaccess.h"
#include "zmtptransfer/zmtptransferutils.h"

namespace {

using kp::wpd::MtpFormat;
using kp::zhost::kNsMetadata;

std::string Text(REFGUID g) { return std::string(CW2A(CKGUID::GUIDToString(g, false))); }

class Formats : public ZComponentTest {
 protected:
  // An item with the given "ItemType" and "URI" (nullptr: not set).
  CComPtr<IZItem> Item(const char16_t* itemType, const char16_t* uri = nullptr) {
    CComPtr<IZItem> item = CZItemAccess::CreateItem(factory_);
    if (itemType) CZItemAccess::SetString(item, u"ItemType", kNsMetadata, itemType);
    if (uri) CZItemAccess::SetString(item, u"URI", kNsMetadata, uri);
    return item;
  }
};

TEST_F(Formats, TablesHoldTheirRowsInOrder) {
  const auto formats = CZMTPTransferUtils::GetFormatTable();
  ASSERT_EQ(formats.size(), 67u);
  struct Row {
    size_t index;
    GUID format;
    GUID contentType;
    const char16_t* text;
  };
  const Row rows[] = {
      {0, MtpFormat(0x3000), WPD_CONTENT_TYPE_UNSPECIFIED, u"<Unspecified>"},
      {5, MtpFormat(0x3006), GUID_NULL, u"<Digital Print Order Format>"},
      {12, MtpFormat(0x300B), WPD_CONTENT_TYPE_AUDIO, u"audio/mpeg"},
      {42, WPD_OBJECT_FORMAT_ICON, WPD_CONTENT_TYPE_IMAGE, u"image/ico"},
      {55, WPD_OBJECT_FORMAT_M4A, WPD_CONTENT_TYPE_AUDIO, u"audio/m4a"},
      {65, MtpFormat(0xB104), GUID_NULL, u"<MS WFC>"},
      {66, MtpFormat(0xBA05), WPD_CONTENT_TYPE_PLAYLIST, u"<Abstract Audio Video Playlist>"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.index);
    EXPECT_EQ(Text(formats[r.index].format), Text(r.format));
    EXPECT_EQ(Text(formats[r.index].contentType), Text(r.contentType));
    EXPECT_EQ(std::u16string(formats[r.index].text), r.text);
  }
  // Every format but two follows the rule of MTP format codes.
  for (const SZFormatEntry& row : formats) {
    if (row.format != WPD_OBJECT_FORMAT_ICON && row.format != WPD_OBJECT_FORMAT_M4A) {
      EXPECT_NE(kp::wpd::MtpFormatCode(row.format), 0) << Text(row.format);
    }
  }

  const auto extensions = CZMTPTransferUtils::GetExtensionTable();
  ASSERT_EQ(extensions.size(), 26u);
  EXPECT_EQ(extensions[0].strExtension, u".aiff");
  EXPECT_EQ(Text(extensions[0].format), Text(MtpFormat(0x3007)));
  EXPECT_EQ(extensions[19].strExtension, u".m4a");
  EXPECT_EQ(Text(extensions[19].format), Text(WPD_OBJECT_FORMAT_M4A));
  EXPECT_EQ(extensions[25].strExtension, u".3gp");
  EXPECT_EQ(Text(extensions[25].format), Text(MtpFormat(0xB984)));
}

TEST_F(Formats, TextsAndFormatsTakeTheFirstMatchingRow) {
  struct Case {
    const char16_t* text;
    GUID format;
  };
  const Case toFormat[] = {
      {u"audio/mpeg", MtpFormat(0x3009)},      {u"video/x-ms-asf", MtpFormat(0x300C)},
      {u"image/tiff", MtpFormat(0x3802)},      {u"AUDIO/MP3", MtpFormat(0x3009)},
      {u"<ms wfc>", MtpFormat(0xB104)},        {u"text/x-vcard", MtpFormat(0xBB82)},
      {u"image/ico", WPD_OBJECT_FORMAT_ICON},  {u"application/ogg", WPD_OBJECT_FORMAT_UNSPECIFIED},
      {u"", WPD_OBJECT_FORMAT_UNSPECIFIED},    {u"audio/mpeg ", WPD_OBJECT_FORMAT_UNSPECIFIED},
  };
  for (const Case& c : toFormat) {
    SCOPED_TRACE(std::string(CW2A(c.text)));
    EXPECT_EQ(Text(CZMTPTransferUtils::StringToFormatCode(c.text)), Text(c.format));
  }

  struct Back {
    GUID format;
    GUID contentType;
    const char16_t* text;
  };
  const Back toText[] = {
      {MtpFormat(0x300C), GUID_NULL, u"video/x-ms-asf"},
      {MtpFormat(0x300C), WPD_CONTENT_TYPE_AUDIO, u"audio/asf"},
      {MtpFormat(0x3009), WPD_CONTENT_TYPE_VIDEO, u""},
      {MtpFormat(0xB902), WPD_CONTENT_TYPE_VIDEO, u"video/ogg"},
      {MtpFormat(0xB104), GUID_NULL, u"<MS WFC>"},
      {MtpFormat(0xB104), WPD_CONTENT_TYPE_UNSPECIFIED, u""},
      {MtpFormat(0x1234), GUID_NULL, u""},
  };
  for (const Back& b : toText) {
    SCOPED_TRACE(Text(b.format) + " " + Text(b.contentType));
    EXPECT_EQ(CZMTPTransferUtils::FormatCodeToString(b.format, b.contentType), b.text);
  }

  // Round trips over the whole table: each lookup lands on the first row of its key.
  const auto formats = CZMTPTransferUtils::GetFormatTable();
  for (const SZFormatEntry& row : formats) {
    const SZFormatEntry* firstOfText = nullptr;
    const SZFormatEntry* firstOfFormat = nullptr;
    for (const SZFormatEntry& other : formats) {
      if (!firstOfText && kp::EqualsNoCase(other.text, row.text)) firstOfText = &other;
      if (!firstOfFormat && other.format == row.format) firstOfFormat = &other;
    }
    EXPECT_EQ(Text(CZMTPTransferUtils::StringToFormatCode(row.text)), Text(firstOfText->format));
    EXPECT_EQ(CZMTPTransferUtils::FormatCodeToString(row.format, GUID_NULL), firstOfFormat->text);
  }
}

TEST_F(Formats, FileExtensionsGiveFormats) {
  struct Case {
    const char16_t* path;
    GUID format;
  };
  const Case cases[] = {
      {u"C:\\music\\track.Flac", MtpFormat(0xB906)},  {u"C:\\music\\.flac", WPD_OBJECT_FORMAT_UNSPECIFIED},
      {u"notes", WPD_OBJECT_FORMAT_UNSPECIFIED},      {u"a.b\\readme", WPD_OBJECT_FORMAT_UNSPECIFIED},
      {u"x.", WPD_OBJECT_FORMAT_UNSPECIFIED},         {u"song.mp3.txt", WPD_OBJECT_FORMAT_UNSPECIFIED},
      {u"C:/x/SONG.MP3", MtpFormat(0x3009)},          {u"clip.3GPP", MtpFormat(0xB984)},
      {u"rec.dvr-ms", MtpFormat(0x300C)},             {u"tune.m4a", WPD_OBJECT_FORMAT_M4A},
      {u"list.pla", MtpFormat(0xBA05)},               {u"", WPD_OBJECT_FORMAT_UNSPECIFIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(CW2A(c.path)));
    EXPECT_EQ(Text(CZMTPTransferUtils::GetFormatCodeFromFile(c.path)), Text(c.format));
  }
}

TEST_F(Formats, ContentTypeOfAFormat) {
  struct Case {
    const char* what;
    GUID format;
    const char16_t* itemType;  // nullptr: no item; u"-": an item without ItemType
    const char16_t* fileName;
    GUID contentType;
  };
  const Case cases[] = {
      {"no format", GUID_NULL, nullptr, u"", WPD_CONTENT_TYPE_UNSPECIFIED},
      {"row without content type", MtpFormat(0x3006), nullptr, u"", GUID_NULL},
      {"last row without content type", MtpFormat(0xB104), nullptr, u"x.bin", GUID_NULL},
      {"format in no row", MtpFormat(0x1234), nullptr, u"", WPD_CONTENT_TYPE_UNSPECIFIED},
      {"MP4 audio by its item type", MtpFormat(0xB982), u"audio/mp4", u"song.MP4", WPD_CONTENT_TYPE_AUDIO},
      {"MP4 without a file name takes the table", MtpFormat(0xB982), u"audio/mp4", u"", WPD_CONTENT_TYPE_VIDEO},
      {"3GP with another item type takes the table", MtpFormat(0xB984), u"application/x", u"clip.3gp",
       WPD_CONTENT_TYPE_VIDEO},
      {"3GPP audio", MtpFormat(0xB984), u"x-audio/3gpp", u"clip.3gpp", WPD_CONTENT_TYPE_AUDIO},
      {"audio/ is tried first", MtpFormat(0xB982), u"video/x;audio/y", u"a.mp4", WPD_CONTENT_TYPE_AUDIO},
      {"the search is case-sensitive", MtpFormat(0xB984), u"Audio/3gpp", u"a.3gp", WPD_CONTENT_TYPE_VIDEO},
      {"the file name decides, not the format", MtpFormat(0x3009), u"video/mp4", u"a.mp4", WPD_CONTENT_TYPE_VIDEO},
      {"no item", MtpFormat(0xB984), nullptr, u"a.3gp", WPD_CONTENT_TYPE_VIDEO},
      {"an item without ItemType", MtpFormat(0x3009), u"-", u"a.mp4", WPD_CONTENT_TYPE_AUDIO},
      {"not an MP4 name", MtpFormat(0xB982), u"audio/mp4", u"a.m4v", WPD_CONTENT_TYPE_VIDEO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CComPtr<IZItem> item;
    if (c.itemType) item = Item(std::u16string_view(c.itemType) == u"-" ? nullptr : c.itemType);
    EXPECT_EQ(Text(CZMTPTransferUtils::GetContentType(c.format, item, c.fileName)), Text(c.contentType));
  }
}

TEST_F(Formats, FormatAndContentTypeOfAnItem) {
  // A host-supplied map may carry the format itself.
  CZPropertyMap map = {{WPD_OBJECT_FORMAT, u"Format", u"urn:x", u""}};
  struct Case {
    const char* what;
    const char16_t* itemType;
    const char16_t* uri;
    const char16_t* mappedFormat;
    const char16_t* fileName;
    GUID format;
    GUID contentType;
  };
  const Case cases[] = {
      {"MP4 named .m4a is audio", u"video/mp4", u"C:\\a.M4A", nullptr, u"", MtpFormat(0xB982), WPD_CONTENT_TYPE_AUDIO},
      {"MP4 named .mp4 stays video", u"video/mp4", u"C:\\a.mp4", nullptr, u"", MtpFormat(0xB982),
       WPD_CONTENT_TYPE_VIDEO},
      {"format from the URI", nullptr, u"C:\\music\\track.Flac", nullptr, u"", MtpFormat(0xB906),
       WPD_CONTENT_TYPE_AUDIO},
      {"URI naming a dotfile", nullptr, u"C:\\music\\.flac", nullptr, u"", WPD_OBJECT_FORMAT_UNSPECIFIED,
       WPD_CONTENT_TYPE_UNSPECIFIED},
      {"unknown ItemType wins over the URI", u"application/ogg", u"C:\\a.mp3", nullptr, u"",
       WPD_OBJECT_FORMAT_UNSPECIFIED, WPD_CONTENT_TYPE_UNSPECIFIED},
      {"empty URI", nullptr, u"", nullptr, u"", GUID_NULL, WPD_CONTENT_TYPE_UNSPECIFIED},
      {"neither", nullptr, nullptr, nullptr, u"", GUID_NULL, WPD_CONTENT_TYPE_UNSPECIFIED},
      {"mapped format first", u"audio/mpeg", nullptr, u"{b9820000-ae6c-4804-98ba-c57b46965fe7}", u"song.mp4",
       MtpFormat(0xB982), WPD_CONTENT_TYPE_AUDIO},
      {"mapped format that is no GUID", u"audio/mpeg", nullptr, u"mp3", u"", GUID_NULL, WPD_CONTENT_TYPE_UNSPECIFIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CComPtr<IZItem> item = Item(c.itemType, c.uri);
    if (c.mappedFormat) CZItemAccess::SetString(item, u"Format", u"urn:x", c.mappedFormat);
    EXPECT_EQ(Text(CZMTPTransferUtils::GetFormatCode(item, map)), Text(c.format));
    EXPECT_EQ(Text(CZMTPTransferUtils::GetContentType(item, map, c.fileName)), Text(c.contentType));
  }
  // An ItemType that is no text fails the content type, which is then GUID_NULL.
  CComPtr<IZItem> item = Item(nullptr);
  CComVariant null;
  null.vt = VT_NULL;
  CZItemAccess::SetValue(item, u"ItemType", kNsMetadata, null);
  CZItemAccess::SetString(item, u"Format", u"urn:x", CKGUID::GUIDToString(MtpFormat(0xB982), false));
  EXPECT_EQ(Text(CZMTPTransferUtils::GetContentType(item, map, u"a.mp4")), Text(GUID_NULL));
  EXPECT_EQ(Text(CZMTPTransferUtils::GetContentType(item, map, u"")), Text(WPD_CONTENT_TYPE_VIDEO));

  // No item at all: nothing to go by, and no failure.
  EXPECT_EQ(Text(CZMTPTransferUtils::GetFormatCode(nullptr, map)), Text(GUID_NULL));
  EXPECT_EQ(Text(CZMTPTransferUtils::GetContentType(nullptr, map, u"")), Text(WPD_CONTENT_TYPE_UNSPECIFIED));
}

// The first calls of several threads at once build the extension table once and agree.
TEST(FormatsThreads, FirstCallsFromManyThreads) {
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<GUID> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      results[i] = CZMTPTransferUtils::GetFormatCodeFromFile(i % 2 ? u"a.ogv" : u"b.JPEG");
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(Text(results[i]), Text(MtpFormat(i % 2 ? 0xB902 : 0x3801)));
  EXPECT_EQ(CZMTPTransferUtils::GetExtensionTable().size(), 26u);
}

}  // namespace
