// The simulated MTP phone: its object model, persistent store, change journal and control
// API.  Plain C++; the WPD classes wrap it, the component never includes it.
//
// A phone lives in $KPLATFORM_ROOT/devices/<name>/: phone.db (SQLite, WAL), data/<object id>
// (the default resource of each file object), staging/ (uploads not yet committed; emptied
// at every open), lock (flock: one open phone per machine), unplugged (present while the
// phone is unplugged).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <platform/win32/basetypes.h>
#include <platform/wpd/propkey.h>
#include <wpdsim/simfaults.h>
#include <wpdsim/simvalue.h>

namespace kp::wpdsim {

// Open of a phone that another Phone object (in this or another process) holds open.  The
// WPD layer returns it unchanged from IPortableDevice::Open.
inline constexpr HRESULT kAlreadyOpenResult = static_cast<HRESULT>(0x802A0001u);
// A phone folder or store that does not exist.
inline constexpr HRESULT kNoPhoneResult = static_cast<HRESULT>(0x80070002u);  // ERROR_FILE_NOT_FOUND
// A store that is not a readable phone database; it is left as it is.
inline constexpr HRESULT kCorruptStoreResult = static_cast<HRESULT>(0x80070570u);  // ERROR_FILE_CORRUPT

struct StorageSpec {
  std::u16string description = u"Internal storage";
  uint64_t capacity = 1ull << 30;
  std::u16string serial;  // empty: derived from the phone's serial number
  std::u16string fileSystem = u"FAT32";
  DWORD type = 3;  // WPD_STORAGE_TYPE_FIXED_RAM
};

struct PhoneSpec {
  std::string name;  // folder name: letters, digits, '-', '_', '.'; not starting with '.'
  std::u16string friendlyName;  // empty: the name
  std::u16string manufacturer = u"Simulated";
  std::u16string model = u"Phone";
  std::u16string serial = u"0001";
  std::u16string firmware = u"1.0";
  std::vector<StorageSpec> storages{StorageSpec{}};
};

// ---- Phone management (the `kplatform phone` command) ----
// What `kplatform phone create NAME` makes without options: one fixed storage "Phone" of
// 16 GiB and a serial number derived from the name, so that phones tell apart unasked.
PhoneSpec DefaultPhoneSpec(const std::string& name);
HRESULT CreatePhone(const PhoneSpec& phoneSpec);  // HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS) when it exists
// HRESULT_FROM_WIN32(ERROR_BUSY) while open, unless evenIfOpen: then whoever holds it keeps
// what it has loaded but loses the phone's files, like a phone pulled out in use.
HRESULT RemovePhone(std::string_view name, bool evenIfOpen = false);
std::vector<std::string> ListPhones(bool pluggedOnly);  // sorted by name
HRESULT SetPlugged(std::string_view name, bool plugged);
bool IsPlugged(std::string_view name);

// Who created an object: a PC session (through WPD) or the phone itself (sample content, the
// control API).  The objects "acquired" by the phone (vendor operation 0x9202) are those
// created by the phone itself.
enum class Origin : uint8_t { Pc = 0, Phone = 1 };

struct VendorReply {
  uint32_t responseCode = 0x2001;
  std::vector<uint8_t> data;
  uint32_t newAnchor = 0;
  bool more = false;
};

inline constexpr uint16_t kOpChangedObjects = 0x9201;
inline constexpr uint16_t kOpAcquiredObjects = 0x9202;

class Phone {
 public:
  // Opens an existing phone; never creates one.  Fails with kNoPhoneResult,
  // kAlreadyOpenResult or kCorruptStoreResult.
  static HRESULT Open(std::string_view name, std::unique_ptr<Phone>& out);
  ~Phone();
  Phone(const Phone&) = delete;
  Phone& operator=(const Phone&) = delete;

  const std::string& Name() const;
  kp::wpdsim::Faults& Faults() const;
  // The first call of every WPD method: S_OK, or the result the method must fail with.
  HRESULT Enter(std::string_view method, std::u16string_view objectId = {},
                std::span<const PROPERTYKEY> keys = {}) const;

  // ---- Objects ----
  bool Exists(std::u16string_view id) const;
  size_t ObjectCount() const;
  // A property-only object (folder, playlist, ...).  Needs WPD_OBJECT_PARENT_ID and
  // WPD_OBJECT_NAME; the phone sets id, PUOID, storage and size itself.
  HRESULT CreateObject(const PropertyList& props, std::u16string& newId, Origin origin = Origin::Pc);
  // An object with data: Begin (WPD_OBJECT_SIZE is the size announced), Write the data,
  // Commit makes the object appear.  Abort, a failed Commit, or closing the phone leave
  // nothing behind.
  HRESULT BeginCreate(const PropertyList& props, uint64_t& upload, Origin origin = Origin::Pc);
  HRESULT Write(uint64_t upload, const void* data, size_t size, size_t& written);
  HRESULT Commit(uint64_t upload, std::u16string& newId);
  void Abort(uint64_t upload);

  // keys NULL: every property.  Unknown keys come back as VT_ERROR entries and S_FALSE.
  HRESULT GetProperties(std::u16string_view id, const std::vector<PROPERTYKEY>* keys, PropertyList& out) const;
  HRESULT SupportedProperties(std::u16string_view id, std::vector<PROPERTYKEY>& out) const;
  // results holds one VT_ERROR per key given (S_OK or why it was refused); S_FALSE when any
  // was refused.
  HRESULT SetProperties(std::u16string_view id, const PropertyList& values, PropertyList& results);
  // noRecursion: a folder with children is refused (ERROR_DIR_NOT_EMPTY); otherwise the
  // whole subtree goes.
  HRESULT Delete(std::u16string_view id, bool noRecursion);
  // Children in creation order.
  HRESULT Children(std::u16string_view parentId, std::vector<std::u16string>& out) const;
  // S_FALSE and an empty id for an unknown PUOID.
  HRESULT FindByPuoid(std::u16string_view puoid, std::u16string& id) const;
  std::vector<std::u16string> FunctionalObjects(const GUID& category) const;
  std::vector<GUID> SupportedFormats() const;
  std::vector<GUID> SupportedContentTypes() const;

  // ---- Resources ----
  HRESULT Resources(std::u16string_view id, std::vector<PROPERTYKEY>& out) const;
  HRESULT ResourceSize(std::u16string_view id, const PROPERTYKEY& key, uint64_t& size) const;
  HRESULT ReadResource(std::u16string_view id, const PROPERTYKEY& key, uint64_t offset, void* buffer,
                       size_t size, size_t& got) const;
  // Control API: sets a small resource (album art, icon, branding art).
  HRESULT SetResource(std::u16string_view id, const PROPERTYKEY& key, std::vector<uint8_t> data);

  // ---- References (WPD_OBJECT_REFERENCES) ----
  HRESULT GetReferences(std::u16string_view id, std::vector<std::u16string>& out) const;
  HRESULT SetReferences(std::u16string_view id, const std::vector<std::u16string>& refs);

  // ---- Change journal and vendor operations ----
  uint32_t JournalHead() const;
  // The reply of operation 0x9201 or 0x9202 for (anchor, offset, maxBytes).  Paging: the
  // entries since the anchor are ordered by their first journal record after it; a reply
  // carries entries [offset, offset + n) with n as large as fits in maxBytes; while more
  // follows the anchor is given back unchanged, and the last page gives the journal head.
  VendorReply VendorOperation(uint16_t operation, uint32_t anchor, uint32_t offset, uint32_t maxBytes) const;

  // Sample content: Music/<Artist>/<Album> with tagged audio and album art, Pictures, Videos,
  // Playlists.  Deterministic; created with Origin::Phone.  HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)
  // and nothing made when the first storage already has one of those folders.
  HRESULT Fill();

  struct State;

 private:
  explicit Phone(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

}  // namespace kp::wpdsim
