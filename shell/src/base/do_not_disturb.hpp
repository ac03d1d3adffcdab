#pragma once
// A desktop's own Do Not Disturb, as the Focus Shield switches it. Every call comes from the
// Shield's own thread, one at a time.
#include <memory>
#include <optional>

namespace omvara {

class DoNotDisturb {
  public:
    virtual ~DoNotDisturb() = default;
    // Quiets the desktop once more; false when the desktop refused.
    virtual bool quiet() = 0;
    // Gives the desktop back what every `quiet` took; true when nothing of it is left. What could
    // not be given back is kept and given back at the next call.
    virtual bool restore() = 0;
};

// One boolean of the desktop's settings.
class BoolSetting {
  public:
    virtual ~BoolSetting() = default;
    // Nothing when the setting cannot be read.
    virtual std::optional<bool> read() = 0;
    virtual bool write(bool value) = 0;
};

// Do Not Disturb as one setting switched to `quiet_value`; the member's own value is read before
// the first quiet and written back when the Shield is lowered.
class QuietBySetting final : public DoNotDisturb {
  public:
    QuietBySetting(std::unique_ptr<BoolSetting> setting, bool quiet_value)
        : setting_(std::move(setting)), quiet_value_(quiet_value) {}
    bool quiet() override;
    bool restore() override;

  private:
    std::unique_ptr<BoolSetting> setting_;
    bool quiet_value_;
    std::optional<bool> members_value_;  // held while the desktop may be quieted by us
};

}  // namespace omvara
