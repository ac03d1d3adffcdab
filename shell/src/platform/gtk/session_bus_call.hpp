#pragma once
// One method call on the session bus, waited for: for threads that have no loop of their own.
#include <gio/gio.h>

#include <string>

#include "platform/linux/gobject_ptr.hpp"

namespace omvara {

struct BusReply {
    GVariantPtr value;       // nothing on failure
    std::string error_name;  // the D-Bus error's name on failure, when it has one
};

// `args` is sunk; the call gives up after five seconds.
BusReply call_session_bus(const char* service, const char* path, const char* interface,
                          const char* method, GVariant* args, const GVariantType* reply_type);

}  // namespace omvara
