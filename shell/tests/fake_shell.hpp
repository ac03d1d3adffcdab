/*
 * A window shell for tests that records what the core asks of it, with no display. FakeWindow
 * appends each call to `calls` as text and keeps the visible, focused and address state the core
 * reads back. FakeShell keeps every handler the core installs, so a test can fire them as the loop
 * would. It queues background tasks without running them, and runs UI tasks at once under
 * `ui_mutex`. Flags make window creation, menu creation or the system opener fail. `run` only
 * replays start-up: Ready, then setup, then `while_running`.
 */
#pragma once
// A window shell that records every call, so the core's decisions are tested without a display.
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/window_shell.hpp"

namespace omvara::testing {

class FakeWindow final : public Window {
  public:
    std::vector<std::string> calls;  // "show", "navigate <address>", ...
    std::optional<std::string> shown_address;
    // Both start true, so a newly created window counts as shown and in front.
    bool visible = true;
    bool focused = true;
    PngImage icon;
    WindowMenu menu;

    void show() override { record("show", visible = true); }
    void hide() override { record("hide", visible = false); }
    // Only recorded: `visible` stays as it was, so a minimized window still reports itself
    // visible.
    void minimize() override { record("minimize"); }
    void bring_forward() override {
        record("bring_forward", visible = true);
        focused = true;
    }
    void focus() override { record("focus", focused = true); }
    bool is_visible() override { return visible; }
    bool is_focused() override { return focused; }
    std::optional<std::string> address() override { return shown_address; }
    void navigate(const std::string& address) override {
        shown_address = address;
        record("navigate " + address);
    }
    void evaluate(const std::string& script) override { record("evaluate " + script); }
    // Icon and menu are stored for inspection but never added to `calls`.
    void set_icon(PngImage png) override { icon = png; }
    void set_menu(WindowMenu shown) override { menu = std::move(shown); }

  private:
    // The unused bool lets a caller write a state change as an argument, as in record("show",
    // visible = true). The assignment happens before the call is recorded.
    void record(std::string call, bool = true) { calls.push_back(std::move(call)); }
};

class FakeMenuItem final : public MenuItem {
  public:
    explicit FakeMenuItem(MenuEntry entry) : entry(std::move(entry)) {}
    // Updates the entry and also logs the label, so a test can tell the labels set after creation
    // from the creation-time ones.
    void set_label(const std::string& label) override { labels_set.push_back(entry.label = label); }
    void set_enabled(bool enabled) override { entry.enabled = enabled; }
    void set_checked(bool checked) override {
        if (entry.checked) entry.checked = checked;
    }

    MenuEntry entry;
    std::vector<std::string> labels_set;  // every label given after creation
};

class FakeMenu final : public Menu {
  public:
    // One item per entry, separators included and in order, so `items.size()` equals the number of
    // entries given.
    explicit FakeMenu(const std::vector<MenuEntry>& entries) {
        for (const auto& entry : entries) items.push_back(std::make_unique<FakeMenuItem>(entry));
    }
    // Separators never match. The first item whose id matches wins, and nullptr is returned when
    // no item matches.
    MenuItem* item(std::string_view id) override {
        for (auto& item : items)
            if (!item->entry.separator && item->entry.id == id) return item.get();
        return nullptr;
    }

    std::vector<std::unique_ptr<FakeMenuItem>> items;
};

class FakeTray final : public TrayIcon {
  public:
    void set_menu(std::shared_ptr<Menu> shown) override { menu = std::move(shown); }
    void set_tooltip(const std::string& text) override { tooltip = text; }

    std::shared_ptr<Menu> menu;
    std::string tooltip;
};

class FakeShell final : public WindowShell {
  public:
    std::vector<std::string> opened;  // addresses given to the system opener
    std::vector<Notification> notifications;
    // Neither list is ever run by the shell. A test runs them, and for delayed tasks the delay is
    // kept but never waited for.
    std::vector<std::function<void(std::stop_token)>> background_tasks;  // run by the test
    std::vector<std::pair<std::chrono::milliseconds, std::function<void(std::stop_token)>>>
        delayed_background_tasks;  // run by the test, as the time would come
    std::optional<std::filesystem::path> data_folder;
    std::optional<std::filesystem::path> runtime_folder;
    std::optional<std::filesystem::path> config_folder;     // the member's, as XDG_CONFIG_HOME
    std::optional<std::filesystem::path> data_home_folder;  // the member's, as XDG_DATA_HOME
    std::vector<AboutInfo> abouts;                          // every About box asked for
    // Each handler is kept as given, so a test can call it directly where a real loop would.
    std::function<std::string(const ChannelMessage&)> channel_handler;
    std::function<void(const std::string&)> menu_event_handler;
    std::optional<Shortcut> hotkey;
    std::function<void(KeyState)> hotkey_handler;
    std::function<void(HotkeyShortfall)> hotkey_unavailable;
    std::function<void()> setup;
    std::function<void(RunEvent)> run_event_handler;
    std::function<void(const std::string&)> action_handler;
    // Answers for `tray_shown` and `restores_minimized`. Tests flip them to choose between hide,
    // minimize and staying put.
    bool tray_host = true;
    bool minimized_restorable = true;
    // Holds at most one window. Each `create_window` replaces the one before it.
    std::unique_ptr<FakeWindow> window;
    std::optional<WindowEntry> window_entry;
    WindowHooks window_hooks;
    // The "main" tray exists from the start. `find_tray` finds only ids present in this map.
    std::map<std::string, FakeTray, std::less<>> trays{{"main", {}}};
    bool window_creation_fails = false;
    bool menu_creation_fails = false;
    bool opener_fails = false;
    // Recursive, so a UI task that posts another UI task from inside itself locks again on the
    // same thread instead of deadlocking.
    std::recursive_mutex ui_mutex;
    int ui_tasks = 0;
    // Stays empty until `exit` is called. `run` returns it, or 0 when it is empty.
    std::optional<int> exit_code;
    // Each entry is the size of `background_tasks` at the moment `shut_down` was called, before
    // the list is cleared.
    std::vector<size_t> shut_down_calls;  // the background tasks still waiting at each
    std::function<void()> while_running;  // what the test does while the loop would turn

    void set_channel_handler(std::function<std::string(const ChannelMessage&)> handler) override {
        channel_handler = std::move(handler);
    }
    void set_menu_event_handler(std::function<void(const std::string&)> handler) override {
        menu_event_handler = std::move(handler);
    }
    void set_hotkey(const Shortcut& shortcut, std::function<void(KeyState)> handler,
                    std::function<void(HotkeyShortfall)> unavailable) override {
        hotkey = shortcut;
        hotkey_handler = std::move(handler);
        hotkey_unavailable = std::move(unavailable);
    }
    void set_setup(std::function<void()> step) override { setup = std::move(step); }
    void set_run_event_handler(std::function<void(RunEvent)> handler) override {
        run_event_handler = std::move(handler);
    }
    void set_action_handler(std::function<void(const std::string&)> handler) override {
        action_handler = std::move(handler);
    }
    // Runs the loop's start-up (ready, then setup), then `while_running`, and returns.
    int run(const Context&) override {
        if (run_event_handler) run_event_handler(RunEvent::Ready);
        if (setup) setup();
        if (while_running) while_running();
        return exit_code.value_or(0);
    }
    void exit(int code) override { exit_code = code; }
    // The count is recorded before clearing, so a test can tell how many queued tasks were
    // dropped.
    void shut_down() override {
        shut_down_calls.push_back(background_tasks.size());
        background_tasks.clear();
        delayed_background_tasks.clear();
        channel_handler = nullptr;
        menu_event_handler = nullptr;
        hotkey_handler = nullptr;
        setup = nullptr;
        run_event_handler = nullptr;
    }

    Window& create_window(const WindowEntry& entry, WindowHooks hooks) override {
        // Throws before touching anything, so an existing window and its hooks stay as they were.
        if (window_creation_fails) throw std::runtime_error("no display");
        window = std::make_unique<FakeWindow>();
        window->shown_address = "omvara://localhost/" + entry.address;
        window_entry = entry;
        window_hooks = std::move(hooks);
        return *window;
    }
    // Matches only the label of the most recently created window.
    Window* find_window(std::string_view label) override {
        return window && window_entry && label == window_entry->label ? window.get() : nullptr;
    }
    std::shared_ptr<Menu> create_menu(const std::vector<MenuEntry>& entries) override {
        if (menu_creation_fails) throw std::runtime_error("no menu today");
        return std::make_shared<FakeMenu>(entries);
    }
    TrayIcon* find_tray(std::string_view id) override {
        const auto it = trays.find(id);
        return it == trays.end() ? nullptr : &it->second;
    }
    void notify(const Notification& notification) override {
        notifications.push_back(notification);
    }
    bool tray_shown() override { return tray_host; }
    bool restores_minimized() override { return minimized_restorable; }
    // The address is recorded even when the opener fails, so a test can still read what would have
    // been opened. `opener_fails` only changes the result.
    bool open_with_system(const std::string& address) override {
        opened.push_back(address);
        return !opener_fails;
    }
    std::optional<std::filesystem::path> data_dir() override { return data_folder; }
    std::optional<std::filesystem::path> runtime_dir() override { return runtime_folder; }
    std::optional<std::filesystem::path> config_home() override { return config_folder; }
    std::optional<std::filesystem::path> data_home() override { return data_home_folder; }
    void show_about(AboutInfo about) override { abouts.push_back(std::move(about)); }
    // What a task of another thread did is settled before the shell goes.
    ~FakeShell() override { std::lock_guard lock(ui_mutex); }

    // Tasks may come from any thread; a test reads what they did under `ui_mutex`. They run at
    // once, which a real loop would do a moment later.
    void run_on_ui_thread(std::function<void()> task) override {
        // Counts the task and runs it right away on the caller's thread, holding the lock, so a
        // test that takes `ui_mutex` sees finished results.
        std::lock_guard lock(ui_mutex);
        ++ui_tasks;
        task();
    }
    // As an ending app's shell: the task never runs and the wait gives up.
    bool ending = false;
    // While ending, the task is dropped and false is returned; otherwise the task runs at once and
    // true is returned.
    bool run_on_ui_thread_and_wait(std::function<void()> task) override {
        if (ending) return false;
        run_on_ui_thread(std::move(task));
        return true;
    }
    void run_in_background(std::function<void(std::stop_token)> task) override {
        background_tasks.push_back(std::move(task));
    }
    void run_in_background_after(std::chrono::milliseconds delay,
                                 std::function<void(std::stop_token)> task) override {
        delayed_background_tasks.emplace_back(delay, std::move(task));
    }

    // The window menu's own section as shown, for the tests' eyes.
    FakeMenu* window_menu() {
        // Returns the second section only when the menu has exactly two sections, and nullptr
        // otherwise.
        return window && window->menu.sections.size() == 2
                   ? static_cast<FakeMenu*>(window->menu.sections[1].get())
                   : nullptr;
    }

    // The tray's menu as shown, for the tests' eyes.
    FakeMenu* tray_menu() {
        // nullptr when there is no "main" tray or no menu has been set on it.
        return static_cast<FakeMenu*>(find_tray("main") ? trays.at("main").menu.get() : nullptr);
    }
};

}  // namespace omvara::testing
