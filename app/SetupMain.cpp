// Program entry: the application title, the three windows in their order, the message loop.
#include <QApplication>

#include "app/About.h"
#include "app/Diags.h"
#include "app/Main.h"
#include "app/MsgBox.h"
#include "platform/CommandLine.h"
#include "platform/WinePrefix.h"

int main(int argc, char* argv[]) {
    using namespace setup;
    // Before any thread starts: the restore converts a date for every file it writes.
    ReadTimeZoneOnce();
    QApplication app(argc, argv);
    QApplication::setApplicationName(ToQ(ApplicationTitle));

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
    FDiags.SettleTarget = [&] { return SettleInstallTarget(&FDiags, FMain.ProgramFile()); };

    FMain.show();
    return QApplication::exec();
}
