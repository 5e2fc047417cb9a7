// The factory switch: which link objects the shortcut writer gets.
#include "ShellLinkObject.h"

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

ShellLinkFactory& CurrentShellLinkFactory() {
    auto& slot = FactorySlot();
    if (!slot) {
        slot = std::make_shared<LnkFileFactory>();
    }
    return *slot;
}

void SetShellLinkFactory(std::shared_ptr<ShellLinkFactory> factory) {
    FactorySlot() = std::move(factory);
}

} // namespace setup
