#pragma once
// The one menu model behind every place that shows the app's menu (the tray over D-Bus, the
// window's menu button): each view follows its changes, so a label change reaches them all.
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/window_shell.hpp"

namespace omvara {

class MenuModel final : public Menu {
  public:
    // `on_event` receives the id of every item chosen in any view.
    MenuModel(std::vector<MenuEntry> entries, std::function<void(const std::string&)> on_event);
    MenuModel(const MenuModel&) = delete;
    MenuModel& operator=(const MenuModel&) = delete;

    MenuItem* item(std::string_view id) override;

    const std::vector<MenuEntry>& entries() const { return entries_; }
    // A view chose the entry at `index`; a separator or a disabled entry does nothing.
    void choose(std::size_t index);

    using Listener = std::function<void(std::size_t index)>;
    // `listener` hears the index of every entry whose label or state changes, until `unfollow`.
    unsigned follow(Listener listener);
    void unfollow(unsigned handle);

  private:
    class Item final : public MenuItem {
      public:
        Item(MenuModel& model, std::size_t index) : model_(model), index_(index) {}
        void set_label(const std::string& label) override;
        void set_enabled(bool enabled) override;
        void set_checked(bool checked) override;

      private:
        MenuModel& model_;
        std::size_t index_;
    };
    void changed(std::size_t index);

    std::vector<MenuEntry> entries_;
    std::function<void(const std::string&)> on_event_;
    std::map<std::string, Item, std::less<>> items_;
    std::map<unsigned, Listener> listeners_;
    unsigned next_listener_ = 1;
};

}  // namespace omvara
