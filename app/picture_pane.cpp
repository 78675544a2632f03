#include "app/picture_pane.h"

#include <QPaintEvent>
#include <QPainter>

namespace vimbrel {

TImage::TImage(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TImage::setPicture(const Bitmap24& bitmap) {
    picture_ = toQImage(bitmap);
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

}  // namespace vimbrel
