#pragma once
// The Focus Shield's record of what it raised outside the app, in the app's data folder, so that
// the next start gives back what a run that was killed left raised. The file (0600) holds one
// entry for each thing raised and not given back, with the member's own value where there is one:
//   {"raised":[{"by":"gnome-banners","members_value":true},{"by":"member-programs"}]}
// and {"raised":[]} once everything is given back. Used from the Shield's thread only.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/do_not_disturb.hpp"

namespace omvara {

inline constexpr const char* kShieldRecordFile = "focus_shield.json";
// The member's own programs: "Omvara Focus Off" is owed.
inline constexpr const char* kMemberPrograms = "member-programs";

class ShieldRecord final : public QuietRecord {
  public:
    // Without a file the record lives as long as the run.
    explicit ShieldRecord(std::optional<std::filesystem::path> file) : file_(std::move(file)) {}

    // Reads what an earlier run left. A file that is there but cannot be read throws CommandError
    // and counts as empty: the next change writes over it.
    void load();
    bool holds(const std::string& what) const { return raised_.contains(what); }

    std::optional<bool> members_value(const std::string& what) const override;
    void raised(const std::string& what, std::optional<bool> members_value) override;
    void given_back(const std::string& what) override;

  private:
    using Entries = std::map<std::string, std::optional<bool>>;
    // Durably, before the run counts on it.
    void keep(Entries entries);

    std::optional<std::filesystem::path> file_;
    Entries raised_;
};

}  // namespace omvara
