/*
 * Turns an action into its region name: the type's fixed name, with an id, index or all/none added
 * for some kinds.
 */
#include "ui/action.h"

namespace vessora {

std::string actionName(const Action& a) {
  // The exact overloads win over the generic one, so Restore 2 gives "restore:2", while FolderOpen
  // gives "folder-open" whatever its path.
  return std::visit(Overloaded{
                        [](std::monostate) { return std::string(); },
                        [](const act::Toggle& t) { return std::string(act::Toggle::name) + ":" + t.id; },
                        [](const act::Restore& r) { return std::string(act::Restore::name) + ":" + std::to_string(r.i); },
                        [](const act::Play& p) { return std::string(act::Play::name) + ":" + std::to_string(p.i); },
                        [](const act::SelectAll& s) { return std::string(act::SelectAll::name) + (s.all ? ":all" : ":none"); },
                        [](const auto& x) { return std::string(std::decay_t<decltype(x)>::name); },
                    },
                    a);
}

}  // namespace vessora
