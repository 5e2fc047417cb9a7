// The .lnk file writer.
#include "LnkFile.h"

#include <exception>
#include <optional>
#include <string_view>

#include "platform/Cp1252.h"
#include "platform/FileStream.h"
#include "platform/FileSystem.h"
#include "platform/WinePrefix.h"

namespace setup {

namespace {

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
    for (std::size_t k = 0; k < 4; ++k) {
        out[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
    }
}

// The ANSI (CP1252) form of a text, '?' for what the code page cannot hold.
std::string AnsiOf(std::u16string_view text) {
    return Utf8ToCp1252Lossy(Utf16ToUtf8(text));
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
std::u16string CanonicalTarget(std::u16string_view path) {
    std::u16string out;
    std::size_t i = 0;
    if (path.substr(0, 2) == u"\\\\") {
        out = u"\\\\";
        i = 2;
    }
    for (; i < path.size(); ++i) {
        if (path[i] == u'\\' && !out.empty() && out.back() == u'\\') {
            continue;
        }
        out += path[i];
    }
    return out;
}

// A counted UTF-16 string of the string data (the count is 16 bits wide).
void PutCountedString(std::vector<std::uint8_t>& out, std::u16string_view units) {
    if (units.size() > 0xFFFF) {
        units = units.substr(0, 0xFFFF);
    }
    PutU16(out, static_cast<std::uint16_t>(units.size()));
    for (char16_t u : units) {
        PutU16(out, u);
    }
}

void PutLinkInfo(std::vector<std::uint8_t>& out, const std::u16string& target) {
    const std::u16string base = CanonicalTarget(target);
    bool beyondAscii = false;
    for (char16_t c : base) {
        beyondAscii = beyondAscii || c >= 0x80;
    }
    const std::uint32_t headerSize = beyondAscii ? 0x24 : 0x1C;

    const std::size_t start = out.size();
    PutU32(out, 0);          // total size, patched below
    PutU32(out, headerSize); //
    PutU32(out, 0x1);        // VolumeID and local base path present
    PutU32(out, headerSize); // VolumeID right after the header
    PutU32(out, 0);          // local base path, patched below
    PutU32(out, 0);          // no network part
    PutU32(out, 0);          // common path suffix, patched below
    if (beyondAscii) {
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
    const std::string ansi = AnsiOf(base);
    out.insert(out.end(), ansi.begin(), ansi.end());
    PutU8(out, 0);
    PatchU32(out, start + 0x18, offset());
    PutU8(out, 0);
    if (beyondAscii) {
        PatchU32(out, start + 0x1C, offset());
        for (char16_t u : base) {
            PutU16(out, u);
        }
        PutU16(out, 0);
        PatchU32(out, start + 0x20, offset());
        PutU16(out, 0);
    }
    PatchU32(out, start, offset());
}

// The persist-file facet of a LnkFile.
class LinkFilePersist : public IPersistFileObject {
public:
    explicit LinkFilePersist(const LnkFile& link) : link_(link) {}
    bool Save(const char16_t* name, bool /*remember*/) override {
        if (name == nullptr || !link_.SaveTo(std::u16string(name))) {
            return false;
        }
        // As the shell tells its listeners: inside a Wine prefix, Wine's menu takes the link up.
        AnnounceLinkSaved(Utf16ToUtf8(name));
        return true;
    }

private:
    const LnkFile& link_;
};

} // namespace

// ---- LnkFile ---------------------------------------------------------------------------------

namespace {
bool Store(std::u16string& field, const char16_t* text) {
    if (!text) {
        return false;
    }
    field = text;
    return true;
}
} // namespace

bool LnkFile::SetDescription(const char16_t* text) {
    return Store(description_, text);
}
bool LnkFile::SetPath(const char16_t* path) {
    return Store(path_, path);
}
bool LnkFile::SetWorkingDirectory(const char16_t* dir) {
    return Store(workingDir_, dir);
}
bool LnkFile::SetArguments(const char16_t* args) {
    return Store(arguments_, args);
}
bool LnkFile::SetShowCmd(int showCmd) {
    showCmd_ = showCmd;
    return true;
}
bool LnkFile::SetHotkey(std::uint16_t hotKey) {
    hotKey_ = hotKey;
    return true;
}
bool LnkFile::SetIconLocation(const char16_t* iconPath, int index) {
    if (!Store(iconPath_, iconPath)) {
        return false;
    }
    iconIndex_ = index;
    return true;
}

std::unique_ptr<IPersistFileObject> LnkFile::QueryPersistFile() {
    return std::make_unique<LinkFilePersist>(*this);
}

std::vector<std::uint8_t> LnkFile::Bytes() const {
    std::uint32_t flags = 0x80; // IsUnicode
    flags |= path_.empty() ? 0u : 0x02u;
    flags |= description_.empty() ? 0u : 0x04u;
    flags |= workingDir_.empty() ? 0u : 0x10u;
    flags |= arguments_.empty() ? 0u : 0x20u;
    flags |= iconPath_.empty() ? 0u : 0x40u;

    std::vector<std::uint8_t> out;
    PutU32(out, 0x4C);
    static constexpr std::uint8_t kClassId[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                  0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    out.insert(out.end(), std::begin(kClassId), std::end(kClassId));
    PutU32(out, flags);
    PutU32(out, 0);    // attributes
    PutZeros(out, 24); // times: three 8-byte FILETIMEs
    PutU32(out, 0);    // size
    PutU32(out, static_cast<std::uint32_t>(iconIndex_));
    PutU32(out, static_cast<std::uint32_t>(showCmd_));
    PutU16(out, hotKey_);
    PutZeros(out, 2 + 4 + 4);

    if (!path_.empty()) {
        PutLinkInfo(out, path_);
    }
    for (const std::u16string* text : {&description_, &workingDir_, &arguments_, &iconPath_}) {
        if (!text->empty()) {
            PutCountedString(out, *text);
        }
    }
    PutU32(out, 0); // terminal block
    return out;
}

bool LnkFile::SaveTo(const std::u16string& name) const {
    const auto winPath = WindowsFilePath(name);
    if (!winPath) {
        return false;
    }
    const std::vector<std::uint8_t> bytes = Bytes();
    bool created = false;
    try {
        FileStream file(*winPath, FileMode::Create);
        created = true;
        file.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        return true;
    } catch (const std::exception&) {
        // A truncated link is worse than none: readers would reject it.
        if (created) {
            RemoveFile(*winPath);
        }
        return false;
    }
}

} // namespace setup
