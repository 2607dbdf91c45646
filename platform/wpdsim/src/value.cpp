#include <cstring>

#include <wpdsim/simvalue.h>

namespace kp::wpdsim {

bool Value::IsInteger() const {
  switch (vt_) {
    case Vt::I1: case Vt::I2: case Vt::I4: case Vt::I8:
    case Vt::UI1: case Vt::UI2: case Vt::UI4: case Vt::UI8: return true;
    default: return false;
  }
}

bool Value::IsSigned() const { return vt_ == Vt::I1 || vt_ == Vt::I2 || vt_ == Vt::I4 || vt_ == Vt::I8; }

int64_t Value::AsSigned() const { return static_cast<int64_t>(Get<uint64_t>()); }

const std::u16string& Value::AsString() const {
  static const std::u16string kEmpty;
  const auto* p = std::get_if<std::u16string>(&v_);
  return p ? *p : kEmpty;
}

const std::vector<uint8_t>& Value::AsBuffer() const {
  static const std::vector<uint8_t> kEmpty;
  const auto* p = std::get_if<std::vector<uint8_t>>(&v_);
  return p ? *p : kEmpty;
}

const std::vector<std::u16string>& Value::AsIds() const {
  static const std::vector<std::u16string> kEmpty;
  const auto* p = std::get_if<std::vector<std::u16string>>(&v_);
  return p ? *p : kEmpty;
}

bool Value::operator==(const Value& o) const {
  if (vt_ != o.vt_ || v_.index() != o.v_.index()) return false;
  if (const auto* g = std::get_if<GUID>(&v_)) return *g == std::get<GUID>(o.v_);
  return v_ == o.v_;
}

const Value* FindProperty(const PropertyList& list, const PROPERTYKEY& key) {
  for (const auto& [k, v] : list)
    if (k == key) return &v;
  return nullptr;
}

bool ConvertValue(const Value& v, Vt to, Value& out) {
  if (v.type() == to && to != Vt::Unsupported) {
    out = v;
    return true;
  }
  if (v.IsInteger()) {
    // Signed kinds keep their value sign-extended, unsigned ones zero-extended.
    const bool negative = v.IsSigned() && v.AsSigned() < 0;
    const uint64_t u = v.AsUnsigned();
    const int64_t i = v.AsSigned();
    auto fitsUnsigned = [&](uint64_t max) { return !negative && u <= max; };
    auto fitsSigned = [&](int64_t min, int64_t max) {
      if (!v.IsSigned() && u > static_cast<uint64_t>(INT64_MAX)) return false;
      return i >= min && i <= max;
    };
    switch (to) {
      case Vt::UI1: if (!fitsUnsigned(UINT8_MAX)) return false; out = Value::UI1(static_cast<uint8_t>(u)); return true;
      case Vt::UI2: if (!fitsUnsigned(UINT16_MAX)) return false; out = Value::UI2(static_cast<uint16_t>(u)); return true;
      case Vt::UI4: if (!fitsUnsigned(UINT32_MAX)) return false; out = Value::UI4(static_cast<uint32_t>(u)); return true;
      case Vt::UI8: if (negative) return false; out = Value::UI8(u); return true;
      case Vt::I1: if (!fitsSigned(INT8_MIN, INT8_MAX)) return false; out = Value::I1(static_cast<int8_t>(i)); return true;
      case Vt::I2: if (!fitsSigned(INT16_MIN, INT16_MAX)) return false; out = Value::I2(static_cast<int16_t>(i)); return true;
      case Vt::I4: if (!fitsSigned(INT32_MIN, INT32_MAX)) return false; out = Value::I4(static_cast<int32_t>(i)); return true;
      case Vt::I8: if (!fitsSigned(INT64_MIN, INT64_MAX)) return false; out = Value::I8(i); return true;
      case Vt::Bool: out = Value::Bool(u != 0); return true;
      default: return false;
    }
  }
  if (to == Vt::Date && (v.type() == Vt::R8 || v.type() == Vt::R4)) {
    out = Value::Date(v.AsDouble());
    return true;
  }
  return false;
}

void SetProperty(PropertyList& list, const PROPERTYKEY& key, Value value) {
  for (auto& [k, v] : list)
    if (k == key) {
      v = std::move(value);
      return;
    }
  list.emplace_back(key, std::move(value));
}

// ---- Encoding ----
namespace {

struct Writer {
  std::vector<uint8_t> out;
  void U(uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void Guid(const GUID& g) {
    U(g.Data1, 4);
    U(g.Data2, 2);
    U(g.Data3, 2);
    out.insert(out.end(), g.Data4, g.Data4 + 8);
  }
  void Text(const std::u16string& s) {
    U(s.size(), 4);
    for (char16_t c : s) U(c, 2);
  }
};

struct Reader {
  const uint8_t* p;
  size_t n;
  bool ok = true;
  uint64_t U(int bytes) {
    if (n < static_cast<size_t>(bytes)) {
      ok = false;
      return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint64_t{p[i]} << (8 * i);
    p += bytes;
    n -= bytes;
    return v;
  }
  GUID Guid() {
    GUID g{};
    g.Data1 = static_cast<uint32_t>(U(4));
    g.Data2 = static_cast<uint16_t>(U(2));
    g.Data3 = static_cast<uint16_t>(U(2));
    for (auto& b : g.Data4) b = static_cast<uint8_t>(U(1));
    return g;
  }
  // Counts are checked against what is left, so a damaged blob cannot ask for huge memory.
  size_t Count(size_t unit) {
    uint64_t c = U(4);
    if (!ok || c * unit > n) {
      ok = false;
      return 0;
    }
    return static_cast<size_t>(c);
  }
  std::u16string Text() {
    size_t c = Count(2);
    std::u16string s(c, u'\0');
    for (auto& ch : s) ch = static_cast<char16_t>(U(2));
    return s;
  }
};

}  // namespace

std::vector<uint8_t> EncodeProperties(const PropertyList& list) {
  Writer w;
  // An Unsupported value never reaches the store; one that slipped through is left out
  // rather than written in a form that would not read back.
  size_t kept = 0;
  for (const auto& [k, v] : list) kept += v.type() != Vt::Unsupported;
  w.U(kept, 4);
  for (const auto& [k, v] : list) {
    if (v.type() == Vt::Unsupported) continue;
    w.Guid(k.fmtid);
    w.U(k.pid, 4);
    w.U(static_cast<uint16_t>(v.type()), 2);
    switch (v.type()) {
      case Vt::Empty: break;
      case Vt::R4: case Vt::R8: case Vt::Date: {
        double d = v.AsDouble();
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        w.U(bits, 8);
        break;
      }
      case Vt::LpWStr: w.Text(v.AsString()); break;
      case Vt::Clsid: w.Guid(v.AsGuid()); break;
      case Vt::Buffer:
        w.U(v.AsBuffer().size(), 4);
        w.out.insert(w.out.end(), v.AsBuffer().begin(), v.AsBuffer().end());
        break;
      case Vt::IdList:
        w.U(v.AsIds().size(), 4);
        for (const auto& s : v.AsIds()) w.Text(s);
        break;
      default: w.U(v.AsUnsigned(), 8); break;
    }
  }
  return std::move(w.out);
}

bool DecodeProperties(const uint8_t* data, size_t size, PropertyList& out) {
  Reader r{data, size};
  out.clear();
  size_t count = r.Count(22);
  out.reserve(count);
  for (size_t i = 0; i < count && r.ok; ++i) {
    PROPERTYKEY k{r.Guid(), static_cast<DWORD>(r.U(4))};
    auto vt = static_cast<Vt>(r.U(2));
    Value v;
    switch (vt) {
      case Vt::Empty: break;
      case Vt::R4: case Vt::R8: case Vt::Date: {
        uint64_t bits = r.U(8);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        v = vt == Vt::R4 ? Value::R4(static_cast<float>(d)) : vt == Vt::R8 ? Value::R8(d) : Value::Date(d);
        break;
      }
      case Vt::LpWStr: v = Value::Str(r.Text()); break;
      case Vt::Clsid: v = Value::Guid(r.Guid()); break;
      case Vt::Buffer: {
        size_t c = r.Count(1);
        v = Value::Buffer(std::vector<uint8_t>(r.p, r.p + c));
        r.p += c;
        r.n -= c;
        break;
      }
      case Vt::IdList: {
        size_t c = r.Count(4);
        std::vector<std::u16string> ids;
        for (size_t j = 0; j < c && r.ok; ++j) ids.push_back(r.Text());
        v = Value::Ids(std::move(ids));
        break;
      }
      case Vt::I1: v = Value::I1(static_cast<int8_t>(r.U(8))); break;
      case Vt::I2: v = Value::I2(static_cast<int16_t>(r.U(8))); break;
      case Vt::I4: v = Value::I4(static_cast<int32_t>(r.U(8))); break;
      case Vt::I8: v = Value::I8(static_cast<int64_t>(r.U(8))); break;
      case Vt::UI1: v = Value::UI1(static_cast<uint8_t>(r.U(8))); break;
      case Vt::UI2: v = Value::UI2(static_cast<uint16_t>(r.U(8))); break;
      case Vt::UI4: v = Value::UI4(static_cast<uint32_t>(r.U(8))); break;
      case Vt::UI8: v = Value::UI8(r.U(8)); break;
      case Vt::Bool: v = Value::Bool(r.U(8) != 0); break;
      case Vt::Error: v = Value::Error(static_cast<HRESULT>(static_cast<uint32_t>(r.U(8)))); break;
      default: return false;
    }
    out.emplace_back(k, std::move(v));
  }
  return r.ok && r.n == 0;
}

}  // namespace kp::wpdsim
