#!/usr/bin/env python3
"""Reads a settings transfer file ("bsf") on its own and prints what it holds as JSON: the header, the key
fields of every record and the preferences block. Exit 1 with a message when the file is not one."""
import json
import struct
import sys

HEADER = 540
USER_MEDIA, FAVORITE, FONT, BLOCK = 284, 19896, 136, 1084


def text(data, offset, chars):
    raw = data[offset:offset + 2 * chars].decode("utf-16-le", errors="replace")
    return raw.split("\0", 1)[0]


def main(path):
    data = open(path, "rb").read()
    if len(data) < HEADER:
        sys.exit("bsf_reader: %s: %d bytes, shorter than the 540-byte header" % (path, len(data)))
    version, reserved2, u, f, b, r = struct.unpack_from("<6H", data, 0)
    reserved16, = struct.unpack_from("<i", data, 16)
    need = HEADER + USER_MEDIA * u + FAVORITE * f + FONT * b + FONT * r + BLOCK
    if len(data) < need:
        sys.exit("bsf_reader: %s: %d bytes, the counts need %d" % (path, len(data), need))
    out = {
        "version": version, "reserved2": reserved2, "reserved12": data[12:16].hex(), "reserved16": reserved16,
        "model": text(data, 20, 260), "length": len(data), "expected_length": need,
        "user_media": [], "favorites": [], "barcode_fonts": [], "replacements": [],
    }
    at = HEADER
    for _ in range(u):
        rec = data[at:at + USER_MEDIA]
        out["user_media"].append({"id": struct.unpack_from("<h", rec, 0)[0], "name": text(rec, 76, 64),
                                  "width": struct.unpack_from("<i", rec, 8)[0],
                                  "length": struct.unpack_from("<i", rec, 12)[0]})
        at += USER_MEDIA
    for _ in range(f):
        rec = data[at:at + FAVORITE]
        out["favorites"].append({
            "name": text(rec, 18848, 256), "comment": text(rec, 19360, 256),
            "id": struct.unpack_from("<I", rec, 19888)[0], "kind": struct.unpack_from("<h", rec, 468)[0],
            "watermark_index": struct.unpack_from("<h", rec, 972)[0],
            "watermark_mode": struct.unpack_from("<I", rec, 976)[0],
            "copies": struct.unpack_from("<h", rec, 86)[0]})
        at += FAVORITE
    for _ in range(b):
        rec = data[at:at + FONT]
        out["barcode_fonts"].append({"kind": struct.unpack_from("<h", rec, 0)[0], "name": text(rec, 8, 32),
                                     "id": struct.unpack_from("<h", rec, 128)[0]})
        at += FONT
    for _ in range(r):
        rec = data[at:at + FONT]
        out["replacements"].append({"kind": struct.unpack_from("<h", rec, 0)[0], "target": text(rec, 2, 32),
                                    "truetype": text(rec, 66, 32),
                                    "target_id": struct.unpack_from("<h", rec, 130)[0],
                                    "id": struct.unpack_from("<h", rec, 132)[0]})
        at += FONT
    blk = data[at:at + BLOCK]
    tray, selected, notify = struct.unpack_from("<3i", blk, 0)
    prefs, user_flag = struct.unpack_from("<2i", blk, 16)
    enable, print_set, max_size, use_folder = struct.unpack_from("<4i", blk, 544)
    out["block"] = {
        "tray_icon_enable": tray, "tray_icon_selected": selected, "notify_bits": notify,
        "preference_bits": prefs, "user_reg_flag": user_flag, "temp_folder": text(blk, 24, 260),
        "log": {"enable": enable, "print_settings": print_set, "max_file_size": max_size,
                "use_folder": use_folder, "folder": text(blk, 560, 260)},
        "display_bits": struct.unpack_from("<i", blk, 1080)[0],
    }
    json.dump(out, sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: bsf_reader.py FILE.bsf")
    main(sys.argv[1])
