#pragma once
// The seam between the portable core and a platform backend: what only the platform can do.
// A backend moves bytes and calls its toolkit; every decision stays in the core. Operations that
// cannot fail return nothing; those that can say so in their result or throw std::runtime_error.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/desktop.hpp"
#include "base/do_not_disturb.hpp"
#include "base/shortcut.hpp"

namespace omvara {

class Menu;

// What the window's own menu offers: sections shown one after another, a line between them.
// `on_open` runs on the UI thread each time just before the menu shows, so that what it shows
// may be read afresh.
struct WindowMenu {
    std::vector<std::shared_ptr<Menu>> sections;
    std::function<void()> on_open;
};

class Window {
  public:
    virtual ~Window() = default;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void minimize() = 0;
    // Shown, restored and in front with the keyboard focus, however this desktop grants that.
    virtual void bring_forward() = 0;
    // Asks for the keyboard focus; a minimized window is not restored for it.
    virtual void focus() = 0;
    virtual bool is_visible() = 0;
    virtual bool is_focused() = 0;
    // Nothing when the web view shows no address.
    virtual std::optional<std::string> address() = 0;
    virtual void navigate(const std::string& address) = 0;
    // Runs `script` in the page without waiting for its result.
    virtual void evaluate(const std::string& script) = 0;
    // The icon that the task switcher and the window list show.
    virtual void set_icon(PngImage png) = 0;
    // Offers the menu from the window itself: the tray's items, for desktops that show no tray,
    // and what belongs to the window alone.
    virtual void set_menu(WindowMenu menu) = 0;
};

// What the window loads once its page's process has ended, and after how long.
struct PageRecovery {
    std::chrono::milliseconds delay;
    std::string address;
};

struct WindowHooks {
    std::vector<std::string> all_frames_scripts;  // injected at document start in every frame
    std::vector<std::string> top_frame_scripts;   // injected at document start, top level only
    // The shell's end of the page-command channel: scripts injected at document start in every
    // frame, in a script world of their own that page scripts cannot reach, where a message
    // handler named `channel_handler` takes their calls.
    std::string channel_world;
    std::string channel_handler;
    std::vector<std::string> channel_world_scripts;
    std::function<bool(const std::string& address)> allow_navigation;
    std::function<void(const std::string& address)> on_new_window;  // the request is always denied
    std::function<void(Window&)> on_close_requested;                // the close is always cancelled
    std::function<void()> on_quit_shortcut;  // the platform's quit keys, pressed in the window
    // The page at `address` (empty when the window had none) lost its process at `now`.
    std::function<PageRecovery(const std::string& address,
                               std::chrono::steady_clock::time_point now)>
        on_page_crashed;
};

// A page command as the channel carried it: the text that the shell's own script posted from the
// calling frame's channel world (see `answer_channel_message`).
struct ChannelMessage {
    std::string window_label;  // of the calling web view; empty when it is none of ours
    std::string text;
};

// The answer to a request of the built-in pages' scheme.
struct SchemeResponse {
    int status;
    std::string media_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

struct MenuEntry {
    std::string id;  // what menu events carry; empty for a separator
    std::string label;
    bool enabled = true;
    bool separator = false;
    std::optional<bool> checked = std::nullopt;  // a check item's state; nothing for a plain item
};

// A menu item whose label or state may change after the menu is shown; used on the UI thread.
class MenuItem {
  public:
    virtual ~MenuItem() = default;
    virtual void set_label(const std::string& label) = 0;
    virtual void set_enabled(bool enabled) = 0;
    // For a check item; a plain item ignores it.
    virtual void set_checked(bool checked) = 0;
};

class Menu {
  public:
    virtual ~Menu() = default;
    // Nothing for an id the menu does not hold.
    virtual MenuItem* item(std::string_view id) = 0;
};

class TrayIcon {
  public:
    virtual ~TrayIcon() = default;
    virtual void set_menu(std::shared_ptr<Menu> menu) = 0;
    virtual void set_tooltip(const std::string& text) = 0;
};

struct Notification {
    std::string title;
    std::string body;
};

// What the app's About box shows. `report_problem` runs on the UI thread when the member asks to
// report a problem.
struct AboutInfo {
    std::string product_name;
    std::string version;
    std::string summary;
    std::string site;
    std::string copyright;
    std::function<void()> report_problem;
};

enum class KeyState { Pressed, Released };

// Why the desktop gives the app no working hotkey. NotGranted: it offers no way to (no key grab,
// no portal, or the portal refused). NotAssigned: the portal took the shortcut but assigned it no
// key; the shell keeps listening, so a key the member assigns in the desktop's settings works.
enum class HotkeyShortfall { NotGranted, NotAssigned };

// TrayGone: the desktop stopped showing tray icons while the app runs.
enum class RunEvent { Ready, Reopen, ExitRequested, Exit, TrayGone };

// A run that ends with this code asks the entry point to start the installed binary anew, in
// place of this process: an update has replaced it.
inline constexpr int kRestartExitCode = 75;

class WindowShell {
  public:
    virtual ~WindowShell() = default;

    // Registration on the application builder, before `run`. Built-in pages are answered with
    // `answer_local_request`; channel messages with the handler, one at a time, on a thread of
    // the channel's own, and its answer goes back to the calling frame's channel world.
    virtual void set_channel_handler(std::function<std::string(const ChannelMessage&)> handler) = 0;
    virtual void set_menu_event_handler(std::function<void(const std::string& id)> handler) = 0;
    // Grabbed system-wide once, while the application is built, before any window shows;
    // `on_unavailable` runs at most once, on the UI thread, when the desktop gives no working key.
    virtual void set_hotkey(const Shortcut& shortcut, std::function<void(KeyState)> handler,
                            std::function<void(HotkeyShortfall)> on_unavailable) = 0;
    virtual void set_setup(std::function<void()> setup) = 0;
    virtual void set_run_event_handler(std::function<void(RunEvent)> handler) = 0;
    // Desktop actions (`app/desktop_actions.hpp`) asked of this app, on the UI thread: its own
    // start's, after the setup step, and every later start's.
    virtual void set_action_handler(std::function<void(const std::string& action)> handler) = 0;

    // Builds the application from the context (its tray icons among it) and runs the loop;
    // returns the exit code.
    virtual int run(const Context& ctx) = 0;
    // Ends the run loop; `run` then returns `code`. Callable from any thread.
    virtual void exit(int code) = 0;
    // After `run`, on its thread: stops everything of the shell that could still call a handler
    // (the loop's sources, the page-command thread, background work, which is asked to stop and
    // joined) and lets go of the handlers and the windows. Whatever the handlers use may go after.
    virtual void shut_down() = 0;

    virtual Window& create_window(const WindowEntry& entry, WindowHooks hooks) = 0;
    virtual Window* find_window(std::string_view label) = 0;
    virtual std::shared_ptr<Menu> create_menu(const std::vector<MenuEntry>& entries) = 0;
    virtual TrayIcon* find_tray(std::string_view id) = 0;
    // Whether the desktop shows tray icons now; it may change while the app runs.
    virtual bool tray_shown() = 0;
    // Whether the desktop offers the member a way back to a minimized window (a task bar, a dock,
    // window activation); where it offers none, a minimized window is lost to them.
    virtual bool restores_minimized() = 0;
    // Shown at once; the outcome is the notification service's.
    virtual void notify(const Notification& notification) = 0;
    // Hands an address to the operating system's default handler; false when none took it.
    virtual bool open_with_system(const std::string& address) = 0;
    virtual std::optional<std::filesystem::path> data_dir() = 0;
    // The member's own configuration and data folders, which the desktop reads too (the
    // autostart and launcher entries, icons); nothing when the platform has none.
    virtual std::optional<std::filesystem::path> config_home() = 0;
    virtual std::optional<std::filesystem::path> data_home() = 0;
    // Shows the About box over the main window; one that is open already comes forward.
    virtual void show_about(AboutInfo about) = 0;
    // The Do Not Disturb switch of `desktop`, used from the Focus Shield's thread only; nothing
    // where the platform cannot reach one. `app_id` names the app to the desktop.
    virtual std::unique_ptr<DoNotDisturb> do_not_disturb(Desktop /*desktop*/,
                                                         const std::string& /*app_id*/) {
        return nullptr;
    }
    // The app's folder in the member's runtime folder, which only they may enter (it need not
    // exist yet).
    virtual std::optional<std::filesystem::path> runtime_dir() = 0;
    // Queues `task` for the user-interface thread and returns at once; it never runs on the
    // caller's thread. A task still queued when the loop ends is destroyed without running.
    virtual void run_on_ui_thread(std::function<void()> task) = 0;
    // From a thread other than the user-interface thread: queues `task` there and waits until it
    // has run (true). Once the app begins to end the wait returns false at once, and a task given
    // up on never runs, so it may refer to the caller's locals.
    virtual bool run_on_ui_thread_and_wait(std::function<void()> task) = 0;
    // Runs `task` away from the user-interface thread, one task after another, without waiting.
    // Its token is stopped when the app ends, and the task should then return within a second.
    virtual void run_in_background(std::function<void(std::stop_token)> task) = 0;
    // Like `run_in_background`, once `delay` has passed; a task still waiting when the app ends
    // is destroyed without running.
    virtual void run_in_background_after(std::chrono::milliseconds delay,
                                         std::function<void(std::stop_token)> task) = 0;
};

}  // namespace omvara
