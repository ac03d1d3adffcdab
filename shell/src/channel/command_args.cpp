/*
 * Reads typed arguments out of a command's parsed JSON object by name. Each reader looks the key
 * up through get and turns a missing key or a wrong type into a CommandError that names the
 * argument, the command and the type expected, so a command body only sees well-typed values.
 */
#include "channel/command_args.hpp"

#include <limits>

#include "base/command_error.hpp"

namespace omvara {

void CommandArgs::fail(std::string_view name, std::string_view expected) const {
    // This text is what the page receives, since dispatch_command turns any std::exception into an
    // error reply; a missing "on" for focus_shield reads "invalid args `on` for command
    // `focus_shield`: expected a boolean".
    throw CommandError("invalid args `" + std::string(name) + "` for command `" +
                       std::string(command_) + "`: expected " + std::string(expected));
}

const nlohmann::json& CommandArgs::get(std::string_view name, std::string_view expected) const {
    auto it = args_.find(name);
    if (it == args_.end()) fail(name, expected);
    return *it;
}

bool CommandArgs::boolean(std::string_view name) const {
    const auto& value = get(name, "a boolean");
    if (!value.is_boolean()) fail(name, "a boolean");
    return value.get<bool>();
}

std::uint32_t CommandArgs::u32(std::string_view name) const {
    constexpr auto expected = "an integer from 0 to 4294967295";
    const auto& value = get(name, expected);
    // Only integers written without fraction or exponent parse as unsigned.
    if (!value.is_number_unsigned() ||
        value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
        fail(name, expected);
    // The cast cannot truncate: anything above 4294967295, such as 4294967296, was refused above.
    return static_cast<std::uint32_t>(value.get<std::uint64_t>());
}

std::string CommandArgs::string(std::string_view name) const {
    const auto& value = get(name, "a string");
    if (!value.is_string()) fail(name, "a string");
    return value.get<std::string>();
}

const nlohmann::json& CommandArgs::array(std::string_view name) const {
    const auto& value = get(name, "an array");
    if (!value.is_array()) fail(name, "an array");
    return value;
}

std::vector<std::string> CommandArgs::strings(std::string_view name) const {
    constexpr auto expected = "an array of strings";
    const auto& value = get(name, expected);
    if (!value.is_array()) fail(name, expected);
    std::vector<std::string> out;
    for (const auto& item : value) {
        // One non-string item, as in ["a", 2], refuses the whole array; nothing partial is
        // returned.
        if (!item.is_string()) fail(name, expected);
        out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace omvara
