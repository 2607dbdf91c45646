// What the dispatcher asks of its test control (testing/zeventtesting.h).
#pragma once

#include <platform/zhost/testing/zeventtesting.h>

namespace kp::zhost::detail {

// Records the call when recording is on; returns the injected failure for the method
// (setting the error information it names), else S_OK.
HRESULT NoteDispatcherCall(testing::DispatcherMethod method, const void* dispatcher, const void* sink, DWORD cookie,
                           const VARIANT* argument);
HRESULT DispatcherCreationResult();
bool DispatcherInterfaceHidden();

}  // namespace kp::zhost::detail
