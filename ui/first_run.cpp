// first_run.cpp - the page shown on a listener's very first start, before the settings are
// first stored. Not built yet: a first run keeps the default settings.
#include "core/ui_hooks.h"

namespace qorb {

void ShowFirstRunPage() {}

}  // namespace qorb
