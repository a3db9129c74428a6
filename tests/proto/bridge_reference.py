"""Independent reader and writer of the plug-in bridge datagrams, written from
the format tables with struct. Used by the C++ tests to cross-check.

  bridge_reference.py encode   < json lines   -> hex lines
  bridge_reference.py decode   < hex lines    -> json lines ("null" when invalid)
"""
import json
import struct
import sys

HEADER = b"QVBR\x01"
FIXED = {2: ("<Q", ["session"]), 6: ("<Q", ["session"]),
         3: ("<QHI", ["session", "channels", "sample_rate"]),
         4: ("<QQII", ["session", "position", "fill", "block"]),
         9: ("<QI", ["session", "total"]), 10: ("<QI", ["session", "total"]),
         11: ("<QQQ", ["session", "from_frame", "to_frame"]),
         8: ("<16s16s", ["old_id", "new_id"])}


def cut_name(name):
    raw = name.encode("utf-8")
    n = min(len(raw), 64)
    while 0 < n < len(raw) and (raw[n] & 0xC0) == 0x80:
        n -= 1
    return bytes([n]) + raw[:n]


def encode(p):
    t = p["type"]
    out = HEADER + bytes([t])
    if t == 1:
        out += bytes.fromhex(p["instance_id"]) + struct.pack(
            "<QHHI", p["token"], p["port"], p["channels"], p["sample_rate"]) + cut_name(p["name"])
    elif t == 7:
        out += bytes.fromhex(p["instance_id"]) + cut_name(p["name"])
    elif t == 5:
        c = max(p["channels"], 1)
        frames = (len(p["samples"]) // c) & 0xFFFF
        out += struct.pack("<QQHH", p["session"], p["first_frame"], p["channels"], frames)
        out += struct.pack("<%df" % len(p["samples"]), *p["samples"])
    else:
        fmt, names = FIXED[t]
        values = [bytes.fromhex(p[n]) if fmt == "<16s16s" else p[n] for n in names]
        out += struct.pack(fmt, *values)
    return out


def decode(d):
    if len(d) < 6 or d[:5] != HEADER or not 1 <= d[5] <= 11:
        return None
    t = d[5]
    if t in (1, 7):
        at = 38 if t == 1 else 22
        if len(d) < at + 1 or d[at] > 64 or len(d) != at + 1 + d[at]:
            return None
        try:
            name = d[at + 1:].decode("utf-8")
        except UnicodeDecodeError:
            return None
        p = {"type": t, "instance_id": d[6:22].hex(), "name": name}
        if t == 1:
            p.update(zip(["token", "port", "channels", "sample_rate"],
                         struct.unpack("<QHHI", d[22:38])))
        return p
    if t == 5:
        if len(d) < 26:
            return None
        session, first, channels, frames = struct.unpack("<QQHH", d[6:26])
        count = max(channels, 1) * frames
        if len(d) != 26 + 4 * count:
            return None
        samples = list(struct.unpack("<%df" % count, d[26:]))
        return {"type": 5, "session": session, "first_frame": first, "channels": channels,
                "samples": samples}
    fmt, names = FIXED[t]
    if len(d) != 6 + struct.calcsize(fmt):
        return None
    values = struct.unpack(fmt, d[6:])
    p = {"type": t}
    for n, v in zip(names, values):
        p[n] = v.hex() if isinstance(v, bytes) else v
    return p


if __name__ == "__main__":
    mode = sys.argv[1]
    for line in sys.stdin:
        line = line.strip()
        if mode == "encode":
            print(encode(json.loads(line)).hex())
        else:
            print(json.dumps(decode(bytes.fromhex(line))))
