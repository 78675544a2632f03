#pragma once

#include <QImage>
#include <QWidget>

#include "platform/bitmap.h"

namespace vimbrel {

// A picture pane: draws its own copy of a picture unscaled from the top-left
// corner; a larger picture is cut off, the rest of a smaller one shows the
// background. Empty until it is given a picture. The copy holds only the part
// within the pane's size at the time (the window's panes never change size).
class TImage : public QWidget {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent = nullptr);

    void setPicture(const Bitmap24& bitmap);  // copies, then repaints
    const QImage& picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
};

// A 24-bit blue-green-red bitmap as a QImage of its own, in the format the
// window paints in.
QImage toQImage(const Bitmap24& bitmap);
// The same into `image`, of at most `most` from the top-left corner, in the
// image's own storage when it has the size and is not shared.
void copyInto(QImage& image, const Bitmap24& bitmap, QSize most = QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));

}  // namespace vimbrel
