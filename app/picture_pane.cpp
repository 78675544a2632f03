#include "app/picture_pane.h"

#include <QAccessible>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>

#include <cstdint>

#include "platform/pixel_widen.h"

namespace vimbrel {

TImage::TImage(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TImage::setPicture(const Bitmap24& bitmap) {
    // Only what the pane can show: a map far larger than the pane would
    // otherwise cost its whole size in conversion and in memory.
    copyInto(picture_, bitmap, size());
    update();
    // A screen reader hears of the new picture's size (app/accessible_roles.h).
    QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
}

void TImage::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // The picture has no transparency: only what it leaves uncovered needs the
    // background. Filling under it too would paint the whole pane twice.
    const QRegion uncovered = event->region() - QRegion(picture_.rect());
    for (const QRect& r : uncovered) painter.fillRect(r, palette().color(backgroundRole()));
    if (!picture_.isNull()) painter.drawImage(QPoint(0, 0), picture_);
}

namespace {

// The format the window's backing store paints in on X11 and offscreen: a
// picture already in it is copied onto the screen line by line, where one in
// 24 bits is converted on every paint (in Qt's worker threads, which a
// loaded machine may not run for a while).
constexpr QImage::Format kPaneFormat = QImage::Format_RGB32;

// The top-left width x height of the bitmap, widened to the pane's format.
void convertRows(QImage& image, const Bitmap24& bitmap, int width, int height) {
    const auto widenRow = pixelwiden::bestKernels().widenRow;
    for (int y = 0; y < height; ++y) widenRow(bitmap.row(y), width, image.scanLine(y));
}

QSize within(const Bitmap24& bitmap, QSize most) {
    return QSize(bitmap.width(), bitmap.height()).boundedTo(most);
}

}  // namespace

QImage toQImage(const Bitmap24& bitmap) {
    QImage image;
    copyInto(image, bitmap);
    return image;
}

void copyInto(QImage& image, const Bitmap24& bitmap, QSize most) {
    const QSize size = within(bitmap, most);
    if (size.isEmpty()) {
        image = QImage();
        return;
    }
    // A picture of the same size replaces the old one in its own storage, so
    // a map arrival does not free and allocate two pictures' worth of memory.
    const bool reuse = image.format() == kPaneFormat && image.size() == size && image.isDetached();
    if (!reuse) image = QImage(size, kPaneFormat);
    convertRows(image, bitmap, size.width(), size.height());
}

}  // namespace vimbrel
