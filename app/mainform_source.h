#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "app/dock97.h"
#include "app/form_logic.h"
#include "app/picture_pane.h"
#include "app/qt_event_wait.h"
#include "app/save_picture_dialog.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace vimbrel {

// The main window: the controls in Qt, with the window's logic as its shell
// (app/form_logic.h), whose components, members and handlers are its own.
class TMainForm : public QWidget, public FormShell<QtEventWait> {
    Q_OBJECT
public:
    explicit TMainForm(LookupConfig config = builtInLookupConfig(), QWidget* parent = nullptr);
    ~TMainForm() override;

    // Controls.
    TDock97* UpDock;
    TToolbar97* Toolbar971;
    QLineEdit* EditServerAdress;
    TToolbarButton97* ToolbarButtonSearch;
    TToolbarButton97* ToolbarButtonSave;
    TToolbar97* Toolbar972;
    QCheckBox* CheckBoxProxyUse;
    QLabel* Label2;
    QLineEdit* EditProxyAdress;
    QLabel* Label1;
    QLineEdit* EditProxyPort;
    TImage* Image1;
    TImage* Image2;

    // The component the logic leaves to the window, made on its first use:
    // Qt's file dialog costs more to make than the rest of the window.
    TSavePictureDialog* SavePictureDialog();

    // The dialog step of Save: the chosen full path, or nothing on cancel.
    // By default it runs SavePictureDialog; tests put a scripted answer here.
    using SaveDialogStep = std::function<std::optional<QString>()>;
    void setSaveDialogStep(SaveDialogStep step) { saveDialogStep_ = std::move(step); }

    // FormFace.
    SearchFields readFields() override;
    void showMap(const Bitmap24& map) override;
    void showComposite(const Bitmap24& composite) override;
    std::optional<std::string> chooseSaveFile() override;
    void showFailure(const std::string& text) override;
    void showBusy(bool busy) override;

signals:
    void formClosed();  // after FormClose, when the window has accepted the close

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setWindowLook();
    void createFirstToolbar();
    void createSecondToolbar();
    void createPanes();
    void setTabOrderAndCommands();
    void fitToFrame();
    QPoint centredOnScreen(QSize outer) const;  // where a frame of that size stands centred
    std::optional<QString> runSavePictureDialog();

    TSavePictureDialog* savePictureDialog_ = nullptr;
    SaveDialogStep saveDialogStep_;
    bool centred_ = false;
    bool exposed_ = false;        // the native window has been exposed once
    bool fittedToFrame_ = false;  // sized and centred by the window manager's frame
};

// The one main window of the running tool (null before start-up creates it).
extern TMainForm* MainForm;

}  // namespace vimbrel
