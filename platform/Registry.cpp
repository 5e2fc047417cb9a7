// The in-memory registry store, the current-store switch and the TRegistry accessor.
#include "Registry.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Exceptions.h"
#include "WinPath.h"
#include "WinePrefix.h"

namespace setup {

// Keeps registry keys and values in memory, picks the store in force, and reads strings through an
// accessor that holds one open key. Both maps of the memory store are keyed by normalised names,
// so each path or value name has to be compacted and upper-cased before a lookup. A handle stands
// for a path, not for a key object, and is resolved again at each query. Reading a string takes
// two queries, size first and then data, and the value may change between them.
RegistryStore::~RegistryStore() = default;

// ---- MemoryRegistry --------------------------------------------------------------------------

std::string CompactKeyPath(std::string_view path) {
    std::string out;
    std::size_t start = 0;
    // `<=` lets the scan step onto the end of the path, where an empty last component is dropped
    // like any other. For "A\\B\" the components are "A", "", "B" and "", which gives "A\B"; ""
    // and "\" both give "", the root.
    while (start <= path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        if (end > start) {
            if (!out.empty()) {
                out += '\\';
            }
            out += path.substr(start, end - start);
        }
        start = end + 1;
    }
    return out;
}

std::string MemoryRegistry::Normalise(const std::string& path) {
    return UpperCase(CompactKeyPath(path));
}

std::optional<std::string> MemoryRegistry::PathOf(RegKey key) const {
    const auto it = handles_.find(key);
    if (it == handles_.end()) {
        return std::nullopt;
    }
    return it->second;
}

const MemoryRegistry::Value* MemoryRegistry::Find(const std::string& normalisedPath,
                                                  const std::string& name) const {
    const auto key = keys_.find(normalisedPath);
    if (key == keys_.end()) {
        return nullptr;
    }
    const auto value = key->second.values.find(UpperCase(name));
    return value == key->second.values.end() ? nullptr : &value->second;
}

RegKey MemoryRegistry::OpenKey(const std::string& path, bool canCreate, std::uint32_t access) {
    const std::string normal = Normalise(path);
    // A refused open returns before the counter and the recorded access change, so those two
    // reflect successful opens only.
    if (keys_.count(normal) == 0) {
        if (!canCreate) {
            return 0;
        }
        CreateKey(normal);
    }
    // Every open gets a new number, even for a key that is open already, so closing one handle
    // leaves the others valid. Counting starts at 1 because 0 means no key.
    const RegKey handle = nextHandle_++;
    handles_[handle] = normal;
    ++openCount_;
    lastAccess_ = access;
    return handle;
}

void MemoryRegistry::CloseKey(RegKey key) {
    handles_.erase(key);
}

std::optional<RegistryStore::ValueInfo> MemoryRegistry::QueryValueInfo(RegKey key,
                                                                       const std::string& name) {
    const auto path = PathOf(key);
    const Value* value = path ? Find(*path, name) : nullptr;
    if (!value) {
        return std::nullopt;
    }
    // Copied before the action runs: the action may delete the value, and `value` would then point
    // at freed memory.
    const ValueInfo info{value->type, static_cast<std::uint32_t>(value->data.size())};
    if (afterInfoQuery_) {
        // Taken out first: the action may install the next one.
        auto action = std::exchange(afterInfoQuery_, nullptr);
        action();
    }
    return info;
}

bool MemoryRegistry::QueryValueData(RegKey key, const std::string& name, RegDataType& type,
                                    std::uint8_t* buffer, std::uint32_t& size) {
    const auto path = PathOf(key);
    const Value* value = path ? Find(*path, name) : nullptr;
    // A value larger than the buffer fails as a whole; `type`, `size` and the buffer stay as they
    // were.
    if (!value || value->data.size() > size) {
        return false;
    }
    type = value->type;
    size = static_cast<std::uint32_t>(value->data.size());
    // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (size > 0) {
        std::memcpy(buffer, value->data.data(), size);
    }
    return true;
}

void MemoryRegistry::CreateKey(const std::string& path) {
    // Every ancestor of a key exists too.
    const std::string normal = Normalise(path);
    // For "A\B" the first pass finds the backslash at 1 and adds "A"; the second finds none and
    // adds the whole path. An existing key keeps its values, since try_emplace doesn't overwrite.
    for (std::size_t pos = 0; pos != std::string::npos;) {
        pos = normal.find('\\', pos + 1);
        keys_.try_emplace(normal.substr(0, pos));
    }
}

bool MemoryRegistry::KeyExists(const std::string& path) const {
    return keys_.count(Normalise(path)) != 0;
}

void MemoryRegistry::SetValue(const std::string& path, const std::string& name, RegDataType type,
                              std::vector<std::uint8_t> data) {
    CreateKey(path);
    // An earlier value of that name is replaced, type included, whatever the case it was written
    // in.
    keys_[Normalise(path)].values[UpperCase(name)] = Value{type, std::move(data)};
}

void MemoryRegistry::SetString(const std::string& path, const std::string& name,
                               std::string_view text, RegDataType type) {
    std::vector<std::uint8_t> data(text.begin(), text.end());
    data.push_back(0);
    SetValue(path, name, type, std::move(data));
}

void MemoryRegistry::SetDword(const std::string& path, const std::string& name,
                              std::uint32_t value) {
    // Lowest byte first: 0x12345678 is stored as 78 56 34 12.
    SetValue(path, name, REG_DWORD,
             {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
              static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)});
}

void MemoryRegistry::DeleteValue(const std::string& path, const std::string& name) {
    const auto key = keys_.find(Normalise(path));
    if (key != keys_.end()) {
        key->second.values.erase(UpperCase(name));
    }
}

void MemoryRegistry::OnNextInfoQuery(std::function<void()> action) {
    afterInfoQuery_ = std::move(action);
}

void MemoryRegistry::VanishAfterInfoQuery(const std::string& path, const std::string& name) {
    // Path and name are captured by copy because the action runs later, when the caller's strings
    // may be gone.
    OnNextInfoQuery([this, path, name] { DeleteValue(path, name); });
}

std::shared_ptr<MemoryRegistry> MakeMemoryRegistry() {
    return std::make_shared<MemoryRegistry>();
}

// ---- The current store -----------------------------------------------------------------------

namespace {
// Returns the slot by reference so that reading and replacing the store work on the same pointer.
std::shared_ptr<RegistryStore>& CurrentSlot() {
    static std::shared_ptr<RegistryStore> current;
    return current;
}
} // namespace

RegistryStore& CurrentRegistry() {
    auto& slot = CurrentSlot();
    if (!slot) {
        slot = StartupRegistry(); // a Wine prefix's user.reg or the host view
    }
    return *slot;
}

void SetCurrentRegistry(std::shared_ptr<RegistryStore> store) {
    // The previous store is destroyed here if nobody else shares it, so no accessor may still
    // refer to it. A null pointer makes the next CurrentRegistry call build a store again.
    CurrentSlot() = std::move(store);
}

// ---- TRegistry -------------------------------------------------------------------------------

TRegistry::TRegistry(RegistryStore& store) : store_(store) {}

TRegistry::~TRegistry() {
    CloseKey();
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
    const bool fromRoot = !key.empty() && key[0] == '\\';
    std::string path = fromRoot ? key.substr(1) : key;
    if (!fromRoot && key_ != 0 && !currentPath_.empty()) {
        path = currentPath_ + "\\" + path;
    }
    // The new key is opened before the old one is closed, so a failed open leaves the accessor on
    // its old key and path.
    const RegKey opened = store_.OpenKey(path, canCreate, Access);
    if (opened == 0) {
        return false;
    }
    CloseKey();
    key_ = opened;
    // Must follow CloseKey, which clears the path. With "A" open, the key "B\" is recorded as
    // "A\B".
    currentPath_ = ExcludeTrailingBackslash(path);
    return true;
}

void TRegistry::CloseKey() {
    if (key_ != 0) {
        store_.CloseKey(key_);
        key_ = 0;
    }
    currentPath_.clear();
}

bool TRegistry::ValueExists(const std::string& name) {
    // Goes through the info query, so on a memory store it also uses up an action set with
    // OnNextInfoQuery.
    return key_ != 0 && store_.QueryValueInfo(key_, name).has_value();
}

std::string TRegistry::ReadString(const std::string& name) {
    if (key_ == 0) {
        return std::string();
    }
    const auto info = store_.QueryValueInfo(key_, name);
    // A value without data ends here, before its type is checked, so even a binary one reads as
    // "".
    if (!info || info->size == 0) {
        return std::string();
    }
    std::vector<std::uint8_t> data(info->size);
    std::uint32_t size = info->size;
    RegDataType type = REG_NONE;
    if (!store_.QueryValueData(key_, name, type, data.data(), size)) {
        throw ERegistryException("Failed to get data for '" + name + "'");
    }
    // Tests the type delivered with the data, not the one from the first query, as the value may
    // have been rewritten in between.
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        throw ERegistryException("Invalid data type for '" + name + "'");
    }
    // Only the bytes delivered count: the value may have shrunk between the two queries.
    const auto end = std::find(data.begin(), data.begin() + size, std::uint8_t{0});
    // Without a zero byte the search stops at `size` and all delivered bytes are taken; "Hi"
    // stored with its zero has size 3 and yields two characters.
    return std::string(data.begin(), end);
}

} // namespace setup
