/*
 * Exports one D-Bus interface, parsed from introspection XML, at an object path. Its method calls
 * and property reads go to the Handlers this object owns. The vtable gets the address of handlers_
 * as user data, so the two trampolines forward to its functions. The object shares the connection
 * until the destructor unregisters the object and frees the node info.
 */
#include "platform/linux/dbus_object.hpp"

#include <stdexcept>

namespace omvara {

namespace {

void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
             GVariant* args, GDBusMethodInvocation* invocation, gpointer data) {
    static_cast<DbusObject::Handlers*>(data)->call(method, args, invocation);
}

GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char* name,
                 GError** error, gpointer data) {
    // A null from the handler means there is no such property, and GDBus needs the error set to
    // build that reply.
    GVariant* value = static_cast<DbusObject::Handlers*>(data)->property(name);
    if (!value)
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return value;
}

const GDBusInterfaceVTable kVtable = {on_call, on_get, nullptr, {}};

}  // namespace

DbusObject::DbusObject(GDBusConnection* bus, const std::string& path, const char* xml,
                       Handlers handlers)
    : bus_(GObjectPtr<GDBusConnection>::share(bus)), path_(path), handlers_(std::move(handlers)) {
    GError* failure = nullptr;
    node_ = g_dbus_node_info_new_for_xml(xml, &failure);
    if (node_)
        registration_ = g_dbus_connection_register_object(bus, path.c_str(), node_->interfaces[0],
                                                          &kVtable, &handlers_, nullptr, &failure);
    GErrorPtr error(failure);
    // A parse failure and a registration failure both leave registration_ at zero and both set
    // failure, so error is filled here.
    if (!registration_) {
        if (node_) g_dbus_node_info_unref(node_);
        throw std::runtime_error("cannot export " + path + ": " + error->message);
    }
}

DbusObject::~DbusObject() {
    g_dbus_connection_unregister_object(bus_.get(), registration_);
    g_dbus_node_info_unref(node_);
}

void DbusObject::emit(const char* name, GVariant* args) const {
    g_dbus_connection_emit_signal(bus_.get(), nullptr, path_.c_str(), node_->interfaces[0]->name,
                                  name, args, nullptr);
}

}  // namespace omvara
