// The library owns its type infos; they share its reference count, so a type info keeps the
// library (and every description it hands out) alive.  TYPEATTR, FUNCDESC and TLIBATTR are
// built once and owned by the library: the Release calls have nothing to free.
#include <memory>

#include <platform/com/comguard.h>
#include <platform/com/comobject.h>
#include <platform/win32/textutil.h>

#include "rt_deps.h"
#include "typelib_objects.h"

namespace kp::com::detail {
namespace {

constexpr HREFTYPE kForeignRef = 0x80000000u;

class TypeLib;

// Writes a BSTR copy of text into *out when out is given; false when out of memory.
bool PutText(BSTR* out, const std::u16string& text, bool nullWhenEmpty = false) {
  if (out == nullptr) return true;
  *out = nullptr;
  if (nullWhenEmpty && text.empty()) return true;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out != nullptr;
}

HRESULT PutDocumentation(const std::u16string& name, const std::u16string& help, BSTR* pName, BSTR* pDoc,
                         DWORD* pContext, BSTR* pHelpFile) {
  if (pContext) *pContext = 0;
  if (pHelpFile) *pHelpFile = nullptr;
  if (pDoc) *pDoc = nullptr;
  if (!PutText(pName, name)) return E_OUTOFMEMORY;
  if (!PutText(pDoc, help, true)) {
    if (pName) SysFreeString(*pName), *pName = nullptr;
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// The descriptions of one function, with stable addresses for the pointers inside.
struct FuncDescriptions {
  FUNCDESC desc{};
  std::vector<ELEMDESC> params;
  std::deque<TYPEDESC> nodes;

  // Fills target with the chain, allocating the pointed-to nodes.
  void Chain(TYPEDESC& target, const std::vector<VARTYPE>& chain) {
    TYPEDESC* at = &target;
    for (size_t i = 0; i < chain.size(); ++i) {
      at->vt = chain[i];
      at->lptdesc = nullptr;
      if (chain[i] == VT_PTR || chain[i] == VT_SAFEARRAY) {
        if (i + 1 == chain.size()) break;
        at->lptdesc = &nodes.emplace_back();
        at = at->lptdesc;
      } else {
        break;
      }
    }
  }
};

class TypeInfo final : public ITypeInfo {
 public:
  TypeInfo(TypeLib& lib, const TlLibrary& model, UINT index);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_ITypeInfo) return E_NOINTERFACE;
    *ppv = static_cast<ITypeInfo*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** pp) override try {
    if (pp == nullptr) return E_INVALIDARG;
    *pp = &attr_;
    return S_OK;
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** pp) override try {
    if (pp == nullptr) return E_INVALIDARG;
    *pp = nullptr;
    if (index >= funcs_.size()) return TYPE_E_ELEMENTNOTFOUND;
    *pp = &funcs_[index]->desc;
    return S_OK;
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE GetNames(MEMBERID memid, BSTR* names, UINT cMax, UINT* pcNames) override try {
    if (names == nullptr || pcNames == nullptr) return E_INVALIDARG;
    *pcNames = 0;
    const TlFunc* f = FindFunc(memid);
    if (f == nullptr) return TYPE_E_ELEMENTNOTFOUND;
    std::vector<const std::u16string*> all{&f->name};
    for (const TlParam& p : f->params) all.push_back(&p.name);
    UINT n = 0;
    for (; n < cMax && n < all.size(); ++n) {
      if (!PutText(&names[n], *all[n])) {
        while (n > 0) SysFreeString(names[--n]);
        return E_OUTOFMEMORY;
      }
    }
    *pcNames = n;
    return S_OK;
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* pRef) override try {
    if (pRef == nullptr) return E_INVALIDARG;
    if (index >= type().refs.size()) return TYPE_E_ELEMENTNOTFOUND;
    const TlRef& r = type().refs[index];
    *pRef = r.local >= 0 ? static_cast<HREFTYPE>(r.local) : kForeignRef | (index_ << 16) | index;
    return S_OK;
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* pFlags) override try {
    if (pFlags == nullptr) return E_INVALIDARG;
    if (index >= type().refs.size()) return TYPE_E_ELEMENTNOTFOUND;
    *pFlags = type().kind == TKIND_COCLASS ? type().refs[index].flags : 0;
    return S_OK;
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* names, UINT cNames, MEMBERID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(PVOID, MEMBERID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memid, BSTR* pName, BSTR* pDoc, DWORD* pContext,
                                             BSTR* pHelpFile) override try {
    if (memid == MEMBERID_NIL) return PutDocumentation(type().name, type().help, pName, pDoc, pContext, pHelpFile);
    const TlFunc* f = FindFunc(memid);
    if (f == nullptr) return TYPE_E_ELEMENTNOTFOUND;
    return PutDocumentation(f->name, f->help, pName, pDoc, pContext, pHelpFile);
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE ref, ITypeInfo** pp) override;
  HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** ppLib, UINT* pIndex) override;
  void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR*) override {}
  void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC*) override {}

 private:
  const TlType& type() const { return model_.types[index_]; }
  // The type's own functions, then those of the bases defined in this library.
  template <class Pred>
  const TlFunc* FindFuncIf(Pred pred) const {
    const TlType* t = &type();
    for (int depth = 0; t != nullptr && depth < 64; ++depth) {
      for (const TlFunc& f : t->funcs)
        if (pred(f)) return &f;
      const bool hasLocalBase = t->kind != TKIND_COCLASS && !t->refs.empty() && t->refs[0].local >= 0;
      t = hasLocalBase ? &model_.types[static_cast<size_t>(t->refs[0].local)] : nullptr;
    }
    return nullptr;
  }
  const TlFunc* FindFunc(MEMBERID id) const {
    return FindFuncIf([id](const TlFunc& f) { return f.id == id; });
  }

  TypeLib& lib_;
  const TlLibrary& model_;
  UINT index_;
  TYPEATTR attr_{};
  std::vector<std::unique_ptr<FuncDescriptions>> funcs_;
};

class TypeLib final : public Object<ITypeLib> {
 public:
  explicit TypeLib(TlLibrary model) : model_(std::move(model)) {
    attr_.guid = model_.libid;
    attr_.lcid = model_.lcid;
    attr_.syskind = model_.syskind;
    attr_.wMajorVerNum = model_.major;
    attr_.wMinorVerNum = model_.minor;
    attr_.wLibFlags = model_.flags;
    for (UINT i = 0; i < model_.types.size(); ++i) infos_.push_back(std::make_unique<TypeInfo>(*this, model_, i));
  }

  UINT STDMETHODCALLTYPE GetTypeInfoCount() override { return static_cast<UINT>(infos_.size()); }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** pp) override try {
    if (pp == nullptr) return E_INVALIDARG;
    *pp = nullptr;
    if (index >= infos_.size()) return TYPE_E_ELEMENTNOTFOUND;
    *pp = infos_[index].get();
    (*pp)->AddRef();
    return S_OK;
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* pKind) override try {
    if (pKind == nullptr) return E_INVALIDARG;
    if (index >= infos_.size()) return TYPE_E_ELEMENTNOTFOUND;
    *pKind = model_.types[index].kind;
    return S_OK;
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** pp) override try {
    if (pp == nullptr) return E_INVALIDARG;
    *pp = nullptr;
    for (UINT i = 0; i < model_.types.size(); ++i)
      if (model_.types[i].guid == guid && !(guid == GUID_NULL)) return GetTypeInfo(i, pp);
    return TYPE_E_ELEMENTNOTFOUND;
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** pp) override try {
    if (pp == nullptr) return E_INVALIDARG;
    *pp = &attr_;
    return S_OK;
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* pName, BSTR* pDoc, DWORD* pContext,
                                             BSTR* pHelpFile) override try {
    if (index == -1) return PutDocumentation(model_.name, model_.help, pName, pDoc, pContext, pHelpFile);
    if (index < 0 || static_cast<size_t>(index) >= infos_.size()) return TYPE_E_ELEMENTNOTFOUND;
    return infos_[static_cast<size_t>(index)]->GetDocumentation(MEMBERID_NIL, pName, pDoc, pContext, pHelpFile);
  } KP_COM_CATCH_RETURN()
  void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR*) override {}

  TypeInfo* Info(UINT index) { return index < infos_.size() ? infos_[index].get() : nullptr; }

 private:
  TlLibrary model_;
  TLIBATTR attr_{};
  std::vector<std::unique_ptr<TypeInfo>> infos_;
};

TypeInfo::TypeInfo(TypeLib& lib, const TlLibrary& model, UINT index) : lib_(lib), model_(model), index_(index) {
  const TlType& t = type();
  attr_.guid = t.guid;
  attr_.lcid = model.lcid;
  attr_.memidConstructor = MEMBERID_NIL;
  attr_.memidDestructor = MEMBERID_NIL;
  attr_.typekind = t.kind;
  attr_.cFuncs = static_cast<WORD>(t.funcs.size());
  attr_.cVars = static_cast<WORD>(t.consts.size());
  attr_.cImplTypes = static_cast<WORD>(t.refs.size());
  attr_.cbAlignment = 8;
  attr_.cbSizeInstance = t.kind == TKIND_COCLASS || t.kind == TKIND_MODULE ? 0 : 8;
  attr_.wTypeFlags = t.flags;
  attr_.wMajorVerNum = model.major;
  attr_.wMinorVerNum = model.minor;
  // Slots: IUnknown's three, IDispatch's four more on the dispatch side.
  const WORD firstSlot = t.kind == TKIND_DISPATCH ? 7 : 3;
  attr_.cbSizeVft = t.kind == TKIND_INTERFACE || t.kind == TKIND_DISPATCH
                        ? static_cast<WORD>((firstSlot + (t.kind == TKIND_INTERFACE ? t.funcs.size() : 0)) * 8)
                        : 0;
  for (size_t i = 0; i < t.funcs.size(); ++i) {
    const TlFunc& f = t.funcs[i];
    auto d = std::make_unique<FuncDescriptions>();
    d->params.resize(f.params.size());
    SHORT optional = 0;
    for (size_t p = 0; p < f.params.size(); ++p) {
      d->Chain(d->params[p].tdesc, f.params[p].type);
      d->params[p].paramdesc.wParamFlags = f.params[p].flags;
      if (f.params[p].flags & PARAMFLAG_FOPT) ++optional;
    }
    d->Chain(d->desc.elemdescFunc.tdesc, f.result.type);
    d->desc.memid = f.id;
    d->desc.lprgelemdescParam = d->params.empty() ? nullptr : d->params.data();
    d->desc.funckind = t.kind == TKIND_DISPATCH ? FUNC_DISPATCH : FUNC_PUREVIRTUAL;
    d->desc.invkind = f.kind;
    d->desc.callconv = CC_STDCALL;
    d->desc.cParams = static_cast<SHORT>(f.params.size());
    d->desc.cParamsOpt = optional;
    d->desc.oVft = t.kind == TKIND_INTERFACE ? static_cast<SHORT>((firstSlot + i) * 8) : 0;
    funcs_.push_back(std::move(d));
  }
}

ULONG STDMETHODCALLTYPE TypeInfo::AddRef() { return lib_.AddRef(); }
ULONG STDMETHODCALLTYPE TypeInfo::Release() { return lib_.Release(); }

HRESULT STDMETHODCALLTYPE TypeInfo::GetIDsOfNames(LPOLESTR* names, UINT cNames, MEMBERID* ids) try {
  if (names == nullptr || ids == nullptr || cNames == 0) return E_INVALIDARG;
  for (UINT i = 0; i < cNames; ++i) ids[i] = DISPID_UNKNOWN;
  if (names[0] == nullptr) return DISP_E_UNKNOWNNAME;
  const std::u16string_view wanted(names[0]);
  const TlFunc* f = FindFuncIf([wanted](const TlFunc& fn) { return EqualsNoCase(fn.name, wanted); });
  if (f == nullptr) return DISP_E_UNKNOWNNAME;
  ids[0] = f->id;
  HRESULT hr = S_OK;
  for (UINT i = 1; i < cNames; ++i) {
    for (size_t p = 0; names[i] != nullptr && p < f->params.size(); ++p)
      if (EqualsNoCase(f->params[p].name, names[i])) ids[i] = static_cast<MEMBERID>(p);
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
} KP_COM_CATCH_RETURN()

HRESULT STDMETHODCALLTYPE TypeInfo::GetRefTypeInfo(HREFTYPE ref, ITypeInfo** pp) try {
  if (pp == nullptr) return E_INVALIDARG;
  *pp = nullptr;
  // Types of other libraries are known by id only.
  TypeInfo* target = (ref & kForeignRef) ? nullptr : lib_.Info(ref);
  if (target == nullptr) return TYPE_E_ELEMENTNOTFOUND;
  *pp = target;
  target->AddRef();
  return S_OK;
} KP_COM_CATCH_RETURN()

HRESULT STDMETHODCALLTYPE TypeInfo::GetContainingTypeLib(ITypeLib** ppLib, UINT* pIndex) try {
  if (ppLib == nullptr) return E_INVALIDARG;
  *ppLib = &lib_;
  lib_.AddRef();
  if (pIndex) *pIndex = index_;
  return S_OK;
} KP_COM_CATCH_RETURN()

}  // namespace

ITypeLib* CreateTypeLibObject(TlLibrary lib) { return new TypeLib(std::move(lib)); }

}  // namespace kp::com::detail
