#include "platform/gtk/gtk_menu_view.hpp"

#include "platform/gtk/ui_thread.hpp"

namespace omvara {

namespace {

constexpr const char* kIndex = "omvara-index";

}  // namespace

GtkMenuView::GtkMenuView(std::shared_ptr<MenuModel> model)
    : model_(std::move(model)), menu_(GObjectPtr<GtkWidget>::adopt(gtk_menu_new())) {
    OMVARA_ASSERT_UI_THREAD();
    const auto& entries = model_->entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        GtkWidget* item =
            entries[i].separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label("");
        g_object_set_data(G_OBJECT(item), kIndex, GSIZE_TO_POINTER(i));
        g_signal_connect(item, "activate", G_CALLBACK(on_activate), this);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), item);
        items_.push_back(GObjectPtr<GtkWidget>::share(item));
        update(i);
    }
    gtk_widget_show_all(menu_.get());
    listener_ = model_->follow([this](std::size_t index) { update(index); });
}

GtkMenuView::~GtkMenuView() {
    model_->unfollow(listener_);
    for (const auto& item : items_) g_signal_handlers_disconnect_by_data(item.get(), this);
}

void GtkMenuView::update(std::size_t index) {
    OMVARA_ASSERT_UI_THREAD();
    const MenuEntry& entry = model_->entries()[index];
    if (entry.separator) return;
    GtkWidget* item = items_[index].get();
    gtk_menu_item_set_label(GTK_MENU_ITEM(item), entry.label.c_str());
    gtk_widget_set_sensitive(item, entry.enabled);
}

void GtkMenuView::on_activate(GtkMenuItem* item, gpointer self) {
    static_cast<GtkMenuView*>(self)->model_->choose(
        GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), kIndex)));
}

}  // namespace omvara
