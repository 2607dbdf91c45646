// The process-wide table of modules: project modules registered by their static
// registration, and libraries loaded through LoadLibrary, keyed by load address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <platform/win32/module.h>
#include <platform/win32/moduleregistration.h>

namespace kp::win32 {

// The main program's load address.
uintptr_t MainProgramBase();
// NULL stands for the main program.
uintptr_t ModuleBase(HMODULE h);

// The module's absolute Linux path; also for loaded objects that are not project modules.
bool ModulePath(HMODULE h, std::string& path);

// Finds a module by the name forms GetModuleHandleW accepts.
HMODULE FindModuleByName(std::u16string_view name);
bool IsKnownModule(HMODULE h);

// Load references taken through LoadLibrary / GetModuleHandleEx (dlopen handles).
void AddLoadReference(uintptr_t base, void* dlHandle);
// Removes one reference and returns its dlopen handle (NULL when none is held; `known`
// tells whether the module exists at all).  The caller dlcloses it outside any lock.
void* TakeLoadReference(uintptr_t base, bool& known);

// The module's resources, in registration order (pointers into the module's statics).
std::vector<const ResourceDef*> ModuleResources(HMODULE h, bool& known);

}  // namespace kp::win32
