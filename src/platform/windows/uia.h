// The Windows bridge's root provider, for the Windows layer's tests: they drive the
// provider's own interfaces where Wine's UI Automation client stops short.
#pragma once
#include <uiautomationcore.h>

#include "platform/access.h"

namespace vessora::plat {

// The provider the window answers WM_GETOBJECT with; b must come from startAccess here.
IRawElementProviderSimple* accessRoot(AccessBridge& b);

}  // namespace vessora::plat
