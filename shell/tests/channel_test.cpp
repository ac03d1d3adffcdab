#include "channel/channel.hpp"

#include "core_fixture.hpp"

namespace omvara::testing {
namespace {

using nlohmann::json;

class Channel : public CoreTest {
  protected:
    std::string call(const std::string& origin, const std::string& command, const std::string& args,
                     const std::string& label = "main") {
        return answer_channel_message(
            app, {label, json{{"origin", origin}, {"command", command}, {"args", args}}.dump()});
    }
};

TEST_F(Channel, ACallAnsweredInItsEnvelope) {
    EXPECT_EQ(call("omvara://localhost", "take_offline_queue", "{}"), R"({"value":[]})");
    EXPECT_EQ(call("https://velmora.test", "focus_shield", R"({"on":false})"),
              R"({"value":false})");
    EXPECT_EQ(call("https://velmora.test", "stash_offline_queue", R"({"sessions":[]})"),
              R"({"error":"command `stash_offline_queue` is not allowed on window `main` for )"
              R"(origin `https://velmora.test`"})");
    EXPECT_EQ(call("omvara://localhost", "focus_shield", R"({"on":1})"),
              R"({"error":"invalid args `on` for command `focus_shield`: expected a boolean"})");
}

// Whatever a page manages to send, its answer is well-formed JSON with an error, and nothing
// throws: names and origins that are not UTF-8, broken messages, odd arguments.
TEST_F(Channel, HostileMessagesStillGetAnAnswer) {
    const std::string cases[] = {
        json{{"origin", "https://other.test"}, {"command", "\xFF"}, {"args", "{}"}}.dump(
            -1, ' ', false, json::error_handler_t::ignore),
        R"({"origin":"omvara://localhost","command":"\ud800","args":"{}"})",
        "{\"origin\":\"\xC3\x28\",\"command\":\"focus_shield\",\"args\":\"{}\"}",
        R"({"origin":"omvara://localhost","command":"take_offline_queue","args":"\u00ff"})",
        R"({"origin":"omvara://localhost","command":"stash_offline_queue","args":"[1]"})",
        R"({"origin":7,"command":["take_offline_queue"]})",
        R"([])",
        "",
        "\xFF\xFE",
    };
    for (const auto& text : cases) {
        const json reply = json::parse(answer_channel_message(app, {"main", text}), nullptr, false);
        ASSERT_TRUE(reply.is_object()) << text;
        EXPECT_TRUE(reply.contains("error")) << text;
    }
    const std::string raw =
        "{\"origin\":\"omvara://localhost\",\"command\":\"x\xFF\",\"args\":\"{}\"}";
    EXPECT_TRUE(
        json::parse(answer_channel_message(app, {"main", raw}), nullptr, false).is_object());
}

TEST_F(Channel, OnlyTheMainWindowsCallsAreAnswered) {
    EXPECT_EQ(call("omvara://localhost", "take_offline_queue", "{}", ""),
              R"({"error":"command `take_offline_queue` is not allowed on window `` for origin )"
              R"(`omvara://localhost`"})");
}

}  // namespace
}  // namespace omvara::testing
