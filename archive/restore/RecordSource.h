// What the readers of an archive read its records and data blocks from: the restore run's
// prefetch queue (PrefetchQueue.h) or, read on the spot, SequentialRecords below; and the one
// record loop over them.
#pragma once

#include <cstdint>
#include <functional>

#include "archive/format/ArchiveFormat.h"
#include "archive/restore/DecodeState.h"

namespace setup {

// The run calls NextHead; for a data block BeginBlock with its decision, then the PieceSource
// calls; after a volume-change record ContinueIn with the next volume.
class RecordSource : public PieceSource {
public:
    virtual RecordHead NextHead() = 0;
    // Where the record NextHead is about to give begins in its volume.
    virtual std::int64_t HeadOffset() = 0;
    // The run's decision for the data block after the record just taken: decode or read past.
    virtual void BeginBlock(bool decode) = 0;
    // After a volume-change record: reading goes on in `next`, which the run has opened.
    virtual void ContinueIn(Stream& next) = 0;
};

// Records and blocks read on the spot from the volume the run has open.
class SequentialRecords : public RecordSource {
public:
    explicit SequentialRecords(Stream& source) : source_(&source), pieces_(source) {}
    RecordHead NextHead() override { return ReadRecordHead(*source_); }
    std::int64_t HeadOffset() override { return source_->Position(); }
    void BeginBlock(bool) override {}
    void ContinueIn(Stream& next) override {
        source_ = &next;
        pieces_.SetSource(next);
    }
    BlockStart Begin() override { return pieces_.Begin(); }
    BlockPiece Next(bool decode) override { return pieces_.Next(decode); }

private:
    Stream* source_;
    StreamPieces pieces_;
};

// The record loop of every reader of an archive: the records from the one after the header up
// to the end record. A file (or file-list) record and a volume change go to their steps, which
// read the data block that follows (for a volume change, at the start of the next volume,
// after ContinueIn); fillers are passed over. `atRecord` learns where each record begins before
// it is read; `going`, asked after each record, stops the loop early. Returns the kind of the
// last record read.
struct RecordSteps {
    std::function<void(std::int64_t offset)> atRecord;
    std::function<void(const RecordHead& head)> file;
    std::function<void(const RecordHead& head)> volumeChange;
    std::function<bool()> going;
};
RecordKind WalkRecords(RecordSource& records, const RecordSteps& steps);

} // namespace setup
