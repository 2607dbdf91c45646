// The component's reader of the MTP vendor replies (changed, deleted and acquired objects),
// behind a device whose every answer comes from the input: the pages of data, the stated
// data size, the anchor, the more-to-come flag, the response code and failed commands.  Past
// the last page the device gives that page again, as a phone that is stuck does.  Nothing
// crashes, hangs or leaks; a failure empties the lists; a success holds exactly the entries
// that the pages lay out, every request asks from the sum of the counts received, with the
// anchor the phone gave last, and the result is the last anchor.
#include <algorithm>
#include <vector>

#include <platform/com/objbase.h>
#include <platform/com/propvariant.h>
#include <platform/com/taskmem.h>
#include <platform/wpd/wpdclasses.h>
#include <platform/wpd/wpdconstants.h>

#include "../zmtptransfer/scripteddevice.h"
#include "fuzzcommon.h"
#include "zmtptransfer/zmtptransferwpdbase.h"

namespace {

constexpr const char* kTarget = "vendor_fuzz";
constexpr DWORD kFailed = 0xFFFFFFFF;

using kpfuzz::Require;

struct Page {
  uint8_t flags = 0;
  DWORD anchor = 0;
  DWORD statedSize = 0;  // the total data size the execute command answers
  std::vector<BYTE> data;

  bool More() const { return flags & 1; }
  bool Refused() const { return flags & 2; }         // a response code other than 0x2001
  bool CommandFails() const { return flags & 4; }    // WPD_PROPERTY_COMMON_HRESULT a failure
  bool ShortParams() const { return flags & 8; }     // one response parameter only
  bool NoData() const { return flags & 16; }         // the read gives no buffer
};

CComPtr<IPortableDeviceValues> NewValues() {
  CComPtr<IPortableDeviceValues> values;
  Require(SUCCEEDED(CoCreateInstance(CLSID_PortableDeviceValues, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IPortableDeviceValues, reinterpret_cast<void**>(&values))),
          kTarget, "no value set");
  return values;
}

class VendorDevice final : public ztest::Fake<IPortableDevice> {
 public:
  explicit VendorDevice(std::vector<Page> pages) : pages_(std::move(pages)) {}

  HRESULT STDMETHODCALLTYPE SendCommand(DWORD, IPortableDeviceValues* p, IPortableDeviceValues** r) override {
    *r = nullptr;
    ULONG command = 0;
    if (FAILED(p->GetUnsignedIntegerValue(WPD_PROPERTY_COMMON_COMMAND_ID, &command))) return E_INVALIDARG;
    CComPtr<IPortableDeviceValues> results = NewValues();
    if (command == WPD_COMMAND_MTP_EXT_EXECUTE_COMMAND_WITH_DATA_TO_READ.pid) {
      Note(p);
      page_ = &pages_[std::min(requests.size(), pages_.size()) - 1];
      results->SetErrorValue(WPD_PROPERTY_COMMON_HRESULT, page_->CommandFails() ? E_FAIL : S_OK);
      results->SetStringValue(WPD_PROPERTY_MTP_EXT_TRANSFER_CONTEXT, u"{context}");
      results->SetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_TRANSFER_TOTAL_DATA_SIZE, page_->statedSize);
    } else if (command == WPD_COMMAND_MTP_EXT_READ_DATA.pid && page_) {
      results->SetErrorValue(WPD_PROPERTY_COMMON_HRESULT, S_OK);
      if (!page_->NoData()) {
        results->SetBufferValue(WPD_PROPERTY_MTP_EXT_TRANSFER_DATA, const_cast<BYTE*>(page_->data.data()),
                                static_cast<DWORD>(page_->data.size()));
      }
      results->SetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_TRANSFER_NUM_BYTES_READ,
                                       static_cast<ULONG>(page_->data.size()));
    } else if (command == WPD_COMMAND_MTP_EXT_END_DATA_TRANSFER.pid && page_) {
      results->SetErrorValue(WPD_PROPERTY_COMMON_HRESULT, S_OK);
      results->SetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_RESPONSE_CODE, page_->Refused() ? 0x2002 : 0x2001);
      CComPtr<IPortableDevicePropVariantCollection> params;
      CoCreateInstance(CLSID_PortableDevicePropVariantCollection, nullptr, CLSCTX_INPROC_SERVER,
                       IID_IPortableDevicePropVariantCollection, reinterpret_cast<void**>(&params));
      Require(params != nullptr, kTarget, "no collection");
      for (ULONG v : {page_->anchor, static_cast<ULONG>(page_->More())}) {
        PROPVARIANT pv;
        PropVariantInit(&pv);
        pv.vt = VT_UI4;
        pv.ulVal = v;
        params->Add(&pv);
        if (page_->ShortParams()) break;
      }
      results->SetIPortableDevicePropVariantCollectionValue(WPD_PROPERTY_MTP_EXT_RESPONSE_PARAMS, params);
    } else {
      return E_NOTIMPL;
    }
    *r = results.Detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Open(LPCWSTR, IPortableDeviceValues*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Content(IPortableDeviceContent**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Capabilities(IPortableDeviceCapabilities**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Cancel() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Advise(DWORD, IPortableDeviceEventCallback*, IPortableDeviceValues*, LPWSTR*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPnPDeviceID(LPWSTR*) override { return E_NOTIMPL; }

  std::vector<ztest::VendorRequest> requests;

 private:
  void Note(IPortableDeviceValues* p) {
    ztest::VendorRequest r;
    ztest::ReadVendorRequest(p, r);
    requests.push_back(std::move(r));
  }

  std::vector<Page> pages_;
  const Page* page_ = nullptr;
};

// The entry text of 16 bytes: a GUID in memory order, braced and upper case.
CStringW EntryText(const BYTE* p) {
  static const char kDigits[] = "0123456789ABCDEF";
  static constexpr int kOrder[] = {3, 2, 1, 0, -1, 5, 4, -1, 7, 6, -1, 8, 9, -1, 10, 11, 12, 13, 14, 15};
  CStringW text(u"{");
  for (int i : kOrder) {
    if (i < 0) {
      text += u'-';
      continue;
    }
    text += static_cast<char16_t>(kDigits[p[i] >> 4]);
    text += static_cast<char16_t>(kDigits[p[i] & 15]);
  }
  return text + u"}";
}

DWORD U32At(const BYTE* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<DWORD>(p[3]) << 24; }

// What the pages lay out, read as the phone means them: per list a count and as many
// 16-byte entries as follow it; a count beyond the data ends the page.
void Expect(const std::vector<BYTE>& data, std::vector<std::vector<CStringW>>& lists, ULONGLONG& counted) {
  if (data.size() <= 4) return;  // a count alone, or nothing, says nothing
  size_t pos = 0;
  for (auto& list : lists) {
    if (data.size() - pos < 4) return;
    const DWORD count = U32At(&data[pos]);
    pos += 4;
    counted += count;
    DWORD k = 0;
    for (; k < count && data.size() - pos >= 16; ++k, pos += 16) list.push_back(EntryText(&data[pos]));
    if (k < count) return;
  }
}

std::vector<Page> ReadPages(kpfuzz::Reader& in) {
  std::vector<Page> pages;
  do {
    Page page;
    page.flags = in.U8();
    page.anchor = in.U32();
    const uint16_t length = in.U16();
    const std::string_view bytes = in.Bytes(length);
    page.data.assign(bytes.begin(), bytes.end());
    // Mostly the true size; now and then whatever the input says.
    page.statedSize = (page.flags & 0x80) ? in.U32() : static_cast<DWORD>(page.data.size());
    pages.push_back(std::move(page));
  } while (!in.Empty() && pages.size() < 64);
  return pages;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kpfuzz::UsePrivateStateRoot();
  kp::wpd::RegisterClasses();
  kpfuzz::QuietEventLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kpfuzz::Reader in(data, size);
  const bool changed = in.U8() & 1;
  const DWORD start = in.U32();
  const std::vector<Page> pages = ReadPages(in);

  auto* device = new VendorDevice(pages);
  CComPtr<IPortableDevice> held;
  held.Attach(device);
  CZMTPTransferWPDBase wpd;
  wpd.Init(held);
  std::vector<CStringW> first{CStringW(u"stale")}, second;
  if (changed) second.push_back(CStringW(u"stale"));
  const DWORD anchor = changed ? wpd.GetChangedObjects(first, second, start) : wpd.GetAcquiredObjects(first, start);

  const size_t asked = device->requests.size();
  Require(asked >= 1 && asked <= pages.size() + 1, kTarget, "the phone was asked more often than it answered");
  // A failure is 0xFFFFFFFF with both lists empty; a phone may give that anchor too.
  const bool failed = anchor == kFailed && first.empty() && second.empty();

  // The requests as they must have been, and the entries of a success.
  std::vector<std::vector<CStringW>> lists(changed ? 2 : 1);
  ULONGLONG offset = 0;
  DWORD expectedAnchor = start;
  for (size_t i = 0; i < asked; ++i) {
    const ztest::VendorRequest& r = device->requests[i];
    Require(r.operation == (changed ? 0x9201u : 0x9202u), kTarget, "a request for another operation");
    Require(r.params == (std::vector<ULONG>{expectedAnchor, static_cast<ULONG>(offset), 0x10000}), kTarget,
            "a request with another anchor, offset or size");
    const Page& page = pages[std::min(i, pages.size() - 1)];
    if (!page.NoData() && page.statedSize > 0) Expect(page.data, lists, offset);
    expectedAnchor = page.anchor;
  }
  if (!failed) {
    const Page& last = pages[std::min(asked, pages.size()) - 1];
    Require(anchor == last.anchor && !last.More(), kTarget, "a success that is not the phone's last anchor");
    Require(first == lists[0] && (!changed || second == lists[1]), kTarget,
            "the lists differ from what the pages lay out");
  }
  return 0;
}
