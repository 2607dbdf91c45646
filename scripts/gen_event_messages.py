#!/usr/bin/env python3
"""Writes the event-message library: a 32-bit resource-only DLL of 1,536 bytes whose one
resource is a message table (type 11, name 1, language 1033) holding message 1 = "%1\\r\\n".

    python3 scripts/gen_event_messages.py klib/kutilitylib/resources/keventmessages.dll
"""
import struct
import sys

FILE_ALIGN, SECTION_ALIGN = 0x200, 0x1000
HEADERS_SIZE, RSRC_RVA = 0x400, 0x1000


def message_table():
    text = "%1\r\n\0".encode("utf-16-le")
    entry_len = (4 + len(text) + 3) & ~3
    entry = struct.pack("<HH", entry_len, 1) + text
    entry += b"\0" * (entry_len - len(entry))
    blocks = struct.pack("<I", 1) + struct.pack("<III", 1, 1, 4 + 12)
    return blocks + entry


def directory(entries):
    return struct.pack("<IIHHHH", 0, 0, 0, 0, 0, len(entries)) + b"".join(
        struct.pack("<II", ident, offset) for ident, offset in entries)


def rsrc_section():
    data = message_table()
    root = directory([(11, 0x80000000 | 0x18)])
    by_type = directory([(1, 0x80000000 | 0x30)])
    by_name = directory([(1033, 0x48)])
    data_entry = struct.pack("<IIII", RSRC_RVA + 0x58, len(data), 0, 0)
    body = root + by_type + by_name + data_entry
    body += b"\0" * (0x58 - len(body)) + data
    return body


def image():
    rsrc = rsrc_section()
    raw = rsrc + b"\0" * (FILE_ALIGN - len(rsrc))
    dos = bytearray(0x80)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, 0x80)
    coff = struct.pack("<HHIIIHH", 0x14C, 1, 0, 0, 0, 0xE0, 0x2102)
    dirs = [(0, 0)] * 16
    dirs[2] = (RSRC_RVA, len(rsrc))
    optional = struct.pack(
        "<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII",
        0x10B, 14, 0, 0, FILE_ALIGN, 0, 0, RSRC_RVA, RSRC_RVA, 0x10000000, SECTION_ALIGN, FILE_ALIGN,
        5, 1, 0, 0, 5, 1, 0, RSRC_RVA + SECTION_ALIGN, HEADERS_SIZE, 0, 2, 0x0540,
        0x100000, 0x1000, 0x100000, 0x1000, 0, 16) + b"".join(struct.pack("<II", *d) for d in dirs)
    assert len(optional) == 0xE0
    section = struct.pack("<8sIIIIIIHHI", b".rsrc", len(rsrc), RSRC_RVA, FILE_ALIGN, HEADERS_SIZE,
                          0, 0, 0, 0, 0x40000040)
    headers = bytes(dos) + b"PE\0\0" + coff + optional + section
    headers += b"\0" * (HEADERS_SIZE - len(headers))
    out = headers + raw
    assert len(out) == 1536
    return out


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(image())
