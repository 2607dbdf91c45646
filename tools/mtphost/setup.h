// The embedded default: what mtphost sets up before it looks for phones, each step said in
// one line on stderr.
//   - a platform module (WPD, the XML DOM, the host's item library) or the component whose
//     class is not registered, or is registered to a file that is gone, is registered from
//     the lib folder beside mtphost's own (where the build or an install puts them), by its
//     DllRegisterServer;
//   - with no simulated phone at all, the phone "demo" is created and filled with samples.
#pragma once

#include <string>

namespace mtphost {

// The folder the modules are registered from: <folder of mtphost>/../lib.
std::string ModuleFolder();

// Registers what is missing.  Throws HostError when a module is missing or refuses.
void EnsureRegistered();

// Creates and fills "demo" when there is no simulated phone.  Throws HostError on failure.
void EnsureDefaultPhone();

}  // namespace mtphost
