#include "platform/gtk/gtk_shell.hpp"

#include <glib-unix.h>

#include <csignal>
#include <iostream>
#include <mutex>

#include "base/fatal_error.hpp"
#include "platform/gtk/desktop_notifications.hpp"
#include "platform/gtk/desktop_quiet.hpp"
#include "platform/gtk/dmabuf_quirk.hpp"
#include "platform/gtk/instance_folder_linux.hpp"
#include "platform/gtk/minimized_way_back.hpp"
#include "platform/gtk/scheme_requests.hpp"
#include "platform/gtk/ui_thread.hpp"
#include "platform/gtk/web_storage.hpp"
#include "window/assets.hpp"

namespace omvara {

namespace {

// Notification bubbles show the image at 32 to 48 px; 64 stays sharp on scaled screens.
constexpr int kNotificationIconSize = 64;
// A watcher answers within milliseconds; one that hangs does not hold the start for long.
constexpr int kTrayHostAnswerMs = 1000;

std::filesystem::path user_folder(const char* base, const Context& ctx) {
    return std::filesystem::path(base) / ctx.identity.identifier;
}

// A start that cannot go on says why and ends through `run`, so that the normal end follows.
int fail_start(const std::string& message) {
    std::cerr << message << std::endl;
    return 1;
}

// The token a launcher gives a start, so that the window it brings forward may take the focus.
std::string activation_token() {
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
        if (const char* token = g_getenv(name); token && *token) return token;
    return {};
}

// The desktop matches windows to their launcher entry by these names.
void name_the_program(const Context& ctx) {
    static std::once_flag named;  // GLib and GDK take the names once per process
    std::call_once(named, [&] {
        g_set_prgname(ctx.identity.identifier.c_str());
        g_set_application_name(ctx.identity.product_name.c_str());
    });
}

}  // namespace

GtkShell::GtkShell(NetworkSetup network_setup) : network_setup_(std::move(network_setup)) {
    claim_ui_thread();
}

GtkShell::~GtkShell() {
    shut_down();
}

// The order matters: first whatever can still call a handler stops (signals, the hand-over
// socket, the hotkey, the two threads), then the tasks no loop will run go unrun, then the
// windows and the handlers, which may hold the app. A thread waiting on the UI thread is let go
// before it is joined: the loop that would answer it has ended.
void GtkShell::shut_down() {
    OMVARA_ASSERT_UI_THREAD();
    for (const unsigned source : signal_sources_) g_source_remove(source);
    signal_sources_.clear();
    notifications_.reset();
    instance_.reset();
    hotkey_grab_.reset();
    hotkey_portal_.reset();
    ending_.request_stop();
    if (commands_) commands_->stop();
    if (background_) background_->stop();
    ui_queue_.close();
    trays_.clear();
    tray_host_.reset();
    about_.reset();
    window_.reset();
    channel_handler_ = nullptr;
    menu_event_ = nullptr;
    hotkey_.reset();
    setup_ = nullptr;
    run_event_ = nullptr;
    action_ = nullptr;
}

void GtkShell::set_channel_handler(std::function<std::string(const ChannelMessage&)> handler) {
    channel_handler_ = std::move(handler);
}

void GtkShell::set_menu_event_handler(std::function<void(const std::string& id)> handler) {
    menu_event_ = std::move(handler);
}

void GtkShell::set_hotkey(const Shortcut& shortcut, std::function<void(KeyState)> handler,
                          std::function<void(HotkeyShortfall)> on_unavailable) {
    hotkey_ = Hotkey{shortcut, std::move(handler), std::move(on_unavailable)};
}

void GtkShell::set_setup(std::function<void()> setup) {
    setup_ = std::move(setup);
}

void GtkShell::set_run_event_handler(std::function<void(RunEvent)> handler) {
    run_event_ = std::move(handler);
}

void GtkShell::set_action_handler(std::function<void(const std::string& action)> handler) {
    action_ = std::move(handler);
}

void GtkShell::launch_with(std::string action, bool start_if_none) {
    launch_action_ = std::move(action);
    start_if_none_ = start_if_none;
}

void GtkShell::build(const Context& ctx) {
    ctx_ = &ctx;
    avoid_blank_windows();
    name_the_program(ctx);
    if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display");
    // After GTK's start, which derives the class from the program's name.
    gdk_set_program_class(ctx.identity.product_name.c_str());

    auto manager = private_website_data(user_folder(g_get_user_data_dir(), ctx) / "webkit",
                                        user_folder(g_get_user_cache_dir(), ctx) / "webkit");
    web_context_ = GObjectPtr<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(manager.get()));

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, ctx.local_scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ctx.local_scheme.c_str());
    webkit_web_context_register_uri_scheme(web_context_.get(), ctx.local_scheme.c_str(),
                                           on_local_request, this, nullptr);
    if (network_setup_) network_setup_(web_context_.get(), manager.get());

    auto bus =
        GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    tray_host_ = std::make_unique<TrayHostWatch>(bus.get(), [this] {
        if (run_event_) run_event_(RunEvent::TrayGone);
    });
    // Without a session bus no desktop could show a tray icon.
    if (bus) make_trays(bus.get(), ctx);
    std::vector<PngImage> icons = {ctx.window_icon};
    icons.insert(icons.end(), ctx.icon_sizes.begin(), ctx.icon_sizes.end());
    notifications_ = std::make_unique<DesktopNotifications>(
        NotificationSender{ctx.identity.product_name, ctx.identity.identifier,
                           square_pixels(icons, kNotificationIconSize)},
        [this](const std::string& token) { on_later_start({}, token); });
    grab_hotkey();
    commands_ = std::make_unique<WorkerThread>("page-commands");
    background_ = std::make_unique<WorkerThread>("background");
}

// A click on a tray icon is a later start that asks for nothing but the window.
void GtkShell::make_trays(GDBusConnection* bus, const Context& ctx) {
    const TrayActions actions{.on_activate = [this] { on_later_start({}, {}); },
                              .on_activation_token =
                                  [this](const std::string& token) {
                                      if (window_) window_->set_activation_token(token);
                                  }};
    for (const auto& entry : ctx.tray_icons)
        trays_.try_emplace(entry.id, std::make_unique<StatusNotifierItem>(
                                         bus, entry, ctx.identity.identifier, actions));
}

// Grabbed once. In a Wayland session only the desktop portal, even for GDK on Xwayland, whose
// X11 grab would see X11 clients alone; elsewhere an X11 key grab, then the portal (for a key
// another X11 client holds). A desktop that offers neither leaves the app without the hotkey,
// never without the app, and the member is told what to bind instead.
void GtkShell::grab_hotkey() {
    if (!hotkey_) return;
    const bool wayland_session = (g_getenv("WAYLAND_DISPLAY") && *g_getenv("WAYLAND_DISPLAY")) ||
                                 g_strcmp0(g_getenv("XDG_SESSION_TYPE"), "wayland") == 0;
    if (!wayland_session) {
        auto grab = std::make_unique<X11Hotkey>();
        if (grab->grab(hotkey_->shortcut, hotkey_->handler)) {
            hotkey_grab_ = std::move(grab);
            return;
        }
    }
    auto bus =
        GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    hotkey_portal_ = std::make_unique<PortalHotkey>();
    hotkey_portal_->bind(bus.get(), ctx_->identity.identifier, hotkey_->shortcut,
                         {.on_key = hotkey_->handler,
                          .on_activation_token =
                              [this](const std::string& token) {
                                  if (window_) window_->set_activation_token(token);
                              },
                          .on_failure =
                              [this](HotkeyShortfall why) {
                                  if (hotkey_->on_unavailable) hotkey_->on_unavailable(why);
                              }});
}

// A request to end the app from the system or the terminal is a Quit, taken on the loop.
void GtkShell::quit_on_signals() {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        signal_sources_.push_back(g_unix_signal_add(
            signal,
            [](gpointer self) -> gboolean {
                static_cast<GtkShell*>(self)->exit(0);
                return G_SOURCE_CONTINUE;
            },
            this));
}

int GtkShell::run(const Context& ctx) {
    quit_on_signals();
    const std::string token = activation_token();
    // A name another user holds, or a folder that is not the member's, never stops a start.
    if (auto folder = instance_folder(g_getenv("XDG_RUNTIME_DIR"), g_get_user_cache_dir(),
                                      ctx.identity.identifier, std::cerr))
        instance_ = std::make_unique<SingleInstance>(
            std::move(*folder), user_folder(g_get_user_data_dir(), ctx).string());
    if (instance_ && instance_->hand_over(launch_action_, token)) return 0;
    if (!start_if_none_) return 0;
    const auto start = instance_ ? instance_->claim_or_hand_over(
                                       launch_action_, token,
                                       [this](const std::string& action, const std::string& token) {
                                           on_later_start(action, token);
                                       })
                                 : SingleInstance::Start::Alone;
    if (start == SingleInstance::Start::HandedOver) return 0;
    if (start == SingleInstance::Start::Alone)
        std::cerr << "omvara: no instance channel could be opened; later starts will not reach "
                     "this one"
                  << std::endl;
    try {
        build(ctx);
    } catch (const std::exception& e) {
        return fail_start(std::string("error while building Omvara: ") + e.what());
    }
    g_idle_add_once(
        [](gpointer self) {
            auto* shell = static_cast<GtkShell*>(self);
            if (shell->run_event_) shell->run_event_(RunEvent::Ready);
            try {
                if (shell->setup_) shell->setup_();
                if (!shell->launch_action_.empty() && shell->action_)
                    shell->action_(shell->launch_action_);
            } catch (const FatalError& e) {
                shell->end_loop(fail_start(e.what()));
            } catch (const std::exception& e) {
                shell->end_loop(
                    fail_start(std::string("error while setting up Omvara: ") + e.what()));
            }
        },
        this);
    gtk_main();
    if (run_event_) run_event_(RunEvent::Exit);
    return exit_code_;
}

void GtkShell::on_later_start(const std::string& action, const std::string& activation_token) {
    if (window_) window_->set_activation_token(activation_token);
    if (action.empty()) {
        if (run_event_) run_event_(RunEvent::Reopen);
    } else if (action_) {
        action_(action);
    }
}

void GtkShell::exit(int code) {
    ui_queue_.post([this, code] {
        if (run_event_) run_event_(RunEvent::ExitRequested);
        end_loop(code);
    });
}

void GtkShell::end_loop(int code) {
    exit_code_ = code;
    gtk_main_quit();
}

Window& GtkShell::create_window(const WindowEntry& entry, WindowHooks hooks) {
    if (!web_context_) throw std::runtime_error("the application is not built");
    if (window_) throw std::runtime_error("a window labelled `" + entry.label + "` already exists");
    const std::string signal = "script-message-with-reply-received::" + hooks.channel_handler;
    window_ = std::make_unique<GtkMainWindow>(web_context_.get(), entry, std::move(hooks),
                                              ctx_->local_origin + "/" + entry.address);
    window_label_ = entry.label;
    g_signal_connect(webkit_web_view_get_user_content_manager(window_->web_view()), signal.c_str(),
                     G_CALLBACK(on_channel_message), this);
    return *window_;
}

Window* GtkShell::find_window(std::string_view label) {
    return window_ && label == window_label_ ? window_.get() : nullptr;
}

std::shared_ptr<Menu> GtkShell::create_menu(const std::vector<MenuEntry>& entries) {
    return std::make_shared<MenuModel>(entries, [this](const std::string& id) {
        if (menu_event_) menu_event_(id);
    });
}

TrayIcon* GtkShell::find_tray(std::string_view id) {
    const auto it = trays_.find(id);
    return it == trays_.end() ? nullptr : it->second.get();
}

void GtkShell::notify(const Notification& notification) {
    if (notifications_) notifications_->send(notification);
}

// Asked first at start, the answer may not have come yet: a start in the background waits for it,
// briefly, rather than take a tray for absent; every other start asks long after it came.
bool GtkShell::tray_shown() {
    if (!tray_host_) return false;
    tray_host_->await_first_answer(kTrayHostAnswerMs);
    return tray_host_->present();
}

bool GtkShell::restores_minimized() {
    OMVARA_ASSERT_UI_THREAD();
    if (!restores_minimized_)
        restores_minimized_ = desktop_restores_minimized(gdk_display_get_default());
    return *restores_minimized_;
}

bool GtkShell::open_with_system(const std::string& address) {
    OMVARA_ASSERT_UI_THREAD();
    return g_app_info_launch_default_for_uri(address.c_str(), nullptr, nullptr);
}

std::optional<std::filesystem::path> GtkShell::data_dir() {
    const char* base = g_get_user_data_dir();
    if (!ctx_ || !base || !*base) return std::nullopt;
    return user_folder(base, *ctx_);
}

std::unique_ptr<DoNotDisturb> GtkShell::do_not_disturb(Desktop desktop, const std::string& app_id) {
    return desktop_do_not_disturb(desktop, app_id);
}

// GLib falls back to ~/.config and ~/.local/share where the variables are unset, as the
// desktop's own readers do.
std::optional<std::filesystem::path> GtkShell::config_home() {
    const char* base = g_get_user_config_dir();
    if (!base || !*base) return std::nullopt;
    return std::filesystem::path(base);
}

std::optional<std::filesystem::path> GtkShell::data_home() {
    const char* base = g_get_user_data_dir();
    if (!base || !*base) return std::nullopt;
    return std::filesystem::path(base);
}

void GtkShell::show_about(AboutInfo about) {
    OMVARA_ASSERT_UI_THREAD();
    if (about_ && about_->open()) return about_->present();
    const PngImage logo = ctx_ && !ctx_->icon_sizes.empty() ? ctx_->icon_sizes.back() : PngImage{};
    about_ = std::make_unique<AboutDialog>(std::move(about), logo,
                                           window_ ? window_->gtk_window() : nullptr);
}

std::optional<std::filesystem::path> GtkShell::runtime_dir() {
    const char* base = g_get_user_runtime_dir();
    if (!ctx_ || !base || !*base) return std::nullopt;
    return user_folder(base, *ctx_);
}

void GtkShell::run_on_ui_thread(std::function<void()> task) {
    ui_queue_.post(std::move(task));
}

bool GtkShell::run_on_ui_thread_and_wait(std::function<void()> task) {
    assert(!on_ui_thread() && "a wait on the UI thread from the UI thread never ends");
    return ui_queue_.post_and_wait(std::move(task), ending_.get_token());
}

void GtkShell::run_in_background(std::function<void(std::stop_token)> task) {
    background_->post(std::move(task));
}

void GtkShell::run_in_background_after(std::chrono::milliseconds delay,
                                       std::function<void(std::stop_token)> task) {
    // The loop keeps the time; the work itself stays off its thread.
    ui_queue_.post_after(
        delay, [this, task = std::move(task)]() mutable { background_->post(std::move(task)); });
}

void GtkShell::on_local_request(WebKitURISchemeRequest* request, gpointer self) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    finish_scheme_request(
        request, answer_local_request(*static_cast<GtkShell*>(self)->ctx_, path ? path : ""));
}

gboolean GtkShell::on_channel_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
    ChannelMessage message{shell->window_label_, text ? text.get() : ""};
    auto context = GObjectPtr<JSCContext>::share(jsc_value_get_context(value));
    std::shared_ptr<WebKitScriptMessageReply> held(webkit_script_message_reply_ref(reply),
                                                   webkit_script_message_reply_unref);
    shell->commands_->post([shell, held = std::move(held), context = std::move(context),
                            message = std::move(message)](std::stop_token) mutable {
        // The answer, and the references to the page's objects, are settled on the UI thread,
        // where they were made; the job keeps none of them.
        auto answer_with = [&](std::string answer) {
            shell->run_on_ui_thread(
                [held = std::move(held), context = std::move(context), answer = std::move(answer)] {
                    auto value = GObjectPtr<JSCValue>::adopt(
                        jsc_value_new_string(context.get(), answer.c_str()));
                    webkit_script_message_reply_return_value(held.get(), value.get());
                });
        };
        if (!shell->channel_handler_) return answer_with(R"({"error":"the shell did not answer"})");
        std::string answer;
        try {
            answer = shell->channel_handler_(message);
        } catch (...) {
            // The page hears of it; the worker tells the standard error.
            answer_with(R"({"error":"the shell failed inside"})");
            throw;
        }
        answer_with(std::move(answer));
    });
    return TRUE;
}

}  // namespace omvara
