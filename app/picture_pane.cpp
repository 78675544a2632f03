#include "app/picture_pane.h"

#include <QAccessible>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>

#include <cstdint>

namespace vimbrel {

TImage::TImage(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TImage::setPicture(const Bitmap24& bitmap) {
    copyInto(picture_, bitmap);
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

void convertRows(QImage& image, const Bitmap24& bitmap) {
    for (int y = 0; y < bitmap.height(); ++y) {
        const std::uint8_t* in = bitmap.row(y);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < bitmap.width(); ++x, in += 3) out[x] = qRgb(in[2], in[1], in[0]);
    }
}

}  // namespace

QImage toQImage(const Bitmap24& bitmap) {
    if (bitmap.empty()) return {};
    QImage image(bitmap.width(), bitmap.height(), kPaneFormat);
    convertRows(image, bitmap);
    return image;
}

void copyInto(QImage& image, const Bitmap24& bitmap) {
    // A picture of the same size replaces the old one in its own storage, so
    // a map arrival does not free and allocate two pictures' worth of memory.
    const bool reuse = !bitmap.empty() && image.format() == kPaneFormat && image.width() == bitmap.width() &&
                       image.height() == bitmap.height() && image.isDetached();
    if (!reuse) {
        image = toQImage(bitmap);
        return;
    }
    convertRows(image, bitmap);
}

}  // namespace vimbrel
