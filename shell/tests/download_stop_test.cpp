// A download ends soon after a stop request, even while the server says nothing at all: Quit must
// not wait for a stalled update. A real libcurl transfer to a silent server on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "silent_server.hpp"
#include "update/http_get.hpp"

namespace omvara::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Far beyond the tests: only the stop request may end these transfers.
constexpr TransferLimits kPatient{std::chrono::minutes(10)};

TEST(DownloadStop, AStopRequestEndsAStalledTransferPromptly) {
    SilentServer server;
    std::FILE* sink = std::tmpfile();
    std::stop_source stop;
    // Thread: "stopper", joined at the end of the test.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(300ms);
        stop.request_stop();
    });
    const auto started = Clock::now();
    const Download done = http_download(server.url(), "application/octet-stream", sink, 1 << 20, {},
                                        kPatient, stop.get_token());
    const auto took = Clock::now() - started - 300ms;
    std::fclose(sink);
    EXPECT_EQ(done.end, DownloadEnd::Stopped);
    std::cout << "stopped " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms after the request\n";
    // Generous against a loaded machine: a transfer that ignored the request would run on for
    // its 30-second connect limit.
    EXPECT_LT(took, 2s);
}

TEST(DownloadStop, AStopRequestedBeforehandTransfersNothing) {
    SilentServer server;
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(http_get(server.url(), "application/json", 1024, {}, kPatient, stop.get_token()));
    std::FILE* sink = std::tmpfile();
    EXPECT_EQ(http_download(server.url(), "application/octet-stream", sink, 1024, {}, kPatient,
                            stop.get_token())
                  .end,
              DownloadEnd::Stopped);
    EXPECT_EQ(std::ftell(sink), 0);
    std::fclose(sink);
}

}  // namespace
}  // namespace omvara::testing
