#pragma once
// A menu model as desktops read it over com.canonical.dbusmenu: one flat layout, new only when
// another model is shown; a label or state change is sent item by item.
#include <memory>
#include <string>

#include "platform/linux/dbus_object.hpp"
#include "platform/linux/menu_model.hpp"

namespace omvara {

class DbusMenu {
  public:
    // Exported at `path` on `bus`, empty, until destroyed; throws when it cannot be.
    DbusMenu(GDBusConnection* bus, const std::string& path);
    ~DbusMenu();
    DbusMenu(const DbusMenu&) = delete;
    DbusMenu& operator=(const DbusMenu&) = delete;

    // Shows `model` in place of the menu shown so far.
    void show(std::shared_ptr<MenuModel> model);
    const std::string& path() const { return object_.path(); }

  private:
    void call(const std::string& method, GVariant* args, GDBusMethodInvocation* invocation);
    GVariant* property(const std::string& name) const;
    // Whether `id` names an entry; the root (0) is none.
    bool holds(int id) const;
    GVariant* properties(int id, const char* const* names) const;
    GVariant* layout(int id, int depth, const char* const* names) const;
    void clicked(int id);

    std::shared_ptr<MenuModel> model_;
    DbusObject object_;
    unsigned listener_ = 0;
    guint32 revision_ = 1;
};

}  // namespace omvara
