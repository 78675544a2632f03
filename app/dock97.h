#pragma once

#include <QAbstractButton>
#include <QPoint>
#include <QToolButton>
#include <QWidget>
#include <vector>

namespace vimbrel {

class TDock97;

// A flat toolbar button.
class TToolbarButton97 : public QToolButton {
    Q_OBJECT
public:
    explicit TToolbarButton97(const QString& caption, QWidget* parent = nullptr);
};

// A toolbar that lives in a TDock97. Docked, it shows a drag handle on its
// left; dragged by the handle or its empty background it moves to another
// place or row of the dock, or off it, where it floats as a small window with
// its caption and a close box. A double click floats or re-docks it. Closing a
// floating toolbar hides it for good. On Wayland the compositor moves a
// floating toolbar dragged by its caption; it docks again by a double click.
class TToolbar97 : public QWidget {
    Q_OBJECT
public:
    TToolbar97(const QString& caption, TDock97* dock);

    // Puts `control` on the toolbar at `geometry`, relative to its control
    // area; the toolbar sizes itself to its controls.
    void place(QWidget* control, const QRect& geometry);
    QWidget* controlArea() const { return area_; }
    QAbstractButton* closeButton() const { return close_; }  // shown only while floating

    bool isFloating() const { return floating_; }
    bool isClosedForGood() const { return closedForGood_; }
    void setFloating(bool floating);  // as a double click does

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Size of the docked and of the floating face.
    QSize dockedSize() const;
    QSize floatingSize() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    friend class TDock97;

    void showLook(bool floating);
    void dragTo(const QPoint& global);
    void holdMouse();
    void letGoOfMouse();
    void floatAt(const QPoint& topLeftGlobal);
    void closeForGood();

    TDock97* dock_;
    QWidget* area_;
    QAbstractButton* close_;
    bool floating_ = false;
    bool closedForGood_ = false;

    // Where it was docked last: row, left edge, and whether it had the row alone.
    int dockRow_ = 0;
    int dockX_ = 0;
    bool aloneInRow_ = true;

    bool pressed_ = false;
    bool dragging_ = false;
    QPoint pressGlobal_;
    QPoint grab_;  // the point of the toolbar held by the cursor
};

// The dock along the top of the window: rows of toolbars, each row as high as
// its highest toolbar, the dock as high as its rows.
class TDock97 : public QWidget {
    Q_OBJECT
public:
    explicit TDock97(QWidget* parent = nullptr);

    void addRow(TToolbar97* toolbar);  // docks it in a new row below the others

    int rowCount() const { return static_cast<int>(rows_.size()); }
    int rowOf(const TToolbar97* toolbar) const;  // -1 when not docked

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class TToolbar97;

    void take(TToolbar97* toolbar);  // out of its row
    void insert(TToolbar97* toolbar, int row, bool newRow, int x);
    void relayout();
    int rowHeight(std::size_t row, const TToolbar97* without = nullptr) const;
    int rowEnd(std::size_t row) const;  // right of its last toolbar
    bool wouldDock(const TToolbar97* toolbar, const QPoint& cursor) const;
    void dragInside(TToolbar97* toolbar, const QPoint& cursor);
    void redock(TToolbar97* toolbar);

    std::vector<std::vector<TToolbar97*>> rows_;
};

}  // namespace vimbrel
