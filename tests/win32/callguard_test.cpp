// No C++ exception leaves a Win32 call of the stand-in: one thrown inside (here by a test
// hook or a window procedure) becomes the call's last error and failure value.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

#include <platform/win32/lasterror.h>
#include <platform/win32/systime.h>
#include <platform/win32/testing/captures.h>
#include <platform/win32/testing/timehooks.h>
#include <platform/win32/textutil.h>
#include <platform/win32/winerror.h>
#include <platform/win32/winuser.h>

namespace {

bool DebugOutputNames(const char* function) {
  for (const std::u16string& line : kp::testing::DebugOutputCapture())
    if (kp::Utf16ToUtf8Lossy(line).find(function) != std::string::npos) return true;
  return false;
}

TEST(Win32CallGuard, ExceptionBecomesTheLastErrorAndTheFailureValue) {
  const struct {
    std::function<LONGLONG()> counter;
    DWORD error;
    bool named;  // a debugger line names the call (not for bad_alloc: no memory to spare)
  } cases[] = {
      {[]() -> LONGLONG { throw std::bad_alloc(); }, ERROR_NOT_ENOUGH_MEMORY, false},
      {[]() -> LONGLONG { throw std::runtime_error("counter broke"); }, ERROR_INTERNAL_ERROR, true},
  };
  for (const auto& c : cases) {
    kp::testing::ClearDebugOutputCapture();
    kp::testing::SetPerformanceCounterHook(c.counter);
    LARGE_INTEGER value{};
    SetLastError(0);
    EXPECT_FALSE(QueryPerformanceCounter(&value));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(DebugOutputNames("QueryPerformanceCounter"), c.named);
  }
  kp::testing::SetPerformanceCounterHook({});
  LARGE_INTEGER value{};
  EXPECT_TRUE(QueryPerformanceCounter(&value));
}

TEST(Win32CallGuard, ThrowingWindowProcedureDoesNotLeaveTheDispatch) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpszClassName = u"KPGUARDCLASS";
  wc.lpfnWndProc = [](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == WM_USER) throw std::runtime_error("window procedure broke");
    return 1;
  };
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HWND hwnd = CreateWindowExW(0, u"KPGUARDCLASS", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  SetLastError(0);
  EXPECT_EQ(SendMessageW(hwnd, WM_USER, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INTERNAL_ERROR);
  EXPECT_EQ(SendMessageW(hwnd, WM_USER + 1, 0, 0), 1);  // the window still works
  DestroyWindow(hwnd);
  UnregisterClassW(u"KPGUARDCLASS", nullptr);
}

}  // namespace
