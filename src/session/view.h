// The screens' models built from the session, so that the screens know nothing of it.
#pragma once
#include "ui/screens/screens.h"

namespace vessora {

struct Session;
struct Preflight;

Header headerOf(const Session& s);
StartModel startOf(const Session& s);
StartModel startOf(const Session& s, const Preflight& pf);  // with this word on the build folder
ChooseModel chooseOf(const Session& s);
WorkModel workOf(const Session& s);
DoneModel doneOf(const Session& s);
FailModel failOf(const Session& s);
PlacesModel placesOf(const Session& s);
SavesModel savesOf(const Session& s);
Frame frameOf(const Session& s);
// What Escape (a controller's B) asks for on the screen shown: never a cancel, since a
// build is stopped only by its own button.
Action backOf(const Session& s);

}  // namespace vessora
