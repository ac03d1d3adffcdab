// A queue file of any content, loaded at start, then stashes, takes and acks with any arguments.
// Memory and file must agree after every change, and a file that loads keeps its first records up
// to the capacity, with the rest set aside beside it, nothing lost; a damaged one keeps what
// could be read. An
// input is the file, then commands, each after a line "%%": "s", "a" or "t" for stash, ack or
// take, then the arguments' text.
#include <fstream>

#include "base/bounded_json.hpp"
#include "channel/commands.hpp"
#include "fuzz_app.hpp"
#include "input_parts.hpp"

namespace {

using namespace omvara;
using nlohmann::json;

json read_json(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return parse_bounded_json(std::string(std::istreambuf_iterator<char>(in), {})).value;
}

// The records set aside at load, or an empty array when none were.
json set_aside(const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("offline_sadhna_queue.json.excess-"))
            return read_json(entry.path());
    return json::array();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(bytes), size);
    fuzzing::FuzzApp fuzz;
    const auto file = fuzz.folder / kOfflineQueueFile;
    std::filesystem::create_directories(fuzz.folder);
    constexpr std::string_view separator = "\n%%\n";
    const std::string content = fuzzing::next_part(rest, separator);
    std::ofstream(file, std::ios::binary) << content;

    load_offline_queue(fuzz.app);
    const json loaded = parse_bounded_json(content).value;
    json kept = take_offline_queue(fuzz.app);
    if (!loaded.is_array()) {
        if (read_json(file) != kept)
            fuzzing::broken("a damaged file is written anew with the records that could be read");
    } else {
        json whole = kept;
        for (const auto& record : set_aside(fuzz.folder)) whole.push_back(record);
        if (whole != loaded || kept.size() > kOfflineQueueCapacity)
            fuzzing::broken("a readable file loads up to the capacity and sets the rest aside");
    }

    while (!rest.empty()) {
        const std::string part = fuzzing::next_part(rest, separator);
        const char op = part.empty() ? 't' : part[0];
        const std::string command = op == 's'   ? "stash_offline_queue"
                                    : op == 'a' ? "ack_offline_queue"
                                                : "take_offline_queue";
        const auto reply = dispatch_command(fuzz.app, {"main", fuzz.app.ctx.local_origin, command,
                                                       part.substr(part.empty() ? 0 : 1)});
        const json now = take_offline_queue(fuzz.app);
        if (reply.ok && op != 't' && read_json(file) != now)
            fuzzing::broken("the file holds what memory holds after every saved change");
        if (!reply.ok && reply.error.starts_with("invalid args") && now != kept)
            fuzzing::broken("a refused command changes nothing");
        if (now.size() > std::max(kept.size(), kOfflineQueueCapacity))
            fuzzing::broken("a stash never grows the queue beyond its capacity");
        kept = now;
    }
    return 0;
}
