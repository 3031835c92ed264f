// HKEY_LOCAL_MACHINE of the simulated machine: keys with exact value types
// and byte sizes, the 32-bit view, and keys that stay valid after deletion.
#include <algorithm>

#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/text.h"

namespace sim {

namespace {

// Subkeys are sorted by CompareNames (see AddChild), so a search halves.
Registry::Key* ChildNamed(Registry::Key* key, std::u16string_view name) {
  // lower_bound finds the first child not less than the name; that child is the wanted one only if
  // it also compares equal, which is tested below. The search relies on the same CompareNames
  // order that AddChild inserts by.
  auto position = std::lower_bound(
      key->subkeys.begin(), key->subkeys.end(), name,
      [](const std::unique_ptr<Registry::Key>& child, std::u16string_view wanted) {
        return CompareNames(child->name, wanted) < 0;
      });
  if (position == key->subkeys.end() || CompareNames((*position)->name, name) != 0) return nullptr;
  return position->get();
}

// Subkeys are kept in the order the registry enumerates them: by name,
// without regard to letter case.
Registry::Key* AddChild(Registry::Key* key, std::u16string_view name) {
  // The caller must have made sure that no child has this name, as CreateFrom does; nothing here
  // refuses a duplicate. The key is held by a unique_ptr, so pointers to it stay valid when later
  // insertions shift the list.
  auto child = std::make_unique<Registry::Key>();
  child->name = std::u16string(name);
  child->parent = key;
  auto position = std::upper_bound(key->subkeys.begin(), key->subkeys.end(), name,
                                   [](std::u16string_view wanted, const std::unique_ptr<Registry::Key>& k) {
                                     return CompareNames(wanted, k->name) < 0;
                                   });
  return key->subkeys.insert(position, std::move(child))->get();
}

// Marks the whole subtree, so a caller still holding a subkey of a deleted key finds it deleted
// too.
void MarkDeleted(Registry::Key* key) {
  key->deleted = true;
  for (auto& child : key->subkeys) MarkDeleted(child.get());
}

constexpr char16_t kSoftware[] = u"SOFTWARE";
constexpr char16_t kWow64Node[] = u"WOW6432Node";

}  // namespace

Registry::Registry() : root_(std::make_unique<Key>()) {}

// Turns a path as a 32-bit program names it into the real one: SOFTWARE\Vendor becomes
// SOFTWARE\WOW6432Node\Vendor, while SYSTEM\Setup stays as it is. Find and Create do no mapping,
// so a path has to be mapped before it reaches them.
std::u16string Registry::MapView(std::u16string_view path, View view) {
  if (view == View::Native64) return std::u16string(path);
  std::vector<std::u16string_view> parts = SplitPath(path);
  if (parts.empty() || !NamesEqual(parts[0], kSoftware)) return std::u16string(path);
  // A path that already names the 32-bit node is left alone, so mapping twice does not nest the
  // node.
  if (parts.size() >= 2 && NamesEqual(parts[1], kWow64Node)) return std::u16string(path);
  std::u16string mapped(parts[0]);
  mapped += u"\\";
  mapped += kWow64Node;
  for (size_t i = 1; i < parts.size(); ++i) {
    mapped += u"\\";
    mapped += parts[i];
  }
  return mapped;
}

Registry::Key* Registry::Find(std::u16string_view path) { return FindFrom(root_.get(), path); }

Registry::Key* Registry::FindFrom(Key* base, std::u16string_view relative) {
  // A deleted base is refused here and in CreateFrom, so a kept pointer to a deleted key can
  // neither open nor create anything below it.
  if (base == nullptr || base->deleted) return nullptr;
  Key* key = base;
  for (std::u16string_view part : SplitPath(relative)) {
    key = ChildNamed(key, part);
    if (key == nullptr) return nullptr;
  }
  return key;
}

Registry::Key* Registry::Create(std::u16string_view path) { return CreateFrom(root_.get(), path, nullptr); }

Registry::Key* Registry::CreateFrom(Key* base, std::u16string_view relative, bool* created) {
  if (created != nullptr) *created = false;
  if (base == nullptr || base->deleted) return nullptr;
  Key* key = base;
  for (std::u16string_view part : SplitPath(relative)) {
    Key* child = ChildNamed(key, part);
    if (child == nullptr) {
      child = AddChild(key, part);
      // Set when at least one part of the path was new, not only the last one. Creating A\B\C
      // where A exists adds B and C and reports true once.
      if (created != nullptr) *created = true;
    }
    key = child;
  }
  return key;
}

bool Registry::DeleteKey(std::u16string_view path) { return DeleteKey(Find(path)); }

bool Registry::DeleteKey(Key* key) {
  // The root is refused, so a creation that starts from it always has a live base. A key that went
  // with its parent is already marked and gives false as well.
  if (key == nullptr || key == root_.get() || key->deleted || key->parent == nullptr) return false;
  MarkDeleted(key);
  auto& siblings = key->parent->subkeys;
  for (auto it = siblings.begin(); it != siblings.end(); ++it) {
    if (it->get() == key) {
      // Ownership moves to deletedKeys_ instead of ending, so pointers held to the key or its
      // subkeys stay valid. The parent no longer lists it, and the same name can be created anew
      // as a separate key.
      deletedKeys_.push_back(std::move(*it));
      siblings.erase(it);
      break;
    }
  }
  return true;
}

// Walks up to the root, whose own name is left out, and joins the names in reverse. The parent
// link survives deletion, so a deleted key still gives its old path.
std::u16string Registry::PathOf(const Key* key) {
  std::vector<const std::u16string*> names;
  for (const Key* k = key; k != nullptr && k->parent != nullptr; k = k->parent) names.push_back(&k->name);
  std::u16string path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!path.empty()) path += u"\\";
    path += **it;
  }
  return path;
}

// Accepts a null key, so GetValue can pass on the result of a failed Find directly.
Registry::Value* Registry::FindValue(Key* key, std::u16string_view name) {
  if (key == nullptr) return nullptr;
  for (Value& value : key->values) {
    if (NamesEqual(value.name, name)) return &value;
  }
  return nullptr;
}

void Registry::SetValue(std::u16string_view path, std::u16string_view name, uint32_t type, std::vector<uint8_t> data) {
  // Missing keys on the path are created. The result is used without a null test because the root,
  // where Create starts, cannot be deleted.
  Key* key = Create(path);
  if (Value* value = FindValue(key, name)) {
    value->type = type;
    // Replaces type and data together and keeps the value's place in the list and the spelling of
    // its name.
    value->data = std::move(data);
    return;
  }
  key->values.push_back(Value{std::u16string(name), type, std::move(data)});
}

void Registry::SetString(std::u16string_view path, std::u16string_view name, std::u16string_view text) {
  SetValue(path, name, os::REG_SZ, Utf16Bytes(text, true));
}

void Registry::SetMultiString(std::u16string_view path, std::u16string_view name,
                              const std::vector<std::u16string>& items) {
  // Each string carries its own terminator and one more ends the list: "a" and "b" take 4 bytes
  // each plus 2, so 10 in all. An empty list is the 2 closing bytes.
  std::vector<uint8_t> data;
  for (const std::u16string& item : items) {
    std::vector<uint8_t> bytes = Utf16Bytes(item, true);
    data.insert(data.end(), bytes.begin(), bytes.end());
  }
  data.push_back(0);
  data.push_back(0);
  SetValue(path, name, os::REG_MULTI_SZ, std::move(data));
}

void Registry::SetDword(std::u16string_view path, std::u16string_view name, uint32_t value) {
  // Stored low byte first: 0x12345678 becomes 78 56 34 12.
  SetValue(path, name, os::REG_DWORD,
           {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)});
}

const Registry::Value* Registry::GetValue(std::u16string_view path, std::u16string_view name) {
  return FindValue(Find(path), name);
}

bool Registry::DeleteValue(std::u16string_view path, std::u16string_view name) {
  Key* key = Find(path);
  if (key == nullptr) return false;
  for (auto it = key->values.begin(); it != key->values.end(); ++it) {
    if (NamesEqual(it->name, name)) {
      key->values.erase(it);
      return true;
    }
  }
  return false;
}

void Registry::Apply(const RegistryEntry& entry) {
  // An entry marked keyOnly makes its key exist without giving it a value.
  if (entry.keyOnly) {
    Create(entry.path);
  } else {
    SetValue(entry.path, entry.name, entry.type, entry.data);
  }
}

}  // namespace sim
