#!/usr/bin/env python3
# A small GTK 3 text editor for the desktop tests: one text view holding the given text, all of it
# selected, focused in an active window. It reports through files in the folder given by --out,
# each replaced whole at every change: "ready" once the view has the focus, "text" with its text.
#
#   gtk_editor.py --out DIR [--text T]

import os
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402


def option(name, fallback=""):
    args = sys.argv[1:]
    return args[args.index(name) + 1] if name in args and args.index(name) + 1 < len(args) else fallback


def report(folder, name, text):
    temporary = os.path.join(folder, name + ".tmp")
    with open(temporary, "w", encoding="utf-8") as file:
        file.write(text)
    os.replace(temporary, os.path.join(folder, name))


def main():
    out = option("--out")
    if not out:
        return 2
    window = Gtk.Window(title="gtk editor")
    window.set_default_size(400, 300)
    view = Gtk.TextView()
    buffer = view.get_buffer()
    buffer.set_text(option("--text", "draft text"))
    buffer.connect(
        "changed",
        lambda b: report(out, "text", b.get_text(b.get_start_iter(), b.get_end_iter(), True)),
    )
    window.add(view)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    view.grab_focus()

    def ready():
        if not (window.is_active() and view.has_focus()):
            window.present()
            view.grab_focus()
            return True
        buffer.select_range(buffer.get_start_iter(), buffer.get_end_iter())
        report(out, "ready", "ready")
        return False

    GLib.timeout_add(50, ready)
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
