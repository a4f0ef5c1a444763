#!/usr/bin/env python3
"""The desktop panel's side of the menu-bar test: a StatusNotifierWatcher on the session bus.

Started by tray_dbus.test.sh inside a private session bus and X display, with HOME and
XDG_CONFIG_HOME in a work folder whose settings name a shared folder. Runs the connector in
menu-bar mode, waits for its item to register, reads the item's properties and its menu over
dbusmenu, clicks "Start when I log in" twice and then the quit item, and ends a second copy with
SIGTERM while its folder chooser is open. Prints one line per case and "N passed, M failed"; exit status 0 only when every case
passed.

    python3 tray_dbus.py PATH/TO/zel-overlay-connector SHARED_FOLDER
"""

import base64
import hashlib
import os
import signal
import socket
import subprocess
import sys
import threading
import time
from xml.etree import ElementTree

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPS = "org.freedesktop.DBus.Properties"
LIMIT = 10.0  # seconds to wait for anything the connector does
SYMBOLIC_ICON = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../src/app/tray_icon.svg")

passed = 0
failed = 0


def check(name, ok, detail=""):
    global passed, failed
    if ok:
        print(f"ok   {name}", flush=True)
        passed += 1
    else:
        print(f"FAIL {name}: {detail}", flush=True)
        failed += 1


class Watcher(dbus.service.Object):
    """Just enough of a StatusNotifierWatcher, with a host always present."""

    def __init__(self, bus):
        self.items = []  # (bus name, object path), in registration order
        super().__init__(bus, "/StatusNotifierWatcher")

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        if service.startswith("/"):
            name, path = sender, service
        else:
            name, path = service, "/StatusNotifierItem"
        self.items.append((name, path))
        self.StatusNotifierItemRegistered(name + path)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    def properties(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array([n + p for n, p in self.items], signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.properties()[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties()


def pump_until(condition, limit=LIMIT):
    """Runs the main loop until condition() holds; False after `limit` seconds."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        while context.pending():
            context.iteration(False)
        if condition():
            return True
        time.sleep(0.05)
    return False


def layout(menu):
    """The menu's lines as dicts of their properties, top to bottom."""
    _, (_, _, children) = menu.GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=MENU)
    lines = []
    for child in children:
        item_id, props, _ = child
        line = {str(k): v for k, v in props.items()}
        line["id"] = int(item_id)
        lines.append(line)
    return lines


def displayed(label):
    """The text a panel shows for a dbusmenu label: "__" is an underscore, a lone "_" marks
    the next letter as the mnemonic and is not shown."""
    out, i = [], 0
    while i < len(label):
        if label.startswith("__", i):
            out.append("_")
            i += 2
            continue
        if label[i] != "_":
            out.append(label[i])
        i += 1
    return "".join(out)


def shown(line):
    """(shown label, enabled, type, toggle-type, toggle-state) with dbusmenu's defaults."""
    return (
        displayed(str(line.get("label", ""))),
        bool(line.get("enabled", True)),
        str(line.get("type", "standard")),
        str(line.get("toggle-type", "")),
        int(line.get("toggle-state", -1)),
    )


def find(lines, label):
    return next((l for l in lines if displayed(str(l.get("label", ""))) == label), None)


def built_menu(menu):
    """The menu once its last line is there (it is built after the item registers)."""
    lines = []

    def built():
        lines[:] = layout(menu)
        return find(lines, "Quit ZEL Overlay Connector") is not None

    pump_until(built)
    return lines


def click(menu, line):
    menu.Event(line["id"], "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0),
               dbus_interface=MENU, signature="isvu")


class Connector:
    """One copy of the connector in menu-bar mode and its registered item."""

    def __init__(self, bus, watcher, program, log):
        self.known = len(watcher.items)
        self.proc = subprocess.Popen([program], stdout=subprocess.DEVNULL, stderr=log)
        self.bus, self.watcher = bus, watcher
        self.item = self.menu = None

    def registered(self):
        if not pump_until(lambda: len(self.watcher.items) > self.known or self.proc.poll() is not None):
            return False
        if len(self.watcher.items) <= self.known:
            return False
        name, path = self.watcher.items[self.known]
        self.item = self.bus.get_object(name, path)
        menu_path = self.item.Get(ITEM, "Menu", dbus_interface=PROPS)
        self.menu = self.bus.get_object(name, menu_path)
        return True

    def exited(self):
        try:
            return self.proc.wait(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class FakeOBS:
    """Answers one WebSocket upgrade with 101 and then holds the connection open."""

    def __init__(self):
        self.server = socket.create_server(("127.0.0.1", 0))
        self.port = self.server.getsockname()[1]
        self.conns = []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        conn, _ = self.server.accept()
        self.conns.append(conn)
        head = b""
        while b"\r\n\r\n" not in head:
            data = conn.recv(4096)
            if not data:
                return
            head += data
        key = next(l.split(b":", 1)[1].strip() for l in head.split(b"\r\n")
                   if l.lower().startswith(b"sec-websocket-key:"))
        accept = base64.b64encode(hashlib.sha1(key + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest())
        conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                     b"Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + b"\r\n\r\n")

    def close(self):
        for conn in self.conns:
            conn.close()
        self.server.close()


def open_panel(obs_port, origin):
    """A control panel's /obs WebSocket through the connector; the socket once answered 101."""
    panel = socket.create_connection(("127.0.0.1", 4456), timeout=LIMIT)
    panel.sendall((f"GET /obs?host=127.0.0.1&port={obs_port} HTTP/1.1\r\nHost: 127.0.0.1:4456\r\n"
                   f"Origin: {origin}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
    answer = panel.recv(4096)
    if not answer.startswith(b"HTTP/1.1 101"):
        raise RuntimeError(f"the relay answered {answer[:80]!r}")
    return panel


def commands_run():
    """The desktop commands the connector ran (fake ones of the test), one list of words each."""
    try:
        with open(os.environ["ZEL_TRAY_COMMANDS"], encoding="utf-8") as f:
            return [line.rstrip("\n").split("\x1f") for line in f if line.strip()]
    except FileNotFoundError:
        return []


def expected_menu(folder):
    sep = ("", True, "separator", "", -1)
    return [
        ("Ready: waiting for the control panel", False, "standard", "", -1),
        sep,
        ("Open ZEL Overlay Control", False, "standard", "", -1),
        sep,
        ("Shared Folder: " + folder, False, "standard", "", -1),
        ("Choose Shared Folder\u2026", True, "standard", "", -1),
        ("Open Shared Folder", True, "standard", "", -1),
        sep,
        ("Start when I log in", True, "standard", "checkmark", 0),
        sep,
        ("Version 1.3.0", False, "standard", "", -1),
        ("Quit ZEL Overlay Connector", True, "standard", "", -1),
    ]


def separator_shown(line):
    label, enabled, kind, toggle, state = shown(line)
    if kind == "separator":  # a separator's other properties are of no account
        return ("", True, "separator", "", -1)
    return (label, enabled, kind, toggle, state)


def item_properties(app):
    props = app.item.GetAll(ITEM, dbus_interface=PROPS)
    check("the item's Title is the application name", props.get("Title") == "ZEL Overlay Connector",
          repr(props.get("Title")))
    got = (props.get("Id"), props.get("Category"), props.get("Status"))
    check("id, category and status", got == ("io.kestrune.overlay-connector", "ApplicationStatus", "Active"),
          repr(got))
    name = str(props.get("IconName", ""))
    check("the icon is named as a symbolic icon, which panels recolour", name.endswith("-symbolic"), repr(name))
    icon = os.path.join(str(props.get("IconThemePath", "")), name + ".svg")
    try:
        with open(icon, "rb") as f:
            got = f.read()
    except OSError as e:
        got = repr(e).encode()
    with open(SYMBOLIC_ICON, "rb") as f:
        want = f.read()
    check("the icon file in the item's icon theme path is the program's symbolic SVG", got == want,
          f"{icon}: {got[:60]!r}")
    try:
        root = ElementTree.fromstring(got).tag
    except ElementTree.ParseError as e:
        root = repr(e)
    check("the icon file is SVG", root == "{http://www.w3.org/2000/svg}svg", root)


def status_shows(app, status, title, open_enabled):
    """True once the status line, the item's Title and the open item's state read so."""
    def now():
        lines = layout(app.menu)
        open_line = find(lines, "Open ZEL Overlay Control")
        return (shown(lines[0])[0] == status and open_line is not None and shown(open_line)[1] == open_enabled
                and app.item.Get(ITEM, "Title", dbus_interface=PROPS) == title)
    return pump_until(now)


# A panel connects to OBS through the relay and leaves again: the status line and the Title follow
# from the relay's threads, and the panel's address is learned.
def relay_steps(app):
    obs = FakeOBS()
    try:
        panel = open_panel(obs.port, "http://localhost:8080/")
        check("a panel on OBS: status line, Title, open item enabled",
              status_shows(app, f"Connected to OBS at 127.0.0.1:{obs.port}",
                           "ZEL Overlay Connector: connected to OBS", True), repr(layout(app.menu)[:3]))
        panel.close()
        check("the panel leaves: waiting again, open item stays enabled",
              status_shows(app, "Ready: waiting for the control panel", "ZEL Overlay Connector", True),
              repr(layout(app.menu)[:3]))
    except (OSError, RuntimeError) as e:
        check("a panel on OBS: status line, Title, open item enabled", False, repr(e))
    finally:
        obs.close()


def ran(words):
    return pump_until(lambda: words in commands_run())


# Clicks on the open items run xdg-open (the test's own) with the panel and the profiles folder.
def open_steps(app, folder):
    click(app.menu, find(layout(app.menu), "Open ZEL Overlay Control"))
    check("\"Open ZEL Overlay Control\" opens the learned panel address",
          ran(["xdg-open", "http://localhost:8080/control-panel.html"]), repr(commands_run()))
    profiles = os.path.join(folder, "ZEL Overlay Profiles")
    click(app.menu, find(layout(app.menu), "Open Shared Folder"))
    check("\"Open Shared Folder\" creates and opens the profiles folder",
          ran(["xdg-open", profiles]) and os.path.isdir(profiles), repr(commands_run()))


# A click switches starting at login; the check mark follows only through the program, so it
# stays put when switching fails.
def switch_steps(app):
    autostart = os.path.join(os.environ["XDG_CONFIG_HOME"], "autostart")
    entry = os.path.join(autostart, "io.kestrune.overlay-connector.desktop")

    def box_reads(state, present):
        box = find(layout(app.menu), "Start when I log in")
        return box is not None and shown(box)[4] == state and os.path.exists(entry) == present

    for want in (1, 0):
        click(app.menu, find(layout(app.menu), "Start when I log in"))
        check(f"clicking \"Start when I log in\" turns it {'on' if want else 'off'}",
              pump_until(lambda: box_reads(want, bool(want))), f"toggle-state or {entry} did not follow")

    os.rmdir(autostart)
    with open(autostart, "w"):
        pass  # a file where the folder belongs: switching on fails
    click(app.menu, find(layout(app.menu), "Start when I log in"))
    alerted = pump_until(lambda: any(c[0] == "zenity" and "--title=Couldn't change the setting" in c
                                     for c in commands_run()))
    check("a failed switch alerts and leaves the check mark off", alerted and box_reads(0, False),
          repr(commands_run()))
    os.remove(autostart)


def menu_case(bus, watcher, program, folder, log):
    app = Connector(bus, watcher, program, log)
    try:
        check("the item registers with the watcher", app.registered(), "no registration within 10 s")
        if app.item is None:
            return
        item_properties(app)
        got = [separator_shown(l) for l in built_menu(app.menu)]
        check("the menu: titles as set, disabled lines, separators, the check item", got ==
              expected_menu(folder), f"\n  got  {got}\n  want {expected_menu(folder)}")
        relay_steps(app)
        open_steps(app, folder)
        switch_steps(app)
        click(app.menu, find(layout(app.menu), "Quit ZEL Overlay Connector"))
        status = app.exited()
        check("the quit item ends the program with status 0", status == 0, f"status {status}")
    finally:
        app.stop()


def chooser_open():
    """True while an X window titled as the folder chooser is there."""
    try:
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, timeout=LIMIT)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return '"ZEL Overlay Connector"' in tree.stdout


# The system ends the program while the folder chooser is open: the chooser closes, and the
# program ends with status 0.
def sigterm_case(bus, watcher, program, log):
    name = "SIGTERM with the folder chooser open ends the program with status 0"
    app = Connector(bus, watcher, program, log)
    try:
        if not app.registered():
            check(name, False, "the item did not register")
            return
        click(app.menu, find(built_menu(app.menu), "Choose Shared Folder\u2026"))
        if not pump_until(chooser_open):
            check(name, False, "no folder chooser window appeared (xwininfo, from x11-utils, is needed)")
            return
        app.proc.send_signal(signal.SIGTERM)
        status = app.exited()
        check(name, status == 0, f"status {status}")
    finally:
        app.stop()


def main():
    program, folder = sys.argv[1], sys.argv[2]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    if bus.request_name(WATCHER) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        print("FAIL setup: the watcher's bus name is taken")
        return 1
    watcher = Watcher(bus)
    with open(os.environ.get("ZEL_TRAY_LOG", os.devnull), "ab") as log:
        menu_case(bus, watcher, program, folder, log)
        sigterm_case(bus, watcher, program, log)
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
