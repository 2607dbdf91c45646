// PortableDevice: opens a phone for one client and hands out its content and capabilities.
#include <platform/win32/fileapi.h>

#include "objects.h"
#include "parts.h"

namespace kp::wpd {
namespace {

class Device final : public ComObject<IPortableDevice> {
 public:
  ~Device() override { Close(); }

  HRESULT STDMETHODCALLTYPE Open(LPCWSTR pszPnPDeviceID, IPortableDeviceValues* pClientInfo) override {
    if (!pszPnPDeviceID || !pClientInfo) return E_POINTER;
    std::lock_guard lock(mu_);
    if (session_) return E_WPD_DEVICE_ALREADY_OPENED;
    std::string name;
    if (!PhoneNameOf(pszPnPDeviceID, name)) return wpdsim::kNoPhoneResult;
    wpdsim::PropertyList info;
    HRESULT hr = FromValues(pClientInfo, info);
    if (FAILED(hr)) return hr;
    // Without a desired access the client asks for reading and writing, as the platform does.
    DWORD access = GENERIC_READ | GENERIC_WRITE;
    if (const wpdsim::Value* v = wpdsim::FindProperty(info, WPD_CLIENT_DESIRED_ACCESS))
      access = static_cast<DWORD>(v->AsUnsigned());
    if (!wpdsim::IsPlugged(name)) return wpdsim::kNoPhoneResult;
    if (!(access & (GENERIC_READ | GENERIC_WRITE | GENERIC_ALL))) return E_ACCESSDENIED;
    std::shared_ptr<OpenPhone> phone;
    hr = AcquirePhone(name, phone);
    if (FAILED(hr)) return hr;
    // The client information's keys go to the trace in the order given.
    std::vector<PROPERTYKEY> infoKeys;
    for (const auto& [k, v] : info) infoKeys.push_back(k);
    phone->phone->Faults().NoteClientInfo(info);
    hr = phone->phone->Enter("Open", {}, infoKeys);
    if (FAILED(hr)) {
      ReleasePhone(phone);
      return hr;
    }
    // A phone plugged in again is a new connection, whatever older sessions on it saw.
    phone->removed = false;
    bool canWrite = (access & (GENERIC_WRITE | GENERIC_ALL)) != 0;
    session_ = std::make_shared<Session>(std::move(phone), pszPnPDeviceID, canWrite, std::move(info));
    WatcherAddUser();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SendCommand(DWORD, IPortableDeviceValues* pParameters,
                                        IPortableDeviceValues** ppResults) override {
    if (!pParameters || !ppResults) return E_POINTER;
    *ppResults = nullptr;
    auto s = session();
    if (!s) return E_WPD_DEVICE_NOT_OPEN;
    // The command goes to the trace as the call's key, so that a phase can be failed alone.
    PROPERTYKEY command{};
    const bool named = SUCCEEDED(pParameters->GetGuidValue(WPD_PROPERTY_COMMON_COMMAND_CATEGORY, &command.fmtid)) &&
                       SUCCEEDED(pParameters->GetUnsignedIntegerValue(WPD_PROPERTY_COMMON_COMMAND_ID, &command.pid));
    Call c(*s, "SendCommand", {}, named ? std::span<const PROPERTYKEY>(&command, 1) : std::span<const PROPERTYKEY>());
    if (!c.ok()) return c.hr();
    return commands_.Run(*s, pParameters, ppResults);
  }

  HRESULT STDMETHODCALLTYPE Content(IPortableDeviceContent** ppContent) override {
    return Part(ppContent, "Content", NewContent);
  }
  HRESULT STDMETHODCALLTYPE Capabilities(IPortableDeviceCapabilities** ppCapabilities) override {
    return Part(ppCapabilities, "Capabilities", NewCapabilities);
  }
  // Calls here run to their end; nothing is cancelled.
  HRESULT STDMETHODCALLTYPE Cancel() override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE Close() override {
    std::shared_ptr<Session> s;
    {
      std::lock_guard lock(mu_);
      s.swap(session_);
    }
    if (!s) return S_OK;
    s->Close();
    WatcherRemoveUser();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Advise(DWORD, IPortableDeviceEventCallback* pCallback, IPortableDeviceValues*,
                                   LPWSTR* ppszCookie) override {
    if (!pCallback || !ppszCookie) return E_POINTER;
    *ppszCookie = nullptr;
    auto s = session();
    if (!s) return E_WPD_DEVICE_NOT_OPEN;
    Call c(*s, "Advise");
    if (!c.ok()) return c.hr();
    std::u16string cookie;
    HRESULT hr = s->events().Advise(pCallback, cookie);
    if (FAILED(hr)) return hr;
    *ppszCookie = TaskString(cookie);
    if (!*ppszCookie) {
      s->events().Unadvise(cookie);
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  // Works on a phone that went away too, so that a client can let go of its callback.
  HRESULT STDMETHODCALLTYPE Unadvise(LPCWSTR pszCookie) override {
    if (!pszCookie) return E_POINTER;
    auto s = session();
    if (!s) return E_WPD_DEVICE_NOT_OPEN;
    {
      Call c(*s, "Unadvise");
      if (!c.ok() && c.hr() != wpdsim::kDisconnectedResult) return c.hr();
    }
    return s->events().Unadvise(pszCookie);
  }

  HRESULT STDMETHODCALLTYPE GetPnPDeviceID(LPWSTR* ppszPnPDeviceID) override {
    if (!ppszPnPDeviceID) return E_POINTER;
    *ppszPnPDeviceID = nullptr;
    auto s = session();
    if (!s) return E_WPD_DEVICE_NOT_OPEN;
    Call c(*s, "GetPnPDeviceID");
    if (!c.ok()) return c.hr();
    *ppszPnPDeviceID = TaskString(s->pnpId());
    return *ppszPnPDeviceID ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::shared_ptr<Session> session() {
    std::lock_guard lock(mu_);
    return session_;
  }
  template <class Itf>
  HRESULT Part(Itf** out, std::string_view method, HRESULT (*make)(std::shared_ptr<Session>, Itf**)) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto s = session();
    if (!s) return E_WPD_DEVICE_NOT_OPEN;
    Call c(*s, method);
    if (!c.ok()) return c.hr();
    return make(s, out);
  }

  std::mutex mu_;
  std::shared_ptr<Session> session_;
  VendorCommands commands_;
};

}  // namespace

IUnknown* CreateDeviceObject() {
  if (IUnknown* refused = RefusedObject({CLSID_PortableDevice, CLSID_PortableDeviceFTM})) return refused;
  return static_cast<IPortableDevice*>(new (std::nothrow) Device);
}

}  // namespace kp::wpd
