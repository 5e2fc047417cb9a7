// Volume-split planning: the numbers and their reasons.
#include "archive/create/VolumePlan.h"

#include <algorithm>
#include <limits>

#include "archive/format/VolumeNames.h"

namespace setup {

namespace {

// Below this much room for a piece's bytes a volume is closed rather than given a sliver: every
// piece costs a length word, and a zlib stream 6 bytes of header and check value more, so a
// piece shorter than 64 bytes would carry more structure than data.
constexpr std::int64_t kMinPiece = 64;

// When a volume ends inside a piece, the front part that should fill it is estimated from the
// whole piece's packing ratio. A front part packs worse than the whole (less history for the
// matcher, the same fixed costs), so the estimate aims 6 % short: the front part then nearly
// always fits at the first try, and when it does not, the room is filled with stored bytes.
constexpr double kPrefixMargin = 0.94;

// An ECS chunk's flag byte: the least a chunk holds beyond its data.
constexpr std::int64_t kChunkFlag = 1;

} // namespace

std::int64_t VolumePlan::Room(std::int64_t written) const {
    // Without a bound: large, and still far from overflowing when sizes are added to it.
    return maxSize_ == 0 ? std::numeric_limits<std::int64_t>::max() / 4 : maxSize_ - written;
}

std::int64_t VolumePlan::Reserve(bool moreFollows) const {
    return BlockCloseSize(method_) + (moreFollows ? kVolumeChangeRecordSize : kEndRecordSize);
}

std::int64_t VolumePlan::RecordNeeds(std::int64_t recordHeadSize, bool blockOpen,
                                     std::int64_t fileSize, bool moreFollows,
                                     bool firstPiece) const {
    const std::int64_t close = blockOpen ? BlockCloseSize(method_) : 0;
    const std::int64_t data =
        firstPiece && fileSize > 0 ? kWordSize + std::min(kMinPiece, fileSize) + kChunkFlag : 0;
    return close + recordHeadSize + BlockHeadSize(method_) + data + Reserve(moreFollows);
}

std::int64_t VolumePlan::WholePieceRoom(std::int64_t room, std::int64_t countRoom,
                                        bool endsArchive) const {
    return std::min(room - kWordSize - Reserve(!endsArchive), countRoom - kWordSize);
}

std::int64_t VolumePlan::FrontPartRoom(std::int64_t room, std::int64_t countRoom) const {
    const std::int64_t part = std::min(room - kWordSize - Reserve(true), countRoom - kWordSize);
    return part < kMinPiece ? 0 : part;
}

std::size_t VolumePlan::EstimatePrefix(std::size_t piece, std::size_t packed, std::int64_t room) {
    const auto p = static_cast<std::size_t>(static_cast<double>(piece) * static_cast<double>(room) /
                                            static_cast<double>(packed) * kPrefixMargin);
    return std::clamp<std::size_t>(p, 1, piece - 1);
}

} // namespace setup
