#include <kutilitylib/kbuf.h>
#include <kutilitylib/kcotaskmem.h>

#include <gtest/gtest.h>

#include <platform/com/testing/taskmemtesting.h>
#include <platform/com/oleauto.h>
#include <platform/com/taskmem.h>
#include <platform/win32/debugoutput.h>
#include <platform/win32/lasterror.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "klogcapture.h"
#include "tempstateroot.h"
#include "kthrown.h"

namespace {

constexpr LONG kOutOfMemory = static_cast<LONG>(0x8007000E);

std::string Bytes(CKBuf& buf) {
  CKLockHolder holder(buf);
  return std::string(reinterpret_cast<const char*>(buf.GetBuf()), static_cast<size_t>(buf.GetSize()));
}

void Fill(CKBuf& buf, const std::string& bytes) { buf.Copy(bytes.data(), static_cast<int>(bytes.size())); }

// Leaks of array buffers show as task memory left over.
class KBuf : public TempStateRoot {
 protected:
  void SetUp() override {
    TempStateRoot::SetUp();
    outstanding_ = kp::testing::TaskMemOutstanding();
    ClearLogCaptures();
  }
  void TearDown() override {
    EXPECT_EQ(kp::testing::TaskMemOutstanding(), outstanding_);
    TempStateRoot::TearDown();
  }
  uint64_t outstanding_ = 0;
};

struct Kind {
  const char* name;
  std::function<std::unique_ptr<CKBuf>()> make;
};
const Kind kKinds[] = {
    {"heap", [] { return std::make_unique<CKBufMalloc>(); }},
    {"array", [] { return std::make_unique<CKBufSafeArray>(); }},
};

TEST_F(KBuf, SizesAndTheCap) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    auto buf = kind.make();
    EXPECT_EQ(buf->GetSize(), 0);
    buf->Alloc(0);
    EXPECT_EQ(buf->GetSize(), 0);
    Fill(*buf, "abcdef");
    buf->Realloc(3);
    EXPECT_EQ(Bytes(*buf), "abc");
    buf->Realloc(5);
    EXPECT_EQ(buf->GetSize(), 5);
    EXPECT_EQ(Bytes(*buf).substr(0, 3), "abc");

    // Above what a 32-bit process addresses: out of memory, and nothing lost.
    EXPECT_EQ(ThrownBy([&] { buf->Realloc(CKBuf::MAX_SIZE + 1); }).code, kOutOfMemory);
    EXPECT_EQ(Bytes(*buf).substr(0, 3), "abc");
    EXPECT_EQ(ThrownBy([&] { buf->Realloc(-1); }).code, 1010);
    EXPECT_EQ(buf->GetSize(), 5);
    EXPECT_EQ(ThrownBy([&] { buf->Alloc(-1); }).code, 1010);
    EXPECT_EQ(buf->GetSize(), 0);
    Fill(*buf, "abc");
    EXPECT_EQ(ThrownBy([&] { buf->Alloc(CKBuf::MAX_SIZE + 1); }).code, kOutOfMemory);
    EXPECT_EQ(buf->GetSize(), 0);
  }
}

TEST_F(KBuf, HeapBufferConstructedTooLargeLogsAndIsEmpty) {
  CKBufMalloc buf(CKBuf::MAX_SIZE + 1);
  EXPECT_EQ(buf.GetSize(), 0);
  EXPECT_EQ(buf.GetBuf(), nullptr);
  const auto lines = LoggedTexts();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find(u"CKBufMalloc::CKBufMalloc"), std::u16string::npos);
  CKBufMalloc sized(4);
  EXPECT_EQ(sized.GetSize(), 4);
}

TEST_F(KBuf, ArrayBytesNeedALock) {
  CKBufSafeArray buf;
  EXPECT_EQ(buf.GetSize(), 0);
  EXPECT_EQ(ThrownBy([&] { buf.Lock(); }).code, 1015);
  EXPECT_EQ(ThrownBy([&] { buf.Realloc(4); }).code, E_INVALIDARG);
  buf.Alloc(4);
  const Thrown unlocked = ThrownBy([&] { buf.GetBuf(); });
  EXPECT_EQ(unlocked.code, 2007);
  EXPECT_EQ(unlocked.function, u"CKBufSafeArray::GetBuf");
  EXPECT_EQ(ThrownBy([&] { buf.Unlock(); }).code, E_UNEXPECTED);

  ASSERT_TRUE(buf.Lock());
  std::memcpy(buf.GetBuf(), "wxyz", 4);
  EXPECT_EQ(ThrownBy([&] { buf.Realloc(8); }).code, DISP_E_ARRAYISLOCKED);
  ASSERT_TRUE(buf.Lock());
  buf.Unlock();
  EXPECT_EQ(buf.GetBuf()[0], 'w') << "reachable until the last Unlock";
  buf.Unlock();
  EXPECT_EQ(ThrownBy([&] { buf.GetBuf(); }).code, 2007);
  buf.Lock();
  buf.Clear();  // unlocks first
  EXPECT_EQ(buf.GetSize(), 0);
}

TEST_F(KBuf, DetachHandsTheArrayOver) {
  CKBufSafeArray buf;
  Fill(buf, "bytes");
  buf.Lock();
  VARIANT v;
  buf.Detach(&v);
  EXPECT_EQ(buf.GetSize(), 0);
  ASSERT_EQ(v.vt, VT_ARRAY | VT_UI1);
  EXPECT_EQ(v.parray->cLocks, 0u);
  EXPECT_EQ(std::string(static_cast<const char*>(v.parray->pvData), v.parray->rgsabound[0].cElements), "bytes");
  EXPECT_EQ(VariantClear(&v), S_OK);
}

TEST_F(KBuf, CopyEmptiesForShortLengthsAndReadsFromItself) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    auto buf = kind.make();
    for (int length : {0, -1}) {
      Fill(*buf, "abc");
      buf->Copy("xyz", length);
      EXPECT_EQ(buf->GetSize(), 0);
    }
    Fill(*buf, "abc");
    EXPECT_EQ(ThrownBy([&] { buf->Copy(nullptr, 2); }).code, 1010);
    EXPECT_EQ(Bytes(*buf), "abc");

    Fill(*buf, "abcdef");
    {
      CKLockHolder holder(*buf);
      buf->Copy(buf->GetBuf() + 2, 3);
    }
    EXPECT_EQ(Bytes(*buf), "cde");
  }
}

// A heap buffer whose bytes cannot be reached.
class UnlockableBuf : public CKBufMalloc {
 public:
  bool Lock() override {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
};

TEST_F(KBuf, FailedCopiesLeaveNoBytesBehind) {
  UnlockableBuf target;
  const Thrown copy = ThrownBy([&] { target.Copy("abc", 3); });
  EXPECT_EQ(copy.code, static_cast<LONG>(0x80070006));
  EXPECT_EQ(target.GetSize(), 0);

  CKBufMalloc source;
  Fill(source, "abc");
  EXPECT_EQ(ThrownBy([&] { static_cast<CKBuf&>(target) = source; }).code, static_cast<LONG>(0x80070006));
  EXPECT_EQ(target.GetSize(), 0);
}

TEST_F(KBuf, AssignmentCopiesAcrossKinds) {
  CKBufMalloc heap;
  CKBufSafeArray array;
  Fill(heap, "abc");
  array = heap;
  EXPECT_EQ(Bytes(array), "abc");
  VARIANT v;
  CKBufSafeArray copy;
  copy = array;
  copy.Detach(&v);
  EXPECT_EQ(v.vt, VT_ARRAY | VT_UI1);
  EXPECT_EQ(v.parray->rgsabound[0].cElements, 3u);
  VariantClear(&v);

  Fill(array, "wxyz");
  heap = array;
  EXPECT_EQ(Bytes(heap), "wxyz");

  // Onto itself, and from an empty buffer: the content stays.
  CKBuf& same = heap;
  heap = same;
  array = array;
  CKBufMalloc empty;
  heap = empty;
  array = empty;
  EXPECT_EQ(Bytes(heap), "wxyz");
  EXPECT_EQ(Bytes(array), "wxyz");
}

TEST_F(KBuf, TaskMemoryHolderFreesBeforeEachNewBlock) {
  const auto give = [](void** out) { *out = CoTaskMemAlloc(8); };
  const uint64_t before = kp::testing::TaskMemOutstanding();
  {
    CKCoTaskMem mem;
    give(&mem);
    give(&mem);
    EXPECT_NE(mem.Get(), nullptr);
    EXPECT_EQ(kp::testing::TaskMemOutstanding(), before + 1);
  }
  EXPECT_EQ(kp::testing::TaskMemOutstanding(), before);
}

}  // namespace
