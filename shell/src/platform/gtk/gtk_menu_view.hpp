#pragma once
// The app's menu as a GtkMenu, following its model's changes.
#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/menu_model.hpp"

namespace omvara {

class GtkMenuView {
  public:
    explicit GtkMenuView(std::shared_ptr<MenuModel> model);
    ~GtkMenuView();
    GtkMenuView(const GtkMenuView&) = delete;
    GtkMenuView& operator=(const GtkMenuView&) = delete;

    GtkMenu* menu() const { return GTK_MENU(menu_.get()); }

  private:
    static void on_activate(GtkMenuItem* item, gpointer self);
    void update(std::size_t index);

    std::shared_ptr<MenuModel> model_;
    GObjectPtr<GtkWidget> menu_;
    // One per entry; held, so that they can be let go of even after their menu was destroyed.
    std::vector<GObjectPtr<GtkWidget>> items_;
    unsigned listener_ = 0;
};

}  // namespace omvara
