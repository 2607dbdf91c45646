// What the per-target generated sources use to register a module and its embedded
// resources; not for hand-written code.
#pragma once

#include <cstddef>

#include <platform/win32/basetypes.h>

namespace kp {

// Records the module holding `anchor` for as long as the object lives (a static of the
// module, so from load to unload).
class KP_WIN32_API ModuleRegistration {
 public:
  explicit ModuleRegistration(const void* anchor);
  ~ModuleRegistration();
  ModuleRegistration(const ModuleRegistration&) = delete;
  ModuleRegistration& operator=(const ModuleRegistration&) = delete;

 private:
  const void* anchor_;
};

// One embedded resource.  A type or name is a text when its text pointer is set, else the id.
struct ResourceDef {
  const char16_t* typeText;
  WORD typeId;
  const char16_t* nameText;
  WORD nameId;
  WORD language;
  const BYTE* data;
  DWORD size;
};

// Adds a table of resources (statics of the module) to the module that holds them.
class KP_WIN32_API ResourceRegistration {
 public:
  ResourceRegistration(const ResourceDef* defs, size_t count);
  ~ResourceRegistration();
  ResourceRegistration(const ResourceRegistration&) = delete;
  ResourceRegistration& operator=(const ResourceRegistration&) = delete;

 private:
  const ResourceDef* defs_;
};

// The module (load address) holding an address; NULL when none does.
KP_WIN32_API HMODULE ModuleFromAddress(const void* address);

}  // namespace kp
