// Reading back where a shell link leads: links of our own writer, one laid out as the Windows
// shell writes it (with a target ID list and a path split into base and suffix), and damaged
// ones, which lead nowhere rather than past their bytes.
#include "shell/LinkTarget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Cp1252.h"
#include "shell/LnkFile.h"

namespace setup {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes OurLink(const std::string& target) {
    LnkFile link;
    link.SetPath(Utf8ToUtf16(target).c_str());
    link.SetIconLocation(Utf8ToUtf16(target).c_str(), 0);
    link.SetShowCmd(3);
    return link.Bytes();
}

void PutU32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) {
        b.at(at + k) = static_cast<std::uint8_t>(v >> (8 * k));
    }
}

// A link as the shell writes it: header with flags 0x03 (ID list, LinkInfo) and no Unicode
// copies; the ID list of 6 bytes; LinkInfo with header 0x1C whose base path is "C:\Talvern\" and
// whose suffix is "Lumaxon99.exe".
Bytes ShellStyleLink() {
    Bytes b(0x4C, 0);
    PutU32(b, 0x00, 0x4C);
    const std::uint8_t classId[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    std::copy(std::begin(classId), std::end(classId), b.begin() + 4);
    PutU32(b, 0x14, 0x03);
    // 4C: ID list of 6 bytes: one item of 4 (its size and two bytes), the terminating zero
    for (std::uint8_t x : {0x06, 0x00, 0x04, 0x00, 0xAA, 0xBB, 0x00, 0x00}) {
        b.push_back(x);
    }
    const std::string base = "C:\\Talvern\\";
    const std::string suffix = "Lumaxon99.exe";
    Bytes li(0x1C, 0);
    PutU32(li, 0x04, 0x1C);
    PutU32(li, 0x08, 0x01);
    PutU32(li, 0x0C, 0x1C); // VolumeID
    for (std::uint8_t x : {0x11, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0}) {
        li.push_back(x);
    }
    PutU32(li, 0x10, static_cast<std::uint32_t>(li.size()));
    li.insert(li.end(), base.begin(), base.end());
    li.push_back(0);
    PutU32(li, 0x18, static_cast<std::uint32_t>(li.size()));
    li.insert(li.end(), suffix.begin(), suffix.end());
    li.push_back(0);
    PutU32(li, 0x00, static_cast<std::uint32_t>(li.size()));
    b.insert(b.end(), li.begin(), li.end());
    for (int k = 0; k < 4; ++k) {
        b.push_back(0); // terminal block
    }
    return b;
}

TEST(LinkTarget, ReadsWhatTheWritersStore) {
    const std::string cyrillic = "C:\\\xD0\xA0\xD0\xB0\xD0\xB1\\Lumaxon99.exe"; // not in CP1252
    const std::string umlaut = "C:\\Meine Programme\\Lumaxon Gr\xC3\xB6\xC3\x9F"
                               "e\\Lumaxon99.exe";
    for (const std::string& target :
         {std::string("C:\\Talvern\\Lumaxon99\\Lumaxon99.exe"), umlaut, cyrillic}) {
        EXPECT_EQ(ParseShellLinkTarget(OurLink(target)), target);
    }
    EXPECT_EQ(ParseShellLinkTarget(ShellStyleLink()), "C:\\Talvern\\Lumaxon99.exe");
}

TEST(LinkTarget, DamagedLinksLeadNowhere) {
    const Bytes good = ShellStyleLink();
    const std::size_t info = 0x4C + 8;
    struct Case {
        const char* what;
        std::size_t at;
        std::uint32_t value;
    };
    const Case cases[] = {
        {"header size", 0x00, 0x4D},
        {"class id", 0x04, 0x00021402},
        {"no LinkInfo", 0x14, 0x01},
        {"LinkInfo to be ignored", 0x14, 0x103},
        {"ID list longer than the file", 0x4C, 0xFFFF},
        {"LinkInfo larger than the file", info, 0x1000},
        {"LinkInfo header beyond LinkInfo", info + 0x04, 0x1000},
        {"LinkInfo header too small", info + 0x04, 0x10},
        {"no local path", info + 0x08, 0x02},
        {"base path outside LinkInfo", info + 0x10, 0x7FFFFFFF},
        {"suffix outside LinkInfo", info + 0x18, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        Bytes bad = good;
        if (c.at == 0x4C) {
            bad.at(0x4C) = static_cast<std::uint8_t>(c.value);
            bad.at(0x4D) = static_cast<std::uint8_t>(c.value >> 8);
        } else {
            PutU32(bad, c.at, c.value);
        }
        EXPECT_EQ(ParseShellLinkTarget(bad), std::nullopt) << c.what;
    }
    // A suffix whose zero lies past LinkInfo's end: LinkInfo one byte shorter.
    Bytes unterminated = good;
    PutU32(unterminated, info, static_cast<std::uint32_t>(good.size() - 4 - info - 1));
    EXPECT_EQ(ParseShellLinkTarget(unterminated), std::nullopt);
    // Cut anywhere: never a target, never a read past the end.
    for (std::size_t size = 0; size < good.size() - 4; ++size) {
        const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_EQ(ParseShellLinkTarget(cut), std::nullopt) << size;
    }
    // Our own writer's Unicode copies, pointed outside.
    Bytes ours = OurLink("C:\\\xD0\xA0\\x.exe");
    ASSERT_GE(ours.size(), 0x4C + 0x24u);
    PutU32(ours, 0x4C + 0x1C, 0xFFFFFFF0);
    EXPECT_EQ(ParseShellLinkTarget(ours), std::nullopt);
}

} // namespace
} // namespace setup
