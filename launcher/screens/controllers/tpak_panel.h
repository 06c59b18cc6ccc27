// The Transfer Pak body of a pak port (pak_body_transfer, declared in controllers_screens.h) and
// the rules behind it. UI thread only. Layout probe names: "tpak.<button>" /
// "tpak.off.<button>" (the save's buttons carry "##save"), "tpak.picture<kind>",
// "tpak.combo", "tpak.message", "tpak.cart_unavailable".
#pragma once

struct LauncherModel;

// The cartridge picture's kind: the host's kind held to 0..4 for an identified cartridge, else 0.
int tpak_picture_kind(const LauncherModel *model, int port);
// The answer of the "Locate" dialog for library entry index (path null: cancelled): a file the
// library accepts becomes the port's cartridge; otherwise the port's files are cleared (the
// Transfer Pak kept) and a refusal leaves the library's text, or "That file is not this
// cartridge.", in the port's message.
void tpak_locate_picked(LauncherModel *model, int port, int index, const char *path);
