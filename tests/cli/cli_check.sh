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
MAC='[0-9a-f]{2}(:[0-9a-f]{2}){5}'
GUID='\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}'
grep -Eq "^0 +adapter +$MAC +$GUID +Norvane PCIe .* member of team 5\$" <<<"$out" || fail "controller 0 in the team"
grep -Eq "^2 +adapter +$MAC +$GUID +Norvane USB .*carries VLANs 4\$" <<<"$out" || fail "USB adapter carries the VLAN"
grep -Eq '^4 +adapter +.*VLAN on 2$' <<<"$out" || fail "VLAN adapter on the USB adapter"
grep -Eq '^5 +team +- +- +Team 1 +members 0, 1, 3$' <<<"$out" || fail "team entry"
# What `select` accepts can be read off the list: the GUID and MAC of entry 1.
guid1=$(echo "$out" | awk '$1 == 1 { print $4 }')
mac1=$(echo "$out" | awk '$1 == 1 { print $3 }')
[[ $(env -u LANORIC_SCENARIO "$lanoric" select "$guid1") == "$guid1: selected, answering" ]] || fail "select by listed GUID"
[[ $(env -u LANORIC_SCENARIO "$lanoric" select "$mac1") == "$mac1: selected, answering" ]] || fail "select by listed MAC"

json=$(env -u LANORIC_SCENARIO "$lanoric" --json list)
python3 - "$json" <<'PY' || fail "JSON list"
import json, sys
doc = json.loads(sys.argv[1])
kinds = [entry["kind"] for entry in doc["adapters"]]
assert kinds == ["adapter", "adapter", "adapter", "virtual", "adapter", "team"], kinds
assert doc["adapters"][4]["parent"] == 2
assert doc["adapters"][0]["mac"] == "00:e0:4c:68:01:a1", doc["adapters"][0]
assert doc["adapters"][0]["guid"].startswith("{") and doc["adapters"][5]["guid"] is None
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
grep -Eq '^2 +pppoe +- +- +WAN Miniport \(PPPOE\)' <<<"$out" || fail "PPPoE entry"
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

# Command lines that must not run: exit code, a message on standard error,
# nothing on standard output, and the library never called (no trace).
cat > "$work/bad.ini" <<'INI'
[machine]
os = win7

[adapter]
kind = frobnicator
INI
mkdir "$work/folder"
mkfifo "$work/fifo"
while IFS='|' read -r code message arguments; do
  [[ -z "$code" || "$code" == \#* ]] && continue
  code=${code// /}
  message=${message#"${message%%[![:space:]]*}"}
  message=${message%"${message##*[![:space:]]}"}
  message=${message//@W@/$work}
  read -ra argv <<<"${arguments//@W@/$work}"
  rm -f "$work/refused.jsonl"
  set +e
  LANORIC_TRACE="$work/refused.jsonl" timeout 20 "$lanoric" "${argv[@]}" >"$work/out" 2>"$work/err"
  status=$?
  set -e
  [[ $status -eq $code ]] || fail "lanoric ${argv[*]}: exit $status, expected $code; $(cat "$work/err")"
  grep -Eq -- "$message" "$work/err" || fail "lanoric ${argv[*]}: no '$message' in: $(cat "$work/err")"
  [[ ! -s "$work/out" ]] || fail "lanoric ${argv[*]}: printed $(cat "$work/out")"
  [[ ! -e "$work/refused.jsonl" ]] || fail "lanoric ${argv[*]}: called the library"
done <<'CASES'
# exit | message on standard error                                   | arguments
2 | ^lanoric select: adapter index 4294967296 is out of range \(0 to 63\)$ | select 4294967296
2 | adapter index 18446744073709551616 is out of range                | select 18446744073709551616
2 | adapter index 64 is out of range \(0 to 63\)                      | select 64
2 | adapter index -1 is out of range                                  | select -1
2 | adapter index -4294967296 is out of range                         | select -4294967296
2 | adapter index '\+1' is not a number                               | select +1
2 | '1x' is not an adapter index, GUID, MAC address                   | select 1x
2 | '00-e0-4c-aa-bb-02' is not an adapter index                       | select 00-e0-4c-aa-bb-02
2 | '\{1234\}' is not a GUID of the form                              | select {1234}
2 | ^lanoric select: name an adapter                                  | select
2 | name the adapter once                                             | --adapter 1 select 2
2 | ^lanoric select: --adapter: adapter index 4294967296 is out of range | --adapter 4294967296 select
2 | --adapter: adapter index -1 is out of range                       | select --adapter -1
2 | --adapter: 'eth0' is not an adapter index                         | select --adapter eth0
2 | --adapter is given more than once                                 | --adapter 0 --adapter 1 select
2 | ^lanoric list: --adapter does not apply to this command           | --adapter 0 list
2 | ^lanoric system: --adapter does not apply                         | system --adapter 0
2 | ^lanoric: unknown command 'bogus'                                 | bogus
2 | unknown command 'bogus'                                           | --json bogus list
2 | unknown option '--frob'                                           | --frob list
2 | ^lanoric list: unknown option '--frob'                            | list --frob
2 | ^lanoric list: unexpected argument 'extra'                        | list extra
2 | unexpected argument 'system'                                      | list system
2 | ^lanoric select: unexpected argument '2'                          | select 1 2
2 | Usage: lanoric \[OPTIONS\] \[COMMAND\]                            |
2 | --scenario: 1 required FILE missing                               | list --scenario
2 | ^lanoric: scenario @W@/missing.ini: cannot be read                | --scenario @W@/missing.ini list
2 | ^lanoric: scenario @W@/folder: is a directory$                    | --scenario @W@/folder list
2 | ^lanoric: scenario @W@/fifo: is not a regular file$               | --scenario @W@/fifo list
2 | ^lanoric: scenario /dev/zero: is not a regular file$              | --scenario /dev/zero system
2 | ^lanoric: scenario @W@/bad.ini: line 5: kind is                   | --scenario @W@/bad.ini list
2 | ^lanoric: scenario @W@/bad.ini: line 5:                           | list --scenario @W@/bad.ini
2 | ^lanoric: scenario @W@/bad.ini: line 5:                           | --scenario @W@/two.ini select 0 --scenario @W@/bad.ini
CASES

# --scenario given twice: the last one wins, whichever side of the command.
for argv in "--scenario $work/bad.ini --scenario $work/two.ini list" "--scenario $work/bad.ini list --scenario $work/two.ini"; do
  read -ra words <<<"$argv"
  out=$(timeout 20 "$lanoric" "${words[@]}") || fail "lanoric $argv"
  [[ $(echo "$out" | wc -l) -eq 4 ]] || fail "lanoric $argv: not the last scenario: $out"
done

# The library builds its machine at the first call: a bad LANORIC_SCENARIO
# costs nothing until then, the program checks it before it calls, and
# --scenario overrides it.
err=$(LANORIC_SCENARIO="$work/bad.ini" "$lanoric" --help 2>&1 >/dev/null) || fail "help with a bad LANORIC_SCENARIO"
[[ -z "$err" ]] || fail "the machine was built before the first call: $err"
if LANORIC_SCENARIO="$work/bad.ini" "$lanoric" list >/dev/null 2>"$work/err"; then fail "bad LANORIC_SCENARIO ran"; fi
grep -q "^lanoric: scenario $work/bad.ini: line 5:" "$work/err" || fail "bad LANORIC_SCENARIO: $(cat "$work/err")"
out=$(LANORIC_SCENARIO="$work/bad.ini" "$lanoric" --scenario "$work/two.ini" list) || fail "--scenario over LANORIC_SCENARIO"
[[ $(echo "$out" | wc -l) -eq 4 ]] || fail "--scenario over LANORIC_SCENARIO: $out"

# The shared options before and after the command mean the same.
for command in list system "select 1"; do
  read -ra words <<<"$command"
  before=$("$lanoric" --scenario "$work/two.ini" --json "${words[@]}") || fail "--json $command"
  after=$("$lanoric" "${words[@]}" --json --scenario "$work/two.ini") || fail "$command --json"
  [[ "$before" == "$after" ]] || fail "--json before and after $command: $before / $after"
  python3 -c 'import json,sys; json.loads(sys.argv[1])' "$before" || fail "$command --json is not JSON: $before"
done
for argv in "--adapter 00:e0:4c:aa:bb:02 select" "select --adapter 00:e0:4c:aa:bb:02"; do
  read -ra words <<<"$argv"
  "$lanoric" --scenario "$work/two.ini" "${words[@]}" | grep -q "^00:e0:4c:aa:bb:02: selected, answering$" ||
    fail "lanoric $argv"
done

# Registers and the chip on the built-in machine: adapter 0 is rev-a, 1 rev-b.
out=$(env -u LANORIC_SCENARIO "$lanoric" reg read 0x40) || fail "reg read"
grep -Eq '^mac 0x0040 chip version and loopback +0x1B000700$' <<<"$out" || fail "reg read 0x40: $out"
out=$(env -u LANORIC_SCENARIO "$lanoric" --adapter 1 reg read 0x6C 1) || fail "reg read 0x6C"
grep -Eq '^mac 0x006C link status +0x13$' <<<"$out" || fail "reg read 0x6C: $out"
out=$(env -u LANORIC_SCENARIO "$lanoric" reg read --pci 2 2 --adapter 1) || fail "reg read --pci"
grep -Eq '^pci 0x0002 device id +0x4A50$' <<<"$out" || fail "reg read --pci: $out"
out=$(env -u LANORIC_SCENARIO "$lanoric" reg write 0x40 4 0x00020000) || fail "reg write"
grep -Eq '^mac 0x0040 .* 0x1B000700 -> 0x18020000 \(wrote 0x00020000\)$' <<<"$out" || fail "reg write: $out"
json=$(env -u LANORIC_SCENARIO "$lanoric" --json reg read --ext 0x1B0) || fail "reg read --ext --json"
python3 -c 'import json,sys; d=json.loads(sys.argv[1]); assert d["space"]=="ext" and d["value"]==0, d' "$json" ||
  fail "reg read --ext --json: $json"
# The USB adapter's registers: a write shows the change; the PCI Express
# adapter has none, and the space has 256 bytes.
out=$("$lanoric" --scenario "$work/two.ini" --adapter 1 reg write --usb 0x10 2 0xBEEF) || fail "reg write --usb"
grep -Eq '^usb 0x0010 +0x0000 -> 0xBEEF \(wrote 0xBEEF\)$' <<<"$out" || fail "reg write --usb: $out"
json=$("$lanoric" --scenario "$work/two.ini" --adapter 1 --json reg read --usb 0x10 2) || fail "reg read --usb --json"
python3 -c 'import json,sys; d=json.loads(sys.argv[1]); assert d["space"]=="usb" and d["width"]==2 and d["value"]==0, d' \
  "$json" || fail "reg read --usb --json: $json"
if "$lanoric" --scenario "$work/two.ini" --adapter 0 reg read --usb 0x10 >/dev/null 2>&1; then
  fail "reg read --usb on a PCI Express adapter succeeded"
fi
for argv in "reg read --usb 0xFE 4" "reg read --usb --pci 0" "reg write --usb 0x10 1 0x100"; do
  read -ra words <<<"$argv"
  if "$lanoric" --scenario "$work/two.ini" --adapter 1 "${words[@]}" >/dev/null 2>&1; then fail "lanoric $argv was accepted"; fi
done
for argv in "reg read 0x40 3" "reg read 0x100" "reg read --pci --ext 0" "reg write --ocp 0 1" "reg write 0 1 0x100" \
  "reg read zero" "reg"; do
  read -ra words <<<"$argv"
  if env -u LANORIC_SCENARIO "$lanoric" "${words[@]}" >/dev/null 2>&1; then fail "lanoric $argv was accepted"; fi
done
out=$(env -u LANORIC_SCENARIO "$lanoric" reg dump) || fail "reg dump"
[[ $(echo "$out" | grep -c '^  [0-9A-F][0-9A-F]:') -eq 32 ]] || fail "reg dump lines: $out"
grep -q '^  00: 00 E0 4C 68 01 A1' <<<"$out" || fail "reg dump MAC address: $out"
grep -q '^PCI configuration space$' <<<"$out" || fail "reg dump PCI: $out"
out=$(env -u LANORIC_SCENARIO "$lanoric" chip) || fail "chip"
grep -Eq '^chip type +5$' <<<"$out" || fail "chip type of rev-a: $out"
grep -Eq '^class +1 \(gigabit\)$' <<<"$out" || fail "class of rev-a: $out"
json=$(env -u LANORIC_SCENARIO "$lanoric" --json --adapter 1 chip) || fail "chip --json"
python3 -c 'import json,sys; d=json.loads(sys.argv[1]); assert d["chip_type"]==41 and d["class"]==3 and "eee" in d, d' \
  "$json" || fail "chip --json: $json"

# PHY registers on the built-in machine: a write says what it changed and
# reads back, on the adapter --adapter names, and page 0 is selected after.
out=$(env -u LANORIC_SCENARIO "$lanoric" phy read 0 2)
grep -Eq '^page 0x0000 reg  2 \(PHYID1\): 0x001C$' <<<"$out" || fail "phy read: $out"
out=$(env -u LANORIC_SCENARIO "$lanoric" phy write 0 4 0x0061)
grep -Eq '^page 0x0000 reg  4 \(ANAR\): 0x01E1 -> wrote 0x0061, reads 0x0061$' <<<"$out" || fail "phy write: $out"
json=$(env -u LANORIC_SCENARIO "$lanoric" --json --adapter 1 phy write 0xA43 17 0x1234)
python3 - "$json" <<'PY' || fail "phy write --json: $json"
import json, sys
doc = json.loads(sys.argv[1])
assert doc == {"page": 0xA43, "register": 17, "name": "", "before": 0, "written": 0x1234, "after": 0x1234}, doc
PY
out=$(env -u LANORIC_SCENARIO "$lanoric" phy dump)
[[ $(echo "$out" | wc -l) -eq 33 ]] || fail "phy dump: a title and 32 registers: $out"
grep -Eq '^  31  0x1F  PAGESEL  0x0000$' <<<"$out" || fail "phy dump ends on page 0: $out"
grep -Eq '^   1  0x01  BMSR     0x796D$' <<<"$out" || fail "phy dump shows the link up: $out"
json=$(env -u LANORIC_SCENARIO "$lanoric" phy dump 5 --json --adapter 2)
python3 - "$json" <<'PY' || fail "phy dump --json: $json"
import json, sys
doc = json.loads(sys.argv[1])
assert doc["page"] == 5 and len(doc["registers"]) == 32, doc
assert doc["registers"][2] == 0x001C and doc["registers"][31] == 5, doc
PY
# The link partners of a scenario file show in the partner's page and the
# link bit.
partners="$src/scenarios/link-partners.ini"
out=$("$lanoric" --scenario "$partners" phy read 0 5)
grep -q 'ANLPAR): 0x41C1$' <<<"$out" || fail "100 Mbit/s partner: $out"
out=$("$lanoric" --scenario "$partners" --adapter 1 phy read 0 1)
grep -q 'BMSR): 0x7949$' <<<"$out" || fail "no cable, no link: $out"
for bad in "phy read 0" "phy read 0 32" "phy write 0 4" "phy write 0 4 0x10000" "phy dump 1 2" "phy peek 0 1"; do
  read -ra words <<<"$bad"
  if env -u LANORIC_SCENARIO "$lanoric" "${words[@]}" 2>"$work/err"; then fail "lanoric $bad succeeded"; fi
  [[ -s $work/err ]] || fail "lanoric $bad gave no reason"
done
# The adapter a PHY command runs on is selected as for every hardware command.
while IFS='|' read -r words expected; do
  read -ra words <<<"$words"
  if env -u LANORIC_SCENARIO "$lanoric" "${words[@]}" >"$work/out" 2>"$work/err"; then fail "lanoric ${words[*]} ran"; fi
  [[ ! -s "$work/out" ]] || fail "lanoric ${words[*]} printed: $(cat "$work/out")"
  grep -qx "$expected" "$work/err" || fail "lanoric ${words[*]}: $(cat "$work/err")"
done <<'CASES'
--adapter 5 phy read 0 1|lanoric phy read: adapter 5 is a team entry without hardware
--adapter 5 phy write 0 4 0x61|lanoric phy write: adapter 5 is a team entry without hardware
--adapter 9 phy dump|lanoric phy dump: adapter 9 cannot be selected
phy write 0 4 0x10000|lanoric phy write: value "0x10000" is not a number from 0 to 0xFFFF
phy read 0 0x20|lanoric phy read: register "0x20" is not a number from 0 to 0x1F
phy dump 0x1G|lanoric phy dump: page "0x1G" is not a number from 0 to 0xFFFF
CASES

# EEPROM commands on the built-in machine: controller 0 has a programmed
# 93C46; a scenario with an absent part fails the check.
"$lanoric" eeprom check | grep -qx "EEPROM: present, signature valid" || fail "eeprom check"
out=$("$lanoric" eeprom read 0 10)
[[ "$(echo "$out" | head -1)" == "0000: 4A80 7D2E 4A30 7D2E 0123 0000 0000 E000" ]] || fail "eeprom read: $out"
[[ "$(echo "$out" | sed -n 2p)" == "0008: 684C A101" ]] || fail "eeprom read, second line: $out"
"$lanoric" --json eeprom read 0x1 2 --adapter 1 | grep -qx '{"address":1,"words":\[32046,19024\]}' || fail "eeprom read --json"
"$lanoric" eeprom write 0x30 0xBEEF --adapter 1 | grep -qx "EEPROM word 0030: 0000 -> BEEF" || fail "eeprom write says what changed"
"$lanoric" --json eeprom write 0x30 7 | grep -q '"old":0,"read_back":7' || fail "eeprom write --json"
cat > "$work/noeeprom.ini" <<'INI'
[adapter]
kind = pcie
chip = rev-c
eeprom = absent
INI
if "$lanoric" --scenario "$work/noeeprom.ini" eeprom check >"$work/out"; then fail "absent EEPROM passes the check"; fi
grep -qx "EEPROM: no EEPROM with a valid signature" "$work/out" || fail "absent EEPROM: $(cat "$work/out")"
for bad in "eeprom read 0x10000" "eeprom read 0 0" "eeprom read 0 257" "eeprom write 0 0x10000" "eeprom write zz 1"; do
  read -ra words <<<"$bad"
  if "$lanoric" "${words[@]}" >"$work/out" 2>"$work/err"; then fail "lanoric $bad ran"; fi
  [[ ! -s "$work/out" ]] || fail "lanoric $bad printed: $(cat "$work/out")"
  grep -q "^lanoric eeprom" "$work/err" || fail "lanoric $bad: $(cat "$work/err")"
done

# USB commands: the USB adapter answers, a PCI Express one is refused.
"$lanoric" usb bcd --adapter 2 | grep -qx "bcdDevice: 0x3000" || fail "usb bcd"
"$lanoric" --json usb bcd --adapter 2 | grep -qx '{"bcd_device":12288}' || fail "usb bcd --json"
"$lanoric" usb fwinfo --adapter 2 | grep -qx "  00: 4E 56 46 57 01 03 42 00" || fail "usb fwinfo"
"$lanoric" usb pg enter --adapter 2 | grep -qx "PG mode entered" || fail "usb pg enter"
"$lanoric" usb pg leave --adapter 2 | grep -qx "PG mode left" || fail "usb pg leave"
if "$lanoric" usb fwinfo --adapter 0 >/dev/null 2>&1; then fail "usb fwinfo on a PCI Express adapter"; fi
head -c 74 /dev/zero > "$work/record.bin"
"$lanoric" usb flash "$work/record.bin" --adapter 2 | grep -qx "Flash record of 74 bytes written (PG mode entered and left)" ||
  fail "usb flash"
head -c 75 /dev/zero > "$work/long.bin"
mkfifo "$work/record.fifo"
for file in "$work/long.bin" "$work/record.fifo" "$work" "$work/missing.bin"; do
  if "$lanoric" usb flash "$file" --adapter 2 >"$work/out" 2>"$work/err"; then fail "usb flash $file ran"; fi
  [[ ! -s "$work/out" ]] || fail "usb flash $file printed: $(cat "$work/out")"
  grep -q "^lanoric usb flash: " "$work/err" || fail "usb flash $file: $(cat "$work/err")"
done
if "$lanoric" usb flash "$work/long.bin" --adapter 2 >/dev/null 2>"$work/err"; then fail "a 75-byte record ran"; fi
grep -qx "lanoric usb flash: \"$work/long.bin\" holds 75 bytes; a flash record is 74" "$work/err" ||
  fail "usb flash long.bin: $(cat "$work/err")"

# Packets on the built-in machine: a silent partner takes frames and sends
# nothing back.
out=$(env -u LANORIC_SCENARIO "$lanoric" frame send ffffffffffff00e04c0000010800aabbccdd) || fail "frame send"
[[ $out == "Frame of 18 bytes sent" ]] || fail "frame send: $out"
if env -u LANORIC_SCENARIO "$lanoric" frame send ffff >"$work/out" 2>"$work/err"; then fail "a 2-byte frame"; fi
grep -q "a frame has 14 to 1514 bytes" "$work/err" || fail "frame send ffff: $(cat "$work/err")"
# A frame from a file: a regular file of 14 to 1514 bytes, nothing else.
printf '\xff\xff\xff\xff\xff\xff\x00\xe0\x4c\x00\x00\x01\x08\x00\xaa\xbb\xcc\xdd' > "$work/frame.bin"
out=$(env -u LANORIC_SCENARIO "$lanoric" frame send --file "$work/frame.bin") || fail "frame send --file"
[[ $out == "Frame of 18 bytes sent" ]] || fail "frame send --file: $out"
head -c 14 /dev/zero > "$work/frame14.bin"
head -c 1514 /dev/zero > "$work/frame1514.bin"
for file in "$work/frame14.bin" "$work/frame1514.bin"; do
  out=$(env -u LANORIC_SCENARIO "$lanoric" frame send --file "$file") || fail "frame send --file $file"
  [[ $out == "Frame of $(stat -c %s "$file") bytes sent" ]] || fail "frame send --file $file: $out"
done
head -c 13 /dev/zero > "$work/frame13.bin"
head -c 1515 /dev/zero > "$work/frame1515.bin"
mkfifo "$work/frame.fifo"
while IFS='|' read -r file expected; do
  if env -u LANORIC_SCENARIO "$lanoric" frame send --file "$work/$file" >"$work/out" 2>"$work/err"; then
    fail "frame send --file $file ran"
  fi
  [[ ! -s "$work/out" ]] || fail "frame send --file $file printed: $(cat "$work/out")"
  grep -qx "lanoric frame send: \"$work/$file\"$expected" "$work/err" || fail "frame send --file $file: $(cat "$work/err")"
done <<'CASES'
frame13.bin| holds 13 bytes; a frame has 14 to 1514
frame1515.bin| holds 1515 bytes; a frame has 14 to 1514
frame.fifo| is not a regular file
.| is not a regular file
CASES
if env -u LANORIC_SCENARIO "$lanoric" frame send --file "$work/missing.bin" >/dev/null 2>"$work/err"; then
  fail "a missing frame file ran"
fi
grep -qx "lanoric frame send: cannot open \"$work/missing.bin\": No such file or directory" "$work/err" ||
  fail "frame send --file missing.bin: $(cat "$work/err")"
json=$(env -u LANORIC_SCENARIO "$lanoric" --json frame exchange --count 2 2>/dev/null) && fail "exchange on a silent wire"
[[ $json == '{"count":2,"intact":0,"failure":{"exchange":1,"result":"no frame"}}' ]] || fail "exchange JSON: $json"
out=$(env -u LANORIC_SCENARIO "$lanoric" wake ip 192.168.0.1) || fail "wake ip"
[[ $out == "ping started for 192.168.0.1" ]] || fail "wake ip: $out"
if env -u LANORIC_SCENARIO "$lanoric" wake ip 192.168.0.256 2>/dev/null; then fail "octet 256"; fi
out=$(env -u LANORIC_SCENARIO "$lanoric" wake magic 00:E0:4C:00:00:02) || fail "wake magic"
out=$(env -u LANORIC_SCENARIO "$lanoric" --json wake netbios abc) || fail "wake netbios"
[[ $out == '{"netbios_name":"abc"}' ]] || fail "wake netbios: $out"
# The peer-test scenario: a responding partner, a loopback plug, an
# initiating partner; the exchange goes through the plug.
out=$("$lanoric" --scenario "$src/scenarios/peer-test.ini" peer request 02:4E:4C:50:00:01) || fail "peer request"
[[ $out == "Reply from 02:4E:4C:50:00:01" ]] || fail "peer request: $out"
out=$("$lanoric" --scenario "$src/scenarios/peer-test.ini" --adapter 1 frame exchange --count 50) || fail "exchange"
[[ $out == "50 of 50 exchanges intact" ]] || fail "exchange: $out"
json=$("$lanoric" --scenario "$src/scenarios/peer-test.ini" --adapter 2 --json peer answer --count 2) || fail "answer"
[[ $json == '{"answered":2,"peers":["02:4E:4C:50:00:03","02:4E:4C:50:00:03"]}' ]] || fail "peer answer: $json"
LANORIC_TRACE="$work/frames.jsonl" "$lanoric" --scenario "$src/scenarios/peer-test.ini" wake magic 00:E0:4C:00:00:09 \
  >/dev/null || fail "magic with a trace"
python3 - "$work/frames.jsonl" <<'PY' || fail "frames in the trace"
import json, sys
frames = [e for e in map(json.loads, open(sys.argv[1])) if e.get("kind") == "frame"]
assert len(frames) == 1 and frames[0]["detail"] == "sent" and frames[0]["adapter"] == 0, frames
assert frames[0]["input"].startswith("ffffffffffff") and len(frames[0]["input"]) == 232, frames[0]["input"]
PY
# VLANs: the built-in VLAN on the USB adapter; a reload runs the
# enable/disable tool, whose marker lands in the current directory.
"$lanoric" vlan list --adapter 2 | grep -q "^VLAN 10  {E7C3B928-5D1A-4E6F-9A4B-2C8F0D7E5505}  Ethernet 5 " ||
  fail "vlan list"
"$lanoric" vlan list 0 | grep -qx "No VLANs." || fail "vlan list on a team member"
"$lanoric" vlan list 2 --adapter 2 2>/dev/null && fail "vlan list with the adapter named twice"
"$lanoric" vlan list nine 2>/dev/null && fail "vlan list with an adapter that is no identifier"
[[ $("$lanoric" --json vlan similar | grep -o '"current":true' | wc -l) -eq 1 ]] || fail "vlan similar"
(cd "$work" && "$lanoric" reload 1 | grep -qx "Adapter restarted." && [[ -f completed.txt ]]) || fail "reload"

# A VLAN created, changed and removed in one script: the list sees it
# between, and the built-in VLAN stays.
printf 'vlan add 2 300\nvlan list 2\nvlan set-id 2 5 301\nvlan set-mac 2 5 02:e0:4c:12:ab:cd\nvlan list 2\nvlan remove 2 5\nvlan list 2\n' \
  >"$work/vlans.txt"
mkdir -p "$work/vlan-work"
out=$(cd "$work/vlan-work" && "$lanoric" script ../vlans.txt) || fail "vlan add, set-id, set-mac, remove: $out"
[[ $(echo "$out" | head -1) == "VLAN 300 created: {"*"}  Ethernet 6" ]] || fail "vlan add: $out"
[[ $(echo "$out" | grep -c '^VLAN 300  ') -eq 1 && $(echo "$out" | grep -c '^VLAN 301  ') -eq 1 ]] ||
  fail "the VLAN list between: $out"
[[ $(echo "$out" | tail -2) == "VLAN adapter removed."$'\n'"VLAN 10  {E7C3B928-5D1A-4E6F-9A4B-2C8F0D7E5505}"* ]] ||
  fail "vlan remove leaves the other VLAN: $out"
rc=0; "$lanoric" vlan add 2 4095 2>/dev/null || rc=$?
[[ $rc -eq 2 ]] || fail "vlan add with an id above 4094: $rc"
rc=0; "$lanoric" vlan remove 2 9 2>/dev/null || rc=$?
[[ $rc -eq 1 ]] || fail "vlan remove of an index past the list: $rc"
rc=0; "$lanoric" vlan set-mac 2 4 02:e0:4c 2>/dev/null || rc=$?
[[ $rc -eq 2 ]] || fail "vlan set-mac with a short address: $rc"
# Teams: the built-in team, a new team of the USB adapter made and removed
# again in one script, the built-in team left as it was.
out=$("$lanoric" team list)
[[ "$out" == "Team 1"$'\n'"  Norvane PCIe GbE Family Controller"* ]] || fail "team list: $out"
# The tools' work files stay in a directory of their own.
mkdir -p "$work/team"
printf 'team add "Team 2" --aggregation 1 {B19E7A03-6C4D-4F8A-B2E7-0D5C9F3A6303}\nteam list\n' >"$work/team/team.txt"
out=$(cd "$work/team" && "$lanoric" script team.txt 2>/dev/null | grep -v '^ *DOS Device\|^ *LinkName\|^Query For\|^RSS \|^NO \|^Not Support') ||
  fail "team add: $out"
echo "$out" | grep -Eq '^Team "Team 2" \{[0-9A-F-]{36}\}$' || fail "team add: the team's GUID: $out"
echo "$out" | grep -Eq '^Address 00-7D-2E-[0-9A-F]{2}-[0-9A-F]{2}-[0-9A-F]{2}$' || fail "team add: the team's address: $out"
echo "$out" | grep -qx 'Member {B19E7A03-6C4D-4F8A-B2E7-0D5C9F3A6303}' || fail "team add: the member: $out"
echo "$out" | grep -qx '  Norvane USB GbE Family Controller' || fail "team list after team add: $out"
team=$(echo "$out" | sed -n 's/^Team "Team 2" \({.*}\)$/\1/p')
printf 'team add "Team 2" {B19E7A03-6C4D-4F8A-B2E7-0D5C9F3A6303}\nteam remove %s\nteam list\n' "$team" >"$work/team/team.txt"
out=$(cd "$work/team" && "$lanoric" script team.txt 2>/dev/null | grep -v '^ *DOS Device\|^ *LinkName\|^Query For\|^RSS \|^NO \|^Not Support') ||
  fail "team remove: $out"
echo "$out" | grep -qx 'Team removed.' || fail "team remove: $out"
[[ $(echo "$out" | grep -c '^Team [12]$') -eq 1 ]] && echo "$out" | grep -qx 'Team 1' || fail "team remove leaves Team 1: $out"
"$lanoric" team add T Ethernet 2>/dev/null && fail "team add with a member that is no GUID"
"$lanoric" team remove 2>/dev/null && fail "team remove without a team"

# A script runs its commands on one machine: a write is seen by the next
# read (two separate runs each start from the scenario).
printf 'reg read 0x10 1\n# the register is written\n\nreg write 0x10 1 0x5a\nreg read 0x10 1\n' >"$work/script.txt"
out=$("$lanoric" script "$work/script.txt") || fail "script"
[[ $(echo "$out" | tail -1) == *0x5A ]] || fail "script: the write is not seen by the next command: $out"
[[ $("$lanoric" reg read 0x10 1) == *0x00 ]] || fail "a separate run starts from the scenario"
out=$(printf 'vlan list --adapter 2\n' | "$lanoric" --json script -) || fail "script from standard input"
grep -q '"vlan_id":10' <<<"$out" || fail "script from standard input: $out"
printf 'list\nreg read 0x400 1\nlist\n' >"$work/failing.txt"
if "$lanoric" script "$work/failing.txt" >"$work/out" 2>"$work/err"; then fail "a failing line ends the script"; fi
grep -q "^lanoric script: line 2 failed" "$work/err" || fail "script failure: $(cat "$work/err")"
[[ $(grep -c '^Index' "$work/out") -eq 1 ]] || fail "the script goes on after a failing line"
printf 'list --scenario x.ini\n' >"$work/nested.txt"
"$lanoric" script "$work/nested.txt" 2>"$work/err" && fail "--scenario inside a script"
grep -q "does not apply inside a script" "$work/err" || fail "--scenario inside a script: $(cat "$work/err")"
# Counters and the link. The link comes back after the negotiation time of
# the scenario, on the virtual clock: 1.5 s, then a reading every 0.8 s.
out=$(env -u LANORIC_SCENARIO "$lanoric" stats)
grep -Eq '^in_octets +[0-9]+$' <<<"$out" || fail "stats: in_octets"
grep -Eq '^hardware_status +0 \(ready\)$' <<<"$out" || fail "stats: hardware status"
json=$(env -u LANORIC_SCENARIO "$lanoric" --json stats --adapter 2)
python3 - "$json" <<'PY' || fail "JSON stats"
import json, sys
doc = json.loads(sys.argv[1])
assert len(doc["counters"]) == 18 and doc["hardware_status"] == 0, doc
PY
out=$(env -u LANORIC_SCENARIO "$lanoric" link)
grep -qx 'link        up' <<<"$out" || fail "link: $out"
grep -qx 'speed       1000 Mbit/s' <<<"$out" || fail "link speed: $out"
grep -qx 'duplex      full' <<<"$out" || fail "link duplex: $out"
grep -qx 'crossover   MDI' <<<"$out" || fail "link crossover: $out"
cat > "$work/link.ini" <<'INI'
[adapter]
chip = rev-a
autoneg_ms = 800
mdix = yes
[adapter]
chip = rev-b
link_partner = 100full,100half
[adapter]
chip = rev-a
link = down
INI
[[ $("$lanoric" --scenario "$work/link.ini" link set 100) == "link up at 100 Mbit/s after 2300 ms" ]] || fail "link set 100"
"$lanoric" --scenario "$work/link.ini" link | grep -qx 'crossover   MDI-X' || fail "link MDI-X"
out=$("$lanoric" --scenario "$work/link.ini" link set 1000 --adapter 1) && fail "link set 1000 against a 100 partner"
# The library's own message, then the program's.
[[ $out == $'Set Link Speed Time Out\nthe link did not come back at 1000 Mbit/s within 10300 ms; it is at 100 Mbit/s' ]] ||
  fail "time-out: $out"
# auto advertises every mode and waits as forcing 1000 does; the link is back
# at the best shared mode after the negotiation time.
[[ $("$lanoric" --scenario "$work/link.ini" link set auto --adapter 1) == $'Set Link Speed Time Out\nlink up at 100 Mbit/s after 3100 ms' ]] ||
  fail "link set auto"
[[ $("$lanoric" --scenario "$work/link.ini" link set auto) == "link up at 1000 Mbit/s after 2300 ms" ]] || fail "link set auto, 1000"
json=$("$lanoric" --scenario "$work/link.ini" --json link --adapter 2)
python3 - "$json" <<'PY' || fail "JSON link without a cable"
import json, sys
doc = json.loads(sys.argv[1])
assert doc["link"] == "down" and doc["speed_mbps"] == 0 and doc["duplex"] is None, doc
PY
out=$("$lanoric" --scenario "$work/link.ini" link restart)
[[ $out == "auto-negotiation restarted; the link is up" ]] || fail "restart with 0.8 s negotiation: $out"
[[ $(env -u LANORIC_SCENARIO "$lanoric" link restart) == "auto-negotiation restarted; the link is down while it negotiates" ]] ||
  fail "restart with 3 s negotiation"
set +e
"$lanoric" link set 2500 2>"$work/err"; rc=$?
set -e
[[ $rc -eq 2 ]] && grep -q "the speed is 10, 100, 1000 or auto" "$work/err" || fail "link set 2500: $rc"
ls /tmp/lanoric-link-* >/dev/null 2>&1 && fail "scratch trace files left behind"

# Green Ethernet: off at power-on, switched by the host's sequence on the
# older PHYs; an OCP PHY started with it on reports its level; no link, no
# status.
out=$(env -u LANORIC_SCENARIO "$lanoric" --adapter 1 green status)
[[ "$out" == "Green Ethernet: off" ]] || fail "green status: $out"
out=$(env -u LANORIC_SCENARIO "$lanoric" --adapter 1 green on)
[[ "$out" == "Green Ethernet settings written (switched on)" ]] || fail "green on: $out"
cat > "$work/green.ini" <<'INI'
[adapter]
kind = pcie
chip = v540-0
green_power_on = yes
cable_length = 45

[adapter]
kind = pcie
chip = v3c0-2
link = down
INI
out=$("$lanoric" --scenario "$work/green.ini" --json green)
[[ "$out" == '{"green":"on","level":2}' ]] || fail "green --json on an OCP PHY: $out"
if "$lanoric" --scenario "$work/green.ini" --adapter 1 green status >"$work/out" 2>"$work/err"; then fail "green status without link"; fi
grep -q "^lanoric green status: no link" "$work/err" || fail "green status without link: $(cat "$work/err")"
if "$lanoric" --scenario "$work/green.ini" --adapter 1 green on 2>"$work/err"; then fail "green on without link"; fi

# Cable diagnostics: the cable test finds a scenario's faults; a link at
# 10 Mb/s is not measured.
cat > "$work/cable.ini" <<'INI'
[adapter]
kind = pcie
chip = v280-0
link = down
cable_fault = a:open:12, b:short:30, c:mismatch:55

[adapter]
kind = pcie
chip = v280-0
link_speed = 10
INI
out=$("$lanoric" --scenario "$work/cable.ini" cable)
expected=$'pair A: open, 12 m\npair B: short, 30 m\npair C: impedance mismatch, 55 m\npair D: ok'
[[ "$out" == "$expected" ]] || fail "cable: $out"
out=$("$lanoric" --scenario "$work/cable.ini" --adapter 1 cable)
[[ "$out" == "link at 10 Mb/s: not measured" ]] || fail "cable at 10 Mb/s: $out"
out=$("$lanoric" --scenario "$work/cable.ini" --json cable)
grep -q '"pair":"B","code":2,"status":"short","metres":30' <<<"$out" || fail "cable --json: $out"

# Driver facts: from the adapter's driver key and the INF it names; on XP the
# third file of [SourceDisksFiles]; a device hidden from the device manager
# has no driver facts to show.
out=$(env -u LANORIC_SCENARIO "$lanoric" info --adapter 1)
echo "$out"
grep -Eq '^Driver description: +Norvane PCIe 2.5GbE Family Controller$' <<<"$out" || fail "info: description"
grep -Eq '^INF file: +oem8.inf$' <<<"$out" || fail "info: INF"
grep -Eq '^Driver source file: +kwne64.sys$' <<<"$out" || fail "info: source file"
grep -Eq '^Component id: +pci\\ven_7d2e&dev_4a50&subsys_01257d2e$' <<<"$out" || fail "info: component id"
cat > "$work/xp-info.ini" <<'INI'
[machine]
os = xp

[adapter]
chip = rev-a
driver_version = 5.800.1.2005
driver_files = first.sys, second.dll, third.sys

[adapter]
chip = rev-b
hidden = yes
INI
json=$("$lanoric" --scenario "$work/xp-info.ini" --json info)
python3 - "$json" <<'PY' || fail "info on XP"
import json, sys
doc = json.loads(sys.argv[1])
assert doc["driver"]["version"] == "5.800.1.2005", doc
assert doc["driver"]["source_file"] == "third.sys", doc
assert doc["device_instance_id"].startswith("PCI\\VEN_"), doc
PY
if "$lanoric" --scenario "$work/xp-info.ini" info --adapter 1 >"$work/out" 2>"$work/err"; then
  fail "info on a hidden device succeeded: $(cat "$work/out")"
fi
grep -q "^lanoric info: no present, visible network device" "$work/err" || fail "info hidden: $(cat "$work/err")"

# The MD5 digest of a text, of bytes and of a file.
[[ $("$lanoric" md5 "message digest") == f96b697d7cb7938d525a2f31aaf161d0 ]] || fail "md5 text"
[[ $("$lanoric" md5 "") == d41d8cd98f00b204e9800998ecf8427e ]] || fail "md5 empty text"
[[ $("$lanoric" md5 --hex "61:62 63") == 900150983cd24fb0d6963f7d28e17f72 ]] || fail "md5 --hex"
printf '12345678901234567890123456789012345678901234567890123456789012345678901234567890' > "$work/digits"
[[ $("$lanoric" --json md5 --file "$work/digits") == '{"md5":"57edf4a22be3c955ac49da2e2107b67a","bytes":80}' ]] ||
  fail "md5 --file"
for args in "" "a --hex 61" "--hex 6" "--hex zz" "--file $work/missing"; do
  # shellcheck disable=SC2086
  if "$lanoric" md5 $args >/dev/null 2>&1; then fail "md5 $args ran"; fi
done

# Power saving: the first controller's EEE is on, its RSS off, green unset.
cat > "$work/power.ini" <<'INI'
[adapter]
chip = rev-a
pnp_instance = PCI\VEN_7D2E&DEV_4A50&SUBSYS_00017D2E&REV_01\4&AA&0&00E0

[adapter]
chip = rev-b

[registry]
SYSTEM\CurrentControlSet\Control\Class\{4D36E972-E325-11CE-BFC1-08002BE10318}\0000 | EEE | sz | 1
SYSTEM\CurrentControlSet\Control\Class\{4D36E972-E325-11CE-BFC1-08002BE10318}\0000 | *RSS | sz | 0
INI
id='PCI\VEN_7D2E&DEV_4A50&SUBSYS_00017D2E&REV_01\4&AA'
out=$("$lanoric" --scenario "$work/power.ini" power off "$id")
echo "$out"
grep -Eq '^EEE +was on, switched off$' <<<"$out" || fail "power off: EEE"
grep -Eq '^green +not set, left alone$' <<<"$out" || fail "power off: green"
grep -q '^Saved states: 120 ' <<<"$out" || fail "power off: states"
"$lanoric" --scenario "$work/power.ini" power restore "$id" 120 | grep -q 'from 120' || fail "power restore"
if "$lanoric" --scenario "$work/power.ini" power off 'USB\NOTHING' >/dev/null 2>&1; then fail "power off matched"; fi
for args in "restore $id" "restore $id 123" "restore $id 1200" "off $id 120" "sleep $id"; do
  # shellcheck disable=SC2086
  "$lanoric" power $args >/dev/null 2>&1 && fail "power $args ran"
  [[ $? -eq 2 ]] || fail "power $args: not a usage error"
done

# The installer starts the bind tool; the protocol driver is checked after.
"$lanoric" install protocol | grep -q '^Protocol driver: *running$' || fail "install protocol"
"$lanoric" --json install team | grep -qx '{"driver":"team","started":true}' || fail "install team"
if "$lanoric" install printer >/dev/null 2>&1; then fail "install printer ran"; fi

# Protocol bindings: the paths with their state, a check that writes its
# lists into --workdir byte for byte, restore, and enable/disable by GUID.
g0='{3F6A1C52-9B0E-4D27-A8C1-5E2F7B90D101}'
g3='{D4A85F16-2E9B-47C0-8F3D-71B6E0C2A404}'
out=$(cd "$work" && env -u LANORIC_SCENARIO "$lanoric" bindings --adapter "$g3")
[[ $(echo "$out" | wc -l) -eq 5 ]] || fail "bindings of one adapter: $out"
grep -Eq "^\\$g3 +enabled +ms_tcpip->\\$g3\$" <<<"$out" || fail "bindings: TCP/IP enabled: $out"
grep -Eq "^\\$g3 +kept +kwn_ndisprot->" <<<"$out" || fail "bindings: the protocol driver kept: $out"
grep -Eq "^\\$g3 +disabled +kwn_teampt->" <<<"$out" || fail "bindings: the team driver not on its own adapter: $out"
[[ -z $(ls "$work" | grep -E '^(pt|ubndis|newbind)\.txt$' || true) ]] || fail "listing left work files in the current directory"
mkdir -p "$work/bind"
out=$(env -u LANORIC_SCENARIO "$lanoric" bindings check --adapter 3 --workdir "$work/bind")
[[ "$out" == "unbind ms_tcpip->$g3"$'\n'"unbind ms_tcpip6->$g3"$'\n'"unbind kwn_vlanpt->$g3" ]] || fail "bindings check: $out"
printf 'ms_tcpip ms_tcpip->%s\r\r\nms_tcpip6 ms_tcpip6->%s\r\r\nkwn_vlanpt kwn_vlanpt->%s\r\r\n' "$g3" "$g3" "$g3" |
  cmp -s - "$work/bind/newubnd.txt" || fail "bindings check: newubnd.txt bytes"
[[ "$(head -n 1 "$work/bind/ubndis.txt")" == "/ub /b ms_tcpip /b2 ms_tcpip->$g3" ]] || fail "ubndis.txt's first line"
! grep -q $'\r' "$work/bind/ubndis.txt" || fail "ubndis.txt lines end in a line feed alone"
out=$(env -u LANORIC_SCENARIO "$lanoric" --json bindings restore --workdir "$work/bind")
grep -q '"result":1,"restored":\[{"protocol":"ms_tcpip"' <<<"$out" || fail "bindings restore: $out"
[[ ! -e "$work/bind/newbind.txt" && -e "$work/bind/ubndis.txt" ]] || fail "restore deletes the enable list and keeps ubndis.txt"
env -u LANORIC_SCENARIO "$lanoric" bindings disable ms_tcpip --adapter "$g0" | grep -qx "disabled ms_tcpip above $g0" ||
  fail "bindings disable"
set +e
env -u LANORIC_SCENARIO "$lanoric" bindings enable ms_tcpip --adapter 0 2>"$work/err"; rc=$?
env -u LANORIC_SCENARIO "$lanoric" bindings check --team 'x' 2>>"$work/err"; rc2=$?
env -u LANORIC_SCENARIO "$lanoric" bindings check --workdir "$work/missing" 2>>"$work/err"; rc3=$?
set -e
[[ $rc -eq 2 && $rc2 -eq 2 && $rc3 -eq 1 ]] || fail "bindings usage errors: $rc $rc2 $rc3 $(cat "$work/err")"
grep -q "cannot work in $work/missing" "$work/err" || fail "bindings --workdir missing: $(cat "$work/err")"

# Every command has its own help; the list comes from the program's help.
commands=$("$lanoric" --help | sed -n '/^Commands:$/,/^$/p' | awk 'NR > 1 && NF { print $1 }')
for expected in list select system reg chip phy eeprom usb frame peer wake green cable info install power md5 bindings vlan reload script stats link; do
  grep -qx "$expected" <<<"$commands" || fail "'$expected' missing from the help: $commands"
done
for command in $commands; do
  out=$("$lanoric" "$command" --help) || fail "$command --help"
  grep -q "^Usage: lanoric $command " <<<"$out" || fail "$command --help: $out"
  out=$("$lanoric" --json "$command" -h) || fail "--json $command -h"
  grep -q "^Usage: lanoric $command " <<<"$out" || fail "--json $command -h: $out"
done
echo "cli checks passed"
