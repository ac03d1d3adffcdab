#!/usr/bin/python3
"""The desktop around the app on a private session bus, for end-to-end tests.

serve: stands in for the tray host (org.kde.StatusNotifierWatcher), the notification service
       (org.freedesktop.Notifications, with Plasma's Inhibit), XFCE's settings (org.xfce.Xfconf) and
       the global shortcuts portal (org.freedesktop.portal.GlobalShortcuts, with
       org.freedesktop.host.portal.Registry where --registry asks for it); logs what reaches them
       as JSON lines. --services picks which of watcher, notifications, xfconf and portal to offer;
       --bind-nothing has the portal answer success with an empty list of shortcuts, as some
       desktops do; --no-host has the watcher start without a registered tray host, until one
       registers (RegisterStatusNotifierHost) and for as long as its name stays on the bus. Like a
       host, the watcher follows each item's menu and logs its ItemsPropertiesUpdated and
       LayoutUpdated signals.
menu:  prints a registered tray item's properties and its menu as the desktop sees it
       (com.canonical.dbusmenu GetLayout, with its revision), as JSON; icon pixmaps are summed
       up as their sizes, byte counts and first pixel.
click: chooses a menu item by its label through the same protocol (Event "clicked").
activate: a click on the tray icon itself (Activate), after ProvideXdgActivationToken where
       --token gives one.
watcher-leave, watcher-return: the watcher's name leaves the bus (its items forgotten), and comes
       back, as when a desktop's panel restarts.
press: has the portal report one stroke (Activated, then Deactivated) of every bound shortcut,
       with an activation token where --token gives one.
assign: has the member assign keys, in the desktop's settings, to every shortcut the portal
       was asked for and bound nothing to (--bind-nothing).
click-notification: clicks a notification (ActivationToken where --token gives one, then
       ActionInvoked "default").
"""
import argparse
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
NOTIFICATIONS = "org.freedesktop.Notifications"
ITEM = "org.kde.StatusNotifierItem"
DBUSMENU = "com.canonical.dbusmenu"
PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
XFCONF = "org.xfce.Xfconf"
REGISTRY = "org.freedesktop.host.portal.Registry"
TEST = "org.omvara.Test"
SERVICES = ("watcher", "notifications", "portal", "xfconf")


def plain(value):
    """D-Bus values as JSON values."""
    if isinstance(value, (dbus.Boolean, bool)):
        return bool(value)
    if isinstance(value, (int, dbus.Byte)):
        return int(value)
    if isinstance(value, float):
        return float(value)
    if isinstance(value, (str, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    return repr(value)


class Log:
    def __init__(self, path):
        self.file = open(path, "a", encoding="utf-8")

    def write(self, **record):
        self.file.write(json.dumps(record, ensure_ascii=False) + "\n")
        self.file.flush()


class Watcher(dbus.service.Object):
    """With a host of its own, unless --no-host; other hosts register and leave as on a desktop."""

    def __init__(self, bus, log, own_host):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.bus = bus
        self.log = log
        self.items = []
        self.receivers = []
        self.own_host = own_host
        self.hosts = set()
        bus.add_signal_receiver(self.owner_changed, "NameOwnerChanged", dbus.BUS_DAEMON_IFACE)

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        path = service if service.startswith("/") else "/StatusNotifierItem"
        name = sender if service.startswith("/") else service
        self.items.append(name + path)
        self.log.write(event="item", service=name, path=path)
        self.follow_menu(name)
        self.StatusNotifierItemRegistered(name + path)

    def follow_menu(self, name):
        def properties_updated(updated, removed):
            self.log.write(event="menu-properties", service=str(name),
                           items=[{"id": int(i), **plain(p)} for i, p in updated])

        def layout_updated(revision, parent):
            self.log.write(event="menu-layout", service=str(name), revision=int(revision),
                           parent=int(parent))

        self.receivers.append(self.bus.add_signal_receiver(
            properties_updated, "ItemsPropertiesUpdated", DBUSMENU, bus_name=name))
        self.receivers.append(self.bus.add_signal_receiver(
            layout_updated, "LayoutUpdated", DBUSMENU, bus_name=name))

    @dbus.service.method(TEST)
    def Leave(self):
        self.bus.release_name(WATCHER)
        self.items = []
        for receiver in self.receivers:
            receiver.remove()
        self.receivers = []
        self.log.write(event="watcher-left")

    @dbus.service.method(TEST)
    def Return(self):
        self.bus.request_name(WATCHER, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
        self.log.write(event="watcher-returned")

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        self.hosts.add(str(service))
        self.log.write(event="host-registered", service=str(service))
        self.StatusNotifierHostRegistered()

    def owner_changed(self, name, old, new):
        if not new and name in self.hosts:
            self.hosts.discard(name)
            self.log.write(event="host-unregistered", service=str(name))
            self.StatusNotifierHostUnregistered()

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostUnregistered(self):
        pass

    def properties(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": self.own_host or bool(self.hosts),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        self.log.write(event="watcher-get", name=str(name))
        return self.properties()[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties()


class Notifications(dbus.service.Object):
    """Also Plasma's inhibition: held per caller, and ended when the caller leaves the bus."""

    def __init__(self, bus, log):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.log = log
        self.last = 0
        self.inhibitions = {}  # cookie: sender
        bus.add_signal_receiver(self.owner_changed, "NameOwnerChanged", dbus.BUS_DAEMON_IFACE)

    @dbus.service.method(NOTIFICATIONS, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        self.last += 1
        hints = dict(hints)
        if "image-data" in hints:
            width, height, stride, alpha, bits, channels, data = hints["image-data"]
            hints["image-data"] = {"width": int(width), "height": int(height),
                                   "rowstride": int(stride), "has_alpha": bool(alpha),
                                   "bits": int(bits), "channels": int(channels),
                                   "bytes": len(data)}
        self.log.write(event="notification", id=self.last, app=str(app), title=str(summary),
                       body=str(body), icon=str(icon), actions=plain(actions), hints=plain(hints))
        return self.last

    @dbus.service.method(NOTIFICATIONS, out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body", "icon-static"]

    @dbus.service.method(NOTIFICATIONS, in_signature="ssa{sv}", out_signature="u",
                         sender_keyword="sender")
    def Inhibit(self, desktop_entry, reason, hints, sender=None):
        self.last += 1
        self.inhibitions[self.last] = sender
        self.log.write(event="inhibit", cookie=self.last, app=str(desktop_entry))
        return self.last

    @dbus.service.method(NOTIFICATIONS, in_signature="u")
    def UnInhibit(self, cookie):
        if self.inhibitions.pop(int(cookie), None) is not None:
            self.log.write(event="uninhibit", cookie=int(cookie))

    def owner_changed(self, name, old, new):
        if new:
            return
        for cookie, sender in list(self.inhibitions.items()):
            if sender == name:
                del self.inhibitions[cookie]
                self.log.write(event="inhibit-ended", cookie=cookie)

    @dbus.service.signal(NOTIFICATIONS, signature="us")
    def ActionInvoked(self, id, action):
        pass

    @dbus.service.signal(NOTIFICATIONS, signature="us")
    def ActivationToken(self, id, token):
        pass

    @dbus.service.method(TEST, in_signature="us")
    def Click(self, id, token):
        """A click on the notification's body, with an activation token where one is given (a
        server may hand out none, as GNOME 43 does)."""
        if token:
            self.ActivationToken(id, token)
        self.ActionInvoked(id, "default")

    @dbus.service.method(NOTIFICATIONS, out_signature="ssss")
    def GetServerInformation(self):
        return ("stand-in", "omvara-tests", "1", "1.2")

    @dbus.service.method(NOTIFICATIONS, in_signature="u")
    def CloseNotification(self, id):
        pass


class XfconfError(dbus.DBusException):
    _dbus_error_name = "org.xfce.Xfconf.Error.PropertyNotFound"


class Xfconf(dbus.service.Object):
    """XFCE's settings daemon, for the channels and properties that are set through it."""

    def __init__(self, bus, log):
        super().__init__(bus, "/org/xfce/Xfconf")
        self.log = log
        self.values = {}

    @dbus.service.method(XFCONF, in_signature="ss", out_signature="v")
    def GetProperty(self, channel, name):
        if (channel, name) not in self.values:
            raise XfconfError("Property \"%s\" does not exist on channel \"%s\"" % (name, channel))
        return self.values[(channel, name)]

    @dbus.service.method(XFCONF, in_signature="ssv")
    def SetProperty(self, channel, name, value):
        self.values[(str(channel), str(name))] = value
        self.log.write(event="xfconf", channel=str(channel), property=str(name), value=plain(value))


class Request(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, response, results):
        pass


class GlobalShortcuts(dbus.service.Object):
    def __init__(self, bus, log, registry, bind_nothing):
        super().__init__(bus, PORTAL_PATH)
        self.bus = bus
        self.log = log
        self.registry = registry
        self.bind_nothing = bind_nothing
        self.bound = []  # (session, shortcut id)
        self.unassigned = []  # asked for under --bind-nothing, until the member assigns keys

    @dbus.service.method(REGISTRY, in_signature="sa{sv}")
    def Register(self, app_id, options):
        if not self.registry:
            raise dbus.exceptions.DBusException(
                "No such interface", name="org.freedesktop.DBus.Error.UnknownMethod")
        self.log.write(event="registry", app_id=str(app_id))

    def answer(self, sender, options, results):
        path = "%s/request/%s/%s" % (PORTAL_PATH, sender[1:].replace(".", "_"),
                                     options["handle_token"])
        request = Request(self.bus, path)
        request.Response(dbus.UInt32(0), results)
        request.remove_from_connection()
        return dbus.ObjectPath(path)

    @dbus.service.method(SHORTCUTS, in_signature="a{sv}", out_signature="o",
                         sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        session = "%s/session/%s/%s" % (PORTAL_PATH, sender[1:].replace(".", "_"),
                                        options["session_handle_token"])
        self.log.write(event="portal-session", session=session)
        return self.answer(sender, options, {"session_handle": dbus.String(session)})

    @dbus.service.method(SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o",
                         sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent, options, sender=None):
        for shortcut_id, properties in shortcuts:
            (self.unassigned if self.bind_nothing else self.bound).append(
                (session, str(shortcut_id)))
            self.log.write(event="portal-bind", id=str(shortcut_id),
                           trigger=str(properties.get("preferred_trigger", "")))
        listed = [] if self.bind_nothing else shortcuts
        return self.answer(sender, options, {"shortcuts": dbus.Array(listed,
                                                                     signature="(sa{sv})")})

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Activated(self, session, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Deactivated(self, session, shortcut_id, timestamp, options):
        pass

    @dbus.service.method(TEST)
    def Assign(self):
        self.bound += self.unassigned
        self.unassigned = []

    @dbus.service.method(TEST, in_signature="s")
    def Press(self, token):
        for session, shortcut_id in self.bound:
            empty = dbus.Dictionary({}, signature="sv")
            options = dbus.Dictionary({"activation_token": dbus.String(token)} if token else {},
                                      signature="sv")
            self.Activated(session, shortcut_id, dbus.UInt64(0), options)
            self.Deactivated(session, shortcut_id, dbus.UInt64(0), empty)


def serve(args):
    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(args.bus)
    log = Log(args.log)
    offered = args.services.split(",")
    makers = {
        "watcher": (WATCHER, lambda: Watcher(bus, log, not args.no_host)),
        "notifications": (NOTIFICATIONS, lambda: Notifications(bus, log)),
        "portal": (PORTAL, lambda: GlobalShortcuts(bus, log, args.registry, args.bind_nothing)),
        "xfconf": (XFCONF, lambda: Xfconf(bus, log)),
    }
    # The objects first, so that whoever sees a name appear finds its object there.
    objects = [makers[service][1]() for service in offered]
    names = [dbus.service.BusName(makers[service][0], bus) for service in offered]
    if "watcher" in offered:
        # The tests' way to the watcher, which stays while the watcher's own name is gone.
        names.append(dbus.service.BusName(TEST, bus))
    log.write(event="ready")
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    del names, objects


def layout_of(bus, service, menu_path):
    """The menu's revision and its entries."""
    menu = bus.get_object(service, menu_path)
    revision, (root_id, _, children) = menu.GetLayout(0, -1, dbus.Array([], signature="s"),
                                                      dbus_interface=DBUSMENU)
    entries = []
    for child in children:
        item_id, properties, _ = child
        entries.append({"id": int(item_id), **plain(properties)})
    return int(revision), entries


def pixmaps(value):
    return [{"width": int(w), "height": int(h), "bytes": len(data),
             "first": [int(b) for b in data[:4]]} for w, h, data in value]


def item_of(bus, service, path):
    item = bus.get_object(service, path)
    properties = item.GetAll(ITEM, dbus_interface=dbus.PROPERTIES_IFACE)
    summed = {name: pixmaps(value) for name, value in properties.items()
              if name.endswith("Pixmap")}
    tooltip = properties.get("ToolTip")
    if tooltip is not None:
        summed["ToolTip"] = [str(tooltip[0]), pixmaps(tooltip[1]), str(tooltip[2]),
                             str(tooltip[3])]
    return {**plain({k: v for k, v in properties.items() if k not in summed}), **summed}


def show_menu(args):
    bus = dbus.bus.BusConnection(args.bus)
    item = item_of(bus, args.service, args.path)
    revision, menu = layout_of(bus, args.service, item["Menu"])
    json.dump({"item": item, "revision": revision, "menu": menu}, sys.stdout, ensure_ascii=False)


def click(args):
    bus = dbus.bus.BusConnection(args.bus)
    menu_path = item_of(bus, args.service, args.path)["Menu"]
    for entry in layout_of(bus, args.service, menu_path)[1]:
        if entry.get("label") == args.label:
            try:
                bus.get_object(args.service, menu_path).Event(
                    dbus.Int32(entry["id"]), "clicked", dbus.Int32(0, variant_level=1),
                    dbus.UInt32(0), dbus_interface=DBUSMENU)
            except dbus.exceptions.DBusException as e:
                # An item such as Quit may end the app before its answer leaves.
                if e.get_dbus_name() != "org.freedesktop.DBus.Error.NoReply":
                    raise
            return
    sys.exit("no menu item labelled " + args.label)


def activate(args):
    bus = dbus.bus.BusConnection(args.bus)
    item = bus.get_object(args.service, args.path)
    if args.token:
        item.ProvideXdgActivationToken(args.token, dbus_interface=ITEM)
    item.Activate(dbus.Int32(0), dbus.Int32(0), dbus_interface=ITEM)


def watcher(method):
    def run(args):
        bus = dbus.bus.BusConnection(args.bus)
        bus.get_object(TEST, "/StatusNotifierWatcher").get_dbus_method(method, TEST)()
    return run


def click_notification(args):
    bus = dbus.bus.BusConnection(args.bus)
    bus.get_object(NOTIFICATIONS, "/org/freedesktop/Notifications").Click(
        dbus.UInt32(args.id), args.token, dbus_interface=TEST)


def press(args):
    bus = dbus.bus.BusConnection(args.bus)
    bus.get_object(PORTAL, PORTAL_PATH).Press(args.token, dbus_interface=TEST)


def assign(args):
    bus = dbus.bus.BusConnection(args.bus)
    bus.get_object(PORTAL, PORTAL_PATH).Assign(dbus_interface=TEST)


def main():
    parser = argparse.ArgumentParser()
    commands = parser.add_subparsers(dest="command", required=True)
    serving = commands.add_parser("serve")
    serving.add_argument("--bus", required=True)
    serving.add_argument("--log", required=True)
    serving.add_argument("--services", default=",".join(SERVICES))
    serving.add_argument("--registry", action="store_true")
    serving.add_argument("--bind-nothing", action="store_true")
    serving.add_argument("--no-host", action="store_true")
    serving.set_defaults(run=serve)
    for name, run in (("menu", show_menu), ("click", click), ("activate", activate)):
        command = commands.add_parser(name)
        command.add_argument("--bus", required=True)
        command.add_argument("--service", required=True)
        command.add_argument("--path", required=True)
        if name == "click":
            command.add_argument("--label", required=True)
        if name == "activate":
            command.add_argument("--token", default="")
        command.set_defaults(run=run)
    for name, method in (("watcher-leave", "Leave"), ("watcher-return", "Return")):
        command = commands.add_parser(name)
        command.add_argument("--bus", required=True)
        command.set_defaults(run=watcher(method))
    clicking = commands.add_parser("click-notification")
    clicking.add_argument("--bus", required=True)
    clicking.add_argument("--id", type=int, required=True)
    clicking.add_argument("--token", default="")
    clicking.set_defaults(run=click_notification)
    pressing = commands.add_parser("press")
    pressing.add_argument("--bus", required=True)
    pressing.add_argument("--token", default="")
    pressing.set_defaults(run=press)
    assigning = commands.add_parser("assign")
    assigning.add_argument("--bus", required=True)
    assigning.set_defaults(run=assign)
    args = parser.parse_args()
    args.run(args)


if __name__ == "__main__":
    main()
