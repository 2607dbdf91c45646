// A tagged property value of the simulated phone, carrying the VARTYPE code the WPD layer
// puts into a PROPVARIANT.
//
// What the WPD layer hands over: every PROPVARIANT a value set can hold becomes one of these
// kinds.  Strings of any kind (VT_LPWSTR, VT_BSTR, VT_LPSTR) are text; VT_INT and VT_UINT are
// I4 and UI4; VT_FILETIME is a Date; VT_NULL is Empty; a string collection (VT_UNKNOWN) or
// VT_VECTOR|VT_LPWSTR is an id list; VT_ARRAY|VT_UI1 is a buffer.  Anything the phone has no
// kind for (VT_DISPATCH, VT_CY, VT_DECIMAL, other arrays and vectors, VT_BYREF, ...) is an
// Unsupported value that remembers its VARTYPE: the phone refuses it for its key alone.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <platform/win32/basetypes.h>
#include <platform/wpd/propkey.h>

namespace kp::wpdsim {

// VARTYPE numbers, local to the simulator; the COM stand-in's VARENUM uses the same values.
enum class Vt : uint16_t {
  Empty = 0,
  I2 = 2,
  I4 = 3,
  R4 = 4,
  R8 = 5,
  Date = 7,
  Error = 10,
  Bool = 11,
  I1 = 16,
  UI1 = 17,
  UI2 = 18,
  UI4 = 19,
  I8 = 20,
  UI8 = 21,
  LpWStr = 31,
  Clsid = 72,
  Buffer = 0x1011,  // VT_VECTOR | VT_UI1
  IdList = 0x101F,  // VT_VECTOR | VT_LPWSTR: object ids of WPD_OBJECT_REFERENCES
  Unsupported = 0xFFFF,  // a PROPVARIANT type the phone cannot keep (never stored)
};

class Value {
 public:
  Value() = default;
  static Value I1(int8_t v) { return Value(Vt::I1, static_cast<uint64_t>(static_cast<int64_t>(v))); }
  static Value I2(int16_t v) { return Value(Vt::I2, static_cast<uint64_t>(static_cast<int64_t>(v))); }
  static Value I4(int32_t v) { return Value(Vt::I4, static_cast<uint64_t>(static_cast<int64_t>(v))); }
  static Value I8(int64_t v) { return Value(Vt::I8, static_cast<uint64_t>(v)); }
  static Value UI1(uint8_t v) { return Value(Vt::UI1, uint64_t{v}); }
  static Value UI2(uint16_t v) { return Value(Vt::UI2, uint64_t{v}); }
  static Value UI4(uint32_t v) { return Value(Vt::UI4, uint64_t{v}); }
  static Value UI8(uint64_t v) { return Value(Vt::UI8, v); }
  static Value Bool(bool v) { return Value(Vt::Bool, uint64_t{v}); }
  static Value Error(HRESULT hr) { return Value(Vt::Error, uint64_t{static_cast<uint32_t>(hr)}); }
  static Value R4(float v) { return Value(Vt::R4, double{v}); }
  static Value R8(double v) { return Value(Vt::R8, v); }
  // An OLE date: days since 1899-12-30, the fraction being the time of day.
  static Value Date(double v) { return Value(Vt::Date, v); }
  static Value Str(std::u16string v) { return Value(Vt::LpWStr, std::move(v)); }
  static Value Guid(const GUID& v) { return Value(Vt::Clsid, v); }
  static Value Buffer(std::vector<uint8_t> v) { return Value(Vt::Buffer, std::move(v)); }
  static Value Ids(std::vector<std::u16string> v) { return Value(Vt::IdList, std::move(v)); }
  // A value of a PROPVARIANT type the phone has no kind for; vartype is kept for messages.
  static Value Unsupported(uint16_t vartype) { return Value(Vt::Unsupported, uint64_t{vartype}); }

  Vt type() const { return vt_; }
  bool empty() const { return vt_ == Vt::Empty; }
  bool IsInteger() const;
  bool IsSigned() const;  // I1, I2, I4, I8

  // Each accessor requires the matching kind (checked: a mismatch gives a zero value).
  uint64_t AsUnsigned() const { return Get<uint64_t>(); }
  int64_t AsSigned() const;
  double AsDouble() const { return Get<double>(); }
  bool AsBool() const { return Get<uint64_t>() != 0; }
  HRESULT AsError() const { return static_cast<HRESULT>(static_cast<uint32_t>(Get<uint64_t>())); }
  const std::u16string& AsString() const;
  GUID AsGuid() const { return Get<GUID>(); }
  const std::vector<uint8_t>& AsBuffer() const;
  const std::vector<std::u16string>& AsIds() const;

  bool operator==(const Value& o) const;

 private:
  using Payload = std::variant<std::monostate, uint64_t, double, std::u16string, GUID, std::vector<uint8_t>,
                               std::vector<std::u16string>>;
  template <class T>
  Value(Vt vt, T&& v) : vt_(vt), v_(std::forward<T>(v)) {}
  template <class T>
  T Get() const {
    const T* p = std::get_if<T>(&v_);
    return p ? *p : T{};
  }
  Vt vt_ = Vt::Empty;
  Payload v_;
};

using Property = std::pair<PROPERTYKEY, Value>;
// Ordered: properties keep the order in which they were given.
using PropertyList = std::vector<Property>;

// The value of key in list, or nullptr.
const Value* FindProperty(const PropertyList& list, const PROPERTYKEY& key);
// Replaces the value of key in place, or appends it.
void SetProperty(PropertyList& list, const PROPERTYKEY& key, Value value);

// The value as type `to`, for a key of that type: text stays text; an integer of any width
// becomes the key's width when it fits (a negative one never fits an unsigned key); Bool takes
// Bool or any integer (non-zero is true); Date takes Date, R8 and R4; every other kind only
// itself.  False when the value cannot be converted (out is then untouched).
bool ConvertValue(const Value& v, Vt to, Value& out);

// Binary form used by the phone's store (self-describing, little-endian).
std::vector<uint8_t> EncodeProperties(const PropertyList& list);
bool DecodeProperties(const uint8_t* data, size_t size, PropertyList& out);

}  // namespace kp::wpdsim
