// pages_win32.cpp - the property pages and the About box of the pack as Win32 dialogs.
//
// A host creates a page as a child dialog from the pack's module with the template and the
// procedure its interface names, passing the EffectNode as the creation parameter. Each page
// keeps its own state with its window, so a host may open a page of an effect type again (on
// the same node or another) before the first is gone, and each edits its own node.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// after windows.h, which it builds on
#include <commctrl.h>

#include <cstdint>
#include <new>

#include "effects/pack.h"
#include "effects/pages.h"

namespace tuvo {

namespace {

// What an open page keeps, from its creation to its destruction.
struct PageState {
    HWND page = nullptr;
    HWND parent = nullptr;
    EffectNode* node = nullptr;
    float* params = nullptr;
    const PageLayout* layout = nullptr;
    uint32_t columns = 0;
    HWND sliders[kMaxColumns] = {};
    HBITMAP logo = nullptr;
};

// Keyboard steps of a slider: a hundredth and a tenth of its travel.
constexpr LPARAM kLineStep = 656;
constexpr LPARAM kPageStep = 6554;

PageState* StateOf(HWND page) {
    return reinterpret_cast<PageState*>(GetWindowLongPtrA(page, DWLP_USER));
}

// The logo as a device-independent section, so that its colour table can be read back; null
// when the resource cannot be loaded.
HBITMAP LoadLogo() {
    return static_cast<HBITMAP>(LoadImageA(static_cast<HINSTANCE>(PackModule()),
                                           MAKEINTRESOURCEA(kLogoBitmapId), IMAGE_BITMAP, 0, 0,
                                           LR_CREATEDIBSECTION));
}

// Copies the logo at its own size to the top-left corner of the placeholder (an invisible
// control), with a palette built from the logo's 16 colours realised in the background, so that
// a display with a palette shows the logo's own colours without disturbing the foreground
// window's. Nothing without a logo or without a placeholder.
void PaintLogo(HWND dialog, HDC dc, HBITMAP logo, uint32_t placeholder_id) {
    HWND placeholder = GetDlgItem(dialog, static_cast<int>(placeholder_id));
    if (!logo || !placeholder) return;
    RECT place;
    GetWindowRect(placeholder, &place);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&place), 2);
    BITMAP info{};
    GetObjectA(logo, sizeof info, &info);

    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old_bitmap = SelectObject(memory, logo);
    RGBQUAD table[16];
    const UINT colours = GetDIBColorTable(memory, 0, 16, table);
    HPALETTE palette = nullptr;
    HPALETTE old_palette = nullptr;
    if (colours > 0) {
        struct {
            WORD version;
            WORD count;
            PALETTEENTRY entries[16];
        } log_palette{0x300, static_cast<WORD>(colours), {}};
        for (UINT i = 0; i < colours; ++i)
            log_palette.entries[i] = {table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, 0};
        palette = CreatePalette(reinterpret_cast<LOGPALETTE*>(&log_palette));
    }
    if (palette) {
        old_palette = SelectPalette(dc, palette, TRUE);
        RealizePalette(dc);
    }
    BitBlt(dc, place.left, place.top, info.bmWidth, info.bmHeight, memory, 0, 0, SRCCOPY);
    // The palette goes only once the window's own is back: a selected palette is not deleted.
    if (palette) {
        SelectPalette(dc, old_palette, TRUE);
        DeleteObject(palette);
    }
    SelectObject(memory, old_bitmap);
    DeleteDC(memory);
}

void Paint(HWND dialog, HBITMAP logo, uint32_t placeholder_id) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(dialog, &ps);
    PaintLogo(dialog, dc, logo, placeholder_id);
    EndPaint(dialog, &ps);
}

// ---- property pages -------------------------------------------------------------------------

bool InitPage(HWND page, EffectNode* node) {
    float* params = PageParams(node);  // null for a node of another library
    const PageLayout* layout = params ? FindPageLayout(node->iface->page_template) : nullptr;
    if (!layout) return false;

    auto* created = new (std::nothrow) PageState{};
    if (!created) return false;
    PageState& state = *created;
    state.page = page;
    state.parent = GetParent(page);
    state.node = node;
    state.params = params;
    state.layout = layout;
    state.columns =
        node->iface->param_count < layout->columns ? node->iface->param_count : layout->columns;
    state.logo = LoadLogo();
    SetWindowLongPtrA(page, DWLP_USER, reinterpret_cast<LONG_PTR>(&state));
    for (uint32_t i = 0; i < state.columns; ++i) {
        HWND slider = GetDlgItem(page, static_cast<int>(layout->slider[i]));
        state.sliders[i] = slider;
        SendMessageA(slider, TBM_SETRANGEMIN, FALSE, 0);
        SendMessageA(slider, TBM_SETRANGEMAX, FALSE, kSliderMax);
        SendMessageA(slider, TBM_SETLINESIZE, 0, kLineStep);
        SendMessageA(slider, TBM_SETPAGESIZE, 0, kPageStep);
        SendMessageA(slider, TBM_SETPOS, TRUE, SliderPosition(node->iface->params[i], params[i]));
    }
    SendMessageA(page, kPageRefresh, 0, 0);
    return true;
}

void RefreshTexts(const PageState& state) {
    for (uint32_t i = 0; i < state.columns; ++i) {
        char text[64];
        PageValueText(state.node, i, text, sizeof text);
        SetDlgItemTextA(state.page, static_cast<int>(state.layout->text[i]), text);
    }
}

// A slider moved: its value goes straight into the node's parameter array (a single aligned
// float; the audio thread only reads it, and the effect applies it when it is opened again).
bool SliderMoved(PageState& state, HWND slider, int code) {
    for (uint32_t i = 0; i < state.columns; ++i) {
        if (state.sliders[i] != slider) continue;
        const auto position = static_cast<int32_t>(SendMessageA(slider, TBM_GETPOS, 0, 0));
        state.params[i] = SliderValue(state.node->iface->params[i], position);
        SendMessageA(state.page, kPageRefresh, 0, 0);
        if (code == TB_ENDTRACK) SendMessageA(state.parent, kPageChanged, 0, 0);
        return true;
    }
    return false;
}

void ClosePage(HWND page) {
    PageState* state = StateOf(page);
    if (!state) return;
    SetWindowLongPtrA(page, DWLP_USER, 0);
    if (state->logo) DeleteObject(state->logo);
    delete state;
}

INT_PTR CALLBACK PageProc(HWND page, UINT message, WPARAM wparam, LPARAM lparam) {
    PageState* state = StateOf(page);
    switch (message) {
        case WM_INITDIALOG:
            if (!InitPage(page, reinterpret_cast<EffectNode*>(lparam))) {
                DestroyWindow(page);
                return FALSE;
            }
            return TRUE;
        case WM_PAINT:
            if (!state) return FALSE;
            Paint(page, state->logo, state->layout->logo_id);
            return TRUE;
        case WM_HSCROLL:
        case WM_VSCROLL:
            return state && SliderMoved(*state, reinterpret_cast<HWND>(lparam), LOWORD(wparam));
        case kPageRefresh:
            if (!state) return FALSE;
            RefreshTexts(*state);
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wparam) != IDOK) return FALSE;
            EndDialog(page, 0);
            return TRUE;
        case WM_DESTROY:
            ClosePage(page);
            return FALSE;
        default:
            return FALSE;
    }
}

// ---- About box ------------------------------------------------------------------------------

// The dialog in the middle of the screen, its size unchanged.
void CentreOnScreen(HWND dialog) {
    RECT r;
    GetWindowRect(dialog, &r);
    const int width = r.right - r.left, height = r.bottom - r.top;
    const int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    SetWindowPos(dialog, nullptr, left, top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
}

INT_PTR CALLBACK AboutProc(HWND dialog, UINT message, WPARAM /*wparam*/, LPARAM /*lparam*/) {
    auto logo = reinterpret_cast<HBITMAP>(GetWindowLongPtrA(dialog, DWLP_USER));
    switch (message) {
        case WM_INITDIALOG:
            SetWindowLongPtrA(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(LoadLogo()));
            CentreOnScreen(dialog);
            return TRUE;
        case WM_PAINT:
            Paint(dialog, logo, kAboutLogoId);
            return TRUE;
        case WM_COMMAND:  // either button, Escape or the close box
            EndDialog(dialog, 0);
            return TRUE;
        case WM_DESTROY:
            if (logo) DeleteObject(logo);
            SetWindowLongPtrA(dialog, DWLP_USER, 0);
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace

void* PageProcedure() {
    return reinterpret_cast<void*>(&PageProc);
}

void PreparePageClasses() {
    INITCOMMONCONTROLSEX classes{sizeof classes, ICC_BAR_CLASSES};
    InitCommonControlsEx(&classes);
}

bool ShowAboutBox() {
    PreparePageClasses();
    return DialogBoxParamA(static_cast<HINSTANCE>(PackModule()), MAKEINTRESOURCEA(kAboutTemplateId),
                           nullptr, AboutProc, 0) != -1;
}

}  // namespace tuvo
