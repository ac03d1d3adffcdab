#pragma once
// About Omvara: the version, the site, the copyright, and a way to report a problem.
#include "base/app.hpp"

namespace omvara {

inline constexpr const char* kAboutItemId = "about";

// Shows the About box; its "Report a problem" opens the support address with the system opener.
void show_about_box(App& app);

}  // namespace omvara
