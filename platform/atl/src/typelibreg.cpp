#include <platform/atl/atlmodule.h>

namespace kp::atl {

HRESULT RegisterModuleTypeLib(HMODULE, bool) { return S_OK; }

}  // namespace kp::atl
