#include "app/mainform_source.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QStyle>
#include <QWindow>

#include "app/accessible_roles.h"
#include "app/check_box.h"
#include "app/error_display.h"

namespace vimbrel {

TMainForm* MainForm = nullptr;

namespace {

constexpr const FormLayout& kLayout = kFormLayout;
constexpr QSize kOuterSize(kLayout.outer.width, kLayout.outer.height);

// The window font's stand-in on machines without it (Debian's fonts-ipafont-gothic).
constexpr const char* kFontStandIn = "IPAPGothic";

std::string local8Bit(const QString& text) { return text.toLocal8Bit().toStdString(); }
QString fromLocal8Bit(const std::string& text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

QRect rectOf(const ControlPlace& place) { return QRect(place.left, place.top, place.width, place.height); }
QString captionOf(const ControlPlace& place) { return QString::fromLatin1(place.caption); }

// `control` named as the layout names it, for the accessibility tools under `accessibleName`.
template <class Control>
Control* named(Control* control, const ControlPlace& place, const char* accessibleName) {
    control->setObjectName(QString::fromLatin1(place.name));
    control->setAccessibleName(QString::fromLatin1(accessibleName));
    return control;
}

}  // namespace

TMainForm::TMainForm(LookupConfig config, QWidget* parent) : QWidget(parent), FormShell(std::move(config)) {
    installAccessibleRoles();
    setWindowLook();
    UpDock = new TDock97(this);
    UpDock->setObjectName(QString::fromLatin1(kLayout.UpDock.name));
    UpDock->setGeometry(rectOf(kLayout.UpDock));
    createFirstToolbar();
    createSecondToolbar();
    createPanes();
    UpDock->raise();  // the dock's lower edge lies over the upper pane
    setTabOrderAndCommands();
}

void TMainForm::setWindowLook() {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QString::fromLatin1(kLayout.caption));
    resize(kLayout.client.width, kLayout.client.height);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    setAutoFillBackground(true);
    const QString face = fromLocal8Bit(formFontFace());
    QFont::insertSubstitution(face, QString::fromUtf8(kFontStandIn));
    QFont font(face);
    font.setPixelSize(kLayout.fontPixels);
    setFont(font);
}

void TMainForm::createFirstToolbar() {
    Toolbar971 = new TToolbar97(QString::fromLatin1(kToolbar971), UpDock);
    Toolbar971->setObjectName(QString::fromLatin1(kToolbar971));
    EditServerAdress = named(new QLineEdit, kLayout.EditServerAdress, "Host name");
    ToolbarButtonSearch = named(new TToolbarButton97(captionOf(kLayout.ToolbarButtonSearch)),
                                kLayout.ToolbarButtonSearch, "Search");
    ToolbarButtonSave =
        named(new TToolbarButton97(captionOf(kLayout.ToolbarButtonSave)), kLayout.ToolbarButtonSave, "Save");
    Toolbar971->place(EditServerAdress, rectOf(kLayout.EditServerAdress));
    Toolbar971->place(ToolbarButtonSearch, rectOf(kLayout.ToolbarButtonSearch));
    Toolbar971->place(ToolbarButtonSave, rectOf(kLayout.ToolbarButtonSave));
    UpDock->addRow(Toolbar971);
}

void TMainForm::createSecondToolbar() {
    Toolbar972 = new TToolbar97(QString::fromLatin1(kToolbar972), UpDock);
    Toolbar972->setObjectName(QString::fromLatin1(kToolbar972));
    CheckBoxProxyUse = named(new TCheckBox(captionOf(kLayout.CheckBoxProxyUse)), kLayout.CheckBoxProxyUse, "Use proxy");
    EditProxyAdress = named(new QLineEdit, kLayout.EditProxyAdress, "Proxy address");
    EditProxyAdress->setMaxLength(kLayout.proxyAddressLimit);
    EditProxyPort = named(new QLineEdit, kLayout.EditProxyPort, "Proxy port");
    Label2 = named(new QLabel(captionOf(kLayout.Label2)), kLayout.Label2, "Adress");
    Label1 = named(new QLabel(captionOf(kLayout.Label1)), kLayout.Label1, "Port");
    Toolbar972->place(CheckBoxProxyUse, rectOf(kLayout.CheckBoxProxyUse));
    Toolbar972->place(Label2, rectOf(kLayout.Label2));
    Toolbar972->place(EditProxyAdress, rectOf(kLayout.EditProxyAdress));
    Toolbar972->place(Label1, rectOf(kLayout.Label1));
    Toolbar972->place(EditProxyPort, rectOf(kLayout.EditProxyPort));
    UpDock->addRow(Toolbar972);
    for (QLabel* label : {Label2, Label1}) label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label2->setBuddy(EditProxyAdress);
    Label1->setBuddy(EditProxyPort);
}

void TMainForm::createPanes() {
    Image1 = named(new TImage(this), kLayout.Image1, "Map");
    Image1->setAccessibleDescription(QStringLiteral("The last map that arrived"));
    Image1->setGeometry(rectOf(kLayout.Image1));
    Image2 = named(new TImage(this), kLayout.Image2, "Composite map");
    Image2->setAccessibleDescription(QStringLiteral("Every map since the start, darkened into one"));
    Image2->setGeometry(rectOf(kLayout.Image2));
}

void TMainForm::setTabOrderAndCommands() {
    // The buttons take focus by Tab only, so a click leaves it in the host field.
    for (QWidget* button : {static_cast<QWidget*>(ToolbarButtonSearch), static_cast<QWidget*>(ToolbarButtonSave)})
        button->setFocusPolicy(Qt::TabFocus);
    setTabOrder(EditServerAdress, ToolbarButtonSearch);
    setTabOrder(ToolbarButtonSearch, ToolbarButtonSave);
    setTabOrder(ToolbarButtonSave, EditProxyAdress);
    setTabOrder(EditProxyAdress, CheckBoxProxyUse);
    setTabOrder(CheckBoxProxyUse, EditProxyPort);

    const auto search = [this] { ToolbarButtonSearchClick(); };
    connect(ToolbarButtonSearch, &QToolButton::clicked, this, search);
    connect(EditServerAdress, &QLineEdit::returnPressed, this, search);
    connect(ToolbarButtonSave, &QToolButton::clicked, this, [this] { ToolbarButtonSaveClick(); });
}

TSavePictureDialog* TMainForm::SavePictureDialog() {
    if (savePictureDialog_) return savePictureDialog_;
    const SaveDialogSettings settings = saveDialogSettings();
    savePictureDialog_ = new TSavePictureDialog(this);
    savePictureDialog_->setObjectName(QStringLiteral("SavePictureDialog"));
    savePictureDialog_->DefaultExt = fromLocal8Bit(settings.DefaultExt);
    savePictureDialog_->setPictureFilter(fromLocal8Bit(settings.Filter));
    return savePictureDialog_;
}

TMainForm::~TMainForm() {
    if (MainForm == this) MainForm = nullptr;
}

SearchFields TMainForm::readFields() {
    return SearchFields{local8Bit(EditServerAdress->text()), CheckBoxProxyUse->isChecked(),
                        local8Bit(EditProxyAdress->text()), local8Bit(EditProxyPort->text())};
}

void TMainForm::showMap(const Bitmap24& map) { Image1->setPicture(map); }

void TMainForm::showComposite(const Bitmap24& composite) { Image2->setPicture(composite); }

std::optional<std::string> TMainForm::chooseSaveFile() {
    const std::optional<QString> path = saveDialogStep_ ? saveDialogStep_() : runSavePictureDialog();
    if (!path) return std::nullopt;
    return QFile::encodeName(*path).toStdString();
}

void TMainForm::showFailure(const std::string& text) { vimbrel::showFailure(this, text); }

// While a lookup runs, Search and Save are off and the cursor shows busy.
void TMainForm::showBusy(bool busy) {
    if (busy)
        QApplication::setOverrideCursor(Qt::BusyCursor);
    else
        QApplication::restoreOverrideCursor();
    ToolbarButtonSearch->setEnabled(!busy);
    ToolbarButtonSave->setEnabled(!busy);
}

std::optional<QString> TMainForm::runSavePictureDialog() {
    TSavePictureDialog* dialog = SavePictureDialog();
    if (!dialog->Execute()) return std::nullopt;
    return dialog->FileName;
}

void TMainForm::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
    emit formClosed();
}

void TMainForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!isWindow()) return;
    if (!centred_) {
        centred_ = true;
        move(centredOnScreen(frameGeometry().size()));
    }
    // The window manager's frame becomes known only once it has framed the
    // window (its _NET_FRAME_EXTENTS on X11), and the widget hears nothing of
    // it: the native window's own expose, move and resize events tell.
    if (QWindow* native = windowHandle()) native->installEventFilter(this);
    if (exposed_) fitToFrame();
}

// Only from the first expose on: before it, while the window manager is still
// framing the window, Qt measures the frame from a half-built one, with the
// right total but the sides wrong. The window manager reports its frame before
// it maps the window, and the expose follows the map.
bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == windowHandle() && !fittedToFrame_) {
        const QEvent::Type t = event->type();
        if (t == QEvent::Expose) exposed_ = true;
        if (exposed_ && (t == QEvent::Expose || t == QEvent::Move || t == QEvent::Resize)) fitToFrame();
    }
    return QWidget::eventFilter(watched, event);
}

// Once, when the frame is known: the client gives the frame its share of the
// outer size, and the window centres itself again by its frame.
void TMainForm::fitToFrame() {
    if (fittedToFrame_ || !isVisible()) return;
    QWindow* native = windowHandle();
    if (!native) return;
    // A frame measured while it is still being built may have sides below zero.
    const QMargins frame = native->frameMargins();
    const bool known = !frame.isNull() && frame.left() >= 0 && frame.top() >= 0 && frame.right() >= 0 &&
                       frame.bottom() >= 0 && frame.left() + frame.right() < kOuterSize.width() &&
                       frame.top() + frame.bottom() < kOuterSize.height();
    if (!known) return;
    fittedToFrame_ = true;
    // The client's own geometry, worked out here from the margins just read:
    // a move by the frame would go by the widget's idea of the frame, which
    // may not have caught up yet.
    const QRect outer(centredOnScreen(kOuterSize), kOuterSize);
    setGeometry(outer.marginsRemoved(frame));
}

QPoint TMainForm::centredOnScreen(QSize outer) const {
    const QScreen* s = screen();
    if (!s) return pos();
    const QRect available = s->availableGeometry();
    const QSize spare = available.size() - outer;
    return available.topLeft() + QPoint(spare.width() / 2, spare.height() / 2);
}

void TMainForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    UpDock->resize(width(), UpDock->height());  // the dock runs along the whole top edge
}

}  // namespace vimbrel
