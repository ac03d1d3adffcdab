#include "base/do_not_disturb.hpp"

namespace omvara {

std::optional<bool> QuietBySetting::recorded() const {
    return record_ ? record_->members_value(name_) : std::nullopt;
}

bool QuietBySetting::quiet() {
    if (!members_value_) {
        // A run that ended quieted left our own value in the setting: the member's is recorded.
        auto value = recorded();
        if (!value) value = setting_->read();
        if (!value) return false;
        // Before the change, so that a crash at any moment can be given back at the next start.
        if (record_) record_->raised(name_, *value);
        members_value_ = value;
    }
    return setting_->write(quiet_value_);
}

bool QuietBySetting::restore() {
    if (!members_value_) members_value_ = recorded();
    if (!members_value_) return true;
    if (!setting_->write(*members_value_)) return false;
    members_value_.reset();
    if (record_) record_->given_back(name_);
    return true;
}

}  // namespace omvara
