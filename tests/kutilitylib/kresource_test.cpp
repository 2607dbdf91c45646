#include <kutilitylib/kbuf.h>
#include <kutilitylib/kexception.h>
#include <kutilitylib/kfileutilities.h>
#include <kutilitylib/kresource.h>

#include <gtest/gtest.h>

#include <platform/win32/module.h>
#include <platform/win32/textutil.h>

#include <cstring>
#include <string>

#include "tempstateroot.h"

namespace {

class ModuleResource : public TempStateRoot {
 protected:
  static std::string DataFile() { return FileText(KUTILITYLIB_TEST_DATA "/propertyset_utf8bom.xml"); }
};

TEST_F(ModuleResource, BinaryResourceHoldsTheFileBytes) {
  const std::string expected = DataFile();
  CKBufMalloc buf;
  buf.Copy("old content", 11);
  CKResource::LoadBinaryResource(kp_this_module(), buf);
  ASSERT_EQ(buf.GetSize(), static_cast<LONGLONG>(expected.size()));
  EXPECT_EQ(std::memcmp(buf.GetBuf(), expected.data(), expected.size()), 0);
}

TEST_F(ModuleResource, TextIsDecodedAsTheFileBytesAre) {
  const std::string bytes = DataFile();
  CKBufMalloc file;
  file.Copy(bytes.data(), static_cast<int>(bytes.size()));
  const CStringW fromFile = CKFileUtilities::FileContentToString(file);

  const CStringW text = CKResource::LoadTextResource(kp_this_module());
  EXPECT_EQ(text, fromFile);
  EXPECT_EQ(text, CStringW(u"<propertyset name=\"Grüße\">\r\n  <map/>\r\n</propertyset>\r\n"));
}

TEST_F(ModuleResource, NumericRawDataTypeIsNotTheTextType) {
  HMODULE module = LoadLibraryW(kp::Utf8ToUtf16Lossy(KUTILITYLIB_TEST_MODULE).c_str());
  ASSERT_NE(module, nullptr);
  // The resource is there under the number...
  EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(201), RT_RCDATA), nullptr);
  // ...and not under the type name, for both the bytes and the text.
  for (int text = 0; text < 2; ++text) {
    CKBufMalloc buf;
    buf.Copy("kept", 4);
    try {
      if (text)
        CKResource::LoadTextResource(module);
      else
        CKResource::LoadBinaryResource(module, buf);
      ADD_FAILURE() << "no error";
    } catch (const CKException& e) {
      EXPECT_EQ(e.GetHRESULT(), HRESULT_FROM_WIN32(ERROR_RESOURCE_TYPE_NOT_FOUND));
      EXPECT_NE(e.GetXML().Find(u"CKResource::LoadBinaryResource"), -1);
    }
    EXPECT_EQ(buf.GetSize(), 4);  // nothing lost
  }
  FreeLibrary(module);
}

}  // namespace
