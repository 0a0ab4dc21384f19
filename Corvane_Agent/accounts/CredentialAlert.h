#pragma once

#include <memory>
#include <string>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/Windows.h"

namespace corvane {

// The auto-dismissing alert of the credential prompts: one second later on the main queue, with
// the text, a 30-second countdown, the credential prompt's form and the main window's tab
// controller as its delegate when it takes alert answers. Without a window layer the failure to
// make the alert is logged. Any thread.
void showCredentialAlertLater(DispatchQueue& mainQueue, Clock& clock,
                              std::shared_ptr<ui::WindowLayer> windows, const std::string& text);

}  // namespace corvane
