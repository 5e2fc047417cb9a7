// Program entry: the application title, the three windows in their order, the message loop.
#include <QApplication>

#include "app/About.h"
#include "app/Diags.h"
#include "app/Main.h"

int main(int argc, char* argv[]) {
    using namespace setup;
    QApplication app(argc, argv);
    QApplication::setApplicationName(ToQ(ApplicationTitle));

    TFMain FMain(QCoreApplication::applicationFilePath().toStdString());
    TFDiags FDiags(&FMain);
    TFAbout FAbout(&FDiags);
    FMain.SetWizard(&FDiags);
    FDiags.SetAboutBox(&FAbout);

    FMain.show();
    return QApplication::exec();
}
