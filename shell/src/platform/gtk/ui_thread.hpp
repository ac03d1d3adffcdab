#pragma once
// Which thread is the user-interface thread: GTK, WebKit and GIO launches are called there only,
// and debug builds check it.
#include <cassert>
#include <thread>

namespace omvara {

inline std::thread::id& ui_thread_id() {
    static std::thread::id id;
    return id;
}

// Called by the thread that starts GTK.
inline void claim_ui_thread() {
    ui_thread_id() = std::this_thread::get_id();
}

inline bool on_ui_thread() {
    return std::this_thread::get_id() == ui_thread_id();
}

}  // namespace omvara

#define OMVARA_ASSERT_UI_THREAD() assert(::omvara::on_ui_thread() && "called off the UI thread")
