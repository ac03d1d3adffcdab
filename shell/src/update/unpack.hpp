#pragma once
// Unpacking a release archive (gzip-compressed tar) into a folder of its own.
#include <filesystem>

namespace omvara {

// Unpacks `archive` into the existing, empty folder `into`. Throws std::runtime_error, having
// written nothing outside `into`, for an archive that is not a gzip tar or holds an entry that
// would land outside it: an absolute path, a ".." component, a link with an absolute target or
// a ".." in its target, a device, a FIFO or a socket.
void unpack_release(const std::filesystem::path& archive, const std::filesystem::path& into);

}  // namespace omvara
