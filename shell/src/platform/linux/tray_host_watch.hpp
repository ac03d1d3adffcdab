#pragma once
// Whether the desktop shows tray icons now, as its org.kde.StatusNotifierWatcher tells.
#include <gio/gio.h>

#include <functional>

#include "platform/linux/gobject_ptr.hpp"

namespace omvara {

// Whether a tray host is registered with the desktop's org.kde.StatusNotifierWatcher, followed as
// hosts and watchers come and go. A watcher without a host shows no icon: it only passes items on.
class TrayHostWatch {
  public:
    // `on_gone` runs on the main loop each time the last host leaves. Without a bus no host is.
    TrayHostWatch(GDBusConnection* bus, std::function<void()> on_gone);
    ~TrayHostWatch();
    TrayHostWatch(const TrayHostWatch&) = delete;
    TrayHostWatch& operator=(const TrayHostWatch&) = delete;

    bool present() const { return present_; }
    // Until the watcher has first answered, asks it at once and waits, at most `bound_ms`: a
    // start in the background decides on it before the watch's own answer comes. Later calls
    // return at once.
    void await_first_answer(int bound_ms);

  private:
    struct Question;
    // Reads the watcher's IsStatusNotifierHostRegistered anew.
    void ask();
    static void on_answer(GObject* bus, GAsyncResult* result, gpointer question);
    static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* name,
                          GVariant*, gpointer self);
    void set_present(bool present);

    GObjectPtr<GDBusConnection> bus_;
    GObjectPtr<GCancellable> cancel_;
    std::function<void()> on_gone_;
    unsigned watch_ = 0;
    unsigned signals_ = 0;
    unsigned news_ = 0;  // counts what changed the answer: an older question's answer is stale
    bool present_ = false;
    bool answered_ = false;
};

}  // namespace omvara
