#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <platform/win32/debugoutput.h>
#include <platform/win32/testing/captures.h>

#include "tempstateroot.h"

namespace {

class DebugOutput : public TempStateRoot {
 protected:
  void SetUp() override {
    TempStateRoot::SetUp();
    kp::testing::ClearDebugOutputCapture();
  }
  void TearDown() override {
    unsetenv("KPLATFORM_DEBUG_OUTPUT");
    TempStateRoot::TearDown();
  }
};

TEST_F(DebugOutput, CapturesBothFormsAndMirrorsToAFile) {
  EXPECT_FALSE(IsDebuggerPresent());
  OutputDebugStringW(u"before the mirror\n");
  const std::string file = root_ + "/debug.txt";
  setenv("KPLATFORM_DEBUG_OUTPUT", file.c_str(), 1);
  OutputDebugStringW(u"wide \u00e9\U0001F3B5\n");
  OutputDebugStringA("narrow \xc3\xa9\n");
  OutputDebugStringW(nullptr);
  EXPECT_EQ(kp::testing::DebugOutputCapture(),
            (std::vector<std::u16string>{u"before the mirror\n", u"wide \u00e9\U0001F3B5\n", u"narrow \u00e9\n"}));
  EXPECT_EQ(FileText(file), "wide \xc3\xa9\xf0\x9f\x8e\xb5\nnarrow \xc3\xa9\n");
  kp::testing::ClearDebugOutputCapture();
  EXPECT_TRUE(kp::testing::DebugOutputCapture().empty());
}

TEST_F(DebugOutput, CaptureIsBounded) {
  for (int i = 0; i < 1005; ++i) OutputDebugStringW(i < 5 ? u"old" : u"new");
  const auto texts = kp::testing::DebugOutputCapture();
  ASSERT_EQ(texts.size(), 1000u);
  EXPECT_EQ(texts.front(), u"new");
}

class DebugOutputThreads : public DebugOutput {};

TEST_F(DebugOutputThreads, EveryTextFromEveryThreadArrives) {
  const std::string file = root_ + "/debug.txt";
  setenv("KPLATFORM_DEBUG_OUTPUT", file.c_str(), 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 50; ++i) OutputDebugStringW(u"line\n");
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(kp::testing::DebugOutputCapture().size(), 200u);
  EXPECT_EQ(FileText(file).size(), 200u * 5);
}

}  // namespace
