// The miniport's answers as the counters, link and identity exports take
// them apart: the statistics record and the status words copied out, the
// link speed divided down, the duplex field of the link state record (or
// MAC register 0x6C before Vista), the advertisement bits that give the link
// capability, the crossover bit, the identity record turned into an
// AdapterInfo with its class; and the IP address text and connection name
// values of the registry and the IP helper.
//
// Input:
//   byte 0      bit 0: the Windows XP machine instead of the built-in one;
//               the rest picks the adapter to select (of the three physical)
//   then        up to 6 operations, each: a fault byte (0: none, 1: corrupt
//               the nth answer: nth, 8-bit offset, length byte, bytes; 2: fail
//               the nth request: nth), then the operation byte and its
//               arguments (see RunOperation)
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "api/lanoric.h"
#include "channel/driver_contract.h"
#include "fuzz/fuzz_support.h"
#include "platform/platform.h"
#include "util/process_state.h"

namespace {

namespace dc = driver_contract;

constexpr size_t kMaxOperations = 6;
// Caller buffers start out filled with this byte, so a check with Holds can tell that a failed
// call left them as they were.
constexpr uint8_t kFill = 0x5A;

// What each operation needs to know about the selected machine and adapter. The machine is held by
// reference, so a Context must not outlive the run it was made for.
struct Context {
  sim::Machine& machine;
  bool vista;
  uint32_t adapter;
  bool usb;
  // Bytes in front of the data in a query's request and answer: 8 on the Vista-style machine, 4 on
  // the XP one. Offsets into a TraceEvent count from the very start, so callers add this
  // themselves; the third 32-bit field of a record is at 16 on Vista and at 12 on XP.
  size_t Header() const { return vista ? 8 : 4; }
};

uint32_t Answered32(const sim::TraceEvent& q, size_t at) { return static_cast<uint32_t>(fuzz::AnsweredValue(q, at, 4)); }
uint16_t Answered16(const sim::TraceEvent& q, size_t at) { return static_cast<uint16_t>(fuzz::AnsweredValue(q, at, 2)); }
// Reads from the request, low byte first, so 09 00 gives 9. A request too short for both bytes
// gives 0, which matches neither of the registers the capability check looks for.
uint16_t Input16(const sim::TraceEvent& q, size_t at) {
  return at + 1 < q.input.size() ? static_cast<uint16_t>(q.input[at] | q.input[at + 1] << 8) : 0;
}

// Keeps the order of the queries, so back() is the last one asked. The events are copied, which
// lets callers pass the temporary list from QueriesSince.
std::vector<sim::TraceEvent> Of(const std::vector<sim::TraceEvent>& queries, uint32_t oid) {
  std::vector<sim::TraceEvent> matching;
  for (const sim::TraceEvent& q : queries) {
    if (q.oid == oid) matching.push_back(q);
  }
  return matching;
}

// A reader of one query whose answer lands in the caller's buffer whole.
void CheckCopy(const Context& c, size_t mark, uint32_t oid, size_t bytes, const fuzz::GuardedBuffer& out, int result,
               size_t from = 0) {
  // The export has already run by now: callers make the call as the argument for result, after
  // taking mark, so its queries are in the trace behind mark.
  FUZZ_CHECK(result == 0 || result == 1, "result " + std::to_string(result));
  FUZZ_CHECK(out.GuardsIntact(), "written outside the caller's buffer");
  std::vector<sim::TraceEvent> queries = Of(fuzz::QueriesSince(c.machine, mark), oid);
  FUZZ_CHECK(!queries.empty(), "no query of the OID");
  // Where the OID was asked more than once, the last query is the one that must explain both the
  // result and the bytes.
  const sim::TraceEvent& q = queries.back();
  FUZZ_CHECK(result == static_cast<int>(q.result), "the result is the query's");
  if (result == 0) {
    FUZZ_CHECK(out.Holds(0, bytes), "a failed query changed the buffer");
    return;
  }
  // The expected bytes come from the recorded answer, so this also holds for an answer that a
  // fault has corrupted. The from argument skips data the export leaves out: with from 2 on Vista,
  // output byte 0 is compared with answer byte 10.
  for (size_t i = 0; i < bytes; ++i) {
    FUZZ_CHECK(out.data()[i] == fuzz::AnsweredByte(q, c.Header() + from + i), "byte " + std::to_string(i));
  }
}

// A whole address: four decimal numbers of at most three digits and 0 to
// 255, separated by dots, and nothing after the fourth.
std::optional<std::array<uint8_t, 4>> WholeIpv4(const std::string& text) {
  std::array<uint8_t, 4> address{};
  size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
    // The loop below takes up to four digits, one more than allowed, so that "1234" is seen as too
    // long instead of being split after "123". It also bounds value to 9999, so the sum cannot
    // overflow.
    const size_t digits = at;
    unsigned value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - digits < 4) value = value * 10 + unsigned(text[at++] - '0');
    if (at == digits || at - digits > 3 || value > 255) return std::nullopt;
    address[static_cast<size_t>(part)] = static_cast<uint8_t>(value);
  }
  if (at != text.size()) return std::nullopt;
  return address;
}

// The GUID names the adapter in the registry paths below; in narrow form it also finds the
// adapter's entry in the IP helper's list.
std::u16string Guid(const Context& c) { return c.machine.GetScenario().adapters[c.adapter].guid; }

// Runs one export and compares its result and output with the queries recorded since mark. The
// mark has to be taken before the call, or answers to earlier operations would be mixed in. The
// expected values are worked out from the recorded answers, not from the scenario, so armed faults
// need no special handling here.
void RunOperation(Context& c, fuzz::ReusedMachine& reused, fuzz::Input& in) {
  const size_t mark = c.machine.Trace().Events().size();
  switch (in.Below(11)) {
    case 0: {
      fuzz::GuardedBuffer out(LANORIC_STATISTICS_BYTES, kFill);
      CheckCopy(c, mark, dc::OID_GEN_STATISTICS, LANORIC_STATISTICS_BYTES, out, API_GetStatistics(out.data()));
      break;
    }
    case 1: {
      struct Reader {
        uint32_t oid;
        int (*call)(uint8_t*);
        uint32_t divisor;
      };
      // The lambdas capture nothing and so convert to plain function pointers, giving exports with
      // different pointer types one signature. The divisor is 1 where the answer is passed on as
      // it is. For the link speed, an answer of 10000000 must come out as 1000, and one below
      // 10000 as 0, since the division drops the remainder.
      static const Reader kReaders[] = {
          {dc::OID_GEN_HARDWARE_STATUS, [](uint8_t* b) { return API_GetHWStatus(reinterpret_cast<int*>(b)); }, 1},
          {dc::OID_802_3_XMIT_ONE_COLLISION, [](uint8_t* b) { return API_GetTXRetryCount(reinterpret_cast<int*>(b)); }, 1},
          {dc::OID_GEN_MEDIA_CONNECT_STATUS, [](uint8_t* b) { return IsLink(reinterpret_cast<int*>(b)); }, 1},
          {dc::OID_GEN_LINK_SPEED, [](uint8_t* b) { return API_GetLinkSpeed(reinterpret_cast<unsigned*>(b)); }, 10000},
      };
      const Reader& reader = in.Pick(kReaders);
      fuzz::GuardedBuffer out(4, kFill);
      const int result = reader.call(out.data());
      FUZZ_CHECK(out.GuardsIntact(), "written outside the 4 bytes");
      std::vector<sim::TraceEvent> queries = Of(fuzz::QueriesSince(c.machine, mark), reader.oid);
      FUZZ_CHECK(queries.size() == 1 && result == static_cast<int>(queries[0].result), "one query, its result");
      if (result == 1) {
        uint32_t value = 0;
        std::memcpy(&value, out.data(), 4);
        FUZZ_CHECK(value == Answered32(queries[0], c.Header()) / reader.divisor, "the value is the answer's");
      } else {
        FUZZ_CHECK(out.Holds(0, 4), "a failed query changed the value");
      }
      break;
    }
    case 2: {
      // The caller's own bytes go in the request and come back as the
      // driver leaves them.
      std::vector<uint8_t> given = in.Bytes(LANORIC_DRIVER_DESCRIPTION_BYTES);
      // Input that runs short is padded with zeros, so the full length is defined. These bytes
      // replace the fill in the buffer, which is why the failure case below compares with given
      // and not with Holds.
      given.resize(LANORIC_DRIVER_DESCRIPTION_BYTES, 0);
      fuzz::GuardedBuffer out(LANORIC_DRIVER_DESCRIPTION_BYTES, kFill);
      std::memcpy(out.data(), given.data(), given.size());
      const int result = API_GetDriverDescription(out.data());
      std::vector<sim::TraceEvent> queries = Of(fuzz::QueriesSince(c.machine, mark), dc::OID_GEN_HARDWARE_STATUS);
      FUZZ_CHECK(queries.size() == 1, "one query");
      FUZZ_CHECK(fuzz::SameBytes(queries[0].input.data() + c.Header(), given.data(), given.size()),
                 "the request carries the caller's bytes: " +
                     fuzz::Hex(queries[0].input.data(), queries[0].input.size()) + " given " +
                     fuzz::Hex(given.data(), given.size()));
      FUZZ_CHECK(out.GuardsIntact(), "written outside the 50 bytes");
      if (result == 1) {
        for (size_t i = 0; i < given.size(); ++i) {
          FUZZ_CHECK(out.data()[i] == fuzz::AnsweredByte(queries[0], c.Header() + i), "byte " + std::to_string(i));
        }
      } else {
        FUZZ_CHECK(fuzz::SameBytes(out.data(), given.data(), given.size()), "a failed query changed the bytes");
      }
      break;
    }
    case 3: {
      const int result = API_IsLink();
      std::vector<sim::TraceEvent> queries = Of(fuzz::QueriesSince(c.machine, mark), dc::OID_GEN_MEDIA_CONNECT_STATUS);
      FUZZ_CHECK(queries.size() == 1, "one query");
      // A failed query counts as not connected. The result has to be tested as well as the value,
      // because the connected state is itself 0.
      const bool connected = queries[0].result == 1 && Answered32(queries[0], c.Header()) == dc::kMediaStateConnected;
      FUZZ_CHECK(result == (connected ? 1 : 0), "connected only on a successful answer of 0");
      break;
    }
    case 4: {
      // A value that none of the expected duplex modes uses. On Vista a failed query must leave it
      // in place, while before Vista a failed register read must set the mode to 0.
      int mode = -7;
      const int result = API_GetDuplexMode(&mode);
      std::vector<sim::TraceEvent> queries = fuzz::QueriesSince(c.machine, mark);
      if (c.vista) {
        std::vector<sim::TraceEvent> record = Of(queries, dc::OID_GEN_LINK_STATE);
        FUZZ_CHECK(record.size() == 1 && result == static_cast<int>(record[0].result), "one record query");
        // The duplex state is the third 32-bit field of the link state record, after the record's
        // header and the connect state, hence 8 bytes into the data.
        const int expected = result == 1 ? static_cast<int>(Answered32(record[0], c.Header() + 8)) : -7;
        FUZZ_CHECK(mode == expected, "the duplex field");
      } else {
        std::vector<sim::TraceEvent> reads =
            Of(queries, c.usb ? dc::kOidReadMacRegisterUsb : dc::kOidReadMacRegisterPcie);
        const bool read = !reads.empty() && reads.back().result == 1;
        FUZZ_CHECK(result == (read ? 1 : 0), "the register read decides: result " + std::to_string(result) + ", " +
                                                 std::to_string(reads.size()) + " reads");
        // The register value starts 4 bytes into the data. A value ending in 0x93 has bit 0 set
        // and gives 2, one ending in 0x92 gives 1, and a failed or absent read gives 0.
        const int expected = read ? ((Answered32(reads.back(), c.Header() + 4) & 1) != 0 ? 2 : 1) : 0;
        FUZZ_CHECK(mode == expected, "bit 0 of register 0x6C");
      }
      break;
    }
    case 5: {
      int speed = -7;
      const int result = API_GetLinkCapability(&speed);
      // Optional, so that a register whose read failed stays apart from one that was read as 0. If
      // a register is read more than once, the last successful answer counts.
      std::optional<uint16_t> gigabit, advertised;
      bool gigabitAsked = false;
      for (const sim::TraceEvent& q : Of(fuzz::QueriesSince(c.machine, mark), dc::kOidPhyReadPaged)) {
        const uint16_t reg = Input16(q, c.Header() + 2);
        if (reg == 9) gigabitAsked = true;
        if (q.result != 1) continue;
        if (reg == 9) gigabit = Answered16(q, c.Header() + 4);
        if (reg == 4) advertised = Answered16(q, c.Header() + 4);
      }
      int expected = 0;
      // The fastest advertised speed wins. Register 9 with 0x0200 gives 1000 whatever register 4
      // holds; register 9 with 0 and register 4 with 0x01E1 gives 100, because 0x01E1 & 0x0180 is
      // not 0; register 4 with 0x0061 gives 10. With none of these bits the capability is 0.
      if (gigabitAsked && gigabit && (*gigabit & 0x0300) != 0) {
        expected = 1000;
      } else if (advertised && (*advertised & 0x0180) != 0) {
        expected = 100;
      } else if (advertised && (*advertised & 0x0060) != 0) {
        expected = 10;
      }
      // This holds for USB adapters too: success goes with a nonzero speed, and the starting value
      // of -7 must have been replaced, since it is not in the list.
      FUZZ_CHECK(result == (speed != 0 ? 1 : 0) && (speed == 0 || speed == 10 || speed == 100 || speed == 1000),
                 "capability " + std::to_string(speed) + " (" + std::to_string(result) + ")");
      // A USB adapter reads through the page register, whose writes also
      // decide; the PCI Express read is one request.
      if (!c.usb) {
        FUZZ_CHECK(speed == expected, "capability " + std::to_string(speed) + ", the answers give " + std::to_string(expected));
      }
      break;
    }
    case 6: {
      const int result = API_IsMDIX();
      std::vector<sim::TraceEvent> reads = Of(fuzz::QueriesSince(c.machine, mark), dc::kOidPhyReadPaged);
      // A missing or failed read counts as no crossover. For a USB adapter this expectation is not
      // used, and only the range of the result is checked.
      const bool mdix = !reads.empty() && reads.back().result == 1 && (Answered16(reads.back(), c.Header() + 4) & 0x40) != 0;
      FUZZ_CHECK(result == 0 || result == 1, "result " + std::to_string(result));
      if (!c.usb) FUZZ_CHECK(result == (mdix ? 1 : 0), "bit 6 of the register 17 answer");
      break;
    }
    case 7: {
      fuzz::GuardedBuffer out(sizeof(AdapterInfo), kFill);
      // The export asks for the MAC address first and for the identity record only if that
      // succeeded. The two failures differ: without an address the call fails and writes nothing,
      // while without the record it still succeeds and fills in defaults.
      const int result = API_GetAdapterInfo(reinterpret_cast<AdapterInfo*>(out.data()));
      AdapterInfo info;
      std::memcpy(&info, out.data(), sizeof info);
      FUZZ_CHECK(out.GuardsIntact(), "written outside the record");
      std::vector<sim::TraceEvent> queries = fuzz::QueriesSince(c.machine, mark);
      std::vector<sim::TraceEvent> address = Of(queries, dc::OID_802_3_CURRENT_ADDRESS);
      std::vector<sim::TraceEvent> record = Of(queries, dc::kOidAdapterIdentity);
      FUZZ_CHECK(address.size() == 1, "one address query");
      if (address[0].result != 1) {
        FUZZ_CHECK(result == 0 && out.Holds(0, sizeof info) && record.empty(), "no address: nothing more");
        break;
      }
      FUZZ_CHECK(result == 1 && record.size() == 1, "the record is asked for");
      for (size_t i = 0; i < 6; ++i) FUZZ_CHECK(info.MacAddress[i] == fuzz::AnsweredByte(address[0], c.Header() + i), "MAC");
      // The fill must survive in bytes 6, 7 and 41 to 43, so the export has to set the fields one
      // by one and may not clear or copy the structure as a whole.
      FUZZ_CHECK(out.Holds(6, 2) && out.Holds(41, 3), "the reserved bytes are the caller's");
      if (record[0].result != 1) {
        FUZZ_CHECK(info.AdapterClass == 0 && info.Values[0] == 0xFFFFFFFFu && info.Values[4] == 0xFFFFFFFFu &&
                       info.VendorId == 0xFFFF && info.SubsystemId == 0xFFFF && info.Extra == 0xFF,
                   "no record: class 0, all ones");
        break;
      }
      const size_t h = c.Header();
      // The record holds five 32-bit values at 0 to 16, then four ids in slots of 4 bytes at 20,
      // 24, 28 and 32, of which the first 16 bits are used, and a single byte at 36.
      for (size_t i = 0; i < 5; ++i) FUZZ_CHECK(info.Values[i] == Answered32(record[0], h + 4 * i), "value");
      FUZZ_CHECK(info.VendorId == Answered16(record[0], h + 20) && info.DeviceId == Answered16(record[0], h + 24) &&
                     info.SubsystemVendorId == Answered16(record[0], h + 28) &&
                     info.SubsystemId == Answered16(record[0], h + 32) && info.Extra == fuzz::AnsweredByte(record[0], h + 36),
                 "the ids and the byte");
      // The class is only held to its possible values here; it is not worked out again from the
      // ids.
      const uint32_t cls = info.AdapterClass;
      FUZZ_CHECK(cls == 0 || cls == 1 || cls == 2 || cls == 4 || cls == 8, "class " + std::to_string(cls));
      break;
    }
    case 8: {
      switch (in.Below(3)) {
        case 0: {
          fuzz::GuardedBuffer out(LANORIC_ADAPTER_IDENTITY_BYTES, kFill);
          CheckCopy(c, mark, dc::kOidAdapterIdentity, LANORIC_ADAPTER_IDENTITY_BYTES, out, API_KWGetAdapterInfo(out.data()));
          break;
        }
        case 1: {
          fuzz::GuardedBuffer out(6, kFill);
          CheckCopy(c, mark, dc::OID_802_3_CURRENT_ADDRESS, 6, out, API_GetSrcMac(out.data()));
          break;
        }
        default: {
          fuzz::GuardedBuffer out(2, kFill);
          // The device ID is 2 bytes into the data, so the two output bytes are compared with the
          // answer from Header() + 2 on.
          CheckCopy(c, mark, dc::kOidReadPciConfig, 2, out, API_GetDID(reinterpret_cast<uint16_t*>(out.data())), 2);
          break;
        }
      }
      break;
    }
    case 9: {
      std::vector<uint8_t> bytes = in.Bytes(in.Below(24));
      std::string text;
      // A zero byte would end the text early for the library but not for WholeIpv4, so it becomes
      // a dot and both see the same string.
      for (uint8_t b : bytes) text.push_back(static_cast<char>(b == 0 ? '.' : b));
      std::optional<std::string> restore;
      if (c.vista) {
        for (sim::IpAdapterFact& fact : c.machine.IpAdapters()) {
          if (fact.adapterName == fuzz::Narrow(Guid(c))) {
            restore = fact.ipAddress;
            fact.ipAddress = text.substr(0, 15);
          }
        }
      } else {
        std::vector<uint8_t> list = fuzz::Utf16Bytes(std::u16string(text.begin(), text.end()), true);
        // These two zero bytes are the empty string that ends a REG_MULTI_SZ list.
        list.push_back(0);
        list.push_back(0);
        reused.SetValue(u"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\" + Guid(c), u"IPAddress",
                        os::REG_MULTI_SZ, list);
      }
      fuzz::GuardedBuffer ip(4, 9);
      const int result = API_GetIPAddress(ip.data());
      // Put back before the checks, straight after the call, since the machine is used again by
      // later operations and inputs.
      if (restore) {
        for (sim::IpAdapterFact& fact : c.machine.IpAdapters()) {
          if (fact.adapterName == fuzz::Narrow(Guid(c))) fact.ipAddress = *restore;
        }
      }
      FUZZ_CHECK(ip.GuardsIntact(), "written outside the 4 bytes");
      const std::string stored = c.vista ? text.substr(0, 15) : text;
      std::optional<std::array<uint8_t, 4>> whole = WholeIpv4(stored);
      const bool unchanged = ip.Holds(0, 4);
      const bool zero = (ip.data()[0] | ip.data()[1] | ip.data()[2] | ip.data()[3]) == 0;
      const bool parsed = whole && std::memcmp(ip.data(), whole->data(), 4) == 0;
      if (c.vista) {
        FUZZ_CHECK(result == 1 && (unchanged || parsed), "only a whole address is stored: " + stored);
      } else {
        FUZZ_CHECK(result == 0 ? unchanged : (zero || parsed), "0.0.0.0 or the whole address: " + stored);
      }
      break;
    }
    default: {
      fuzz::Value value = fuzz::ReadValue(in);
      const std::u16string key = u"SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\" +
                                 Guid(c) + u"\\Connection";
      if (value.present) {
        reused.SetValue(key, u"Name", value.type, value.bytes);
      } else {
        // The name has to be removed, not just left alone, or the export would find one that was
        // there before and the check on value.present would fail.
        reused.DeleteValue(key, u"Name");
      }
      if (in.Bool()) {
        fuzz::GuardedBuffer out(LANORIC_CONNECTION_NAME_CHARS * 2, kFill);
        const int result = API_GetConnName_W(reinterpret_cast<LanoricWChar*>(out.data()));
        FUZZ_CHECK(out.GuardsIntact(), "written outside the name's units");
        if (result == 1) {
          std::u16string name;
          const char16_t* units = reinterpret_cast<const char16_t*>(out.data());
          size_t n = 0;
          while (n < LANORIC_CONNECTION_NAME_CHARS && units[n] != 0) ++n;
          // Without a terminator n stops at the capacity, so this check must come before the units
          // are compared. The comparison ends at the value's first terminator, as the caller would
          // read it.
          FUZZ_CHECK(n < LANORIC_CONNECTION_NAME_CHARS, "the name is terminated");
          FUZZ_CHECK(value.present && std::u16string(units, n) == fuzz::CutAtTerminator(value.bytes),
                     "the name is the value");
        }
      } else {
        fuzz::GuardedBuffer out(LANORIC_CONNECTION_VALUE_A_BYTES, kFill);
        const int result = API_GetConnName_A(reinterpret_cast<char*>(out.data()));
        FUZZ_CHECK(out.GuardsIntact(), "written outside the 50 bytes");
        if (result == 1) {
          // Only the terminator is checked for the narrow name; its text is not compared with the
          // value. A refusal must leave the whole buffer alone, which the wide variant above is
          // not held to.
          FUZZ_CHECK(std::memchr(out.data(), 0, LANORIC_CONNECTION_VALUE_A_BYTES) != nullptr, "the name is terminated");
        } else {
          FUZZ_CHECK(out.Holds(0, LANORIC_CONNECTION_VALUE_A_BYTES), "a refused name leaves the buffer");
        }
      }
      break;
    }
  }
}

// The default scenario with its OS facts switched to XP. The machine is created at the first call
// and kept for later inputs.
fuzz::ReusedMachine& XpMachine() {
  static fuzz::ReusedMachine machine([] {
    sim::Scenario scenario = sim::DefaultScenario();
    sim::ApplyWindowsRelease("xp", &scenario.os);
    return scenario;
  });
  return machine;
}

}  // namespace

// Picks a machine and an adapter from the first byte, then runs operations until the limit or the
// end of the input, each with at most one new fault armed before it. Adapters are listed before
// one is selected, and Begin and End enclose everything done to the machine.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t first = in.U8();
  const bool xp = (first & 1) != 0;
  fuzz::ReusedMachine& reused = xp ? XpMachine() : fuzz::BuiltInMachine();
  // The two machines take turns: one that was replaced is built again (a
  // new machine may sit where the old one was, so its address tells nothing).
  static fuzz::ReusedMachine* last = nullptr;
  // The first input comes through here as well, because last starts out null.
  if (last != &reused) reused.MarkDirty();
  last = &reused;
  sim::Machine& machine = reused.Begin();
  fuzz::ListAdaptersOnce();
  // A first byte of 5 means the XP machine (bit 0) and adapter 5 >> 1 = 2, which is the USB one; 0
  // and 1 are PCI Express.
  const uint32_t adapter = (first >> 1) % 3;
  FUZZ_CHECK(API_SetCurrAdaptIdx(static_cast<int>(adapter)) == 1, "the adapter is selected");
  Context context{machine, !xp, adapter, adapter == 2};
  for (size_t n = 0; n < kMaxOperations && !in.Empty(); ++n) {
    switch (in.Below(3)) {
      case 1: {
        // Counting from 1 to 3 lets a fault reach past the first query of an export that asks more
        // than once, such as API_GetAdapterInfo with its address and identity queries.
        int nth = 1 + static_cast<int>(in.Below(3));
        uint32_t offset = in.U8();
        machine.Faults().CorruptDriverReply(dc::kIoctlQueryOid, nth, offset, in.Bytes(in.Below(17)));
        break;
      }
      case 2: {
        int nth = 1 + static_cast<int>(in.Below(3));
        machine.Faults().FailDriverRequest(dc::kIoctlQueryOid, 0, nth, 31);
        break;
      }
      default:
        break;
    }
    RunOperation(context, reused, in);
  }
  reused.End();
  return 0;
}
