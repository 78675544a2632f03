#include "app/mainform_source.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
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
#include "lookup/working_folder.h"

namespace vimbrel {

TMainForm* MainForm = nullptr;

namespace {

// The window's outer size, frame included, as drawn.
constexpr QSize kOuterSize(526, 598);
// Its client area before the window manager's frame is known, and where there
// is none: 526 x 598 less the usual Windows frame, 8 across and 27 down.
constexpr int kClientWidth = 518;
constexpr int kClientHeight = 571;
constexpr int kPaneWidth = 512;
constexpr int kPaneHeight = 256;

constexpr const char* kFontFamily = "ＭＳ Ｐゴシック";
// Its stand-in on machines without it (Debian's fonts-ipafont-gothic).
constexpr const char* kFontStandIn = "IPAPGothic";

constexpr const char* kSaveFilter =
    "すべてのファイル (*.bmp;*.ico;*.emf;*.wmf)|*.bmp;*.ico;*.emf;*.wmf|ビットマップ (*.bmp)|*.bmp|"
    "アイコン (*.ico)|*.ico|エンハンス メタファイル (*.emf)|*.emf|メタファイル (*.wmf)|*.wmf";

std::string local8Bit(const QString& text) { return text.toLocal8Bit().toStdString(); }

}  // namespace

std::string applicationFolder() {
    return QFile::encodeName(QCoreApplication::applicationDirPath() + QLatin1Char('/')).toStdString();
}

std::string workingFolder() { return workingFolderFor(applicationFolder()); }

LookupConfig builtInLookupConfig() {
    return LookupConfig{locationRequestPrefix(), mapServiceBase(), workingFolder()};
}

// What the logic draws and asks of the window, in Qt.
class TMainForm::Face final : public FormFace {
public:
    explicit Face(TMainForm& form) : form_(form) {}

    SearchFields readFields() override { return form_.readFields(); }
    void showMap(const Bitmap24& map) override { form_.Image1->setPicture(map); }
    void showComposite(const Bitmap24& composite) override { form_.Image2->setPicture(composite); }

    std::optional<std::string> chooseSaveFile() override {
        const std::optional<QString> path =
            form_.saveDialogStep_ ? form_.saveDialogStep_() : form_.runSavePictureDialog();
        if (!path) return std::nullopt;
        return QFile::encodeName(*path).toStdString();
    }

    void showFailure(const std::string& message) override { vimbrel::showFailure(&form_, message); }

    // While a lookup runs, Search and Save are off and the cursor shows busy.
    void showBusy(bool busy) override {
        if (busy)
            QApplication::setOverrideCursor(Qt::BusyCursor);
        else
            QApplication::restoreOverrideCursor();
        form_.ToolbarButtonSearch->setEnabled(!busy);
        form_.ToolbarButtonSave->setEnabled(!busy);
    }

    void cancelWaits() override { form_.Wait.cancel(); }

private:
    TMainForm& form_;
};

TMainForm::TMainForm(LookupConfig config, QWidget* parent)
    : QWidget(parent),
      face_(std::make_unique<Face>(*this)),
      logic_(*face_, Wait, std::move(config)),
      NMHTTP(logic_.NMHTTP),
      Grep(logic_.Grep),
      NMHTTP2(logic_.NMHTTP2),
      MapLink(logic_.MapLink),
      MapBitmap(logic_.MapBitmap),
      CompositeBitmap(logic_.CompositeBitmap),
      SparePictures(logic_.SparePictures) {
    // The window.
    installAccessibleRoles();
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Vimbrel - Tolsk -"));
    resize(kClientWidth, kClientHeight);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    setAutoFillBackground(true);
    QFont::insertSubstitution(QString::fromUtf8(kFontFamily), QString::fromUtf8(kFontStandIn));
    QFont font(QString::fromUtf8(kFontFamily));
    font.setPixelSize(12);
    setFont(font);

    // The controls.
    UpDock = new TDock97(this);
    UpDock->setObjectName(QStringLiteral("UpDock"));
    UpDock->setGeometry(0, 0, kClientWidth, 50);

    Toolbar971 = new TToolbar97(QStringLiteral("Toolbar971"), UpDock);
    Toolbar971->setObjectName(QStringLiteral("Toolbar971"));
    EditServerAdress = new QLineEdit;
    EditServerAdress->setObjectName(QStringLiteral("EditServerAdress"));
    EditServerAdress->setAccessibleName(QStringLiteral("Host name"));
    Toolbar971->place(EditServerAdress, QRect(0, 1, 320, 20));
    ToolbarButtonSearch = new TToolbarButton97(QStringLiteral("Search"));
    ToolbarButtonSearch->setObjectName(QStringLiteral("ToolbarButtonSearch"));
    ToolbarButtonSearch->setAccessibleName(QStringLiteral("Search"));
    Toolbar971->place(ToolbarButtonSearch, QRect(320, 0, 80, 22));
    ToolbarButtonSave = new TToolbarButton97(QStringLiteral("Save"));
    ToolbarButtonSave->setObjectName(QStringLiteral("ToolbarButtonSave"));
    ToolbarButtonSave->setAccessibleName(QStringLiteral("Save"));
    Toolbar971->place(ToolbarButtonSave, QRect(400, 0, 80, 22));
    UpDock->addRow(Toolbar971);

    Toolbar972 = new TToolbar97(QStringLiteral("Toolbar972"), UpDock);
    Toolbar972->setObjectName(QStringLiteral("Toolbar972"));
    CheckBoxProxyUse = new TCheckBox(QStringLiteral("UseProxy"));
    CheckBoxProxyUse->setObjectName(QStringLiteral("CheckBoxProxyUse"));
    CheckBoxProxyUse->setAccessibleName(QStringLiteral("Use proxy"));
    Toolbar972->place(CheckBoxProxyUse, QRect(0, 1, 80, 17));
    Label2 = new QLabel(QStringLiteral("  Adress  "));
    Label2->setObjectName(QStringLiteral("Label2"));
    Toolbar972->place(Label2, QRect(80, 4, 52, 12));
    EditProxyAdress = new QLineEdit;
    EditProxyAdress->setObjectName(QStringLiteral("EditProxyAdress"));
    EditProxyAdress->setAccessibleName(QStringLiteral("Proxy address"));
    EditProxyAdress->setMaxLength(127);  // the longest proxy host the clients take
    Toolbar972->place(EditProxyAdress, QRect(132, 0, 200, 20));
    Label1 = new QLabel(QStringLiteral("  Port"));
    Label1->setObjectName(QStringLiteral("Label1"));
    Toolbar972->place(Label1, QRect(332, 4, 36, 12));
    EditProxyPort = new QLineEdit;
    EditProxyPort->setObjectName(QStringLiteral("EditProxyPort"));
    EditProxyPort->setAccessibleName(QStringLiteral("Proxy port"));
    Toolbar972->place(EditProxyPort, QRect(368, 0, 121, 20));
    UpDock->addRow(Toolbar972);

    for (QLabel* label : {Label2, Label1}) {
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setAccessibleName(label->text().trimmed());
    }
    Label2->setBuddy(EditProxyAdress);
    Label1->setBuddy(EditProxyPort);

    Image1 = new TImage(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setAccessibleName(QStringLiteral("Map"));
    Image1->setAccessibleDescription(QStringLiteral("The last map that arrived"));
    Image1->setGeometry(0, 48, kPaneWidth, kPaneHeight);
    Image2 = new TImage(this);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setAccessibleName(QStringLiteral("Composite map"));
    Image2->setAccessibleDescription(QStringLiteral("Every map since the start, darkened into one"));
    Image2->setGeometry(0, 312, kPaneWidth, kPaneHeight);
    UpDock->raise();  // the dock's lower edge lies over the upper pane

    // The buttons take focus by Tab only, so a click leaves it in the host field.
    for (QWidget* button : {static_cast<QWidget*>(ToolbarButtonSearch), static_cast<QWidget*>(ToolbarButtonSave)})
        button->setFocusPolicy(Qt::TabFocus);
    setTabOrder(EditServerAdress, ToolbarButtonSearch);
    setTabOrder(ToolbarButtonSearch, ToolbarButtonSave);
    setTabOrder(ToolbarButtonSave, EditProxyAdress);
    setTabOrder(EditProxyAdress, CheckBoxProxyUse);
    setTabOrder(CheckBoxProxyUse, EditProxyPort);

    connect(ToolbarButtonSearch, &QToolButton::clicked, this, &TMainForm::ToolbarButtonSearchClick);
    connect(EditServerAdress, &QLineEdit::returnPressed, this, &TMainForm::ToolbarButtonSearchClick);
    connect(ToolbarButtonSave, &QToolButton::clicked, this, &TMainForm::ToolbarButtonSaveClick);

    // The components the logic leaves to the window.
    SavePictureDialog = new TSavePictureDialog(this);
    SavePictureDialog->setObjectName(QStringLiteral("SavePictureDialog"));
    SavePictureDialog->DefaultExt = QStringLiteral("BMP");
    SavePictureDialog->setPictureFilter(QString::fromUtf8(kSaveFilter));
}

TMainForm::~TMainForm() {
    if (MainForm == this) MainForm = nullptr;
}

SearchFields TMainForm::readFields() const {
    return SearchFields{local8Bit(EditServerAdress->text()), CheckBoxProxyUse->isChecked(),
                        local8Bit(EditProxyAdress->text()), local8Bit(EditProxyPort->text())};
}

std::optional<QString> TMainForm::runSavePictureDialog() {
    if (!SavePictureDialog->Execute()) return std::nullopt;
    return SavePictureDialog->FileName;
}

void TMainForm::closeEvent(QCloseEvent* event) {
    if (!closed()) FormClose();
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
