/*
 * Holds the menu's entries and gives each non-separator entry an Item, keyed by id. An Item's
 * setters write into the shared entries and then pass the changed index to every listener. Views
 * read entries, call choose with an index, and follow changes under a numbered handle. Items keep
 * the model and an index into entries_, which nothing here resizes.
 */
#include "platform/linux/menu_model.hpp"

namespace omvara {

MenuModel::MenuModel(std::vector<MenuEntry> entries,
                     std::function<void(const std::string&)> on_event)
    : entries_(std::move(entries)), on_event_(std::move(on_event)) {
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (!entries_[i].separator) items_.try_emplace(entries_[i].id, *this, i);
}

MenuItem* MenuModel::item(std::string_view id) {
    const auto it = items_.find(id);
    return it == items_.end() ? nullptr : &it->second;
}

void MenuModel::choose(std::size_t index) {
    if (index >= entries_.size()) return;
    const MenuEntry& entry = entries_[index];
    if (entry.separator || !entry.enabled || !on_event_) return;
    // A copy: the handler may change the menu, and with it the entry.
    on_event_(std::string(entry.id));
}

unsigned MenuModel::follow(Listener listener) {
    listeners_.emplace(next_listener_, std::move(listener));
    return next_listener_++;
}

void MenuModel::unfollow(unsigned handle) {
    listeners_.erase(handle);
}

void MenuModel::changed(std::size_t index) {
    for (const auto& [handle, listener] : listeners_) listener(index);
}

void MenuModel::Item::set_label(const std::string& label) {
    if (model_.entries_[index_].label == label) return;
    model_.entries_[index_].label = label;
    model_.changed(index_);
}

void MenuModel::Item::set_enabled(bool enabled) {
    if (model_.entries_[index_].enabled == enabled) return;
    model_.entries_[index_].enabled = enabled;
    model_.changed(index_);
}

void MenuModel::Item::set_checked(bool checked) {
    auto& state = model_.entries_[index_].checked;
    // An entry without a checked state stays without one.
    if (!state || *state == checked) return;
    state = checked;
    model_.changed(index_);
}

}  // namespace omvara
