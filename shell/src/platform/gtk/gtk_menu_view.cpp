/*
 * Mirrors a MenuModel in a GTK menu shell. Each entry gets one item tagged with its entry index,
 * so an activation maps back to the model by index. The model's follow callback and the view's
 * activate handler both go through update, which copies the label, sensitivity and check state.
 * The destructor stops following the model and disconnects the view's handlers from every item.
 */
#include "platform/gtk/gtk_menu_view.hpp"

#include "platform/gtk/ui_thread.hpp"

namespace omvara {

namespace {

constexpr const char* kIndex = "omvara-index";

GtkWidget* new_item(const MenuEntry& entry) {
    if (entry.separator) return gtk_separator_menu_item_new();
    return entry.checked ? gtk_check_menu_item_new_with_label("")
                         : gtk_menu_item_new_with_label("");
}

}  // namespace

GtkMenuView::GtkMenuView(std::shared_ptr<MenuModel> model, GtkMenuShell* menu)
    : model_(std::move(model)) {
    OMVARA_ASSERT_UI_THREAD();
    const auto& entries = model_->entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        GtkWidget* item = new_item(entries[i]);
        // The index is kept on the item rather than captured, so one static handler serves every
        // item.
        g_object_set_data(G_OBJECT(item), kIndex, GSIZE_TO_POINTER(i));
        g_signal_connect(item, "activate", G_CALLBACK(on_activate), this);
        gtk_menu_shell_append(menu, item);
        items_.push_back(GObjectPtr<GtkWidget>::share(item));
        update(i);
        gtk_widget_show(item);
    }
    // Each later model change arrives as an entry index and refreshes just that item; listener_ is
    // what the destructor passes to unfollow.
    listener_ = model_->follow([this](std::size_t index) { update(index); });
}

GtkMenuView::~GtkMenuView() {
    model_->unfollow(listener_);
    for (const auto& item : items_) g_signal_handlers_disconnect_by_data(item.get(), this);
}

void GtkMenuView::update(std::size_t index) {
    OMVARA_ASSERT_UI_THREAD();
    const MenuEntry& entry = model_->entries()[index];
    // Separators carry no label or state, but items_ still has a slot for them, so indexes stay
    // aligned with entries().
    if (entry.separator) return;
    GtkWidget* item = items_[index].get();
    gtk_menu_item_set_label(GTK_MENU_ITEM(item), entry.label.c_str());
    gtk_widget_set_sensitive(item, entry.enabled);
    if (entry.checked) {
        // Setting the state activates the item, which would count as the member's choice.
        g_signal_handlers_block_by_func(item, reinterpret_cast<gpointer>(on_activate), this);
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), *entry.checked);
        g_signal_handlers_unblock_by_func(item, reinterpret_cast<gpointer>(on_activate), this);
    }
}

// A check item flips itself when chosen; it shows the model's state again until the model says
// otherwise.
void GtkMenuView::on_activate(GtkMenuItem* item, gpointer self) {
    auto* view = static_cast<GtkMenuView*>(self);
    const std::size_t index = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), kIndex));
    view->model_->choose(index);
    view->update(index);
}

}  // namespace omvara
