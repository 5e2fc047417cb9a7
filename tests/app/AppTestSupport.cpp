// Helpers for the wizard's tests, and the test programs' entry with its QApplication.
#include "tests/app/AppTestSupport.h"

#include <QApplication>

namespace setup::testing {

ScriptedBoxes::ScriptedBoxes(std::initializer_list<int> answers) : answers_(answers) {
    SetMessageBoxService([this](const MessageBoxRequest& request) {
        shown_.push_back(request);
        if (answers_.empty()) {
            ADD_FAILURE() << "unexpected message box: " << request.Text;
            return IDNO;
        }
        const int answer = answers_.front();
        answers_.pop_front();
        return answer;
    });
}

ScriptedBoxes::~ScriptedBoxes() {
    SetMessageBoxService({});
}

AppTest::AppTest() : registry_(MakeMemoryRegistry()) {
    DriveMap map;
    for (const char letter : {'C', 'X'}) {
        const auto root = temp_.Path() / std::string(1, letter);
        std::filesystem::create_directories(root);
        map.Map(letter, root.string());
    }
    driveMap_.emplace(std::move(map));
    SetCurrentRegistry(registry_);
}

// Checked here, once the derived fixture's own windows are gone.
AppTest::~AppTest() {
    EXPECT_TRUE(LiveWindows().isEmpty()) << "a window outlived the test";
    SetCurrentRegistry(nullptr);
}

std::filesystem::path AppTest::HostRoot(char letter) const {
    return temp_.Path() / std::string(1, letter);
}

void AppTest::MakeDir(char letter, const std::string& relative) const {
    std::filesystem::create_directories(HostRoot(letter) / relative);
}

QList<QWidget*> LiveWindows() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return QApplication::topLevelWidgets();
}

} // namespace setup::testing

int main(int argc, char** argv) {
    // Test discovery runs the programs without the test environment, and they need no display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("Setup");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
