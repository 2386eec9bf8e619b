#!/usr/bin/env python3
"""A net-snmp "pass" program that plays a printer's enterprise arc for snmpd.

snmpd runs it as `snmp_pass.py ENTERPRISE ROWS -g OID` (GET) or `... -n OID` (GETNEXT) and reads three
lines back: the OID, its type and its value. It answers the device commands under the command arc with
octet values that carry no leading zero byte, and the component table (names in column 3, versions in
column 2, ROWS rows) in both directions.
"""
import sys

FF = b"\x0c"


def status_block():
    # "@BDC ST2\r\n", a two-byte little-endian length, then {type, length, data} fields: status 4,
    # error 16, the serial number in field 31.
    fields = bytes([1, 1, 4]) + bytes([2, 1, 16]) + bytes([31, 10]) + b"SN00000042"
    return b"@BDC ST2\r\n" + len(fields).to_bytes(2, "little") + fields


COMMANDS = {
    b"fl\x01\x00\x01": b"fl:01:OK;" + FF,
    b"vi\x01\x00\x00": b"@BDC PS\r\nvi:00:VK-R2200  KAD31000 1.00 VKR;" + FF,
    b"vi\x01\x00\x03": b"@BDC PS\r\nvi:03:1.00;" + FF,
    b"st\x01\x00\x01": status_block(),
}


def table(enterprise, rows):
    base = (1, 3, 6, 1, 4, 1, enterprise, 1, 2, 2, 2, 1, 1)
    names = ["MAIN", "NET"] + ["PART%02d" % i for i in range(3, rows + 1)]
    versions = ["01000000", "01000100"] + ["01000%03d" % i for i in range(3, rows + 1)]
    entries = []
    for column, texts in ((2, versions), (3, names)):
        for row in range(rows):
            entries.append((base + (column, row + 1), texts[row].encode()))
    return sorted(entries)


def answer(oid, value):
    print("." + ".".join(str(x) for x in oid))
    print("octet")
    print(" ".join("%02X" % b for b in value))


def main():
    enterprise, rows, mode, text = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
    oid = tuple(int(x) for x in text.strip(".").split(".") if x)
    command = (1, 3, 6, 1, 4, 1, enterprise, 1, 2, 2, 44, 1, 1, 2, 1)
    if mode == "-g" and oid[: len(command)] == command and all(x < 256 for x in oid[len(command):]):
        reply = COMMANDS.get(bytes(oid[len(command):]))
        if reply is not None:
            answer(oid, reply)
        return
    entries = table(enterprise, rows)
    for key, value in entries:
        if (mode == "-g" and key == oid) or (mode == "-n" and key > oid):
            answer(key, value)
            return


if __name__ == "__main__":
    main()
