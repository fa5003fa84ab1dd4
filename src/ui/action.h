// What a button asks for. Drawing yields these; Session::apply carries them out, so a
// click, a key and a test all take the same way.
#pragma once
#include <cstddef>
#include <string>
#include <variant>

namespace vessora {

namespace act {
struct Build {};          // start a build (also "Try again")
struct Cancel {};         // stop the build under way
struct ChooseWhat {};     // the choose screen
struct ChooseGame {};     // pick the game's folder
struct ChooseRoot {};     // pick where to build
struct ShowPlaces {};     // where the game was looked for
struct Back {};           // the start screen
struct Toggle {           // tick or untick a choice
  std::string id;
  bool operator==(const Toggle&) const = default;
};
struct SelectAll {        // tick every choice (false: none)
  bool all = true;
  bool operator==(const SelectAll&) const = default;
};
struct Details {};        // show or hide the output
struct Play {             // start launcher i
  size_t i = 0;
  bool operator==(const Play&) const = default;
};
struct Desktop {};        // shortcuts on the desktop
struct AddSteam {};       // a shortcut in every Steam account
struct OpenFolder {};     // the build folder
struct Rebuild {};        // back to the start screen to build again
struct OpenLog {};
struct CopyReport {};
struct SaveSupport {};    // the support file of a failed build
struct OpenRelease {};    // the newer release's page
// The installer's own folder screen.
struct FolderOpen {       // a starting place or a folder of the place
  std::string path;
  bool operator==(const FolderOpen&) const = default;
};
struct FolderUp {};       // the folder above, or the starting places from a drive's top
struct FolderPage {       // rows forward (or back)
  int by = 0;
  bool operator==(const FolderPage&) const = default;
};
struct FolderChoose {};   // the place shown is the answer
struct FolderCancel {};   // no answer: back to the screen before
}  // namespace act

using Action = std::variant<std::monostate, act::Build, act::Cancel, act::ChooseWhat, act::ChooseGame, act::ChooseRoot,
                            act::ShowPlaces, act::Back, act::Toggle, act::SelectAll, act::Details, act::Play,
                            act::Desktop, act::AddSteam, act::OpenFolder, act::Rebuild, act::OpenLog, act::CopyReport,
                            act::OpenRelease, act::SaveSupport, act::FolderOpen, act::FolderUp, act::FolderPage,
                            act::FolderChoose, act::FolderCancel>;

// The region's name a button with this action gets: "build", "toggle:a", "play:0"…
std::string actionName(const Action& a);

}  // namespace vessora
