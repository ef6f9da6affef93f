#!/usr/bin/env python3
"""A fake bluetoothd for tests: org.bluez on the bus named by --address, with adapters, devices, GATT
objects and the Profile1 hand-over, whose links are wired to simulated watches on Unix sockets.

A test drives it through org.tarvelin.FakeBluez at /test."""

import argparse
import os
import socket
import sys
import threading

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BLUEZ = "org.bluez"
PROPS = "org.freedesktop.DBus.Properties"
OM = "org.freedesktop.DBus.ObjectManager"
ADAPTER = "org.bluez.Adapter1"
DEVICE = "org.bluez.Device1"
SERVICE = "org.bluez.GattService1"
CHARA = "org.bluez.GattCharacteristic1"
PROFILE_MANAGER = "org.bluez.ProfileManager1"
CONTROL = "org.tarvelin.FakeBluez"
SPP_UUID = "00001101-0000-1000-8000-00805f9b34fb"


def uuid16(short):
    return "0000%s-0000-1000-8000-00805f9b34fb" % short


class Failed(dbus.DBusException):
    _dbus_error_name = "org.bluez.Error.Failed"


class NotReady(dbus.DBusException):
    _dbus_error_name = "org.bluez.Error.NotReady"


class InProgress(dbus.DBusException):
    _dbus_error_name = "org.bluez.Error.InProgress"


class BluezObject(dbus.service.Object):
    """An exported object with one interface's properties."""

    def __init__(self, root, path, iface, props):
        self.root = root
        self.path = path
        self.iface = iface
        self.props = props
        dbus.service.Object.__init__(self, root.bus, path)

    def interfaces(self):
        return {self.iface: dict(self.props)}

    def set(self, name, value):
        self.props[name] = value
        self.PropertiesChanged(self.iface, {name: value}, [])

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, iface, name):
        if iface != self.iface or name not in self.props:
            raise dbus.DBusException("No such property " + name,
                                     name="org.freedesktop.DBus.Error.InvalidArgs")
        return self.props[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, iface):
        return dict(self.props) if iface == self.iface else {}

    @dbus.service.method(PROPS, in_signature="ssv")
    def Set(self, iface, name, value):
        self.set(name, value)

    @dbus.service.signal(PROPS, signature="sa{sv}as")
    def PropertiesChanged(self, iface, changed, invalidated):
        pass


class Characteristic(BluezObject):
    def __init__(self, root, device, path, service_path, uuid, flags, wired):
        BluezObject.__init__(self, root, path, CHARA, {
            "UUID": dbus.String(uuid), "Service": dbus.ObjectPath(service_path),
            "Flags": dbus.Array(flags, signature="s"), "Notifying": dbus.Boolean(False),
            "Value": dbus.Array([], signature="y")})
        self.device = device
        self.wired = wired  # "notify", "write" or None for a decoy

    @dbus.service.method(CHARA)
    def StartNotify(self):
        self.root.log("StartNotify " + self.props["UUID"])
        self.props["Notifying"] = dbus.Boolean(True)

    @dbus.service.method(CHARA)
    def StopNotify(self):
        self.props["Notifying"] = dbus.Boolean(False)

    @dbus.service.method(CHARA, in_signature="aya{sv}")
    def WriteValue(self, value, options):
        if self.wired != "write":
            self.root.log("decoy write " + self.props["UUID"])
            raise Failed("not the watch's characteristic")
        if options.get("type", "") != "command":
            raise Failed("writes must be without response")
        if not self.device.send(bytes(value)):
            raise Failed("Not connected")

    def notify(self, data):
        self.root.log("notify %d%s" % (len(data), "" if self.props["Notifying"] else " dropped"))
        if self.props["Notifying"]:
            self.PropertiesChanged(CHARA, {"Value": dbus.Array(data, signature="y")}, [])


class Device(BluezObject):
    def __init__(self, root, adapter, addr, name, rssi, kind, watch_socket):
        path = adapter.path + "/dev_" + addr.replace(":", "_")
        props = {"Address": dbus.String(addr), "Alias": dbus.String(name or addr.replace(":", "-")),
                 "Adapter": dbus.ObjectPath(adapter.path), "Connected": dbus.Boolean(False),
                 "ServicesResolved": dbus.Boolean(False), "RSSI": dbus.Int16(rssi)}
        if name:
            props["Name"] = dbus.String(name)
        BluezObject.__init__(self, root, path, DEVICE, props)
        self.adapter = adapter
        self.rssi = rssi
        self.kind = kind
        self.watch_socket = watch_socket
        self.sock = None
        self.gatt = []
        self.notify_chara = None

    # GATT layout: a decoy fe95 service first (its 005e/005f are not the watch's), the watch's fe95
    # service after it (a later match wins), and a service that is not fe95 with 005e/005f last.
    def build_gatt(self):
        if self.gatt or self.kind != "le":
            return
        base = self.path
        layout = [
            ("service0001", uuid16("1800"), [("char0002", uuid16("2a00"), ["read"], None)]),
            ("service0010", uuid16("fe95"), [("char0011", uuid16("005e"), ["notify"], None),
                                             ("char0012", uuid16("005f"), ["write-without-response"], None)]),
            ("service0020", uuid16("fe95"), [("char0021", uuid16("0051"), ["read"], None),
                                             ("char0022", uuid16("005e"), ["notify"], "notify"),
                                             ("char0023", uuid16("005f"), ["write-without-response"], "write")]),
            ("service0030", uuid16("180a"), [("char0031", "1234005e-0000-1000-8000-00805f9b34fb", ["notify"], None),
                                             ("char0032", "1234005f-0000-1000-8000-00805f9b34fb",
                                              ["write-without-response"], None)]),
        ]
        for sname, suuid, charas in layout:
            spath = base + "/" + sname
            service = BluezObject(self.root, spath, SERVICE, {
                "UUID": dbus.String(suuid), "Device": dbus.ObjectPath(self.path), "Primary": dbus.Boolean(True)})
            self.gatt.append(service)
            self.root.added(service)
            for cname, cuuid, flags, wired in charas:
                c = Characteristic(self.root, self, spath + "/" + cname, spath, cuuid, flags, wired)
                if wired == "notify":
                    self.notify_chara = c
                self.gatt.append(c)
                self.root.added(c)

    def open_watch(self, kind):
        s = socket.socket(socket.AF_UNIX, kind)
        s.connect(self.watch_socket)
        return s

    @dbus.service.method(DEVICE)
    def Connect(self):
        self.root.log("Connect " + self.props["Address"])
        if self.props["Connected"]:
            return
        try:
            self.sock = self.open_watch(socket.SOCK_SEQPACKET)
        except OSError as e:
            raise Failed("le-connection-abort-by-local (%s)" % e)
        self.set("Connected", dbus.Boolean(True))
        self.build_gatt()
        threading.Thread(target=self.pump, args=(self.sock,), daemon=True).start()
        GLib.timeout_add(50, self.resolve)

    def resolve(self):
        if self.props["Connected"]:
            self.set("ServicesResolved", dbus.Boolean(True))
        return False

    def pump(self, sock):
        while True:
            try:
                data = sock.recv(65536)
            except OSError:
                data = b""
            if not data:
                # An empty seqpacket record reads like the close; the watch never sends one.
                GLib.idle_add(self.lost, sock)
                return
            GLib.idle_add(self.deliver, data)

    def deliver(self, data):
        if self.notify_chara:
            self.notify_chara.notify(data)
        return False

    def send(self, data):
        if not self.sock:
            return False
        try:
            self.sock.send(data)
            return True
        except OSError:
            return False

    def lost(self, sock):
        if sock is self.sock:
            self.drop()
        return False

    def drop(self):
        if self.sock:
            try:
                # Wakes the pump thread's recv, so the watch sees the close at once.
                self.sock.shutdown(socket.SHUT_RDWR)
                self.sock.close()
            except OSError:
                pass
            self.sock = None
        if self.props["Connected"]:
            self.set("ServicesResolved", dbus.Boolean(False))
            self.set("Connected", dbus.Boolean(False))

    @dbus.service.method(DEVICE)
    def Disconnect(self):
        self.root.log("Disconnect " + self.props["Address"])
        self.drop()

    @dbus.service.method(DEVICE, in_signature="s", async_callbacks=("reply", "error"))
    def ConnectProfile(self, uuid, reply, error):
        profile = self.root.profile
        if uuid.lower() != SPP_UUID or profile is None:
            error(Failed("profile not registered"))
            return
        channel = int(profile["options"].get("Channel", 0))
        self.root.log("ConnectProfile channel=%d" % channel)
        if channel in self.root.rejected:
            error(Failed("Connection refused (111)"))
            return
        try:
            sock = self.open_watch(socket.SOCK_STREAM)
        except OSError as e:
            error(Failed("Host is down (%s)" % e))
            return
        self.set("Connected", dbus.Boolean(True))
        target = self.root.bus.get_object(profile["sender"], profile["path"])
        fd = dbus.types.UnixFd(sock.fileno())
        sock.close()
        target.NewConnection(dbus.ObjectPath(self.path), fd, dbus.Dictionary({}, signature="sv"),
                             dbus_interface="org.bluez.Profile1",
                             reply_handler=lambda: reply(), error_handler=lambda e: error(Failed(str(e))))

    @dbus.service.method(DEVICE, in_signature="s")
    def DisconnectProfile(self, uuid):
        self.drop()


class Adapter(BluezObject):
    def __init__(self, root, name, powered):
        BluezObject.__init__(self, root, "/org/bluez/" + name, ADAPTER, {
            "Address": dbus.String("00:1A:7D:DA:71:13"), "Powered": dbus.Boolean(powered),
            "Discovering": dbus.Boolean(False)})
        self.devices = []  # every device in range, shown once a discovery sees it
        self.filter = {}

    @dbus.service.method(ADAPTER, in_signature="a{sv}")
    def SetDiscoveryFilter(self, f):
        self.filter = dict(f)
        self.root.log("SetDiscoveryFilter " + str(f.get("Transport", "auto")))
        # A running discovery takes the new filter at once.
        if self.props["Discovering"]:
            GLib.timeout_add(100, self.show_devices)

    @dbus.service.method(ADAPTER)
    def StartDiscovery(self):
        if not self.props["Powered"]:
            raise NotReady("Resource Not Ready")
        if self.props["Discovering"]:
            raise InProgress("Operation already in progress")
        self.root.log("StartDiscovery")
        self.set("Discovering", dbus.Boolean(True))
        GLib.timeout_add(100, self.show_devices)

    def show_devices(self):
        if not self.props["Discovering"]:
            return False
        transport = self.filter.get("Transport", "auto")
        for d in self.devices:
            if transport not in ("auto", d.kind):
                continue
            if not self.root.is_exported(d):
                d.props["RSSI"] = dbus.Int16(d.rssi)
                self.root.added(d)
            elif "RSSI" not in d.props:
                d.set("RSSI", dbus.Int16(d.rssi))
        return False

    # As bluetoothd does when a discovery ends: no device keeps a signal strength it was not seen with.
    def forget_rssi(self):
        for d in self.devices:
            if self.root.is_exported(d) and d.props.pop("RSSI", None) is not None:
                d.PropertiesChanged(DEVICE, {}, ["RSSI"])

    @dbus.service.method(ADAPTER)
    def StopDiscovery(self):
        if not self.props["Discovering"]:
            raise Failed("No discovery started")
        self.root.log("StopDiscovery")
        self.set("Discovering", dbus.Boolean(False))
        self.forget_rssi()


class Root(dbus.service.Object):
    def __init__(self, bus):
        self.bus = bus
        dbus.service.Object.__init__(self, bus, "/")
        self.objects = {}
        self.adapters = {}
        self.calls = []
        self.profile = None
        self.rejected = set()
        self.manager = ProfileManager(self)

    def log(self, text):
        self.calls.append(text)

    def is_exported(self, obj):
        return obj.path in self.objects

    def added(self, obj):
        self.objects[obj.path] = obj
        self.InterfacesAdded(dbus.ObjectPath(obj.path), obj.interfaces())

    def removed(self, obj):
        if self.objects.pop(obj.path, None) is not None:
            self.InterfacesRemoved(dbus.ObjectPath(obj.path), [obj.iface])
        obj.remove_from_connection()

    @dbus.service.method(OM, out_signature="a{oa{sa{sv}}}")
    def GetManagedObjects(self):
        return {dbus.ObjectPath(p): o.interfaces() for p, o in self.objects.items()}

    @dbus.service.signal(OM, signature="oa{sa{sv}}")
    def InterfacesAdded(self, path, interfaces):
        pass

    @dbus.service.signal(OM, signature="oas")
    def InterfacesRemoved(self, path, interfaces):
        pass


class ProfileManager(dbus.service.Object):
    def __init__(self, root):
        self.root = root
        dbus.service.Object.__init__(self, root.bus, "/org/bluez")

    @dbus.service.method(PROFILE_MANAGER, in_signature="osa{sv}", sender_keyword="sender")
    def RegisterProfile(self, path, uuid, options, sender=None):
        self.root.profile = {"path": str(path), "uuid": str(uuid), "options": dict(options), "sender": sender}

    @dbus.service.method(PROFILE_MANAGER, in_signature="o")
    def UnregisterProfile(self, path):
        if self.root.profile is None:
            raise dbus.DBusException("profile not registered", name="org.bluez.Error.DoesNotExist")
        self.root.profile = None


class Control(dbus.service.Object):
    def __init__(self, root):
        self.root = root
        dbus.service.Object.__init__(self, root.bus, "/test")

    @dbus.service.method(CONTROL, in_signature="sb")
    def AddAdapter(self, name, powered):
        a = Adapter(self.root, name, powered)
        self.root.adapters[name] = a
        self.root.added(a)

    @dbus.service.method(CONTROL, in_signature="s")
    def RemoveAdapter(self, name):
        a = self.root.adapters.pop(name)
        for d in a.devices:
            d.drop()
            if self.root.is_exported(d):
                self.root.removed(d)
        self.root.removed(a)

    @dbus.service.method(CONTROL, in_signature="sb")
    def SetPowered(self, name, powered):
        a = self.root.adapters[name]
        a.set("Powered", dbus.Boolean(powered))
        # Switching the adapter off ends its discovery, as bluetoothd does.
        if not powered and a.props["Discovering"]:
            a.set("Discovering", dbus.Boolean(False))
            a.forget_rssi()

    @dbus.service.method(CONTROL, in_signature="ssssns")
    def AddDevice(self, adapter, addr, name, kind, rssi, watch_socket):
        a = self.root.adapters[adapter]
        a.devices.append(Device(self.root, a, addr, name, rssi, kind, watch_socket))

    @dbus.service.method(CONTROL, in_signature="s")
    def DropLink(self, addr):
        for a in self.root.adapters.values():
            for d in a.devices:
                if d.props["Address"] == addr:
                    d.drop()

    @dbus.service.method(CONTROL, in_signature="aq")
    def RejectChannels(self, channels):
        self.root.rejected = set(int(c) for c in channels)

    @dbus.service.method(CONTROL, out_signature="as")
    def Calls(self):
        return self.root.calls

    @dbus.service.method(CONTROL)
    def Quit(self):
        GLib.idle_add(loop.quit)


def main():
    global loop
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--adapter", action="append", default=[],
                        help="NAME or NAME:off, an adapter there from the start")
    args = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(args.address)
    root = Root(bus)
    control = Control(root)
    for spec in args.adapter:
        name, _, state = spec.partition(":")
        control.AddAdapter(name, state != "off")
    name = dbus.service.BusName(BLUEZ, bus)
    loop = GLib.MainLoop()
    print("ready", flush=True)
    loop.run()
    del name


if __name__ == "__main__":
    main()
