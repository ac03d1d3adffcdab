#include "channel.hpp"

#include "address.hpp"
#include "core_fixture.hpp"

namespace omvara::testing {
namespace {

using nlohmann::json;

class Channel : public CoreTest {
  protected:
    SchemeResponse post(const std::string& path, const std::string& body,
                        const std::string& origin = "omvara://localhost") {
        return answer_channel_request(app, {"main", origin, "POST", path, body});
    }
};

TEST_F(Channel, ACommandByItsPathAnsweredInItsEnvelope) {
    const auto response = post("/take_offline_queue", "{}");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.media_type, "application/json");
    EXPECT_EQ(response.body, R"({"value":[]})");
    EXPECT_EQ(response.headers, (std::vector<std::pair<std::string, std::string>>{
                                    {"Access-Control-Allow-Origin", "omvara://localhost"},
                                    {"Cache-Control", "no-store"}}));
    EXPECT_EQ(post("/focus%5Fshield", R"({"on":false})").body, R"({"value":false})");
}

TEST_F(Channel, OnlyPostCarriesCommands) {
    for (const char* method : {"GET", "PUT", "OPTIONS", ""}) {
        const auto response =
            answer_channel_request(app, {"main", "omvara://localhost", method, "/x", ""});
        EXPECT_EQ(response.status, 405) << method;
    }
}

// Whatever bytes a page sends, its answer is well-formed JSON and nothing throws.
TEST_F(Channel, HostileNamesAndBodiesStillGetAnAnswer) {
    const struct {
        const char* path;
        const char* body;
        const char* origin;
    } cases[] = {
        {"/%FF", "{}", "https://other.test"},
        {"/%FF%FE%00x", "{}", "omvara://localhost"},
        {"/\xC3\x28", "{}", "omvara://localhost"},
        {"/take_offline_queue", "\xFF", "omvara://localhost"},
        {"/stash_offline_queue", R"({"sessions": "\ud800"})", "omvara://localhost"},
        {"/%", "{}", "omvara://localhost"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const auto response = post(c.path, c.body, c.origin);
        EXPECT_EQ(response.status, 200) << c.path;
        const json reply = json::parse(response.body, nullptr, false);
        ASSERT_TRUE(reply.is_object()) << c.path;
        EXPECT_TRUE(reply.contains("error")) << c.path;
    }
    EXPECT_EQ(post("", "", "").headers.front().second, "null");
}

TEST(PercentDecoding, BytesBackAndBrokenEscapesKept) {
    EXPECT_EQ(percent_decode("focus%5Fshield"), "focus_shield");
    EXPECT_EQ(percent_decode("%ff%FF"), "\xFF\xFF");
    EXPECT_EQ(percent_decode("%"), "%");
    EXPECT_EQ(percent_decode("%4"), "%4");
    EXPECT_EQ(percent_decode("%zz%41"), "%zzA");
}

}  // namespace
}  // namespace omvara::testing
