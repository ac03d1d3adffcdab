#include "base/do_not_disturb.hpp"

namespace omvara {

bool QuietBySetting::quiet() {
    // A second raise must not take our own quiet value for the member's.
    if (!members_value_) members_value_ = setting_->read();
    if (!members_value_) return false;
    return setting_->write(quiet_value_);
}

bool QuietBySetting::restore() {
    if (!members_value_) return true;
    if (!setting_->write(*members_value_)) return false;
    members_value_.reset();
    return true;
}

}  // namespace omvara
