// What a button asks for, each with the name its region gets. Drawing yields these;
// Session::apply carries them out, so a click, a key and a test all take the same way.
#pragma once
#include <cstddef>
#include <string>
#include <variant>

namespace vessora {

namespace act {
struct Build { static constexpr char name[] = "build"; };  // start a build (also "Try again")
struct Cancel { static constexpr char name[] = "cancel"; };  // stop the build under way
struct ChooseWhat { static constexpr char name[] = "choose-what"; };  // the choose screen
struct ChooseGame { static constexpr char name[] = "choose-folder"; };  // pick the game's folder
struct ChooseRoot { static constexpr char name[] = "change-root"; };  // pick where to build
struct ShowPlaces { static constexpr char name[] = "places"; };  // where the game was looked for
struct Back { static constexpr char name[] = "back"; };  // the start screen
struct Toggle {           // tick or untick a choice
  static constexpr char name[] = "toggle";
  std::string id;
  bool operator==(const Toggle&) const = default;
};
struct SelectAll {        // tick every choice (false: none)
  static constexpr char name[] = "select";
  bool all = true;
  bool operator==(const SelectAll&) const = default;
};
struct Details { static constexpr char name[] = "details"; };  // show or hide the output
struct Play {             // start launcher i
  static constexpr char name[] = "play";
  size_t i = 0;
  bool operator==(const Play&) const = default;
};
struct Desktop { static constexpr char name[] = "desktop"; };  // shortcuts on the desktop
struct AddSteam { static constexpr char name[] = "add-steam"; };  // a shortcut in every Steam account
struct OpenFolder { static constexpr char name[] = "open-folder"; };  // the build folder
struct Rebuild { static constexpr char name[] = "rebuild"; };  // back to the start screen to build again
struct OpenLog { static constexpr char name[] = "open-log"; };  // the build's log
struct CopyReport { static constexpr char name[] = "copy-report"; };  // the report, to the clipboard
struct SaveSupport { static constexpr char name[] = "save-support"; };  // the support file of a failed build
struct ShowSaves { static constexpr char name[] = "saves"; };  // the backups of the player's kept files
struct Restore {          // put backup i back (after backing up what is there now)
  static constexpr char name[] = "restore";
  size_t i = 0;
  bool operator==(const Restore&) const = default;
};
struct OpenBackups { static constexpr char name[] = "open-backups"; };  // the backups' folder
struct OpenRelease { static constexpr char name[] = "release"; };  // the newer release's page
struct Update { static constexpr char name[] = "update"; };  // the installer updates itself to the newer release
struct CancelUpdate { static constexpr char name[] = "cancel-update"; };  // the update under way stops
struct GoBack { static constexpr char name[] = "go-back"; };  // the installer it replaced, back in its place
// The installer's own folder screen.
struct FolderOpen {       // a starting place or a folder of the place
  static constexpr char name[] = "folder-open";
  std::string path;
  bool operator==(const FolderOpen&) const = default;
};
// The folder above, or the starting places from a drive's top.
struct FolderUp { static constexpr char name[] = "folder-up"; };
struct FolderPage {       // rows forward (or back)
  static constexpr char name[] = "folder-page";
  int by = 0;
  bool operator==(const FolderPage&) const = default;
};
struct FolderChoose { static constexpr char name[] = "folder-choose"; };  // the place shown is the answer
struct FolderCancel { static constexpr char name[] = "folder-cancel"; };  // no answer: back to the screen before
}  // namespace act

using Action = std::variant<std::monostate, act::Build, act::Cancel, act::ChooseWhat, act::ChooseGame, act::ChooseRoot,
                            act::ShowPlaces, act::Back, act::Toggle, act::SelectAll, act::Details, act::Play,
                            act::Desktop, act::AddSteam, act::OpenFolder, act::Rebuild, act::OpenLog, act::CopyReport,
                            act::OpenRelease, act::Update, act::CancelUpdate, act::GoBack, act::SaveSupport, act::FolderOpen, act::FolderUp, act::FolderPage,
                            act::FolderChoose, act::FolderCancel, act::ShowSaves, act::Restore, act::OpenBackups>;

// The region's name a button with this action gets: "build", "toggle:a", "play:0"…
std::string actionName(const Action& a);

// One handler per alternative, so that a visit missing one does not compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace vessora
