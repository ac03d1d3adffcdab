#include "gtk_shell.hpp"

#include <future>
#include <mutex>
#include <iostream>

#include "../../lib/fatal_error.hpp"
#include "scheme_handlers.hpp"

namespace omvara {

namespace {

bool has_render_node() {
    GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
    if (!dir) return false;
    bool found = false;
    while (const char* name = g_dir_read_name(dir))
        found = found || g_str_has_prefix(name, "renderD");
    g_dir_close(dir);
    return found;
}

// WebKitGTK's DMA-BUF renderer draws blank windows with NVIDIA's X11 driver, and on machines
// without a GPU render node (virtual displays such as Xvfb).
void avoid_blank_windows() {
    if (g_file_test("/proc/driver/nvidia/version", G_FILE_TEST_EXISTS) || !has_render_node())
        g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

std::filesystem::path user_folder(const char* base, const Context& ctx) {
    return std::filesystem::path(base) / ctx.identity.identifier;
}

void pump_main_loop() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

[[noreturn]] void fail_start(const std::string& message) {
    std::cerr << message << std::endl;
    std::exit(1);
}

}  // namespace

GtkShell::GtkShell(std::optional<TestNetwork> network)
    : network_(std::move(network)), ui_thread_(std::this_thread::get_id()) {}

GtkShell::~GtkShell() {
    if (commands_) commands_->drain(pump_main_loop);
    commands_.reset();
    window_.reset();
    if (web_context_) g_object_unref(web_context_);
}

void GtkShell::register_facility(Facility facility) {
    facilities_.push_back(facility);
}

void GtkShell::set_command_handler(std::function<CommandReply(const CommandCall&)> handler) {
    command_handler_ = std::move(handler);
}

void GtkShell::set_setup(std::function<void()> setup) {
    setup_ = std::move(setup);
}

void GtkShell::set_run_event_handler(std::function<void(RunEvent)> handler) {
    run_event_ = std::move(handler);
}

void GtkShell::build(const Context& ctx) {
    ctx_ = &ctx;
    avoid_blank_windows();
    if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display");
    static std::once_flag named;  // GLib takes the name once per process
    std::call_once(named, [&] { g_set_application_name(ctx.identity.product_name.c_str()); });

    const auto data = user_folder(g_get_user_data_dir(), ctx) / "webkit";
    const auto cache = user_folder(g_get_user_cache_dir(), ctx) / "webkit";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(manager);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    for (const auto& scheme : {ctx.local_scheme, ctx.channel_scheme}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }
    webkit_web_context_register_uri_scheme(web_context_, ctx.local_scheme.c_str(), on_local_request,
                                           this, nullptr);
    webkit_web_context_register_uri_scheme(web_context_, ctx.channel_scheme.c_str(),
                                           on_channel_request, this, nullptr);

    if (network_) {
        WebKitNetworkProxySettings* proxy =
            webkit_network_proxy_settings_new(network_->proxy_uri.c_str(), nullptr);
        webkit_website_data_manager_set_network_proxy_settings(
            manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
        webkit_network_proxy_settings_free(proxy);
        GError* error = nullptr;
        GTlsCertificate* certificate =
            g_tls_certificate_new_from_file(network_->certificate_path.c_str(), &error);
        if (!certificate) {
            const std::string message = error->message;
            g_error_free(error);
            throw std::runtime_error("test certificate: " + message);
        }
        for (const auto& host : network_->hosts)
            webkit_web_context_allow_tls_certificate_for_host(web_context_, certificate,
                                                              host.c_str());
        g_object_unref(certificate);
    }
    g_object_unref(manager);
    commands_ = std::make_unique<CommandWorker>();
}

int GtkShell::run(const Context& ctx) {
    instance_ = std::make_unique<SingleInstance>(ctx.identity.identifier + ":" +
                                                 user_folder(g_get_user_data_dir(), ctx).string());
    if (instance_->hand_over()) return 0;
    const bool claimed = instance_->claim([this] {
        if (run_event_) run_event_(RunEvent::Reopen);
    });
    // Another start claimed the name in between: it is the running one.
    if (!claimed && instance_->hand_over()) return 0;
    try {
        build(ctx);
    } catch (const std::exception& e) {
        fail_start(std::string("error while building Omvara: ") + e.what());
    }
    g_idle_add_once(
        [](gpointer self) {
            auto* shell = static_cast<GtkShell*>(self);
            if (shell->run_event_) shell->run_event_(RunEvent::Ready);
            try {
                if (shell->setup_) shell->setup_();
            } catch (const FatalError& e) {
                fail_start(e.what());
            } catch (const std::exception& e) {
                fail_start(std::string("error while setting up Omvara: ") + e.what());
            }
        },
        this);
    gtk_main();
    if (run_event_) run_event_(RunEvent::Exit);
    return exit_code_;
}

void GtkShell::exit(int code) {
    run_on_ui_thread([this, code] {
        exit_code_ = code;
        if (run_event_) run_event_(RunEvent::ExitRequested);
        gtk_main_quit();
    });
}

Window& GtkShell::create_window(const WindowEntry& entry, WindowHooks hooks) {
    if (!web_context_) throw std::runtime_error("the application is not built");
    if (window_) throw std::runtime_error("a window labelled `" + entry.label + "` already exists");
    window_ = std::make_unique<GtkMainWindow>(web_context_, entry, std::move(hooks),
                                              ctx_->local_origin + "/" + entry.address);
    window_label_ = entry.label;
    return *window_;
}

Window* GtkShell::find_window(std::string_view label) {
    return window_ && label == window_label_ ? window_.get() : nullptr;
}

bool GtkShell::open_with_system(const std::string& address) {
    return g_app_info_launch_default_for_uri(address.c_str(), nullptr, nullptr);
}

std::optional<std::filesystem::path> GtkShell::data_dir() {
    const char* base = g_get_user_data_dir();
    if (!ctx_ || !base || !*base) return std::nullopt;
    return user_folder(base, *ctx_);
}

void GtkShell::run_on_ui_thread(const std::function<void()>& task) {
    if (std::this_thread::get_id() == ui_thread_) {
        task();
        return;
    }
    struct Call {
        const std::function<void()>& task;
        std::promise<void> done;
    } call{task, {}};
    auto finished = call.done.get_future();
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            auto* call = static_cast<Call*>(data);
            call->task();
            call->done.set_value();
            return G_SOURCE_REMOVE;
        },
        &call);
    finished.wait();
}

void GtkShell::on_local_request(WebKitURISchemeRequest* request, gpointer self) {
    answer_local_request(request, *static_cast<GtkShell*>(self)->ctx_);
}

void GtkShell::on_channel_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    const bool from_main = shell->window_ && webkit_uri_scheme_request_get_web_view(request) ==
                                                 shell->window_->web_view();
    auto call = read_command_call(request, from_main ? shell->window_label_ : "");
    if (!call || !shell->command_handler_) {
        refuse_channel_request(request);
        return;
    }
    g_object_ref(request);
    shell->commands_->post([shell, request, call = std::move(*call)] {
        auto reply = std::make_shared<CommandReply>(shell->command_handler_(call));
        shell->run_on_ui_thread([&] {
            answer_command(request, call, *reply);
            g_object_unref(request);
        });
    });
}

}  // namespace omvara
