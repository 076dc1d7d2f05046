#!/usr/bin/env python3
# The GTK 3 side of the clipboard tests: an owner that copies as a GTK application does, and a
# reader that pastes as one does. It reports through files in the folder given by --out, each
# written whole.
#
#   gtk_clipboard.py own --out DIR (--text T | --picture FILE WxH)
#     Holds the clipboard with a text (GTK offers it under every text type it knows) or with a
#     picture whose pixels are FILE's bytes, W*H*3 of RGB (GTK offers it under every picture type
#     its pixbuf savers write, each encoded on request). Writes "ready" once it holds it, "lost"
#     once another client took it, and ends then.
#
#   gtk_clipboard.py read --out DIR [TYPE]...
#     Writes the clipboard's list of types to "targets" (one a line), then the data of each TYPE
#     to "data-<i>" (i from 0, in order; "refused-<i>" when none came), then "done".

import os
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GdkPixbuf, GLib, Gtk  # noqa: E402


def option(args, name, count=1):
    if name not in args or args.index(name) + count >= len(args):
        return None
    at = args.index(name)
    return args[at + 1] if count == 1 else args[at + 1 : at + 1 + count]


def report(folder, name, data):
    temporary = os.path.join(folder, name + ".tmp")
    with open(temporary, "wb") as file:
        file.write(data if isinstance(data, bytes) else data.encode("utf-8"))
    os.replace(temporary, os.path.join(folder, name))


def own(out, args):
    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
    text = option(args, "--text")
    picture = option(args, "--picture", 2)
    if text is not None:
        clipboard.set_text(text, -1)
    elif picture is not None:
        path, size = picture
        width, height = (int(v) for v in size.split("x"))
        with open(path, "rb") as file:
            pixels = GLib.Bytes.new(file.read())
        pixbuf = GdkPixbuf.Pixbuf.new_from_bytes(
            pixels, GdkPixbuf.Colorspace.RGB, False, 8, width, height, width * 3
        )
        clipboard.set_image(pixbuf)
    else:
        return 2

    def changed(board, event):
        # Another client's window is none of ours: GDK knows no owner then.
        if Gdk.selection_owner_get(Gdk.SELECTION_CLIPBOARD) is None:
            report(out, "lost", "lost")
            Gtk.main_quit()

    clipboard.connect("owner-change", changed)
    report(out, "ready", "ready")
    Gtk.main()
    return 0


def read(out, types):
    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
    found, atoms = clipboard.wait_for_targets()
    report(out, "targets", "".join(atom.name() + "\n" for atom in (atoms or [])) if found else "")
    for i, name in enumerate(types):
        data = clipboard.wait_for_contents(Gdk.Atom.intern(name, False))
        if data is None or data.get_length() < 0:
            report(out, "refused-%d" % i, "")
        else:
            report(out, "data-%d" % i, bytes(data.get_data()))
    report(out, "done", "done")
    return 0


def main():
    args = sys.argv[1:]
    out = option(args, "--out")
    if not args or not out:
        return 2
    if args[0] == "own":
        return own(out, args)
    if args[0] == "read":
        rest = args[1:]
        types = [t for i, t in enumerate(rest) if t != "--out" and (i == 0 or rest[i - 1] != "--out")]
        return read(out, types)
    return 2


if __name__ == "__main__":
    sys.exit(main())
