// IDispatchImpl: IDispatch for a dual interface (or a dispinterface) through a table that
// binds DISPIDs to member functions, with names and ids from the module's type library.
//
// An interface declares its table once, at namespace scope, beside the interface:
//   KP_BEGIN_DISPATCH_MAP(IMyItf)
//     KP_DISPATCH_METHOD(1, Init)            // HRESULT Init(IUnknown*, IZItem*, BSTR)
//     KP_DISPATCH_PROPGET(2, Name)           // HRESULT get_Name(BSTR*)
//     KP_DISPATCH_PROPPUT(2, Name)           // HRESULT put_Name(BSTR)
//     KP_DISPATCH_PROPGET_VT(3, Done, VT_BOOL)  // HRESULT get_Done(VARIANT_BOOL*)
//   KP_END_DISPATCH_MAP()
// A class that implements a dispinterface with members of its own (an event sink) declares
// the table in its body instead: KP_BEGIN_CLASS_DISPATCH_MAP(CSink) ... KP_END_CLASS_DISPATCH_MAP();
// it then serves every IDispatchImpl base of that class.
//
// Arguments are converted from the caller's VARIANTs (VariantChangeType) to the parameter
// types: VARIANT, BSTR, LONG, ULONG, SHORT, USHORT, BYTE, LONGLONG, FLOAT, DOUBLE (also DATE),
// IUnknown*, IDispatch* and other interface pointers (queried for).  A last parameter that
// points to one of these (BSTR*, LONG*, VARIANT*, IUnknown** ...) is the [out, retval]
// result.  VARIANT_BOOL is SHORT and DATE is double here: a result of those types names its
// VARTYPE with the _VT forms.  Other parameter types do not compile.
//
// Invoke: DISP_E_MEMBERNOTFOUND for an id or kind the table lacks, DISP_E_BADPARAMCOUNT,
// DISP_E_TYPEMISMATCH (*puArgErr = the argument's index in rgvarg), DISP_E_NONAMEDARGS for
// named arguments other than a put's DISPID_PROPERTYPUT.  A method that fails gives
// DISP_E_EXCEPTION with EXCEPINFO filled from the thread's error information when the
// caller passed one, else the method's HRESULT.
#pragma once

#include <mutex>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include <platform/atl/atlcomptr.h>
#include <platform/atl/atlmodulebase.h>
#include <platform/atl/atlvariant.h>
#include <platform/com/errorinfo.h>
#include <platform/com/typelib.h>

namespace kp::atl {

struct DispatchEntry {
  DISPID dispid;
  WORD kind;  // DISPATCH_METHOD, DISPATCH_PROPERTYGET or DISPATCH_PROPERTYPUT
  const char16_t* name;
  HRESULT (*invoke)(void* obj, DISPPARAMS* params, VARIANT* result, UINT* argErr, VARTYPE vtResult);
  VARTYPE vtResult;  // VT_EMPTY: from the C++ type
};

struct DispatchTable {
  const DispatchEntry* entries;
  size_t count;
};

// As IDispatchImpl's library: the module's own (DECLARE_LIBID).
inline constexpr GUID kModuleLibId{0xffffffffu, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// Specialised by KP_BEGIN_DISPATCH_MAP for an interface.
template <class Itf>
struct DispatchMap;

template <class Itf>
concept HasDispatchMap = requires { DispatchMap<Itf>::table(); };

namespace dispatch {

template <class>
inline constexpr bool kUnsupported = false;

// The VARIANT member a parameter type is read from or written to.
template <class A>
struct Slot {};
template <class A>
concept HasSlot = requires { Slot<A>::vt; };
#define KP_ATL_SLOT(T, v, member)                        \
  template <>                                            \
  struct Slot<T> {                                       \
    static constexpr VARTYPE vt = v;                     \
    static T Get(const VARIANT& x) { return x.member; }  \
    static void Put(VARIANT& x, T value) { x.member = value; } \
  }
KP_ATL_SLOT(LONG, VT_I4, lVal);
KP_ATL_SLOT(ULONG, VT_UI4, ulVal);
KP_ATL_SLOT(SHORT, VT_I2, iVal);
KP_ATL_SLOT(USHORT, VT_UI2, uiVal);
KP_ATL_SLOT(BYTE, VT_UI1, bVal);
KP_ATL_SLOT(LONGLONG, VT_I8, llVal);
KP_ATL_SLOT(FLOAT, VT_R4, fltVal);
KP_ATL_SLOT(DOUBLE, VT_R8, dblVal);
KP_ATL_SLOT(BSTR, VT_BSTR, bstrVal);
KP_ATL_SLOT(IUnknown*, VT_UNKNOWN, punkVal);
KP_ATL_SLOT(IDispatch*, VT_DISPATCH, pdispVal);
#undef KP_ATL_SLOT

template <class A>
concept OtherInterface = std::is_pointer_v<A> && std::is_base_of_v<IUnknown, std::remove_pointer_t<A>> &&
                         !std::is_same_v<A, IUnknown*> && !std::is_same_v<A, IDispatch*> &&
                         kp::com::HasUuid<std::remove_pointer_t<A>>;

inline const VARIANT& Deref(const VARIANT& v) {
  return (v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal) ? *v.pvarVal : v;
}

// One [in] argument: converted on Load, valid while the holder lives.
template <class A>
struct InArg {
  static_assert(kUnsupported<A>, "unsupported dispatch parameter type");
};
template <HasSlot A>
struct InArg<A> {
  CComVariant tmp;
  A value{};
  HRESULT Load(const VARIANT& src) {
    const VARIANT& v = Deref(src);
    if (v.vt == Slot<A>::vt) {
      value = Slot<A>::Get(v);
      return S_OK;
    }
    if constexpr (std::is_pointer_v<A>) {
      if (v.vt == VT_EMPTY || v.vt == VT_NULL) return S_OK;  // a NULL interface
    }
    if (FAILED(::VariantChangeType(&tmp, &v, 0, Slot<A>::vt))) return DISP_E_TYPEMISMATCH;
    value = Slot<A>::Get(tmp);
    return S_OK;
  }
  A Get() const { return value; }
};
template <>
struct InArg<VARIANT> {
  const VARIANT* value = nullptr;
  HRESULT Load(const VARIANT& src) {
    value = &Deref(src);
    return S_OK;
  }
  VARIANT Get() const { return *value; }
};
template <OtherInterface A>
struct InArg<A> {
  InArg<IUnknown*> unk;
  CComPtr<std::remove_pointer_t<A>> value;
  HRESULT Load(const VARIANT& src) {
    HRESULT hr = unk.Load(src);
    if (FAILED(hr)) return hr;
    if (!unk.value) return S_OK;
    if (FAILED(unk.value->QueryInterface(KP_UUIDOF(std::remove_pointer_t<A>), reinterpret_cast<void**>(&value))))
      return DISP_E_TYPEMISMATCH;
    return S_OK;
  }
  A Get() const { return value.p; }
};

// The [out, retval] result: a pointer to a supported type.
template <class P>
struct IsOut : std::false_type {};
template <HasSlot A>
struct IsOut<A*> : std::true_type {};
template <>
struct IsOut<VARIANT*> : std::true_type {};
template <OtherInterface A>
struct IsOut<A*> : std::true_type {};

template <class P>
struct OutArg;
template <HasSlot A>
struct OutArg<A*> {
  A value{};
  A* Ptr() { return &value; }
  void Store(VARIANT* result, VARTYPE vtOverride) {
    if (result) {
      ::VariantClear(result);
      Slot<A>::Put(*result, value);
      result->vt = vtOverride != VT_EMPTY ? vtOverride : Slot<A>::vt;
      value = A{};
    }
  }
  ~OutArg() { Drop(); }
  void Drop() {
    if constexpr (std::is_same_v<A, BSTR>) {
      ::SysFreeString(value);
    } else if constexpr (std::is_pointer_v<A>) {
      if (value) value->Release();
    }
    value = A{};
  }
};
template <>
struct OutArg<VARIANT*> {
  CComVariant value;
  VARIANT* Ptr() { return &value; }
  void Store(VARIANT* result, VARTYPE) {
    if (result) {
      ::VariantClear(result);
      value.Detach(result);
    }
  }
  void Drop() { value.Clear(); }
};
template <OtherInterface A>
struct OutArg<A*> {
  A value = nullptr;
  A* Ptr() { return &value; }
  void Store(VARIANT* result, VARTYPE) {
    if (result) {
      ::VariantClear(result);
      result->vt = VT_UNKNOWN;
      result->punkVal = value;  // the reference moves into the result
      value = nullptr;
    }
  }
  ~OutArg() { Drop(); }
  void Drop() {
    if (value) value->Release();
    value = nullptr;
  }
};

template <class F>
struct Member;
template <class C, class... Args>
struct Member<HRESULT (STDMETHODCALLTYPE C::*)(Args...)> {
  using Class = C;
  using ArgTuple = std::tuple<Args...>;
  static constexpr size_t kCount = sizeof...(Args);
};

template <class Tuple>
constexpr bool LastIsOut() {
  if constexpr (std::tuple_size_v<Tuple> == 0) {
    return false;
  } else {
    return IsOut<std::tuple_element_t<std::tuple_size_v<Tuple> - 1, Tuple>>::value;
  }
}

template <class Map, auto pmf, size_t... I>
HRESULT Call(void* obj, DISPPARAMS* dp, VARIANT* result, UINT* argErr, VARTYPE vtResult, std::index_sequence<I...>) {
  using M = Member<decltype(pmf)>;
  using Args = typename M::ArgTuple;
  constexpr bool hasOut = LastIsOut<Args>();
  constexpr UINT nIn = static_cast<UINT>(sizeof...(I));
  if (dp->cArgs != nIn) return DISP_E_BADPARAMCOUNT;
  std::tuple<InArg<std::tuple_element_t<I, Args>>...> in;
  HRESULT hr = S_OK;
  // Argument i (declaration order) is rgvarg[cArgs - 1 - i].
  ((SUCCEEDED(hr) && FAILED(hr = std::get<I>(in).Load(dp->rgvarg[nIn - 1 - I])) && argErr
        ? (*argErr = nIn - 1 - static_cast<UINT>(I), 0)
        : 0),
   ...);
  if (FAILED(hr)) return hr;
  auto* self = static_cast<typename M::Class*>(static_cast<Map*>(obj));
  if constexpr (hasOut) {
    OutArg<std::tuple_element_t<M::kCount - 1, Args>> out;
    hr = (self->*pmf)(std::get<I>(in).Get()..., out.Ptr());
    if (SUCCEEDED(hr))
      out.Store(result, vtResult);
    else
      out.Drop();
  } else {
    hr = (self->*pmf)(std::get<I>(in).Get()...);
  }
  return hr;
}

template <class Map, auto pmf>
HRESULT Thunk(void* obj, DISPPARAMS* dp, VARIANT* result, UINT* argErr, VARTYPE vtResult) {
  using M = Member<decltype(pmf)>;
  constexpr size_t nIn = M::kCount - (LastIsOut<typename M::ArgTuple>() ? 1 : 0);
  return Call<Map, pmf>(obj, dp, result, argErr, vtResult, std::make_index_sequence<nIn>{});
}

}  // namespace dispatch

template <class Map, auto pmf>
constexpr DispatchEntry BindDispatch(DISPID id, WORD kind, const char16_t* name, VARTYPE vtResult = VT_EMPTY) {
  return DispatchEntry{id, kind, name, &dispatch::Thunk<Map, pmf>, vtResult};
}

// The table lookups and the Invoke steps, shared by every IDispatchImpl.
KP_ATL_API HRESULT DispatchInvoke(const DispatchTable& table, void* obj, DISPID dispid, REFIID riid, WORD wFlags,
                                  DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                  UINT* puArgErr);
// Names from the type information when there is one, else the table's (ASCII case ignored).
KP_ATL_API HRESULT DispatchGetIDsOfNames(const DispatchTable& table, ITypeInfo* info, LPOLESTR* rgszNames,
                                         UINT cNames, DISPID* rgDispId);
// The type information of iid in the library libid major.minor: the registered library, else
// the one embedded in hModule.  NULL (and the failure) when neither has it.
KP_ATL_API HRESULT LoadInterfaceTypeInfo(HMODULE hModule, REFGUID libid, WORD major, WORD minor, REFIID iid,
                                         ITypeInfo** ppInfo);

}  // namespace kp::atl

#define KP_DISPATCH_ENTRY(id, kind, fn, name, vt) \
  ::kp::atl::BindDispatch<_KpDispClass, &_KpDispClass::fn>(id, kind, name, vt),
#define KP_DISPATCH_METHOD(id, fn) KP_DISPATCH_ENTRY(id, DISPATCH_METHOD, fn, u## #fn, VT_EMPTY)
#define KP_DISPATCH_METHOD_VT(id, fn, vt) KP_DISPATCH_ENTRY(id, DISPATCH_METHOD, fn, u## #fn, vt)
#define KP_DISPATCH_PROPGET(id, name) KP_DISPATCH_ENTRY(id, DISPATCH_PROPERTYGET, get_##name, u## #name, VT_EMPTY)
#define KP_DISPATCH_PROPGET_VT(id, name, vt) KP_DISPATCH_ENTRY(id, DISPATCH_PROPERTYGET, get_##name, u## #name, vt)
#define KP_DISPATCH_PROPPUT(id, name) KP_DISPATCH_ENTRY(id, DISPATCH_PROPERTYPUT, put_##name, u## #name, VT_EMPTY)

#define KP_BEGIN_DISPATCH_MAP(Itf)                                          \
  template <>                                                               \
  struct kp::atl::DispatchMap<Itf> {                                        \
    using _KpDispClass = Itf;                                               \
    static const ::kp::atl::DispatchTable& table() {                         \
      static const ::kp::atl::DispatchEntry _entries[] = {
#define KP_END_DISPATCH_MAP()                                               \
  {0, 0, nullptr, nullptr, VT_EMPTY}                                        \
  }                                                                         \
  ;                                                                         \
  static const ::kp::atl::DispatchTable _table{_entries, sizeof(_entries) / sizeof(_entries[0]) - 1}; \
  return _table;                                                            \
  }                                                                         \
  }                                                                         \
  ;

#define KP_BEGIN_CLASS_DISPATCH_MAP(x)                                          \
  const ::kp::atl::DispatchTable* _KpDispatchTarget(void** ppObj) override {    \
    using _KpDispClass = x;                                                     \
    *ppObj = static_cast<void*>(static_cast<_KpDispClass*>(this));              \
    static const ::kp::atl::DispatchEntry _entries[] = {
#define KP_END_CLASS_DISPATCH_MAP()                                             \
  {0, 0, nullptr, nullptr, VT_EMPTY}                                            \
  }                                                                             \
  ;                                                                             \
  static const ::kp::atl::DispatchTable _table{_entries, sizeof(_entries) / sizeof(_entries[0]) - 1}; \
  return &_table;                                                               \
  }

// T: the dual interface (or dispinterface) implemented.  plibid &kp::atl::kModuleLibId (the
// default) means the module's library (DECLARE_LIBID); &GUID_NULL means none: names then
// come from the table only and GetTypeInfoCount answers 0.
template <class T, const IID* piid = &KP_UUIDOF(T), const GUID* plibid = &kp::atl::kModuleLibId, WORD wMajor = 1,
          WORD wMinor = 0>
class ATL_NO_VTABLE IDispatchImpl : public T {
 public:
  using _tihclass = void;

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override {
    if (!pctinfo) return E_POINTER;
    *pctinfo = LibId() == GUID_NULL ? 0 : 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) override {
    if (!ppTInfo) return E_POINTER;
    *ppTInfo = nullptr;
    if (iTInfo != 0) return DISP_E_BADINDEX;
    return TypeInfo(ppTInfo);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID,
                                          DISPID* rgDispId) override {
    if (riid != GUID_NULL) return DISP_E_UNKNOWNINTERFACE;
    CComPtr<ITypeInfo> info;
    if (LibId() != GUID_NULL) TypeInfo(&info);
    void* obj = nullptr;
    return kp::atl::DispatchGetIDsOfNames(*_KpDispatchTarget(&obj), info, rgszNames, cNames, rgDispId);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
    void* obj = nullptr;
    const kp::atl::DispatchTable* table = _KpDispatchTarget(&obj);
    return kp::atl::DispatchInvoke(*table, obj, dispIdMember, riid, wFlags, pDispParams, pVarResult, pExcepInfo,
                                   puArgErr);
  }

  // The table and the object it binds to; KP_BEGIN_CLASS_DISPATCH_MAP overrides it.
  virtual const kp::atl::DispatchTable* _KpDispatchTarget(void** ppObj) {
    static const kp::atl::DispatchTable empty{nullptr, 0};
    *ppObj = static_cast<void*>(static_cast<T*>(this));
    if constexpr (kp::atl::HasDispatchMap<T>) {
      return &kp::atl::DispatchMap<T>::table();
    } else {
      return &empty;
    }
  }

 protected:
  ~IDispatchImpl() = default;

 private:
  static GUID LibId() {
    if (plibid != &kp::atl::kModuleLibId) return *plibid;
    return _pAtlModule ? _pAtlModule->m_libid : GUID_NULL;
  }
  // Loaded once per interface and module, kept until the module goes.
  static HRESULT TypeInfo(ITypeInfo** pp) {
    static std::mutex lock;
    static CComPtr<ITypeInfo> cached;
    std::lock_guard<std::mutex> hold(lock);
    if (!cached) {
      HRESULT hr = kp::atl::LoadInterfaceTypeInfo(kp_this_module(), LibId(), wMajor, wMinor, *piid, &cached);
      if (FAILED(hr)) return hr;
    }
    return cached.CopyTo(pp);
  }
};
