#include "web_modes.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "app/startup.hpp"
#include "channel/channel.hpp"
#include "child.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "window/assets.hpp"

namespace bench {

namespace {

using omvara::App;
using omvara::GtkShell;

bool is_splash_finished(WebKitWebView* view, WebKitLoadEvent event) {
    const char* uri = webkit_web_view_get_uri(view);
    return event == WEBKIT_LOAD_FINISHED && uri && std::string(uri) == kSplashAddress;
}

// The app's own start: `run_shell`'s registrations and run loop, with a watcher added to the
// setup step once the main window exists; `tune` may change a registration first.
int run_app(const std::function<void(WebKitWebView*)>& watch,
            const std::function<void(App&, GtkShell&)>& tune = {}) {
    GtkShell shell;
    App app{omvara::context(), shell, {}};
    omvara::compose(app);
    if (tune) tune(app, shell);
    shell.set_setup([&] {
        omvara::setup_app(app);
        watch(shell.main_window()->web_view());
    });
    const int code = shell.run(omvara::context());
    shell.shut_down();  // before `app` goes: nothing of the shell may call into it after
    return code;
}

// When each call reached the shell. Calls are awaited one after another, so the time between two
// arrivals of one lap is one whole round trip, page to shell and back, measured to the microsecond
// (the page's own clock is rounded to 1 ms).
struct Arrivals {
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> invoke, echo;

    void note(std::vector<std::chrono::steady_clock::time_point>& list) {
        std::lock_guard lock(mutex);
        list.push_back(std::chrono::steady_clock::now());
    }
};

struct RoundTrips {
    int calls;
    int loops;
    std::string fetch_path;
    Arrivals arrivals;
    bool started = false;
};

// The round trips of each lap of `calls` arrivals, after `skip` warm-up arrivals, in microseconds.
std::vector<double> per_call_us(const std::vector<std::chrono::steady_clock::time_point>& at,
                                size_t skip, size_t calls) {
    std::vector<double> out;
    for (size_t lap = skip; lap + calls <= at.size(); lap += calls)
        for (size_t i = lap + 1; i < lap + calls; ++i)
            out.push_back(std::chrono::duration<double, std::micro>(at[i] - at[i - 1]).count());
    return out;
}

// The smallest built-in file: the cheapest answer the local scheme can give.
std::string smallest_asset() {
    const omvara::EmbeddedAsset* best = nullptr;
    for (const auto& asset : omvara::context().assets)
        if (!best || asset.size < best->size) best = &asset;
    return best ? std::string(best->key) : "/index.html";
}

std::string round_trip_script(const RoundTrips& plan) {
    // performance.now() is rounded to 1 ms here, so each figure is one whole loop over its calls.
    return R"JS(
const calls = )JS" +
           std::to_string(plan.calls) + R"JS(, loops = )JS" + std::to_string(plan.loops) + R"JS(;
const invoke = () => window.__SHELL__.core.invoke('take_offline_queue');
const url = 'omvara://localhost' + )JS" +
           nlohmann::json(plan.fetch_path).dump() + R"JS(;
const get = () => fetch(url, { cache: 'no-store' }).then((r) => r.arrayBuffer());
const echo = () => window.webkit.messageHandlers.benchEcho.postMessage(null);
async function lap(f, n) {
  const t0 = performance.now();
  for (let i = 0; i < n; i++) await f();
  return ((performance.now() - t0) * 1000) / n;
}
const first = await invoke();
if (!Array.isArray(first)) throw new Error('take_offline_queue answered ' + JSON.stringify(first));
if (!(await fetch(url, { cache: 'no-store' })).ok) throw new Error('no answer for ' + url);
await lap(invoke, 200);
await lap(get, 200);
await lap(echo, 200);
const out = { invoke: [], fetch: [], echo: [], url };
for (let l = 0; l < loops; l++) {
  out.invoke.push(await lap(invoke, calls));
  out.fetch.push(await lap(get, calls));
  out.echo.push(await lap(echo, calls));
}
return JSON.stringify(out);
)JS";
}

// A yardstick for the channel's design: a script message handler that answers at once on the
// UI thread (it carries no frame origin, so it cannot decide permissions by itself).
gboolean on_echo(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                 gpointer arrivals) {
    static_cast<Arrivals*>(arrivals)->note(static_cast<Arrivals*>(arrivals)->echo);
    JSCValue* empty = jsc_value_new_array(jsc_value_get_context(message), G_TYPE_NONE);
    webkit_script_message_reply_return_value(reply, empty);
    g_object_unref(empty);
    return TRUE;
}

void on_round_trip_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* plan = static_cast<RoundTrips*>(data);
    if (plan->started || !is_splash_finished(view, event)) return;
    plan->started = true;
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "benchEcho",
                                                                           nullptr);
    g_signal_connect(manager, "script-message-with-reply-received::benchEcho", G_CALLBACK(on_echo),
                     &plan->arrivals);
    const std::string script = round_trip_script(*plan);
    webkit_web_view_call_async_javascript_function(
        view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* plan = static_cast<RoundTrips*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            if (value) {
                char* text = jsc_value_to_string(value);
                auto figures = nlohmann::json::parse(text, nullptr, false);
                g_free(text);
                std::lock_guard lock(plan->arrivals.mutex);
                // Warm-up: the first call and 200 more for the command, 200 for the echo.
                figures["invoke_calls_us"] = per_call_us(plan->arrivals.invoke, 201, plan->calls);
                figures["echo_calls_us"] = per_call_us(plan->arrivals.echo, 200, plan->calls);
                report_to_parent(figures.dump());
            } else {
                report_to_parent(nlohmann::json{{"error", error->message}}.dump());
            }
            wait_for_leave();
            _exit(0);
        },
        plan);
}

// The same rule as the app's: WebKit's DMA-BUF renderer draws nothing without a render node.
void avoid_blank_windows() {
    bool render_node = false;
    if (GDir* dir = g_dir_open("/dev/dri", 0, nullptr)) {
        while (const char* name = g_dir_read_name(dir))
            render_node = render_node || g_str_has_prefix(name, "renderD");
        g_dir_close(dir);
    }
    if (g_file_test("/proc/driver/nvidia/version", G_FILE_TEST_EXISTS) || !render_node)
        g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

void answer(WebKitURISchemeRequest* request, gpointer index_only) {
    const std::string path = webkit_uri_scheme_request_get_path(request);
    auto asset = omvara::serve_asset(omvara::context(), path);
    if (asset && index_only && asset->key != "/index.html") asset.reset();
    std::string body = asset ? std::move(asset->body) : std::string("not found");
    const std::string type = asset ? asset->media_type : "text/plain";
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    if (asset) {
        webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body.size()),
                                         type.c_str());
    } else {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    }
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// The splash page's first contentful paint, as the page's own paint timing reports it, in
// milliseconds since the epoch: the report may come late when the page is busy, the time does
// not. A buffered observer also hears of a paint that came before it was installed.
constexpr const char* kPaintWatch = R"JS(
new PerformanceObserver((list) => {
  for (const e of list.getEntries())
    if (e.name === 'first-contentful-paint')
      window.webkit.messageHandlers.benchPaint.postMessage((performance.timeOrigin || performance.timing.navigationStart) + e.startTime);
}).observe({ type: 'paint', buffered: true });
)JS";

// Reports "painted EPOCH_MS" and "loaded" as each is known; exits once both are.
struct SplashWatch {
    bool painted = false;
    bool loaded = false;
    void note(bool& flag, const std::string& line) {
        if (flag) return;
        flag = true;
        report_to_parent(line);
        if (!painted || !loaded) return;
        wait_for_leave();
        _exit(0);
    }
};

void on_paint(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
    auto* watch = static_cast<SplashWatch*>(data);
    char at[32];
    std::snprintf(at, sizeof at, "%.1f",
                  jsc_value_to_double(webkit_javascript_result_get_js_value(message)));
    watch->note(watch->painted, std::string("painted ") + at);
}

void on_splash_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* watch = static_cast<SplashWatch*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    if (event == WEBKIT_LOAD_COMMITTED && uri && std::string(uri) == kSplashAddress)
        webkit_web_view_evaluate_javascript(view, kPaintWatch, -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    if (is_splash_finished(view, event)) watch->note(watch->loaded, "loaded");
}

void watch_splash(WebKitWebView* view, SplashWatch& watch) {
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    webkit_user_content_manager_register_script_message_handler(manager, "benchPaint");
    g_signal_connect(manager, "script-message-received::benchPaint", G_CALLBACK(on_paint), &watch);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_splash_load), &watch);
}

}  // namespace

int run_app_to_splash() {
    SplashWatch watch;
    return run_app([&](WebKitWebView* view) { watch_splash(view, watch); });
}

int run_round_trips(int calls, int loops) {
    RoundTrips plan{calls, loops, smallest_asset(), {}};
    return run_app(
        [&](WebKitWebView* view) {
            g_signal_connect(view, "load-changed", G_CALLBACK(on_round_trip_load), &plan);
        },
        [&](App& app, GtkShell& shell) {
            shell.set_channel_handler([&](const omvara::ChannelMessage& message) {
                plan.arrivals.note(plan.arrivals.invoke);
                return omvara::answer_channel_message(app, message);
            });
        });
}

int run_minimal_to_splash(bool index_only) {
    avoid_blank_windows();
    gtk_init(nullptr, nullptr);
    WebKitWebContext* web = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(web, "omvara", answer,
                                           GINT_TO_POINTER(index_only ? 1 : 0), nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    GtkWidget* view = webkit_web_view_new_with_context(web);
    gtk_container_add(GTK_CONTAINER(window), view);
    SplashWatch watch;
    watch_splash(WEBKIT_WEB_VIEW(view), watch);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), kSplashAddress);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

}  // namespace bench
