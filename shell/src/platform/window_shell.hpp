#pragma once
// The seam between the portable core and a platform backend: what only the platform can do.
// Window operations report success as a bool; the core decides which failures matter.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../lib/context.hpp"

namespace omvara {

class Window {
  public:
    virtual ~Window() = default;
    virtual bool show() = 0;
    virtual bool hide() = 0;
    virtual bool unminimize() = 0;
    virtual bool focus() = 0;
    virtual bool is_visible() = 0;
    virtual bool is_focused() = 0;
    virtual std::optional<std::string> address() = 0;
    virtual bool navigate(const std::string& address) = 0;
    virtual bool evaluate(const std::string& script) = 0;
};

struct WindowHooks {
    std::vector<std::string> all_frames_scripts;  // injected at document start in every frame
    std::vector<std::string> top_frame_scripts;   // injected at document start, top level only
    std::function<bool(const std::string& address)> allow_navigation;
    std::function<void(const std::string& address)> on_new_window;  // the request is always denied
    std::function<void(Window&)> on_close_requested;                // the close is always cancelled
};

// A page command as the engine delivered it.
struct CommandCall {
    std::string window_label;
    std::string origin;  // of the calling frame, as the engine reports it
    std::string command;
    std::string args_json;
};

struct CommandReply {
    bool ok;
    std::string json;   // the result when ok
    std::string error;  // the plain error string otherwise
};

enum class Facility { Opener, Notifications, Updater, LoginItem, Hotkey };

enum class RunEvent { Ready, Reopen, ExitRequested, Exit };

class WindowShell {
  public:
    virtual ~WindowShell() = default;

    // Registration on the application builder, before `run`.
    virtual void register_facility(Facility facility) = 0;
    virtual void set_command_handler(std::function<CommandReply(const CommandCall&)> handler) = 0;
    virtual void set_setup(std::function<void()> setup) = 0;
    virtual void set_run_event_handler(std::function<void(RunEvent)> handler) = 0;

    // Builds the application from the context and runs the loop; returns the exit code.
    virtual int run(const Context& ctx) = 0;
    virtual void exit(int code) = 0;

    // Creation throws a std::runtime_error describing the failure.
    virtual Window& create_window(const WindowEntry& entry, WindowHooks hooks) = 0;
    virtual Window* find_window(std::string_view label) = 0;
    virtual bool open_with_system(const std::string& address) = 0;
    virtual std::optional<std::filesystem::path> data_dir() = 0;
    // Runs `task` on the user-interface thread and waits for it.
    virtual void run_on_ui_thread(const std::function<void()>& task) = 0;
};

}  // namespace omvara
