#include "app/picture_pane.h"

#include <QPaintEvent>
#include <QPainter>

#include <cstring>

namespace vimbrel {

TImage::TImage(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TImage::setPicture(const Bitmap24& bitmap) {
    copyInto(picture_, bitmap);
    update();
}

void TImage::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().color(backgroundRole()));
    if (!picture_.isNull()) painter.drawImage(QPoint(0, 0), picture_);
}

QImage toQImage(const Bitmap24& bitmap) {
    if (bitmap.empty()) return {};
    const QImage view(bitmap.bytes().data(), bitmap.width(), bitmap.height(),
                      static_cast<qsizetype>(bitmap.stride()), QImage::Format_BGR888);
    return view.copy();
}

void copyInto(QImage& image, const Bitmap24& bitmap) {
    // A picture of the same size replaces the old one in its own storage, so
    // a map arrival does not free and allocate two pictures' worth of memory.
    const bool reuse = !bitmap.empty() && image.format() == QImage::Format_BGR888 &&
                       image.width() == bitmap.width() && image.height() == bitmap.height() && image.isDetached();
    if (!reuse) {
        image = toQImage(bitmap);
        return;
    }
    for (int y = 0; y < bitmap.height(); ++y) std::memcpy(image.scanLine(y), bitmap.row(y), bitmap.stride());
}

}  // namespace vimbrel
