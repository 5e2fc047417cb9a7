// The factory switch: which link objects the shortcut writer gets.
#include "ShellLinkObject.h"

#include "shell/ComShellLink.h"
#include "shell/LnkFile.h"

namespace setup {

namespace {

class LnkFileFactory : public ShellLinkFactory {
public:
    std::unique_ptr<IShellLinkObject> CreateShellLink() override {
        return std::make_unique<LnkFile>();
    }
};

std::shared_ptr<ShellLinkFactory>& FactorySlot() {
    static std::shared_ptr<ShellLinkFactory> factory;
    return factory;
}

} // namespace

std::shared_ptr<ShellLinkFactory> MakeLnkFileFactory() {
    return std::make_shared<LnkFileFactory>();
}

ShellLinkFactory& CurrentShellLinkFactory() {
    auto& slot = FactorySlot();
    if (!slot) {
#ifdef _WIN32
        slot = MakeComShellLinkFactory(); // the system's own link object
#else
        slot = MakeLnkFileFactory();
#endif
    }
    return *slot;
}

void SetShellLinkFactory(std::shared_ptr<ShellLinkFactory> factory) {
    FactorySlot() = std::move(factory);
}

} // namespace setup
