// The MTP extension commands through SendCommand: a vendor operation with data to read is
// executed (its reply is kept under a transfer context), its data read, and its transfer
// ended with the response code and parameters.  A command's own failure is reported in
// WPD_PROPERTY_COMMON_HRESULT, as the platform does.
#include <algorithm>
#include <cstring>

#include <platform/com/propvariant.h>
#include <platform/com/taskmem.h>
#include <platform/win32/textutil.h>

#include "objects.h"
#include "parts.h"

namespace kp::wpd {
namespace {

using wpdsim::Value;

Ref<IPortableDevicePropVariantCollection> UInts(std::initializer_list<ULONG> items) {
  Ref<IPortableDevicePropVariantCollection> c = NewPropVariants();
  for (ULONG v : items) {
    PROPVARIANT pv{};
    pv.vt = VT_UI4;
    pv.ulVal = v;
    if (c && FAILED(c->Add(&pv))) c = {};
  }
  return c;
}

// The parameters of an operation: a collection of integers.
HRESULT OperationParams(IPortableDeviceValues* params, std::vector<uint32_t>& out) {
  Ref<IPortableDevicePropVariantCollection> c;
  HRESULT hr = params->GetIPortableDevicePropVariantCollectionValue(WPD_PROPERTY_MTP_EXT_OPERATION_PARAMS, c.put());
  if (hr == E_ELEMENT_NOT_FOUND) return S_OK;
  if (FAILED(hr)) return hr;
  DWORD n = 0;
  hr = c->GetCount(&n);
  for (DWORD i = 0; SUCCEEDED(hr) && i < n; ++i) {
    PROPVARIANT pv;
    PropVariantInit(&pv);
    hr = c->GetAt(i, &pv);
    Value v;
    if (SUCCEEDED(hr)) hr = FromPropVariant(pv, v);
    PropVariantClear(&pv);
    if (SUCCEEDED(hr) && !v.IsInteger()) hr = E_INVALIDARG;
    if (SUCCEEDED(hr)) out.push_back(static_cast<uint32_t>(v.AsUnsigned()));
  }
  return hr;
}

}  // namespace

HRESULT VendorCommands::Run(Session& s, IPortableDeviceValues* params, IPortableDeviceValues** results) {
  GUID category{};
  ULONG command = 0;
  if (FAILED(params->GetGuidValue(WPD_PROPERTY_COMMON_COMMAND_CATEGORY, &category)) ||
      FAILED(params->GetUnsignedIntegerValue(WPD_PROPERTY_COMMON_COMMAND_ID, &command)))
    return E_INVALIDARG;
  const PROPERTYKEY cmd{category, command};
  if (!(cmd == WPD_COMMAND_MTP_EXT_EXECUTE_COMMAND_WITH_DATA_TO_READ || cmd == WPD_COMMAND_MTP_EXT_READ_DATA ||
        cmd == WPD_COMMAND_MTP_EXT_END_DATA_TRANSFER))
    return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);

  Ref<IPortableDeviceValues> out = NewValues();
  if (!out) return E_OUTOFMEMORY;
  if (auto scripted = s.phone().Faults().TakeCommandResult(cmd)) {
    out->SetErrorValue(WPD_PROPERTY_COMMON_HRESULT, *scripted);
    *results = out.detach();
    return S_OK;
  }
  HRESULT result = S_OK;
  LPWSTR contextText = nullptr;
  std::u16string context;
  if (cmd != WPD_COMMAND_MTP_EXT_EXECUTE_COMMAND_WITH_DATA_TO_READ) {
    if (SUCCEEDED(params->GetStringValue(WPD_PROPERTY_MTP_EXT_TRANSFER_CONTEXT, &contextText))) {
      context = contextText;
      CoTaskMemFree(contextText);
    }
  }

  if (cmd == WPD_COMMAND_MTP_EXT_EXECUTE_COMMAND_WITH_DATA_TO_READ) {
    ULONG op = 0;
    std::vector<uint32_t> p;
    result = params->GetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_OPERATION_CODE, &op);
    if (SUCCEEDED(result)) result = OperationParams(params, p);
    if (SUCCEEDED(result)) {
      p.resize(std::max<size_t>(p.size(), 3), 0);
      Pending pending{s.phone().VendorOperation(static_cast<uint16_t>(op), p[0], p[1], p[2]), 0};
      ULONG size = static_cast<ULONG>(pending.reply.data.size());
      {
        std::lock_guard lock(mu_);
        context = u"{KPWPD-TRANSFER-" + kp::Utf8ToUtf16Lossy(std::to_string(next_++)) + u"}";
        pending_[context] = std::move(pending);
      }
      out->SetStringValue(WPD_PROPERTY_MTP_EXT_TRANSFER_CONTEXT, context.c_str());
      out->SetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_TRANSFER_TOTAL_DATA_SIZE, size);
    }
  } else if (cmd == WPD_COMMAND_MTP_EXT_READ_DATA) {
    ULONG want = 0;
    params->GetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_TRANSFER_NUM_BYTES_TO_READ, &want);
    std::vector<uint8_t> chunk;
    {
      std::lock_guard lock(mu_);
      auto it = pending_.find(context);
      if (it == pending_.end()) {
        result = E_INVALIDARG;
      } else {
        const auto& data = it->second.reply.data;
        size_t n = std::min<size_t>(want, data.size() - it->second.readPos);
        chunk.assign(data.begin() + static_cast<ptrdiff_t>(it->second.readPos),
                     data.begin() + static_cast<ptrdiff_t>(it->second.readPos + n));
        it->second.readPos += n;
      }
    }
    if (SUCCEEDED(result)) {
      out->SetBufferValue(WPD_PROPERTY_MTP_EXT_TRANSFER_DATA, chunk.data(), static_cast<DWORD>(chunk.size()));
      out->SetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_TRANSFER_NUM_BYTES_READ, static_cast<ULONG>(chunk.size()));
    }
  } else {
    std::optional<Pending> done;
    {
      std::lock_guard lock(mu_);
      if (auto it = pending_.find(context); it != pending_.end()) {
        done = std::move(it->second);
        pending_.erase(it);
      }
    }
    if (!done) {
      result = E_INVALIDARG;
    } else {
      Ref<IPortableDevicePropVariantCollection> rp = UInts({done->reply.newAnchor, done->reply.more ? 1u : 0u});
      if (!rp) return E_OUTOFMEMORY;
      out->SetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_RESPONSE_CODE, done->reply.responseCode);
      out->SetIPortableDevicePropVariantCollectionValue(WPD_PROPERTY_MTP_EXT_RESPONSE_PARAMS, rp.get());
    }
  }
  out->SetErrorValue(WPD_PROPERTY_COMMON_HRESULT, result);
  *results = out.detach();
  return S_OK;
}

}  // namespace kp::wpd
