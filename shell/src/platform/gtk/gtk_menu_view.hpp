#pragma once
// A menu model's items in a GtkMenu, following the model's changes; a check entry shows as a
// GtkCheckMenuItem.
#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/menu_model.hpp"

namespace omvara {

class GtkMenuView {
  public:
    // Appends the model's items to `menu`; several views may share one menu.
    GtkMenuView(std::shared_ptr<MenuModel> model, GtkMenuShell* menu);
    ~GtkMenuView();
    GtkMenuView(const GtkMenuView&) = delete;
    GtkMenuView& operator=(const GtkMenuView&) = delete;

  private:
    static void on_activate(GtkMenuItem* item, gpointer self);
    void update(std::size_t index);

    std::shared_ptr<MenuModel> model_;
    // One per entry; held, so that they can be let go of even after their menu was destroyed.
    std::vector<GObjectPtr<GtkWidget>> items_;
    unsigned listener_ = 0;
};

}  // namespace omvara
