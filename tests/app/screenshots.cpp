// Shows the backdrop with the wizard on each page, the About box and the cancel question, and saves
// a picture of the screen and of the window for each into the folder named on the command line.
#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <cstdio>

#include "app/About.h"
#include "app/Diags.h"
#include "app/Main.h"
#include "tests/app/WizardDriver.h"

namespace {

void Settle() {
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
}

bool Save(const QPixmap& picture, const QString& path) {
    if (!picture.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    using namespace setup;
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QApplication::setApplicationName(ToQ(ApplicationTitle));

    TFMain backdrop(QCoreApplication::applicationFilePath().toStdString());
    backdrop.Timer.stop();
    TFDiags wizard(&backdrop);
    TFAbout about(&wizard);
    wizard.setWindowTitle(ToQ(AppName + " Setup"));
    backdrop.show();
    testing::ShowActive(wizard);

    bool ok = true;
    auto shoot = [&](const QString& name, QWidget& window) {
        Settle();
        ok = Save(window.screen()->grabWindow(0), out.filePath(name + "-screen.png")) && ok;
        ok = Save(window.grab(), out.filePath(name + "-window.png")) && ok;
    };
    shoot("1-welcome", wizard);
    testing::Click(wizard.btnNext);
    shoot("2-licence", wizard);
    testing::Click(wizard.BitBtn1);
    shoot("3-destination", wizard);
    wizard.SetPage(TPage::Installation);
    wizard.ProgressBar1->setValue(40);
    shoot("4-installation", wizard);
    wizard.SetPage(TPage::Finish);
    shoot("5-finish", wizard);
    wizard.SetPage(TPage::Welcome);
    about.show();
    shoot("6-about", about);
    about.hide();

    // The cancel question, answered with No once it is pictured.
    QTimer::singleShot(200, [&] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            shoot("7-question", *box);
            for (QPushButton* button : box->findChildren<QPushButton*>()) {
                if (button->text() == "&Nein") {
                    button->click();
                }
            }
        }
    });
    wizard.close();
    return ok && wizard.isVisible() ? 0 : 1;
}
