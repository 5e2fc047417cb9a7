// The whole restore run over fuzzed volumes: TBackupFile in rmAll, its prefetch queue
// included, restoring into a fresh temporary folder for every input.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "archive/restore/backup.h"
#include "platform/DriveMap.h"
#include "platform/Exceptions.h"

namespace setup::fuzzing {

// Writes `volumes` as setup.wi_, setup.002, ... on drive C: and restores them into D:, both
// folders below one temporary folder made once per process; D: is emptied after every input.
inline void RestoreRun(const std::vector<std::string>& volumes) {
    namespace fs = std::filesystem;
    static const fs::path root = [] {
        std::random_device seed;
        std::error_code ec;
        for (;;) {
            const fs::path p = fs::temp_directory_path() / ("setup-fuzz-" + std::to_string(seed()));
            if (fs::create_directory(p, ec)) {
                fs::create_directories(p / "c");
#ifndef _WIN32
                DriveMap map;
                map.Map('C', (p / "c").string());
                map.Map('D', (p / "d").string());
                SetCurrentDriveMap(map);
#endif
                return p;
            }
        }
    }();
#ifdef _WIN32
    // Windows paths are host paths there.
    const std::string archive = (root / "c" / "setup.wi_").string(), dest = (root / "d").string();
#else
    const std::string archive = "C:\\setup.wi_", dest = "D:\\";
#endif
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root / "c")) {
        fs::remove(entry.path(), ec);
    }
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        const std::string name =
            i == 0 ? std::string("setup.wi_") : "setup.00" + std::to_string(i + 1);
        std::ofstream(root / "c" / name, std::ios::binary) << volumes[i];
    }
    fs::create_directories(root / "d");

    TBackupFile engine;
    engine.RestoreMode = rmAll;
    engine.RestoreFullPath = true;
    engine.Ui.ShowError = [](const std::string&) {};
    engine.Ui.AskOkCancel = [](const std::string&) { return false; };
    // Each volume is asked for once: a chain that names a volume that is not there ends.
    std::string lastAsked;
    engine.OnNeedDisk = [&](TBackupFile* sender, std::uint16_t, bool& Continue) {
        Continue = sender->VolumeName() != lastAsked;
        lastAsked = sender->VolumeName();
    };
    try {
        engine.Restore(archive, dest);
    } catch (const Exception&) {
        // Damaged input is reported by exception; anything else is a fault.
    }
    fs::remove_all(root / "d", ec);
}

} // namespace setup::fuzzing
