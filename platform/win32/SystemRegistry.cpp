// HKEY_CURRENT_USER of the system registry behind the registry-store interface. The system keeps
// strings in UTF-16; the store hands them out in UTF-8 with one terminating zero, as every other
// store does, so that TRegistry reads them alike everywhere.
#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "Wide.h"
#include "platform/Registry.h"

// After our own declarations: the system's headers define REG_SZ, KEY_READ and so on as macros
// with the same values.
#include <windows.h>

namespace setup {

namespace {

class SystemRegistry : public RegistryStore {
public:
    ~SystemRegistry() override {
        for (const auto& [handle, key] : keys_) {
            RegCloseKey(key);
        }
    }

    RegKey OpenKey(const std::string& path, bool canCreate, std::uint32_t access) override {
        const std::wstring name = win32::Wide(CompactKeyPath(path));
        HKEY key = nullptr;
        const LONG result =
            canCreate ? RegCreateKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, nullptr,
                                        REG_OPTION_NON_VOLATILE, access, nullptr, &key, nullptr)
                      : RegOpenKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, access, &key);
        if (result != ERROR_SUCCESS) {
            return 0;
        }
        const RegKey handle = next_++;
        keys_[handle] = key;
        return handle;
    }

    void CloseKey(RegKey key) override {
        const auto it = keys_.find(key);
        if (it != keys_.end()) {
            RegCloseKey(it->second);
            keys_.erase(it);
        }
    }

    std::optional<ValueInfo> QueryValueInfo(RegKey key, const std::string& name) override {
        const auto value = Read(key, name);
        if (!value) {
            return std::nullopt;
        }
        return ValueInfo{value->type, static_cast<std::uint32_t>(value->data.size())};
    }

    bool QueryValueData(RegKey key, const std::string& name, RegDataType& type,
                        std::uint8_t* buffer, std::uint32_t& size) override {
        const auto value = Read(key, name);
        if (!value || value->data.size() > size) {
            return false;
        }
        type = value->type;
        size = static_cast<std::uint32_t>(value->data.size());
        std::copy(value->data.begin(), value->data.end(), buffer);
        return true;
    }

private:
    struct Value {
        RegDataType type;
        std::vector<std::uint8_t> data;
    };

    // One value as the store delivers it: strings as UTF-8 up to their first zero, plus one.
    std::optional<Value> Read(RegKey handle, const std::string& name) const {
        const auto it = keys_.find(handle);
        if (it == keys_.end()) {
            return std::nullopt;
        }
        const std::wstring valueName = win32::Wide(name);
        DWORD type = 0, size = 0;
        std::vector<std::uint8_t> raw;
        LONG result;
        // The value may grow between the size query and the read; ask again then.
        do {
            result =
                RegQueryValueExW(it->second, valueName.c_str(), nullptr, &type, nullptr, &size);
            if (result != ERROR_SUCCESS) {
                return std::nullopt;
            }
            raw.resize(size);
            result = RegQueryValueExW(it->second, valueName.c_str(), nullptr, &type,
                                      raw.empty() ? nullptr : raw.data(), &size);
        } while (result == ERROR_MORE_DATA);
        if (result != ERROR_SUCCESS) {
            return std::nullopt;
        }
        raw.resize(size);
        if (type != REG_SZ && type != REG_EXPAND_SZ) {
            return Value{static_cast<RegDataType>(type), std::move(raw)};
        }
        std::wstring text(raw.size() / 2, L'\0');
        std::copy(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(text.size() * 2),
                  reinterpret_cast<std::uint8_t*>(text.data()));
        text.resize(std::min(text.size(), text.find(L'\0')));
        const std::string utf8 = win32::Narrow(text);
        std::vector<std::uint8_t> data(utf8.begin(), utf8.end());
        data.push_back(0);
        return Value{static_cast<RegDataType>(type), std::move(data)};
    }

    std::map<RegKey, HKEY> keys_;
    RegKey next_ = 1;
};

} // namespace

std::shared_ptr<RegistryStore> MakeHostRegistry() {
    return std::make_shared<SystemRegistry>();
}

} // namespace setup
