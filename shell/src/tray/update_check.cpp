#include "update_check.hpp"

namespace omvara {

void run_update_check(App&) {}

}  // namespace omvara
