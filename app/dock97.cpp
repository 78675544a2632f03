#include "app/dock97.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <qdrawutil.h>

namespace vimbrel {

namespace {

constexpr int kBorder = 2;    // raised frame around a toolbar
constexpr int kGrip = 9;      // drag handle of a docked toolbar
constexpr int kCaption = 15;  // caption bar of a floating toolbar
constexpr int kCloseBox = 13;
constexpr int kDockMargin = 16;  // how far beside the dock a toolbar still docks

// Where the compositor alone places windows (Wayland), a window can neither
// be put where the cursor is nor hold the mouse outside it: a floating
// toolbar is moved by the compositor, and a drag ends once it floats.
bool compositorPlacesWindows() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

// Only the left button drags and floats a toolbar; a press of another goes on
// to the parent, ignored here.
bool isLeftButton(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) return true;
    event->ignore();
    return false;
}

QPoint areaOrigin(bool floating) {
    return floating ? QPoint(kBorder, kBorder + kCaption) : QPoint(kBorder + kGrip, kBorder);
}

// The small close box on a floating toolbar's caption.
class CloseBox : public QAbstractButton {
public:
    explicit CloseBox(QWidget* parent) : QAbstractButton(parent) {}
    QSize sizeHint() const override { return {kCloseBox, kCloseBox}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        qDrawWinButton(&p, rect(), palette(), isDown());
        const int shift = isDown() ? 1 : 0;
        const QRect cross = rect().adjusted(3 + shift, 3 + shift, -4 + shift, -4 + shift);
        p.setPen(QPen(palette().color(QPalette::ButtonText), 2));
        p.drawLine(cross.topLeft(), cross.bottomRight());
        p.drawLine(cross.topRight(), cross.bottomLeft());
    }
};

}  // namespace

TToolbarButton97::TToolbarButton97(const QString& caption, QWidget* parent) : QToolButton(parent) {
    setText(caption);
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
}

TToolbar97::TToolbar97(const QString& caption, TDock97* dock) : QWidget(dock), dock_(dock) {
    setWindowTitle(caption);
    setAccessibleName(caption);
    setAttribute(Qt::WA_WindowPropagation);  // keeps the window's font and colours while floating
    area_ = new QWidget(this);
    area_->setObjectName(QStringLiteral("controlArea"));
    area_->setFixedSize(0, 0);
    close_ = new CloseBox(this);
    close_->setObjectName(QStringLiteral("closeBox"));
    close_->setFocusPolicy(Qt::NoFocus);
    close_->setAccessibleName(QStringLiteral("Close"));
    connect(close_, &QAbstractButton::clicked, this, &TToolbar97::closeForGood);
    showLook(false);
}

void TToolbar97::place(QWidget* control, const QRect& geometry) {
    control->setParent(area_);
    control->setGeometry(geometry);
    area_->setFixedSize(area_->size().expandedTo(QSize(geometry.right() + 1, geometry.bottom() + 1)));
    showLook(floating_);
    if (!floating_) dock_->relayout();
}

QSize TToolbar97::dockedSize() const {
    const QSize a = area_->size();
    return {kBorder + kGrip + a.width() + kBorder, kBorder + a.height() + kBorder};
}

QSize TToolbar97::floatingSize() const {
    const QSize a = area_->size();
    return {kBorder + a.width() + kBorder, kBorder + kCaption + a.height() + kBorder};
}

QSize TToolbar97::sizeHint() const { return floating_ ? floatingSize() : dockedSize(); }

void TToolbar97::showLook(bool floating) {
    floating_ = floating;
    area_->move(areaOrigin(floating));
    close_->setGeometry(floatingSize().width() - kBorder - kCloseBox - 1,
                        kBorder + (kCaption - 1 - kCloseBox) / 2, kCloseBox, kCloseBox);
    close_->setVisible(floating);
    resize(sizeHint());
    update();
}

void TToolbar97::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPalette& pal = palette();
    p.fillRect(rect(), pal.color(QPalette::Button));
    qDrawShadePanel(&p, rect(), pal, false, 1);
    if (floating_) {
        const QRect caption(kBorder, kBorder, width() - 2 * kBorder, kCaption - 1);
        p.fillRect(caption, pal.color(QPalette::Highlight));
        p.setPen(pal.color(QPalette::HighlightedText));
        p.drawText(caption.adjusted(3, 0, -(kCloseBox + 2), 0), Qt::AlignVCenter | Qt::AlignLeft, windowTitle());
    } else {
        // The handle: two raised bars.
        const int h = height() - 2 * kBorder - 2;
        qDrawShadePanel(&p, kBorder + 1, kBorder + 1, 3, h, pal, false, 1);
        qDrawShadePanel(&p, kBorder + 4, kBorder + 1, 3, h, pal, false, 1);
    }
}

// Presses that no control takes (handle, caption, background, labels) reach
// the toolbar itself and drag it.
void TToolbar97::mousePressEvent(QMouseEvent* event) {
    if (!isLeftButton(event)) return;
    pressed_ = true;
    dragging_ = false;
    pressGlobal_ = event->globalPosition().toPoint();
    grab_ = event->position().toPoint();
    event->accept();
}

void TToolbar97::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_) {
        event->ignore();
        return;
    }
    const QPoint global = event->globalPosition().toPoint();
    if (!dragging_) {
        if ((global - pressGlobal_).manhattanLength() < QApplication::startDragDistance()) return;
        if (floating_ && compositorPlacesWindows()) {
            // The compositor moves it from here on, the button's release included.
            pressed_ = false;
            if (QWindow* native = windowHandle()) native->startSystemMove();
            return;
        }
        dragging_ = true;
        holdMouse();
    }
    dragTo(global);
}

void TToolbar97::mouseReleaseEvent(QMouseEvent* event) {
    if (!isLeftButton(event)) return;
    if (dragging_) letGoOfMouse();
    pressed_ = false;
    dragging_ = false;
}

// Grabbing outside popups is an X11 matter: elsewhere the window that took the
// press keeps the mouse until the release anyway.
void TToolbar97::holdMouse() {
    if (!compositorPlacesWindows()) grabMouse();
}

void TToolbar97::letGoOfMouse() {
    if (!compositorPlacesWindows()) releaseMouse();
}

void TToolbar97::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!isLeftButton(event)) return;
    pressed_ = false;
    dragging_ = false;
    setFloating(!floating_);
}

void TToolbar97::closeEvent(QCloseEvent* event) {
    closeForGood();
    event->accept();
}

void TToolbar97::setFloating(bool floating) {
    if (closedForGood_ || floating == floating_) return;
    if (floating) {
        const QPoint topLeft = mapToGlobal(QPoint(0, 0));
        dock_->take(this);
        floatAt(topLeft);
    } else {
        setParent(dock_, Qt::Widget);
        showLook(false);
        dock_->redock(this);
        show();
    }
}

// It opens whole on the screen it opens on, pushed back from the edges.
void TToolbar97::floatAt(const QPoint& topLeftGlobal) {
    setParent(dock_, Qt::Tool | Qt::FramelessWindowHint);
    showLook(true);
    QPoint at = topLeftGlobal;
    const QScreen* screen = QGuiApplication::screenAt(topLeftGlobal);
    if (!screen) screen = dock_->screen();
    if (screen) {
        const QRect available = screen->availableGeometry();
        const QSize size = floatingSize();
        at.setX(std::clamp(at.x(), available.left(), std::max(available.left(), available.right() + 1 - size.width())));
        at.setY(std::clamp(at.y(), available.top(), std::max(available.top(), available.bottom() + 1 - size.height())));
    }
    move(at);
    show();
}

void TToolbar97::dragTo(const QPoint& global) {
    const QPoint cursor = dock_->mapFromGlobal(global);
    const bool dock = dock_->wouldDock(this, cursor);
    if (dock != !floating_) {
        // The cursor keeps holding the same point of the controls.
        const QSize to = dock ? dockedSize() : floatingSize();
        grab_ += areaOrigin(!dock) - areaOrigin(floating_);
        grab_ = QPoint(std::clamp(grab_.x(), 0, to.width() - 1), std::clamp(grab_.y(), 0, to.height() - 1));
        if (dock) {
            setParent(dock_, Qt::Widget);
            showLook(false);
            dock_->dragInside(this, cursor);
            show();
        } else {
            dock_->take(this);
            floatAt(global - grab_);
            if (compositorPlacesWindows()) {
                // The new window has not had the press: it cannot be dragged on.
                pressed_ = false;
                dragging_ = false;
                return;
            }
        }
        holdMouse();  // a new parent ends the old grab
        return;
    }
    if (dock)
        dock_->dragInside(this, cursor);
    else
        move(global - grab_);
}

void TToolbar97::closeForGood() {
    if (closedForGood_) return;
    closedForGood_ = true;
    if (dragging_) letGoOfMouse();
    pressed_ = false;
    dragging_ = false;
    hide();
    if (!floating_) dock_->take(this);
}

TDock97::TDock97(QWidget* parent) : QWidget(parent) {}

void TDock97::addRow(TToolbar97* toolbar) { insert(toolbar, rowCount(), true, 0); }

int TDock97::rowOf(const TToolbar97* toolbar) const {
    for (std::size_t r = 0; r < rows_.size(); ++r)
        if (std::find(rows_[r].begin(), rows_[r].end(), toolbar) != rows_[r].end()) return static_cast<int>(r);
    return -1;
}

void TDock97::take(TToolbar97* toolbar) {
    const int r = rowOf(toolbar);
    if (r < 0) return;
    auto& row = rows_[static_cast<std::size_t>(r)];
    toolbar->dockRow_ = r;
    toolbar->aloneInRow_ = row.size() == 1;
    row.erase(std::find(row.begin(), row.end(), toolbar));
    if (row.empty()) rows_.erase(rows_.begin() + r);
    relayout();
}

// A toolbar joining a row goes after the toolbars already in it, where the
// dock has room for it there; where it has not, it takes a new row right below.
void TDock97::insert(TToolbar97* toolbar, int row, bool newRow, int x) {
    row = std::clamp(row, 0, rowCount());
    const int width = toolbar->dockedSize().width();
    if (!newRow && row < rowCount()) {
        const int end = rowEnd(static_cast<std::size_t>(row));
        if (end + width <= this->width()) {
            toolbar->dockX_ = std::max(x, end);
            rows_[static_cast<std::size_t>(row)].push_back(toolbar);
            relayout();
            return;
        }
        ++row;
    }
    toolbar->dockX_ = std::max(0, x);
    rows_.insert(rows_.begin() + row, {toolbar});
    relayout();
}

int TDock97::rowEnd(std::size_t row) const {
    int end = 0;
    for (const TToolbar97* bar : rows_[row]) end = std::max(end, bar->geometry().right() + 1);
    return end;
}

void TDock97::redock(TToolbar97* toolbar) {
    const bool ownRow = toolbar->aloneInRow_ || toolbar->dockRow_ >= rowCount();
    insert(toolbar, toolbar->dockRow_, ownRow, toolbar->dockX_);
}

// Each toolbar stands where it was put in its row, pushed right past the one
// before it, and back left as far as the toolbars after it need to stay
// inside the dock.
void TDock97::relayout() {
    int y = 0;
    for (auto& row : rows_) {
        std::stable_sort(row.begin(), row.end(), [](auto* a, auto* b) { return a->dockX_ < b->dockX_; });
        int rest = 0;  // the width of this toolbar and those after it
        for (const TToolbar97* bar : row) rest += bar->dockedSize().width();
        int next = 0;
        int rowHeight = 0;
        for (TToolbar97* bar : row) {
            const QSize size = bar->dockedSize();
            const int x = std::max(next, std::min(bar->dockX_, width() - rest));
            bar->setGeometry(x, y, size.width(), size.height());
            next = x + size.width();
            rest -= size.width();
            rowHeight = std::max(rowHeight, size.height());
        }
        y += rowHeight;
    }
    if (height() != y) resize(width(), y);
    update();
}

int TDock97::rowHeight(std::size_t row, const TToolbar97* without) const {
    int height = 0;
    for (const TToolbar97* bar : rows_[row])
        if (bar != without) height = std::max(height, bar->dockedSize().height());
    return height;
}

bool TDock97::wouldDock(const TToolbar97* toolbar, const QPoint& cursor) const {
    int rowsHeight = 0;
    for (std::size_t r = 0; r < rows_.size(); ++r) rowsHeight += rowHeight(r, toolbar);
    const int half = toolbar->dockedSize().height() / 2;
    return cursor.x() >= -kDockMargin && cursor.x() <= width() + kDockMargin && cursor.y() >= -half &&
           cursor.y() < rowsHeight + half;
}

// A docked toolbar being dragged: above the rows it starts a new first row, in
// a row it joins it, below them it starts a new last row.
void TDock97::dragInside(TToolbar97* toolbar, const QPoint& cursor) {
    const int saved = toolbar->dockRow_;
    const bool savedAlone = toolbar->aloneInRow_;
    take(toolbar);
    toolbar->dockRow_ = saved;
    toolbar->aloneInRow_ = savedAlone;

    int row = rowCount();
    bool newRow = true;
    if (cursor.y() < 0) {
        row = 0;
    } else {
        int top = 0;
        for (int r = 0; r < rowCount(); ++r) {
            top += rowHeight(static_cast<std::size_t>(r));
            if (cursor.y() < top) {
                row = r;
                newRow = false;
                break;
            }
        }
    }
    const int x = std::clamp(cursor.x() - toolbar->grab_.x(), 0, std::max(0, width() - toolbar->dockedSize().width()));
    insert(toolbar, row, newRow, x);
}

void TDock97::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Button));
}

void TDock97::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

}  // namespace vimbrel
