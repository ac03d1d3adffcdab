#pragma once
// Which addresses the main window may show, and what goes to the operating system instead.
#include <string>

#include "base/address.hpp"
#include "base/app.hpp"

namespace omvara {

// The main window's navigation handler: true allows; a refused address goes to open_externally.
bool allow_navigation(App& app, const std::string& address);

// Hands web, mail, phone and WhatsApp addresses to the system opener; drops anything else.
void open_externally(App& app, const Address& address);

}  // namespace omvara
