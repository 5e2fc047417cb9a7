// The record loop.
#include "archive/restore/RecordSource.h"

namespace setup {

// Passes each record up to and including the end record to its step. HeadOffset must come before
// NextHead, which consumes the record; atRecord and going may be empty, but file and volumeChange
// are called unchecked.
RecordKind WalkRecords(RecordSource& records, const RecordSteps& steps) {
    RecordKind kind;
    do {
        if (steps.atRecord) {
            steps.atRecord(records.HeadOffset());
        }
        const RecordHead head = records.NextHead();
        kind = head.kind;
        if (kind == RecordKind::VolumeChange) {
            steps.volumeChange(head);
        } else if (kind == RecordKind::File || kind == RecordKind::FileList) {
            steps.file(head);
        }
    } while (kind != RecordKind::End && (!steps.going || steps.going()));
    return kind;
}

} // namespace setup
