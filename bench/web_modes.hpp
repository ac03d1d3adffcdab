#pragma once
// What the spawned children do: the app (or a bare WebKitGTK program) up to the splash page.

namespace bench {

inline constexpr const char* kSplashAddress = "omvara://localhost/index.html";

// The app as `run_shell` starts it; reports "painted" at the splash page's first contentful
// paint and "loaded" once it has finished loading, in whichever order they come.
int run_app_to_splash();
// The app, then command round trips and plain fetches from inside the splash page; reports
// one JSON line of per-call times in microseconds.
int run_round_trips(int calls, int loops);
// A GtkWindow with one WebKitWebView and one custom scheme serving the same page bytes; with
// `index_only` every other file of the page is answered 404. Reports as `run_app_to_splash`.
int run_minimal_to_splash(bool index_only);

}  // namespace bench
