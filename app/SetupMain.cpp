// Program entry: the application title, the three windows in their order, the message loop.
#include <QApplication>

#include "app/About.h"
#include "app/Diags.h"
#include "app/Main.h"
#include "platform/CommandLine.h"
#include "platform/WinePrefix.h"

int main(int argc, char* argv[]) {
    using namespace setup;
    // Before any thread starts: the restore converts a date for every file it writes.
    ReadTimeZoneOnce();
    QApplication app(argc, argv);
    QApplication::setApplicationName(ToQ(ApplicationTitle));

    // A Wine prefix that Setup has to make is made while the user reads the first pages.
    BeginMakingPrefix();
    TFMain FMain(QCoreApplication::applicationFilePath().toStdString());
    TFDiags FDiags(&FMain);
    TFAbout FAbout(&FDiags);
    FMain.SetWizard(&FDiags);
    FDiags.SetAboutBox(&FAbout);
    FDiags.SettleTarget = [&](const std::function<bool()>& stop) {
        return SettleInstallTarget(&FDiags, FMain.ProgramFile(), stop);
    };

    FMain.show();
    const int status = QApplication::exec();
    // Ended before the licence was accepted: the prefix being made goes, with its Wine processes.
    AbandonMakingPrefix();
    return status;
}
