// The main window as it is built: structure, settings, panes, start and close.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <filesystem>

#include "app/mainform_source.h"
#include "tests/app/qt_app.h"
#include "tests/support/picture_match.h"
#include "tests/support/testdata/temp_dir.h"

namespace vimbrel::test {
namespace {

// Each test gets a fresh form that is built but not shown. It is configured with a loopback
// location and the test's temporary folder. Tests that check geometry, visibility or clicks call
// show() themselves.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A QApplication must exist before any QWidget is created, so this comes before the form
        // is built.
        qtApp();
        form = std::make_unique<TMainForm>(configFor("http://127.0.0.1:9", dir.folder()));
    }

    TempDir dir;
    std::unique_ptr<TMainForm> form;
};

// The nearest ancestor that is a control of the window (a toolbar's control
// area is not one).
QWidget* controlParent(QWidget* w) {
    // Walks up from the direct parent and returns the first ancestor with a non-empty object name,
    // skipping the one named "controlArea". A line edit inside a toolbar's control area therefore
    // resolves to "Toolbar971".
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (!p->objectName().isEmpty() && p->objectName() != QLatin1String("controlArea")) return p;
    // This is reached only when no named ancestor exists, such as for a top-level widget; the test
    // asserts non-null before using the result.
    return nullptr;
}

// Picks the text a person sees, by kind: buttons (the check box among them) first, then labels,
// then line edits. Any other widget falls back to its window title, which is empty for the panes
// in the table.
QString caption(QWidget* w) {
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    return w->windowTitle();
}

TEST_F(MainWindowTest, ControlsStandAsTheLayoutGivesThem) {
    struct Row {
        const char* name;
        const char* kind;
        const char* parent;
        QRect geometry;
        const char* caption;
    };
    // Geometry is in the coordinates of the widget's direct parent. The controls on each toolbar
    // are packed left to right: EditProxyAdress starts at 132 = 80 (check box) + 52 (Label2), and
    // Label1 at 332 = 132 + 200.
    const std::vector<Row> table = {
        {"EditServerAdress", "QLineEdit", "Toolbar971", {0, 1, 320, 20}, ""},
        {"ToolbarButtonSearch", "vimbrel::TToolbarButton97", "Toolbar971", {320, 0, 80, 22}, "Search"},
        {"ToolbarButtonSave", "vimbrel::TToolbarButton97", "Toolbar971", {400, 0, 80, 22}, "Save"},
        {"CheckBoxProxyUse", "QCheckBox", "Toolbar972", {0, 1, 80, 17}, "UseProxy"},
        {"Label2", "QLabel", "Toolbar972", {80, 4, 52, 12}, "  Adress  "},
        {"EditProxyAdress", "QLineEdit", "Toolbar972", {132, 0, 200, 20}, ""},
        {"Label1", "QLabel", "Toolbar972", {332, 4, 36, 12}, "  Port"},
        {"EditProxyPort", "QLineEdit", "Toolbar972", {368, 0, 121, 20}, ""},
        {"Image1", "vimbrel::TImage", "MainForm", {0, 48, 512, 256}, ""},
        {"Image2", "vimbrel::TImage", "MainForm", {0, 312, 512, 256}, ""},
    };
    // Showing the form applies the layout, so the geometry and isVisible checks below see the
    // laid-out state.
    form->show();
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        auto* w = form->findChild<QWidget*>(QString::fromLatin1(row.name));
        ASSERT_NE(w, nullptr);
        // inherits() takes the namespaced class name, so the table spells it with "vimbrel::". On
        // failure the actual class name is printed.
        EXPECT_TRUE(w->inherits(row.kind)) << w->metaObject()->className();
        ASSERT_NE(controlParent(w), nullptr);
        EXPECT_EQ(controlParent(w)->objectName().toStdString(), row.parent);
        EXPECT_EQ(w->geometry(), row.geometry);
        EXPECT_EQ(caption(w).toStdString(), row.caption);
        EXPECT_TRUE(w->isVisible());
    }
}

// The check box is as wide to the mouse as it stands: a click anywhere in its
// 80 x 17 toggles it (Qt's own takes only the box and caption, 75 wide here).
TEST_F(MainWindowTest, ProxyCheckBoxTakesClicksAcrossItsWholeBounds) {
    form->show();
    QCheckBox* box = form->CheckBoxProxyUse;
    ASSERT_EQ(box->size(), QSize(80, 17));
    // The points cover the box's corners and its right edge. (79, 16) is the last pixel of an 80 x
    // 17 area, past the 75 pixels Qt itself would take.
    for (const QPoint at : {QPoint(0, 0), QPoint(8, 8), QPoint(40, 8), QPoint(75, 8), QPoint(79, 8), QPoint(79, 16)}) {
        SCOPED_TRACE(testing::Message() << at.x() << "," << at.y());
        const bool before = box->isChecked();
        QTest::mouseClick(box, Qt::LeftButton, {}, at);
        // Each click flips the state, so every point is checked against the state just before it,
        // not against a fixed value.
        EXPECT_NE(box->isChecked(), before);
    }
    // Just past it, on the label beside it: nothing.
    const bool before = box->isChecked();
    // Label2 starts at x = 80, directly right of the box, so (0, 6) lies one pixel past the box's
    // right edge.
    QTest::mouseClick(form->Label2, Qt::LeftButton, {}, QPoint(0, 6));
    EXPECT_EQ(box->isChecked(), before);
}

TEST_F(MainWindowTest, DockHoldsBothToolbarsInTwoRowsAlongTheTop) {
    form->show();
    EXPECT_TRUE(form->UpDock->inherits("vimbrel::TDock97"));
    EXPECT_EQ(form->UpDock->parentWidget(), form.get());
    // The dock is as wide as the form's client area (518, see the size check below). Its height of
    // 50 holds both toolbar rows.
    EXPECT_EQ(form->UpDock->geometry(), QRect(0, 0, 518, 50));
    struct Row {
        TToolbar97* bar;
        const char* caption;
        int row;
    };
    for (const Row& r : {Row{form->Toolbar971, "Toolbar971", 0}, Row{form->Toolbar972, "Toolbar972", 1}}) {
        SCOPED_TRACE(r.caption);
        EXPECT_EQ(r.bar->objectName().toStdString(), r.caption);
        EXPECT_EQ(r.bar->windowTitle().toStdString(), r.caption);
        EXPECT_EQ(r.bar->parentWidget(), form->UpDock);
        EXPECT_EQ(form->UpDock->rowOf(r.bar), r.row);
        EXPECT_EQ(r.bar->x(), 0);
        // Sized by its controls: they all fit, with nothing to spare on the right.
        const QRect controls = r.bar->controlArea()->childrenRect();
        // The control area must be exactly as large as its children's bounding box reaches,
        // measured from its own origin. A gap on the left therefore counts against it, while any
        // slack on the right or bottom makes the sizes differ.
        EXPECT_EQ(r.bar->controlArea()->size(), QSize(controls.right() + 1, controls.bottom() + 1));
        EXPECT_TRUE(r.bar->rect().contains(r.bar->controlArea()->geometry()));
    }
    // The second toolbar starts exactly where the first one ends, with no gap between the rows.
    EXPECT_EQ(form->Toolbar972->y(), form->Toolbar971->height());
}

TEST_F(MainWindowTest, WindowHasItsCaptionSizeFontAndColours) {
    form->show();
    EXPECT_EQ(form->windowTitle().toStdString(), "Vimbrel - Tolsk -");
    // The client area of a 526 x 598 window with the usual frame.
    EXPECT_EQ(form->size(), QSize(518, 571));
    EXPECT_EQ(form->font().family().toStdString(), "ＭＳ Ｐゴシック");
    EXPECT_EQ(form->font().pixelSize(), 12);
    EXPECT_EQ(form->palette().color(QPalette::Window), form->palette().color(QPalette::Button));
    // The Japanese stand-in is what actually draws the texts.
    EXPECT_EQ(QFontInfo(form->font()).family().toStdString(), "IPAPGothic");

    // Once the platform shows the frame it draws (offscreen: 2 pixels all
    // round), the frame takes its share of the outer size, centred.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    const QMargins frame = form->windowHandle()->frameMargins();
    ASSERT_FALSE(frame.isNull());
    // The size is polled rather than read once, since it can still change after the window is
    // first exposed.
    EXPECT_TRUE(waitUntil([&] { return form->frameGeometry().size() == QSize(526, 598); }));
    // With the offscreen frame of 2 on every side, this gives 526 - 4 by 598 - 4, that is 522 x
    // 594.
    EXPECT_EQ(form->size(), QSize(526, 598).shrunkBy(frame));
    EXPECT_EQ(form->UpDock->width(), form->width());
    const QRect screen = form->screen()->availableGeometry();
    // A Manhattan distance of up to 2 pixels is allowed for rounding when centring on the
    // available screen area.
    EXPECT_LE((form->frameGeometry().center() - screen.center()).manhattanLength(), 2);
}

TEST_F(MainWindowTest, TabGoesThroughTheFirstToolbarThenTheSecond) {
    form->show();
    std::vector<std::string> order;
    QWidget* w = form->EditServerAdress;
    do {
        // Only widgets a Tab press can reach are recorded: visible, enabled and accepting tab
        // focus. Labels, panes and toolbars drop out here.
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) order.push_back(w->objectName().toStdString());
        w = w->nextInFocusChain();
    } while (w != form->EditServerAdress);
    // The order is not geometric: the proxy address comes before the check box that stands to its
    // left.
    EXPECT_EQ(order, (std::vector<std::string>{"EditServerAdress", "ToolbarButtonSearch", "ToolbarButtonSave",
                                                "EditProxyAdress", "CheckBoxProxyUse", "EditProxyPort"}));
}

TEST_F(MainWindowTest, EveryControlHasAnAccessibleName) {
    const std::vector<std::pair<QWidget*, const char*>> table = {
        {form->EditServerAdress, "Host name"}, {form->ToolbarButtonSearch, "Search"},
        {form->ToolbarButtonSave, "Save"},     {form->CheckBoxProxyUse, "Use proxy"},
        {form->EditProxyAdress, "Proxy address"}, {form->EditProxyPort, "Proxy port"},
        {form->Label2, "Adress"},              {form->Label1, "Port"},
        {form->Image1, "Map"},                 {form->Image2, "Composite map"},
        {form->Toolbar971, "Toolbar971"},      {form->Toolbar972, "Toolbar972"},
    };
    // No show() is needed, since the accessible name is a plain property. The labels' names carry
    // none of the padding spaces their captions have.
    for (const auto& [w, name] : table) EXPECT_EQ(w->accessibleName().toStdString(), name) << w->objectName().toStdString();
}

// What a screen reader reads through Qt's accessibility interface: each kind
// by its role, a pane with what it shows and the size of its picture.
TEST_F(MainWindowTest, ScreenReadersSeeTheWindowToolbarsAndPanesByTheirRoles) {
    form->show();
    struct Row {
        QWidget* widget;
        QAccessible::Role role;
        const char* name;
        const char* description;
    };
    // An ASSERT inside this lambda returns only from the lambda, so a missing interface skips the
    // remaining rows of that table but not the later steps of the test.
    auto read = [](const std::vector<Row>& table) {
        for (const Row& r : table) {
            SCOPED_TRACE(r.name);
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(r.widget);
            ASSERT_NE(face, nullptr);
            EXPECT_EQ(face->role(), r.role);
            EXPECT_EQ(face->text(QAccessible::Name).toStdString(), r.name);
            // A description is compared only where the row gives one, so rows with nullptr check
            // role and name alone.
            if (r.description) {
                EXPECT_EQ(face->text(QAccessible::Description).toStdString(), r.description);
            }
        }
    };
    read({
        {form.get(), QAccessible::Window, "Vimbrel - Tolsk -", nullptr},
        {form->Toolbar971, QAccessible::ToolBar, "Toolbar971", nullptr},
        {form->Toolbar972, QAccessible::ToolBar, "Toolbar972", nullptr},
        {form->Image1, QAccessible::Graphic, "Map", "The last map that arrived, nothing yet"},
        {form->Image2, QAccessible::Graphic, "Composite map", "Every map since the start, darkened into one, nothing yet"},
    });

    // Setting pictures changes the panes' descriptions from "nothing yet" to the picture's pixel
    // size, which the second table then checks.
    form->Image1->setPicture(Bitmap24(300, 150, 0));
    form->Image2->setPicture(Bitmap24(512, 256, 255));
    form->Toolbar972->setFloating(true);  // a floating toolbar is still one
    read({
        {form->Toolbar972, QAccessible::ToolBar, "Toolbar972", nullptr},
        {form->Image1, QAccessible::Graphic, "Map", "The last map that arrived, 300 x 150 pixels"},
        {form->Image2, QAccessible::Graphic, "Composite map",
         "Every map since the start, darkened into one, 512 x 256 pixels"},
    });
    QAccessibleImageInterface* image = QAccessible::queryAccessibleInterface(form->Image1)->imageInterface();
    ASSERT_NE(image, nullptr);
    // The image interface reports the size of the picture it holds, 300 x 150, not the pane's 512
    // x 256 geometry.
    EXPECT_EQ(image->imageSize(), QSize(300, 150));
    EXPECT_EQ(image->imageDescription().toStdString(), "The last map that arrived, 300 x 150 pixels");
}

TEST_F(MainWindowTest, StartsEmptyWithAWhiteCompositeAndTheClientSettings) {
    EXPECT_FALSE(form->CheckBoxProxyUse->isChecked());
    EXPECT_TRUE(form->Image1->picture().isNull());
    EXPECT_TRUE(form->Image2->picture().isNull());
    EXPECT_TRUE(form->MapLink.empty());
    // Both bitmaps exist before any lookup: the map starts empty and the composite starts as a
    // white 512 x 256 picture.
    ASSERT_TRUE(form->MapBitmap && form->CompositeBitmap);
    EXPECT_TRUE(form->MapBitmap->empty());
    EXPECT_THAT(*form->CompositeBitmap, samePicture(Bitmap24(512, 256, 255)));

    struct Client {
        const char* name;
        TNMHTTP& client;
        int timeOut;
        const char* body;
    };
    for (const Client& c : {Client{"NMHTTP", form->NMHTTP, 5000, "default.htm"}, Client{"NMHTTP2", form->NMHTTP2, 0, "data.gif"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.client.TimeOut, c.timeOut);
        // The expected path is the folder text followed directly by the file name, the same
        // joining used for "x.bmp" further down.
        EXPECT_EQ(c.client.Body, dir.folder() + c.body);
        EXPECT_TRUE(c.client.InputFileMode);
        EXPECT_FALSE(c.client.OutputFileMode);
        EXPECT_EQ(c.client.Proxy, "");
        EXPECT_EQ(c.client.ProxyPort, 0);
        EXPECT_EQ(c.client.Port, 0);
    }
    EXPECT_TRUE(form->NMHTTP2.OnSuccess);
    EXPECT_TRUE(form->Grep.OnMatch);
    EXPECT_FALSE(form->Grep.UseFuzzyCharDic || form->Grep.UseSynonymDic || form->Grep.Cancel);
}

TEST_F(MainWindowTest, StartingAndClosingLeavesNoFileBehind) {
    form->show();
    // Letting the event loop run briefly after show() gives any file writing during start-up a
    // chance to happen before the folder is checked.
    QTest::qWait(20);
    form->close();
    // Destroying the form runs its destructor as well, so files left by tear-down would also be
    // caught by the check below.
    form.reset();
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(MainWindowTest, ClosingReleasesTheBitmapsAndLaterEventsLeaveThemAlone) {
    form->show();
    form->close();
    EXPECT_TRUE(form->closed());
    EXPECT_FALSE(form->MapBitmap || form->CompositeBitmap);
    EXPECT_TRUE(form->Wait.cancelled());
    bool dialogAsked = false;
    // The save dialog step is replaced with one that would name a file in the folder. If it were
    // ever asked, dialogAsked would turn true and a file could appear.
    form->setSaveDialogStep([&]() -> std::optional<QString> {
        dialogAsked = true;
        return QString::fromStdString(dir.folder() + "x.bmp");
    });
    // These calls stand for events arriving after the close. Each must leave the released bitmaps,
    // the folder and the panes untouched.
    form->NMHTTP2Success(0);  // a map arriving after the close
    form->ToolbarButtonSaveClick();
    form->ToolbarButtonSearchClick();
    EXPECT_FALSE(dialogAsked);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    EXPECT_TRUE(form->Image1->picture().isNull());
}

// A pane draws its picture unscaled from the top-left corner, the rest in the
// background colour; with no picture, all of it.
TEST(PicturePane, DrawsUnscaledFromTheTopLeftCorner) {
    qtApp();
    struct Case {
        int width, height;
    };
    // The cases cover a picture smaller than the pane, one larger than it (clipped), one of
    // exactly its size, and an empty one (all background).
    for (const Case c : {Case{100, 50}, Case{600, 300}, Case{512, 256}, Case{0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        QWidget window;
        QPalette pal = window.palette();
        pal.setColor(QPalette::Window, QColor(1, 2, 3));
        window.setPalette(pal);
        TImage pane(&window);
        pane.setGeometry(0, 0, 512, 256);
        Bitmap24 picture(c.width, c.height, 0);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                // Rows hold 3 bytes per pixel in blue, green, red order, so pixel x starts at byte
                // 3 * x.
                std::uint8_t* p = picture.row(y) + 3 * x;
                // The cast keeps x mod 256, which the expected colour mirrors with "& 255". For
                // the 600 x 300 case at (300, 10), blue is 300 & 255 = 44, giving QColor(200, 10,
                // 44).
                p[0] = static_cast<std::uint8_t>(x);  // blue
                p[1] = static_cast<std::uint8_t>(y);  // green
                p[2] = 200;                           // red
            }
        pane.setPicture(picture);
        const QImage shown = pane.grab().toImage();
        ASSERT_EQ(shown.size(), QSize(512, 256));
        for (QPoint at : {QPoint(0, 0), QPoint(99, 49), QPoint(300, 10), QPoint(10, 200), QPoint(511, 255)}) {
            // A point outside the picture must show the window's background colour (1, 2, 3). For
            // the 100 x 50 case, (99, 49) is inside and (300, 10) is not.
            const QColor want = at.x() < c.width && at.y() < c.height ? QColor(200, at.y() & 255, at.x() & 255) : QColor(1, 2, 3);
            EXPECT_EQ(shown.pixelColor(at), want) << at.x() << "," << at.y();
        }
    }
}

// A new picture of the same size is written over the pane's old one; a copy
// someone kept of the old picture must not change with it, and a new size
// must give a picture of that size.
TEST(PicturePane, ANewPictureReplacesTheOldOneButNotItsCopies) {
    qtApp();
    TImage pane;
    pane.setPicture(Bitmap24(512, 256, 10));
    // A QImage copy taken here must keep the old pixels after the pane is given a new picture of
    // the same size.
    const QImage kept = pane.picture();
    pane.setPicture(Bitmap24(512, 256, 20));
    EXPECT_EQ(pane.picture().pixelColor(511, 255), QColor(20, 20, 20));
    EXPECT_EQ(kept.pixelColor(511, 255), QColor(10, 10, 10));
    pane.setPicture(Bitmap24(512, 256, 30));
    EXPECT_EQ(pane.picture().pixelColor(0, 0), QColor(30, 30, 30));
    pane.setPicture(Bitmap24(100, 50, 40));
    EXPECT_EQ(pane.picture().size(), QSize(100, 50));
    EXPECT_EQ(pane.picture().pixelColor(99, 49), QColor(40, 40, 40));
    // A default-constructed Bitmap24 clears the pane to a null picture rather than keeping the
    // last one.
    pane.setPicture(Bitmap24());
    EXPECT_TRUE(pane.picture().isNull());
}

}  // namespace
}  // namespace vimbrel::test
