/*
 * Makes every point inside the check box's bounds take a click.
 */
#include "app/check_box.h"

namespace vimbrel {

TCheckBox::TCheckBox(const QString& caption, QWidget* parent) : QCheckBox(caption, parent) {}

bool TCheckBox::hitButton(const QPoint& pos) const { return rect().contains(pos); }

}  // namespace vimbrel
