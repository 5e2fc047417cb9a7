// Where the archive writer ends a volume: every size it plans with, and why, in one place.
//
// A volume holds whole structures only. Behind whatever is written, room is kept for what must
// follow it on the same volume: closing the open block and then a volume change, or the end
// record on the last volume. A file record starts on a volume only when some of its data fits
// there too, and a piece that does not fit whole is cut: its front part fills the volume and
// the rest is packed again for the next one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/format/ArchiveFormat.h"

namespace setup {

// Smallest volume size accepted: room for a volume's fixed structure and some data.
inline constexpr std::int64_t kMinVolumeSize = 512;
// Volumes are numbered with three digits.
inline constexpr int kMaxVolumes = 999;

class VolumePlan {
public:
    // `maxSize` 0: one volume without bound.
    VolumePlan(DataMethod method, std::int64_t maxSize) : method_(method), maxSize_(maxSize) {}

    // Bytes left on a volume of which `written` are used.
    std::int64_t Room(std::int64_t written) const;

    // What must still fit behind the data written so far: closing the block, then a volume
    // change (when anything follows on a later volume) or the end record.
    std::int64_t Reserve(bool moreFollows) const;

    // Bytes a file record needs on this volume: closing the open block (if one is), the
    // record's head and its block's head, and what Reserve keeps. With `firstPiece`, also the
    // smallest part of its data worth starting it for (a length word, the smallest piece
    // placed or the whole file, and an ECS chunk's flag byte).
    std::int64_t RecordNeeds(std::int64_t recordHeadSize, bool blockOpen, std::int64_t fileSize,
                             bool moreFollows, bool firstPiece) const;

    // Packed bytes a whole piece may take on this volume: the room less its length word and
    // what Reserve keeps behind it (a volume change unless it ends the archive's last file),
    // and no more than the ECS block can count.
    std::int64_t WholePieceRoom(std::int64_t room, std::int64_t countRoom, bool endsArchive) const;

    // Packed bytes the front part of a cut piece may take, or 0 when less than kMinPiece is
    // left: the volume is closed rather than given a sliver.
    std::int64_t FrontPartRoom(std::int64_t room, std::int64_t countRoom) const;

    // A front part of `piece` input bytes that should pack into about `room` bytes, judged by
    // `packed`, the packed size of the whole piece.
    static std::size_t EstimatePrefix(std::size_t piece, std::size_t packed, std::int64_t room);

private:
    DataMethod method_;
    std::int64_t maxSize_;
};

} // namespace setup
