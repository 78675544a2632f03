// Moving, floating, re-docking and closing the toolbars with the mouse.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "app/mainform_source.h"
#include "tests/app/qt_app.h"
#include "tests/support/testdata/temp_dir.h"

namespace vimbrel::test {
namespace {

// Presses at `from` (in `w`), moves in steps to `to` (global), releases.
void drag(QWidget* w, QPoint from, QPoint to) {
    const QPoint start = w->mapToGlobal(from);
    QTest::mousePress(w, Qt::LeftButton, {}, from);
    for (int i = 1; i <= 16; ++i) QTest::mouseMove(w, w->mapFromGlobal(start + (to - start) * i / 16));
    QTest::mouseRelease(w, Qt::LeftButton, {}, w->mapFromGlobal(to));
}

class DockTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtApp();
        form = std::make_unique<TMainForm>(configFor("http://127.0.0.1:9", dir.folder()));
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        dock = form->UpDock;
        t1 = form->Toolbar971;
        t2 = form->Toolbar972;
    }

    QPoint inDock(int x, int y) const { return dock->mapToGlobal(QPoint(x, y)); }
    QPoint inWindow(int x, int y) const { return form->mapToGlobal(QPoint(x, y)); }
    static QPoint handle() { return {5, 10}; }

    TempDir dir;
    std::unique_ptr<TMainForm> form;
    TDock97* dock = nullptr;
    TToolbar97* t1 = nullptr;
    TToolbar97* t2 = nullptr;
};

TEST_F(DockTest, DoubleClickFloatsAToolbarWithItsCaptionAndADoubleClickDocksItBack) {
    const QRect docked = t2->geometry();
    const QPoint at = t2->mapToGlobal(QPoint(0, 0));
    QTest::mouseDClick(t2, Qt::LeftButton, {}, handle());
    ASSERT_TRUE(t2->isFloating());
    EXPECT_TRUE(t2->isWindow());
    EXPECT_TRUE(t2->windowFlags() & Qt::Tool);
    EXPECT_EQ(t2->windowTitle().toStdString(), "Toolbar972");
    EXPECT_TRUE(t2->closeButton()->isVisible());
    EXPECT_EQ(t2->pos(), at);
    EXPECT_EQ(dock->rowCount(), 1);
    EXPECT_EQ(dock->height(), t1->height());
    EXPECT_TRUE(form->EditProxyPort->isVisible());  // the controls float with it

    QTest::mouseDClick(t2, Qt::LeftButton, {}, QPoint(30, 6));  // on the caption
    EXPECT_FALSE(t2->isFloating());
    EXPECT_FALSE(t2->isWindow());
    EXPECT_FALSE(t2->closeButton()->isVisible());
    EXPECT_EQ(t2->geometry(), docked);
    EXPECT_EQ(dock->geometry(), QRect(0, 0, form->width(), 50));
}

TEST_F(DockTest, FirstToolbarFloatedAndRedockedTakesItsOwnRowAgain) {
    QTest::mouseDClick(t1, Qt::LeftButton, {}, handle());
    ASSERT_TRUE(t1->isFloating());
    EXPECT_EQ(dock->rowOf(t2), 0);
    t1->setFloating(false);
    EXPECT_EQ(dock->rowOf(t1), 0);
    EXPECT_EQ(dock->rowOf(t2), 1);
    EXPECT_EQ(dock->geometry(), QRect(0, 0, form->width(), 50));
}

TEST_F(DockTest, DraggedByTheHandleOffTheDockItFloatsAndDraggedBackItDocks) {
    drag(t1, handle(), inWindow(100, 300));
    ASSERT_TRUE(t1->isFloating());
    EXPECT_EQ(dock->rowCount(), 1);
    EXPECT_GT(t1->y(), inWindow(0, 200).y());

    // Dropped on the lower half of the remaining row's space below it: a new last row.
    drag(t1, QPoint(30, 6), inDock(200, dock->height() + 4));
    ASSERT_FALSE(t1->isFloating());
    EXPECT_EQ(dock->rowOf(t2), 0);
    EXPECT_EQ(dock->rowOf(t1), 1);
    EXPECT_EQ(dock->height(), t1->height() + t2->height());
}

TEST_F(DockTest, DraggedByItsEmptyBackgroundOrALabelItMovesWithinTheDock) {
    // By the background below the first label, above the rows: a new first row.
    const QPoint background = t2->mapFromGlobal(form->Label2->mapToGlobal(QPoint(5, 14)));
    ASSERT_EQ(t2->childAt(background), t2->controlArea());
    drag(t2, background, inDock(background.x(), -4));
    EXPECT_FALSE(t2->isFloating());
    EXPECT_EQ(dock->rowCount(), 2);
    EXPECT_EQ(dock->rowOf(t2), 0);
    EXPECT_EQ(dock->rowOf(t1), 1);
    EXPECT_EQ(t1->y(), t2->height());

    // By the label, into the other toolbar's row: there is no room beside it,
    // so it takes a row of its own right below, inside the dock.
    const QPoint onLabel = t2->mapFromGlobal(form->Label2->mapToGlobal(QPoint(2, 2)));
    drag(t2, onLabel, inDock(300, 10));
    EXPECT_FALSE(t2->isFloating());
    EXPECT_EQ(dock->rowCount(), 2);
    EXPECT_EQ(dock->rowOf(t1), 0);
    EXPECT_EQ(dock->rowOf(t2), 1);
    EXPECT_GE(t2->x(), 0);
    EXPECT_LE(t2->geometry().right(), dock->width() - 1);
    EXPECT_EQ(dock->height(), t1->height() + t2->height());
}

// Floated where it would reach past an edge of the screen, it opens whole on it.
TEST_F(DockTest, AFloatedToolbarOpensWholeOnTheScreen) {
    const QRect screen = form->screen()->availableGeometry();
    struct Case {
        const char* name;
        QPoint window;  // where the window stands
    };
    for (const Case c : {Case{"past the right edge", {screen.right() - 200, screen.top() + 50}},
                         Case{"past the left edge", {screen.left() - 400, screen.top() + 50}},
                         Case{"past the bottom edge", {screen.left() + 10, screen.bottom() - 20}}}) {
        SCOPED_TRACE(c.name);
        form->move(c.window);
        ASSERT_TRUE(waitUntil([&] { return form->pos() == c.window; }));
        QTest::mouseDClick(t2, Qt::LeftButton, {}, handle());
        ASSERT_TRUE(t2->isFloating());
        EXPECT_TRUE(screen.contains(t2->frameGeometry())) << t2->x() << "," << t2->y();
        t2->setFloating(false);
    }
}

// Toolbars of their own in a dock of their own, narrow enough for two to
// share a row.
struct SmallDock {
    SmallDock() {
        window.resize(518, 200);
        dock = new TDock97(&window);
        dock->setGeometry(0, 0, 518, 0);
        a = bar("A", 280);  // 293 wide docked
        b = bar("B", 200);  // 213
        c = bar("C", 240);  // 253
        window.show();
    }
    TToolbar97* bar(const char* caption, int controlsWidth) {
        auto* toolbar = new TToolbar97(QString::fromLatin1(caption), dock);
        toolbar->place(new QWidget, QRect(0, 0, controlsWidth, 20));
        dock->addRow(toolbar);
        return toolbar;
    }

    QWidget window;
    TDock97* dock = nullptr;
    TToolbar97* a = nullptr;
    TToolbar97* b = nullptr;
    TToolbar97* c = nullptr;
};

TEST(DockDrop, ADroppedToolbarGoesAfterTheOthersInItsRowOrOnANewRowAndStaysInTheDock) {
    qtApp();
    // Rows 24 high: A in 0..23, B in 24..47, C in 48..71. While one is dragged,
    // its own row closes up; 12 above or below the rows still docks.
    struct Case {
        const char* name;
        char dragged;
        QPoint to;  // the dragged toolbar's top left where it is dropped; the cursor is 10 lower
        int row, x, rows;
    };
    const std::vector<Case> table = {
        {"B into row 0 at its left edge: after A", 'B', {0, 10}, 0, 293, 2},
        {"B into row 0 past A: where dropped", 'B', {300, 10}, 0, 300, 2},
        {"B into row 0 near the right edge: just inside", 'B', {450, 10}, 0, 305, 2},
        {"C into row 0: no room beside A, a new row below it", 'C', {100, 10}, 1, 100, 3},
        {"C into B's row at its left edge: after B", 'C', {0, 30}, 1, 213, 2},
        {"C into B's row near the right edge: just inside", 'C', {400, 30}, 1, 265, 2},
        {"B into C's row: after C", 'B', {100, 30}, 1, 253, 2},
        {"B below the rows: a new last row", 'B', {100, 40}, 2, 100, 3},
        {"B above the rows: a new first row", 'B', {50, -16}, 0, 50, 3},
        {"B above the rows past the right edge: just inside", 'B', {480, -16}, 0, 305, 3},
    };
    for (const Case& t : table) {
        SCOPED_TRACE(t.name);
        SmallDock d;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d.window));
        TDock97* dock = d.dock;
        TToolbar97* dragged = t.dragged == 'B' ? d.b : d.c;
        const QPoint grip(5, 10);
        drag(dragged, grip, dock->mapToGlobal(t.to + grip));
        ASSERT_FALSE(dragged->isFloating());
        EXPECT_EQ(dock->rowOf(dragged), t.row);
        EXPECT_EQ(dragged->x(), t.x);
        EXPECT_EQ(dock->rowCount(), t.rows);
        // Whatever the drop, every toolbar stands whole in the dock, none over another.
        int rowsHeight = 0;
        for (TToolbar97* one : {d.a, d.b, d.c}) {
            EXPECT_TRUE(dock->rect().contains(one->geometry())) << one->windowTitle().toStdString();
            for (TToolbar97* other : {d.a, d.b, d.c})
                if (one != other) {
                    EXPECT_FALSE(one->geometry().intersects(other->geometry()));
                }
        }
        for (TToolbar97* one : {d.a, d.b, d.c}) rowsHeight = std::max(rowsHeight, one->geometry().bottom() + 1);
        EXPECT_EQ(dock->height(), rowsHeight);
    }
}

TEST_F(DockTest, PressingInAControlDoesNotDragTheToolbar) {
    const QRect docked = t1->geometry();
    QWidget* edit = form->EditServerAdress;
    QTest::mousePress(edit, Qt::LeftButton, {}, QPoint(5, 5));
    for (int i = 1; i <= 8; ++i) QTest::mouseMove(edit, QPoint(5 + 10 * i, 5 + 40 * i));
    QTest::mouseRelease(edit, Qt::LeftButton, {}, QPoint(85, 325));
    EXPECT_FALSE(t1->isFloating());
    EXPECT_EQ(t1->geometry(), docked);
}

TEST_F(DockTest, ClosingAFloatingToolbarHidesItForTheRestOfTheRun) {
    QTest::mouseDClick(t2, Qt::LeftButton, {}, handle());
    ASSERT_TRUE(t2->isFloating());
    QTest::mouseClick(t2->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(t2->isClosedForGood());
    EXPECT_FALSE(t2->isVisible());
    EXPECT_EQ(dock->rowOf(t2), -1);
    EXPECT_EQ(dock->height(), t1->height());

    t2->setFloating(false);  // nothing brings it back
    QTest::mouseDClick(t2, Qt::LeftButton, {}, handle());
    EXPECT_FALSE(t2->isVisible());
    EXPECT_EQ(dock->rowOf(t2), -1);
    // The window itself carries on.
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(t1->isVisible());
}

TEST_F(DockTest, TheWindowManagersCloseOnAFloatingToolbarHidesItToo) {
    t1->setFloating(true);
    t1->close();
    EXPECT_TRUE(t1->isClosedForGood());
    EXPECT_FALSE(t1->isVisible());
    EXPECT_EQ(dock->rowOf(t2), 0);
    EXPECT_TRUE(form->isVisible());
}

}  // namespace
}  // namespace vimbrel::test
