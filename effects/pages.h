// pages.h - what the pack's property pages show and how their sliders map onto parameters.
//
// Every effect type names a page (a dialog template of the pack and a dialog procedure) on which
// a host shows and moves the effect's parameters: one column per parameter with its label, a
// vertical slider and a value text. The page reads and writes the node's parameter array itself,
// without the pack lock and without the changed flag (single aligned floats), so a value moved
// on a page reaches the audio when the host reopens the effect.
//
// This file is the part of the pages that needs no window system: the layouts of the templates,
// the slider mapping and the value texts. The windows themselves exist on Windows only
// (effects/win32/pages_win32.cpp); elsewhere PageProcedure() is null.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/effect_interface.h"

namespace tuvo {

// Messages of the pages. PAGE_REFRESH makes a page rewrite every value text from the node;
// PAGE_CHANGED goes to the page's parent when the user has finished moving a slider (both
// parameters 0).
inline constexpr uint32_t kPageRefresh = 0x0C00;  // WM_USER + 0x800
inline constexpr uint32_t kPageChanged = 0x1400;  // WM_USER + 0x1000

// Resources of the pages: the logo drawn on every page and on the About box, and the About box.
inline constexpr uint32_t kLogoBitmapId = 111;
inline constexpr uint32_t kLogoWidth = 150;
inline constexpr uint32_t kLogoHeight = 46;
inline constexpr uint32_t kAboutTemplateId = 112;
inline constexpr uint32_t kAboutLogoId = 1027;

// Sliders run from 0 at the top to kSliderMax at the bottom; the top is the maximum value.
inline constexpr int32_t kSliderMax = 65535;
inline constexpr uint32_t kMaxColumns = 4;

// The controls of one page template: its logo placeholder and, in parameter order, the slider
// and the value text of each column.
struct PageLayout {
    uint32_t template_id;
    uint32_t logo_id;
    uint32_t columns;
    uint32_t slider[kMaxColumns];
    uint32_t text[kMaxColumns];
};

// The layout of a page template, or null for a template the pack does not have.
const PageLayout* FindPageLayout(uint32_t template_id);

// Slider position of a value: n = (v - lo) / (hi - lo), or ln(v / lo) / ln(hi / lo) on the
// logarithmic scale, held to 0 .. 1 (a value outside the range, or not a number, sits at the
// nearer end; not a number at the bottom); the position is trunc((1 - n) x 65535).
int32_t SliderPosition(const ParamInfo& param, float value);
// Value of a slider position: n = 1 - p / 65535; lo + (hi - lo) n, or lo (hi / lo)^n. A
// position outside 0 .. 65535 counts as the nearer end.
float SliderValue(const ParamInfo& param, int32_t position);

// The parameter array of a node of this pack (the floats the page reads and writes), or null
// for a node of another library.
float* PageParams(EffectNode* node);

// Value text of parameter `index` of a node of this pack, as its page shows it: the binaural
// and canceller pages format their own, the filters' come from the node's text function.
void PageValueText(EffectNode* node, uint32_t index, char* text, size_t size);

// The dialog procedure of every page (interface offset 92): null where there are no windows.
void* PageProcedure();

// Registers the window classes the page templates use (the trackbar of the common controls),
// so that a host can create a page from the templates at once. Nothing where there are no
// windows.
void PreparePageClasses();

// Shows the About box (template 112) as a modal dialog owned by no window; false where there are
// no windows, or when it could not be shown.
bool ShowAboutBox();

}  // namespace tuvo
