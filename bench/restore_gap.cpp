// The wizard's event loop during a restore: restores an archive through the engine as the
// wizard does (rmAll, messages processed through the Qt event loop after every entry or chunk)
// while a 1 ms timer runs, and prints the largest gap between two of its ticks, in ms, on the
// last line.
//
// Usage: restore_gap ARCHIVE [DEST_DIR]   (host paths; DEST_DIR defaults to a temporary one)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <string>

#include "archive/restore/backup.h"
#include "platform/DriveMap.h"

namespace {

std::string WindowsPath(const std::string& host) {
    const auto win = setup::CurrentDriveMap().ToWindows(host);
    return win ? *win : host;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: restore_gap ARCHIVE [DEST_DIR]\n");
        return 2;
    }
    QTemporaryDir temp;
    const std::string archive =
        QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath().toStdString();
    const std::string dest =
        argc > 2 ? QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath().toStdString()
                 : temp.path().toStdString();

    setup::TBackupFile engine;
    engine.RestoreMode = setup::rmAll;
    engine.Ui.ProcessMessages = [] { QCoreApplication::processEvents(); };
    int progressCalls = 0;
    engine.OnProgress = [&](setup::TBackupFile*, const std::string&, setup::TPercentage, bool&) {
        ++progressCalls;
    };

    QElapsedTimer clock;
    qint64 last = -1, largest = 0, ticks = 0;
    bool running = false;
    QTimer tick;
    tick.setInterval(1);
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (!running) {
            return;
        }
        const qint64 now = clock.nsecsElapsed();
        largest = std::max(largest, now - last);
        last = now;
        ++ticks;
    });
    tick.start();

    int status = 0;
    QTimer::singleShot(0, [&] {
        running = true;
        clock.start();
        last = 0;
        try {
            if (!engine.Restore(WindowsPath(archive), WindowsPath(dest))) {
                std::fprintf(stderr, "restore_gap: the restore failed (code %d)\n",
                             engine.ErrorCode());
                status = 1;
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "restore_gap: %s\n", e.what());
            status = 1;
        }
        const qint64 end = clock.nsecsElapsed();
        largest = std::max(largest, end - last);
        running = false;
        std::printf("restore: %.0f ms, %lld timer ticks, %d progress steps\n", end / 1e6,
                    static_cast<long long>(ticks), progressCalls);
        std::printf("largest event-loop gap during the restore (ms):\n%.1f\n", largest / 1e6);
        app.exit(status);
    });
    return app.exec();
}
