#pragma once

#include <memory>

#include "Corvane_Agent/ui/qt/WebViews.h"

namespace corvane::wiring::qt {

// The web views on Qt WebEngine: what the module hands the agent, and what a program that links
// this folder itself sets as the shared instance.
std::shared_ptr<ui::qt::WebViews> makeQtWebViews();

}  // namespace corvane::wiring::qt
