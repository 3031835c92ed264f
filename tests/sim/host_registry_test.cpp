// Registry behaviour of the simulated machine beyond the conformance suite:
// the 8-bit functions, the trace of changes, root keys, access rights, views
// kept by handles and the registry model itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/scenario.h"

namespace {

// Output buffers are filled with this byte first. A byte that still reads 0xCD after a call was
// not written by it, so a copy that runs too far shows up in the comparison.
constexpr os::BYTE kSentinelByte = 0xCD;
// The path starts below HKEY_LOCAL_MACHINE and names no root, so the same constant serves the os::
// calls and the registry model.
constexpr char16_t kBase[] = u"SOFTWARE\\HostTest";

// Lays out each UTF-16 unit with its low byte first, as registry string data is stored: u"ab"
// gives 61 00 62 00, and a terminated string gets two more zero bytes. The unterminated form lets
// a test store a REG_SZ whose data lacks its final zero.
std::vector<os::BYTE> Utf16Bytes(std::u16string_view text, bool terminated) {
  std::vector<os::BYTE> bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<os::BYTE>(unit));
    bytes.push_back(static_cast<os::BYTE>(unit >> 8));
  }
  if (terminated) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

// Gives a test a newly installed machine with key_ open on kBase. Tests usually change the
// registry on one side, through Registry() or the os:: calls, and check the result on the other. A
// test has to close the handles it opens, because TearDown counts what is left.
class HostRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    // The machine has to be installed before the first os:: call, since those calls act on it.
    machine_ = &sim::InstallMachine(sim::EmptyScenario());
    ASSERT_EQ(
        os::RegCreateKeyExW(os::HKEY_LOCAL_MACHINE, kBase, 0, nullptr, 0, os::KEY_ALL_ACCESS, nullptr, &key_, nullptr),
        os::ERROR_SUCCESS);
  }
  void TearDown() override {
    // key_ has to be closed before the count, or the count would be 1.
    os::RegCloseKey(key_);
    EXPECT_EQ(machine_->OpenHandleCount(), 0u);
  }
  // Reaches the model directly, without a handle, so the access rights of a handle do not apply.
  sim::Registry& Registry() { return machine_->Registry(); }

  sim::Machine* machine_ = nullptr;
  os::HKEY key_ = nullptr;
};

TEST_F(HostRegistry, AnsiQueriesConvertStringsAndCountEightBitBytes) {
  Registry().SetString(kBase, u"Name", u"Ethernet \u00e9\u0141");
  Registry().SetValue(kBase, u"Raw", os::REG_SZ, Utf16Bytes(u"ab", false));
  Registry().SetDword(kBase, u"Number", 0x01020304);

  os::DWORD type = 0;
  os::DWORD size = 0;
  // With no data buffer the call reports just type and size. The lower-case name also shows that
  // value names match whatever their letter case.
  ASSERT_EQ(os::RegQueryValueExA(key_, "name", nullptr, &type, nullptr, &size), os::ERROR_SUCCESS);
  EXPECT_EQ(type, os::REG_SZ);
  EXPECT_EQ(size, 12u);  // 11 characters and the terminator
  std::vector<os::BYTE> text(16, kSentinelByte);
  // 11 bytes hold the characters but not the terminator. The call has to refuse and put the size
  // needed, 12, in place of the 11.
  size = 11;
  EXPECT_EQ(os::RegQueryValueExA(key_, "Name", nullptr, &type, text.data(), &size), os::ERROR_MORE_DATA);
  EXPECT_EQ(size, 12u);
  // size is both input and output. It is set to the full 16 so that the 12 checked below is this
  // call's answer and not left over from the last one.
  size = static_cast<os::DWORD>(text.size());
  ASSERT_EQ(os::RegQueryValueExA(key_, "Name", nullptr, &type, text.data(), &size), os::ERROR_SUCCESS);
  EXPECT_EQ(size, 12u);
  // Latin-1 keeps é; a character without an 8-bit form becomes '?'.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text.data()), 12), std::string("Ethernet \xe9?\0", 12));
  EXPECT_EQ(text[12], kSentinelByte);

  // Stored without terminator: two bytes, and a terminator where there is room.
  std::vector<os::BYTE> raw(4, kSentinelByte);
  size = 4;
  ASSERT_EQ(os::RegQueryValueExA(key_, "Raw", nullptr, &type, raw.data(), &size), os::ERROR_SUCCESS);
  // The size counts the two stored characters and leaves out the zero that was added. The sentinel
  // in raw[3] shows that exactly one zero was added.
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(raw, (std::vector<os::BYTE>{'a', 'b', 0, kSentinelByte}));

  std::vector<os::BYTE> number(4);
  size = 4;
  ASSERT_EQ(os::RegQueryValueExA(key_, "Number", nullptr, &type, number.data(), &size), os::ERROR_SUCCESS);
  // Numbers are not converted by the 8-bit call: 0x01020304 comes back as its four stored bytes,
  // lowest first.
  EXPECT_EQ(number, (std::vector<os::BYTE>{4, 3, 2, 1}));
}

// The counterpart of the 8-bit query above: the wide query returns the stored bytes as they are
// and adds no terminator, even with room for one. A caller can therefore not count on a zero at
// the end of a REG_SZ.
TEST_F(HostRegistry, WideQueriesNeverWritePastTheValue) {
  Registry().SetValue(kBase, u"Raw", os::REG_SZ, Utf16Bytes(u"ab", false));
  std::vector<os::BYTE> data(8, kSentinelByte);
  os::DWORD size = 8;
  ASSERT_EQ(os::RegQueryValueExW(key_, u"Raw", nullptr, nullptr, data.data(), &size), os::ERROR_SUCCESS);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(data, (std::vector<os::BYTE>{'a', 0, 'b', 0, kSentinelByte, kSentinelByte, kSentinelByte, kSentinelByte}));
  // One byte less than the 4 stored. The refused call must leave the buffer untouched, not fill it
  // with the part that fits.
  size = 3;
  std::fill(data.begin(), data.end(), kSentinelByte);
  EXPECT_EQ(os::RegQueryValueExW(key_, u"Raw", nullptr, nullptr, data.data(), &size), os::ERROR_MORE_DATA);
  EXPECT_EQ(data, std::vector<os::BYTE>(8, kSentinelByte));
}

TEST_F(HostRegistry, AnsiOpenFindsTheSameKey) {
  // Creates the missing key Sub on the way to the value.
  Registry().SetDword(u"SOFTWARE\\HostTest\\Sub", u"X", 1);
  os::HKEY sub = nullptr;
  ASSERT_EQ(os::RegOpenKeyExA(os::HKEY_LOCAL_MACHINE, "software\\hosttest\\SUB", 0, os::KEY_READ, &sub),
            os::ERROR_SUCCESS);
  os::DWORD values = 0;
  ASSERT_EQ(os::RegQueryInfoKeyW(sub, nullptr, nullptr, &values, nullptr, nullptr), os::ERROR_SUCCESS);
  // kBase has no values and Sub has one, so the count shows which key the handle stands for.
  EXPECT_EQ(values, 1u);
  os::RegCloseKey(sub);
}

TEST_F(HostRegistry, ChangesAreTraced) {
  // Three characters and the terminator make 8 bytes. The trace must hold them exactly as they
  // were passed.
  const std::vector<os::BYTE> data = Utf16Bytes(u"Win", true);
  ASSERT_EQ(os::RegSetValueExW(key_, u"OSVERSION", 0, os::REG_SZ, data.data(), static_cast<os::DWORD>(data.size())),
            os::ERROR_SUCCESS);
  os::HKEY child = nullptr;
  os::DWORD disposition = 0;
  ASSERT_EQ(os::RegCreateKeyExW(key_, u"Child", 0, nullptr, 0, os::KEY_ALL_ACCESS, nullptr, &child, &disposition),
            os::ERROR_SUCCESS);
  os::RegCloseKey(child);
  // Both deletions spell the name in another letter case than the creation did, so the trace can
  // match below only by using the stored name.
  ASSERT_EQ(os::RegDeleteValueW(key_, u"osversion"), os::ERROR_SUCCESS);
  ASSERT_EQ(os::RegDeleteKeyExW(key_, u"child", 0, 0), os::ERROR_SUCCESS);

  auto writes = machine_->Trace().OfKind("registry_write");
  // Creating and deleting are traced under kinds of their own, so the single RegSetValueExW is the
  // one write.
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].text, "SOFTWARE\\HostTest\\OSVERSION");
  EXPECT_EQ(writes[0].code, os::REG_SZ);
  EXPECT_EQ(writes[0].input, data);
  auto created = machine_->Trace().OfKind("registry_create_key");
  ASSERT_EQ(created.size(), 2u);  // the fixture's key, then Child
  EXPECT_EQ(created[1].text, "SOFTWARE\\HostTest\\Child");
  auto deletes = machine_->Trace().OfKind("registry_delete");
  ASSERT_EQ(deletes.size(), 2u);
  EXPECT_EQ(deletes[0].text, "SOFTWARE\\HostTest\\OSVERSION");  // as stored
  EXPECT_EQ(deletes[1].text, "SOFTWARE\\HostTest\\Child");
}

TEST_F(HostRegistry, RootKeysAndUnknownHandles) {
  os::HKEY key = nullptr;
  // HKLM takes no new keys of its own, and its subtrees cannot be deleted.
  EXPECT_EQ(
      os::RegCreateKeyExW(os::HKEY_LOCAL_MACHINE, u"NewTop", 0, nullptr, 0, os::KEY_ALL_ACCESS, nullptr, &key, nullptr),
      os::ERROR_ACCESS_DENIED);
  // The model can add a top-level key where the os:: call may not. The key is empty, so the
  // refusal below cannot come from subkeys it still holds.
  Registry().Create(u"EMPTYTOP");
  EXPECT_EQ(os::RegDeleteKeyExW(os::HKEY_LOCAL_MACHINE, u"EMPTYTOP", 0, 0), os::ERROR_ACCESS_DENIED);
  // Other roots are empty here.
  const os::HKEY currentUser = reinterpret_cast<os::HKEY>(static_cast<uintptr_t>(static_cast<intptr_t>(INT32_MIN + 1)));
  // The handle is 0x80000001 sign-extended to the width of a pointer. It is accepted as a root, so
  // the answer is a missing key and not an invalid handle.
  EXPECT_EQ(os::RegOpenKeyExW(currentUser, u"Software", 0, os::KEY_READ, &key), os::ERROR_FILE_NOT_FOUND);
  // Roots are not counted as open handles: closing them succeeds, and TearDown still finds a count
  // of 0.
  EXPECT_EQ(os::RegCloseKey(currentUser), os::ERROR_SUCCESS);
  EXPECT_EQ(os::RegCloseKey(os::HKEY_LOCAL_MACHINE), os::ERROR_SUCCESS);
  // Neither a root nor a handle that an open call returned.
  const os::HKEY bogus = reinterpret_cast<os::HKEY>(uintptr_t{0x1234});
  EXPECT_EQ(os::RegOpenKeyExW(bogus, u"x", 0, os::KEY_READ, &key), static_cast<os::LSTATUS>(os::ERROR_INVALID_HANDLE));
  EXPECT_EQ(os::RegCloseKey(bogus), static_cast<os::LSTATUS>(os::ERROR_INVALID_HANDLE));
}

TEST_F(HostRegistry, HandlesGrantOnlyTheRightsAskedFor) {
  Registry().SetDword(kBase, u"Value", 1);
  Registry().Create(u"SOFTWARE\\HostTest\\Sub");
  // One access mask and the three operations it should allow on the handle opened with it.
  struct Case {
    const char* what;
    os::DWORD access;
    bool query, set, enumerate;
  };
  const Case cases[] = {
      {"KEY_READ", os::KEY_READ, true, false, true},
      {"KEY_WRITE", os::KEY_WRITE, false, true, false},
      {"KEY_QUERY_VALUE", os::KEY_QUERY_VALUE, true, false, false},
      {"GENERIC_READ", os::GENERIC_READ, true, false, true},
      {"KEY_ALL_ACCESS", os::KEY_ALL_ACCESS, true, true, true},
      {"nothing", 0, false, false, false},
  };
  // Turns a table flag into the status to expect: the success code if the right was granted,
  // otherwise ERROR_ACCESS_DENIED.
  auto expected = [](bool allowed, os::LSTATUS success) { return allowed ? success : os::ERROR_ACCESS_DENIED; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    os::HKEY key = nullptr;
    // The open succeeds for every mask in the table, even 0. Missing rights show only when the
    // handle is used.
    ASSERT_EQ(os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, kBase, 0, c.access, &key), os::ERROR_SUCCESS);
    os::DWORD size = 0;
    // With no data buffer a size of 0 is no error, so the result depends on the query right alone.
    EXPECT_EQ(os::RegQueryValueExW(key, u"Value", nullptr, nullptr, nullptr, &size),
              expected(c.query, os::ERROR_SUCCESS));
    os::BYTE data[4] = {2, 0, 0, 0};
    // Where this is allowed the value changes from 1 to 2. Later rows are not affected, because
    // the query above never looks at the data.
    EXPECT_EQ(os::RegSetValueExW(key, u"Value", 0, os::REG_DWORD, data, 4), expected(c.set, os::ERROR_SUCCESS));
    os::WCHAR name[16];
    os::DWORD chars = 16;
    EXPECT_EQ(os::RegEnumKeyExW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr),
              expected(c.enumerate, os::ERROR_SUCCESS));
    // Opening and creating below a handle are checked against the keys, not
    // the handle: even a handle without rights reaches its subkeys.
    os::HKEY child = nullptr;
    ASSERT_EQ(os::RegCreateKeyExW(key, u"New", 0, nullptr, 0, os::KEY_READ, nullptr, &child, nullptr),
              os::ERROR_SUCCESS);
    os::RegCloseKey(child);
    ASSERT_EQ(os::RegOpenKeyExW(key, u"Sub", 0, os::KEY_ALL_ACCESS, &child), os::ERROR_SUCCESS);
    os::RegCloseKey(child);
    // Removes New through the model, which needs no rights, so that the next row starts with Sub
    // as the one subkey and creates New afresh.
    ASSERT_TRUE(Registry().DeleteKey(u"SOFTWARE\\HostTest\\New"));
    os::RegCloseKey(key);
  }
}

TEST_F(HostRegistry, AHandleKeepsItsViewForRelativeOpens) {
  // The same path holds a different number in each tree, so the value read at the end tells which
  // tree answered.
  Registry().SetDword(u"SOFTWARE\\WOW6432Node\\Norvane\\Settings", u"Where", 32);
  Registry().SetDword(u"SOFTWARE\\Norvane\\Settings", u"Where", 64);
  // The view flags for the two opens and the number expected in Where. In the first row the parent
  // opens as SOFTWARE\WOW6432Node\Norvane. Settings is then looked up below that key without a
  // flag of its own, so the value read is 32.
  struct Case {
    os::DWORD parentView, childView;
    uint8_t where;
  };
  const Case cases[] = {
      {os::KEY_WOW64_32KEY, 0, 32},
      {os::KEY_WOW64_64KEY, 0, 64},
      {0, 0, 64},
      {0, os::KEY_WOW64_32KEY, 64},  // below SOFTWARE the parent's tree decides
  };
  for (const Case& c : cases) {
    // The factor 16 keeps the two flags apart, so a 32-bit parent and a 32-bit child print
    // different numbers.
    SCOPED_TRACE(c.parentView * 16 + c.childView);
    os::HKEY software = nullptr;
    ASSERT_EQ(
        os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Norvane", 0, os::KEY_READ | c.parentView, &software),
        os::ERROR_SUCCESS);
    os::HKEY settings = nullptr;
    // The trailing backslash is part of the test: it must not stop the key from being found.
    ASSERT_EQ(os::RegOpenKeyExW(software, u"Settings\\", 0, os::KEY_READ | c.childView, &settings), os::ERROR_SUCCESS);
    os::BYTE data[4] = {};
    os::DWORD size = 4;
    ASSERT_EQ(os::RegQueryValueExW(settings, u"Where", nullptr, nullptr, data, &size), os::ERROR_SUCCESS);
    // The lowest byte comes first, and both 32 and 64 fit in it.
    EXPECT_EQ(data[0], c.where);
    os::RegCloseKey(settings);
    os::RegCloseKey(software);
  }
}

TEST_F(HostRegistry, HandlesOnADeletedKeyAnswerKeyDeleted) {
  os::HKEY doomed = nullptr;
  ASSERT_EQ(os::RegCreateKeyExW(key_, u"Doomed", 0, nullptr, 0, os::KEY_ALL_ACCESS, nullptr, &doomed, nullptr),
            os::ERROR_SUCCESS);
  // Deletes the key behind the handle's back. The handle stays open, and the calls below must
  // report the deletion, not an invalid handle.
  ASSERT_TRUE(Registry().DeleteKey(u"SOFTWARE\\HostTest\\Doomed"));
  os::BYTE data[4] = {1, 0, 0, 0};
  os::WCHAR name[8];
  os::DWORD chars = 8;
  os::HKEY child = nullptr;
  EXPECT_EQ(os::RegSetValueExW(doomed, u"X", 0, os::REG_DWORD, data, 4), os::ERROR_KEY_DELETED);
  EXPECT_EQ(os::RegEnumValueW(doomed, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), os::ERROR_KEY_DELETED);
  // An empty subkey name means the handle's own key, and that fails in the same way.
  EXPECT_EQ(os::RegOpenKeyExW(doomed, u"", 0, os::KEY_READ, &child), os::ERROR_KEY_DELETED);
  EXPECT_EQ(os::RegCreateKeyExW(doomed, u"Sub", 0, nullptr, 0, os::KEY_ALL_ACCESS, nullptr, &child, nullptr),
            os::ERROR_KEY_DELETED);
  // A key made again under the same name is a new key.
  Registry().SetDword(u"SOFTWARE\\HostTest\\Doomed", u"Y", 1);
  // The handle is bound to the key it was opened on and not to the path, so it does not pick up
  // the new key.
  EXPECT_EQ(os::RegQueryInfoKeyW(doomed, nullptr, nullptr, nullptr, nullptr, nullptr), os::ERROR_KEY_DELETED);
  // Closing still works on a deleted key and has to, since the handle counts as open until then.
  EXPECT_EQ(os::RegCloseKey(doomed), os::ERROR_SUCCESS);
}

TEST_F(HostRegistry, EnumerationReportsNamesLengthsAndData) {
  Registry().SetString(kBase, u"Text", u"hello");
  os::WCHAR name[16];
  os::DWORD chars = 16;
  os::DWORD type = 0;
  std::vector<os::BYTE> data(20, kSentinelByte);
  os::DWORD size = 4;
  // Too small for the data: the name is given, the size needed too.
  EXPECT_EQ(os::RegEnumValueW(key_, 0, name, &chars, nullptr, &type, data.data(), &size), os::ERROR_MORE_DATA);
  // "hello" and its terminator are 6 units of 2 bytes each.
  EXPECT_EQ(size, 12u);
  size = static_cast<os::DWORD>(data.size());
  // chars is input and output like size. Left at 4, the length of "Text", it would have no room
  // for the terminator.
  chars = 16;
  ASSERT_EQ(os::RegEnumValueW(key_, 0, name, &chars, nullptr, &type, data.data(), &size), os::ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, chars), u"Text");
  EXPECT_EQ(type, os::REG_SZ);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(std::vector<os::BYTE>(data.begin(), data.begin() + 12), Utf16Bytes(u"hello", true));
  EXPECT_EQ(data[12], kSentinelByte);

  Registry().Create(u"SOFTWARE\\HostTest\\Key");
  // Filled with letters so that the zero found in className[0] must come from the call. The class
  // is empty, and its length is reported as 0.
  os::WCHAR className[4] = {u'x', u'x', u'x', u'x'};
  os::DWORD classChars = 4;
  os::FILETIME written{};
  chars = 16;
  ASSERT_EQ(os::RegEnumKeyExW(key_, 0, name, &chars, nullptr, className, &classChars, &written), os::ERROR_SUCCESS);
  EXPECT_EQ(className[0], 0);
  EXPECT_EQ(classChars, 0u);
  // written started as zero, so a value here shows that the call filled in a time.
  EXPECT_NE(written.dwHighDateTime, 0u);
}

TEST(RegistryModel, SubkeysKeepNameOrderAndViewsMapSoftware) {
  sim::Registry registry;
  // Created out of order and in mixed case. Sorting by plain code units would give B2, C, a, b;
  // the expected a, b, B2, C needs a comparison that ignores case.
  for (const char16_t* name : {u"b", u"C", u"a", u"B2"}) registry.Create(u"SOFTWARE\\X\\" + std::u16string(name));
  std::vector<std::u16string> names;
  for (const auto& child : registry.Find(u"software\\x")->subkeys) names.push_back(child->name);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"a", u"b", u"B2", u"C"}));

  using View = sim::Registry::View;
  // A path, the view it is seen through and the path it stands for. The 32-bit view puts
  // WOW6432Node after SOFTWARE and keeps the caller's spelling of the rest. A path that already
  // contains it is not mapped twice, and paths outside SOFTWARE stay as they are.
  struct Case {
    const char16_t* path;
    View view;
    const char16_t* mapped;
  };
  const Case cases[] = {
      {u"SOFTWARE\\Norvane", View::Wow32, u"SOFTWARE\\WOW6432Node\\Norvane"},
      {u"software\\norvane\\x", View::Wow32, u"software\\WOW6432Node\\norvane\\x"},
      {u"SOFTWARE", View::Wow32, u"SOFTWARE\\WOW6432Node"},
      {u"SOFTWARE\\WOW6432Node\\Norvane", View::Wow32, u"SOFTWARE\\WOW6432Node\\Norvane"},
      {u"SYSTEM\\CurrentControlSet", View::Wow32, u"SYSTEM\\CurrentControlSet"},
      {u"SOFTWARE\\Norvane", View::Native64, u"SOFTWARE\\Norvane"},
  };
  for (const Case& c : cases) EXPECT_EQ(sim::Registry::MapView(c.path, c.view), c.mapped);
}

TEST(RegistryModel, DeletingAKeyTakesItsSubtree) {
  sim::Registry registry;
  // Creates A, B and C on the way to the value.
  registry.SetDword(u"SOFTWARE\\A\\B\\C", u"V", 1);
  sim::Registry::Key* deep = registry.Find(u"SOFTWARE\\A\\B\\C");
  ASSERT_NE(deep, nullptr);
  EXPECT_TRUE(registry.DeleteKey(u"SOFTWARE\\A"));
  // deep is read after its ancestor was deleted, so a key object has to outlive its removal from
  // the tree. The mark is set on keys deep in the subtree, not just on the key named.
  EXPECT_TRUE(deep->deleted);
  EXPECT_EQ(registry.Find(u"SOFTWARE\\A"), nullptr);
  EXPECT_NE(registry.Find(u"SOFTWARE"), nullptr);
  // A path that is no longer there and an empty path are both answered with false.
  EXPECT_FALSE(registry.DeleteKey(u"SOFTWARE\\A"));
  EXPECT_FALSE(registry.DeleteKey(u""));
  // Names keep the letter case they were created with.
  EXPECT_EQ(sim::Registry::PathOf(registry.Create(u"software\\Mixed\\Case")), u"SOFTWARE\\Mixed\\Case");
  // Mixed already exists as the parent of Case, so Create returns that key with its first spelling
  // and adds no second one.
  EXPECT_EQ(sim::Registry::PathOf(registry.Create(u"SOFTWARE\\MIXED")), u"SOFTWARE\\Mixed");
}

}  // namespace
