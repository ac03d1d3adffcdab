/*
 * Serves a MenuModel to desktop panels over D-Bus under the dbusmenu interface described below.
 * DbusObject hands method calls to `call` and property reads to `property`. Item ids are model
 * indexes plus one, with 0 as the root, and the layout is flat: the root's children are all the
 * entries. `show` swaps the model, follows it so that a changed entry is sent alone as
 * ItemsPropertiesUpdated, and announces the new layout with a raised revision. A click goes back
 * to the model through `choose`, but only after the caller has been answered.
 */
#include "platform/linux/dbus_menu.hpp"

#include <algorithm>
#include <vector>

namespace omvara {

namespace {

// The introspection data given to DbusObject: its method names are the ones `call` dispatches on,
// and its properties are the ones `property` answers.
constexpr const char* kXml = R"xml(<node><interface name="com.canonical.dbusmenu">
  <method name="GetLayout">
    <arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
    <arg type="as" name="propertyNames" direction="in"/>
    <arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
    <arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
    <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
    <arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/>
    <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
    <arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
    <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
    <arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow">
    <arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
    <arg type="ai" name="ids" direction="in"/><arg type="ai" name="updatesNeeded" direction="out"/>
    <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
    <arg type="a(ia{sv})" name="updatedProps"/><arg type="a(ias)" name="removedProps"/>
  </signal>
  <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
  <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
</interface></node>)xml";

// The root is never an entry: it has only the children-display property, and its children are
// every entry.
constexpr int kRoot = 0;

// Entry i of the model is item i + 1: the root is 0.
std::size_t index_of(int id) {
    return static_cast<std::size_t>(id - 1);
}

// An empty list of names asks for every property.
bool wanted(const char* const* names, const char* name) {
    return !names || !*names || g_strv_contains(names, name);
}

// Answers with InvalidArgs; callers return right after it, since an invocation is answered only
// once.
void fail(GDBusMethodInvocation* invocation, const char* message) {
    g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR,
                                                  G_DBUS_ERROR_INVALID_ARGS, message);
}

}  // namespace

// Starts from an empty model, so a GetLayout before any `show` gets a root with no children. The
// lambdas capture `this` and run only while `object_` is exported.
DbusMenu::DbusMenu(GDBusConnection* bus, const std::string& path)
    : model_(std::make_shared<MenuModel>(std::vector<MenuEntry>{}, nullptr)),
      object_(
          bus, path, kXml,
          {.call = [this](const std::string& method, GVariant* args,
                          GDBusMethodInvocation* invocation) { call(method, args, invocation); },
           .property = [this](const std::string& name) { return property(name); }}) {}

// Stops the model, which may outlive this menu through its shared owners, from calling a listener
// that captures `this`.
DbusMenu::~DbusMenu() {
    model_->unfollow(listener_);
}

// The old model is unfollowed first, so its changes stop being sent. The listener maps index 0 to
// id 1 and sends every property of that id with an empty removed list.
void DbusMenu::show(std::shared_ptr<MenuModel> model) {
    model_->unfollow(listener_);
    model_ = std::move(model);
    listener_ = model_->follow([this](std::size_t index) {
        const int id = static_cast<int>(index) + 1;
        GVariantBuilder updated;
        g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
        g_variant_builder_add(&updated, "(i@a{sv})", id, properties(id, nullptr));
        object_.emit("ItemsPropertiesUpdated",
                     g_variant_new("(a(ia{sv})@a(ias))", &updated,
                                   g_variant_new_array(G_VARIANT_TYPE("(ias)"), nullptr, 0)));
    });
    // The revision starts at 1, so the first `show` announces 2, and GetLayout reports the same
    // number until the next `show`.
    object_.emit("LayoutUpdated", g_variant_new("(ui)", ++revision_, kRoot));
}

// With 3 entries, ids 1 to 3 are held and 4 is not. Negative ids and 0 fail the first test and
// never reach `index_of`.
bool DbusMenu::holds(int id) const {
    return id > kRoot && index_of(id) < model_->entries().size();
}

// The caller must pass 0 or a held id, because entries are indexed without a check. An unwanted
// value is sunk and unreffed, or the floating variant would be leaked.
GVariant* DbusMenu::properties(int id, const char* const* names) const {
    GVariantBuilder found;
    g_variant_builder_init(&found, G_VARIANT_TYPE("a{sv}"));
    auto add = [&](const char* name, GVariant* value) {
        if (wanted(names, name))
            g_variant_builder_add(&found, "{sv}", name, value);
        else
            g_variant_unref(g_variant_ref_sink(value));
    };
    // A separator carries only its type; other entries carry a label, enabled, and a visible that
    // is always true.
    if (id == kRoot) {
        add("children-display", g_variant_new_string("submenu"));
    } else if (const MenuEntry& entry = model_->entries()[index_of(id)]; entry.separator) {
        add("type", g_variant_new_string("separator"));
    } else {
        add("label", g_variant_new_string(entry.label.c_str()));
        add("enabled", g_variant_new_boolean(entry.enabled));
        add("visible", g_variant_new_boolean(true));
    }
    return g_variant_builder_end(&found);
}

// Only the root has children. Depth 0 gives the root alone; depth 1 or -1 gives the root and each
// entry with an empty child list.
GVariant* DbusMenu::layout(int id, int depth, const char* const* names) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == kRoot && depth != 0)
        for (std::size_t i = 0; i < model_->entries().size(); ++i)
            g_variant_builder_add(&children, "v",
                                  layout(static_cast<int>(i) + 1, depth - 1, names));
    return g_variant_new("(i@a{sv}av)", id, properties(id, names), &children);
}

// Gives a new floating value, or null for a name the interface lacks.
GVariant* DbusMenu::property(const std::string& name) const {
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    return nullptr;
}

// The caller must pass an id that `holds` accepts.
void DbusMenu::clicked(int id) {
    model_->choose(index_of(id));
}

// A method name not matched here gets no reply from this function.
void DbusMenu::call(const std::string& method, GVariant* args, GDBusMethodInvocation* invocation) {
    if (method == "GetLayout") {
        gint32 parent = 0, depth = 0;
        GCharPtr names_owner;
        const char** names = nullptr;
        g_variant_get(args, "(ii^a&s)", &parent, &depth, &names);
        // With `^a&s` the strings point into `args` and only the array is allocated; `names_owner`
        // frees that array on every return.
        names_owner.reset(reinterpret_cast<char*>(names));
        if (parent != kRoot && !holds(parent)) return fail(invocation, "no such menu item");
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(u@(ia{sv}av))", revision_, layout(parent, depth, names)));
    } else if (method == "GetGroupProperties") {
        // Unknown ids are dropped from the answer without an error, and the root is answered when
        // asked for.
        GVariantPtr ids(g_variant_get_child_value(args, 0));
        const char** names = nullptr;
        g_variant_get_child(args, 1, "^a&s", &names);
        GCharPtr names_owner(reinterpret_cast<char*>(names));
        std::vector<int> wanted_ids;
        gsize count = 0;
        const auto* given = static_cast<const gint32*>(
            g_variant_get_fixed_array(ids.get(), &count, sizeof(gint32)));
        wanted_ids.assign(given, given + count);
        // An empty id list means every entry, but not the root: 3 entries give ids 1, 2 and 3.
        if (wanted_ids.empty())
            for (std::size_t i = 0; i < model_->entries().size(); ++i)
                wanted_ids.push_back(static_cast<int>(i) + 1);
        GVariantBuilder found;
        g_variant_builder_init(&found, G_VARIANT_TYPE("a(ia{sv})"));
        for (const int id : wanted_ids)
            if (id == kRoot || holds(id))
                g_variant_builder_add(&found, "(i@a{sv})", id, properties(id, names));
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &found));
    } else if (method == "GetProperty") {
        gint32 id = 0;
        const char* name = nullptr;
        g_variant_get(args, "(i&s)", &id, &name);
        if (id != kRoot && !holds(id)) return fail(invocation, "no such menu item");
        // A one-name list makes `properties` build just that property, so asking a separator for
        // "label" finds nothing and gets "no such property".
        const char* only[] = {name, nullptr};
        // The builder's result is floating; sinking it gives `found` the only reference.
        GVariantPtr found(g_variant_ref_sink(properties(id, only)));
        GVariantPtr value(g_variant_lookup_value(found.get(), name, nullptr));
        if (!value) return fail(invocation, "no such property");
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value.get()));
    } else if (method == "Event") {
        gint32 id = 0;
        const char* event = nullptr;
        // The event data and the timestamp are skipped by passing null.
        g_variant_get(args, "(i&svu)", &id, &event, nullptr, nullptr);
        if (id != kRoot && !holds(id)) return fail(invocation, "no such menu item");
        // Only "clicked" acts; any other event is answered and ignored.
        const bool click = g_strcmp0(event, "clicked") == 0;
        // Answered first: an item such as Quit may end the app.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (click) clicked(id);
    } else if (method == "EventGroup") {
        GVariantIter* events = nullptr;
        g_variant_get(args, "(a(isvu))", &events);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        std::vector<int> clicks;
        gint32 id = 0;
        const char* event = nullptr;
        while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
            // Unlike the other methods, id 0 is listed as an error here, since `holds(0)` is
            // false.
            if (!holds(id))
                g_variant_builder_add(&errors, "i", id);
            else if (g_strcmp0(event, "clicked") == 0)
                clicks.push_back(id);
        }
        g_variant_iter_free(events);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
        // The clicks run after the reply, for the same reason as in Event.
        for (const int clicked_id : clicks) clicked(clicked_id);
    } else if (method == "AboutToShow") {
        // Always false: changes are pushed as signals, so the panel never needs to fetch again
        // before showing.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (method == "AboutToShowGroup") {
        GVariantIter* ids = nullptr;
        g_variant_get(args, "(ai)", &ids);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        gint32 id = 0;
        // Ids that are neither the root nor held are listed as errors, and the list of updates
        // needed is always empty.
        while (g_variant_iter_next(ids, "i", &id))
            if (id != kRoot && !holds(id)) g_variant_builder_add(&errors, "i", id);
        g_variant_iter_free(ids);
        g_dbus_method_invocation_return_value(
            invocation,
            g_variant_new("(@aiai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                          &errors));
    }
}

}  // namespace omvara
