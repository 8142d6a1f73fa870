// ui_none.cpp - the windowless build: no first-run page, no control window, no configuration
// sheet. The settings come from the settings store alone (the halvora command writes them).
#include "core/ui_hooks.h"

namespace qorb {

void ShowFirstRunPage() {}
void OpenControlWindow(void*, void*) {}
void CloseControlWindow() {}
void OpenConfiguration() {}

}  // namespace qorb
