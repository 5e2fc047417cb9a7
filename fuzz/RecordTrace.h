// What a reader of records makes of one volume, written out as text: every record head with
// its offset, every data block's summary, error code and decoded bytes, and the failure that
// ends reading, with its type and message. Two record sources that read alike give the same
// trace; the prefetch queue's (decoders on other threads) is held to the one read on the spot.
#pragma once

#include <exception>
#include <string>
#include <typeinfo>

#include "archive/restore/DecodeState.h"
#include "archive/restore/RecordSource.h"
#include "platform/FileStream.h"

namespace setup::fuzzing {

// Decodes every file block but every third, which is read past; stops at a volume change
// (there is no next volume), after a block that cleared the continue flag, and at a failure.
inline std::string TraceRecords(RecordSource& records) {
    std::string trace;
    // Appended piece by piece: GCC 12 misreads `"text" + std::string` as an overlapping copy.
    const auto put = [&trace](const auto&... parts) { (trace.append(parts), ...); };
    const auto number = [](auto n) { return std::to_string(n); };
    int files = 0;
    try {
        for (;;) {
            put("@", number(records.HeadOffset()));
            const RecordHead head = records.NextHead();
            put(" record ", number(static_cast<int>(head.kind)), " ", head.name);
            if (head.kind == RecordKind::End || head.kind == RecordKind::VolumeChange) {
                return trace;
            }
            if (head.kind != RecordKind::File && head.kind != RecordKind::FileList) {
                put("\n");
                continue;
            }
            const bool decode = head.kind == RecordKind::File && files++ % 3 != 2;
            records.BeginBlock(decode);
            DecodeState state;
            int steps = 0;
            state.Progress = [&](std::int64_t written, bool&) {
                put(" +", number(written));
                ++steps;
            };
            MemoryStream out;
            const BlockSummary summary = DecodeBlock(state, records, decode ? &out : nullptr);
            put(" block ", number(summary.packedBytes), "/", number(summary.storedBytes), "/",
                number(summary.pieces), " error ", number(state.ErrorCode), " steps ",
                number(steps), " bytes ");
            trace.append(out.Data().begin(), out.Data().end());
            put("\n");
            if (!state.Continue) {
                return trace;
            }
        }
    } catch (const std::exception& e) {
        put(" failure ", typeid(e).name(), ": ", e.what());
    }
    return trace;
}

} // namespace setup::fuzzing
