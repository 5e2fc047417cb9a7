// Fuzz target: one in-memory archive volume through the structural reader and the decoders.
#include <cstddef>
#include <cstdint>

#include "archive/format/ArchiveFormat.h"
#include "archive/restore/DecodeState.h"
#include "platform/Exceptions.h"
#include "platform/FileStream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    setup::MemoryStream volume(data, size);
    try {
        setup::ReadArchiveHeader(volume, 64);
        for (int records = 0; records < 10000; ++records) {
            const auto head = setup::ReadRecordHead(volume);
            if (head.kind == setup::RecordKind::End) {
                break;
            }
            if (head.kind == setup::RecordKind::File || head.kind == setup::RecordKind::FileList) {
                // Alternate between decoding and reading past, then read past again from the
                // same place: both ways must agree on where the block ends.
                const auto at = volume.Position();
                setup::DecodeState state;
                setup::MemoryStream target;
                setup::DecodeFileData(state, volume, records % 2 == 0 ? &target : nullptr);
                const auto decodedEnd = volume.Position();
                volume.SetPosition(at);
                setup::StreamPieces pieces(volume);
                setup::ReadPastBlock(pieces);
                if (state.Continue && volume.Position() != decodedEnd) {
                    __builtin_trap();
                }
            }
        }
    } catch (const setup::Exception&) {
        // Damaged input is reported by exception; anything else is a fault.
    }
    return 0;
}
