// The simulated MTP phone: its object model, persistent store, change journal and control
// API.  Plain C++; the WPD classes wrap it, the component never includes it.
//
// A phone lives in $KPLATFORM_ROOT/devices/<name>/: phone.db (SQLite, WAL, mode 0600),
// data/<object id> (the default resource of each file object), staging/<pid>-<n>.part
// (uploads not yet committed), lock, unplugged (present while the phone is unplugged).
//
// Sharing.  Any number of Phone objects, in this and other processes, may hold one phone at
// once, as WPD clients share a device.  Each keeps the whole model in memory; writes are
// serialised by the store (one write transaction at a time, waiting up to 10 s for another
// process's), and every call first asks the store whether another connection committed since
// (PRAGMA data_version) and, when one did, brings the model up to date from the journal
// before it answers: a process sees the others' committed changes at its next call.
//
// What an open cleans: staged uploads of processes that are gone, and, when nobody else
// holds the phone, every staged upload and every data file of no object (what a crash leaves
// between moving a file into place and committing its row).  Creates of phones killed
// half-way leave ".new-<name>-<pid>" folders in devices/; the next open or create removes
// those of processes that are gone.
//
// Removal.  RemovePhone refuses a phone that any Phone object holds, unless forced; then the
// holders lose the phone as a phone pulled out in use: every later call fails with
// kDisconnectedResult, and since a holder reaches its files only through the folder it opened,
// nothing it does touches a phone created later under the same name.
//
// Stores are checked when they are read: object ids valid text and unique, PUOIDs unique,
// every object's parent and storage present and no parent cycle (objects made by
// CreateRawObject excepted), data only for ids of the phone's own form ("o" and upper-case
// hex digits), counters above every id, row and journal record in use.  A store that breaks
// a rule is refused with kCorruptStoreResult and left as it is.
//
// Values.  A known key's value is converted to the key's type when it reaches the phone
// (creation and SetProperties): text stays text (the WPD layer makes every string kind
// text); an integer of any width and sign becomes the key's integer type when the value fits;
// a Bool key takes Bool or an integer (non-zero is true); a Date key takes Date, R8 or R4.
// A value that cannot be converted is refused for its key alone: SetProperties answers
// E_INVALIDARG for that key, creation leaves the key out (or fails with E_INVALIDARG under
// strict creation keys).  A key the phone does not know keeps the value as given; an
// Unsupported value is refused for any key.
//
// The WPD classes over it share one Phone object per phone among the devices of a process;
// IPortableDevice::Open answers kAlreadyOpenResult only for a second Open of one device
// object.  GetSupportedFormats gives the formats the phone lists for the content type (none
// for one it does not list, all of them for GUID_NULL), GetFunctionalCategories names the
// storage category only on a phone with storages.  Every Cancel answers E_NOTIMPL (calls run
// to their end), except that of a data stream of a new object: it stops the upload at once
// and the Write or Commit in progress, and every later one, fails with ERROR_CANCELLED.
//
// Data files.  A commit moves its staged file into place without ever replacing a file
// there: a file of no object holding the new id makes the object take the next id.  A read
// that finds the data file shorter than the object's recorded size fails with
// ERROR_READ_FAULT; the size stays what was recorded.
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

// What IPortableDevice::Open answers for a device object that is open already.
inline constexpr HRESULT kAlreadyOpenResult = static_cast<HRESULT>(0x802A0001u);
// A phone folder or store that does not exist.
inline constexpr HRESULT kNoPhoneResult = static_cast<HRESULT>(0x80070002u);  // ERROR_FILE_NOT_FOUND
// A store that is not a readable phone database, or breaks a rule of one; left as it is.
inline constexpr HRESULT kCorruptStoreResult = static_cast<HRESULT>(0x80070570u);  // ERROR_FILE_CORRUPT

// MTP response codes of the vendor operations.
inline constexpr uint32_t kResponseOk = 0x2001;
inline constexpr uint32_t kResponseOperationNotSupported = 0x2005;
inline constexpr uint32_t kResponseInvalidParameter = 0x201D;

struct StorageSpec {
  std::u16string description = u"Internal storage";
  uint64_t capacity = 1ull << 30;
  std::u16string serial;  // empty: derived from the phone's serial number
  std::u16string fileSystem = u"FAT32";
  DWORD type = 3;  // WPD_STORAGE_TYPE_FIXED_RAM
};

// The object formats a phone supports for one content type, in the phone's order.
struct ContentTypeFormats {
  GUID contentType;
  std::vector<GUID> formats;
};
// Audio, video, image, playlist, folder, document, generic file and unspecified content.
std::vector<ContentTypeFormats> DefaultFormats();

struct PhoneSpec {
  std::string name;  // folder name: letters, digits, '-', '_', '.'; not starting with '.'
  std::u16string friendlyName;  // empty: the name
  std::u16string manufacturer = u"Simulated";
  std::u16string model = u"Phone";
  std::u16string serial = u"0001";
  std::u16string firmware = u"1.0";
  std::u16string protocol = u"MTP: 1.00";  // WPD_DEVICE_PROTOCOL; another text makes a device that is not MTP
  std::vector<StorageSpec> storages{StorageSpec{}};  // may be empty
  // The supported formats per content type.  The phone's content types are the listed ones,
  // its formats all listed formats (each once, in order); a content type not listed has no
  // formats.
  std::vector<ContentTypeFormats> formats = DefaultFormats();
};

// ---- Phone management (the `kplatform phone` command) ----
// What `kplatform phone create NAME` makes without options: one fixed storage "Phone" of
// 16 GiB and a serial number derived from the name, so that phones tell apart unasked.
PhoneSpec DefaultPhoneSpec(const std::string& name);
HRESULT CreatePhone(const PhoneSpec& phoneSpec);  // HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS) when it exists
// HRESULT_FROM_WIN32(ERROR_BUSY) while any Phone object holds it, unless evenIfOpen (above).
HRESULT RemovePhone(std::string_view name, bool evenIfOpen = false);
std::vector<std::string> ListPhones(bool pluggedOnly);  // sorted by name
HRESULT SetPlugged(std::string_view name, bool plugged);
bool IsPlugged(std::string_view name);

// Who created an object: a PC session (through WPD) or the phone itself (sample content, the
// control API).  The objects "acquired" by the phone (vendor operation 0x9202) are those
// created by the phone itself.
enum class Origin : uint8_t { Pc = 0, Phone = 1 };

struct VendorReply {
  uint32_t responseCode = kResponseOk;
  std::vector<uint8_t> data;
  uint32_t newAnchor = 0;
  bool more = false;
};

inline constexpr uint16_t kOpChangedObjects = 0x9201;
inline constexpr uint16_t kOpAcquiredObjects = 0x9202;

class Phone {
 public:
  // Opens an existing phone; never creates one.  Fails with kNoPhoneResult,
  // kCorruptStoreResult (why, when given, says which rule the store breaks), kDiskFullResult
  // or another failure of the store.
  static HRESULT Open(std::string_view name, std::unique_ptr<Phone>& out, std::string* why = nullptr);
  ~Phone();
  Phone(const Phone&) = delete;
  Phone& operator=(const Phone&) = delete;

  const std::string& Name() const;
  kp::wpdsim::Faults& Faults() const;
  // The first call of every WPD method: S_OK, or the result the method must fail with.
  HRESULT Enter(std::string_view method, std::u16string_view objectId = {},
                std::span<const PROPERTYKEY> keys = {}) const;
  // The phone was removed while held: every call fails with kDisconnectedResult.
  bool Removed() const;

  // ---- Objects ----
  bool Exists(std::u16string_view id) const;
  size_t ObjectCount() const;
  // A property-only object (folder, playlist, ...).  Needs WPD_OBJECT_PARENT_ID and
  // WPD_OBJECT_NAME; the phone sets id, PUOID, storage and size itself.  A folder that refuses
  // duplicate names refuses an object whose original file name (its name when none is given)
  // one of its children bears, ignoring case.
  HRESULT CreateObject(const PropertyList& props, std::u16string& newId, Origin origin = Origin::Pc);
  // An object with data: Begin (WPD_OBJECT_SIZE is the size announced), Write the data,
  // Commit makes the object appear.  Abort, a failed Commit, or closing the phone leave
  // nothing behind.
  HRESULT BeginCreate(const PropertyList& props, uint64_t& upload, Origin origin = Origin::Pc);
  HRESULT Write(uint64_t upload, const void* data, size_t size, size_t& written);
  HRESULT Commit(uint64_t upload, std::u16string& newId);
  // False when there was no such upload (committed or aborted already).
  bool Abort(uint64_t upload);
  // Control API: adds a property-only object exactly as given, without the checks of
  // CreateObject, so that tests can build what a phone should never hold (a parent cycle, a
  // parent that does not exist, a child of a file, an object without a name, mistyped
  // values).  WPD_OBJECT_ID and WPD_OBJECT_PERSISTENT_UNIQUE_ID are taken when given as text
  // (an id or PUOID in use: HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS); a PUOID that is not a
  // braced GUID: E_INVALIDARG), else the phone draws its own; parent and storage are the
  // given WPD_OBJECT_PARENT_ID and WPD_OBJECT_CONTAINER_FUNCTIONAL_OBJECT_ID, empty when not
  // given.  The object journals as created; it is a child of its parent once both exist.
  HRESULT CreateRawObject(const PropertyList& props, std::u16string& newId, Origin origin = Origin::Phone);

  // keys NULL: every property.  Unknown keys come back as VT_ERROR entries and S_FALSE, as do
  // keys made unreadable by the property faults (hidden keys are left out of an all-keys read
  // and answer as unknown).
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
  // Every format of the phone, in its order; the formats of one content type (GUID_NULL: all
  // of them; a content type the phone does not list: none); the listed content types.
  std::vector<GUID> SupportedFormats() const;
  std::vector<GUID> SupportedFormats(const GUID& contentType) const;
  std::vector<GUID> SupportedContentTypes() const;

  // ---- Resources ----
  HRESULT Resources(std::u16string_view id, std::vector<PROPERTYKEY>& out) const;
  HRESULT ResourceSize(std::u16string_view id, const PROPERTYKEY& key, uint64_t& size) const;
  HRESULT ReadResource(std::u16string_view id, const PROPERTYKEY& key, uint64_t offset, void* buffer,
                       size_t size, size_t& got) const;
  // Control API: sets a small resource (album art, icon, branding art); the object journals
  // as changed.
  HRESULT SetResource(std::u16string_view id, const PROPERTYKEY& key, std::vector<uint8_t> data);

  // ---- References (WPD_OBJECT_REFERENCES) ----
  HRESULT GetReferences(std::u16string_view id, std::vector<std::u16string>& out) const;
  HRESULT SetReferences(std::u16string_view id, const std::vector<std::u16string>& refs);

  // ---- Change journal and vendor operations ----
  uint32_t JournalHead() const;
  // The reply of operation 0x9201 or 0x9202 for (anchor, offset, maxBytes).  Paging: the
  // entries since the anchor are the objects with a journal record after it, each once,
  // ordered by their first such record; for 0x9202 only objects the phone created, and only
  // those that existed when the pass came to their record.  A request at offset 0 starts a
  // pass: its entries are taken then and later records only add entries at the end, so an
  // offset stays valid between requests of one pass.  A reply carries entries
  // [offset, offset + n) with n as large as fits in maxBytes (0x9201: the changed entries of
  // the page first, then the deleted ones: an entry is deleted when its object is gone at the
  // time of the reply).  While more follows the anchor is given back unchanged, and the last
  // page gives the journal head.  An unknown operation answers kResponseOperationNotSupported,
  // a maxBytes too small for one entry kResponseInvalidParameter.
  VendorReply VendorOperation(uint16_t operation, uint32_t anchor, uint32_t offset, uint32_t maxBytes) const;

  // Sample content: Music/<Artist>/<Album> with tagged audio and album art, Pictures, Videos,
  // Playlists.  Deterministic; created with Origin::Phone, all in one transaction: a fill that
  // fails (or is killed) leaves nothing.  HRESULT_FROM_WIN32(ERROR_FILE_EXISTS) and nothing
  // made when the first storage already has one of those folders; E_UNEXPECTED on a phone
  // without storages.
  HRESULT Fill();

  struct State;

 private:
  explicit Phone(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

}  // namespace kp::wpdsim
