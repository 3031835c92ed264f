#!/usr/bin/env bash
# lanoric selftest on the built-in machine and on a machine with a fault for
# each test: the report lines, the JSON object, the JUnit file, exit codes.
set -euo pipefail
src=$1
build=$2
lanoric="$build/lanoric"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
run() { env -u LANORIC_SCENARIO -u LANORIC_TRACE "$lanoric" "$@"; }

# Sound hardware: every test passes, the interrupt test takes its second.
out=$(run selftest) || fail "sound adapter: exit $?"
echo "$out"
for test in eeprom register wake-pattern; do
  grep -Eq "^PASS  $test +0\.000s$" <<<"$out" || fail "$test passes"
done
grep -Eq '^PASS  interrupt +1\.000s$' <<<"$out" || fail "interrupt passes after 1 s of virtual time"
grep -Eq '^SKIP  phy-ram-code +this chip runs no PHY RAM code$' <<<"$out" || fail "chip type 5 runs no RAM code"
for test in loopback phy-loopback dma fifo loopback-interrupt; do
  grep -Eq "^PASS  $test +[0-9]+\.[0-9]{3}s$" <<<"$out" || fail "$test passes"
done
grep -Eq '^SKIP  simple-mdi +needs a loopback plug \(--plug\)$' <<<"$out" || fail "simple-mdi needs a plug"
grep -Eq '^SKIP  mdi-loopback +needs a loopback plug' <<<"$out" || fail "the burst waits for --plug or --only"
grep -Eq '^SKIP  external-loopback +needs a loopback plug' <<<"$out" || fail "the plug test waits for --plug"
grep -q '^10 passed, 0 failed, 4 skipped in 27.000 s (virtual time)$' <<<"$out" || fail "summary"
! grep -q 'TestResult' <<<"$out" || fail "the library's lines are captured, not printed"

# The USB adapter has no interrupt count and no pattern memory: SKIP.
out=$(run selftest --adapter 2) || fail "USB adapter: exit $?"
grep -Eq '^SKIP  interrupt +the USB adapter' <<<"$out" || fail "interrupt skipped on USB"
grep -Eq '^SKIP  wake-pattern' <<<"$out" || fail "wake-pattern skipped on USB"
# Named with --only, a test that cannot run has not passed.
set +e
run selftest --adapter 2 --only interrupt > /dev/null
[[ $? -eq 1 ]] || fail "--only of a skipped test exits 1"
run selftest --only bogus 2> "$work/err" > /dev/null
[[ $? -eq 2 ]] || fail "an unknown test is a usage error"
set -e
grep -q 'unknown test "bogus"' "$work/err" || fail "the usage error names the test"

# A fault for each test: each fails with its reason, the exit code is 1.
cat > "$work/faulty.ini" <<'INI'
[adapter]
kind = pcie
chip = rev-b
eeprom = read-only
stuck_bits = mac:0x0C:0x100:0
interrupts = never
wake_pattern_memory = 100
INI
set +e
out=$(run --scenario "$work/faulty.ini" selftest --junit "$work/report.xml")
code=$?
set -e
echo "$out"
[[ $code -eq 1 ]] || fail "a failed test exits 1"
grep -Eq '^FAIL  eeprom .* the EEPROM did not keep the test pattern$' <<<"$out" || fail "eeprom fails"
grep -Eq '^FAIL  register ' <<<"$out" || fail "register fails"
grep -Eq '^FAIL  interrupt .* no interrupt was counted \(TestResult 0\)$' <<<"$out" || fail "interrupt fails"
grep -Eq '^FAIL  wake-pattern .* byte 100 of 128 ' <<<"$out" || fail "wake-pattern fails at the memory's end"
grep -Eq '^FAIL  loopback-interrupt .* \(TestResult 0\)$' <<<"$out" || fail "loopback-interrupt fails"
grep -Eq '^PASS  fifo ' <<<"$out" || fail "fifo passes without interrupts"
grep -Eq '^PASS  cable ' <<<"$out" || fail "a cable with link reports no fault"
# A cable fault fails the cable row with the pair, its code and distance.
printf '[adapter]\nkind = pcie\nchip = v280-0\nlink = down\ncable_fault = b:short:30\n' > "$work/cable.ini"
set +e
out=$(run --scenario "$work/cable.ini" selftest --only cable)
code=$?
set -e
[[ $code -eq 1 ]] && grep -Eq '^FAIL  cable .* pair B: code 2 at 30 m$' <<<"$out" || fail "a short on pair B fails the cable row: $out"
python3 - "$work/report.xml" <<'PY' || fail "JUnit report"
import sys, xml.etree.ElementTree as ET
suite = ET.parse(sys.argv[1]).getroot()
assert suite.tag == "testsuite" and suite.get("tests") == "14" and suite.get("failures") == "5", suite.attrib
assert suite.get("skipped") == "4", suite.attrib
cases = {c.get("name"): c for c in suite.findall("testcase")}
assert list(cases) == ["eeprom", "register", "phy-ram-code", "interrupt", "wake-pattern", "cable", "loopback",
                       "phy-loopback", "dma", "fifo", "loopback-interrupt", "simple-mdi", "mdi-loopback",
                       "external-loopback"], list(cases)
assert cases["loopback-interrupt"].find("failure") is not None
assert cases["simple-mdi"].find("skipped") is not None
assert cases["phy-ram-code"].find("skipped") is not None
assert cases["interrupt"].get("time") == "1.000"
assert cases["interrupt"].find("failure") is not None
assert cases["interrupt"].find("system-out").text == "Clear successful\nTestResult 0\n"
PY

# The newest chips need their PHY RAM code.
printf '[adapter]\nkind = pcie\nchip = rev-c\n' > "$work/rev-c.ini"
printf '[adapter]\nkind = pcie\nchip = rev-c\nphy_ram_code = no\n' > "$work/no-ram-code.ini"
run --scenario "$work/rev-c.ini" selftest --only phy-ram-code | grep -Eq '^PASS  phy-ram-code ' || fail "RAM code found"
set +e
out=$(run --scenario "$work/no-ram-code.ini" selftest --only phy-ram-code)
code=$?
set -e
[[ $code -eq 1 ]] && grep -Eq '^FAIL  phy-ram-code .* release 0x0010$' <<<"$out" || fail "missing RAM code fails"

# The MDI loopback bursts pass on the built-in machine; through a plug the
# external loopback passes, without one it fails; a lost-frame fault shows
# in the burst's result.
out=$(run selftest --only mdi-loopback) || fail "the bursts pass: exit $?"
grep -Eq '^PASS  mdi-loopback ' <<<"$out" || fail "the bursts pass"
printf '[adapter]\nkind = pcie\nchip = rev-a\nlink_speed = 100\n[wire]\nadapter = 0\nloopback_plug = yes\n' > "$work/plug.ini"
out=$(cd "$work" && run --scenario "$work/plug.ini" selftest --plug --only external-loopback) || fail "plug: exit $?"
grep -Eq '^PASS  external-loopback ' <<<"$out" || fail "the plug returns the frame"
set +e
out=$(cd "$work" && run selftest --only external-loopback)
code=$?
set -e
[[ $code -eq 1 ]] && grep -Eq '^FAIL  external-loopback .* did not come back' <<<"$out" || fail "no plug, no frame"
printf '[adapter]\nkind = pcie\nchip = rev-a\nburst_frames_lost = 3\n' > "$work/lost.ini"
set +e
out=$(run --scenario "$work/lost.ini" selftest --only mdi-loopback)
set -e
grep -Eq '^FAIL  mdi-loopback .*result 0x2000: ROK increased by a number other than the number of frames' <<<"$out" ||
  fail "lost frames show as the receive count"

# JSON: one object, the library's lines inside it.
json=$(run --scenario "$work/faulty.ini" --json selftest --only interrupt,register || true)
python3 - "$json" <<'PY' || fail "JSON report"
import json, sys
doc = json.loads(sys.argv[1])
assert [t["name"] for t in doc["tests"]] == ["register", "interrupt"], doc
interrupt = doc["tests"][1]
assert interrupt["result"] == "fail" and interrupt["virtual_ms"] == 1000, interrupt
assert interrupt["output"] == ["Clear successful", "TestResult 0"], interrupt
assert doc["summary"] == {"passed": 0, "failed": 2, "skipped": 0}, doc["summary"]
PY
# The loopback tests: a loop that drops frames fails each of them; the
# loopback plug runs the simple MDI loopback, which --only also selects.
cat > "$work/dropping-loop.ini" <<'INI'
[adapter]
kind = pcie
chip = rev-d

[wire]
adapter = 0
loop_fault = drop
INI
set +e
out=$(run --scenario "$work/dropping-loop.ini" selftest --only loopback,phy-loopback,dma,fifo,loopback-interrupt)
code=$?
set -e
echo "$out"
[[ $code -eq 1 ]] || fail "a dropping loop exits 1"
for test in loopback phy-loopback dma fifo; do
  grep -Eq "^FAIL  $test " <<<"$out" || fail "$test fails on a dropping loop"
done
grep -Eq '^PASS  loopback-interrupt ' <<<"$out" || fail "the interrupt test sends no frame"
grep -Eq '^FAIL  phy-loopback .*\(DoReadProcData: ReadFile failed\)$' <<<"$out" || fail "the library's line is the reason"
# (A plug has no partner to negotiate with: the quick negotiation lets the
# forced speed of the external loopback come up in time.)
printf '[adapter]\nkind = pcie\nchip = rev-a\nautoneg_ms = 50\n\n[wire]\nadapter = 0\nloopback_plug = yes\n' > "$work/plug.ini"
run --scenario "$work/plug.ini" selftest --plug | grep -Eq '^PASS  simple-mdi ' || fail "simple-mdi passes through a plug"
run --scenario "$work/plug.ini" selftest --only simple-mdi | grep -Eq '^PASS  simple-mdi ' || fail "--only selects simple-mdi"
set +e
run selftest --only simple-mdi > /dev/null
[[ $? -eq 1 ]] || fail "simple-mdi without a plug fails"
set -e
out=$(run selftest --adapter 2) || fail "USB adapter: exit $?"
grep -Eq '^PASS  loopback ' <<<"$out" || fail "the USB driver's loopback passes"
grep -Eq '^SKIP  phy-loopback +this chip has no PHY loopback$' <<<"$out" || fail "phy-loopback skipped on USB"

echo "selftest checks passed"
