#include "platform/gtk/gtk_window.hpp"

#include <gdk/gdkwayland.h>

#include "platform/gtk/png_pixbuf.hpp"
#include "platform/gtk/ui_thread.hpp"
#include "platform/gtk/x11_focus.hpp"
#include "window/window_fit.hpp"

namespace omvara {

namespace {

bool is_web_address(const std::string& uri) {
    return g_str_has_prefix(uri.c_str(), "http:") || g_str_has_prefix(uri.c_str(), "https:");
}

WebKitUserContentManager* content_manager(const WindowHooks& hooks) {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    auto add = [manager](const std::string& source, WebKitUserContentInjectedFrames frames,
                         const char* world) {
        constexpr auto start = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
        WebKitUserScript* script =
            world ? webkit_user_script_new_for_world(source.c_str(), frames, start, world, nullptr,
                                                     nullptr)
                  : webkit_user_script_new(source.c_str(), frames, start, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);
    };
    for (const auto& source : hooks.all_frames_scripts)
        add(source, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr);
    for (const auto& source : hooks.top_frame_scripts)
        add(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, nullptr);
    if (!hooks.channel_handler.empty()) {
        webkit_user_content_manager_register_script_message_handler_with_reply(
            manager, hooks.channel_handler.c_str(), hooks.channel_world.c_str());
        for (const auto& source : hooks.channel_world_scripts)
            add(source, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, hooks.channel_world.c_str());
    }
    return manager;
}

GdkRGBA rgba(Rgb colour) {
    return {colour.r / 255.0, colour.g / 255.0, colour.b / 255.0, 1.0};
}

// The nearest GTK form of an overlay title bar: a header bar drawn in the page's own colour,
// with the window buttons and no title text.
GtkWidget* title_bar(const WindowEntry& entry) {
    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    if (entry.hidden_title)
        gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar), gtk_label_new(nullptr));
    auto css = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    const std::string rule = "headerbar { background: rgb(" + std::to_string(entry.background.r) +
                             "," + std::to_string(entry.background.g) + "," +
                             std::to_string(entry.background.b) +
                             "); border: none; box-shadow: none; }";
    gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(bar), GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    return bar;
}

// The room the whole window may take on the monitor it will most likely open on: the work area
// where the platform keeps one, and nothing when no monitor is known yet.
Size screen_room(GdkDisplay* display) {
    // On Wayland the outputs and their sizes come in events of their own, which a busy start may
    // not have read yet; one round trip reads them.
    gdk_display_sync(display);
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    GdkRectangle area{};
    if (monitor) gdk_monitor_get_workarea(monitor, &area);
    return {area.width, area.height};
}

// GDK 3 on Wayland has no work area: it gives the whole output, so room is left for a top bar or
// a panel (compositors place a window by its frame, so the shadows may lie over a side dock).
// Elsewhere the work area has left it already.
Size panel_room(GdkDisplay* display) {
    constexpr Size kPanels{0, 64};
    return GDK_IS_WAYLAND_DISPLAY(display) ? kPanels : Size{};
}

// What the window adds around a page of `page` size on this desktop: the title bar, and the
// borders and shadows of client-side decorations. GTK sizes the realized window's surface with
// all of them around the size it is asked for.
Size decorations(GtkWindow* window, Size page) {
    gtk_window_set_default_size(window, page.width, page.height);
    gtk_widget_realize(GTK_WIDGET(window));
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    return {gdk_window_get_width(surface) - width, gdk_window_get_height(surface) - height};
}

// The event that opens a menu: the click's own, or, for a click that has none (one made through
// accessibility), a key press as the keyboard would give, with the device the menu takes its
// input from.
GdkEvent* menu_trigger(GtkWidget* button) {
    if (GdkEvent* event = gtk_get_current_event()) return event;
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(button)));
    event->key.time = GDK_CURRENT_TIME;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(button));
    if (GdkDevice* keyboard = seat ? gdk_seat_get_keyboard(seat) : nullptr)
        gdk_event_set_device(event, keyboard);
    return event;
}

// The header bar's menu button. A GtkMenuButton opens its menu with the current event only, and
// GTK warns when a click through accessibility comes without one.
GtkWidget* menu_button(GtkMenu* menu) {
    GtkWidget* button = gtk_button_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(button, "Menu");
    atk_object_set_name(gtk_widget_get_accessible(button), "Menu");
    gtk_menu_attach_to_widget(menu, button, nullptr);
    return button;
}

WindowFit fit(GtkWindow* window, const WindowEntry& entry) {
    const Size wanted{entry.width, entry.height};
    const Size minimum{entry.min_width, entry.min_height};
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return {wanted, minimum};
    return fit_window(wanted, minimum, screen_room(display), panel_room(display),
                      decorations(window, wanted));
}

}  // namespace

GtkMainWindow::GtkMainWindow(WebKitWebContext* context, const WindowEntry& entry, WindowHooks hooks,
                             const std::string& start_address)
    // GTK keeps its own reference to a toplevel until it is destroyed; this one is ours.
    : window_(GObjectPtr<GtkWidget>::share(gtk_window_new(GTK_WINDOW_TOPLEVEL))),
      hooks_(std::move(hooks)) {
    if (entry.dark_theme)
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE,
                     nullptr);

    GtkWindow* window = gtk_window();
    gtk_window_set_title(window, entry.title.c_str());
    // The header bar shows no title, so assistive technologies are told the name outright.
    atk_object_set_name(gtk_widget_get_accessible(window_.get()), entry.title.c_str());
    if (entry.overlay_title_bar) {
        title_bar_ = title_bar(entry);
        gtk_widget_show_all(title_bar_);  // a hidden title bar would not count among decorations
        gtk_window_set_titlebar(window, title_bar_);
    }
    const WindowFit fitted = fit(window, entry);
    gtk_window_set_default_size(window, fitted.size.width, fitted.size.height);
    if (entry.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);

    auto manager = GObjectPtr<WebKitUserContentManager>::adopt(content_manager(hooks_));
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                         "user-content-manager", manager.get(), nullptr));
    // The minimum is the page's: the title bar comes on top of it.
    gtk_widget_set_size_request(GTK_WIDGET(view_), fitted.minimum.width, fitted.minimum.height);
    const GdkRGBA background = rgba(entry.background);
    webkit_web_view_set_background_color(view_, &background);
    gtk_container_add(GTK_CONTAINER(window_.get()), GTK_WIDGET(view_));

    g_signal_connect(window_.get(), "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_.get(), "key-press-event", G_CALLBACK(on_key_press), this);
    g_signal_connect(window_.get(), "focus-in-event",
                     G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) {
                         gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
                         return FALSE;
                     }),
                     nullptr);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

    webkit_web_view_load_uri(view_, start_address.c_str());
    gtk_widget_show_all(window_.get());
    gtk_window_present(window);
}

GtkMainWindow::~GtkMainWindow() {
    if (recovery_) g_source_remove(recovery_);
    g_signal_handlers_disconnect_by_data(window_.get(), this);
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(window_.get());
}

gboolean GtkMainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<GtkMainWindow*>(self);
    if (window->hooks_.on_close_requested) window->hooks_.on_close_requested(*window);
    return TRUE;  // the close itself never happens
}

// WebKitGTK asks the same question for the page and for its frames, and does not say which.
// Links, forms, reloads and history moves are the member's own navigations and are decided at
// once. A web address loaded by a script, a redirect or a frame is decided at its response, where
// the engine tells the page from its frames: frames load in place, the page follows the policy.
gboolean GtkMainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer self) {
    auto* window = static_cast<GtkMainWindow*>(self);
    auto allowed = [window](const std::string& uri) {
        return window->hooks_.allow_navigation && window->hooks_.allow_navigation(uri);
    };
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
        const std::string uri =
            webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        if (allowed(uri)) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri =
        webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        if (window->hooks_.on_new_window) window->hooks_.on_new_window(uri);
        webkit_policy_decision_ignore(decision);
    } else if (webkit_navigation_action_get_navigation_type(action) ==
                   WEBKIT_NAVIGATION_TYPE_OTHER &&
               is_web_address(uri)) {
        webkit_policy_decision_use(decision);
    } else if (allowed(uri)) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

// An address refused at its response keeps the page the window shows, without an error page.
// So does one that never answered (a host that does not resolve): the policy decides it here,
// handing a refused address to the system like any other.
gboolean GtkMainWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                       gpointer self) {
    if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
        return TRUE;
    auto* window = static_cast<GtkMainWindow*>(self);
    return uri && window->hooks_.allow_navigation && !window->hooks_.allow_navigation(uri);
}

// A page whose process ended would leave the window empty for the rest of the run.
void GtkMainWindow::on_web_process_terminated(WebKitWebView* view,
                                              WebKitWebProcessTerminationReason, gpointer self) {
    auto* window = static_cast<GtkMainWindow*>(self);
    if (!window->hooks_.on_page_crashed) return;
    const char* uri = webkit_web_view_get_uri(view);
    auto recovery =
        window->hooks_.on_page_crashed(uri ? uri : "", std::chrono::steady_clock::now());
    if (window->recovery_) g_source_remove(window->recovery_);
    window->recovery_address_ = std::move(recovery.address);
    window->recovery_ = g_timeout_add(
        static_cast<guint>(recovery.delay.count()),
        [](gpointer self) -> gboolean {
            auto* window = static_cast<GtkMainWindow*>(self);
            window->recovery_ = 0;
            webkit_web_view_load_uri(window->view_, window->recovery_address_.c_str());
            return G_SOURCE_REMOVE;
        },
        window);
}

// Control+Q quits, where a Linux user looks for it; the page never sees these keys.
gboolean GtkMainWindow::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto* window = static_cast<GtkMainWindow*>(self);
    const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    if (modifiers != GDK_CONTROL_MASK || gdk_keyval_to_lower(event->keyval) != GDK_KEY_q ||
        !window->hooks_.on_quit_shortcut)
        return FALSE;
    window->hooks_.on_quit_shortcut();
    return TRUE;
}

void GtkMainWindow::show() {
    OMVARA_ASSERT_UI_THREAD();
    gtk_widget_show(window_.get());
}

void GtkMainWindow::hide() {
    OMVARA_ASSERT_UI_THREAD();
    gtk_widget_hide(window_.get());
}

void GtkMainWindow::minimize() {
    OMVARA_ASSERT_UI_THREAD();
    gtk_window_iconify(gtk_window());
}

// A desktop gives the focus to a request that carries its activation token, and to a window
// that maps, as to any new window; a request without a token it may answer only with a call for
// attention, or not at all, and a minimized window on Wayland has no other way back. So without
// a token the window is mapped anew, unless it is in front already.
void GtkMainWindow::bring_forward() {
    OMVARA_ASSERT_UI_THREAD();
    if (std::exchange(has_token_, false)) {
        gtk_widget_show(window_.get());  // the token's request needs the window there
    } else {
        if (in_front()) return;
        gtk_widget_hide(window_.get());
    }
    gtk_window_deiconify(gtk_window());
    present();
}

// Without a token the window asks for the member's attention, where the desktop may ignore the
// request.
void GtkMainWindow::focus() {
    OMVARA_ASSERT_UI_THREAD();
    const bool had_token = std::exchange(has_token_, false);
    present();
    if (!had_token && !gtk_window_is_active(gtk_window()))
        gtk_window_set_urgency_hint(gtk_window(), TRUE);
}

bool GtkMainWindow::in_front() {
    GdkWindow* own = gtk_widget_get_window(window_.get());
    return own && gtk_widget_get_mapped(window_.get()) &&
           !(gdk_window_get_state(own) & GDK_WINDOW_STATE_ICONIFIED) && is_focused();
}

// X11 window managers weigh a request by its time against the member's last input: the time of
// the app's own last event would lose to any click elsewhere since.
void GtkMainWindow::present() {
    gtk_window_present_with_time(gtk_window(),
                                 x11_mark_user_time(window_.get()).value_or(GDK_CURRENT_TIME));
}

bool GtkMainWindow::is_visible() {
    OMVARA_ASSERT_UI_THREAD();
    return gtk_widget_is_visible(window_.get());
}

bool GtkMainWindow::is_focused() {
    OMVARA_ASSERT_UI_THREAD();
    if (!gtk_widget_get_mapped(window_.get())) return false;
    return x11_focus_inside(window_.get()).value_or(gtk_window_is_active(gtk_window()));
}

std::optional<std::string> GtkMainWindow::address() {
    OMVARA_ASSERT_UI_THREAD();
    const char* uri = webkit_web_view_get_uri(view_);
    if (!uri) return std::nullopt;
    return std::string(uri);
}

void GtkMainWindow::navigate(const std::string& address) {
    OMVARA_ASSERT_UI_THREAD();
    webkit_web_view_load_uri(view_, address.c_str());
}

void GtkMainWindow::evaluate(const std::string& script) {
    OMVARA_ASSERT_UI_THREAD();
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

void GtkMainWindow::set_icon(PngImage png) {
    OMVARA_ASSERT_UI_THREAD();
    if (const auto icon = png_pixbuf(png)) gtk_window_set_icon(gtk_window(), icon.get());
}

void GtkMainWindow::set_menu(WindowMenu menu) {
    OMVARA_ASSERT_UI_THREAD();
    std::vector<std::shared_ptr<MenuModel>> models;
    for (const auto& section : menu.sections) {
        auto model = std::dynamic_pointer_cast<MenuModel>(section);
        if (!model) throw std::invalid_argument("a menu made by another shell");
        models.push_back(std::move(model));
    }
    if (!title_bar_ || menu_) return;
    menu_ = GObjectPtr<GtkWidget>::adopt(gtk_menu_new());
    for (auto& model : models) {
        if (!menu_views_.empty()) {
            GtkWidget* line = gtk_separator_menu_item_new();
            gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), line);
            gtk_widget_show(line);
        }
        menu_views_.push_back(
            std::make_unique<GtkMenuView>(std::move(model), GTK_MENU_SHELL(menu_.get())));
    }
    on_menu_open_ = std::move(menu.on_open);
    GtkWidget* button = menu_button(GTK_MENU(menu_.get()));
    g_signal_connect(button, "clicked", G_CALLBACK(on_menu_button), this);
    gtk_header_bar_pack_end(GTK_HEADER_BAR(title_bar_), button);
    gtk_widget_show_all(button);
}

void GtkMainWindow::on_menu_button(GtkWidget* button, gpointer self) {
    auto* window = static_cast<GtkMainWindow*>(self);
    if (window->on_menu_open_) window->on_menu_open_();
    GdkEvent* event = menu_trigger(button);
    gtk_menu_popup_at_widget(window->menu(), button, GDK_GRAVITY_SOUTH_EAST, GDK_GRAVITY_NORTH_EAST,
                             event);
    gdk_event_free(event);
}

void GtkMainWindow::set_activation_token(const std::string& token) {
    if (token.empty()) return;
    // On Wayland the next present hands the display's token to xdg-activation.
    if (GdkDisplay* display = gdk_display_get_default(); GDK_IS_WAYLAND_DISPLAY(display))
        gdk_wayland_display_set_startup_notification_id(display, token.c_str());
    gtk_window_set_startup_id(gtk_window(), token.c_str());
    has_token_ = true;
}

}  // namespace omvara
