// link_opener.h - how the main control window opens the maker's web site: the shell's verb
// "open" on the address, owned by the window. Tests put a recorder in its place, so that a
// click on the link is seen without a browser being started.
#pragma once

#include <windows.h>

namespace qorb::ui {

// The maker's web address (a setting of the build): the link's text and its target.
const char* MakerAddress();

using LinkOpener = void (*)(HWND owner, const char* address);

// Opens address with owner as the owner window; the result is ignored, as a failure is
// nothing the listener could act on.
void OpenLink(HWND owner, const char* address);

// Replaces the opener (null puts the shell's back) and returns the one in use before.
LinkOpener SetLinkOpener(LinkOpener opener);

}  // namespace qorb::ui
