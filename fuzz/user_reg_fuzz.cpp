// Fuzz target: a Wine prefix's user.reg text through the reader, then every key and value read
// back through the accessor as the start-up and the shortcut writer read them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/Exceptions.h"
#include "platform/Registry.h"
#include "platform/WineRegistry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    setup::MemoryRegistry store;
    setup::ParseUserReg(std::string_view(reinterpret_cast<const char*>(data), size), store);
    setup::TRegistry reg(store);
    if (reg.OpenKey(setup::kShellFoldersKey, false)) {
        for (const char* name : {"Programs", "Desktop", ""}) {
            try {
                reg.ReadString(name);
            } catch (const setup::ERegistryException&) {
                // a value of another type: what the readers expect to see
            }
        }
    }
    return 0;
}
