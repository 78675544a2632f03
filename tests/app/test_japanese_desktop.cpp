// The tool on a Japanese desktop (run by ctest under LANG=ja_JP.UTF-8): started
// as the shipped program starts, its save dialog shows Qt's stock texts as Qt's
// own Japanese translation has them and the tool's own texts in Japanese.
#include <gtest/gtest.h>

#include <QApplication>
#include <QAbstractFileIconProvider>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>
#include <fstream>
#include <map>

#include "app/mainform_source.h"
#include "app/startup.h"
#include "tests/app/qt_app.h"
#include "tests/support/testdata/temp_dir.h"

namespace vimbrel::test {
namespace {

// A text of the open dialog: where it is shown and, for Qt's own, the source
// text that Qt's translation file holds it under.
struct DialogText {
    const char* where;
    const char* context;  // nullptr: the tool's own text
    const char* source;   // Qt's source text, or the Japanese the tool shows
};

const std::vector<DialogText> kTexts = {
    {"window title", "QFileDialog", "Save As"},
    {"lookInLabel", "QFileDialog", "Look in:"},
    {"fileNameLabel", "QFileDialog", "File &name:"},
    {"fileTypeLabel", "QFileDialog", "Files of type:"},
    {"accept button", "QFileDialog", "&Save"},
    {"cancel button", "QPlatformTheme", "Cancel"},
    {"preview name", nullptr, "プレビュー"},
    {"preview size", nullptr, "(なし)"},
    {"file type", nullptr, "GIF ファイル"},
};

// What the dialog shows in each place of kTexts, read while it is open.
std::map<std::string, QString> readTexts(TSavePictureDialog& dialog, const QString& gifFile) {
    std::map<std::string, QString> shown;
    shown["window title"] = dialog.windowTitle();
    for (const char* label : {"lookInLabel", "fileNameLabel", "fileTypeLabel"})
        if (auto* l = dialog.findChild<QLabel*>(QString::fromLatin1(label))) shown[label] = l->text();
    if (auto* box = dialog.findChild<QDialogButtonBox*>()) {
        if (auto* b = box->button(QDialogButtonBox::Save)) shown["accept button"] = b->text();
        if (auto* b = box->button(QDialogButtonBox::Cancel)) shown["cancel button"] = b->text();
    }
    shown["preview name"] = dialog.previewImage()->accessibleName();
    shown["preview size"] = dialog.previewSize()->text();
    shown["file type"] = dialog.iconProvider()->type(QFileInfo(gifFile));
    return shown;
}

TEST(JapaneseDesktop, SaveDialogShowsQtsAndTheToolsTextsInJapanese) {
    const QString qtFolder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    QTranslator qtJapanese;
    if (!qtJapanese.load(QStringLiteral("qtbase_ja"), qtFolder))
        GTEST_SKIP() << "no qtbase_ja.qm in " << qtFolder.toStdString() << " (Debian: qt6-translations-l10n)";
    // ctest runs it so; a run of every test program as it stands (scripts/repeat-in-process.sh) does not.
    if (QLocale().name() != QStringLiteral("ja_JP"))
        GTEST_SKIP() << "not under a Japanese locale (ctest runs it under LANG=ja_JP.UTF-8)";

    TempDir dir;
    const QString gifFile = QString::fromStdString(dir.file("map.gif").string());
    std::ofstream(dir.file("map.gif")) << "GIF89a";
    StartupHooks hooks;
    hooks.config = [&] { return configFor("http://127.0.0.1:9", dir.folder()); };
    std::map<std::string, QString> shown;
    bool opened = false;
    hooks.windowShown = [&](TMainForm& form) {
        // Once the dialog is the modal window: read it, then cancel, then close the window.
        auto* poll = new QTimer(&form);
        QObject::connect(poll, &QTimer::timeout, [&form, &shown, &opened, &gifFile] {
            if (opened || QApplication::activeModalWidget() != form.SavePictureDialog()) return;
            opened = true;
            shown = readTexts(*form.SavePictureDialog(), gifFile);
            form.SavePictureDialog()->reject();
        });
        poll->start(5);
        QTimer::singleShot(0, &form, [&form] {
            form.ToolbarButtonSave->click();
            form.close();
        });
    };
    int argc = 1;
    char name[] = "vimbrel";
    char* argv[] = {name, nullptr};
    runApplication(argc, argv, hooks);

    ASSERT_TRUE(opened);
    for (const DialogText& t : kTexts) {
        SCOPED_TRACE(t.where);
        const QString expected = t.context ? qtJapanese.translate(t.context, t.source) : QString::fromUtf8(t.source);
        ASSERT_FALSE(expected.isEmpty()) << "qtbase_ja.qm has no " << t.context << " \"" << t.source << "\"";
        EXPECT_EQ(shown[t.where].toStdString(), expected.toStdString());
    }
}

}  // namespace
}  // namespace vimbrel::test
