#include "ui/action.h"

namespace vessora {

std::string actionName(const Action& a) {
  static const char* const names[] = {"",       "build",  "cancel",   "choose-what", "choose-folder", "change-root",
                                      "places", "back",   "toggle",   "select",      "details",       "play",
                                      "desktop", "add-steam", "open-folder", "rebuild", "open-log", "copy-report", "release",
                                      "save-support", "folder-open", "folder-up", "folder-page", "folder-choose",
                                      "folder-cancel"};
  static_assert(std::size(names) == std::variant_size_v<Action>);
  std::string n = names[a.index()];
  if (auto* t = std::get_if<act::Toggle>(&a)) n += ":" + t->id;
  if (auto* p = std::get_if<act::Play>(&a)) n += ":" + std::to_string(p->i);
  if (auto* s = std::get_if<act::SelectAll>(&a)) n += s->all ? ":all" : ":none";
  return n;
}

}  // namespace vessora
