/*
 * Gives the main window, its toolbars and its picture panes screen-reader roles through a factory
 * that Qt asks for each widget's accessible interface. roleFor matches the class name Qt passes
 * and builds a plain interface with a chosen role, or a PaneAccessible for a pane, which also acts
 * as an image interface reporting its picture's size. installAccessibleRoles registers the factory
 * once per process.
 */
#include "app/accessible_roles.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include "app/picture_pane.h"

namespace vimbrel {

namespace {

// A pane as an image: its accessible description (what it shows) with the
// size of the picture it holds.
class PaneAccessible final : public QAccessibleWidget, public QAccessibleImageInterface {
public:
    explicit PaneAccessible(TImage* pane) : QAccessibleWidget(pane, QAccessible::Graphic) {}

    QString text(QAccessible::Text t) const override {
        // Only the description is built here; the name and the other texts come from the base. A
        // pane described as "Map" holding a 512 by 256 picture reads "Map, 512 x 256 pixels".
        if (t != QAccessible::Description) return QAccessibleWidget::text(t);
        const QString what = widget()->accessibleDescription();
        const QSize size = imageSize();
        const QString shown = size.isEmpty() ? QStringLiteral("nothing yet")
                                             : QStringLiteral("%1 x %2 pixels").arg(size.width()).arg(size.height());
        return what.isEmpty() ? shown : what + QStringLiteral(", ") + shown;
    }

    void* interface_cast(QAccessible::InterfaceType t) override {
        // Without this the image interface would stay hidden from assistive tools even though the
        // class implements it.
        if (t == QAccessible::ImageInterface) return static_cast<QAccessibleImageInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QString imageDescription() const override { return text(QAccessible::Description); }
    // An empty picture gives an empty size, which text() reports as "nothing yet".
    QSize imageSize() const override { return static_cast<const TImage*>(widget())->picture().size(); }
    QPoint imagePosition() const override { return rect().topLeft(); }  // drawn from the pane's top-left corner
};

QAccessibleInterface* roleFor(const QString& className, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return nullptr;
    if (className == QLatin1String("vimbrel::TMainForm")) return new QAccessibleWidget(widget, QAccessible::Window);
    if (className == QLatin1String("vimbrel::TToolbar97")) return new QAccessibleWidget(widget, QAccessible::ToolBar);
    if (className == QLatin1String("vimbrel::TImage")) return new PaneAccessible(static_cast<TImage*>(widget));
    // A null result lets Qt fall back to its own interface for the widget.
    return nullptr;
}

}  // namespace

void installAccessibleRoles() {
    // The static's initializer runs once, so repeated calls never register the factory twice.
    static const bool installed = [] {
        QAccessible::installFactory(roleFor);
        return true;
    }();
    (void)installed;
}

}  // namespace vimbrel
