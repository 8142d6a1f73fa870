// speaker_picture.cpp - the "IMArea" window: the head and the two virtual speakers.
//
// The bitmaps are black where nothing is drawn and are combined onto a black canvas with a
// bitwise OR (SRCPAINT): black leaves what lies below, and where the two speakers overlap (at
// small angles, in front of the face) their colours mix. The finished canvas goes to the
// screen in one copy, so redrawing at every slider step while it is dragged does not flicker.
#include "ui/speaker_picture.h"

#include "core/settings.h"
#include "ui/resource.h"
#include "ui/speaker_geometry.h"

namespace qorb::ui {

namespace {

// Loaded when the window is created, deleted when it is destroyed; one picture at a time.
struct PictureBitmaps {
    HINSTANCE instance = nullptr;
    HBITMAP head = nullptr;
    HBITMAP speaker = nullptr;
};
PictureBitmaps g_bitmaps;

HBITMAP LoadPictureBitmap(const char* name) {
    return static_cast<HBITMAP>(LoadImageA(g_bitmaps.instance, name, IMAGE_BITMAP, 0, 0,
                                           LR_CREATEDIBSECTION | LR_DEFAULTSIZE));
}

SIZE BitmapSize(HBITMAP bitmap) {
    BITMAP info{};
    if (!bitmap || !GetObjectA(bitmap, sizeof info, &info)) return {0, 0};
    return {info.bmWidth, info.bmHeight};
}

// Combines bitmap onto canvas with OR, its top-left corner at (x, y), at its own size.
void CombineAt(HDC canvas, HDC source, HBITMAP bitmap, int x, int y) {
    if (!bitmap) return;
    const SIZE size = BitmapSize(bitmap);
    const HGDIOBJ before = SelectObject(source, bitmap);
    BitBlt(canvas, x, y, size.cx, size.cy, source, 0, 0, SRCPAINT);
    SelectObject(source, before);
}

void Paint(HWND window) {
    PAINTSTRUCT ps;
    const HDC dc = BeginPaint(window, &ps);
    RECT client;
    GetClientRect(window, &client);
    PaintSpeakerPicture(dc, client.right, client.bottom, SpeakerAngle.load(), g_bitmaps.head,
                        g_bitmaps.speaker);
    EndPaint(window, &ps);
}

LRESULT CALLBACK PictureProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CREATE:
            g_bitmaps.head = LoadPictureBitmap(QORB_BITMAP_HEAD);
            g_bitmaps.speaker = LoadPictureBitmap(QORB_BITMAP_SPEAKER);
            break;
        case WM_DESTROY:
            if (g_bitmaps.head) DeleteObject(g_bitmaps.head);
            if (g_bitmaps.speaker) DeleteObject(g_bitmaps.speaker);
            g_bitmaps.head = g_bitmaps.speaker = nullptr;
            break;
        case WM_PAINT:
            Paint(window);  // the default procedure then finds nothing left to validate
            break;
        default:
            break;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

}  // namespace

void RegisterSpeakerPicture(HINSTANCE instance) {
    g_bitmaps.instance = instance;
    WNDCLASSA wc{};
    wc.style = 0;
    wc.lpfnWndProc = PictureProc;
    wc.hInstance = instance;
    wc.lpszClassName = kSpeakerPictureClass;
    RegisterClassA(&wc);  // fails harmlessly when the class exists already
}

void PaintSpeakerPicture(HDC dc, int width, int height, float angle, HBITMAP head,
                         HBITMAP speaker) {
    const HDC canvas = CreateCompatibleDC(dc);
    const HDC source = CreateCompatibleDC(dc);
    const HBITMAP image = CreateCompatibleBitmap(dc, width, height);
    const HGDIOBJ before = SelectObject(canvas, image);

    const RECT all = {0, 0, width, height};
    FillRect(canvas, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));

    const SIZE head_size = BitmapSize(head);
    const PicturePoint at = CentredCorner(width, height, head_size.cx, head_size.cy);
    CombineAt(canvas, source, head, at.x, at.y);

    const SIZE speaker_size = BitmapSize(speaker);
    const SpeakerCorners corners =
        SpeakerCornersAt(angle, width, height, speaker_size.cx, speaker_size.cy);
    CombineAt(canvas, source, speaker, corners.right.x, corners.right.y);
    CombineAt(canvas, source, speaker, corners.left.x, corners.left.y);

    BitBlt(dc, 0, 0, width, height, canvas, 0, 0, SRCCOPY);

    SelectObject(canvas, before);
    DeleteObject(image);
    DeleteDC(source);
    DeleteDC(canvas);
}

}  // namespace qorb::ui
