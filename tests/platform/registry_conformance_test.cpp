// The registry semantics the library relies on, checked through the platform
// layer alone so that the same tests run on the simulated machine and on
// Windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/conformance_fixture.h"
#include "platform/platform.h"

namespace {

// Exercises value storage, buffer sizes, key views, enumeration, name matching, access rights and
// deletion on a scratch key made anew for each test. SetUp opens that key with full access as
// root_, and tests build their subkeys and values below it. Handles gained through Create and Open
// are remembered in opened_, so a test may return early and TearDown still closes them before the
// machine is cleaned up. Sentinel values are placed in outputs beforehand, so that a call which
// writes nothing, or too much, shows up in the comparison.
constexpr os::DWORD kSentinelError = 0xdeadbeef;
// Fills buffers before a call; a byte still holding it afterwards was not written.
constexpr os::BYTE kSentinelByte = 0xCD;
// Start value for sizes, types and dispositions, distinct from the results the tests expect there.
constexpr os::DWORD kSentinelSize = 0x7777;

// Registry results are LSTATUS values.
constexpr os::LSTATUS kSuccess = os::ERROR_SUCCESS;
constexpr os::LSTATUS kMoreData = os::ERROR_MORE_DATA;
constexpr os::LSTATUS kFileNotFound = os::ERROR_FILE_NOT_FOUND;
constexpr os::LSTATUS kNoMoreItems = os::ERROR_NO_MORE_ITEMS;
constexpr os::LSTATUS kAccessDenied = os::ERROR_ACCESS_DENIED;
constexpr os::LSTATUS kKeyDeleted = os::ERROR_KEY_DELETED;

// Lays out each unit low byte first, whatever the host's byte order, as the registry stores text.
// "abc" terminated becomes 61 00 62 00 63 00 00 00, eight bytes; without the terminator it is six.
std::vector<os::BYTE> Utf16Bytes(std::u16string_view text, bool terminated) {
  std::vector<os::BYTE> bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<os::BYTE>(unit & 0xFF));
    bytes.push_back(static_cast<os::BYTE>(unit >> 8));
  }
  if (terminated) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

class RegistryConformance : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = conformance::PrepareMachine();
    // That test cuts this prefix off and puts the redirected one in its place, so another prefix
    // would give it a wrong path.
    ASSERT_EQ(scratch_.rfind(u"SOFTWARE\\", 0), 0u) << "the 32-bit view test needs a scratch path under SOFTWARE";
    ASSERT_EQ(Create(os::HKEY_LOCAL_MACHINE, scratch_, os::KEY_ALL_ACCESS, &root_), kSuccess);
  }

  void TearDown() override {
    // Handles go before the keys do, since a deleted key lingers until its last handle is closed.
    for (os::HKEY key : opened_) os::RegCloseKey(key);
    conformance::CleanUpMachine(scratch_);
  }

  // Creates the key or opens an existing one, together with missing levels of the path. The handle
  // belongs to the fixture: end it early with Close, not with RegCloseKey, or TearDown would close
  // it a second time.
  os::LSTATUS Create(os::HKEY parent, const std::u16string& path, os::DWORD access, os::HKEY* key,
                     os::DWORD* disposition = nullptr) {
    os::LSTATUS status = os::RegCreateKeyExW(parent, path.c_str(), 0, nullptr, os::REG_OPTION_NON_VOLATILE, access,
                                             nullptr, key, disposition);
    // Only success yields a handle to own; after a failure *key must not be closed.
    if (status == kSuccess) opened_.push_back(*key);
    return status;
  }

  // Like Create, but a missing key is an error and nothing is made. The status is returned
  // unchecked because several tests expect the failure.
  os::LSTATUS Open(os::HKEY parent, const std::u16string& path, os::DWORD access, os::HKEY* key) {
    os::LSTATUS status = os::RegOpenKeyExW(parent, path.c_str(), 0, access, key);
    if (status == kSuccess) opened_.push_back(*key);
    return status;
  }

  void Close(os::HKEY key) {
    // The handle is forgotten before it is closed, so TearDown cannot close the same value again.
    opened_.erase(std::remove(opened_.begin(), opened_.end(), key), opened_.end());
    EXPECT_EQ(os::RegCloseKey(key), kSuccess);
  }

  // The size passed on is in bytes and includes a string's terminator if the caller put one in. A
  // failed assertion leaves only this helper; the calling test runs on.
  void Set(os::HKEY key, const char16_t* name, os::DWORD type, const std::vector<os::BYTE>& data) {
    ASSERT_EQ(os::RegSetValueExW(key, name, 0, type, data.data(), static_cast<os::DWORD>(data.size())), kSuccess);
  }

  // The value's type and exact bytes, read with a buffer of the reported
  // size.
  std::vector<os::BYTE> Read(os::HKEY key, const char16_t* name, os::DWORD* type) {
    // With no data buffer the call answers the type and the size alone.
    os::DWORD size = 0;
    EXPECT_EQ(os::RegQueryValueExW(key, name, nullptr, type, nullptr, &size), kSuccess);
    // Eight spare bytes leave room for the second call to report more than the first did, which
    // the size comparison would then catch. For "abc" the buffer is 16 bytes: capacity goes in as
    // 16 and must come back as 8.
    std::vector<os::BYTE> data(size + 8, kSentinelByte);
    os::DWORD capacity = static_cast<os::DWORD>(data.size());
    EXPECT_EQ(os::RegQueryValueExW(key, name, nullptr, type, data.data(), &capacity), kSuccess);
    EXPECT_EQ(capacity, size);
    data.resize(capacity);
    return data;
  }

  std::u16string scratch_;
  // Also listed in opened_, so it needs no closing of its own.
  os::HKEY root_ = nullptr;
  // Handles still open, one entry for each successful Create or Open that Close has not undone.
  std::vector<os::HKEY> opened_;
};

TEST_F(RegistryConformance, ValuesKeepTheirTypeAndExactSize) {
  struct Case {
    const char16_t* name;
    os::DWORD type;
    std::vector<os::BYTE> data;
  };
  const std::vector<Case> cases = {
      {u"Text", os::REG_SZ, Utf16Bytes(u"abc", true)},
      {u"Empty", os::REG_SZ, Utf16Bytes(u"", true)},
      {u"Number", os::REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
      {u"List", os::REG_MULTI_SZ,
       [] {
         // Each string keeps its own terminator and one more zero unit ends the list: 4 bytes for
         // "a", 6 for "bc" and 2 for the end make 12.
         std::vector<os::BYTE> list = Utf16Bytes(u"a", true);
         std::vector<os::BYTE> second = Utf16Bytes(u"bc", true);
         list.insert(list.end(), second.begin(), second.end());
         list.insert(list.end(), {0, 0});
         return list;
       }()},
      {u"Blob", os::REG_BINARY, {1, 2, 3}},
  };
  // Everything is written before anything is read, so a value that disturbed another would be
  // noticed.
  for (const Case& c : cases) Set(root_, c.name, c.type, c.data);
  for (const Case& c : cases) {
    // Copies the name unit by unit into a narrow string for the trace, which works because the
    // names are plain ASCII.
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    os::DWORD type = kSentinelSize;
    os::DWORD size = kSentinelSize;
    ASSERT_EQ(os::RegQueryValueExW(root_, c.name, nullptr, &type, nullptr, &size), kSuccess);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.data.size());
    EXPECT_EQ(Read(root_, c.name, &type), c.data);
  }
  // REG_SZ "abc" with its terminator is 8 bytes, a REG_DWORD 4, the list
  // "a", "bc" 12.
  EXPECT_EQ(cases[0].data.size(), 8u);
  // The indexes follow the table's order; moving a case means changing them.
  EXPECT_EQ(cases[3].data.size(), 12u);
}

TEST_F(RegistryConformance, ShortBufferReportsMoreDataWithTheNeededSize) {
  Set(root_, u"Text", os::REG_SZ, Utf16Bytes(u"abcdef", true));  // 14 bytes
  std::array<os::BYTE, 32> buffer;
  buffer.fill(kSentinelByte);
  // The size is the buffer's capacity on the way in and the value's size on the way out. Only 4 of
  // the 14 bytes are offered here.
  os::DWORD size = 4;
  os::DWORD type = 0;
  EXPECT_EQ(os::RegQueryValueExW(root_, u"Text", nullptr, &type, buffer.data(), &size), kMoreData);
  EXPECT_EQ(size, 14u);
  EXPECT_EQ(type, os::REG_SZ);
  // Byte 20 lies beyond both the 4 bytes offered and the 14 needed. What the call leaves in the
  // first bytes is not checked.
  EXPECT_EQ(buffer[20], kSentinelByte);

  size = 14;
  EXPECT_EQ(os::RegQueryValueExW(root_, u"Text", nullptr, &type, buffer.data(), &size), kSuccess);
  EXPECT_EQ(size, 14u);
  std::vector<os::BYTE> expected = Utf16Bytes(u"abcdef", true);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
  // The first byte after the value: an exact fit must not spill over.
  EXPECT_EQ(buffer[14], kSentinelByte);
}

TEST_F(RegistryConformance, StringStoredWithoutTerminatorReadsBackAsStored) {
  // Windows counts a forgotten terminator in when a zero unit follows the
  // data in the caller's memory; a non-zero unit after it keeps the value
  // exactly as given.
  std::vector<os::BYTE> stored = Utf16Bytes(u"abc", false);
  std::vector<os::BYTE> withGuard = stored;
  // The guard lies in memory behind the data but outside the size passed: 6 of the 8 bytes are
  // stored.
  withGuard.insert(withGuard.end(), {'!', 0});
  ASSERT_EQ(os::RegSetValueExW(root_, u"Raw", 0, os::REG_SZ, withGuard.data(), static_cast<os::DWORD>(stored.size())),
            kSuccess);
  os::DWORD type = 0;
  EXPECT_EQ(Read(root_, u"Raw", &type), stored);
  EXPECT_EQ(type, os::REG_SZ);
  // One character stored alone, two bytes.
  const os::BYTE one[] = {'1', 0, '!', 0};
  // The same guard follows here, with a size of 2 out of 4 bytes.
  ASSERT_EQ(os::RegSetValueExW(root_, u"One", 0, os::REG_SZ, one, 2), kSuccess);
  os::DWORD size = 0;
  EXPECT_EQ(os::RegQueryValueExW(root_, u"One", nullptr, &type, nullptr, &size), kSuccess);
  EXPECT_EQ(size, 2u);
}

TEST_F(RegistryConformance, ThirtyTwoBitViewLivesUnderWow6432Node) {
  // A scratch path SOFTWARE\X leaves X, so the redirected path becomes
  // SOFTWARE\WOW6432Node\X\View.
  const std::u16string below = scratch_.substr(std::u16string(u"SOFTWARE\\").size());
  const std::u16string viewPath = scratch_ + u"\\View";
  const std::u16string redirected = u"SOFTWARE\\WOW6432Node\\" + below + u"\\View";

  os::HKEY key32 = nullptr;
  // The path names no redirection; the access flag alone picks the view. The scratch key's
  // counterpart in that view is made on the way and has to be removed below.
  ASSERT_EQ(Create(os::HKEY_LOCAL_MACHINE, viewPath, os::KEY_ALL_ACCESS | os::KEY_WOW64_32KEY, &key32), kSuccess);
  Set(key32, u"Where", os::REG_DWORD, {32, 0, 0, 0});

  os::HKEY native = nullptr;
  os::SetLastError(kSentinelError);
  // SetUp made the scratch key in the default view, so what is missing there is View alone.
  EXPECT_EQ(Open(os::HKEY_LOCAL_MACHINE, viewPath, os::KEY_READ, &native), kFileNotFound);
  EXPECT_EQ(Open(os::HKEY_LOCAL_MACHINE, viewPath, os::KEY_READ | os::KEY_WOW64_64KEY, &native), kFileNotFound);
  // Registry calls leave the last error alone.
  EXPECT_EQ(os::GetLastError(), kSentinelError);

  ASSERT_EQ(Open(os::HKEY_LOCAL_MACHINE, redirected, os::KEY_READ, &native), kSuccess);
  os::DWORD type = 0;
  EXPECT_EQ(Read(native, u"Where", &type), (std::vector<os::BYTE>{32, 0, 0, 0}));

  // Reopened in the 32-bit view by its plain name.
  os::HKEY again = nullptr;
  ASSERT_EQ(Open(os::HKEY_LOCAL_MACHINE, viewPath, os::KEY_READ | os::KEY_WOW64_32KEY, &again), kSuccess);
  EXPECT_EQ(Read(again, u"Where", &type), (std::vector<os::BYTE>{32, 0, 0, 0}));

  // Closed first, so that no open handle keeps the deleted keys alive.
  Close(key32);
  Close(native);
  Close(again);
  // The subkey goes before its parent, because a key that still has subkeys cannot be deleted.
  EXPECT_EQ(os::RegDeleteKeyExW(os::HKEY_LOCAL_MACHINE, viewPath.c_str(), os::KEY_WOW64_32KEY, 0), kSuccess);
  EXPECT_EQ(os::RegDeleteKeyExW(os::HKEY_LOCAL_MACHINE, scratch_.c_str(), os::KEY_WOW64_32KEY, 0), kSuccess);
  EXPECT_EQ(Open(os::HKEY_LOCAL_MACHINE, redirected, os::KEY_READ, &native), kFileNotFound);
}

TEST_F(RegistryConformance, EnumerationEndsWithNoMoreItems) {
  // Created out of order and in mixed case, so neither creation order nor a plain comparison of
  // code units would give the expected list.
  for (const char16_t* name : {u"Gamma", u"alpha", u"Beta"}) {
    os::HKEY child = nullptr;
    ASSERT_EQ(Create(root_, name, os::KEY_READ, &child), kSuccess);
  }
  Set(root_, u"Second", os::REG_DWORD, {2, 0, 0, 0});
  Set(root_, u"First", os::REG_SZ, Utf16Bytes(u"x", true));

  std::vector<std::u16string> keys;
  os::LSTATUS status = kSuccess;
  // The limit keeps a faulty enumeration from running forever. Three subkeys end it at index 3;
  // reaching ten would leave the status at success and fail the check after the loop.
  for (os::DWORD index = 0; index < 10; ++index) {
    os::WCHAR name[64];
    // Set again in each round because the call overwrites it: room including the terminator goes
    // in, the length without it comes out.
    os::DWORD chars = 64;
    status = os::RegEnumKeyExW(root_, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (status != kSuccess) break;
    EXPECT_EQ(chars, std::char_traits<char16_t>::length(name));
    keys.emplace_back(name, chars);
  }
  EXPECT_EQ(status, kNoMoreItems);
  // Subkeys come in name order, letter case ignored.
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"alpha", u"Beta", u"Gamma"}));

  std::vector<std::u16string> values;
  std::vector<os::DWORD> types;
  for (os::DWORD index = 0; index < 10; ++index) {
    os::WCHAR name[64];
    os::DWORD chars = 64;
    os::DWORD type = 0;
    status = os::RegEnumValueW(root_, index, name, &chars, nullptr, &type, nullptr, nullptr);
    if (status != kSuccess) break;
    values.emplace_back(name, chars);
    types.push_back(type);
  }
  EXPECT_EQ(status, kNoMoreItems);
  // Unlike subkeys, values are not expected in a particular order, so a sorted copy is compared.
  std::vector<std::u16string> sortedValues = values;
  std::sort(sortedValues.begin(), sortedValues.end());
  EXPECT_EQ(sortedValues, (std::vector<std::u16string>{u"First", u"Second"}));
  // Uses the unsorted list, whose positions still match those in types.
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(types[i], values[i] == u"First" ? os::REG_SZ : os::REG_DWORD);
}

TEST_F(RegistryConformance, ShortNameBufferReportsMoreData) {
  os::HKEY child = nullptr;
  ASSERT_EQ(Create(root_, u"LongerName", os::KEY_READ, &child), kSuccess);
  Set(root_, u"ValueName", os::REG_DWORD, {1, 0, 0, 0});

  // Room for the name but not its terminator is too small.
  os::WCHAR name[16];
  // "LongerName" has 10 units and needs 11 with its terminator.
  os::DWORD chars = 10;
  EXPECT_EQ(os::RegEnumKeyExW(root_, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), kMoreData);
  chars = 11;
  EXPECT_EQ(os::RegEnumKeyExW(root_, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), kSuccess);
  EXPECT_EQ(chars, 10u);
  EXPECT_EQ(std::u16string(name), u"LongerName");

  // Value names follow the same rule: 3 units are too few for the 9 of "ValueName", while 16 are
  // enough.
  chars = 3;
  EXPECT_EQ(os::RegEnumValueW(root_, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), kMoreData);
  chars = 16;
  EXPECT_EQ(os::RegEnumValueW(root_, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), kSuccess);
  EXPECT_EQ(chars, 9u);
  EXPECT_EQ(std::u16string(name), u"ValueName");
}

TEST_F(RegistryConformance, MissingKeysAndValuesAreNotFound) {
  os::HKEY key = nullptr;
  EXPECT_EQ(Open(root_, u"Missing", os::KEY_READ, &key), kFileNotFound);
  // Two missing levels give the same answer as one; there is no separate path error as there is
  // for directories.
  EXPECT_EQ(Open(os::HKEY_LOCAL_MACHINE, scratch_ + u"\\Missing\\Deeper", os::KEY_READ, &key), kFileNotFound);
  os::DWORD size = kSentinelSize;
  EXPECT_EQ(os::RegQueryValueExW(root_, u"Missing", nullptr, nullptr, nullptr, &size), kFileNotFound);
  EXPECT_EQ(os::RegDeleteValueW(root_, u"Missing"), kFileNotFound);
  // Deleting what is absent is reported as an error, so a caller that wants it gone has to accept
  // this status as well.
  EXPECT_EQ(os::RegDeleteKeyExW(root_, u"Missing", 0, 0), kFileNotFound);
}

TEST_F(RegistryConformance, NamesIgnoreLetterCase) {
  os::HKEY child = nullptr;
  ASSERT_EQ(Create(root_, u"MixedCase", os::KEY_ALL_ACCESS, &child), kSuccess);
  Set(child, u"ValueName", os::REG_DWORD, {7, 0, 0, 0});

  os::HKEY same = nullptr;
  // Goes by the full path from the hive, so case is ignored along a path as well as in a name
  // given to an open key.
  ASSERT_EQ(Open(os::HKEY_LOCAL_MACHINE, scratch_ + u"\\mixedcase", os::KEY_READ, &same), kSuccess);
  os::DWORD type = 0;
  EXPECT_EQ(Read(same, u"VALUENAME", &type), (std::vector<os::BYTE>{7, 0, 0, 0}));

  // Creating it again under another spelling opens the same key.
  os::HKEY third = nullptr;
  os::DWORD disposition = 0;
  ASSERT_EQ(Create(root_, u"MIXEDCASE", os::KEY_ALL_ACCESS, &third, &disposition), kSuccess);
  EXPECT_EQ(disposition, os::REG_OPENED_EXISTING_KEY);
  // Setting a value under another spelling replaces it.
  Set(third, u"valuename", os::REG_DWORD, {8, 0, 0, 0});
  // Read through the first handle although written through the third: both see one key.
  EXPECT_EQ(Read(child, u"ValueName", &type), (std::vector<os::BYTE>{8, 0, 0, 0}));
  os::DWORD values = 0;
  ASSERT_EQ(os::RegQueryInfoKeyW(child, nullptr, nullptr, &values, nullptr, nullptr), kSuccess);
  // A count of one shows that the second spelling replaced the value and did not add another
  // beside it.
  EXPECT_EQ(values, 1u);
}

TEST_F(RegistryConformance, CreateReportsWhetherTheKeyIsNew) {
  os::HKEY key = nullptr;
  os::DWORD disposition = kSentinelSize;
  // One call makes both levels. The disposition speaks of the last one, Nested.
  ASSERT_EQ(Create(root_, u"Fresh\\Nested", os::KEY_ALL_ACCESS, &key, &disposition), kSuccess);
  EXPECT_EQ(disposition, os::REG_CREATED_NEW_KEY);
  disposition = kSentinelSize;
  // The handle in key is overwritten, but the first one stays in opened_ and is closed at the end.
  ASSERT_EQ(Create(root_, u"Fresh\\Nested", os::KEY_ALL_ACCESS, &key, &disposition), kSuccess);
  EXPECT_EQ(disposition, os::REG_OPENED_EXISTING_KEY);
  os::HKEY intermediate = nullptr;
  EXPECT_EQ(Open(root_, u"Fresh", os::KEY_READ, &intermediate), kSuccess);
}

TEST_F(RegistryConformance, ReadOnlyHandleCannotSetValues) {
  os::HKEY readOnly = nullptr;
  ASSERT_EQ(Open(os::HKEY_LOCAL_MACHINE, scratch_, os::KEY_READ, &readOnly), kSuccess);
  const std::vector<os::BYTE> data = {1, 0, 0, 0};
  EXPECT_EQ(os::RegSetValueExW(readOnly, u"Denied", 0, os::REG_DWORD, data.data(), 4), kAccessDenied);
  os::DWORD size = 0;
  // Asked through root_, whose handle has full access, to confirm that the refused call stored
  // nothing.
  EXPECT_EQ(os::RegQueryValueExW(root_, u"Denied", nullptr, nullptr, nullptr, &size), kFileNotFound);
}

// The settings key's fallback is created through a handle opened for reading
// only: creation is checked against the parent key, not the handle.
TEST_F(RegistryConformance, ReadOnlyHandleStillCreatesSubkeys) {
  os::HKEY readOnly = nullptr;
  ASSERT_EQ(Open(os::HKEY_LOCAL_MACHINE, scratch_, os::KEY_READ, &readOnly), kSuccess);
  os::HKEY created = nullptr;
  os::DWORD disposition = 0;
  ASSERT_EQ(Create(readOnly, u"Fallback", os::KEY_ALL_ACCESS, &created, &disposition), kSuccess);
  EXPECT_EQ(disposition, os::REG_CREATED_NEW_KEY);
  // The new handle has the access asked for at its creation, not that of the read-only handle it
  // was made through, so writing works.
  Set(created, u"Written", os::REG_DWORD, {5, 0, 0, 0});
  os::DWORD type = 0;
  EXPECT_EQ(Read(created, u"Written", &type), (std::vector<os::BYTE>{5, 0, 0, 0}));
}

TEST_F(RegistryConformance, DeletingValuesAndKeys) {
  Set(root_, u"Doomed", os::REG_DWORD, {1, 0, 0, 0});
  // Deletion matches names without regard to case too.
  EXPECT_EQ(os::RegDeleteValueW(root_, u"doomed"), kSuccess);
  os::DWORD size = 0;
  EXPECT_EQ(os::RegQueryValueExW(root_, u"Doomed", nullptr, nullptr, nullptr, &size), kFileNotFound);

  os::HKEY parent = nullptr;
  os::HKEY child = nullptr;
  ASSERT_EQ(Create(root_, u"Parent", os::KEY_ALL_ACCESS, &parent), kSuccess);
  ASSERT_EQ(Create(parent, u"Child", os::KEY_ALL_ACCESS, &child), kSuccess);
  Set(child, u"Kept", os::REG_DWORD, {2, 0, 0, 0});
  // A key with subkeys stays.
  EXPECT_EQ(os::RegDeleteKeyExW(root_, u"Parent", 0, 0), kAccessDenied);
  // A key with values goes; handles still open on it see it deleted.
  EXPECT_EQ(os::RegDeleteKeyExW(parent, u"Child", 0, 0), kSuccess);
  os::DWORD type = 0;
  size = sizeof(os::DWORD);
  os::BYTE data[4];
  // The handle from Create is still open, and the answer differs from that for a missing value:
  // the key itself is gone. Opening it by name again gives the ordinary not-found status.
  EXPECT_EQ(os::RegQueryValueExW(child, u"Kept", nullptr, &type, data, &size), kKeyDeleted);
  os::HKEY reopened = nullptr;
  EXPECT_EQ(Open(parent, u"Child", os::KEY_READ, &reopened), kFileNotFound);
  // With Child gone the key has no subkeys left, so the call refused earlier now succeeds.
  EXPECT_EQ(os::RegDeleteKeyExW(root_, u"Parent", 0, 0), kSuccess);
  os::DWORD subKeys = kSentinelSize;
  ASSERT_EQ(os::RegQueryInfoKeyW(root_, &subKeys, nullptr, nullptr, nullptr, nullptr), kSuccess);
  // Deleted keys no longer count, even though handles to them stay open until TearDown.
  EXPECT_EQ(subKeys, 0u);
}

TEST_F(RegistryConformance, QueryInfoReportsCountsAndLargestSizes) {
  os::HKEY child = nullptr;
  ASSERT_EQ(Create(root_, u"Four", os::KEY_READ, &child), kSuccess);
  // Reusing child loses no handle, as Create has recorded the earlier one.
  ASSERT_EQ(Create(root_, u"SixSix", os::KEY_READ, &child), kSuccess);
  Set(root_, u"Abc", os::REG_SZ, Utf16Bytes(u"0123456789", true));  // 22 bytes
  // The largest name and the largest data belong to different values: Abc has 3 units and 22
  // bytes, Longest 7 units and 4 bytes. Each maximum is therefore taken on its own.
  Set(root_, u"Longest", os::REG_DWORD, {1, 0, 0, 0});
  os::DWORD subKeys = 0, maxSubKey = 0, values = 0, maxValueName = 0, maxValueBytes = 0;
  ASSERT_EQ(os::RegQueryInfoKeyW(root_, &subKeys, &maxSubKey, &values, &maxValueName, &maxValueBytes), kSuccess);
  EXPECT_EQ(subKeys, 2u);
  // Name lengths are in units without a terminator, so "SixSix" gives 6 and a buffer needs 7. The
  // data size is in bytes with the terminator: 11 units make 22.
  EXPECT_EQ(maxSubKey, 6u);
  EXPECT_EQ(values, 2u);
  EXPECT_EQ(maxValueName, 7u);
  EXPECT_EQ(maxValueBytes, 22u);
}

}  // namespace
