#!/usr/bin/env python3
# A window that takes the keyboard and never reads a selection: whatever paste key it gets, it
# asks no application for text, as an application whose paste key is another does. Its windows
# are of class "Deaf-window". It writes "ready" in the folder given by --out once it is active.
#
#   deaf_window.py --out DIR

import os
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib  # noqa: E402

# Before GTK starts: its windows take their class from the program's name.
GLib.set_prgname("deaf-window")
from gi.repository import Gtk  # noqa: E402


def main():
    args = sys.argv[1:]
    if "--out" not in args or args.index("--out") + 1 >= len(args):
        return 2
    out = args[args.index("--out") + 1]
    window = Gtk.Window(title="deaf window")
    window.set_default_size(300, 200)
    window.add(Gtk.Label(label="This window reads no selection."))
    window.connect("destroy", Gtk.main_quit)
    window.show_all()

    def ready():
        if not window.is_active():
            window.present()
            return True
        with open(os.path.join(out, "ready"), "w", encoding="utf-8") as file:
            file.write("ready")
        return False

    GLib.timeout_add(50, ready)
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
