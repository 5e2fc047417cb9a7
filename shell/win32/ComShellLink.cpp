// The shell's link object through COM: each call of the interface is the same call on
// IShellLinkW / IPersistFile, so the shortcut writer drives the system's object as it drives the
// .lnk file writer elsewhere.
#include "shell/ComShellLink.h"

#include <objbase.h>
#include <objidl.h>
#include <shlguid.h>
#include <shobjidl.h>
#include <windows.h>

#include <string>
#include <vector>

namespace setup {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");

const wchar_t* Wide(const char16_t* text) {
    return reinterpret_cast<const wchar_t*>(text);
}

// Holds one reference of a COM interface and releases it when it goes.
template <class I> class ComRef {
public:
    explicit ComRef(I* p) : p_(p) {}
    ~ComRef() {
        if (p_) {
            p_->Release();
        }
    }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    I* operator->() const { return p_; }

private:
    I* p_;
};

class ComPersistFile : public IPersistFileObject {
public:
    explicit ComPersistFile(IPersistFile* p) : file_(p) {}
    bool Save(const char16_t* name, bool remember) override {
        return name != nullptr && SUCCEEDED(file_->Save(Wide(name), remember ? TRUE : FALSE));
    }

private:
    ComRef<IPersistFile> file_;
};

class ComShellLink : public IShellLinkObject {
public:
    explicit ComShellLink(IShellLinkW* p) : link_(p) {}

    bool SetDescription(const char16_t* text) override {
        return text && SUCCEEDED(link_->SetDescription(Wide(text)));
    }
    bool SetPath(const char16_t* path) override {
        return path && SUCCEEDED(link_->SetPath(Wide(path)));
    }
    bool SetWorkingDirectory(const char16_t* dir) override {
        return dir && SUCCEEDED(link_->SetWorkingDirectory(Wide(dir)));
    }
    bool SetArguments(const char16_t* args) override {
        return args && SUCCEEDED(link_->SetArguments(Wide(args)));
    }
    bool SetShowCmd(int showCmd) override { return SUCCEEDED(link_->SetShowCmd(showCmd)); }
    bool SetHotkey(std::uint16_t hotKey) override { return SUCCEEDED(link_->SetHotkey(hotKey)); }
    bool SetIconLocation(const char16_t* iconPath, int index) override {
        return iconPath && SUCCEEDED(link_->SetIconLocation(Wide(iconPath), index));
    }
    std::unique_ptr<IPersistFileObject> QueryPersistFile() override {
        void* p = nullptr;
        if (FAILED(link_->QueryInterface(IID_IPersistFile, &p)) || p == nullptr) {
            return nullptr;
        }
        return std::make_unique<ComPersistFile>(static_cast<IPersistFile*>(p));
    }

private:
    ComRef<IShellLinkW> link_;
};

class ComShellLinkFactory : public ShellLinkFactory {
public:
    // Each Initialize that succeeds (S_OK, or S_FALSE when COM was entered already) is matched
    // by one CoUninitialize; a thread in another apartment model gets none. COM is entered per
    // thread, so the record is too.
    void Initialize() override { Entered().push_back(SUCCEEDED(CoInitialize(nullptr))); }
    void Uninitialize() override {
        auto& entered = Entered();
        if (entered.empty()) {
            return;
        }
        if (entered.back()) {
            CoUninitialize();
        }
        entered.pop_back();
    }
    std::unique_ptr<IShellLinkObject> CreateShellLink() override {
        void* p = nullptr;
        if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    &p)) ||
            p == nullptr) {
            return nullptr;
        }
        return std::make_unique<ComShellLink>(static_cast<IShellLinkW*>(p));
    }

private:
    static std::vector<bool>& Entered() {
        thread_local std::vector<bool> entered;
        return entered;
    }
};

} // namespace

std::shared_ptr<ShellLinkFactory> MakeComShellLinkFactory() {
    return std::make_shared<ComShellLinkFactory>();
}

} // namespace setup
