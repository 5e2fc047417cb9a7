// Program entry: the application title and icon, one Setup at a time, the three windows in their
// order, the message loop.
#include <QApplication>

#include "app/About.h"
#include "app/Artwork.h"
#include "app/Diags.h"
#include "app/Main.h"
#include "app/MsgBox.h"
#include "app/SingleSetup.h"
#include "platform/CommandLine.h"
#include "platform/WinePrefix.h"

int main(int argc, char* argv[]) {
    using namespace setup;
    // Before any thread starts: the restore converts a date for every file it writes.
    ReadTimeZoneOnce();
    QApplication app(argc, argv);
    QApplication::setApplicationName(ToQ(ApplicationTitle));
    QApplication::setWindowIcon(SetupIcon());

    // A second start while a Setup runs for this user changes nothing: it says so and ends.
    TSingleSetup single;
    if (!single.IsOnlySetup()) {
        single.TellAlreadyRunning(AppName + " Setup");
        return 1;
    }

    const std::string programFile = QCoreApplication::applicationFilePath().toStdString();
    // A damaged download is said before anything is shown or made, and nothing is installed.
    if (const std::string damaged = DamagedDownloadMessage(programFile); !damaged.empty()) {
        ShowMessageBox({nullptr, "Setup-Information", damaged, msgIconInformation | msgOk});
        return 1;
    }
    // A Wine prefix that Setup has to make is made while the user reads the first pages.
    BeginMakingPrefix();
    TFMain FMain(programFile);
    TFDiags FDiags(&FMain);
    TFAbout FAbout(&FDiags);
    FMain.SetWizard(&FDiags);
    FDiags.SetAboutBox(&FAbout);
    FDiags.SettleTarget = [&](const std::function<bool()>& stop) {
        return SettleInstallTarget(&FDiags, FMain.ProgramFile(), stop);
    };

    single.ComeForwardOnRequest(
        [&]() -> QWidget* { return FDiags.isVisible() ? static_cast<QWidget*>(&FDiags) : &FMain; });

    FMain.show();
    const int status = QApplication::exec();
    // Ended before the licence was accepted: the prefix being made goes, with its Wine processes.
    AbandonMakingPrefix();
    // Wine's menu builders for the shortcuts usually end within a second or two: Setup ends
    // after them, so that none is left at work in a prefix its user takes for finished. One that
    // takes longer is left to finish on its own.
    WaitForMenuBuilders(std::chrono::seconds(5));
    return status;
}
