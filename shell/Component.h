// The toolkit's TPersistent and TComponent, as small as the shell components need them.
#pragma once

#include <string>

namespace setup {

// An object whose state can be copied from another through Assign.
class TPersistent {
public:
    virtual ~TPersistent() = default;
    // Copies the state of `source`. The base knows no class it could copy from; each class
    // that can be assigned overrides this.
    virtual void Assign(const TPersistent* source);
};

// A named component with an owner (which may be nullptr). Lifetime follows C++ ownership: the
// owner holds its components as members, so nothing here deletes anything.
class TComponent : public TPersistent {
public:
    explicit TComponent(TComponent* owner) : owner_(owner) {}
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }
    const std::string& Name() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }

private:
    TComponent* owner_;
    std::string name_;
};

} // namespace setup
