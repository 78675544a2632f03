// The error display: the text rule, and the box it shows.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "app/error_display.h"
#include "app/form_logic.h"
#include "tests/app/qt_app.h"

namespace vimbrel::test {
namespace {

struct DotCase {
    const char* message;
    const char* shown;
};

void PrintTo(const DotCase& c, std::ostream* os) { *os << '"' << asciiLabel(c.message) << '"'; }

class FinalDot : public ::testing::TestWithParam<DotCase> {};

// A "." is added when the last character comes after "." in character order:
// the window's rule (app/form_logic.h) on the texts as this system's window has them.
TEST_P(FinalDot, IsAddedOnlyAfterCharactersBeyondTheDot) {
    const DotCase& c = GetParam();
    EXPECT_EQ(messageWithFinalDot(std::string(c.message)), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, FinalDot,
    ::testing::Values(DotCase{"Connection Failed", "Connection Failed."},      // a letter
                      DotCase{"Done.", "Done."},                              // "." is not after itself
                      DotCase{"(see log)", "(see log)"},                      // ")" comes before "."
                      DotCase{"code 10061", "code 10061."},                   // digits come after "."
                      DotCase{"10061:", "10061:."},                           // ":" too
                      DotCase{"a-", "a-"},                                    // "-" comes before "."
                      DotCase{"'abc' は整数ではありません", "'abc' は整数ではありません."},  // Japanese
                      DotCase{"ストリームへの書き込みエラー", "ストリームへの書き込みエラー."},
                      DotCase{"絵文字 😀", "絵文字 😀."},                    // beyond the BMP: one character
                      DotCase{"", ""}));

TEST(ErrorDisplay, ShowsTheFailureThroughThePresenterWithTheApplicationTitle) {
    qtApp();
    RecordedErrors errors;
    showFailure(nullptr, "'abc' は整数ではありません.");
    ASSERT_EQ(errors.shown().size(), 1u);
    EXPECT_EQ(errors.shown()[0].caption.toStdString(), "Vimbrel-Tolsk-");
    EXPECT_EQ(errors.texts()[0], "'abc' は整数ではありません.");
}

// Without a presenter it is a modal stop box with one OK button.
TEST(ErrorDisplay, DefaultIsAModalStopBoxWithOneOkButton) {
    qtApp();
    QWidget window;
    window.show();
    struct Seen {
        bool found = false;
        QMessageBox::Icon icon{};
        QString title, text;
        int buttons = 0;
        bool ok = false, modal = false;
    } seen;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        poll.stop();
        seen.found = true;
        seen.icon = box->icon();
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.buttons = static_cast<int>(box->buttons().size());
        seen.ok = box->button(QMessageBox::Ok) != nullptr;
        seen.modal = box->isModal();
        box->button(QMessageBox::Ok)->click();
    });
    poll.start(5);
    showFailure(&window, "Connection Failed.");
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_EQ(seen.title.toStdString(), "Vimbrel-Tolsk-");
    EXPECT_EQ(seen.text.toStdString(), "Connection Failed.");
    EXPECT_EQ(seen.buttons, 1);
    EXPECT_TRUE(seen.ok);
    EXPECT_TRUE(seen.modal);
    EXPECT_TRUE(window.isVisible());
}

}  // namespace
}  // namespace vimbrel::test
