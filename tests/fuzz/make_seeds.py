#!/usr/bin/env python3
"""Writes the hand-made seed inputs of the fuzz targets into corpus/<target>/.

Each target's source describes its input layout; the seeds here are the edge
cases worth starting from (empty input, truncated records, maximum counts,
wrong value types, huge values). Inputs the fuzzer finds later sit next to
them under their content hash. Run it again after changing an input layout.
"""
import os
import struct
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
SEEDS = {}


def seed(target, name):
    def register(function):
        SEEDS.setdefault(target, []).append((name, function))
        return function
    return register


def u16(value):
    return struct.pack("<H", value & 0xFFFF)


def u32(value):
    return struct.pack("<I", value & 0xFFFFFFFF)


def units(text):
    return text.encode("utf-16-le")


def value_bytes(data):
    """The ValueBytes layout: a length byte and raw bytes below 0xF0."""
    assert len(data) < 0xF0
    return bytes([len(data)]) + data


def repeated_value(total, pattern=b"A\x00"):
    """The ValueBytes layout for a long run of one 2-byte pattern."""
    return bytes([0xF0]) + u16(total) + pattern


# ------------------------------------------------------- binding_records

def binding_adapter(description, flags=0, raw_name=None):
    out = bytes([flags])
    if raw_name is not None:
        out += bytes([len(raw_name)]) + units(raw_name)
    return out + bytes([len(description)]) + units(description)


@seed("binding_records", "two-adapters")
def _():
    return bytes([0, 2]) + binding_adapter("Norvane PCIe GbE") + binding_adapter("Norvane USB GbE", flags=2)


@seed("binding_records", "narrow-with-walk")
def _():
    return bytes([3, 3]) + binding_adapter("A") + binding_adapter("B", flags=1) + binding_adapter("C")


@seed("binding_records", "sixteen-longest-names")
def _():
    body = b"".join(binding_adapter("D" * 127, flags=4, raw_name="\\DEVICE\\" + "N" * 119) for _ in range(16))
    return bytes([0, 16]) + body


@seed("binding_records", "errors-between-bindings")
def _():
    return (bytes([2, 4]) + binding_adapter("first") + binding_adapter("fails", flags=4 << 3)
            + binding_adapter("no more", flags=5 << 3) + binding_adapter("after"))


@seed("binding_records", "description-offset-past-end")
def _():
    return bytes([0, 1]) + binding_adapter("x") + bytes([0]) + u16(12) + bytes([4]) + u32(0xFFFF)


@seed("binding_records", "name-offset-inside-header")
def _():
    return bytes([1, 1]) + binding_adapter("x") + bytes([0]) + u16(4) + bytes([4]) + u32(2)


@seed("binding_records", "terminator-overwritten")
def _():
    # One adapter, standard name (45 units) and a 1-unit description: the
    # record is 20 + 92 + 4 bytes; overwrite both terminators.
    return (bytes([0, 1]) + binding_adapter("x") + bytes([0]) + u16(20 + 90) + bytes([2]) + b"A\x00"
            + bytes([0]) + u16(20 + 94) + bytes([2]) + b"B\x00")


@seed("binding_records", "raw-record-short")
def _():
    return bytes([4, 0]) + u16(12) + u32(0) + u32(20) + u32(2) + u32(22) + u32(0) + units("AB\0")


@seed("binding_records", "raw-record-valid")
def _():
    return bytes([4, 0]) + u16(40) + u32(0) + u32(20) + u32(4) + u32(26) + u32(2) + units("AB\0C\0") + bytes(4)


# ----------------------------------------------------------- oid_answers
# Operation bytes: 0 query (then: any-OID flag, OID or table index, length,
# data), 2 liveness, 3 select by MAC, 4 USB probe / diagnostic enable, 5 set.
NO_FAULT = bytes([0])


def corrupt(nth, offset, data):
    return bytes([1, nth - 1, offset, len(data)]) + data


def fail(nth, error_index=0):
    return bytes([2, nth - 1, error_index])


def query(table_index, length, data=b""):
    return bytes([0, 0, table_index, length]) + data.ljust(length, b"\0")


def any_query(oid, length):
    return bytes([0, 1]) + u32(oid) + u16(length) + bytes(length)


# ----------------------------------------------------- eeprom_usb_answers
# Operation bytes: 0 word read (u16 address), 1 word write (u16 address, u16
# value), 2 presence check, 3 firmware record, 4 release number, 5 flash
# update (74 record bytes). Fault bytes as for oid_answers, 3 = fail a set.


@seed("eeprom_usb_answers", "read-write-check")
def _():
    return bytes([0]) + NO_FAULT + bytes([0]) + u16(5) + NO_FAULT + bytes([1]) + u16(5) + u16(0x1234) + NO_FAULT + bytes([2])


@seed("eeprom_usb_answers", "corrupt-word-answer")
def _():
    return bytes([1]) + corrupt(2, 10, b"\xff\x00") + bytes([0]) + u16(0)


@seed("eeprom_usb_answers", "check-with-failing-register-read")
def _():
    return bytes([1]) + fail(5) + bytes([2])


@seed("eeprom_usb_answers", "usb-record-bcd-flash")
def _():
    return (bytes([2]) + NO_FAULT + bytes([3]) + corrupt(2, 8, b"\x01\x02\x03\x04") + bytes([4]) +
            bytes([3, 1, 0]) + bytes([5]) + bytes(range(74)) + NO_FAULT + bytes([5]) + bytes(74))


@seed("eeprom_usb_answers", "usb-functions-on-pcie")
def _():
    return bytes([0]) + NO_FAULT + bytes([3]) + NO_FAULT + bytes([5]) + bytes(74) + NO_FAULT + bytes([4])


# ---------------------------------------------------------- selftest_answers
# Operation bytes: 0 EEPROM test, 1 interrupt count, 2 software interrupt
# test, 3 register test, 4 wake-up pattern test length, 5 pattern read (a
# length below 600 from one more byte), 6 loopback test, 7 interrupt test in
# loopback. Fault bytes as for oid_answers.


@seed("selftest_answers", "every-test")
def _():
    return (bytes([0]) + NO_FAULT + bytes([0]) + NO_FAULT + bytes([1]) + NO_FAULT + bytes([2]) +
            NO_FAULT + bytes([3]) + NO_FAULT + bytes([4]) + NO_FAULT + bytes([5, 16]))


@seed("selftest_answers", "eeprom-test-answers-two")
def _():
    return bytes([0]) + corrupt(2, 8, b"\x02") + bytes([0])


@seed("selftest_answers", "length-above-limit-and-long-read")
def _():
    return bytes([0]) + corrupt(2, 8, u32(517)) + bytes([4]) + NO_FAULT + bytes([5]) + u16(580)


@seed("selftest_answers", "cleared-count-refused")
def _():
    return bytes([1]) + fail(2) + bytes([2]) + fail(2) + bytes([3])


@seed("selftest_answers", "loopback-count-and-interrupt-in-loopback")
def _():
    return bytes([0]) + NO_FAULT + bytes([6]) + NO_FAULT + bytes([7])


@seed("selftest_answers", "loopback-count-zero-and-negative")
def _():
    return bytes([1]) + corrupt(12, 8, u32(0)) + bytes([6]) + corrupt(12, 8, u32(0xFFFFFFFF)) + bytes([6])


@seed("selftest_answers", "loopback-start-refused-and-count-unreadable")
def _():
    return bytes([0]) + fail(6) + bytes([6]) + fail(14) + bytes([7])
# ------------------------------------------------------------- burst_answers
# Speed index (0, 10, 100, 1000), data check byte, then corruptions:
# answer (0 XMIT_OK, 1 RCV_OK, 2 error count, 3 MAC register read, 4
# directed bytes sent), nth - 1, offset into the request, length, bytes.


def burst_corrupt(answer, nth, offset, data):
    return bytes([answer, nth - 1, offset, len(data)]) + data


@seed("burst_answers", "clean-with-check")
def _():
    return bytes([0, 1])


@seed("burst_answers", "base-tok-above-32-bits")
def _():
    return bytes([0, 0]) + burst_corrupt(0, 1, 12, bytes([1]))


@seed("burst_answers", "current-rok-short")
def _():
    return bytes([0, 1]) + burst_corrupt(1, 2, 8, bytes([0, 0]))


@seed("burst_answers", "error-count-nonzero")
def _():
    return bytes([0, 1]) + burst_corrupt(2, 1, 8, bytes([5, 0, 0, 0]))


@seed("burst_answers", "chip-type-changed")
def _():
    return bytes([0, 0]) + burst_corrupt(3, 2, 12, bytes([0x00, 0x00, 0x80, 0x2c]))


@seed("burst_answers", "speed-asked-1000")
def _():
    return bytes([3, 1])


@seed("selftest_answers", "usb-adapter")
def _():
    return bytes([2]) + NO_FAULT + bytes([0]) + NO_FAULT + bytes([3]) + NO_FAULT + bytes([4])


@seed("oid_answers", "address-query")
def _():
    return bytes([0]) + NO_FAULT + query(0, 6)


@seed("oid_answers", "counters-and-too-long-counter")
def _():
    return bytes([1]) + NO_FAULT + query(7, 8) + NO_FAULT + query(8, 12) + NO_FAULT + query(8, 3)


@seed("oid_answers", "corrupt-statistics-record")
def _():
    return bytes([0]) + corrupt(1, 8 + 56, b"\xff" * 8) + query(7, 8)


@seed("oid_answers", "failed-query-keeps-data")
def _():
    return bytes([2]) + fail(1) + query(0, 6, b"\x11" * 6)


@seed("oid_answers", "short-answer-in-long-buffer")
def _():
    return bytes([0]) + NO_FAULT + any_query(0x01010102, 299)


@seed("oid_answers", "select-by-corrupted-mac")
def _():
    return bytes([0]) + corrupt(3, 8, b"\x00\xe0\x4c\x68\x02\xb2") + bytes([3, 1, 1])


@seed("oid_answers", "liveness-after-failure")
def _():
    return bytes([2]) + fail(1, 3) + bytes([2]) + NO_FAULT + bytes([2])


@seed("oid_answers", "probe-and-set")
def _():
    return bytes([2]) + NO_FAULT + bytes([4, 1]) + NO_FAULT + bytes([4, 0]) + NO_FAULT + bytes([5, 0, 5, 4]) + u32(1)


# ----------------------------------------------------------- os_settings
SZ, DWORD, BINARY, NONE = 0, 4, 5, 6
ABSENT = bytes([0, 0, 0])


def present(type_index, data):
    return bytes([1, type_index]) + data


@seed("os_settings", "stored-text-fits")
def _():
    text = value_bytes(units("10.0\0"))
    return bytes([1]) + present(SZ, text) + ABSENT + ABSENT + ABSENT + u16(11)


@seed("os_settings", "buffer-exactly-the-value")
def _():
    return bytes([1]) + present(SZ, value_bytes(units("6.1\0"))) + ABSENT + ABSENT + ABSENT + u16(8)


@seed("os_settings", "fallback-key-store-and-read")
def _():
    return bytes([2 | 4]) + ABSENT + ABSENT + ABSENT + ABSENT + u16(64) + value_bytes(units("XP"))


@seed("os_settings", "build-lab-huge-unterminated")
def _():
    return bytes([0]) + ABSENT + present(BINARY, repeated_value(60000)) + ABSENT + ABSENT + u16(0)


@seed("os_settings", "build-lab-519-bytes")
def _():
    return bytes([0]) + ABSENT + ABSENT + present(SZ, repeated_value(519, b"7.")) + ABSENT + u16(0)


@seed("os_settings", "signature-wrong-sizes")
def _():
    return bytes([1]) + ABSENT + ABSENT + ABSENT + present(BINARY, value_bytes(b"\x01\x02\x03")) + u16(2)


@seed("os_settings", "signature-as-text")
def _():
    return bytes([1]) + ABSENT + ABSENT + ABSENT + present(SZ, value_bytes(b"AB\0\0")) + u16(2)


@seed("os_settings", "empty-values")
def _():
    return bytes([1]) + present(SZ, value_bytes(b"")) + present(SZ, value_bytes(b"")) + ABSENT + ABSENT + u16(2)


@seed("os_settings", "nothing-at-all")
def _():
    return bytes([0]) + ABSENT + ABSENT + ABSENT + ABSENT + u16(0xFFFF)


# -------------------------------------------------------- adapter_registry
EXPAND, MULTI = 2, 3


@seed("adapter_registry", "as-installed")
def _():
    return bytes([0]) + ABSENT + ABSENT + ABSENT + bytes([6])


@seed("adapter_registry", "pnp-id-unterminated-odd-size")
def _():
    text = units("PCI\\VEN_7D2E&DEV_4A30") + b"X"
    return bytes([1]) + present(SZ, value_bytes(text)) + ABSENT + ABSENT + bytes([1])


@seed("adapter_registry", "pnp-id-longer-than-100-units")
def _():
    return bytes([0]) + present(SZ, repeated_value(220)) + ABSENT + ABSENT + bytes([1])


@seed("adapter_registry", "pnp-id-huge-binary")
def _():
    return bytes([2]) + present(BINARY, repeated_value(65000, b"Z\x00")) + ABSENT + ABSENT + bytes([0])


@seed("adapter_registry", "driver-key-wrong-type-and-long")
def _():
    return (bytes([1]) + ABSENT + present(DWORD, value_bytes(b"\x07\x00\x00\x00"))
            + present(SZ, repeated_value(522)) + bytes([6]))


@seed("adapter_registry", "instance-id-lower-case")
def _():
    guid = units("{8c2d4e61-1a7f-4b39-9e05-c3d8a6f21202}\0")
    return bytes([1]) + ABSENT + ABSENT + present(EXPAND, value_bytes(guid)) + bytes([6])


@seed("adapter_registry", "instance-id-of-another-adapter")
def _():
    guid = units("{3F6A1C52-9B0E-4D27-A8C1-5E2F7B90D101}")
    return bytes([1]) + ABSENT + ABSENT + present(MULTI, value_bytes(guid)) + bytes([6])


@seed("adapter_registry", "pci-text-of-no-adapter")
def _():
    return bytes([0]) + ABSENT + ABSENT + ABSENT + bytes([4, 12]) + b"\\VEN_0000&..\\"


# --------------------------------------------------------- driver_registry
DRIVER_INF = (b"[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Net\r\n[SourceDisksFiles]\r\n"
              b"a.sys=1\r\nb.sys=1\r\nc.sys=1\r\n")
ADAPTER_B_GUID = "{8C2D4E61-1A7F-4B39-9E05-C3D8A6F21202}"


def driver_registry(first, other, own, instance, component, desc, ip, inf):
    return bytes([first]) + other + own + instance + component + desc + bytes([len(ip)]) + ip + inf


@seed("driver_registry", "as-installed-windows-10")
def _():
    return driver_registry(0, ABSENT, present(SZ, value_bytes(units(ADAPTER_B_GUID + "\0"))), ABSENT, ABSENT,
                           ABSENT, b"192.0.2.10", DRIVER_INF)


@seed("driver_registry", "third-line-on-xp")
def _():
    return driver_registry(1, present(SZ, value_bytes(units("{00000000}"))),
                           present(SZ, value_bytes(units(ADAPTER_B_GUID))),
                           present(SZ, value_bytes(units("PCI\\VEN_7D2E"))), ABSENT, ABSENT, b"10.0.0", DRIVER_INF)


@seed("driver_registry", "other-device-claims-the-guid-with-a-suffix")
def _():
    return driver_registry(0, present(SZ, value_bytes(units(ADAPTER_B_GUID + "-old\0"))), ABSENT, ABSENT, ABSENT,
                           ABSENT, b"256.1.1.1", b"")


@seed("driver_registry", "unreadable-instance-guids-open-fail")
def _():
    return driver_registry(2, ABSENT, present(SZ, repeated_value(600)), ABSENT, ABSENT, ABSENT, b"1.2.3.4x",
                           b"[Version]\r\nSignature=\"$Chicago$\"\r\n")


@seed("driver_registry", "ids-at-and-over-the-buffer")
def _():
    return driver_registry(0, ABSENT, present(SZ, value_bytes(units(ADAPTER_B_GUID))),
                           present(SZ, repeated_value(518)), present(BINARY, repeated_value(516)),
                           present(SZ, repeated_value(520)), b"010.001.0.9\0junk", DRIVER_INF)


@seed("driver_registry", "source-file-key-too-long")
def _():
    inf = b"[Version]\r\nSignature=\"$Windows NT$\"\r\n[SourceDisksFiles]\r\n" + b"k" * 300 + b".sys=1\r\n"
    return driver_registry(4, ABSENT, present(SZ, value_bytes(units(ADAPTER_B_GUID))), ABSENT, ABSENT,
                           present(DWORD, value_bytes(b"\x07\x00\x00\x00")), b"", inf)


# ---------------------------------------------------- intermediate_drivers
def guid(n):
    return "{7D2E0000-4E4C-4D00-8000-0000000000%02X}" % (n + 1)


def multi(*items):
    return b"".join(units(item + "\0") for item in items) + b"\0\0"


def subkey(adapter, flags=ABSENT, team_name=ABSENT, upper=ABSENT, mode=0, args=b""):
    return bytes([mode | (adapter << 2)]) + args + flags + team_name + upper


def team_member(adapter, name, upper=ABSENT):
    return subkey(adapter, present(DWORD, value_bytes(u32(2))), present(SZ, value_bytes(units(name + "\0"))), upper)


def intermediate(narrow, ppp, teams, vlans):
    return bytes([narrow, ppp, len(teams), len(vlans)]) + b"".join(teams) + b"".join(vlans)


@seed("intermediate_drivers", "team-of-two-and-a-vlan")
def _():
    vlan = subkey(2, present(DWORD, value_bytes(u32(0))), ABSENT, present(MULTI, value_bytes(multi("\\DEVICE\\" + guid(3)))))
    return intermediate(0, 1, [team_member(0, "Team A"), team_member(1, "team a")], [vlan])


@seed("intermediate_drivers", "same-in-the-8-bit-list")
def _():
    vlan = subkey(2, present(DWORD, value_bytes(u32(0))), ABSENT, present(MULTI, value_bytes(multi("\\device\\" + guid(3)))))
    return intermediate(1, 0, [team_member(0, "Team A"), team_member(1, "Team B")], [vlan])


@seed("intermediate_drivers", "more-entries-than-the-list-holds")
def _():
    teams = [team_member(n % 4, "Team %d" % n, present(MULTI, value_bytes(multi("\\DEVICE\\")))) for n in range(8)]
    return intermediate(0, 63, teams, [])


@seed("intermediate_drivers", "upper-bindings-unterminated-odd")
def _():
    upper = present(MULTI, value_bytes(units("\\DEVICE\\{7D2E") + b"\x00"))
    return intermediate(0, 0, [team_member(0, "T", upper)], [subkey(1, ABSENT, ABSENT, upper)])


@seed("intermediate_drivers", "flags-of-wrong-type-and-size")
def _():
    teams = [subkey(0, present(SZ, value_bytes(b"2\0")), present(SZ, value_bytes(units("X\0")))),
             subkey(1, present(BINARY, value_bytes(b"\x02\x00\x00")), present(SZ, value_bytes(units("Y\0")))),
             subkey(2, present(7, value_bytes(u32(2) + u32(0))), present(SZ, value_bytes(units("Z\0"))))]
    return intermediate(0, 0, teams, [])


@seed("intermediate_drivers", "team-name-too-long-and-unterminated")
def _():
    long_name = subkey(0, present(DWORD, value_bytes(u32(2))), present(SZ, repeated_value(522)))
    edge = subkey(1, present(DWORD, value_bytes(u32(2))), present(SZ, repeated_value(520, b"Q\x01")))
    return intermediate(0, 0, [long_name, edge], [])


@seed("intermediate_drivers", "subkey-names-that-half-match")
def _():
    piece = subkey(0, present(DWORD, value_bytes(u32(2))), present(SZ, value_bytes(units("P\0"))),
                   mode=1, args=bytes([1, 6]))
    raw = subkey(1, present(DWORD, value_bytes(u32(2))), present(SZ, value_bytes(units("R\0"))),
                 mode=2, args=bytes([3]) + units("4D0"))
    lower = subkey(2, present(DWORD, value_bytes(u32(2))), present(SZ, value_bytes(units("L\0"))), mode=3)
    return intermediate(0, 0, [piece, raw, lower], [])


# -------------------------------------------------------------- scenario
SCENARIO_FILES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scenarios")


def scenario_file(name):
    with open(os.path.join(SCENARIO_FILES, name), "rb") as source:
        return source.read()


for _name in ("default.ini", "edge-cases.ini", "win7-single.ini", "xp-team.ini"):
    seed("scenario", _name[:-4])(lambda _name=_name: scenario_file(_name))


@seed("scenario", "crlf-bom-comments")
def _():
    return b"\xef\xbb\xbf; comment\r\n[machine]\r\nos = xp\r\n# more\r\n[adapter]\r\nchip = rev-a\r\n"


@seed("scenario", "sixteen-adapters-and-one-more")
def _():
    return b"".join(b"[adapter]\nchip = rev-b\n" for _ in range(17))


@seed("scenario", "references-before-adapters")
def _():
    return (b"[team]\nname = T\nmembers = 0, 1\nvirtual = 2\n[vlan]\nparent = 1\nvirtual = 3\nids = 4095\n"
            b"[adapter]\nchip = rev-a\n[adapter]\nchip = rev-b\n[adapter]\nkind = team-virtual\n"
            b"[adapter]\nkind = vlan-virtual\n")


@seed("scenario", "wires-cables-and-foreign-frames")
def _():
    return (b"[adapter]\nchip = rev-a\n[adapter]\nchip = rev-b\n[adapter]\nchip = rev-c\n"
            b"[wire]\nadapter = 0\ncable_to = 1\ntransmitter = stalled\n"
            b"[wire]\nadapter = 2\npartner = peer-initiator\npartner_delay_ms = 0\npartner_requests = 3\n"
            b"loopback_plug = yes\nforeign_frames = 0:ffffffffffff00000000000108 00; 5:0100 5e00 0001 0000 0000 0002 0806\n"
            b"[wire]\nadapter = 1\ncable_to = 2\n")


@seed("scenario", "registry-lines")
def _():
    return (b"[registry]\nHKLM\\SOFTWARE\\X | a | sz | text | with | bars\nSOFTWARE\\X | @ | multi_sz\n"
            b"SOFTWARE\\X | b | sz_unterminated | t\nSOFTWARE\\X | c | binary | 01 02, ff\n"
            b"SOFTWARE\\X | d | qword | 0xffffffffffffffff\nSOFTWARE\\X | e | dword | 4294967296\n")


@seed("scenario", "bad-line")
def _():
    return b"[machine]\nos = win11\n"


# ------------------------------------------------------- kernel32_version
def kernel32(text, flags=0, release=6, pair=None):
    out = bytes([flags | (4 if pair else 0), release])
    if pair:
        out += u16(pair[0]) + u16(pair[1])
    return out + bytes([len(text)]) + units(text)


@seed("kernel32_version", "windows-10")
def _():
    return kernel32("10.0.19041.3636 (WinBuild.160101.0800)", release=4)


@seed("kernel32_version", "windows-8.1-text")
def _():
    return kernel32("6.3.9600.17031", release=5)


@seed("kernel32_version", "one-dot-only")
def _():
    return kernel32("10.0", release=3)


@seed("kernel32_version", "no-resource-getversion-fails")
def _():
    return kernel32("", flags=3)


@seed("kernel32_version", "huge-major-number")
def _():
    return kernel32("99999999999999999999.1.2", release=0)


@seed("kernel32_version", "other-translation-and-signs")
def _():
    return kernel32(" -12.+3.4", release=2, pair=(0x0000, 0xFFFF))


@seed("kernel32_version", "text-of-255-units")
def _():
    return kernel32("1" * 200 + "." * 55, release=1)


# ---------------------------------------------------------- register_answers
# Operation bytes: 0 GetMacReg (offset, width), 1 GetChipType, 2 ReadMacOCP
# (u32 address), 3 GetPciConfigSpace, 4 direct read (u16, u16, u8, u8),
# 5 GetEEEStatusMdc, 6 AssertLPI (mode).
@seed("register_answers", "every-width")
def _():
    ops = b""
    for width in (0, 1, 2, 3, 4, 8):
        ops += NO_FAULT + bytes([0, 0x40, width])
    return bytes([1]) + ops


@seed("register_answers", "chip-type-from-corrupted-version-bits")
def _():
    # The second answer is the read of register 0x40: its value at 8 + 4.
    return bytes([1]) + corrupt(2, 12, u32(0x2C100000)) + bytes([1]) + corrupt(2, 12, u32(0x54100000)) + bytes([1])


@seed("register_answers", "failed-reads")
def _():
    return bytes([0]) + fail(2) + bytes([0, 0x40, 4]) + fail(1) + bytes([3]) + fail(2) + bytes([6, 1])


@seed("register_answers", "pci-and-ocp")
def _():
    return bytes([1]) + corrupt(1, 10, b"\xff\xff") + bytes([3]) + NO_FAULT + bytes([2]) + u32(0xFFFFFFFF)


@seed("register_answers", "direct-read-on-usb")
def _():
    return bytes([2]) + NO_FAULT + bytes([4]) + u16(0x10) + u16(64) + bytes([0, 0]) + \
        corrupt(2, 20, b"\x01\x02") + bytes([4]) + u16(0xFFFF) + u16(0xFFFF) + bytes([9, 9])


@seed("register_answers", "eee-and-lpi")
def _():
    return bytes([1]) + corrupt(3, 12, b"\x07\x0f") + bytes([5]) + NO_FAULT + bytes([6, 0]) + NO_FAULT + bytes([6, 2])
# ----------------------------------------------------------- phy_answers
# Fault bytes: 0 none, 1 corrupt (OID index, nth - 1, later flag, offset,
# length, bytes), 2 fail the nth query. Operation bytes: 0 current-page read,
# 1 paged read, 2 write, 3 OCP read, 4 OCP write, 5 EPHY dump, 6 EPHY write,
# 7 cable test (flag) or Green Ethernet (flag: status, else flag: enable or
# disable), 8 diagnostic mode.
PHY_OID_MAC_READ = 8
PHY_OID_EPHY_READ = 6
PHY_OID_READ_PAGED = 4


def phy_corrupt(oid_index, nth, later, offset, data):
    return bytes([1, oid_index, nth - 1, 1 if later else 0, offset, len(data)]) + data


@seed("phy_answers", "paged-read-pcie")
def _():
    return bytes([0]) + NO_FAULT + bytes([1]) + u16(0) + bytes([1])


@seed("phy_answers", "usb-paged-read-with-corrupt-value")
def _():
    return bytes([2]) + phy_corrupt(1, 1, False, 12, b"\xff\xff") + bytes([1]) + u16(2) + bytes([16])


@seed("phy_answers", "ocp-read-flag-never-set")
def _():
    return bytes([1]) + phy_corrupt(PHY_OID_MAC_READ, 1, True, 15, b"\x00") + bytes([3]) + u32(0xA5D0)


@seed("phy_answers", "ocp-write-flag-stays-set")
def _():
    return bytes([1]) + phy_corrupt(PHY_OID_MAC_READ, 1, True, 15, b"\x80") + bytes([4]) + u32(0x1A408) + u32(0xFFFF0061)


@seed("phy_answers", "ephy-dump-and-failure")
def _():
    return (bytes([0]) + NO_FAULT + bytes([5]) + phy_corrupt(PHY_OID_EPHY_READ, 1, False, 8, b"\x12\x34\x56") +
            bytes([5]) + bytes([2, 1]) + bytes([5]))


@seed("phy_answers", "writes-and-diagnostic-mode")
def _():
    return (bytes([0]) + NO_FAULT + bytes([2, 1]) + u16(0) + bytes([4]) + u32(0x21) + NO_FAULT + bytes([6]) +
            u16(31) + u16(1) + NO_FAULT + bytes([8, 1]) + NO_FAULT + bytes([0, 31]))


@seed("phy_answers", "green-on-then-status")
def _():
    return bytes([1]) + NO_FAULT + bytes([7, 0, 0, 1]) + NO_FAULT + bytes([7, 0, 1])


@seed("phy_answers", "green-status-with-corrupt-estimate")
def _():
    return (bytes([1]) + NO_FAULT + bytes([7, 0, 0, 1]) + phy_corrupt(0, 3, True, 12, b"\x03\x00") +
            bytes([7, 0, 1]))


@seed("phy_answers", "cable-test-with-corrupt-results")
def _():
    return bytes([0]) + phy_corrupt(PHY_OID_READ_PAGED, 2, True, 12, b"\x80\x31") + bytes([7, 1])

# ------------------------------------------------------- received_frames
# Operation byte, fault byte (0 none, 1 corrupt the address answer, 2 fail
# the first ReadFile), then frames: 16-bit length, delay in 10 ms, shape
# (1 test type, 2 kind byte 1, 4 to the adapter), bytes from 14 on.
def frame(length, delay, shape, data=b""):
    return u16(length - 14) + bytes([delay, shape]) + data


@seed("received_frames", "test-frame-after-a-foreign-one")
def _():
    return bytes([0, 0]) + frame(60, 10, 4, b"\x11" * 46) + frame(270, 30, 5, bytes(range(256)))


@seed("received_frames", "header-only-and-short-test-frames")
def _():
    return bytes([0, 0]) + frame(14, 0, 5) + frame(20, 0, 5, b"\x44" * 6)


@seed("received_frames", "imd-takes-whatever-waits")
def _():
    return bytes([1, 0]) + frame(1514, 0, 4, b"\x22" * 1500)


@seed("received_frames", "end-of-file-read")
def _():
    return bytes([0, 2, 0]) + frame(270, 0, 5, b"\x01" * 256)


@seed("received_frames", "peer-request-and-reply")
def _():
    return bytes([3, 0]) + frame(1514, 5, 7, b"\x01" + bytes(range(256)) * 5) + frame(1514, 20, 5, b"\x02")


@seed("received_frames", "peer-frame-without-kind-byte")
def _():
    return bytes([2, 0]) + frame(14, 0, 5) + frame(15, 1, 7)


@seed("received_frames", "corrupt-address-answer")
def _():
    return bytes([4, 1, 8, 6]) + b"\xde\xad\xbe\xef\x00\x01"


# ------------------------------------------------------------ power_settings
@seed("power_settings", "as-installed-all-on")
def _():
    on = present(SZ, value_bytes(units("1\0")))
    return bytes([0]) + ABSENT + on + on + on + bytes([0]) + bytes([1, 1, 1])


@seed("power_settings", "identifier-unterminated-prefix")
def _():
    ident = present(SZ, value_bytes(units("PCI\\VEN_7D2E&DEV_4A30")))
    off = present(SZ, value_bytes(units("0\0")))
    return bytes([1]) + ident + off + ABSENT + present(DWORD, value_bytes(b"\x01\x00\x00\x00")) + bytes([1 | (4 << 1)]) + bytes([0, 1, 2])


@seed("power_settings", "values-longer-than-the-buffer")
def _():
    return (bytes([0]) + ABSENT + present(SZ, repeated_value(519)) + present(SZ, repeated_value(518))
            + present(BINARY, value_bytes(b"1")) + bytes([0]) + bytes([9, 2, 1]))


@seed("power_settings", "empty-identifier")
def _():
    return bytes([2]) + present(SZ, value_bytes(b"\0\0")) + ABSENT + ABSENT + ABSENT + bytes([1]) + bytes([1, 1, 1])


# --------------------------------------------------- link_identity_answers
# First byte: bit 0 the XP machine, the rest the adapter. Operation bytes: 0
# statistics, 1 a 32-bit reader (index), 2 driver description (50 bytes), 3
# link state, 4 duplex, 5 capability, 6 MDI-X, 7 adapter information, 8 the
# record, address or device id (index), 9 IP address (length, text), 10
# connection name (value: present, type, bytes; then wide flag). Faults:
# 0 none, 1 corrupt (nth, offset, length, bytes), 2 fail (nth).
def link_fail(nth):
    return bytes([2, nth - 1])


def link_corrupt(nth, offset, data):
    return bytes([1, nth - 1, offset, len(data)]) + data


@seed("link_identity_answers", "counters-and-readers")
def _():
    return (bytes([0]) + NO_FAULT + bytes([0]) + NO_FAULT + bytes([1, 0]) + NO_FAULT + bytes([1, 3]) +
            NO_FAULT + bytes([2]) + bytes(range(50)) + NO_FAULT + bytes([3]) + NO_FAULT + bytes([1, 1]))


@seed("link_identity_answers", "link-views-on-usb")
def _():
    return (bytes([4]) + NO_FAULT + bytes([4]) + NO_FAULT + bytes([5]) + NO_FAULT + bytes([6]) + NO_FAULT +
            bytes([1, 2]))


@seed("link_identity_answers", "xp-duplex-ip-and-name")
def _():
    return (bytes([1]) + NO_FAULT + bytes([4]) + NO_FAULT + bytes([9, 10]) + b"192.0.2.99" + NO_FAULT +
            bytes([10, 1, 0]) + value_bytes(units("Lab\0")) + bytes([1]) + NO_FAULT + bytes([10, 1, 0]) +
            value_bytes(b"A" * 60) + bytes([0]))


@seed("link_identity_answers", "identity-record-corrupted")
def _():
    return (bytes([2]) + link_corrupt(2, 8 + 24, b"\x00\x00") + bytes([7]) + NO_FAULT + bytes([8, 0]) + link_fail(2) +
            bytes([7]) + NO_FAULT + bytes([8, 1]) + NO_FAULT + bytes([8, 2]))


@seed("link_identity_answers", "capability-from-corrupted-reads")
def _():
    return (bytes([0]) + link_corrupt(4, 8 + 4, b"\x00\x00") + bytes([5]) + link_fail(3) + bytes([5]) +
            link_corrupt(2, 8 + 4, b"\x40\x00") + bytes([6]))


@seed("link_identity_answers", "ip-number-beyond-an-int")
def _():
    return bytes([0]) + NO_FAULT + bytes([9, 17]) + b"4294967297.1.2.3" + NO_FAULT + bytes([9, 12]) + b" 1.+2.\t3.-0"


@seed("link_identity_answers", "partial-ip-and-long-names")
def _():
    return (bytes([0]) + NO_FAULT + bytes([9, 6]) + b"10.1.2" + NO_FAULT + bytes([9, 10]) + b"10.1.2.300" +
            NO_FAULT + bytes([10, 1, 0]) + repeated_value(600) + bytes([1]) + link_corrupt(1, 8 + 8, b"\x05") + bytes([4]))
# ---------------------------------------------------------- bind_tool_files
BIND_G0 = b"{3F6A1C52-9B0E-4D27-A8C1-5E2F7B90D101}"
BIND_G1 = b"{3F6A1C52-9B0E-4D27-A8C1-5E2F7B90D102}"


def bind_list(*lines):
    return b"".join(line + b"\r\n" for line in lines)


@seed("bind_tool_files", "two-protocols-bound")
def _():
    return bytes([0, 0xFF, 0]) + bind_list(b"ms_tcpip->" + BIND_G0 + b"," + BIND_G0 + b",Norvane",
                                           b"kwn_ndisprot->" + BIND_G0 + b"," + BIND_G0 + b",Norvane",
                                           b"ms_pacer->" + BIND_G0 + b"," + BIND_G0)


@seed("bind_tool_files", "team-lines-and-case")
def _():
    return bytes([1, 0x55, 0]) + bind_list(b"ms_tcpip->x," + BIND_G0.lower(), b"ms_tcpip6->y," + BIND_G1,
                                           b"kwn_farwake60->z," + BIND_G1)


@seed("bind_tool_files", "lines-that-reshape")
def _():
    return bytes([3, 0xFF, 0]) + bind_list(b'ms_tcpip->a" /b3 x,' + BIND_G0, b"ms tcpip," + BIND_G0,
                                           b"no-separator", b",,," + BIND_G0, b"->>--," + BIND_G0,
                                           b"p" * 300 + b"," + BIND_G0, b"\x01ctl," + BIND_G0)


@seed("bind_tool_files", "long-line-and-no-line-end")
def _():
    return bytes([0, 0xFF, 0]) + b"ms_x," + BIND_G0 + b"," + b"y" * 700 + b"ms_y->" + BIND_G0 + b"," + BIND_G0


@seed("bind_tool_files", "answer-file-is-the-list")
def _():
    return bytes([2, 0, 1]) + bind_list(b"Binded->" + BIND_G0 + b"," + BIND_G0)
# The kernel-mode model's configuration records, from the driver's built-in
# default machine.
def default_record():
    inc = os.path.join(os.path.dirname(ROOT), "..", "..", "driver", "default_machine_record.inc")
    with open(inc) as text:
        return bytes(int(word, 16) for line in text if not line.startswith("//")
                     for word in line.replace(",", " ").split())


@seed("config_record", "default-machine")
def _():
    return default_record()


@seed("config_record", "cut-short")
def _():
    return default_record()[:-1]


@seed("config_record", "one-adapter-virtual-clock")
def _():
    record = bytearray(default_record())
    entry = struct.unpack_from("<I", record, 12)[0]
    struct.pack_into("<I", record, 16, 1)
    header = struct.unpack_from("<I", record, 8)[0]
    record[24] = 1
    return bytes(record[:header + entry])


@seed("config_record", "foreign-frames")
def _():
    # Two frames for adapter 0: one at once, one 250 ms after the configuration.
    record = bytearray(default_record())
    header = struct.unpack_from("<I", record, 8)[0]
    frame_entry = struct.unpack_from("<I", record, header - 4)[0]
    struct.pack_into("<I", record, header - 8, 2)
    for at, payload in ((0, b"\x08\x00" + bytes(46)), (250, b"\x2e\x7d" + bytes(range(256)))):
        frame = bytes.fromhex("00e04c6801a1") + bytes.fromhex("00e04c6802b2") + payload
        entry = struct.pack("<III", 0, at, len(frame)) + frame
        record += entry + bytes(frame_entry - len(entry))
    return bytes(record)


# --------------------------------------------------------- vlan_records
MULTI_SZ = 3
VLAN_GUID = "{E7C3B928-5D1A-4E6F-9A4B-2C8F0D7E5505}"


def vlan_records(calls, upper=ABSENT, vlan_id=ABSENT, name=ABSENT, instance=ABSENT, matching=ABSENT):
    return bytes([calls]) + upper + vlan_id + name + instance + matching


@seed("vlan_records", "the-built-in-vlan-every-call")
def _():
    return vlan_records(15)


@seed("vlan_records", "two-entries-one-in-capitals")
def _():
    return vlan_records(15, present(MULTI_SZ, value_bytes(multi("\\DEVICE\\" + VLAN_GUID, "\\Device\\{0}"))))


@seed("vlan_records", "vlan-id-out-of-range-and-unterminated")
def _():
    return vlan_records(1, ABSENT, present(SZ, value_bytes(units("4095"))), present(SZ, value_bytes(units("Name"))))


@seed("vlan_records", "odd-sized-list-and-wrong-types")
def _():
    return vlan_records(15, present(DWORD, value_bytes(units("\\Device\\{E7") + b"\x00")),
                        present(DWORD, value_bytes(u32(10))), ABSENT, present(BINARY, value_bytes(b"{")),
                        present(SZ, value_bytes(units("KWN_VLANMP_OTHER\0"))))


@seed("vlan_records", "a-huge-list")
def _():
    return vlan_records(7, present(MULTI_SZ, repeated_value(8000)))


# --------------------------------------------------------- saved_vlan_ids
def saved_vlan_ids(count, vlan_id=ABSENT, content=b""):
    return bytes([count + 4]) + vlan_id + content


@seed("saved_vlan_ids", "two-pairs")
def _():
    return saved_vlan_ids(4, ABSENT, (VLAN_GUID + ",10\n{3F6A1C52-9B0E-4D27-A8C1-5E2F7B90D101},4094\n").encode())


@seed("saved_vlan_ids", "refused-lines-and-a-short-count")
def _():
    return saved_vlan_ids(2, present(SZ, value_bytes(units("4095"))),
                          ("no comma\n{zz},3\n" + VLAN_GUID + ",4095\n" + VLAN_GUID + ",-1\n" + VLAN_GUID + ", 7").encode())


@seed("saved_vlan_ids", "a-long-line-and-text-ids")
def _():
    return saved_vlan_ids(-3, present(SZ, value_bytes(units("x12") + b"\x00")),
                          (VLAN_GUID + "," + "9" * 400 + "\n" + VLAN_GUID + ",12").encode())


@seed("saved_vlan_ids", "vlan-id-of-another-type")
def _():
    return saved_vlan_ids(1, present(DWORD, value_bytes(u32(10))), b"")


# ---------------------------------------------------- member_capabilities
OID_LIST, OID_OFFLOAD, OID_RSS = 0, 1, 2


def overwrite(oid, member, offset, data):
    return bytes([oid, member, offset, len(data)]) + data


@seed("member_capabilities", "both-answer")
def _():
    return bytes([0])


@seed("member_capabilities", "every-query-fails")
def _():
    return bytes([0x3F])


@seed("member_capabilities", "revision-one-then-unknown-type")
def _():
    return bytes([0]) + overwrite(OID_OFFLOAD, 0, 1, b"\x01") + overwrite(OID_OFFLOAD, 1, 0, b"\x55\x03")


@seed("member_capabilities", "later-member-offers-more")
def _():
    return bytes([0]) + overwrite(OID_OFFLOAD, 1, 40, b"\xff\xff\xff\xff") + overwrite(OID_OFFLOAD, 1, 8, b"\xff\xff")


@seed("member_capabilities", "list-without-either-oid")
def _():
    return bytes([0]) + overwrite(OID_LIST, 0, 0, b"\x00" * 16) + overwrite(OID_RSS, 1, 0, b"\x88\x07")


@seed("member_capabilities", "rss-fails-on-the-later-member")
def _():
    return bytes([0x20]) + overwrite(OID_RSS, 0, 8, b"\x09\x00\x00\x00")


# ----------------------------------------------------------- loopback_answers
# Test (0 PHY loopback, 1 DMA, 2 FIFO, 3 simple MDI, 4 external), adapter,
# then faults: 0 corrupt the nth media-connect answer (nth - 1, offset,
# length, bytes), 1 fail the nth and every later media-connect query (nth -
# 1, error index),
# 2 fail the nth ReadFile (nth - 1, error index), 3 a foreign test-type frame
# (delay in 10 ms, length, bytes).


def media_answer(nth, offset, data):
    return bytes([0, nth - 1, offset, len(data)]) + data


def media_failed(nth, error_index=0):
    return bytes([1, nth - 1, error_index])


def read_failed(nth, error_index=0):
    return bytes([2, nth - 1, error_index])


def foreign_frame(delay, data):
    return bytes([3, delay, len(data)]) + data


for _test, _name in enumerate(["phy", "dma", "fifo", "simple-mdi", "external"]):
    for _adapter in (0, 1):
        seed("loopback_answers", "%s-adapter-%d" % (_name, _adapter))(
            lambda t=_test, a=_adapter: bytes([t, a]))


@seed("loopback_answers", "phy-disconnected-until-the-third-look")
def _():
    return bytes([0, 1]) + media_answer(1, 8, bytes([1, 0, 0, 0])) + media_answer(2, 8, bytes([1, 0, 0, 0]))


@seed("loopback_answers", "dma-media-query-fails-from-the-third")
def _():
    return bytes([1, 1]) + media_failed(3, 1)


@seed("loopback_answers", "phy-never-connected")
def _():
    return bytes([0, 1]) + media_failed(1)


@seed("loopback_answers", "fifo-never-connected")
def _():
    return bytes([2, 0]) + media_answer(1, 8, bytes([1, 0, 0, 0])) + media_failed(2, 2)


@seed("loopback_answers", "dma-answer-cut-short")
def _():
    return bytes([1, 1]) + media_answer(1, 4, bytes([0, 0, 0, 0]))


@seed("loopback_answers", "dma-second-read-fails")
def _():
    return bytes([1, 1]) + read_failed(2)


@seed("loopback_answers", "fifo-foreign-frames-waiting")
def _():
    return bytes([2, 1]) + foreign_frame(0, b"\x55" * 20) + foreign_frame(0, b"\x00" * 40)


@seed("loopback_answers", "fifo-read-fails-at-the-end-of-file")
def _():
    return bytes([2, 1]) + read_failed(3, 1)


@seed("loopback_answers", "external-read-fails")
def _():
    return bytes([4, 0]) + read_failed(1)


@seed("loopback_answers", "external-media-never-connected")
def _():
    return bytes([4, 1]) + media_failed(1)


def main():
    wanted = set(sys.argv[1:])
    for target, seeds in SEEDS.items():
        if wanted and target not in wanted:
            continue
        folder = os.path.join(ROOT, target)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "seed-empty"), "wb") as empty:
            empty.write(b"")
        for name, function in seeds:
            with open(os.path.join(folder, "seed-" + name), "wb") as out:
                out.write(function())


if __name__ == "__main__":
    main()
