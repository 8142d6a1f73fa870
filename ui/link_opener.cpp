// link_opener.cpp - opening the maker's web site through the shell.
#include "ui/link_opener.h"

#include <shellapi.h>

#include "ui/maker_address.h"

namespace qorb::ui {

namespace {

void ShellOpen(HWND owner, const char* address) {
    ShellExecuteA(owner, "open", address, nullptr, nullptr, SW_SHOWNORMAL);
}

// The opener in use: the shell's at the start and swapped through SetLinkOpener, so OpenLink
// always calls whichever is current.
LinkOpener g_opener = ShellOpen;

}  // namespace

const char* MakerAddress() {
    return QORB_MAKER_ADDRESS;
}

void OpenLink(HWND owner, const char* address) {
    g_opener(owner, address);
}

LinkOpener SetLinkOpener(LinkOpener opener) {
    const LinkOpener before = g_opener;
    // A null opener puts ShellOpen back, so g_opener is never null and OpenLink calls it without a
    // check.
    g_opener = opener ? opener : ShellOpen;
    return before;
}

}  // namespace qorb::ui
