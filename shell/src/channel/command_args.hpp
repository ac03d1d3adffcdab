/*
 * CommandArgs pairs a command's name with its argument object; the public readers each check one
 * field, sharing get for lookup and fail for the error.
 */
#pragma once
// Type checks of page-command arguments, made before a command's body runs.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace omvara {

class CommandArgs {
  public:
    CommandArgs(std::string_view command, const nlohmann::json& args)
        : command_(command), args_(args) {}

    bool boolean(std::string_view name) const;
    std::uint32_t u32(std::string_view name) const;
    std::string string(std::string_view name) const;
    const nlohmann::json& array(std::string_view name) const;
    std::vector<std::string> strings(std::string_view name) const;

  private:
    const nlohmann::json& get(std::string_view name, std::string_view expected) const;
    [[noreturn]] void fail(std::string_view name, std::string_view expected) const;

    std::string_view command_;
    // Both members are references, so a CommandArgs must not outlive the name and the JSON it was
    // built from.
    const nlohmann::json& args_;
};

}  // namespace omvara
