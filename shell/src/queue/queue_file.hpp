#pragma once
// Reading the queue file back: what loads, what is set aside beside it, and whether the file may
// now be written over.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace omvara {

struct QueueLoad {
    std::vector<nlohmann::json> records;  // the first records of the file, at most the capacity
    // Every byte of the file is in `records` or safe in a file beside it, so the file may be
    // written over; until then, saving would destroy what memory lacks.
    bool whole = true;
    bool rewrite = false;           // whole, but the file holds more or other than `records`
    std::vector<std::string> news;  // what the member is told, once
    std::string trouble;            // when not whole: why, for the logs and the page
};

// Loads the file at `path`, which may be missing, damaged, of any size or no file at all,
// without ever blocking on it. Records beyond `capacity` and bytes that are no record go to
// files beside it, on stable storage before the file may be written over.
QueueLoad load_queue_file(const std::filesystem::path& path, std::size_t capacity);

}  // namespace omvara
