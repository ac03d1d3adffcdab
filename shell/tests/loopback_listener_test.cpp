/*
 * Tests LoopbackListener over real TCP connections made with LoopbackClient. begin binds a socket
 * on a free port, draws a state from make_proof_key, and starts a listener whose callback appends
 * each code to a vector under a mutex. The tests compare raw answers with the two constant
 * responses byte for byte. They also check that the port refuses connections after a good
 * callback, after stop, or after the lifetime runs out, and that only the expected codes reached
 * the callback. Mutex and vector sit behind shared pointers, so copies of Attempt and the
 * listener's callback see the same state.
 */
#include "sign_in/loopback_listener.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "loopback_client.hpp"
#include "sign_in/pkce.hpp"

namespace omvara::testing {
namespace {

using namespace std::chrono_literals;

// The Content-Length of 10 is the size of the body "Not found.".
const std::string kNotFound =
    "HTTP/1.1 404 Not Found\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "Content-Length: 10\r\n"
    "Cache-Control: no-store\r\n"
    "Connection: close\r\n"
    "\r\n"
    "Not found.";
// Its 109 bytes must match the Content-Length in kFound, which TheAnswersByteForByte checks.
const std::string kPage =
    "<!doctype html><meta charset=\"utf-8\"><title>Omvara</title><p>You can close this tab and "
    "return to Omvara.</p>";
const std::string kFound =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "Content-Length: 109\r\n"
    "Cache-Control: no-store\r\n"
    "Connection: close\r\n"
    "\r\n" +
    kPage;

// Builds a minimal request with Host and Accept headers, ended by the blank line.
std::string get(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n";
}

// One attempt as the listener sees it, with the codes its callback received.
struct Attempt {
    std::uint16_t port;
    std::string state;
    std::shared_ptr<LoopbackListener> listener;
    // Held by shared pointer so the callback lambda owns a reference, and the mutex and codes stay
    // alive as long as the listener keeps it.
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::string>> codes = std::make_shared<std::vector<std::string>>();

    // Puts code before s; a request with the order reversed is expected to be refused.
    std::string callback(const std::string& code, const std::string& state_text) const {
        return get("/google-return?code=" + code + "&s=" + state_text);
    }
    // The default code has 16 characters: a 15-character code is refused, a 16-character one is
    // accepted.
    std::string good(const std::string& code = "abcdefghijklmnop") const {
        return callback(code, state);
    }
    // Copies under the lock, because the callback may push from the listener's thread at the same
    // time.
    std::vector<std::string> received() const {
        std::lock_guard lock(*mutex);
        return *codes;
    }
};

Attempt begin(ListenerTimes times = {}) {
    // The port is read before the socket is moved into the listener.
    auto socket = LoopbackSocket::bind();
    // The listener starts as null because it needs the state and shared pointers that this
    // initialisation creates first; mutex and codes take their defaults.
    Attempt attempt{socket.port(), make_proof_key().state, nullptr};
    attempt.listener = std::make_shared<LoopbackListener>(
        std::move(socket), attempt.state,
        [mutex = attempt.mutex, codes = attempt.codes](const std::string& code) {
            std::lock_guard lock(*mutex);
            codes->push_back(code);
        },
        times);
    return attempt;
}

TEST(LoopbackListener, TheAnswersByteForByte) {
    EXPECT_EQ(kPage.size(), 109u);  // the Content-Length written in kFound
    const Attempt attempt = begin();
    EXPECT_EQ(round_trip(attempt.port, get("/")), kNotFound);
    EXPECT_EQ(round_trip(attempt.port, attempt.good()), kFound);
}

// Every malformed request gets the 404 and leaves the port open, so a later good callback still
// succeeds.
TEST(LoopbackListener, BadRequestsGet404AndTheAttemptGoesOn) {
    const Attempt attempt = begin();
    const std::string& s = attempt.state;
    // The explicit length of 15 keeps the leading NUL byte; construction from a plain C string
    // would stop there and give an empty string.
    const std::string binary("\x00\xff\xfe\xc3\x28GET /\r\n\x80\x81", 15);
    // Too-short (15) and too-long (129) codes, dots, percent escapes, spaces, a missing or altered
    // state, another attempt's state, wrong order or path, an absolute target, and any method,
    // spacing or line-end variant but an uppercase GET with single spaces are all refused.
    const std::string requests[] = {
        "",
        binary,
        std::string(3000, 'A'),
        "\r\n\r\n",
        attempt.callback(std::string(15, 'a'), s),
        attempt.callback(std::string(129, 'a'), s),
        attempt.callback("abcdefgh.ijklmnop", s),
        attempt.callback("abcdefgh%41ijklmnop", s),
        attempt.callback("abcdefgh ijklmnop", s),
        attempt.callback("", s),
        attempt.callback("abcdefghijklmnop", s.substr(1)),
        attempt.callback("abcdefghijklmnop", s + "x"),
        attempt.callback("abcdefghijklmnop", s + "&next=/"),
        attempt.callback("abcdefghijklmnop", make_proof_key().state),
        attempt.callback("abcdefghijklmnop", ""),
        attempt.callback("abcdefghijklmnop&s=" + s, "x"),
        get("/google-return?s=" + s + "&code=abcdefghijklmnop"),
        get("/google-return?code=abcdefghijklmnop"),
        get("/google-return/?code=abcdefghijklmnop&s=" + s),
        get("/other?code=abcdefghijklmnop&s=" + s),
        get("http://127.0.0.1/google-return?code=abcdefghijklmnop&s=" + s),
        "POST /google-return?code=abcdefghijklmnop&s=" + s + " HTTP/1.1\r\n\r\n",
        "get /google-return?code=abcdefghijklmnop&s=" + s + " HTTP/1.1\r\n\r\n",
        "GET  /google-return?code=abcdefghijklmnop&s=" + s + " HTTP/1.1\r\n\r\n",
        "GET\t/google-return?code=abcdefghijklmnop&s=" + s + " HTTP/1.1\r\n\r\n",
        "\r\nGET /google-return?code=abcdefghijklmnop&s=" + s + " HTTP/1.1\r\n\r\n",
        "GET /google-return?code=abcdefghijklmnop&s=" + s + "\r\r\n\r\n",
    };
    // Each request goes over its own connection, ended by end_sending.
    for (const auto& request : requests)
        EXPECT_EQ(round_trip(attempt.port, request), kNotFound) << request;
    EXPECT_TRUE(attempt.received().empty());

    // A 19-character code using digits, both cases, '-' and '_' is accepted unchanged.
    EXPECT_EQ(round_trip(attempt.port, attempt.good("0AbCdEfGhIjKlMnOp-_")), kFound);
    // One good request ends the attempt, once its callback has run.
    EXPECT_TRUE(eventually([&] { return refuses(attempt.port); }));
    EXPECT_EQ(attempt.received(), std::vector<std::string>{"0AbCdEfGhIjKlMnOp-_"});
}

TEST(LoopbackListener, GoodCallbacks) {
    // 64 characters, so doubling gives 128, the longest length accepted, since 129 is refused.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    const struct {
        std::string code;
        std::function<std::string(const Attempt&)> request;
    } cases[] = {
        {std::string(16, 'z'), [](const Attempt& a) { return a.good(std::string(16, 'z')); }},
        {alphabet + alphabet,
         [&](const Attempt& a) { return a.good(alphabet + alphabet); }},  // 128 characters
        // A request line alone, or ended by a bare line feed.
        {alphabet.substr(0, 20),
         [&](const Attempt& a) {
             // No version and no line end: the request stops right after the state.
             return "GET /google-return?code=" + alphabet.substr(0, 20) + "&s=" + a.state;
         }},
        {alphabet.substr(30, 20),
         [&](const Attempt& a) {
             // An HTTP/1.0 line ended by bare line feeds.
             return "GET /google-return?code=" + alphabet.substr(30, 20) + "&s=" + a.state +
                    " HTTP/1.0\n\n";
         }},
        // More headers than one read takes: the browser still gets the whole answer.
        {"code-with-big-headers",
         [](const Attempt& a) {
             // 6000 bytes of Cookie data follow the good request; the answer must still arrive
             // whole.
             return a.good("code-with-big-headers") + "Cookie: " + std::string(6000, 'c') +
                    "\r\n\r\n";
         }},
    };
    for (const auto& c : cases) {
        // A fresh attempt per case, since one good callback closes the port.
        const Attempt attempt = begin();
        LoopbackClient client(attempt.port);
        // Sending is never ended here, so the answer must come without the client's end of stream.
        client.send(c.request(attempt));
        EXPECT_EQ(client.answer(), kFound) << c.code;
        EXPECT_TRUE(eventually([&] { return refuses(attempt.port); })) << c.code;
        EXPECT_EQ(attempt.received(), std::vector<std::string>{c.code});
    }
}

TEST(LoopbackListener, StopClosesThePortBeforeItReturns) {
    const Attempt first = begin();
    EXPECT_EQ(round_trip(first.port, get("/")), kNotFound);
    // stop is synchronous: the refusal is checked at once, without eventually.
    first.listener->stop();
    EXPECT_TRUE(refuses(first.port));
    first.listener->stop();  // a second stop is harmless

    const Attempt second = begin();
    // The second attempt has a state of its own, so the first attempt's state gets the 404.
    EXPECT_EQ(round_trip(second.port, second.callback("abcdefghijklmnop", first.state)), kNotFound);
    EXPECT_EQ(round_trip(second.port, second.good()), kFound);
    EXPECT_TRUE(eventually([&] { return refuses(second.port); }));
    EXPECT_TRUE(first.received().empty());
    EXPECT_EQ(second.received(), std::vector<std::string>{"abcdefghijklmnop"});
}

TEST(LoopbackListener, AStoppedAttemptAnswersNoOpenConnection) {
    const Attempt first = begin();
    EXPECT_EQ(round_trip(first.port, get("/")), kNotFound);  // the first attempt is serving
    // Connected while the first attempt still serves, before stop is called.
    LoopbackClient late(first.port);
    ASSERT_TRUE(late.connected());
    first.listener->stop();
    late.send(first.good());
    // The open connection is closed without any answer, and the code is not delivered.
    EXPECT_EQ(late.answer(), "");
    EXPECT_TRUE(first.received().empty());
}

TEST(LoopbackListener, ARequestLineInSeveralPiecesIsReadWhole) {
    const Attempt attempt = begin();
    const std::string request = attempt.good();
    LoopbackClient client(attempt.port);
    // Each piece in a write of its own, the line's end in the last.
    for (size_t at = 0, step = 7; at < request.size(); at += step) {
        client.send(request.substr(at, step));
        // The pause makes each 7-byte piece more likely to arrive in a separate read.
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(client.answer(), kFound);
    // The answer may reach the client before the callback has been told.
    EXPECT_TRUE(eventually([&] { return refuses(attempt.port); }));
    EXPECT_EQ(attempt.received(), std::vector<std::string>{"abcdefghijklmnop"});
}

TEST(LoopbackListener, TheRedirectIsAnsweredWithinASecondBehindFiftySilentConnections) {
    // Fifty connections that never send anything must not hold back the good one beyond a second.
    const Attempt attempt = begin();  // each silent connection may wait its full limit
    std::vector<std::unique_ptr<LoopbackClient>> silent;
    for (int i = 0; i < 50; ++i) silent.push_back(std::make_unique<LoopbackClient>(attempt.port));
    LoopbackClient good(attempt.port);
    good.send(attempt.good());
    EXPECT_EQ(good.answer(1s), kFound);
    // The answer may reach the client before the callback has been told.
    EXPECT_TRUE(eventually([&] { return refuses(attempt.port); }));
    EXPECT_EQ(attempt.received(), std::vector<std::string>{"abcdefghijklmnop"});
}

TEST(LoopbackListener, AFloodBeyondWhatItServesAtOnceGivesWayToTheNewest) {
    const Attempt attempt = begin();
    std::vector<std::unique_ptr<LoopbackClient>> silent;
    // 200 idle connections, more than the listener serves at once; the newest, good connection
    // still gets its answer within a second.
    for (int i = 0; i < 200; ++i) silent.push_back(std::make_unique<LoopbackClient>(attempt.port));
    LoopbackClient good(attempt.port);
    good.send(attempt.good());
    EXPECT_EQ(good.answer(1s), kFound);
}

TEST(LoopbackListener, ThePortClosesAtTheDeadline) {
    ListenerTimes times;
    // A 500 ms lifetime; the first request below shows that the port serves before the deadline.
    times.lifetime = 500ms;
    const Attempt attempt = begin(times);
    EXPECT_EQ(round_trip(attempt.port, get("/")), kNotFound);
    EXPECT_TRUE(eventually([&] { return refuses(attempt.port); }, 10s));
    EXPECT_TRUE(attempt.received().empty());
}

TEST(LoopbackListener, ListensOnlyOn127001) {
    const Attempt attempt = begin();
    EXPECT_TRUE(refuses(attempt.port, "127.0.0.2"));
    EXPECT_EQ(round_trip(attempt.port, attempt.good()), kFound);
}

TEST(LoopbackListener, SilentHugeAndManyRequestsCostOnlyTheirOwnLimit) {
    ListenerTimes times;
    // Each connection gets 300 ms to complete its request before it is answered.
    times.request_limit = 300ms;
    const Attempt attempt = begin(times);

    std::vector<std::unique_ptr<LoopbackClient>> crowd;
    for (int i = 0; i < 12; ++i) {
        crowd.push_back(std::make_unique<LoopbackClient>(attempt.port));
        // Every third client sends 256 KiB of filler; the non-blocking send stops once the socket
        // buffer is full.
        if (i % 3 == 1) crowd.back()->send(std::string(256 * 1024, static_cast<char>(i)));
        if (i % 3 == 2) crowd.back()->send("GET /google-return?code=");  // and never the rest
    }
    // Silent and unfinished requests are answered 404 once their limit has passed; a huge one
    // may see its connection reset instead, as it never reads what it is sent.
    for (size_t i = 0; i < crowd.size(); ++i) {
        // Read with the default 20-second limit, far beyond the 300 ms request limit.
        const std::string answer = crowd[i]->answer();
        if (i % 3 == 1)
            EXPECT_TRUE(answer.empty() || answer == kNotFound) << i;
        else
            EXPECT_EQ(answer, kNotFound) << i;
    }
    // After the crowd is answered, the good callback still succeeds and closes the port.
    EXPECT_EQ(round_trip(attempt.port, attempt.good()), kFound);
    EXPECT_TRUE(eventually([&] { return refuses(attempt.port); }));
    EXPECT_EQ(attempt.received(), std::vector<std::string>{"abcdefghijklmnop"});
}

}  // namespace
}  // namespace omvara::testing
