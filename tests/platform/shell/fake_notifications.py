#!/usr/bin/env python3
"""A notification server on the session bus for the tests: owns
org.freedesktop.Notifications, writes each Notify call as one JSON line to
the file given as its argument, and touches <file>.ready once it owns the
name."""
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

OUT = sys.argv[1]


class Server(dbus.service.Object):
    @dbus.service.method('org.freedesktop.Notifications', in_signature='susssasa{sv}i',
                         out_signature='u')
    def Notify(self, app_name, replaces_id, icon, summary, body, actions, hints, timeout):
        with open(OUT, 'a') as f:
            f.write(json.dumps({'app_name': str(app_name), 'summary': str(summary),
                                'body': str(body), 'timeout': int(timeout)}) + '\n')
        return 1


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
name = dbus.service.BusName('org.freedesktop.Notifications', bus)
Server(bus, '/org/freedesktop/Notifications')
open(OUT + '.ready', 'w').close()
GLib.MainLoop().run()
