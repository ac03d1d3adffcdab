#pragma once
// One D-Bus interface of ours exported on a connection, described by its introspection XML, with
// its calls and property reads answered by a C++ object on the loop's thread.
#include <gio/gio.h>

#include <functional>
#include <string>

#include "platform/linux/gobject_ptr.hpp"

namespace omvara {

class DbusObject {
  public:
    struct Handlers {
        // Answers `invocation` (which it then owns) for the method `method`.
        std::function<void(const std::string& method, GVariant* args,
                           GDBusMethodInvocation* invocation)>
            call;
        // The value of the property `name`, a new reference (or floating).
        std::function<GVariant*(const std::string& name)> property;
    };

    // Exported until destroyed; `xml` names one interface. Throws when the path is taken.
    DbusObject(GDBusConnection* bus, const std::string& path, const char* xml, Handlers handlers);
    ~DbusObject();
    DbusObject(const DbusObject&) = delete;
    DbusObject& operator=(const DbusObject&) = delete;

    // Sends the signal `name` of the interface from the object's path; `args` is sunk.
    void emit(const char* name, GVariant* args) const;
    GDBusConnection* bus() const { return bus_.get(); }
    const std::string& path() const { return path_; }

  private:
    GObjectPtr<GDBusConnection> bus_;
    std::string path_;
    GDBusNodeInfo* node_ = nullptr;
    Handlers handlers_;
    unsigned registration_ = 0;
};

}  // namespace omvara
