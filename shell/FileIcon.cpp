// TFileIcon and the toolkit base it assigns through.
#include "FileIcon.h"

#include "platform/Exceptions.h"

namespace setup {

void TPersistent::Assign(const TPersistent*) {
    throw EInvalidCast();
}

void TFileIcon::Assign(const TPersistent* source) {
    const auto* icon = dynamic_cast<const TFileIcon*>(source);
    if (!icon) {
        throw EInvalidCast();
    }
    FFileName = icon->FFileName;
    FIconIndex = icon->FIconIndex;
}

} // namespace setup
