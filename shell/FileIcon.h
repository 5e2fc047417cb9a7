// TFileIcon: a shortcut's icon location, the file holding the icon and the icon's index in it.
#pragma once

#include <cstdint>
#include <string>

#include "shell/Component.h"

namespace setup {

class TFileIcon : public TPersistent {
public:
    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& value) { FFileName = value; }
    std::int32_t IconIndex() const { return FIconIndex; }
    void SetIconIndex(std::int32_t value) { FIconIndex = value; }

    // Copies FileName and IconIndex of another TFileIcon. Any other source, nullptr included,
    // raises EInvalidCast "Invalid class typecast" and changes nothing.
    void Assign(const TPersistent* source) override;

private:
    std::string FFileName;
    std::int32_t FIconIndex = 0;
};

} // namespace setup
