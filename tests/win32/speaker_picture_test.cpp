// The speaker picture painted on the screen and read back pixel by pixel: a black picture
// with the head in the middle and the two speakers at the corners the angle gives, each
// bitmap combined by OR. The corners of the table are the picture's worked positions for a
// client area of 178 by 170 pixels (pi taken as 3.14, each centre rounded to a float and
// truncated); the last case paints the picture inside the real control window, at whatever
// size the dialog's frame gets there.
#define WIN32_LEAN_AND_MEAN
#include "ui/speaker_picture.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "core/plugin.h"
#include "core/settings.h"
#include "tests/support/messages.h"
#include "tests/support/test_env.h"
#include "ui/control_window.h"
#include "ui/resource.h"

namespace {

void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// 32-bit pixels, top row first.
struct Image {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
    uint32_t& at(int x, int y) { return pixels[static_cast<size_t>(y * width + x)]; }
};

// Copies width by height pixels of source into a 32-bit image.
Image Capture(HDC source, int width, int height) {
    Image image{width, height, std::vector<uint32_t>(static_cast<size_t>(width * height))};
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const HBITMAP dib = CreateDIBSection(source, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HDC memory = CreateCompatibleDC(source);
    const HGDIOBJ before = SelectObject(memory, dib);
    BitBlt(memory, 0, 0, width, height, source, 0, 0, SRCCOPY);
    GdiFlush();
    const auto* p = static_cast<const uint32_t*>(bits);
    for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = p[i] & 0xFFFFFF;
    SelectObject(memory, before);
    DeleteObject(dib);
    DeleteDC(memory);
    return image;
}

// A bitmap of the plug-in's resources as 32-bit pixels.
Image LoadPicture(const char* name) {
    const HBITMAP bitmap = static_cast<HBITMAP>(
        LoadImageA(GetModuleHandleA(nullptr), name, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    EXPECT_NE(bitmap, nullptr) << name;
    if (!bitmap) return {};
    BITMAP info{};
    GetObjectA(bitmap, sizeof info, &info);
    const HDC screen = GetDC(nullptr);
    const HDC memory = CreateCompatibleDC(screen);
    const HGDIOBJ before = SelectObject(memory, bitmap);
    Image image = Capture(memory, info.bmWidth, info.bmHeight);
    SelectObject(memory, before);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    DeleteObject(bitmap);
    return image;
}

// ORs picture onto canvas with its top-left corner at (x, y), clipped to the canvas.
void CombineAt(Image& canvas, const Image& picture, int x, int y) {
    for (int py = 0; py < picture.height; ++py)
        for (int px = 0; px < picture.width; ++px) {
            const int cx = x + px, cy = y + py;
            if (cx >= 0 && cy >= 0 && cx < canvas.width && cy < canvas.height)
                canvas.at(cx, cy) |= picture.at(px, py);
        }
}

// "" when the images are equal (leaving out margin pixels at each edge), else where they first
// differ.
std::string Difference(const Image& expected, const Image& actual, int margin = 0) {
    for (int y = margin; y < expected.height - margin; ++y)
        for (int x = margin; x < expected.width - margin; ++x)
            if (expected.at(x, y) != actual.at(x, y)) {
                std::ostringstream s;
                s << std::hex << "first difference at " << std::dec << x << "," << y
                  << ": expected " << std::hex << expected.at(x, y) << ", painted "
                  << actual.at(x, y);
                return s.str();
            }
    return "";
}

// Reads back what window shows after a paint at angle.
Image PaintAndCapture(HWND window, float angle) {
    qorb::SpeakerAngle.store(angle);
    InvalidateRect(window, nullptr, FALSE);
    UpdateWindow(window);
    Pump();
    RECT client;
    GetClientRect(window, &client);
    const HDC dc = GetDC(window);
    Image image = Capture(dc, client.right, client.bottom);
    ReleaseDC(window, dc);
    return image;
}

struct Corners {
    float angle;
    int right_x, right_y, left_x, left_y;
};

// The picture as it should be: black, the head at its corner, both speakers ORed on.
Image Expected(int width, int height, const Image& head, int head_x, int head_y,
               const Image& speaker, const Corners& c) {
    Image image{width, height, std::vector<uint32_t>(static_cast<size_t>(width * height), 0)};
    CombineAt(image, head, head_x, head_y);
    CombineAt(image, speaker, c.right_x, c.right_y);
    CombineAt(image, speaker, c.left_x, c.left_y);
    return image;
}

class SpeakerPicture : public testing::Test {
  protected:
    void SetUp() override {
        head_ = LoadPicture(QORB_BITMAP_HEAD);
        speaker_ = LoadPicture(QORB_BITMAP_SPEAKER);
        ASSERT_EQ(head_.width, 32);
        ASSERT_EQ(head_.height, 32);
        ASSERT_EQ(speaker_.width, 20);
        ASSERT_EQ(speaker_.height, 34);
    }
    Image head_, speaker_;
};

TEST_F(SpeakerPicture, WorkedPositionsIn178By170) {
    qorb::ui::RegisterSpeakerPicture(GetModuleHandleA(nullptr));
    const HWND host = CreateWindowExA(WS_EX_TOPMOST, "STATIC", "", WS_POPUP | WS_VISIBLE, 0, 0, 178,
                                      170, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(host, nullptr);
    const HWND picture =
        CreateWindowExA(0, qorb::ui::kSpeakerPictureClass, nullptr, WS_CHILD | WS_VISIBLE, 0, 0,
                        178, 170, host, nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(picture, nullptr);
    Pump();

    // At 0 degrees both speakers stand in front of the face, one pixel apart (cos of the
    // slightly short angle), and their colours mix by OR.
    const Corners table[] = {
        {10, 89, 4, 68, 4},     {45, 124, 22, 33, 22}, {90, 142, 67, 15, 67},
        {120, 134, 99, 23, 99}, {0, 78, 4, 79, 4},
    };
    for (const Corners& c : table) {
        const Image painted = PaintAndCapture(picture, c.angle);
        ASSERT_EQ(painted.width, 178);
        ASSERT_EQ(painted.height, 170);
        EXPECT_EQ(Difference(Expected(178, 170, head_, 73, 69, speaker_, c), painted), "")
            << "at " << c.angle << " degrees";
    }
    // The two speakers really overlap at 0 degrees: the picture is no plain copy of either.
    const Image zero = PaintAndCapture(picture, 0);
    Image single = Expected(178, 170, head_, 73, 69, speaker_, {0, 78, 4, 78, 4});
    EXPECT_NE(Difference(single, zero), "");
    DestroyWindow(host);
    Pump();
}

// Inside the control window the picture fills its frame, at the size the dialog's font gives
// the frame on this system; the head stays centred and the speakers follow the same rule.
TEST_F(SpeakerPicture, InTheControlWindow) {
    testsupport::TempFolder folder;
    testsupport::UseEmptySettingsStore(folder.path());
    testsupport::MessageCatcher catcher;
    qorb::ResetSettings();
    DspModule* module = qorb::GetModule(0);
    module->parent = nullptr;
    module->instance = GetModuleHandleA(nullptr);
    qorb::Init(module);
    const HWND window = qorb::ui::ControlWindow();
    ASSERT_NE(window, nullptr);
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    const HWND picture = qorb::ui::SpeakerPictureWindow();
    ASSERT_NE(picture, nullptr);
    RECT client;
    GetClientRect(picture, &client);
    const int w = client.right, h = client.bottom;
    std::printf("speaker picture in the control window: %d x %d pixels\n", w, h);
    RECT frame;
    GetWindowRect(GetDlgItem(window, IDC_QORB_FRAME), &frame);
    EXPECT_EQ(w, frame.right - frame.left - 2);
    EXPECT_EQ(h, frame.bottom - frame.top - 2);

    // The frame's sunken edge takes one pixel and its black line the next, which is the
    // picture's outermost row and column: the frame draws it over the picture.
    constexpr int kFrameLine = 1;
    for (float angle : {10.0f, 45.0f, 90.0f, 120.0f}) {
        // The rule written out once more: centre, radius 64, pi taken as 3.14, each centre
        // coordinate rounded to a float and truncated.
        const double a = (angle + 270.0) * (3.14 / 180.0);
        const int cx = w / 2, cy = h / 2;
        const int right_x = static_cast<int>(static_cast<float>(cx + 64.0 * std::cos(a))) - 10;
        const int left_x = static_cast<int>(static_cast<float>(cx - 64.0 * std::cos(a))) - 10;
        const int y = static_cast<int>(static_cast<float>(cy + 64.0 * std::sin(a))) - 17;
        const Image painted = PaintAndCapture(picture, angle);
        EXPECT_EQ(Difference(Expected(w, h, head_, cx - 16, cy - 16, speaker_,
                                      {angle, right_x, y, left_x, y}),
                             painted, kFrameLine),
                  "")
            << "at " << angle << " degrees";
    }
    qorb::Quit(module);
    Pump();
    EXPECT_EQ(catcher.Stop(), "");
}

}  // namespace
