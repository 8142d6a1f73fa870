// control_actions.cpp - the settings behind the main control window's controls.
#include "ui/control_actions.h"

#include "core/settings.h"
#include "ui/resource.h"

namespace qorb::ui {

namespace {

constexpr int kSliderMinimum = 10;
constexpr int kSliderMaximum = 120;

// The flags of the boxes "On/Off", "Smooth", "Bass Cut" and "-6 dB Pad", in the order of their
// ids from IDC_QORB_ON_OFF.
constexpr SettingId kBoxSettings[] = {SettingId::kOnOff, SettingId::kSmooth, SettingId::kBassCut,
                                      SettingId::kPad};

// High, Medium, Low: indexed by IDC_QORB_HIGH minus the button's id.
constexpr float kButtonQualities[] = {32.0f, 16.0f, 8.0f};

}  // namespace

void FlagBoxChanged(int id, bool checked) {
    const int index = id - IDC_QORB_ON_OFF;
    if (index < 0 || index > 3) return;
    ChangeSetting(kBoxSettings[index], checked ? 1.0f : 0.0f);
}

float QualityOfButton(int id) {
    const int index = IDC_QORB_HIGH - id;
    if (index < 0 || index > 2) return 0.0f;
    return kButtonQualities[index];
}

int ButtonOfQuality(float quality) {
    for (int id = IDC_QORB_LOW; id <= IDC_QORB_HIGH; ++id)
        if (QualityOfButton(id) == quality) return id;
    return 0;
}

bool QualityButtonClicked(int id) {
    const float quality = QualityOfButton(id);
    if (quality == 0.0f || quality == Quality.load()) return false;
    ChangeSetting(SettingId::kQuality, quality);
    return true;
}

void SliderMoved(int position) {
    ChangeSetting(SettingId::kSpeakerAngle, static_cast<float>(position));
}

int SliderPositionOf(float angle) {
    // A stored angle outside the slider's range shows at its nearest end; the setting keeps
    // its value until the slider moves.
    if (!(angle >= kSliderMinimum)) return kSliderMinimum;  // also a value that is not a number
    if (angle >= kSliderMaximum) return kSliderMaximum;
    return static_cast<int>(angle);  // whole degrees, truncated toward zero
}

}  // namespace qorb::ui
