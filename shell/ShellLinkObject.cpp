// The .lnk file writer behind the link-object interface, and the factory switch.
#include "ShellLinkObject.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/Cp1252.h"
#include "platform/FileStream.h"
#include "platform/WinePrefix.h"

namespace setup {

namespace {

// ---- The factory -----------------------------------------------------------------------------

class FileLinkFactory : public ShellLinkFactory {
public:
    std::unique_ptr<IShellLinkObject> CreateShellLink() override {
        return std::make_unique<ShellLinkFile>();
    }
};

std::shared_ptr<ShellLinkFactory>& FactorySlot() {
    static std::shared_ptr<ShellLinkFactory> factory;
    return factory;
}

// ---- Little-endian writing -------------------------------------------------------------------

void PutU8(std::vector<std::uint8_t>& out, std::uint8_t v) {
    out.push_back(v);
}
void PutU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    PutU16(out, static_cast<std::uint16_t>(v));
    PutU16(out, static_cast<std::uint16_t>(v >> 16));
}
void PutZeros(std::vector<std::uint8_t>& out, std::size_t n) {
    out.insert(out.end(), n, 0);
}
// Overwrites a dword written earlier (sizes and offsets known only afterwards).
void PatchU32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) {
        out[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
    }
}

// CP1252 bytes to UTF-16 by the fixed table, never by the machine's locale.
std::u16string AnsiToUtf16(std::string_view ansi) {
    return Utf8ToUtf16(Cp1252ToUtf8(ansi));
}

// The save name as UTF-8, or nullopt when Windows would refuse it as a file path: control
// characters, any of <>"|?*, or a ':' anywhere but after a leading drive letter.
std::optional<std::string> WindowsFilePath(const std::u16string& name) {
    if (name.empty()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t c = name[i];
        const bool driveColon = i == 1 && ((name[0] >= u'A' && name[0] <= u'Z') ||
                                           (name[0] >= u'a' && name[0] <= u'z'));
        if (c < 0x20 || c == u'<' || c == u'>' || c == u'"' || c == u'|' || c == u'?' ||
            c == u'*' || (c == u':' && !driveColon)) {
            return std::nullopt;
        }
    }
    return Utf16ToUtf8(name);
}

// The target as the shell stores it in LinkInfo: runs of '\' collapsed to one (a leading "\\"
// of a network path kept), since the shell builds it from a canonical full path.
std::string CanonicalTarget(std::string_view path) {
    std::string out;
    std::size_t i = 0;
    if (path.substr(0, 2) == "\\\\") {
        out = "\\\\";
        i = 2;
    }
    for (; i < path.size(); ++i) {
        if (path[i] == '\\' && !out.empty() && out.back() == '\\') {
            continue;
        }
        out += path[i];
    }
    return out;
}

// A counted UTF-16 string of the string data (the count is 16 bits wide).
void PutCountedString(std::vector<std::uint8_t>& out, std::string_view ansi) {
    std::u16string units = AnsiToUtf16(ansi);
    if (units.size() > 0xFFFF) {
        units.resize(0xFFFF);
    }
    PutU16(out, static_cast<std::uint16_t>(units.size()));
    for (char16_t u : units) {
        PutU16(out, u);
    }
}

void PutLinkInfo(std::vector<std::uint8_t>& out, const std::string& target) {
    const std::string base = CanonicalTarget(target);
    bool highBytes = false;
    for (char c : base) {
        highBytes = highBytes || static_cast<unsigned char>(c) >= 0x80;
    }
    const std::uint32_t headerSize = highBytes ? 0x24 : 0x1C;

    const std::size_t start = out.size();
    PutU32(out, 0);          // total size, patched below
    PutU32(out, headerSize); //
    PutU32(out, 0x1);        // VolumeID and local base path present
    PutU32(out, headerSize); // VolumeID right after the header
    PutU32(out, 0);          // local base path, patched below
    PutU32(out, 0);          // no network part
    PutU32(out, 0);          // common path suffix, patched below
    if (highBytes) {
        PutU32(out, 0); // Unicode local base path, patched below
        PutU32(out, 0); // Unicode common path suffix, patched below
    }
    const auto offset = [&] { return static_cast<std::uint32_t>(out.size() - start); };

    // VolumeID: fixed drive, serial unknown, empty ANSI label.
    PutU32(out, 0x11);
    PutU32(out, 3);
    PutU32(out, 0);
    PutU32(out, 0x10);
    PutU8(out, 0);

    PatchU32(out, start + 0x10, offset());
    out.insert(out.end(), base.begin(), base.end());
    PutU8(out, 0);
    PatchU32(out, start + 0x18, offset());
    PutU8(out, 0);
    if (highBytes) {
        PatchU32(out, start + 0x1C, offset());
        for (char16_t u : AnsiToUtf16(base)) {
            PutU16(out, u);
        }
        PutU16(out, 0);
        PatchU32(out, start + 0x20, offset());
        PutU16(out, 0);
    }
    PatchU32(out, start, offset());
}

// The persist-file facet of a ShellLinkFile.
class LinkFilePersist : public IPersistFileObject {
public:
    explicit LinkFilePersist(const ShellLinkFile& link) : link_(link) {}
    bool Save(const char16_t* name, bool /*remember*/) override {
        if (name == nullptr || !link_.SaveTo(std::u16string(name))) {
            return false;
        }
        // As the shell tells its listeners: inside a Wine prefix, Wine's menu takes the link up.
        AnnounceLinkSaved(Utf16ToUtf8(name));
        return true;
    }

private:
    const ShellLinkFile& link_;
};

} // namespace

ShellLinkFactory& CurrentShellLinkFactory() {
    auto& slot = FactorySlot();
    if (!slot) {
        slot = std::make_shared<FileLinkFactory>();
    }
    return *slot;
}

void SetShellLinkFactory(std::shared_ptr<ShellLinkFactory> factory) {
    FactorySlot() = std::move(factory);
}

// ---- ShellLinkFile ---------------------------------------------------------------------------

namespace {
bool Store(std::string& field, const char* text) {
    if (!text) {
        return false;
    }
    field = text;
    return true;
}
} // namespace

bool ShellLinkFile::SetDescription(const char* text) {
    return Store(description_, text);
}
bool ShellLinkFile::SetPath(const char* path) {
    return Store(path_, path);
}
bool ShellLinkFile::SetWorkingDirectory(const char* dir) {
    return Store(workingDir_, dir);
}
bool ShellLinkFile::SetArguments(const char* args) {
    return Store(arguments_, args);
}
bool ShellLinkFile::SetShowCmd(int showCmd) {
    showCmd_ = showCmd;
    return true;
}
bool ShellLinkFile::SetHotkey(std::uint16_t hotKey) {
    hotKey_ = hotKey;
    return true;
}
bool ShellLinkFile::SetIconLocation(const char* iconPath, int index) {
    if (!Store(iconPath_, iconPath)) {
        return false;
    }
    iconIndex_ = index;
    return true;
}

std::unique_ptr<IPersistFileObject> ShellLinkFile::QueryPersistFile() {
    return std::make_unique<LinkFilePersist>(*this);
}

std::vector<std::uint8_t> ShellLinkFile::Bytes() const {
    std::uint32_t flags = 0x80; // IsUnicode
    flags |= path_.empty() ? 0 : 0x02;
    flags |= description_.empty() ? 0 : 0x04;
    flags |= workingDir_.empty() ? 0 : 0x10;
    flags |= arguments_.empty() ? 0 : 0x20;
    flags |= iconPath_.empty() ? 0 : 0x40;

    std::vector<std::uint8_t> out;
    PutU32(out, 0x4C);
    static constexpr std::uint8_t kClassId[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                  0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    out.insert(out.end(), std::begin(kClassId), std::end(kClassId));
    PutU32(out, flags);
    PutU32(out, 0);       // attributes
    PutZeros(out, 3 * 8); // times
    PutU32(out, 0);       // size
    PutU32(out, static_cast<std::uint32_t>(iconIndex_));
    PutU32(out, static_cast<std::uint32_t>(showCmd_));
    PutU16(out, hotKey_);
    PutZeros(out, 2 + 4 + 4);

    if (!path_.empty()) {
        PutLinkInfo(out, path_);
    }
    for (const std::string* text : {&description_, &workingDir_, &arguments_, &iconPath_}) {
        if (!text->empty()) {
            PutCountedString(out, *text);
        }
    }
    PutU32(out, 0); // terminal block
    return out;
}

bool ShellLinkFile::SaveTo(const std::u16string& name) const {
    const auto winPath = WindowsFilePath(name);
    if (!winPath) {
        return false;
    }
    const std::vector<std::uint8_t> bytes = Bytes();
    std::string hostPath;
    try {
        FileStream file(*winPath, FileMode::Create);
        hostPath = file.HostPath();
        file.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        return true;
    } catch (const std::exception&) {
        // A truncated link is worse than none: readers would reject it. Only a regular file is
        // removed; a name that led to a device or the like is left alone.
        std::error_code ignored;
        if (!hostPath.empty() && std::filesystem::is_regular_file(hostPath, ignored)) {
            std::filesystem::remove(hostPath, ignored);
        }
        return false;
    }
}

} // namespace setup
