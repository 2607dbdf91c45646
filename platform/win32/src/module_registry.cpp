#include "module_registry.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <link.h>
#include <map>
#include <mutex>
#include <unistd.h>

#include <platform/win32/textutil.h>

namespace kp::win32 {
namespace {

struct ResourceSet {
  const ResourceDef* defs;
  size_t count;
};

struct Module {
  std::string path;
  std::u16string path16;
  std::u16string fileName;
  bool registered = false;
  std::vector<void*> loadHandles;
  std::vector<ResourceSet> resources;
};

struct Registry {
  std::mutex mutex;
  std::map<uintptr_t, Module> modules;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: modules deregister during exit
  return *registry;
}

uintptr_t BaseOf(const void* address) {
  Dl_info info;
  if (!address || dladdr(address, &info) == 0 || !info.dli_fbase) return 0;
  return reinterpret_cast<uintptr_t>(info.dli_fbase);
}

std::string RealPath(const char* p) {
  if (!p || !*p) return {};
  char buf[PATH_MAX];
  return realpath(p, buf) ? std::string(buf) : std::string(p);
}

std::string PathOfBase(uintptr_t base) {
  if (base == MainProgramBase()) return RealPath("/proc/self/exe");
  Dl_info info;
  if (dladdr(reinterpret_cast<const void*>(base), &info) == 0 ||
      reinterpret_cast<uintptr_t>(info.dli_fbase) != base)
    return {};
  return RealPath(info.dli_fname);
}

// A new entry's names.  dladdr takes the loader's lock, so this runs before our own lock is
// taken: a library's constructors take ours while the loader's is held.
Module Describe(uintptr_t base) {
  Module m;
  m.path = PathOfBase(base);
  m.path16 = Utf8ToUtf16Lossy(m.path);
  const size_t slash = m.path16.rfind(u'/');
  m.fileName = slash == std::u16string::npos ? m.path16 : m.path16.substr(slash + 1);
  return m;
}

// The entry for a base; `fresh` is used when there is none yet.  Called with the lock held.
Module& Entry(Registry& r, uintptr_t base, Module&& fresh) {
  return r.modules.try_emplace(base, std::move(fresh)).first->second;
}

void DropIfUnused(Registry& r, uintptr_t base) {
  auto it = r.modules.find(base);
  if (it != r.modules.end() && !it->second.registered && it->second.loadHandles.empty() &&
      it->second.resources.empty())
    r.modules.erase(it);
}

bool EndsWithNoCase(std::u16string_view s, std::u16string_view suffix) {
  return s.size() >= suffix.size() && EqualsNoCase(s.substr(s.size() - suffix.size()), suffix);
}

std::u16string_view StripSuffix(std::u16string_view s) {
  for (std::u16string_view suffix : {u".dll", u".so", u".exe"})
    if (EndsWithNoCase(s, suffix)) return s.substr(0, s.size() - suffix.size());
  return s;
}

std::u16string_view StripLib(std::u16string_view s) {
  return s.size() > 3 && EqualsNoCase(s.substr(0, 3), u"lib") ? s.substr(3) : s;
}

bool NameMatches(const Module& m, std::u16string_view query) {
  if (query.find_first_of(u"/\\") != std::u16string_view::npos) {
    std::u16string q(query);
    for (auto& c : q)
      if (c == u'\\') c = u'/';
    return q == m.path16;
  }
  if (EqualsNoCase(query, m.fileName)) return true;
  const std::u16string_view file = StripSuffix(m.fileName);
  const std::u16string_view q = StripSuffix(query);
  return EqualsNoCase(q, file) || EqualsNoCase(StripLib(q), StripLib(file));
}

}  // namespace

uintptr_t MainProgramBase() {
  static const uintptr_t base = [] {
    void* self = dlopen(nullptr, RTLD_LAZY);
    link_map* map = nullptr;
    uintptr_t b = 0;
    if (self && dlinfo(self, RTLD_DI_LINKMAP, &map) == 0 && map) b = BaseOf(map->l_ld);
    if (self) dlclose(self);
    return b;
  }();
  return base;
}

uintptr_t ModuleBase(HMODULE h) { return h ? reinterpret_cast<uintptr_t>(h) : MainProgramBase(); }

bool ModulePath(HMODULE h, std::string& path) {
  const uintptr_t base = ModuleBase(h);
  {
    auto& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    auto it = r.modules.find(base);
    if (it != r.modules.end()) {
      path = it->second.path;
      return !path.empty();
    }
  }
  path = PathOfBase(base);
  return !path.empty();
}

HMODULE FindModuleByName(std::u16string_view name) {
  auto& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  for (const auto& [base, m] : r.modules)
    if (NameMatches(m, name)) return reinterpret_cast<HMODULE>(base);
  return nullptr;
}

bool IsKnownModule(HMODULE h) {
  auto& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  return r.modules.count(ModuleBase(h)) != 0;
}

void AddLoadReference(uintptr_t base, void* dlHandle) {
  Module fresh = Describe(base);
  auto& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  Entry(r, base, std::move(fresh)).loadHandles.push_back(dlHandle);
}

void* TakeLoadReference(uintptr_t base, bool& known) {
  auto& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  auto it = r.modules.find(base);
  known = it != r.modules.end();
  if (!known || it->second.loadHandles.empty()) return nullptr;
  void* handle = it->second.loadHandles.back();
  it->second.loadHandles.pop_back();
  DropIfUnused(r, base);
  return handle;
}

std::vector<const ResourceDef*> ModuleResources(HMODULE h, bool& known) {
  std::vector<const ResourceDef*> out;
  auto& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  auto it = r.modules.find(ModuleBase(h));
  known = it != r.modules.end();
  if (known)
    for (const auto& set : it->second.resources)
      for (size_t i = 0; i < set.count; ++i) out.push_back(&set.defs[i]);
  return out;
}

}  // namespace kp::win32

namespace kp {

namespace {

// Adds to the entry of the module holding `anchor`, creating it when needed.
template <class F>
void AddTo(const void* anchor, F&& change) {
  const uintptr_t base = win32::BaseOf(anchor);
  if (!base) return;
  win32::Module fresh = win32::Describe(base);
  auto& r = win32::TheRegistry();
  std::lock_guard lock(r.mutex);
  change(win32::Entry(r, base, std::move(fresh)));
}

// Takes from the entry of the module holding `anchor`, dropping it once nothing is left.
template <class F>
void TakeFrom(const void* anchor, F&& change) {
  const uintptr_t base = win32::BaseOf(anchor);
  auto& r = win32::TheRegistry();
  std::lock_guard lock(r.mutex);
  auto it = r.modules.find(base);
  if (it == r.modules.end()) return;
  change(it->second);
  win32::DropIfUnused(r, base);
}

}  // namespace

ModuleRegistration::ModuleRegistration(const void* anchor) : anchor_(anchor) {
  AddTo(anchor_, [](win32::Module& m) { m.registered = true; });
}

ModuleRegistration::~ModuleRegistration() {
  TakeFrom(anchor_, [](win32::Module& m) {
    m.registered = false;
    m.loadHandles.clear();  // load references of an unloading module are gone with it
  });
}

ResourceRegistration::ResourceRegistration(const ResourceDef* defs, size_t count) : defs_(defs) {
  AddTo(defs_, [&](win32::Module& m) { m.resources.push_back({defs, count}); });
}

ResourceRegistration::~ResourceRegistration() {
  TakeFrom(defs_, [this](win32::Module& m) {
    std::erase_if(m.resources, [this](const win32::ResourceSet& s) { return s.defs == defs_; });
  });
}

HMODULE ModuleFromAddress(const void* address) {
  return reinterpret_cast<HMODULE>(win32::BaseOf(address));
}

}  // namespace kp
