#include "channel/channel.hpp"

#include "core_fixture.hpp"

namespace omvara::testing {
namespace {

using nlohmann::json;

json message(const std::string& origin, const std::string& command, const std::string& args,
             const json& ancestors = json::array()) {
    return {{"origin", origin}, {"ancestors", ancestors}, {"command", command}, {"args", args}};
}

class Channel : public CoreTest {
  protected:
    std::string call(const std::string& origin, const std::string& command, const std::string& args,
                     const std::string& label = "main") {
        return answer_channel_message(app, {label, message(origin, command, args).dump()});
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

// A frame is judged with the frames above it: the site's own page framed by another origin is
// not the site, and a message that does not name those frames is not read.
TEST_F(Channel, AFrameCountsOnlyInsideFramesOfItsOwnOrigin) {
    const std::string take = "take_offline_queue";
    const struct {
        json ancestors;
        std::string reply;
    } cases[] = {
        {json::array({"https://velmora.test", "https://velmora.test"}), R"({"value":[]})"},
        {json::array({"https://other.test"}),
         R"({"error":"command `take_offline_queue` is not allowed on window `main` for origin )"
         R"(`https://velmora.test` inside `https://other.test`"})"},
        {json::array({"https://velmora.test", "null"}),
         R"({"error":"command `take_offline_queue` is not allowed on window `main` for origin )"
         R"(`https://velmora.test` inside `null`"})"},
        {nullptr, R"({"error":"the shell could not read the call"})"},
        {json::array({7}), R"({"error":"the shell could not read the call"})"},
        {json::array({json::array({"https://velmora.test"})}),
         R"({"error":"the shell could not read the call"})"},
    };
    for (const auto& c : cases) {
        const auto text = message("https://velmora.test", take, "{}", c.ancestors).dump();
        EXPECT_EQ(answer_channel_message(app, {"main", text}), c.reply) << c.ancestors.dump();
    }
    auto unnamed = message("https://velmora.test", take, "{}");
    unnamed.erase("ancestors");
    EXPECT_EQ(answer_channel_message(app, {"main", unnamed.dump()}),
              R"({"error":"the shell could not read the call"})");
}

// A message over the bound is refused before any of it is read: had it been read, this one
// would have stashed a sitting. One at the bound is read as usual.
TEST_F(Channel, AMessageOverOneMebibyteIsRefusedUnread) {
    const auto stash = [](size_t size) {
        json sitting{{"client_session_uuid", "a-large-sitting-01"}, {"note", ""}};
        const std::string empty = message("omvara://localhost", "stash_offline_queue",
                                          json{{"sessions", {sitting}}}.dump())
                                      .dump();
        sitting["note"] = std::string(size - empty.size(), 'x');
        return message("omvara://localhost", "stash_offline_queue",
                       json{{"sessions", {sitting}}}.dump())
            .dump();
    };
    const std::string too_large = json{{"error", kChannelTooLarge}}.dump();
    const std::string over = stash(kChannelMessageLimit + 1);
    ASSERT_EQ(over.size(), kChannelMessageLimit + 1);
    EXPECT_EQ(answer_channel_message(app, {"main", over}), too_large);
    EXPECT_FALSE(std::filesystem::exists(queue_file()));
    // Not even its envelope is read: broken text over the bound gets the same answer.
    EXPECT_EQ(answer_channel_message(app, {"main", std::string(kChannelMessageLimit + 1, '[')}),
              too_large);

    const std::string at = stash(kChannelMessageLimit);
    ASSERT_EQ(at.size(), kChannelMessageLimit);
    EXPECT_EQ(answer_channel_message(app, {"main", at}), R"({"value":1})");
}

// The channel's scripts refuse a call over the same bound with the same words, before sending it.
TEST_F(Channel, TheScriptsHoldTheSameBound) {
    for (const std::string_view script : {app.ctx.channel_js, app.ctx.channel_world_js}) {
        EXPECT_NE(script.find("var LIMIT = " + std::to_string(kChannelMessageLimit) + ";"),
                  std::string_view::npos);
        EXPECT_NE(script.find("\"" + std::string(kChannelTooLarge) + "\""), std::string_view::npos);
    }
}

TEST_F(Channel, OnlyTheMainWindowsCallsAreAnswered) {
    EXPECT_EQ(call("omvara://localhost", "take_offline_queue", "{}", ""),
              R"({"error":"command `take_offline_queue` is not allowed on window `` for origin )"
              R"(`omvara://localhost`"})");
}

}  // namespace
}  // namespace omvara::testing
