#include <gtest/gtest.h>

#include <cstring>

#include <platform/com/shlwapi.h>
#include <platform/win32/textutil.h>

#include "tempstateroot.h"

void CoTaskMemFree(LPVOID pv);

namespace {

class FileStreams : public TempStateRoot {
 protected:
  std::u16string PathOf(const char* name) { return kp::Utf8ToUtf16Lossy(root_ + "/" + name); }
  IStream* Open(const std::u16string& path, DWORD mode, HRESULT expected = S_OK) {
    IStream* s = nullptr;
    EXPECT_EQ(SHCreateStreamOnFileW(path.c_str(), mode, &s), expected);
    return s;
  }
  static LARGE_INTEGER At(LONGLONG v) {
    LARGE_INTEGER l{};
    l.QuadPart = v;
    return l;
  }
};

TEST_F(FileStreams, WriteThenReadToTheEnd) {
  const std::u16string path = PathOf("data.bin");
  Open(path, STGM_READ, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  IStream* w = Open(path, STGM_CREATE | STGM_WRITE);
  ASSERT_NE(w, nullptr);
  ULONG n = 0;
  EXPECT_EQ(w->Write("hello world", 11, &n), S_OK);
  EXPECT_EQ(n, 11u);
  EXPECT_EQ(w->Commit(STGC_DEFAULT), S_OK);
  char buf[16] = {};
  EXPECT_EQ(w->Read(buf, 1, &n), STG_E_ACCESSDENIED);  // opened for writing only
  w->Release();

  IStream* r = Open(path, STGM_READ);
  ASSERT_NE(r, nullptr);
  ISequentialStream* seq = nullptr;
  ASSERT_EQ(r->QueryInterface(IID_ISequentialStream, reinterpret_cast<void**>(&seq)), S_OK);
  EXPECT_EQ(seq->Read(buf, 5, &n), S_OK);
  EXPECT_EQ(std::string(buf, n), "hello");
  seq->Release();
  EXPECT_EQ(r->Read(buf, 16, &n), S_FALSE);  // the end: what was there, and S_FALSE
  EXPECT_EQ(std::string(buf, n), " world");
  EXPECT_EQ(r->Read(buf, 16, &n), S_FALSE);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(r->Write("x", 1, &n), STG_E_ACCESSDENIED);
  r->Release();
}

TEST_F(FileStreams, SeekSetSizeAndStat) {
  const std::u16string path = PathOf("sized.bin");
  IStream* s = Open(path, STGM_CREATE | STGM_READWRITE);
  ASSERT_NE(s, nullptr);
  ULARGE_INTEGER size{};
  size.QuadPart = 5ull << 30;  // beyond 32 bits, sparse
  ASSERT_EQ(s->SetSize(size), S_OK);
  ULARGE_INTEGER pos{};
  EXPECT_EQ(s->Seek(At(0), STREAM_SEEK_CUR, &pos), S_OK);
  EXPECT_EQ(pos.QuadPart, 0u);  // SetSize keeps the position
  EXPECT_EQ(s->Seek(At(-2), STREAM_SEEK_END, &pos), S_OK);
  EXPECT_EQ(pos.QuadPart, size.QuadPart - 2);
  EXPECT_EQ(s->Seek(At(-1), STREAM_SEEK_SET, &pos), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(s->Seek(At(0), 7, &pos), STG_E_INVALIDFUNCTION);

  STATSTG st{};
  ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.pwcsName, nullptr);
  EXPECT_EQ(st.type, static_cast<DWORD>(STGTY_STREAM));
  EXPECT_EQ(st.cbSize.QuadPart, size.QuadPart);
  EXPECT_NE(st.mtime.dwHighDateTime, 0u);
  ASSERT_EQ(s->Stat(&st, STATFLAG_DEFAULT), S_OK);
  ASSERT_NE(st.pwcsName, nullptr);
  EXPECT_EQ(std::u16string(st.pwcsName), u"sized.bin");
  CoTaskMemFree(st.pwcsName);
  size.QuadPart = 3;
  EXPECT_EQ(s->SetSize(size), S_OK);
  ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.cbSize.QuadPart, 3u);
  s->Release();
}

TEST_F(FileStreams, CopyToAnotherStream) {
  IStream* src = Open(PathOf("a.bin"), STGM_CREATE | STGM_READWRITE);
  IStream* dst = Open(PathOf("b.bin"), STGM_CREATE | STGM_READWRITE);
  ASSERT_TRUE(src && dst);
  src->Write("0123456789", 10, nullptr);
  src->Seek(At(2), STREAM_SEEK_SET, nullptr);
  ULARGE_INTEGER cb{}, read{}, written{};
  cb.QuadPart = 100;
  EXPECT_EQ(src->CopyTo(dst, cb, &read, &written), S_OK);
  EXPECT_EQ(read.QuadPart, 8u);
  EXPECT_EQ(written.QuadPart, 8u);
  char buf[8];
  dst->Seek(At(0), STREAM_SEEK_SET, nullptr);
  ULONG n = 0;
  dst->Read(buf, 8, &n);
  EXPECT_EQ(std::string(buf, n), "23456789");
  src->Release();
  dst->Release();
}

TEST_F(FileStreams, ShareModesAndCreation) {
  const std::u16string path = PathOf("shared.bin");
  IStream* exclusive = Open(path, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE);
  ASSERT_NE(exclusive, nullptr);
  Open(path, STGM_READ | STGM_SHARE_DENY_NONE, HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
  exclusive->Release();

  IStream* denyWrite = Open(path, STGM_READ | STGM_SHARE_DENY_WRITE);
  ASSERT_NE(denyWrite, nullptr);
  IStream* reader = Open(path, STGM_READ | STGM_SHARE_DENY_NONE);
  EXPECT_NE(reader, nullptr);
  Open(path, STGM_WRITE | STGM_SHARE_DENY_NONE, HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
  if (reader) reader->Release();
  denyWrite->Release();

  IStream* s = nullptr;
  EXPECT_EQ(SHCreateStreamOnFileEx(path.c_str(), STGM_WRITE | STGM_FAILIFTHERE, 0, TRUE, nullptr, &s),
            HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
  EXPECT_EQ(SHCreateStreamOnFileEx(PathOf("new.bin").c_str(), STGM_WRITE, 0, TRUE, nullptr, &s), S_OK);
  ASSERT_NE(s, nullptr);
  s->Release();
  EXPECT_EQ(SHCreateStreamOnFileW(path.c_str(), STGM_WRITE | STGM_READWRITE, &s), E_INVALIDARG);
  EXPECT_EQ(SHCreateStreamOnFileW(path.c_str(), STGM_READ | STGM_TRANSACTED, &s), E_INVALIDARG);
  EXPECT_EQ(s, nullptr);
}

}  // namespace
