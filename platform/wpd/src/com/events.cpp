// Event delivery through the one event pump: one thread per opened device, callbacks called
// without any lock held.
#include <atomic>
#include <charconv>
#include <string>

#include <platform/win32/module.h>
#include <platform/win32/textutil.h>

#include "objects.h"
#include "session.h"

namespace kp::wpd {
namespace {

constexpr std::u16string_view kCookiePrefix = u"{KPWPD-EVENT-";

// One event: its values are built once, on the event thread, for every callback.
class DeviceEvent final : public com::EventPump::Event {
 public:
  explicit DeviceEvent(wpdsim::PropertyList params) : params_(std::move(params)) {}
  void Deliver(IUnknown* listener) override {
    if (!built_) {
      built_ = true;
      if (FAILED(ToValues(params_, values_))) values_ = Ref<IPortableDeviceValues>();
    }
    if (values_) static_cast<IPortableDeviceEventCallback*>(listener)->OnEvent(values_.get());
  }

 private:
  wpdsim::PropertyList params_;
  Ref<IPortableDeviceValues> values_;
  bool built_ = false;
};

// The number inside a cookie Advise made; 0 for any other text.
uint64_t CookieKey(std::u16string_view cookie) {
  if (!cookie.starts_with(kCookiePrefix) || !cookie.ends_with(u"}")) return 0;
  const std::string digits =
      kp::Utf16ToUtf8Lossy(cookie.substr(kCookiePrefix.size(), cookie.size() - kCookiePrefix.size() - 1));
  uint64_t key = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), key);
  return ec == std::errc() && end == digits.data() + digits.size() ? key : 0;
}

}  // namespace

EventQueue::EventQueue() : pump_(kp_this_module(), com::EventPump::StopMode::Discard) {}

void EventQueue::Stop() {
  stopped_ = true;
  pump_.Stop();
}

void EventQueue::Post(wpdsim::PropertyList params) {
  if (stopped_) return;
  pump_.Post(std::make_unique<DeviceEvent>(std::move(params)));
}

HRESULT EventQueue::Advise(IPortableDeviceEventCallback* cb, std::u16string& cookie) {
  static std::atomic<uint64_t> next{1};
  if (stopped_) return E_WPD_DEVICE_NOT_OPEN;
  const uint64_t key = next++;
  cookie = std::u16string(kCookiePrefix) + kp::Utf8ToUtf16Lossy(std::to_string(key)) + u"}";
  return pump_.Add(key, static_cast<IUnknown*>(cb));
}

HRESULT EventQueue::Unadvise(std::u16string_view cookie) {
  const uint64_t key = CookieKey(cookie);
  return key != 0 && pump_.Remove(key) ? S_OK : E_INVALIDARG;
}

}  // namespace kp::wpd
