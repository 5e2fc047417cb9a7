// Names as Windows reads them: refused characters, dropped ends, device names, and whole paths.
#include <gtest/gtest.h>

#include <string>

#include "platform/WindowsNames.h"

namespace setup {
namespace {

using Fault = WindowsNameFault;

// A name may have several faults, and the order of the checks decides which is reported: refused
// character, then dropped end, then device name. So CON. counts as a dropped end although it also
// names a device.
TEST(WindowsNames, EachNameGetsItsFirstFault) {
    // Names are std::string so that one can hold a zero byte; a plain C string would end there and
    // hide the fault. A device is judged by the part before the first dot, without its trailing
    // blanks: CON .txt gives CON. COM and LPT need exactly one digit from 1 to 9, so COM0 and
    // COM10 pass.
    const struct {
        std::string name;
        Fault fault;
    } cases[] = {
        {"Lumaxon99", Fault::None},
        {"Lumaxon 9.9", Fault::None},
        {".hidden", Fault::None},
        {"CONSOLE", Fault::None},
        {"COM0", Fault::None},
        {"COM10", Fault::None},
        {"LPT", Fault::None},
        {"xCON", Fault::None},
        {"Gr\xC3\xB6\xC3\x9F"
         "e",
         Fault::None}, // UTF-8 beyond ASCII is no refused character
        {"Lu?max", Fault::RefusedCharacter},
        {"a<b", Fault::RefusedCharacter},
        {"a>b", Fault::RefusedCharacter},
        {"a:b", Fault::RefusedCharacter},
        {"a\"b", Fault::RefusedCharacter},
        {"a|b", Fault::RefusedCharacter},
        {"a*b", Fault::RefusedCharacter},
        {"a\tb", Fault::RefusedCharacter},
        {std::string("a\0b", 3), Fault::RefusedCharacter},
        {"\x1F", Fault::RefusedCharacter},
        {"CON?.", Fault::RefusedCharacter}, // the character comes first
        {"Lumaxon99.", Fault::DroppedEnd},
        {"Lumaxon99..", Fault::DroppedEnd},
        {"Lumaxon99 ", Fault::DroppedEnd},
        {"Lumaxon99 . ", Fault::DroppedEnd},
        {"...", Fault::DroppedEnd},
        {"CON.", Fault::DroppedEnd},
        {"CON", Fault::DeviceName},
        {"con", Fault::DeviceName},
        {"Prn", Fault::DeviceName},
        {"AUX", Fault::DeviceName},
        {"NUL", Fault::DeviceName},
        {"nul.txt", Fault::DeviceName},
        {"CON.tar.gz", Fault::DeviceName},
        {"CON .txt", Fault::DeviceName},
        {"COM1", Fault::DeviceName},
        {"com9.log", Fault::DeviceName},
        {"LPT1", Fault::DeviceName},
        {"lpt9", Fault::DeviceName},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckWindowsName(c.name), c.fault) << '"' << c.name << '"';
    }
    // A device name stays one once Windows has dropped its end.
    for (const char* name : {"CON.", "NUL ", "com1. .", "lpt2.txt."}) {
        // Asked directly, since CheckWindowsName would stop at the dropped end of these names. For
        // example, lpt2.txt. loses its last dot, and the part before the first remaining dot is
        // lpt2.
        EXPECT_TRUE(IsDeviceName(name)) << name;
    }
}

// Dots and blanks go from the end in any mix, while leading ones stay. The names . and .. are kept
// whole because they mean folders in a path; three dots have no such meaning and leave nothing.
TEST(WindowsNames, EveryTrailingDotAndBlankIsDropped) {
    const struct {
        const char* given;
        const char* read;
    } names[] = {
        {"Lumaxon99", "Lumaxon99"},
        {"Lumaxon99.", "Lumaxon99"},
        {"Lumaxon99..", "Lumaxon99"},
        {"Lumaxon99 ", "Lumaxon99"},
        {"Lumaxon99. .  ", "Lumaxon99"},
        {" Lumaxon99", " Lumaxon99"},
        {"a.b", "a.b"},
        {".hidden.", ".hidden"},
        {".", "."},
        {"..", ".."},
        {"...", ""},
        {" ", ""},
        {"", ""},
    };
    for (const auto& n : names) {
        EXPECT_EQ(WindowsReadName(n.given), n.read) << '"' << n.given << '"';
    }
    // Each part of a path is trimmed by itself, not just the last, and both kinds of separator
    // stay as written, a trailing one included. The .. and . parts are neither trimmed nor
    // resolved.
    const struct {
        const char* given;
        const char* read;
    } paths[] = {
        {"C:\\Talvern\\Lumaxon99..", "C:\\Talvern\\Lumaxon99"},
        {"C:\\Talvern\\Lumaxon99 ", "C:\\Talvern\\Lumaxon99"},
        {"C:\\Talvern. \\Lumaxon99.\\", "C:\\Talvern\\Lumaxon99\\"},
        {"C:/Talvern./Lumaxon99", "C:/Talvern/Lumaxon99"},
        {"C:\\..\\.\\a.", "C:\\..\\.\\a"},
        {"C:\\", "C:\\"},
        {"", ""},
    };
    for (const auto& p : paths) {
        EXPECT_EQ(WindowsReadPath(p.given), p.read) << '"' << p.given << '"';
    }
}

} // namespace
} // namespace setup
