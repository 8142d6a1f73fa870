// The effect pack's property pages and About box as a host shows them: the pack loaded through
// its exports (host/win32/page_host.h), a node of each effect opened on a chain record, its page
// created as a child dialog with the node as the creation parameter, and the sliders driven by
// the messages a trackbar sends. The tests read back the node's parameters, the value texts, the
// notifications the host's window receives, the painted logo and the audio.
#define WIN32_LEAN_AND_MEAN
#include <gtest/gtest.h>
#include <windows.h>
// after windows.h, which they build on
#include <commctrl.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/win32/page_host.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using pagehost::EffectInstance;
using pagehost::PackLibrary;

constexpr int kTop = 0, kBottom = 65535;  // slider ends: the top is the maximum value

// ---- what each page shows: template, logo placeholder, columns in parameter order ------------

struct Column {
    const char* label;
    int slider;
    int text;
};

struct ExpectedPage {
    uint32_t id;
    uint32_t template_id;
    int logo;
    std::vector<Column> columns;
};

const std::vector<Column> kPassColumns = {{"Freq", 1053, 1054}, {"Gain", 1051, 1052}};
const std::vector<Column> kShelfColumns = {
    {"Freq", 1037, 1042}, {"Height", 1038, 1039}, {"Gain", 1041, 1040}};
const std::vector<Column> kBandColumns = {
    {"Freq", 1044, 1045}, {"Width", 1046, 1047}, {"Gain", 1048, 1049}};

const ExpectedPage kPages[] = {
    {32100,
     103,
     1027,
     {{"Speaker Angle", 1000, 1005}, {"Equalization", 1001, 1006}, {"Quality", 1002, 1007}}},
    {32101,
     113,
     1028,
     {{"Azimuth", 1029, 1032}, {"Elevation", 1030, 1033}, {"Filter Length", 1031, 1034}}},
    {32020,
     117,
     1027,
     {{"Freq", 1028, 1029}, {"Width", 1030, 1031}, {"Height", 1032, 1033}, {"Gain", 1034, 1035}}},
    {32021, 120, 1043, kBandColumns},
    {32022, 120, 1043, kBandColumns},
    {32023, 118, 1036, kShelfColumns},
    {32024, 118, 1036, kShelfColumns},
    {32025, 119, 1050, kPassColumns},
    {32026, 119, 1050, kPassColumns},
    {32027, 119, 1050, kPassColumns},
    {32028, 119, 1050, kPassColumns},
};

const ExpectedPage& ExpectedPageOf(uint32_t id) {
    for (const ExpectedPage& s : kPages)
        if (s.id == id) return s;
    throw std::invalid_argument("no such page");
}

// The documented mapping, written out here on its own: n on the parameter's scale, the
// position trunc((1 - n) x 65535); back, n = 1 - p / 65535.
int ExpectedPosition(const ParamInfo& p, double v) {
    const double n = p.scale == FX_SCALE_LOG
                         ? std::log(v / p.minimum) / std::log(p.maximum / p.minimum)
                         : (v - p.minimum) / (p.maximum - p.minimum);
    return static_cast<int>(std::trunc((1.0 - n) * 65535.0));
}

double ExpectedValue(const ParamInfo& p, int position) {
    const double n = 1.0 - position / 65535.0;
    return p.scale == FX_SCALE_LOG ? p.minimum * std::pow(double(p.maximum) / p.minimum, n)
                                   : p.minimum + (double(p.maximum) - p.minimum) * n;
}

// ---- the host's window: it counts the pages' notifications ----------------------------------

struct Notification {
    WPARAM wparam;
    LPARAM lparam;
};
std::vector<Notification> g_notifications;

LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == pagehost::kPageChanged) {
        g_notifications.push_back({wparam, lparam});
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

std::string Text(HWND window) {
    char text[256] = "";
    GetWindowTextA(window, text, sizeof text);
    return text;
}

std::string ItemText(HWND page, int id) {
    return Text(GetDlgItem(page, id));
}

void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// What a trackbar does when the user moves it: its position changes, then it tells its parent.
void MoveSlider(HWND page, int slider_id, int position, int code = TB_ENDTRACK,
                UINT message = WM_VSCROLL) {
    HWND slider = GetDlgItem(page, slider_id);
    SendMessageW(slider, TBM_SETPOS, TRUE, position);
    SendMessageW(page, message, MAKEWPARAM(code, code == TB_THUMBTRACK ? position : 0),
                 reinterpret_cast<LPARAM>(slider));
}

class PagesTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        library_ = new PackLibrary(testsupport::PathOf(TUVO_PATH).wstring());
        WNDCLASSW wc{};
        wc.lpfnWndProc = HostProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = L"PageTestHost";
        RegisterClassW(&wc);
    }
    static void TearDownTestSuite() {
        delete library_;
        library_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(library_->ok()) << library_->error();
        host_ = CreateWindowW(L"PageTestHost", L"page host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                              700, 500, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(host_, nullptr);
        g_notifications.clear();
    }
    void TearDown() override {
        if (host_) DestroyWindow(host_);
        Pump();
    }

    EffectInterface* Find(uint32_t id) { return library_->Find(id); }

    // A page of the instance's effect; destroyed with the host window at the latest.
    HWND Page(EffectInstance& fx, const PackLibrary* library = nullptr) {
        HWND page = pagehost::CreatePage(library ? *library : *library_, fx, host_);
        if (page) ShowWindow(page, SW_SHOW);
        return page;
    }

    static PackLibrary* library_;
    HWND host_ = nullptr;
};

PackLibrary* PagesTest::library_ = nullptr;

// ---- layout: every page, its columns in parameter order --------------------------------------

// The label of a column: a static text with the column's label above its slider.
bool HasLabelAbove(HWND page, HWND slider, const char* label) {
    RECT s;
    GetWindowRect(slider, &s);
    const LONG centre = (s.left + s.right) / 2;
    for (HWND child = GetWindow(page, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        char cls[32] = "";
        GetClassNameA(child, cls, sizeof cls);
        if (lstrcmpiA(cls, "Static") != 0 || Text(child) != label) continue;
        RECT l;
        GetWindowRect(child, &l);
        if (l.left <= centre && centre <= l.right && l.bottom <= s.top) return true;
    }
    return false;
}

TEST_F(PagesTest, EachPageShowsOneColumnPerParameterInParameterOrder) {
    for (const ExpectedPage& expected : kPages) {
        SCOPED_TRACE(expected.id);
        EffectInterface* iface = Find(expected.id);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->page_template, expected.template_id);
        ASSERT_EQ(iface->param_count, expected.columns.size());
        EffectInstance fx(iface);
        ASSERT_TRUE(fx.open());
        HWND page = Page(fx);
        ASSERT_NE(page, nullptr);

        // A child dialog of 203 x 196 dialog units with an invisible, bordered logo placeholder.
        EXPECT_EQ(GetWindowLongW(page, GWL_STYLE) & WS_CHILD, WS_CHILD);
        RECT units{0, 0, 203, 196}, client;
        MapDialogRect(page, &units);
        GetClientRect(page, &client);
        EXPECT_EQ(client.right, units.right);
        EXPECT_EQ(client.bottom, units.bottom);
        HWND logo = GetDlgItem(page, expected.logo);
        ASSERT_NE(logo, nullptr);
        EXPECT_FALSE(IsWindowVisible(logo));

        for (size_t i = 0; i < expected.columns.size(); ++i) {
            const Column& col = expected.columns[i];
            const ParamInfo& param = iface->params[i];
            SCOPED_TRACE(col.label);
            HWND slider = GetDlgItem(page, col.slider);
            ASSERT_NE(slider, nullptr);
            char cls[32] = "";
            GetClassNameA(slider, cls, sizeof cls);
            EXPECT_STREQ(cls, "msctls_trackbar32");
            const LONG style = GetWindowLongW(slider, GWL_STYLE);
            EXPECT_EQ(style & (TBS_VERT | TBS_BOTH), TBS_VERT | TBS_BOTH);
            RECT r;
            GetWindowRect(slider, &r);
            RECT size{0, 0, 28, 86};
            MapDialogRect(page, &size);
            EXPECT_EQ(r.right - r.left, size.right);
            EXPECT_EQ(r.bottom - r.top, size.bottom);
            EXPECT_EQ(SendMessageW(slider, TBM_GETRANGEMIN, 0, 0), kTop);
            EXPECT_EQ(SendMessageW(slider, TBM_GETRANGEMAX, 0, 0), kBottom);
            EXPECT_EQ(SendMessageW(slider, TBM_GETPOS, 0, 0),
                      ExpectedPosition(param, param.default_value));
            EXPECT_TRUE(HasLabelAbove(page, slider, col.label));
            EXPECT_FALSE(ItemText(page, col.text).empty());

            // This column moves this parameter and no other: top is the maximum, bottom the
            // minimum.
            std::vector<float> before;
            for (uint32_t k = 0; k < iface->param_count; ++k) before.push_back(fx.Get(k));
            MoveSlider(page, col.slider, kTop);
            EXPECT_FLOAT_EQ(fx.Get(static_cast<uint32_t>(i)), param.maximum);
            MoveSlider(page, col.slider, kBottom);
            EXPECT_FLOAT_EQ(fx.Get(static_cast<uint32_t>(i)), param.minimum);
            for (uint32_t k = 0; k < iface->param_count; ++k)
                if (k != i) {
                    EXPECT_EQ(fx.Get(k), before[k]) << "parameter " << k;
                }
        }
        DestroyWindow(page);
    }
}

// ---- the templates as the pack stores them ------------------------------------------------------

// One control of an extended dialog template.
struct TemplateItem {
    DWORD style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    int id = 0;
    std::wstring cls;  // "Static", "Button" for the predefined classes
    std::wstring text;
};

struct DialogTemplate {
    DWORD style = 0;
    short cx = 0, cy = 0;
    std::wstring caption;
    WORD point_size = 0;
    std::wstring face;
    std::vector<TemplateItem> items;

    const TemplateItem* Item(int id) const {
        for (const TemplateItem& i : items)
            if (i.id == id) return &i;
        return nullptr;
    }
};

// Reads a DLGTEMPLATEEX resource: header, font, then the items, each on a 4-byte boundary.
class TemplateReader {
  public:
    explicit TemplateReader(const BYTE* base) : base_(base), at_(base) {}
    WORD Word() {
        WORD w;
        std::memcpy(&w, at_, 2);
        at_ += 2;
        return w;
    }
    DWORD Dword() { return Word() | (static_cast<DWORD>(Word()) << 16); }
    std::wstring String() {
        std::wstring s;
        for (WORD c = Word(); c != 0; c = Word()) s += static_cast<wchar_t>(c);
        return s;
    }
    // A name or an ordinal: 0xFFFF and a number, or a string.
    std::wstring NameOrOrdinal() {
        WORD first;
        std::memcpy(&first, at_, 2);
        if (first != 0xFFFF) return String();
        Word();
        switch (Word()) {
            case 0x80:
                return L"Button";
            case 0x82:
                return L"Static";
            default:
                return L"#";
        }
    }
    void Align() { at_ = base_ + ((at_ - base_ + 3) & ~3); }
    void Skip(size_t n) { at_ += n; }

  private:
    const BYTE* base_;
    const BYTE* at_;
};

bool ReadTemplate(HMODULE module, int id, DialogTemplate* t) {
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5) /* RT_DIALOG */);
    if (!found) return false;
    const auto* base = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
    TemplateReader r(base);
    if (r.Word() != 1 || r.Word() != 0xFFFF) return false;  // version 1 of the extended form
    r.Dword();                                              // help id
    r.Dword();                                              // extended style
    t->style = r.Dword();
    const WORD count = r.Word();
    r.Skip(4);  // x, y
    t->cx = static_cast<short>(r.Word());
    t->cy = static_cast<short>(r.Word());
    r.NameOrOrdinal();  // menu
    r.NameOrOrdinal();  // class
    t->caption = r.String();
    if (t->style & DS_SETFONT) {
        t->point_size = r.Word();
        r.Skip(4);  // weight, italic, character set
        t->face = r.String();
    }
    for (WORD i = 0; i < count; ++i) {
        r.Align();
        TemplateItem item;
        r.Dword();  // help id
        r.Dword();  // extended style
        item.style = r.Dword();
        item.x = static_cast<short>(r.Word());
        item.y = static_cast<short>(r.Word());
        item.cx = static_cast<short>(r.Word());
        item.cy = static_cast<short>(r.Word());
        item.id = static_cast<int>(r.Dword());
        item.cls = r.NameOrOrdinal();
        item.text = r.NameOrOrdinal();
        r.Skip(r.Word());  // creation data
        t->items.push_back(item);
    }
    return true;
}

// Class names are not case-sensitive; a resource compiler may store them in capitals.
bool IsClass(const TemplateItem* item, const wchar_t* cls) {
    return _wcsicmp(item->cls.c_str(), cls) == 0;
}

std::wstring Wide(const char* s) {
    return std::wstring(s, s + std::strlen(s));
}

TEST_F(PagesTest, TemplatesHoldTheDocumentedControls) {
    for (const ExpectedPage& expected : kPages) {
        SCOPED_TRACE(expected.id);
        DialogTemplate t;
        ASSERT_TRUE(ReadTemplate(library_->module(), static_cast<int>(expected.template_id), &t));
        // A child dialog of 203 x 196 units in 8-point MS Sans Serif.
        EXPECT_EQ(t.style & (WS_CHILD | WS_POPUP | WS_CAPTION), static_cast<DWORD>(WS_CHILD));
        EXPECT_EQ(t.cx, 203);
        EXPECT_EQ(t.cy, 196);
        EXPECT_EQ(t.point_size, 8);
        EXPECT_EQ(t.face, L"MS Sans Serif");
        // The line at the top, then the bordered, invisible logo placeholder below it.
        ASSERT_FALSE(t.items.empty());
        EXPECT_EQ(t.items[0].text, L"Brisola (tm) effects by");
        const TemplateItem* logo = t.Item(expected.logo);
        ASSERT_NE(logo, nullptr);
        EXPECT_TRUE(IsClass(logo, L"Static"));
        EXPECT_EQ(logo->style & (WS_BORDER | WS_VISIBLE), static_cast<DWORD>(WS_BORDER));
        EXPECT_GT(logo->y, t.items[0].y);
        for (const Column& col : expected.columns) {
            SCOPED_TRACE(col.label);
            const TemplateItem* slider = t.Item(col.slider);
            const TemplateItem* text = t.Item(col.text);
            ASSERT_NE(slider, nullptr);
            ASSERT_NE(text, nullptr);
            EXPECT_TRUE(IsClass(slider, L"msctls_trackbar32"));
            EXPECT_EQ(slider->style & (TBS_VERT | TBS_BOTH),
                      static_cast<DWORD>(TBS_VERT | TBS_BOTH));
            EXPECT_EQ(slider->cx, 28);
            EXPECT_EQ(slider->cy, 86);
            // The value text is centred under its slider, the label above it.
            EXPECT_TRUE(IsClass(text, L"Static"));
            EXPECT_EQ(text->style & SS_TYPEMASK, static_cast<DWORD>(SS_CENTER));
            EXPECT_GT(text->y, slider->y + slider->cy - 1);
            EXPECT_EQ(text->x * 2 + text->cx, slider->x * 2 + slider->cx);
            bool labelled = false;
            for (const TemplateItem& item : t.items)
                labelled = labelled || (item.text == Wide(col.label) && item.y < slider->y &&
                                        item.x * 2 + item.cx == slider->x * 2 + slider->cx);
            EXPECT_TRUE(labelled);
        }
    }

    // The About box: a captioned pop-up with the logo placeholder and two buttons.
    DialogTemplate about;
    ASSERT_TRUE(ReadTemplate(library_->module(), 112, &about));
    EXPECT_EQ(about.style & (WS_POPUP | WS_CAPTION), static_cast<DWORD>(WS_POPUP | WS_CAPTION));
    EXPECT_EQ(about.caption, L"About Orvane 3D Plug Pack");
    EXPECT_EQ(about.face, L"MS Sans Serif");
    ASSERT_NE(about.Item(1027), nullptr);
    EXPECT_EQ(about.Item(1027)->style & (WS_BORDER | WS_VISIBLE), static_cast<DWORD>(WS_BORDER));
    ASSERT_NE(about.Item(IDOK), nullptr);
    ASSERT_NE(about.Item(IDCANCEL), nullptr);
    EXPECT_TRUE(IsClass(about.Item(IDOK), L"Button"));
    EXPECT_TRUE(IsClass(about.Item(IDCANCEL), L"Button"));
}

// ---- the slider mapping ----------------------------------------------------------------------

TEST_F(PagesTest, SliderPositionsGiveTheDocumentedValuesAndTexts) {
    struct Case {
        uint32_t id;
        uint32_t index;
        int position;
        double value;
        const char* text;
    };
    std::vector<Case> cases = {
        {32100, 0, kTop, 40.0, "40 deg"},  // the top of the canceller's angle is its maximum
        {32100, 0, kBottom, 10.0, "10 deg"},
        {32100, 2, kTop, 1.0, "4th order warp"},  // one quality, whatever the value
        {32100, 2, 32767, 0.5, "4th order warp"},
        {32100, 2, kBottom, 0.0, "4th order warp"},
        {32101, 0, 32767, 0.0027, "0 deg"},
        {32101, 2, kTop, 64.0, "64 pts"},
    };
    // The middle of every filter's logarithmic Freq slider: 20 x 1000^0.5000076 Hz.
    for (uint32_t id = 32020; id <= 32028; ++id) cases.push_back({id, 0, 32767, 632.49, "632 Hz"});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.id << " parameter " << c.index << " at " << c.position);
        EffectInstance fx(Find(c.id));
        HWND page = Page(fx);
        ASSERT_NE(page, nullptr);
        const Column& col = ExpectedPageOf(c.id).columns[c.index];
        MoveSlider(page, col.slider, c.position);
        EXPECT_NEAR(fx.Get(c.index), c.value, 0.005);
        EXPECT_NEAR(fx.Get(c.index), ExpectedValue(fx.iface()->params[c.index], c.position), 1e-4);
        EXPECT_EQ(ItemText(page, col.text), c.text);
        DestroyWindow(page);
    }
}

TEST_F(PagesTest, ValueToPositionAndBackOnLinearAndLogarithmicScales) {
    struct Case {
        uint32_t id;
        uint32_t index;
        float value;
    } cases[] = {
        {32100, 0, 23.7f},    {32100, 1, 1.0f},  {32101, 0, -97.3f},   {32101, 1, 12.5f},
        {32101, 2, 48.0f},    {32020, 0, 63.1f}, {32020, 1, 1.3f},     {32020, 2, -0.1f},
        {32023, 0, 15000.0f}, {32027, 0, 20.0f}, {32027, 0, 20000.0f}, {32025, 1, -7.7f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " parameter " << c.index << " = " << c.value);
        EffectInstance fx(Find(c.id));
        fx.Set(c.index, c.value);
        HWND page = Page(fx);
        ASSERT_NE(page, nullptr);
        const ParamInfo& param = fx.iface()->params[c.index];
        HWND slider = GetDlgItem(page, ExpectedPageOf(c.id).columns[c.index].slider);
        const int position = static_cast<int>(SendMessageW(slider, TBM_GETPOS, 0, 0));
        EXPECT_EQ(position, ExpectedPosition(param, c.value));
        // The user lets go of the slider where the page put it: the value comes back within
        // one slider step.
        SendMessageW(page, WM_VSCROLL, MAKEWPARAM(TB_ENDTRACK, 0),
                     reinterpret_cast<LPARAM>(slider));
        const double back = fx.Get(c.index);
        if (param.scale == FX_SCALE_LOG)
            EXPECT_NEAR(std::log(back / c.value), 0.0,
                        std::log(param.maximum / param.minimum) / 65535);
        else
            EXPECT_NEAR(back, c.value, (param.maximum - param.minimum) / 65535.0);
        DestroyWindow(page);
    }
}

// ---- value texts: PAGE_REFRESH rewrites every text from the node ------------------------------

TEST_F(PagesTest, RefreshRewritesEveryValueTextFromTheNode) {
    struct Case {
        uint32_t id;
        std::vector<float> values;  // one per parameter
        std::vector<const char*> texts;
    } cases[] = {
        {32027, {999.0f, -6.0f}, {"999 Hz", "-6.0 dB"}},  // the kHz thresholds of Freq
        {32027, {1000.0f, 0.0f}, {"1.00 kHz", "0.0 dB"}},
        {32028, {9999.0f, 20.0f}, {"10.00 kHz", "20.0 dB"}},
        {32026, {10000.0f, -0.26f}, {"10.0 kHz", "-0.3 dB"}},
        {32020, {440.0f, 1.26f, -12.0f, 3.5f}, {"440 Hz", "1.3 oct", "-12.0 dB", "3.5 dB"}},
        {32021, {2500.0f, 0.1f, -20.0f}, {"2.50 kHz", "0.1 oct", "-20.0 dB"}},
        {32024, {12345.0f, 6.0f, 0.0f}, {"12.3 kHz", "6.0 dB", "0.0 dB"}},
        {32100, {34.9f, 1.0f, 0.0f}, {"30 deg", "Diffuse-field", "4th order warp"}},
        {32100, {35.0f, 2.0f, 1.0f}, {"40 deg", "Free-field", "4th order warp"}},
        {32100, {10.0f, 7.0f, 0.5f}, {"10 deg", "", "4th order warp"}},
        {32101, {-2.5f, 89.5f, 8.0f}, {"-3 deg", "90 deg", "8 pts"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " " << c.texts[0]);
        EffectInstance fx(Find(c.id));
        HWND page = Page(fx);
        ASSERT_NE(page, nullptr);
        for (uint32_t i = 0; i < c.values.size(); ++i) fx.Set(i, c.values[i]);
        SendMessageW(page, pagehost::kPageRefresh, 0, 0);
        const ExpectedPage& expected = ExpectedPageOf(c.id);
        for (size_t i = 0; i < c.texts.size(); ++i)
            EXPECT_EQ(ItemText(page, expected.columns[i].text), c.texts[i])
                << expected.columns[i].label;
        DestroyWindow(page);
    }
}

// ---- PAGE_CHANGED at the end of a move ---------------------------------------------------------

TEST_F(PagesTest, TheHostHearsOfAChangeOnlyWhenAMoveEnds) {
    EffectInstance fx(Find(32023));
    HWND page = Page(fx);
    ASSERT_NE(page, nullptr);
    const int gain = ExpectedPageOf(32023).columns[2].slider;

    // Dragging the thumb changes the value at every step and tells the host nothing yet.
    for (int position : {30000, 20000, 10000}) {
        MoveSlider(page, gain, position, TB_THUMBTRACK);
        EXPECT_NEAR(fx.Get(2), ExpectedValue(fx.iface()->params[2], position), 1e-4);
    }
    EXPECT_TRUE(g_notifications.empty());
    MoveSlider(page, gain, 10000, TB_ENDTRACK);
    ASSERT_EQ(g_notifications.size(), 1u);
    EXPECT_EQ(g_notifications[0].wparam, 0u);
    EXPECT_EQ(g_notifications[0].lparam, 0);

    // The keyboard: a key press moves the slider by a step up (a higher value), its release
    // ends the move.
    g_notifications.clear();
    const float before = fx.Get(2);
    HWND slider = GetDlgItem(page, gain);
    SendMessageW(slider, WM_KEYDOWN, VK_UP, 0);
    EXPECT_GT(fx.Get(2), before);
    EXPECT_TRUE(g_notifications.empty());
    SendMessageW(slider, WM_KEYUP, VK_UP, 0xC0000001);
    EXPECT_EQ(g_notifications.size(), 1u);

    // A horizontal notification is handled the same way.
    g_notifications.clear();
    MoveSlider(page, gain, kTop, TB_ENDTRACK, WM_HSCROLL);
    EXPECT_FLOAT_EQ(fx.Get(2), 20.0f);
    EXPECT_EQ(ItemText(page, ExpectedPageOf(32023).columns[2].text), "20.0 dB");
    EXPECT_EQ(g_notifications.size(), 1u);
    DestroyWindow(page);
}

// ---- a value set on a page reaches the audio when the host reopens the effect -----------------

std::vector<float> TestSignal() {
    std::vector<float> x(2048);
    uint32_t seed = 12345;
    for (size_t i = 0; i < x.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        x[i] = 3000.0f * std::sin(0.05f * static_cast<float>(i)) +
               static_cast<float>(static_cast<int32_t>(seed >> 16) - 32768) * 0.05f;
    }
    return x;
}

std::pair<std::vector<float>, std::vector<float>> Play(EffectInstance& fx) {
    std::pair<std::vector<float>, std::vector<float>> out;
    const std::vector<float> x = TestSignal();
    fx.RunBlock(x, x, &out.first, &out.second, true);
    return out;
}

TEST_F(PagesTest, AValueMovedOnAPageReachesTheAudioWhenTheHostReopensTheEffect) {
    struct Case {
        uint32_t id;
        uint32_t index;
        int position;
    } cases[] = {
        {32025, 0, 45000},  // two-pole low pass, Freq about 177 Hz
        {32023, 1, 0},      // low shelf, Height +20 dB
        {32100, 0, kTop},   // canceller, Speaker Angle 40 degrees
        {32101, 0, 10000},  // binaural, Azimuth about 125 degrees
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " parameter " << c.index);
        EffectInterface* iface = Find(c.id);
        EffectInstance paged(iface), untouched(iface);
        ASSERT_TRUE(paged.open());
        HWND page = Page(paged);
        ASSERT_NE(page, nullptr);
        MoveSlider(page, ExpectedPageOf(c.id).columns[c.index].slider, c.position);
        const float value = paged.Get(c.index);
        ASSERT_NE(value, untouched.Get(c.index));

        // The page set no changed flag: until the effect is opened again it plays as before.
        const auto old_sound = Play(untouched);
        EXPECT_EQ(Play(paged), old_sound);

        // What the host does on PAGE_CHANGED: the effect is built from the page's value.
        ASSERT_EQ(paged.Reopen(), FX_OK);
        EffectInstance wanted(iface);
        wanted.Set(c.index, value);
        ASSERT_EQ(wanted.Reopen(), FX_OK);
        const auto new_sound = Play(paged);
        EXPECT_EQ(new_sound, Play(wanted));
        EXPECT_NE(new_sound, old_sound);
        DestroyWindow(page);
    }
}

// ---- several pages of one effect type at a time --------------------------------------------

TEST_F(PagesTest, EachPageKeepsItsOwnStateWithItsWindow) {
    EffectInstance first(Find(32027)), second(Find(32027)), other(Find(32028));
    HWND page = Page(first);
    ASSERT_NE(page, nullptr);
    // A second page of the same effect type opens while the first is open, and so does a page
    // of another type with the same template; each edits its own node.
    HWND second_page = Page(second);
    ASSERT_NE(second_page, nullptr);
    HWND other_page = Page(other);
    ASSERT_NE(other_page, nullptr);
    MoveSlider(other_page, 1053, kTop);
    EXPECT_FLOAT_EQ(other.Get(0), 20000.0f);
    EXPECT_FLOAT_EQ(first.Get(0), 1000.0f);
    EXPECT_FLOAT_EQ(second.Get(0), 1000.0f);
    MoveSlider(page, 1053, kBottom);
    EXPECT_FLOAT_EQ(first.Get(0), 20.0f);
    EXPECT_FLOAT_EQ(second.Get(0), 1000.0f);
    MoveSlider(second_page, 1053, kTop);
    EXPECT_FLOAT_EQ(second.Get(0), 20000.0f);
    EXPECT_FLOAT_EQ(first.Get(0), 20.0f);
    EXPECT_EQ(ItemText(page, 1054), "20 Hz");
    EXPECT_EQ(ItemText(second_page, 1054), "20.0 kHz");

    // A page opened again on the same node, before the first has gone, shows and edits it too.
    HWND again = Page(first);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(SendMessageW(GetDlgItem(again, 1053), TBM_GETPOS, 0, 0), kBottom);
    MoveSlider(again, 1053, kTop);
    EXPECT_FLOAT_EQ(first.Get(0), 20000.0f);
    // Closing one page leaves the others working.
    DestroyWindow(page);
    MoveSlider(second_page, 1053, kBottom);
    EXPECT_FLOAT_EQ(second.Get(0), 20.0f);
    EXPECT_EQ(ItemText(second_page, 1054), "20 Hz");
    DestroyWindow(again);
    DestroyWindow(second_page);
    DestroyWindow(other_page);
}

// ---- the keyboard -----------------------------------------------------------------------------

// The arrow keys move a slider by a hundredth of its travel and Page Up and Page Down by a
// tenth, so that a value can be reached from the keyboard (the trackbar's own steps of 1 and 13
// would take thousands of presses on a travel of 65535).
TEST_F(PagesTest, KeysMoveTheSlidersByAHundredthAndATenth) {
    EffectInstance fx(Find(32023));
    HWND page = Page(fx);
    ASSERT_NE(page, nullptr);
    const Column gain = ExpectedPageOf(32023).columns[2];
    HWND slider = GetDlgItem(page, gain.slider);
    EXPECT_EQ(SendMessageW(slider, TBM_GETLINESIZE, 0, 0), 656);
    EXPECT_EQ(SendMessageW(slider, TBM_GETPAGESIZE, 0, 0), 6554);
    const struct {
        WPARAM key;
        int step;  // in slider positions; down is towards the minimum
    } cases[] = {{VK_DOWN, 656}, {VK_UP, -656}, {VK_NEXT, 6554}, {VK_PRIOR, -6554}};
    MoveSlider(page, gain.slider, 30000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const auto before = static_cast<int>(SendMessageW(slider, TBM_GETPOS, 0, 0));
        SendMessageW(slider, WM_KEYDOWN, c.key, 0);
        SendMessageW(slider, WM_KEYUP, c.key, 0xC0000001);
        const auto after = static_cast<int>(SendMessageW(slider, TBM_GETPOS, 0, 0));
        EXPECT_EQ(after, before + c.step);
        EXPECT_NEAR(fx.Get(2), ExpectedValue(fx.iface()->params[2], after), 1e-4);
    }
    DestroyWindow(page);
}

// ---- the logo -----------------------------------------------------------------------------------

// Top-left corner of a placeholder in the client coordinates of its dialog.
POINT PlaceOf(HWND dialog, int id) {
    RECT r;
    GetWindowRect(GetDlgItem(dialog, id), &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return {r.left, r.top};
}

// Points of the logo that tell it apart from an empty dialog: its corners and its middle.
const POINT kLogoSamples[] = {{0, 0}, {149, 0}, {0, 45}, {149, 45}, {23, 23}, {75, 20}};

struct LogoPixels {
    std::vector<COLORREF> colours;
    int width = 0, height = 0, bits = 0;
};

LogoPixels ReadLogo(HMODULE module) {
    LogoPixels logo;
    auto bitmap = static_cast<HBITMAP>(
        LoadImageW(module, MAKEINTRESOURCEW(111), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    if (!bitmap) return logo;
    DIBSECTION dib{};
    GetObjectW(bitmap, sizeof dib, &dib);
    logo.width = dib.dsBmih.biWidth;
    logo.height = std::abs(dib.dsBmih.biHeight);
    logo.bits = dib.dsBmih.biBitCount;
    HDC memory = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(memory, bitmap);
    for (const POINT& p : kLogoSamples) logo.colours.push_back(GetPixel(memory, p.x, p.y));
    SelectObject(memory, old);
    DeleteDC(memory);
    DeleteObject(bitmap);
    return logo;
}

// The colours on screen at the sample points of a dialog's logo placeholder, once painted.
std::vector<COLORREF> ScreenAtLogo(HWND dialog, int placeholder) {
    RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Pump();
    const POINT at = PlaceOf(dialog, placeholder);
    std::vector<COLORREF> colours;
    HDC dc = GetDC(dialog);
    for (const POINT& p : kLogoSamples) colours.push_back(GetPixel(dc, at.x + p.x, at.y + p.y));
    ReleaseDC(dialog, dc);
    return colours;
}

TEST_F(PagesTest, TheLogoIsPaintedIntoThePlaceholderOfEveryPage) {
    const LogoPixels logo = ReadLogo(library_->module());
    ASSERT_EQ(logo.width, 150);
    ASSERT_EQ(logo.height, 46);
    EXPECT_EQ(logo.bits, 4);
    for (const ExpectedPage& expected : kPages) {
        SCOPED_TRACE(expected.id);
        EffectInstance fx(Find(expected.id));
        HWND page = Page(fx);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(ScreenAtLogo(page, expected.logo), logo.colours);
        DestroyWindow(page);
    }
}

// A copy of the pack whose logo bitmap cannot be loaded: the bitmap's header in the copy's
// file gets a size no bitmap header has (the bitmap's bytes are found by those of the loaded
// pack's resource).
class PackWithBrokenLogo {
  public:
    explicit PackWithBrokenLogo(HMODULE pack) {
        HRSRC found =
            FindResourceW(pack, MAKEINTRESOURCEW(111), MAKEINTRESOURCEW(2) /* RT_BITMAP */);
        if (!found) return;
        const auto* logo = static_cast<const char*>(LockResource(LoadResource(pack, found)));
        const std::string bitmap(logo, SizeofResource(pack, found));
        path_ = fs::path(testsupport::PathOf(folder_.path())) / "TUVO_brokenlogo.dll";
        std::string bytes;
        {
            std::ifstream in(testsupport::PathOf(TUVO_PATH), std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        const size_t at = bytes.find(bitmap);
        if (bitmap.size() < 40 || at == std::string::npos ||
            bytes.find(bitmap, at + 1) != std::string::npos)
            return;
        const uint32_t no_header_size = 8;
        std::memcpy(&bytes[at], &no_header_size, sizeof no_header_size);
        std::ofstream out(path_, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        made_ = static_cast<bool>(out);
    }
    const fs::path& path() const { return path_; }
    bool made() const { return made_; }

  private:
    testsupport::TempFolder folder_;
    fs::path path_;
    bool made_ = false;
};

TEST_F(PagesTest, APageWhoseLogoCannotBeLoadedPaintsNothingThere) {
    PackWithBrokenLogo copy(library_->module());
    ASSERT_TRUE(copy.made()) << "cannot find the logo in a copy of the pack";
    {
        PackLibrary stripped(copy.path().wstring());
        ASSERT_TRUE(stripped.ok()) << stripped.error();
        ASSERT_EQ(LoadImageW(stripped.module(), MAKEINTRESOURCEW(111), IMAGE_BITMAP, 0, 0,
                             LR_CREATEDIBSECTION),
                  nullptr)
            << "the copy's logo still loads";
        EffectInstance fx(stripped.Find(32025));
        HWND page = Page(fx, &stripped);
        ASSERT_NE(page, nullptr);
        const std::vector<COLORREF> empty(std::size(kLogoSamples), GetSysColor(COLOR_BTNFACE));
        EXPECT_EQ(ScreenAtLogo(page, 1050), empty);
        // The rest of the page works as ever.
        EXPECT_EQ(ItemText(page, 1054), "1.00 kHz");
        MoveSlider(page, 1053, kTop);
        EXPECT_FLOAT_EQ(fx.Get(0), 20000.0f);
        DestroyWindow(page);
    }
}

// ---- the About box ------------------------------------------------------------------------------

constexpr char kAboutCaption[] = "About Orvane 3D Plug Pack";

HWND WaitForAbout() {
    for (int i = 0; i < 1500; ++i) {
        HWND box = FindWindowA("#32770", kAboutCaption);
        if (box && IsWindowVisible(box)) return box;
        Sleep(20);
    }
    return nullptr;
}

TEST_F(PagesTest, TheAboutBoxIsCentredShowsTheLogoAndAnyCommandClosesIt) {
    const LogoPixels logo = ReadLogo(library_->module());
    struct Case {
        const char* how;
        std::function<void(HWND)> close;
    } cases[] = {
        {"OK button", [](HWND box) { PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0); }},
        {"Close button", [](HWND box) { PostMessageW(GetDlgItem(box, IDCANCEL), BM_CLICK, 0, 0); }},
        {"Escape", [](HWND box) { PostMessageW(GetDlgItem(box, IDOK), WM_KEYDOWN, VK_ESCAPE, 1); }},
        {"close box", [](HWND box) { PostMessageW(box, WM_SYSCOMMAND, SC_CLOSE, 0); }},
        {"another command", [](HWND box) { PostMessageW(box, WM_COMMAND, 4242, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // Every interface's About slot shows the same box; it runs its own modal loop.
        EffectInterface* iface = library_->interfaces()[&c - cases];
        std::atomic<bool> done{false};
        FxStatus result = 99;
        std::thread shower([&] {
            result = iface->About();
            done = true;
        });
        HWND box = WaitForAbout();
        EXPECT_NE(box, nullptr);
        if (box) {
            EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);
            RECT r;
            GetWindowRect(box, &r);
            EXPECT_EQ(r.left, (GetSystemMetrics(SM_CXSCREEN) - (r.right - r.left)) / 2);
            EXPECT_EQ(r.top, (GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top)) / 2);
            if (&c == cases) {
                EXPECT_EQ(ScreenAtLogo(box, 1027), logo.colours);
            }
            c.close(box);
        }
        for (int i = 0; i < 1500 && !done; ++i) Sleep(20);
        if (!done) {
            ADD_FAILURE() << "the About box did not close";
            if (box) PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
        }
        shower.join();
        EXPECT_EQ(result, 0u);
        EXPECT_FALSE(box && IsWindow(box));
    }
}

}  // namespace
