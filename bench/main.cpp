// Omvara's benchmarks. Each figure is printed beside a baseline measured in the same run, so
// the ratios hold on a busy or slow machine. Nothing here passes or fails.
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child.hpp"
#include "core_benchmarks.hpp"
#include "stats.hpp"
#include "web_modes.hpp"

namespace {

// An empty `child` means this is the parent run; `benchmark_args` starts with argv[0] and collects
// the `--benchmark_` flags for Google Benchmark.
struct Options {
    std::string child;
    int runs = 10;
    int calls = 2000;
    int loops = 7;
    std::set<std::string> only;
    std::vector<char*> benchmark_args;
};

Options parse(int argc, char** argv) {
    Options o;
    o.benchmark_args.push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Returns a pointer into `argv` just past "name=" when the argument starts with it, so
        // "--runs" with no '=' matches nothing and ends at the usage message.
        auto value = [&](const char* name) -> const char* {
            const std::string prefix = std::string(name) + "=";
            return arg.rfind(prefix, 0) == 0 ? argv[i] + prefix.size() : nullptr;
        };
        if (auto v = value("--child"))
            o.child = v;
        else if (auto v = value("--runs"))
            o.runs = std::max(1, std::atoi(v));
        else if (auto v = value("--calls"))
            o.calls = std::max(1, std::atoi(v));
        else if (auto v = value("--loops"))
            o.loops = std::max(1, std::atoi(v));
        else if (auto v = value("--only")) {
            std::stringstream list(v);
            // "--only=start,queue" selects those two sections; with no `--only` every section
            // runs.
            for (std::string part; std::getline(list, part, ',');) o.only.insert(part);
        } else if (arg.rfind("--benchmark_", 0) == 0)
            o.benchmark_args.push_back(argv[i]);
        else {
            std::fprintf(stderr,
                         "usage: %s [--only=start,ipc,queue] [--runs=N] [--calls=N] "
                         "[--loops=N] [--benchmark_...]\n",
                         argv[0]);
            std::exit(2);
        }
    }
    return o;
}

double ms_since(bench::Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(bench::Clock::now() - start).count();
}

struct Program {
    const char* mode;
    const char* label;
    std::vector<double> ms;
    std::vector<double> paint_ms;
    std::vector<double> pss_mib;
};

// One cold start, timed to the splash page's first paint and to its load finished.
bool start_once(Program& program, bool keep) {
    // A new child, and so a new empty home, for each start.
    bench::Child child(program.mode);
    double loaded = -1, painted = -1;
    while (loaded < 0 || painted < 0) {
        // Each line waits up to the default 60 s. A missing line or any line other than these two
        // stops the measuring of this program.
        const auto line = child.read_report();
        if (line == "loaded")
            loaded = ms_since(child.started());
        else if (line && line->starts_with("painted "))
            painted = std::atof(line->c_str() + 8) - child.started_epoch_ms();
        else {
            std::fprintf(stderr, "  %s: no first paint and load finished for %s\n", program.label,
                         bench::kSplashAddress);
            return false;
        }
    }
    // Measured while the child still waits for its leave, so its helpers are alive; KiB over 1024
    // gives MiB.
    const double pss = child.tree_pss_kib() / 1024.0;
    child.finish();
    if (keep) {
        program.ms.push_back(loaded);
        program.paint_ms.push_back(painted);
        program.pss_mib.push_back(pss);
    }
    return true;
}

void cold_start(int runs) {
    std::vector<Program> programs = {
        {"app", "omvara (GtkShell, compose, setup_app)", {}, {}, {}},
        {"minimal", "minimal WebKitGTK, same page files", {}, {}, {}},
        {"minimal-index", "minimal WebKitGTK, index.html only", {}, {}, {}},
    };
    std::printf(
        "cold start to the splash page's load finished and first paint (%d fresh "
        "processes each, alternating, after one unrecorded start each)\n",
        runs);
    std::fflush(stdout);
    // One unrecorded start of each program first; a failure there or later ends the section
    // without printing figures.
    for (auto& program : programs)
        if (!start_once(program, false)) return;
    // Programs take turns within each run, so a slow stretch of the machine falls on all three.
    for (int run = 0; run < runs; ++run)
        for (auto& program : programs)
            if (!start_once(program, true)) return;
    for (const auto& p : programs)
        std::printf("  %-40s median %7.1f ms   first paint %7.1f ms   process tree Pss %6.1f MiB\n",
                    p.label, bench::median(p.ms), bench::median(p.paint_ms),
                    bench::median(p.pss_mib));
    // Indexed like `programs`; the first entry is empty because the app is the numerator of every
    // ratio.
    const char* targets[] = {"", "   (target: at most 1.15x time)",
                             "   (target: at most 1.3x time)"};
    const Program& app = programs[0];
    for (size_t i = 1; i < programs.size(); ++i)
        std::printf("  ratio omvara / %-32s %5.2fx time, %5.2fx first paint, %5.2fx memory%s\n",
                    programs[i].label + std::strlen("minimal WebKitGTK, "),
                    bench::median(app.ms) / bench::median(programs[i].ms),
                    bench::median(app.paint_ms) / bench::median(programs[i].paint_ms),
                    bench::median(app.pss_mib) / bench::median(programs[i].pss_mib), targets[i]);
    std::printf("\n");
    std::fflush(stdout);
}

void round_trip(const Options& o) {
    std::printf("command round trip from the splash page (%d loops of %d sequential awaits)\n",
                o.loops, o.calls);
    std::fflush(stdout);
    bench::Child child("ipc");
    // The whole series of loops arrives as one line, so the wait is long, and `finish` follows at
    // once.
    const auto line = child.read_report(600);
    child.finish();
    // Parsing without exceptions yields a non-object on bad text, and a missing line becomes "{}",
    // which lacks "invoke"; either case prints what arrived and returns.
    const auto result = nlohmann::json::parse(line.value_or("{}"), nullptr, false);
    if (!result.is_object() || !result.contains("invoke")) {
        std::fprintf(stderr, "  the page gave no figures: %s\n",
                     line.value_or("(nothing)").c_str());
        return;
    }
    const auto invoke = result["invoke"].get<std::vector<double>>();
    const auto fetch = result["fetch"].get<std::vector<double>>();
    const auto echo = result["echo"].get<std::vector<double>>();
    const auto invoke_calls = result["invoke_calls_us"].get<std::vector<double>>();
    const auto echo_calls = result["echo_calls_us"].get<std::vector<double>>();
    // Medians of the per-loop averages, each of which is already one loop's time per call.
    const double per_invoke = bench::median(invoke), per_echo = bench::median(echo);
    std::printf(
        "  invoke('take_offline_queue')            median %7.1f us per call "
        "(p50 %.1f us, p99 %.1f us of single calls)\n",
        per_invoke, bench::percentile(invoke_calls, 50), bench::percentile(invoke_calls, 99));
    std::printf(
        "  script message with reply (yardstick)   median %7.1f us per call "
        "(p50 %.1f us, p99 %.1f us of single calls)\n",
        per_echo, bench::percentile(echo_calls, 50), bench::percentile(echo_calls, 99));
    std::printf("  fetch %-33s median %7.1f us per call\n",
                result["url"].get<std::string>().c_str(), bench::median(fetch));
    std::printf(
        "  ratio invoke / script message           %5.2fx (target: at most 1.5x; the "
        "custom-scheme channel measured 538 us, 4.0x)\n\n",
        per_invoke / per_echo);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    // Child modes return before anything else, so a child never becomes a subreaper or runs the
    // parent's sections.
    if (o.child == "app") return bench::run_app_to_splash();
    if (o.child == "minimal") return bench::run_minimal_to_splash(false);
    if (o.child == "minimal-index") return bench::run_minimal_to_splash(true);
    if (o.child == "ipc") return bench::run_round_trips(o.calls, o.loops);
    if (!o.child.empty()) {
        std::fprintf(stderr, "unknown child mode %s\n", o.child.c_str());
        return 2;
    }

    // Set before any child is spawned, so helpers orphaned by any child are adopted and reaped
    // here.
    bench::become_subreaper();
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        std::fprintf(stderr,
                     "note: no session bus; each start will launch its own (run under "
                     "dbus-run-session, as bench/run.sh does)\n");
    auto wanted = [&](const char* part) { return o.only.empty() || o.only.count(part); };
    if (wanted("start")) cold_start(o.runs);
    if (wanted("ipc")) round_trip(o);
    if (wanted("queue")) {
        // Google Benchmark receives only argv[0] and the collected `--benchmark_` flags.
        int count = static_cast<int>(o.benchmark_args.size());
        return bench::run_core_benchmarks(count, o.benchmark_args.data());
    }
    return 0;
}
