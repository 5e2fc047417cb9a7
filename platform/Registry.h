// The per-user registry (HKEY_CURRENT_USER): the store behind it and the toolkit's accessor.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

enum RegDataType : std::uint32_t {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
};

// Access rights a key is opened with. The stores here grant every request; the memory store
// records it so that tests can see what was asked for.
inline constexpr std::uint32_t KEY_READ = 0x20019;
inline constexpr std::uint32_t KEY_ALL_ACCESS = 0xF003F;

inline constexpr const char* kShellFoldersKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// An open key of a store; 0 is no key.
using RegKey = std::uint32_t;

// HKEY_CURRENT_USER: keys named by backslash-separated paths from the root, values typed.
// Key and value names compare case-insensitively (ASCII letters). Empty path components are
// skipped, so "A\\B" and "A\B\" name the same key; "" is the root itself.
class RegistryStore {
public:
    virtual ~RegistryStore();

    // Opens the key at `path`; with `canCreate` the key and its missing parents are made first.
    // 0 when the key does not exist (and may not be created).
    virtual RegKey OpenKey(const std::string& path, bool canCreate, std::uint32_t access) = 0;
    virtual void CloseKey(RegKey key) = 0;

    struct ValueInfo {
        RegDataType type;
        std::uint32_t size; // bytes of data, a string's terminating zero included
    };
    // First query: type and size of a value; nullopt when the key or the value is missing.
    virtual std::optional<ValueInfo> QueryValueInfo(RegKey key, const std::string& name) = 0;
    // Second query: the value's data into `buffer` (at most `size` bytes); on success `size`
    // holds the bytes delivered and `type` the type. False when the value is gone by now or no
    // longer fits the buffer.
    virtual bool QueryValueData(RegKey key, const std::string& name, RegDataType& type,
                                std::uint8_t* buffer, std::uint32_t& size) = 0;
};

// A key path with its empty components dropped ("A\\B\" reads as "A\B"), as the registry
// itself names keys.
std::string CompactKeyPath(std::string_view path);

// The in-memory store: keys and values as tests (or the host view) set them.
class MemoryRegistry : public RegistryStore {
public:
    RegKey OpenKey(const std::string& path, bool canCreate, std::uint32_t access) override;
    void CloseKey(RegKey key) override;
    std::optional<ValueInfo> QueryValueInfo(RegKey key, const std::string& name) override;
    bool QueryValueData(RegKey key, const std::string& name, RegDataType& type,
                        std::uint8_t* buffer, std::uint32_t& size) override;

    // Creates the key (and its parents) when missing.
    void CreateKey(const std::string& path);
    bool KeyExists(const std::string& path) const;
    // Sets a value of any type with raw data; creates the key when missing.
    void SetValue(const std::string& path, const std::string& name, RegDataType type,
                  std::vector<std::uint8_t> data);
    // A string value as the system stores it: the bytes and one terminating zero.
    void SetString(const std::string& path, const std::string& name, std::string_view text,
                   RegDataType type = REG_SZ);
    void SetDword(const std::string& path, const std::string& name, std::uint32_t value);
    void DeleteValue(const std::string& path, const std::string& name);

    // Runs `action` once, right after the next QueryValueInfo of any value (a value changed
    // between the two queries of a read); VanishAfterInfoQuery deletes the value then.
    void OnNextInfoQuery(std::function<void()> action);
    void VanishAfterInfoQuery(const std::string& path, const std::string& name);

    // What tests look at: keys opened so far, keys open now, the access of the last open.
    int OpenCount() const { return openCount_; }
    int OpenKeys() const { return static_cast<int>(handles_.size()); }
    std::uint32_t LastAccess() const { return lastAccess_; }

protected:
    struct Value {
        RegDataType type;
        std::vector<std::uint8_t> data;
    };
    // The key path behind an open handle, normalised (see Normalise); nullopt for no key.
    std::optional<std::string> PathOf(RegKey key) const;
    // Upper-cased components joined by single backslashes.
    static std::string Normalise(const std::string& path);
    const Value* Find(const std::string& normalisedPath, const std::string& name) const;

private:
    struct Key {
        std::map<std::string, Value> values; // by upper-cased name
    };
    std::map<std::string, Key> keys_{{"", Key{}}}; // by normalised path; the root always exists
    std::map<RegKey, std::string> handles_;
    RegKey nextHandle_ = 1;
    int openCount_ = 0;
    std::uint32_t lastAccess_ = 0;
    std::function<void()> afterInfoQuery_;
};

std::shared_ptr<MemoryRegistry> MakeMemoryRegistry();

// The host view: the Shell Folders key always exists, and its values Desktop, Personal,
// Templates, Programs, "Start Menu", Startup and Fonts are the user's XDG folders as Windows
// paths through the current drive map, worked out at every query. Other keys live in memory for
// the run only (created on request, never persisted).
std::shared_ptr<RegistryStore> MakeHostRegistry();

// The store that TRegistry uses by default: the start-up choice (the Wine prefix's user.reg, else
// the host view) until a test installs another. SetCurrentRegistry(nullptr) brings back a fresh
// store of that choice.
RegistryStore& CurrentRegistry();
void SetCurrentRegistry(std::shared_ptr<RegistryStore> store);

// The toolkit's accessor, rooted at HKEY_CURRENT_USER. It holds at most one open key and closes
// it when it goes. The store must outlive the accessor.
class TRegistry {
public:
    explicit TRegistry(RegistryStore& store = CurrentRegistry());
    ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    // The rights OpenKey asks for; KEY_ALL_ACCESS unless changed.
    std::uint32_t Access = KEY_ALL_ACCESS;

    // A key beginning with '\' is taken from the root, any other from the open key (from the
    // root when none is open). On success the new key replaces the open one.
    bool OpenKey(const std::string& key, bool canCreate);
    void CloseKey();
    bool HasOpenKey() const { return key_ != 0; }
    // Path of the open key from the root, without a leading '\'.
    const std::string& CurrentPath() const { return currentPath_; }

    bool ValueExists(const std::string& name);
    // "" for a missing value or one without data; REG_SZ / REG_EXPAND_SZ data up to the first
    // zero byte, taken as stored (not expanded). ERegistryException "Invalid data type for '%s'"
    // for another type, "Failed to get data for '%s'" when the value vanished (or grew) between
    // the size and the data query.
    std::string ReadString(const std::string& name);

private:
    RegistryStore& store_;
    RegKey key_ = 0;
    std::string currentPath_;
};

} // namespace setup
