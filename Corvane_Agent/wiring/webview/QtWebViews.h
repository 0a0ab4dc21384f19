#pragma once

#include <memory>

#include "Corvane_Agent/shell/qt/WebViews.h"

namespace corvane::shell::qt {

// The web views on Qt WebEngine: what the module hands the agent, and what a program that links
// this folder itself sets as the shared instance.
std::shared_ptr<WebViews> makeQtWebViews();

}  // namespace corvane::shell::qt
