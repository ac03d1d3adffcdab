#pragma once
// Reads a queue file of any size in bounded memory: the first records are kept, every record
// after them is written out at once to a file set aside, so nothing is lost and nothing piles up.
#include <cstddef>
#include <cstdio>
#include <istream>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/bounded_json.hpp"

namespace omvara {

struct SplitQueue {
    bool readable = false;             // one JSON array within the depth bound, nothing after it
    std::vector<nlohmann::json> kept;  // at most the limit, in file order
    std::size_t set_aside = 0;         // records written to `excess`, as one JSON array
};

// `excess` receives "[" record ("," record)* "]" once a record passes the limit, nothing before.
SplitQueue split_queue(std::istream& in, std::size_t keep, std::FILE* excess,
                       int max_depth = kJsonDepthLimit);

}  // namespace omvara
