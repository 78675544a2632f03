// Moving, floating, re-docking and closing the toolbars with the mouse.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "app/mainform_source.h"
#include "tests/app/qt_app.h"
#include "tests/support/temp_dir.h"

namespace vimbrel::test {
namespace {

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

    // Presses at `from` (in `w`), moves in steps to `to` (global), releases.
    static void drag(QWidget* w, QPoint from, QPoint to) {
        const QPoint start = w->mapToGlobal(from);
        QTest::mousePress(w, Qt::LeftButton, {}, from);
        for (int i = 1; i <= 16; ++i) QTest::mouseMove(w, w->mapFromGlobal(start + (to - start) * i / 16));
        QTest::mouseRelease(w, Qt::LeftButton, {}, w->mapFromGlobal(to));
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

    // By the label, into the other toolbar's row, after it.
    const QPoint onLabel = t2->mapFromGlobal(form->Label2->mapToGlobal(QPoint(2, 2)));
    drag(t2, onLabel, inDock(300, 10));
    EXPECT_FALSE(t2->isFloating());
    EXPECT_EQ(dock->rowCount(), 1);
    EXPECT_EQ(dock->rowOf(t2), 0);
    EXPECT_EQ(dock->rowOf(t1), 0);
    EXPECT_GE(t2->x(), t1->x() + t1->width());
    EXPECT_EQ(dock->height(), std::max(t1->height(), t2->height()));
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
