// Screen readers on Windows: no bridge yet (UI Automation's provider is still to be
// written), so the window is built without accessibility trees there.
#include "platform/access.h"

namespace vessora::plat {

std::unique_ptr<AccessBridge> startAccess(const std::string&, std::function<void()>) { return nullptr; }

}  // namespace vessora::plat
