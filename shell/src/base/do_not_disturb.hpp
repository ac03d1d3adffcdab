#pragma once
// A desktop's own Do Not Disturb, as the Focus Shield switches it. Every call comes from the
// Shield's own thread, one at a time.
#include <memory>
#include <optional>
#include <string>

namespace omvara {

// Where the Shield writes down what it changes outside the app before changing it, so that a
// later run can give it back should this one end without doing so.
class QuietRecord {
  public:
    virtual ~QuietRecord() = default;
    // The member's own value of what `what` names, written down when a run changed it and not
    // given back since; nothing otherwise, or when it was not a value.
    virtual std::optional<bool> members_value(const std::string& what) const = 0;
    // Throw CommandError when the record cannot be written; whatever it was about must then be
    // left as it is (raised) or counts as still raised (given back).
    virtual void raised(const std::string& what, std::optional<bool> members_value) = 0;
    virtual void given_back(const std::string& what) = 0;
};

class DoNotDisturb {
  public:
    virtual ~DoNotDisturb() = default;
    // Quiets the desktop once more; false when the desktop refused.
    virtual bool quiet() = 0;
    // Gives the desktop back what every `quiet` took; true when nothing of it is left. What could
    // not be given back is kept and given back at the next call.
    virtual bool restore() = 0;
    // From now on `quiet` writes down in `record` what it changes before changing it, and
    // `restore` gives back what the record holds, from an earlier run too. A quiet that the
    // desktop ends by itself when the app goes keeps nothing there.
    virtual void keep_record(std::shared_ptr<QuietRecord> /*record*/) {}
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
// the first quiet and written back when the Shield is lowered. `name` calls it in the record.
class QuietBySetting final : public DoNotDisturb {
  public:
    QuietBySetting(std::string name, std::unique_ptr<BoolSetting> setting, bool quiet_value)
        : name_(std::move(name)), setting_(std::move(setting)), quiet_value_(quiet_value) {}
    bool quiet() override;
    // Throws what the record throws once the setting is given back; it is given back again next.
    bool restore() override;
    void keep_record(std::shared_ptr<QuietRecord> record) override { record_ = std::move(record); }

  private:
    std::optional<bool> recorded() const;

    std::string name_;
    std::unique_ptr<BoolSetting> setting_;
    bool quiet_value_;
    std::shared_ptr<QuietRecord> record_;
    std::optional<bool> members_value_;  // held while the desktop may be quieted by us
};

}  // namespace omvara
