/*
 * Tests the daily reflection: the compiled-in document's shape, the choice of one reflection per
 * UTC day in document order, the exact title and body, the malformed documents that yield nothing,
 * and that showing it goes through notifications whatever the shield's state.
 */
#include "tray/bodh_vani.hpp"

#include <gtest/gtest.h>

#include "base/compiled_files.hpp"
#include "core_fixture.hpp"

namespace omvara::testing {
namespace {

const std::string_view kDocument = compiled::text(compiled::bodh_vani_json);

constexpr std::int64_t kNewYear2025 = 1735689600;  // 2025-01-01T00:00:00Z

TEST(BodhVani, TheCompiledInDocumentHasItsForm) {
    // The size and both ends pin the exact document, so any edit to it must update these numbers.
    EXPECT_EQ(kDocument.size(), 5932u);
    EXPECT_TRUE(kDocument.ends_with("\n    ]\n}\n"));
    EXPECT_TRUE(kDocument.starts_with("{\n    \"attribution\": \""));
    const auto bodh = read_bodh(kDocument);
    ASSERT_TRUE(bodh);
    EXPECT_EQ(bodh->attribution.size(), 77u);
    ASSERT_EQ(bodh->reflections.size(), 33u);
    std::set<std::string> themes;
    size_t typographic_apostrophes = 0;
    for (const auto& reflection : bodh->reflections) {
        themes.insert(reflection.theme);
        // Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx.
        const auto characters = std::count_if(reflection.text.begin(), reflection.text.end(),
                                              [](unsigned char c) { return (c & 0xC0) != 0x80; });
        EXPECT_GE(characters, 75) << reflection.text;
        EXPECT_LE(characters, 124) << reflection.text;
        // Each search starts one past the last match, so every apostrophe is counted once.
        for (size_t at = 0; (at = reflection.text.find("\u2019", at)) != std::string::npos; ++at)
            ++typographic_apostrophes;
    }
    EXPECT_EQ(themes.size(), 12u);
    EXPECT_EQ(typographic_apostrophes, 1u);
}

TEST(BodhVani, OneReflectionAUtcDayInDocumentOrder) {
    const auto bodh = *read_bodh(kDocument);
    // The cases fit the index being the UTC day count modulo 33: 1735689600 / 86400 = 20089 and
    // 20089 mod 33 = 25; eight days later 20097 mod 33 = 0; second 0 is day 0.
    const struct {
        std::int64_t seconds;
        size_t index;
    } cases[] = {
        {kNewYear2025, 25},
        {kNewYear2025 + 86399, 25},
        {kNewYear2025 - 1, 24},  // 31 December 2024, 23:59:59 UTC
        {kNewYear2025 - 86400, 24},
        {kNewYear2025 + 8 * 86400, 0},  // after the last, the first again
        {0, 0},
    };
    for (const auto& c : cases) {
        const auto shown = bodh_vani_for(kDocument, c.seconds);
        ASSERT_TRUE(shown) << c.seconds;
        const Reflection& expected = bodh.reflections[c.index];
        EXPECT_EQ(shown->title, "📖 Today's Bodh Vani · " + expected.theme) << c.seconds;
        // The body is the text, a newline, an em dash, a space and the attribution.
        EXPECT_EQ(shown->body, expected.text + "\n— " + bodh.attribution) << c.seconds;
    }
    // A time before the epoch gives no reflection.
    EXPECT_FALSE(bodh_vani_for(kDocument, -1));  // a clock before 1970
}

TEST(BodhVani, TitleAndBodyCharacterForCharacter) {
    const auto shown = bodh_vani_for(
        R"({"attribution": "A.", "reflections": [{"theme": "Breath", "text": "In, out."}]})",
        kNewYear2025);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->title, "\U0001F4D6 Today's Bodh Vani \u00B7 Breath");
    EXPECT_EQ(shown->body, "In, out.\n\u2014 A.");
}

TEST(BodhVani, DocumentsThatShowNothing) {
    // Each fails one rule: no reflections, a missing, repeated or non-string field, a repeated
    // attribution, no attribution, reflections that are not an array, a document that is not an
    // object, or text that is not JSON.
    const char* cases[] = {
        R"({"attribution": "A.", "reflections": []})",
        R"({"attribution": "A.", "reflections": [{"theme": "T"}]})",
        R"({"attribution": "A.", "reflections": [{"theme": "T", "text": "x"}, {"text": "y"}]})",
        R"({"attribution": "A.", "reflections": [{"theme": "T", "text": "x", "text": "y"}]})",
        R"({"attribution": "A.", "attribution": "B.", "reflections": [{"theme": "T", "text": "x"}]})",
        R"({"reflections": [{"theme": "T", "text": "x"}]})",
        R"({"attribution": "A.", "reflections": [{"theme": "T", "text": 3}]})",
        R"({"attribution": "A.", "reflections": {}})",
        R"([])",
        "not json",
    };
    for (const char* document : cases)
        EXPECT_FALSE(bodh_vani_for(document, kNewYear2025)) << document;
    // Other keys are ignored; the same key in two records is no duplicate.
    EXPECT_TRUE(bodh_vani_for(
        R"({"v": 1, "attribution": "A.", "reflections": [{"theme": "T", "text": "x", "n": 1},
            {"theme": "U", "text": "y"}]})",
        kNewYear2025));
}

TEST(BodhVani, ShownThroughTheNotificationServiceEvenWithTheShieldRaised) {
    FakeShell shell;
    // The shield is raised first; both calls still produce a notification, with equal titles.
    App app{context(), shell, {}};
    auto shield = std::make_shared<Shield>();
    shield->raised.with([](bool& raised) { raised = true; });
    app.states.manage(shield);
    show_bodh_vani(app);
    show_bodh_vani(app);
    ASSERT_EQ(shell.notifications.size(), 2u);
    EXPECT_EQ(shell.notifications[0].title, shell.notifications[1].title);
    EXPECT_TRUE(shell.notifications[0].title.starts_with("📖 Today's Bodh Vani · "));
}

}  // namespace
}  // namespace omvara::testing
