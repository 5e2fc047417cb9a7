// Fuzz target: one in-memory archive volume through the structural reader and the decoders.
#include <cstddef>
#include <cstdint>

#include "archive/ArchiveFormat.h"
#include "archive/backup.h"
#include "platform/Exceptions.h"
#include "platform/FileStream.h"

namespace {

// Decodes blocks into memory with the engine's own decoders.
class Decoder : public setup::TBackupFile {
public:
    void Decode(setup::Stream& source, bool restoring) {
        FContinue = true;
        setup::MemoryStream target;
        DecodeFileData(source, restoring ? &target : nullptr, restoring);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    setup::MemoryStream volume(data, size);
    Decoder decoder;
    try {
        setup::ReadArchiveHeader(volume);
        for (int records = 0; records < 10000; ++records) {
            const auto head = setup::ReadRecordHead(volume);
            if (head.kind == setup::RecordKind::End) {
                break;
            }
            if (head.kind == setup::RecordKind::File || head.kind == setup::RecordKind::FileList) {
                // Alternate between decoding, reading past and the walker's summary.
                const auto at = volume.Position();
                if (records % 2 == 0) {
                    decoder.Decode(volume, true);
                } else {
                    decoder.Decode(volume, false);
                }
                volume.SetPosition(at);
                setup::SkipDataBlock(volume);
            }
        }
    } catch (const setup::Exception&) {
        // Damaged input is reported by exception; anything else is a fault.
    }
    return 0;
}
