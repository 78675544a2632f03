// Save: the picture save dialog as configured and as used, and what lands on disk.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFileSystemModel>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "app/mainform_source.h"
#include "composite/save_composite.h"
#include "tests/app/qt_app.h"
#include "tests/support/named_cases.h"
#include "tests/support/picture_match.h"
#include "tests/support/testdata/temp_dir.h"

namespace vimbrel::test {
namespace {

class SaveTest : public ::testing::Test {
protected:
    // Calls qtApp() first so an application object exists before any widget is built; the form is
    // then shown before the dialog is fetched.
    void SetUp() override {
        qtApp();
        form = std::make_unique<TMainForm>(configFor("http://127.0.0.1:9", dir.folder()));
        form->show();
        // Fetching the dialog here creates it up front, so tests can inspect its settings and
        // widgets without clicking Save first.
        dialog = form->SavePictureDialog();
    }

    // Finds the dialog's own widgets by object name, which works only because the dialog is not
    // native (see the option checked below); a missing widget gives null.
    QLineEdit* nameBox() const { return dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); }
    QComboBox* filterBox() const { return dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")); }

    // Clicks Save and, once the dialog is up, runs `answer` on it; anything else
    // modal (an overwrite question) is a failure and is dismissed.
    void saveWithDialog(const std::function<void()>& answer) {
        // Set once the dialog has been answered; stays false if Save never opened the dialog,
        // which the final expectation reports.
        bool answered = false;
        // click() blocks in the dialog's modal loop, so the answer has to come from this timer,
        // which fires inside that nested loop every 5 ms and stops when the function returns.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal) return;
            // The dialog coming up a second time, or any other modal window, is closed rather than
            // left open, so click() still returns instead of hanging the test.
            if (modal != dialog || answered) {
                ADD_FAILURE() << "unexpected modal window " << modal->metaObject()->className();
                modal->close();
                return;
            }
            answered = true;
            answer();
        });
        poll.start(5);
        form->ToolbarButtonSave->click();
        EXPECT_TRUE(answered);
    }
    // Types `name` into the name box (after choosing filter `filter`) and accepts.
    void saveAs(const QString& name, int filter = 0) {
        saveWithDialog([&] {
            dialog->selectNameFilter(dialog->nameFilters().at(filter));
            nameBox()->setText(name);
            // Return accepts the dialog the way a user would, so the dialog's own accept handling
            // runs, not just accept().
            QTest::keyClick(nameBox(), Qt::Key_Return);
        });
    }
    // Joins by plain concatenation, relying on folder() ending in a separator, as the other paths
    // built from it do.
    QString inDir(const char* name) const { return QString::fromStdString(dir.folder() + name); }

    TempDir dir;
    std::unique_ptr<TMainForm> form;
    TSavePictureDialog* dialog = nullptr;
    // Collects the messages the form reports during the test; an empty record is how the success
    // cases show no error was raised.
    RecordedErrors errors;
};

TEST_F(SaveTest, DialogAsksForANameToSaveUnderWithoutOverwriteQuestion) {
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::AnyFile);
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    // No overwrite question is expected, which is why saveWithDialog treats any second modal
    // window as a failure.
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
    // This default extension is what turns a typed "pic" into "pic.BMP" on disk.
    EXPECT_EQ(dialog->DefaultExt.toStdString(), "BMP");
    EXPECT_EQ(dialog->parentWidget(), form.get());
}

// The filter text's five entries: each description shown as it stands, each
// entry's patterns applied to the file list.
TEST_F(SaveTest, FilterEntriesShowTheirDescriptionsAndApplyTheirPatterns) {
    struct Entry {
        const char* description;
        QStringList patterns;
    };
    const std::vector<Entry> entries = {
        {"すべてのファイル (*.bmp;*.ico;*.emf;*.wmf)", {"*.bmp", "*.ico", "*.emf", "*.wmf"}},
        {"ビットマップ (*.bmp)", {"*.bmp"}},
        {"アイコン (*.ico)", {"*.ico"}},
        {"エンハンス メタファイル (*.emf)", {"*.emf"}},
        {"メタファイル (*.wmf)", {"*.wmf"}},
    };
    QComboBox* box = filterBox();
    ASSERT_NE(box, nullptr);
    // The combo box must hold exactly the five entries, in this order, with the combined entry
    // selected first.
    ASSERT_EQ(box->count(), static_cast<int>(entries.size()));
    EXPECT_EQ(box->currentIndex(), 0);
    auto* model = dialog->findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    for (int i = 0; i < box->count(); ++i) {
        SCOPED_TRACE(entries[i].description);
        EXPECT_EQ(box->itemText(i).toStdString(), entries[i].description);
        // Selects by position in nameFilters(), so this assumes the combo box lists the filters in
        // the same order.
        dialog->selectNameFilter(dialog->nameFilters().at(i));
        EXPECT_EQ(model->nameFilters(), entries[i].patterns);
    }
}

TEST_F(SaveTest, TranslatesEveryPipeSeparatedEntry) {
    // Each description|patterns pair becomes one Qt filter: "B|*.b" gives "B (*.b)", and "*.x;*.y"
    // becomes "(*.x *.y)" appended after a description that keeps its own parentheses. Empty input
    // yields no filters.
    EXPECT_EQ(qtNameFilters(QStringLiteral("A (*.x;*.y)|*.x;*.y|B|*.b")),
              (QStringList{QStringLiteral("A (*.x;*.y) (*.x *.y)"), QStringLiteral("B (*.b)")}));
    EXPECT_TRUE(qtNameFilters(QString()).isEmpty());
}

// typed is the name entered in the dialog's folder, filter is the entry chosen, and written is the
// file name expected on disk afterwards.
struct NameCase {
    const char* typed;
    int filter;
    const char* written;
};

// Prints each case through asciiLabel so that cases with non-ASCII names still print as readable
// test labels.
void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << asciiLabel(c.typed) << "\" filter " << c.filter; }

class SaveNameTest : public SaveTest, public ::testing::WithParamInterface<NameCase> {};

// Whatever the name and the entry chosen, the file is a bitmap Qt's reader reads.
TEST_P(SaveNameTest, WritesABitmapUnderTheChosenName) {
    const NameCase& c = GetParam();
    saveAs(inDir(c.typed), c.filter);
    // The expected name must match exactly, including the case of the added extension.
    const std::filesystem::path written = dir.file(c.written);
    ASSERT_TRUE(std::filesystem::exists(written)) << c.written;
    EXPECT_EQ(std::filesystem::directory_iterator(dir.path())->path(), written);  // and nothing else
    // "BM" is the signature every BMP file starts with, so the content is a bitmap even when the
    // name says .ico.
    EXPECT_EQ(readFile(written).substr(0, 2), "BM");
    QImageReader reader(QString::fromStdString(written.string()), "bmp");
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    // A fresh form's composite is 512 x 256 and white, so both opposite corners are checked.
    EXPECT_EQ(image.size(), QSize(512, 256));
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(511, 255), QColor(Qt::white));
    EXPECT_TRUE(errors.shown().empty());
    // FileName keeps the full path as written, including any extension the dialog added.
    EXPECT_EQ(dialog->FileName.toStdString(), written.string());
}

INSTANTIATE_TEST_SUITE_P(Names, SaveNameTest,
                         ::testing::Values(NameCase{"pic", 0, "pic.BMP"},        // no extension: ".BMP" added
                                           NameCase{"pic.bmp", 1, "pic.bmp"},
                                           NameCase{"pic.ico", 2, "pic.ico"},    // still a bitmap
                                           NameCase{"写真", 0, "写真.BMP"}));

TEST_F(SaveTest, OffersThePathOfThePreviousSaveAndReplacesItWithoutAQuestion) {
    // Starts non-empty so that an empty offer can be told apart from the answer never running.
    QString offered = QStringLiteral("?");
    saveWithDialog([&] {
        offered = nameBox()->text();
        // Entry 2 is the icon filter, yet the file still gets the ".BMP" default extension, as the
        // expected file name shows.
        dialog->selectNameFilter(dialog->nameFilters().at(2));
        nameBox()->setText(inDir("map"));
        QTest::keyClick(nameBox(), Qt::Key_Return);
    });
    EXPECT_TRUE(offered.isEmpty());
    const std::filesystem::path file = dir.file("map.BMP");
    const std::string first = readFile(file);

    // Changing one byte of the composite keeps its size, so the second file must be the same
    // length but differ in content.
    form->CompositeBitmap->row(0)[0] = 0;  // the composite has darkened since
    saveWithDialog([&] {
        offered = nameBox()->text();
        // The filter goes back to the first entry even though the icon entry was chosen last time.
        EXPECT_EQ(filterBox()->currentIndex(), 0);  // the first entry again
        QTest::keyClick(nameBox(), Qt::Key_Return);
    });
    EXPECT_EQ(offered.toStdString(), file.string());
    const std::string second = readFile(file);
    ASSERT_EQ(second.size(), first.size());
    EXPECT_NE(second, first);
    EXPECT_TRUE(errors.shown().empty());
}

TEST_F(SaveTest, CancellingWritesNothingAndShowsNothing) {
    saveWithDialog([&] {
        nameBox()->setText(inDir("never"));
        // Rejecting leaves FileName empty and writes nothing, even with a name already typed.
        dialog->reject();
    });
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    EXPECT_TRUE(errors.shown().empty());
    EXPECT_TRUE(dialog->FileName.isEmpty());
}

TEST_F(SaveTest, PreviewShowsTheSelectedPictureWithItsSize) {
    const std::string picture = dir.folder() + "shown.bmp";
    saveComposite(Bitmap24(64, 32, 0), picture);
    writeFile(dir.file("notes.txt"), "not a picture");
    // Emits the signal directly, so the preview updates without the dialog being shown or a file
    // being clicked.
    emit dialog->currentChanged(QString::fromStdString(picture));
    EXPECT_EQ(dialog->previewSize()->text().toStdString(), "64 x 32");
    EXPECT_FALSE(dialog->previewImage()->pixmap().isNull());
    emit dialog->currentChanged(QString::fromStdString(dir.folder() + "notes.txt"));
    // A file Qt cannot read as a picture shows "(None)" and clears the image instead of keeping
    // the previous one.
    EXPECT_EQ(dialog->previewSize()->text().toStdString(), "(None)");
    EXPECT_TRUE(dialog->previewImage()->pixmap().isNull());
    // It stands beside the file list in the dialog.
    dialog->show();
    EXPECT_TRUE(dialog->previewImage()->isVisible());
    dialog->hide();
}

struct FailureCase {
    const char* name;
    // path builds the target from the fixture's temporary folder, and message builds the one
    // expected error text from that path.
    std::function<std::string(const TempDir&)> path;
    std::function<std::string(const std::string&)> message;
};

class SaveFailureTest : public SaveTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SaveFailureTest, ShowsTheFailureAndKeepsTheWindowUsable) {
    const std::string path = GetParam().path(dir);
    // Replaces the dialog with a step that returns this path, so click() runs the whole save with
    // no modal loop to answer.
    form->setSaveDialogStep([&] { return std::optional<QString>(QString::fromStdString(path)); });
    // Copied before the save so the failed write can be shown to leave the composite unchanged.
    const Bitmap24 before = *form->CompositeBitmap;
    form->ToolbarButtonSave->click();
    // Exactly one message: the failure is reported once.
    EXPECT_EQ(errors.texts(), std::vector<std::string>{GetParam().message(path)});
    EXPECT_THAT(*form->CompositeBitmap, samePicture(before));
    EXPECT_TRUE(form->ToolbarButtonSave->isEnabled());
    EXPECT_TRUE(form->ToolbarButtonSearch->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SaveFailureTest,
    ::testing::Values(
        FailureCase{"NoSuchFolder", [](const TempDir& d) { return d.folder() + "missing/pic.bmp"; },
                    [](const std::string& p) { return "ファイル " + p + " を作成できません."; }},
        FailureCase{"DiskFull", [](const TempDir&) { return std::string("/dev/full"); },
                    [](const std::string&) { return std::string("ストリームへの書き込みエラー."); }}),
    CaseName());

// The dialog is made when Save first asks for it, not with the window, and
// the same dialog serves every Save after: the folder the user went to in it
// is where it opens the next time.
TEST(SaveDialogTest, IsMadeAtTheFirstSaveAndKeptForTheNext) {
    qtApp();
    TempDir dir;
    RecordedErrors errors;
    std::filesystem::create_directory(dir.file("elsewhere"));
    const QString elsewhere = QString::fromStdString(dir.file("elsewhere").string());
    TMainForm form(configFor("http://127.0.0.1:9", dir.folder()));
    form.show();
    // No file dialog is a child of the form before the first Save.
    EXPECT_TRUE(form.findChildren<QFileDialog*>().isEmpty());

    std::vector<QFileDialog*> opened;
    std::vector<QString> openedIn;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Records each dialog and the folder it opened in, then moves it elsewhere and rejects it,
        // which makes each click() return.
        auto* modal = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!modal) return;
        opened.push_back(modal);
        openedIn.push_back(modal->directory().absolutePath());
        modal->setDirectory(elsewhere);  // as the user going there
        modal->reject();
    });
    poll.start(5);
    form.ToolbarButtonSave->click();
    form.ToolbarButtonSave->click();

    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], opened[1]);
    // The dialog Save opened is the same object SavePictureDialog() hands out, so the fixture's
    // early fetch sees the dialog Save uses.
    EXPECT_EQ(opened[0], static_cast<QFileDialog*>(form.SavePictureDialog()));
    EXPECT_EQ(openedIn[1], elsewhere);
    // Two saves still leave only one file dialog among the form's children.
    EXPECT_EQ(form.findChildren<QFileDialog*>().size(), 1);
    EXPECT_TRUE(errors.shown().empty());
}

}  // namespace
}  // namespace vimbrel::test
