// A transfer object initialised with the phone "p1" of devicefixture.h, filled with a known
// tree, for the enumeration tests:
//
//   Internal: Music/Artist/Album/{One.mp3, Two.mp3}, Music/Top.mp3, Pictures/Pic.png,
//             Notes.txt, Root.mp3
//   Card:     Podcasts/Pod.mp3
//
// The transfer accepts "audio/mpeg" and "image/png" only (Notes.txt is text/plain), and its
// object map also names WPD_OBJECT_ID "ObjectID" (MTP namespace), so that filters can name
// objects by id.  Sleeps go through the sleep hook without waiting.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <kutilitylib/kvariant.h>

#include <platform/win32/thread.h>

#include "transferfixture.h"
#include "zmtptransfer/zitemaccess.h"

namespace ztest {

// The transfer object with the enumeration's own functions in reach of the tests.
class CEnumTransfer : public CZMTPTransfer {
 public:
  IUnknown* Unknown() { return static_cast<IZMTPTransfer*>(this); }
  using CZMTPTransfer::CheckFilter;
  using CZMTPTransfer::CollectStoragePaths;
  using CZMTPTransfer::GetFromFilter;
  using CZMTPTransfer::GetFromFilter2;
  using CZMTPTransfer::GetMetadataFromObject;
  using CZMTPTransfer::IsBusy;
  using CZMTPTransfer::m_dwChangeAnchor;
  using CZMTPTransfer::m_mapPUOIDToObjectId;
  using CZMTPTransfer::m_nEnumFlags;
  using CZMTPTransfer::m_vecObjectPropertyMap;
  using CZMTPTransfer::RemoveFromFilter;
  using CZMTPTransfer::SetMandatoryPropertiesToItem;
};

// One element of a host list, from a reference of any of the library's interfaces.
struct Element {
  template <class T>
  Element(const CComPtr<T>& p) : ptr(static_cast<IUnknown*>(p.p)) {}  // NOLINT: implicit on purpose
  CComPtr<IUnknown> ptr;
};

class TransferEnumTest : public TransferTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A property-only object with its own format and file name; extra sets more values.
  std::u16string Object(const std::u16string& parent, const std::u16string& name, const GUID& contentType,
                        const GUID& format, const std::function<void(IPortableDeviceValues*)>& extra = {});
  // The host writes its accepted types into the transfer's configuration.
  void Accept(const std::vector<CStringW>& types);

  // A filter element: "EnumOperand" and one criterion.
  CComPtr<IZProperties> Criterion(LONG op, const CStringW& name, const CStringW& ns, const VARIANT& value);
  CComPtr<IZEnum> List(const std::vector<Element>& elements);
  static CComVariant Arg(IUnknown* object);

  // A synchronous Enum that must succeed; what it returned, described by Describe.
  std::vector<std::u16string> EnumSync(LONG flags, const VARIANT& filter = CComVariant());
  // OriginalFilename, else "ref:" and the name of the object the RemoteID names, else
  // "deleted:" and the PUOID.
  std::u16string Describe(IZItem* item);
  std::vector<std::u16string> Describe(IZEnum* list);
  // "Method:EventType[:ItemStatus]" of every event so far, "device:n" for device events.
  std::vector<std::string> EventKinds();
  std::u16string NameOfPuoid(const std::u16string& puoid);
  std::vector<DWORD> Sleeps();
  // Waits until the transfer has had the phone's events of n changes made after SetUp: none
  // is then still being delivered to it when it goes.
  void SettlePhoneEvents(size_t n) { ASSERT_TRUE(barrier_->WaitFor(n)); }

  CComPtr<CEnumTransfer> enum_;
  CComPtr<IZTransfer> ops_;
  CComPtr<CEventSink> sink_;
  DWORD cookie_ = 0;
  // File or folder name -> object id.
  std::map<std::u16string, std::u16string> ids_;
  std::unique_ptr<DeviceBarrier> barrier_;
  std::mutex sleepLock_;
  std::vector<DWORD> sleeps_;
};

}  // namespace ztest
