#pragma once

#include <QCheckBox>

namespace vimbrel {

// A check box that takes a click anywhere in its bounds. Qt's own takes clicks
// only on the box and its caption (the style's click rectangle), which left
// the last pixels of an 80-pixel "UseProxy" box dead: 75 wide to the mouse.
class TCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit TCheckBox(const QString& caption, QWidget* parent = nullptr);

protected:
    bool hitButton(const QPoint& pos) const override;
};

}  // namespace vimbrel
