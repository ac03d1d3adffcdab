// The tray icon and its menu as a desktop's tray host sees them over D-Bus, against the stand-in
// watcher (tests/desktop/standins.py) on a private session bus; no display.
#include "platform/linux/status_notifier_item.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "base/compiled_files.hpp"
#include "platform/linux/tray_host_watch.hpp"
#include "private_desktop.hpp"

namespace omvara::testing {
namespace {

constexpr const char* kItem = "org.kde.StatusNotifierItem";
constexpr const char* kMenu = "com.canonical.dbusmenu";

// A tray host's end of the bus: its own connection, whose calls are answered while the loop runs.
class Host {
  public:
    explicit Host(const PrivateDesktop& desktop)
        : bus_(GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
              desktop.address().c_str(),
              static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
              nullptr, nullptr, nullptr))) {}

    // The reply, or the error's message.
    struct Reply {
        GVariantPtr value;
        std::string error;
    };
    Reply call(const std::string& service, const char* path, const char* interface,
               const char* method, GVariant* args) {
        std::optional<Reply> reply;
        g_dbus_connection_call(
            bus_.get(), service.c_str(), path, interface, method, args, nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            [](GObject* bus, GAsyncResult* result, gpointer data) {
                GError* failure = nullptr;
                GVariantPtr value(
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &failure));
                GErrorPtr error(failure);
                *static_cast<std::optional<Reply>*>(data) =
                    Reply{std::move(value), error ? error->message : ""};
            },
            &reply);
        if (!iterate_until([&] { return reply.has_value(); })) return {nullptr, "no answer"};
        return std::move(*reply);
    }
    GVariantPtr get(const std::string& service, const char* path, const char* interface,
                    const char* name) {
        Reply reply = call(service, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", interface, name));
        EXPECT_TRUE(reply.value) << reply.error;
        if (!reply.value) return nullptr;
        GVariantPtr boxed(g_variant_get_child_value(reply.value.get(), 0));
        return GVariantPtr(g_variant_get_variant(boxed.get()));
    }
    // Every signal `name` of `interface` from now on, with its arguments.
    std::vector<GVariantPtr>& listen(const char* interface, const char* name) {
        auto& heard = signals_.emplace_back(std::make_unique<std::vector<GVariantPtr>>());
        g_dbus_connection_signal_subscribe(
            bus_.get(), nullptr, interface, name, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* args,
               gpointer data) {
                static_cast<std::vector<GVariantPtr>*>(data)->emplace_back(g_variant_ref(args));
            },
            heard.get(), nullptr);
        return *heard;
    }

  private:
    GObjectPtr<GDBusConnection> bus_;
    std::vector<std::unique_ptr<std::vector<GVariantPtr>>> signals_;
};

const TrayEntry kEntry{"main", compiled::tray_icon_png, {compiled::icon_128_png}, "Hovered", true};

const char* const kAllProperties[] = {nullptr};

const std::vector<MenuEntry> kEntries = {
    {"count", "3 sitting", false},
    {"start", "Start"},
    {"", "", false, true},
    {"quit", "Quit"},
};

struct Fixture {
    PrivateDesktop desktop{{"--services", "watcher"}};
    Host host{desktop};
    int activations = 0;
    std::vector<std::string> tokens;
    std::vector<std::string> chosen;
    std::shared_ptr<MenuModel> model = std::make_shared<MenuModel>(
        kEntries, [this](const std::string& id) { chosen.push_back(id); });
    StatusNotifierItem item{
        desktop.bus(),
        kEntry,
        "org.example.app",
        {.on_activate = [this] { ++activations; },
         .on_activation_token = [this](const std::string& token) { tokens.push_back(token); }}};

    Fixture() {
        item.set_menu(model);
        EXPECT_TRUE(iterate_until([&] { return !desktop.events("item").empty(); }));
    }
    Host::Reply menu_call(const char* method, GVariant* args) {
        return host.call(item.service(), "/MenuBar", kMenu, method, args);
    }
    // The revision and the layout's entries as (id, properties).
    std::pair<guint32, std::vector<std::pair<int, GVariantPtr>>> layout() {
        auto reply = menu_call("GetLayout", g_variant_new("(ii^as)", 0, -1, kAllProperties));
        EXPECT_TRUE(reply.value) << reply.error;
        guint32 revision = 0;
        GVariantIter* children = nullptr;
        g_variant_get(reply.value.get(), "(u(i@a{sv}av))", &revision, nullptr, nullptr, &children);
        std::vector<std::pair<int, GVariantPtr>> entries;
        for (GVariant* child; g_variant_iter_next(children, "v", &child);) {
            gint32 id = 0;
            GVariant* properties = nullptr;
            g_variant_get(child, "(i@a{sv}av)", &id, &properties, nullptr);
            entries.emplace_back(id, GVariantPtr(properties));
            g_variant_unref(child);
        }
        g_variant_iter_free(children);
        return {revision, std::move(entries)};
    }
};

std::string text_of(GVariant* dict, const char* key) {
    const char* text = nullptr;
    return g_variant_lookup(dict, key, "&s", &text) ? text : "";
}

TEST(StatusNotifierItem, RegistersUnderItsNameWithEveryWatcherThatComes) {
    Fixture f;
    EXPECT_EQ(f.desktop.events("item")[0]["service"], f.item.service());
    EXPECT_TRUE(f.item.service().starts_with("org.kde.StatusNotifierItem-" +
                                             std::to_string(getpid()) + "-"));
    TrayHostWatch host(f.desktop.bus(), [] {});
    ASSERT_TRUE(iterate_until([&] { return host.present(); }));

    // A panel that restarts: its watcher leaves, and a new one knows no items.
    ASSERT_TRUE(
        f.host
            .call("org.omvara.Test", "/StatusNotifierWatcher", "org.omvara.Test", "Leave", nullptr)
            .value);
    EXPECT_TRUE(iterate_until([&] { return !host.present(); }));
    ASSERT_TRUE(
        f.host
            .call("org.omvara.Test", "/StatusNotifierWatcher", "org.omvara.Test", "Return", nullptr)
            .value);
    EXPECT_TRUE(iterate_until([&] { return f.desktop.events("item").size() == 2; }));
    EXPECT_EQ(f.desktop.events("item")[1]["service"], f.item.service());
    EXPECT_TRUE(iterate_until([&] { return host.present(); }));
}

TEST(StatusNotifierItem, OffersItsIconInEveryPanelSizeAndItsTooltip) {
    Fixture f;
    auto pixmaps = f.host.get(f.item.service(), "/StatusNotifierItem", kItem, "IconPixmap");
    ASSERT_TRUE(pixmaps);
    std::vector<int> sizes;
    GVariantIter iter;
    g_variant_iter_init(&iter, pixmaps.get());
    gint32 width = 0, height = 0;
    for (GVariant* bytes; g_variant_iter_next(&iter, "(ii@ay)", &width, &height, &bytes);) {
        GVariantPtr owned(bytes);
        sizes.push_back(width);
        EXPECT_EQ(width, height);
        gsize count = 0;
        const auto* argb = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &count, 1));
        ASSERT_EQ(count, static_cast<gsize>(width) * height * 4);
        // Alpha first: the emblem sits on an opaque cream ground.
        for (gsize i = 0; i < count; i += 4) ASSERT_EQ(argb[i], 255) << "pixel " << i / 4;
        EXPECT_GT(argb[1], 200) << "a cream corner, red channel";
    }
    EXPECT_EQ(sizes, (std::vector<int>{22, 32, 48, 64}));

    auto tooltip = f.host.get(f.item.service(), "/StatusNotifierItem", kItem, "ToolTip");
    ASSERT_TRUE(tooltip);
    const char* title = nullptr;
    g_variant_get(tooltip.get(), "(&sa(iiay)&ss)", nullptr, nullptr, &title, nullptr);
    EXPECT_STREQ(title, "Hovered");
    auto is_menu = f.host.get(f.item.service(), "/StatusNotifierItem", kItem, "ItemIsMenu");
    EXPECT_FALSE(g_variant_get_boolean(is_menu.get())) << "a click is an Activate";
    auto menu = f.host.get(f.item.service(), "/StatusNotifierItem", kItem, "Menu");
    EXPECT_STREQ(g_variant_get_string(menu.get(), nullptr), "/MenuBar");

    auto& new_tooltips = f.host.listen(kItem, "NewToolTip");
    f.item.set_tooltip("Hovered again");
    EXPECT_TRUE(iterate_until([&] { return new_tooltips.size() == 1; }));
    auto later = f.host.get(f.item.service(), "/StatusNotifierItem", kItem, "Title");
    EXPECT_STREQ(g_variant_get_string(later.get(), nullptr), "Hovered again");
}

TEST(StatusNotifierItem, AClickOnTheIconActivatesWithTheHostsToken) {
    Fixture f;
    auto call = [&](const char* method, GVariant* args) {
        auto reply = f.host.call(f.item.service(), "/StatusNotifierItem", kItem, method, args);
        EXPECT_TRUE(reply.value) << method << ": " << reply.error;
    };
    call("ProvideXdgActivationToken", g_variant_new("(s)", "token-1"));
    call("Activate", g_variant_new("(ii)", 10, 20));
    EXPECT_EQ(f.tokens, std::vector<std::string>{"token-1"});
    EXPECT_EQ(f.activations, 1);
    // The host shows the menu itself; these change nothing.
    call("SecondaryActivate", g_variant_new("(ii)", 0, 0));
    call("ContextMenu", g_variant_new("(ii)", 0, 0));
    call("Scroll", g_variant_new("(is)", 120, "vertical"));
    call("ProvideXdgActivationToken", g_variant_new("(s)", ""));
    EXPECT_EQ(f.activations, 1);
    EXPECT_EQ(f.tokens.size(), 1u);
    EXPECT_TRUE(f.chosen.empty());
}

TEST(DbusMenu, ShowsTheEntriesInOrderWithTheirStates) {
    Fixture f;
    const auto [revision, entries] = f.layout();
    ASSERT_EQ(entries.size(), kEntries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& [id, properties] = entries[i];
        EXPECT_EQ(id, static_cast<int>(i) + 1);
        const MenuEntry& expected = kEntries[i];
        EXPECT_EQ(text_of(properties.get(), "type"), expected.separator ? "separator" : "");
        EXPECT_EQ(text_of(properties.get(), "label"), expected.label);
        gboolean enabled = TRUE;
        g_variant_lookup(properties.get(), "enabled", "b", &enabled);
        EXPECT_EQ(static_cast<bool>(enabled), expected.enabled || expected.separator) << i;
    }
    auto version = f.host.get(f.item.service(), "/MenuBar", kMenu, "Version");
    EXPECT_EQ(g_variant_get_uint32(version.get()), 3u);
    auto label = f.menu_call("GetProperty", g_variant_new("(is)", 2, "label"));
    ASSERT_TRUE(label.value) << label.error;
    GVariantPtr value(g_variant_get_child_value(label.value.get(), 0));
    GVariantPtr text(g_variant_get_variant(value.get()));
    EXPECT_STREQ(g_variant_get_string(text.get(), nullptr), "Start");
    EXPECT_FALSE(f.menu_call("GetProperty", g_variant_new("(is)", 99, "label")).value);
    EXPECT_FALSE(f.menu_call("GetLayout", g_variant_new("(ii^as)", 99, -1, kAllProperties)).value);
}

TEST(DbusMenu, AClickChoosesAnEnabledItemOnly) {
    Fixture f;
    auto click = [&](int id) {
        return f.menu_call("Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    };
    EXPECT_TRUE(click(4).value);
    EXPECT_TRUE(click(1).value) << "the greyed-out count";
    EXPECT_TRUE(click(3).value) << "the separator";
    EXPECT_TRUE(
        f.menu_call("Event", g_variant_new("(isvu)", 2, "hovered", g_variant_new_int32(0), 0u))
            .value);
    EXPECT_FALSE(click(42).value);
    GVariantBuilder group;
    g_variant_builder_init(&group, G_VARIANT_TYPE("a(isvu)"));
    g_variant_builder_add(&group, "(isv@u)", 2, "clicked", g_variant_new_int32(0),
                          g_variant_new_uint32(0));
    g_variant_builder_add(&group, "(isv@u)", 42, "clicked", g_variant_new_int32(0),
                          g_variant_new_uint32(0));
    auto reply = f.menu_call("EventGroup", g_variant_new("(a(isvu))", &group));
    ASSERT_TRUE(reply.value) << reply.error;
    GVariantIter* errors = nullptr;
    g_variant_get(reply.value.get(), "(ai)", &errors);
    EXPECT_EQ(g_variant_iter_n_children(errors), 1u);
    g_variant_iter_free(errors);
    EXPECT_EQ(f.chosen, (std::vector<std::string>{"quit", "start"}));
}

TEST(DbusMenu, ALabelChangeIsSentInPlace) {
    Fixture f;
    auto& updates = f.host.listen(kMenu, "ItemsPropertiesUpdated");
    auto& layouts = f.host.listen(kMenu, "LayoutUpdated");
    const guint32 before = f.layout().first;
    f.model->item("count")->set_label("4 sitting");
    ASSERT_TRUE(iterate_until([&] { return !updates.empty(); }));
    GVariantIter* items = nullptr;
    g_variant_get(updates[0].get(), "(a(ia{sv})a(ias))", &items, nullptr);
    gint32 id = 0;
    GVariant* properties = nullptr;
    ASSERT_TRUE(g_variant_iter_next(items, "(i@a{sv})", &id, &properties));
    GVariantPtr owned(properties);
    g_variant_iter_free(items);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(text_of(properties, "label"), "4 sitting");
    const auto [after, entries] = f.layout();
    EXPECT_EQ(after, before);
    EXPECT_EQ(text_of(entries[0].second.get(), "label"), "4 sitting");
    EXPECT_TRUE(layouts.empty());
}

}  // namespace
}  // namespace omvara::testing
