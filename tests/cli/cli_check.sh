#!/usr/bin/env bash
# The lanoric program on the built-in machine and on a scenario file.
set -euo pipefail
src=$1
build=$2
lanoric="$build/lanoric"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The built-in machine: two PCI Express controllers, a USB adapter, a team
# virtual adapter, a VLAN virtual adapter and the team entry.
out=$(env -u LANORIC_SCENARIO "$lanoric" list)
echo "$out"
[[ $(echo "$out" | wc -l) -eq 7 ]] || fail "expected a header and six entries"
echo "$out" | grep -Eq '^0 +adapter +Norvane PCIe .* member of team 5$' || fail "controller 0 in the team"
echo "$out" | grep -Eq '^2 +adapter +Norvane USB .*carries VLANs 4$' || fail "USB adapter carries the VLAN"
echo "$out" | grep -Eq '^4 +adapter +.*VLAN on 2$' || fail "VLAN adapter on the USB adapter"
echo "$out" | grep -Eq '^5 +team +Team 1 +members 0, 1, 3$' || fail "team entry"

json=$(env -u LANORIC_SCENARIO "$lanoric" --json list)
python3 - "$json" <<'PY' || fail "JSON list"
import json, sys
doc = json.loads(sys.argv[1])
kinds = [entry["kind"] for entry in doc["adapters"]]
assert kinds == ["adapter", "adapter", "adapter", "virtual", "adapter", "team"], kinds
assert doc["adapters"][4]["parent"] == 2
PY

# A scenario file and the trace.
cat > "$work/two.ini" <<'INI'
[machine]
os = win7

[adapter]
kind = pcie
chip = rev-b
guid = {11111111-2222-3333-4444-555555555555}
mac = 00:E0:4C:AA:BB:01
description = Norvane PCIe GbE Family Controller

[adapter]
kind = usb
chip = usb-a
guid = {11111111-2222-3333-4444-666666666666}
mac = 00:E0:4C:AA:BB:02
description = Norvane USB GbE Family Controller

[pppoe]
name = Dial-up
INI
out=$(LANORIC_TRACE="$work/trace.jsonl" "$lanoric" --scenario "$work/two.ini" list)
echo "$out"
[[ $(echo "$out" | wc -l) -eq 4 ]] || fail "two adapters and a PPPoE entry"
echo "$out" | grep -Eq '^2 +pppoe +WAN Miniport \(PPPOE\)' || fail "PPPoE entry"
python3 - "$work/trace.jsonl" <<'PY' || fail "trace"
import json, sys
lines = [json.loads(line) for line in open(sys.argv[1])]
assert lines[0] == {"format": "lanoric-trace", "version": 2}, lines[0]
events = lines[1:]
assert all("format" not in e for e in events), "one header line"
ioctls = [e for e in events if e["kind"] == "ioctl"]
assert ioctls, "driver requests traced"
for key in ("kind", "code", "oid", "input", "output", "result", "last_error", "adapter", "detail"):
    assert key in ioctls[0], key
PY

# Selection by MAC address (the USB adapter) and a failing one.
"$lanoric" --scenario "$work/two.ini" select 00:e0:4c:aa:bb:02 | grep -q "selected, answering" || fail "select by MAC"
if "$lanoric" --scenario "$work/two.ini" select 00:e0:4c:aa:bb:09 >/dev/null; then fail "unknown MAC selected"; fi
"$lanoric" --scenario "$work/two.ini" select "{11111111-2222-3333-4444-555555555555}" | grep -q "selected, answering" ||
  fail "select by GUID"
"$lanoric" --scenario "$work/two.ini" --json select 1 | grep -q '"result":1' || fail "select by index"
"$lanoric" select 5 | grep -q "team entry" || fail "selecting the team entry"

"$lanoric" system | grep -q "Library version:     2.0.1.6 08/09/2012" || fail "system facts"
if "$lanoric" bogus 2>/dev/null; then fail "unknown command accepted"; fi
echo "cli checks passed"
