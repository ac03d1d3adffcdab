#pragma once
// A window shell that records every call, so the core's decisions are tested without a display.
#include <memory>
#include <string>
#include <vector>

#include "window_shell.hpp"

namespace omvara::testing {

class FakeWindow final : public Window {
  public:
    std::vector<std::string> calls;  // "show", "navigate <address>", ...
    std::optional<std::string> shown_address;
    bool visible = true;
    bool focused = true;
    bool operations_fail = false;

    bool show() override { return record("show", visible = true); }
    bool hide() override { return record("hide", !(visible = false)); }
    bool unminimize() override { return record("unminimize", true); }
    bool focus() override { return record("focus", focused = true); }
    bool is_visible() override { return visible; }
    bool is_focused() override { return focused; }
    std::optional<std::string> address() override { return shown_address; }
    bool navigate(const std::string& address) override {
        if (!operations_fail) shown_address = address;
        return record("navigate " + address, true);
    }
    bool evaluate(const std::string& script) override { return record("evaluate " + script, true); }

  private:
    bool record(std::string call, bool) {
        calls.push_back(std::move(call));
        return !operations_fail;
    }
};

class FakeShell final : public WindowShell {
  public:
    std::vector<Facility> facilities;
    std::vector<std::string> opened;  // addresses given to the system opener
    std::optional<std::filesystem::path> data_folder;
    std::function<CommandReply(const CommandCall&)> command_handler;
    std::function<void()> setup;
    std::function<void(RunEvent)> run_event_handler;
    std::unique_ptr<FakeWindow> window;
    std::optional<WindowEntry> window_entry;
    WindowHooks window_hooks;
    bool window_creation_fails = false;
    bool opener_fails = false;
    int ui_tasks = 0;
    std::optional<int> exit_code;

    void register_facility(Facility facility) override { facilities.push_back(facility); }
    void set_command_handler(std::function<CommandReply(const CommandCall&)> handler) override {
        command_handler = std::move(handler);
    }
    void set_setup(std::function<void()> step) override { setup = std::move(step); }
    void set_run_event_handler(std::function<void(RunEvent)> handler) override {
        run_event_handler = std::move(handler);
    }
    // Runs the loop's start-up (ready, then setup) and returns at once.
    int run(const Context&) override {
        if (run_event_handler) run_event_handler(RunEvent::Ready);
        if (setup) setup();
        return exit_code.value_or(0);
    }
    void exit(int code) override { exit_code = code; }

    Window& create_window(const WindowEntry& entry, WindowHooks hooks) override {
        if (window_creation_fails) throw std::runtime_error("no display");
        window = std::make_unique<FakeWindow>();
        window->shown_address = "omvara://localhost/" + entry.address;
        window_entry = entry;
        window_hooks = std::move(hooks);
        return *window;
    }
    Window* find_window(std::string_view label) override {
        return window && window_entry && label == window_entry->label ? window.get() : nullptr;
    }
    bool open_with_system(const std::string& address) override {
        opened.push_back(address);
        return !opener_fails;
    }
    std::optional<std::filesystem::path> data_dir() override { return data_folder; }
    void run_on_ui_thread(const std::function<void()>& task) override {
        ++ui_tasks;
        task();
    }
};

}  // namespace omvara::testing
