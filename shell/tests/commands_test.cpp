/*
 * Tests the command layer on the shared fixture: the permission table by window label and origin,
 * refusals and argument errors returned as plain strings, argument type checks that run before any
 * command body, and the wording of argument errors.
 */
#include "channel/commands.hpp"

#include "core_fixture.hpp"

namespace omvara::testing {
namespace {

using nlohmann::json;

class Commands : public CoreTest {};

TEST_F(Commands, PermissionTableByOriginAndWindow) {
    const std::string local = "omvara://localhost", site = "https://velmora.test";
    const char* all[] = {"stash_offline_queue", "take_offline_queue", "ack_offline_queue",
                         "focus_shield",        "set_active_sadhaks", "google_sign_in_begin"};
    // The local origin may call every command from the main window; the site may call all but
    // stash_offline_queue.
    for (const char* command : all) {
        const bool site_allowed = std::string(command) != "stash_offline_queue";
        EXPECT_TRUE(command_permitted(app.ctx, command, "main", local)) << command;
        EXPECT_EQ(command_permitted(app.ctx, command, "main", site), site_allowed) << command;
        // Origins are matched exactly: the www host, another host, plain http, an explicit port,
        // null, empty and another local host are all refused.
        for (const char* refused_origin :
             {"https://www.velmora.test", "https://other.test", "http://velmora.test",
              "https://velmora.test:8443", "null", "", "omvara://elsewhere"})
            EXPECT_FALSE(command_permitted(app.ctx, command, "main", refused_origin))
                << command << " from " << refused_origin;
        // Only the window labelled main is allowed, whatever the origin.
        EXPECT_FALSE(command_permitted(app.ctx, command, "other", local)) << command;
        EXPECT_FALSE(command_permitted(app.ctx, command, "", site)) << command;
    }
    // Names outside the table, the empty one included, are refused.
    for (const char* unknown : {"plugin:event|emit", "open", "exit", ""})
        EXPECT_FALSE(command_permitted(app.ctx, unknown, "main", local)) << unknown;
}

TEST_F(Commands, RefusalsAndErrorsArePlainStrings) {
    auto reply = dispatch_command(
        app, {"main", "https://velmora.test", "stash_offline_queue", "{\"sessions\":[]}"});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error,
              "command `stash_offline_queue` is not allowed on window `main` for origin "
              "`https://velmora.test`");
    // The refused stash created no queue file.
    EXPECT_FALSE(std::filesystem::exists(queue_file()));

    reply = dispatch_command(app, {"main", "https://velmora.test", "take_offline_queue", "{}"});
    EXPECT_TRUE(reply.ok);
    // The site may take the queue; with nothing stashed it gets an empty array.
    EXPECT_EQ(reply.json, "[]");
}

TEST_F(Commands, ArgumentsAreTypeCheckedBeforeTheBodyRuns) {
    // set_active_sadhaks takes only JSON integers from 0 to 4294967295: 3.0 and 1e2 have integral
    // values but are refused, as is a string; take_offline_queue accepts any object but not an
    // array or non-JSON text.
    const struct {
        const char* command;
        const char* args;
        bool ok;
    } cases[] = {
        {"focus_shield", R"({"on":true})", true},
        {"focus_shield", R"({"on":1})", false},
        {"focus_shield", R"({"on":"true"})", false},
        {"focus_shield", R"({})", false},
        {"set_active_sadhaks", R"({"n":0})", true},
        {"set_active_sadhaks", R"({"n":4294967295})", true},
        {"set_active_sadhaks", R"({"n":4294967296})", false},
        {"set_active_sadhaks", R"({"n":-1})", false},
        {"set_active_sadhaks", R"({"n":2.5})", false},
        {"set_active_sadhaks", R"({"n":3.0})", false},
        {"set_active_sadhaks", R"({"n":1e2})", false},
        {"set_active_sadhaks", R"({"n":"3"})", false},
        {"set_active_sadhaks", R"({})", false},
        {"stash_offline_queue", R"({"sessions":[]})", true},
        {"stash_offline_queue", R"({"sessions":{}})", false},
        {"stash_offline_queue", R"({"sessions":null})", false},
        {"ack_offline_queue", R"({"ids":[]})", true},
        {"ack_offline_queue", R"({"ids":["abcdefgh"]})", true},
        {"ack_offline_queue", R"({"ids":["abcdefgh",7]})", false},
        {"ack_offline_queue", R"({"ids":"abcdefgh"})", false},
        {"take_offline_queue", R"({"anything":1})", true},
        {"take_offline_queue", R"([])", false},
        {"take_offline_queue", R"(not json)", false},
    };
    for (const auto& c : cases) {
        // Every call comes from the local origin on main, so only the argument checks can refuse
        // it.
        const auto reply = dispatch_command(app, {"main", app.ctx.local_origin, c.command, c.args});
        EXPECT_EQ(reply.ok, c.ok) << c.command << " " << c.args << ": " << reply.error;
        if (!c.ok) {
            EXPECT_TRUE(reply.error.starts_with("invalid args")) << reply.error;
        }
    }
    // Rejected stashes and acks never touched the file; the accepted ones wrote it.
    EXPECT_EQ(read_text(queue_file()), "[]");
}

TEST_F(Commands, ArgumentErrorsNameTheArgumentAndTheCommand) {
    // The error names the argument, the command and the accepted range.
    EXPECT_EQ(local("set_active_sadhaks", {{"n", -1}}).error,
              "invalid args `n` for command `set_active_sadhaks`: expected an integer from 0 to "
              "4294967295");
    EXPECT_EQ(local("focus_shield", {{"on", 1}}).error,
              "invalid args `on` for command `focus_shield`: expected a boolean");
}

}  // namespace
}  // namespace omvara::testing
