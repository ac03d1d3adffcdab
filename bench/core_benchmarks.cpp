/*
 * Measures the offline queue's durable saves and the serving of built-in assets under Google
 * Benchmark, each beside a baseline. A queue save is set against a plain write and rename, the
 * save's serialisation against one without the copy, and `serve_asset` against Brotli
 * decompression of the same stored bytes. The queue cases share a scratch folder with an app
 * around a fake shell, filled with synthetic sitting records from a fixed seed. `RatioReporter`
 * keeps each case's median while printing as usual, and `run_core_benchmarks` turns on random
 * interleaving, runs the cases and prints the ratios of those medians.
 */
#include "core_benchmarks.hpp"

#include <benchmark/benchmark.h>
#include <brotli/decode.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <random>

#include "base/durable_file.hpp"
#include "fake_shell.hpp"
#include "queue/offline_queue.hpp"
#include "window/assets.hpp"

namespace bench {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Formats milliseconds since the epoch as UTC with a three-digit millisecond suffix; an input
// ending in 045 gives ".045Z". It relies on a non-negative input, since negative remainders would
// print wrongly.
std::string iso(std::int64_t epoch_ms) {
    const std::time_t seconds = epoch_ms / 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(epoch_ms % 1000));
    return text;
}

// Sets the version nibble of the third group to 4 and the top two bits of `lo` to binary 10, then
// prints the 128 bits in the 8-4-4-4-12 layout.
std::string uuid4(std::mt19937_64& random) {
    std::uint64_t hi = random(), lo = random();
    hi = (hi & ~0xF000ULL) | 0x4000ULL;
    lo = (lo & ~(0xC000000000000000ULL)) | 0x8000000000000000ULL;
    char text[37];
    std::snprintf(text, sizeof text, "%08llx-%04llx-%04llx-%04llx-%012llx",
                  static_cast<unsigned long long>(hi >> 32),
                  static_cast<unsigned long long>((hi >> 16) & 0xFFFF),
                  static_cast<unsigned long long>(hi & 0xFFFF),
                  static_cast<unsigned long long>(lo >> 48),
                  static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFULL));
    return text;
}

// A sitting as the built-in chamber page hands it over.
json sitting(std::mt19937_64& random, std::int64_t completed_ms) {
    static const int lengths[] = {15, 30, 45, 60};
    // One of four lengths; 30 minutes puts `started_at` 1,800,000 ms before completion.
    const int minutes = lengths[random() % 4];
    const std::int64_t started_ms = completed_ms - minutes * 60'000LL;
    return {
        {"client_session_uuid", uuid4(random)},
        {"user_id", nullptr},
        {"duration_minutes", minutes},
        {"started_at", iso(started_ms)},
        {"completed_at", iso(completed_ms)},
        {"sync_status", "pending_upload"},
        {"client", "desktop"},
        {"kept_at", iso(completed_ms + 40)},
    };
}

std::vector<json> sittings(std::size_t count) {
    // The fixed seed makes every run build identical records and ids, and each record completes
    // 86,400,000 ms, one day, after the one before.
    std::mt19937_64 random(20240601);
    std::vector<json> out;
    std::int64_t at = 1'717'200'000'000LL;
    for (std::size_t i = 0; i < count; ++i) out.push_back(sitting(random, at += 86'400'000LL));
    return out;
}

// A scratch data folder named by pid, a fake shell pointing at it, and an app whose state holds
// the queue. The members are built in declaration order, so `shell` exists before `app` takes it.
struct QueueFolder {
    fs::path folder;
    omvara::testing::FakeShell shell;
    omvara::App app;
    std::shared_ptr<omvara::OfflineQueue> queue = std::make_shared<omvara::OfflineQueue>();

    QueueFolder()
        : folder(fs::temp_directory_path() / ("omvara-bench-queue-" + std::to_string(::getpid()))),
          app{omvara::context(), shell, {}} {
        shell.data_folder = folder;
        fs::create_directories(folder);
        // Registering the queue in the app's state is what lets the stash and ack calls find it.
        app.states.manage(queue);
    }
    ~QueueFolder() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    void fill(const std::vector<json>& records) {
        // Replaces the whole record list inside the queue's `with`, leaving the folder's file as
        // it was.
        queue->with([&](omvara::QueueState& state) { state.records = records; });
    }
    fs::path file() const { return folder / omvara::kOfflineQueueFile; }
};

// Each iteration restores the 499 records outside the timing, then times stashing the 500th, whose
// save must leave 500 records.
void stash_one_into_499(benchmark::State& state) {
    QueueFolder q;
    auto records = sittings(500);
    const json incoming = json::array({records.back()});
    records.pop_back();
    for (auto _ : state) {
        state.PauseTiming();
        q.fill(records);
        state.ResumeTiming();
        if (omvara::stash_offline_queue(q.app, incoming) != 500) state.SkipWithError("not kept");
    }
}

void queue_save_500(benchmark::State& state) {
    QueueFolder q;
    q.fill(sittings(500));
    // An acknowledgement naming nothing removes nothing and saves all 500 records.
    for (auto _ : state)
        if (omvara::ack_offline_queue(q.app, {}) != 500) state.SkipWithError("records lost");
}

// The baseline: the same 500 records' bytes, written and renamed without flushing.
void plain_write_500(benchmark::State& state) {
    // A target named q.json gets the temporary q.json.tmp, since replace_extension swaps only the
    // last extension.
    QueueFolder q;
    const std::string bytes = json(sittings(500)).dump();
    const auto target = q.file();
    auto temporary = target;
    temporary.replace_extension("json.tmp");
    for (auto _ : state) {
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        // A failed write marks the run as failed, but the loop still closes and renames.
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            state.SkipWithError("write failed");
        ::close(fd);
        ::rename(temporary.c_str(), target.c_str());
    }
    // Throughput counts the serialised bytes of every iteration.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void durable_write_500(benchmark::State& state) {
    QueueFolder q;
    const std::string bytes = json(sittings(500)).dump();
    auto temporary = q.file();
    temporary.replace_extension("json.tmp");
    // Times only the durable replacement of the file with the same bytes the queue would write,
    // without the queue's own steps.
    for (auto _ : state) omvara::replace_file_durably(q.file(), temporary, bytes);
}

// The save's serialisation: the list is copied into one JSON array, which is then dumped.
void serialise_500(benchmark::State& state) {
    const std::vector<json> records = sittings(500);
    for (auto _ : state) benchmark::DoNotOptimize(json(records).dump());
}

// The same bytes without the copy, as a yardstick for the one above.
void serialise_500_in_place(benchmark::State& state) {
    const std::vector<json> records = sittings(500);
    for (auto _ : state) {
        std::string out = "[";
        for (const auto& record : records) {
            // Every record except the first is preceded by a comma, since `out` holds only "["
            // before the first.
            if (out.size() > 1) out += ',';
            out += record.dump();
        }
        out += ']';
        benchmark::DoNotOptimize(out);
    }
}

// Looks the key up linearly among the built-in assets and throws if it is absent, which ends the
// whole run.
const omvara::EmbeddedAsset& asset(const std::string& key) {
    for (const auto& entry : omvara::context().assets)
        if (entry.key == key) return entry;
    throw std::runtime_error("no built-in " + key);
}

void serve(benchmark::State& state, const std::string& key) {
    const auto& ctx = omvara::context();
    for (auto _ : state) {
        auto response = omvara::serve_asset(ctx, key);
        benchmark::DoNotOptimize(response);
    }
    // Bytes processed use the unpacked size, so this throughput and the decompression one count
    // the same bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * asset(key).size));
}

// The baseline: only the decompression of the same stored bytes.
void decompress(benchmark::State& state, const std::string& key) {
    const auto& entry = asset(key);
    // The output buffer is sized once to the unpacked size; `size` is reset each time because the
    // decoder writes the length it produced back into it. The decoder's result is not checked.
    std::string out(entry.size, '\0');
    for (auto _ : state) {
        size_t size = out.size();
        BrotliDecoderDecompress(entry.stored.size(), entry.stored.data(), &size,
                                reinterpret_cast<uint8_t*>(out.data()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * entry.size));
}

const std::string kIndex = "/index.html";
const std::string kEmblem = "/vendor/img/vyrn-emblem-512.png";

void register_all() {
    // Wall-clock time, so waits in fsync count, reported in microseconds; nine repetitions, shown
    // only as their aggregates, which include the median.
    auto timed = [](benchmark::internal::Benchmark* b) {
        b->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(9)->ReportAggregatesOnly(true);
    };
    timed(benchmark::RegisterBenchmark("stash 1 into 499, durable", stash_one_into_499));
    timed(benchmark::RegisterBenchmark("queue save 500, durable", queue_save_500));
    timed(benchmark::RegisterBenchmark("replace_file_durably 500", durable_write_500));
    timed(benchmark::RegisterBenchmark("write+rename 500, no fsync", plain_write_500));
    timed(benchmark::RegisterBenchmark("serialise 500, as saved", serialise_500));
    timed(benchmark::RegisterBenchmark("serialise 500, without copy", serialise_500_in_place));
    for (const auto& key : {kIndex, kEmblem}) {
        // The lambda captures `key` by value because the registered benchmark runs after this loop
        // has ended.
        timed(benchmark::RegisterBenchmark(("serve_asset " + key).c_str(),
                                           [key](benchmark::State& s) { serve(s, key); }));
        timed(benchmark::RegisterBenchmark(("brotli decompress " + key).c_str(),
                                           [key](benchmark::State& s) { decompress(s, key); }));
    }
}

// Shows every run as usual and keeps each benchmark's median for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Colour only when stdout is a terminal.
    RatioReporter() : ConsoleReporter(::isatty(1) ? OO_ColorTabular : OO_Tabular) {}
    std::map<std::string, double> medians;  // microseconds

    void ReportRuns(const std::vector<Run>& reports) override {
        ConsoleReporter::ReportRuns(reports);
        // Only error-free median rows are kept, so a failed case leaves no entry and its ratios
        // are skipped. The key is the registered name and the time is in the benchmark's unit,
        // here microseconds.
        for (const auto& run : reports)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" &&
                !run.error_occurred)
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
};

void print_ratio(const RatioReporter& r, const std::string& what, const std::string& of,
                 const std::string& over) {
    const auto a = r.medians.find(of), b = r.medians.find(over);
    // Prints nothing when either side is missing or the divisor is not positive.
    if (a == r.medians.end() || b == r.medians.end() || b->second <= 0) return;
    std::printf("  %-48s %8.1f us / %7.1f us = %6.2fx\n", what.c_str(), a->second, b->second,
                a->second / b->second);
}

}  // namespace

int run_core_benchmarks(int argc, char** argv) {
    register_all();
    // Repetitions of the benchmarks take turns, so a ratio's two sides see the same machine.
    std::vector<char*> args(argv, argv + argc);
    // The flag is placed right after the program name, and `interleave` must live until Initialize
    // has read it.
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    argc = static_cast<int>(args.size());
    benchmark::Initialize(&argc, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The folder is named because the queue cases write into the temporary directory.
    std::printf("\nqueue and assets (medians of 9 repetitions, taking turns, folder %s)\n",
                fs::temp_directory_path().c_str());
    print_ratio(reporter, "stash 1 into 499 (fsync) / plain write", "stash 1 into 499, durable",
                "write+rename 500, no fsync");
    print_ratio(reporter, "queue save 500 (fsync) / plain write", "queue save 500, durable",
                "write+rename 500, no fsync");
    print_ratio(reporter, "durable write alone / plain write", "replace_file_durably 500",
                "write+rename 500, no fsync");
    print_ratio(reporter, "serialise as saved / without copy", "serialise 500, as saved",
                "serialise 500, without copy");
    // Shows how many bytes each asset takes stored against its unpacked size.
    for (const auto& key : {kIndex, kEmblem}) {
        const auto& entry = asset(key);
        std::printf("  %-48s %zu bytes stored for %zu\n", ("built-in " + key).c_str(),
                    entry.stored.size(), entry.size);
    }
    for (const auto& key : {kIndex, kEmblem})
        print_ratio(reporter, "serve_asset / decompress " + key.substr(key.rfind('/') + 1),
                    "serve_asset " + key, "brotli decompress " + key);
    return 0;
}

}  // namespace bench
