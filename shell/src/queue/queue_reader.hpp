#pragma once
// Reads a queue file of any size in bounded memory and salvages what it can: the first records
// are kept, the records after them are written out at once to one sink, and the bytes that are no
// record to another, so a damaged byte costs only the record it is in.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "base/bounded_json.hpp"

namespace omvara {

// Where the records or bytes the queue does not keep go.
class QueueSink {
  public:
    virtual ~QueueSink() = default;
    // False when the bytes could not be written.
    virtual bool write(std::string_view bytes) = 0;
};

struct QueueRead {
    std::vector<nlohmann::json> kept;   // at most the limit, in file order
    std::size_t set_aside = 0;          // records written to the excess sink, as one JSON array
    std::size_t pieces_unreadable = 0;  // pieces written to the unreadable sink, one after a line
    bool clean = true;         // one JSON array and nothing else: the file needs no rewriting
    int read_error = 0;        // the errno that stopped the read before the end
    bool sink_failed = false;  // a sink could not take what it was given
};

// Reads the file open at `fd` to its end. `excess` receives "[" record ("," record)* "]" once a
// record passes the limit; `unreadable` receives every piece that is no record, as it was.
QueueRead read_queue(int fd, std::size_t keep, QueueSink& excess, QueueSink& unreadable,
                     int max_depth = kJsonDepthLimit);

}  // namespace omvara
