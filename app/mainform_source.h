#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/dock97.h"
#include "app/form_logic.h"
#include "app/picture_pane.h"
#include "app/qt_event_wait.h"
#include "app/save_picture_dialog.h"
#include "lookup/location_query.h"
#include "platform/bitmap.h"
#include "platform/grep.h"
#include "platform/http_client.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace vimbrel {

// The folder of the running executable, with its trailing "/".
std::string applicationFolder();

// Where the working files lie: applicationFolder() where it can be written,
// else the user's cache folder (lookup/working_folder.h).
std::string workingFolder();

// The compiled-in services, with the working files in workingFolder().
LookupConfig builtInLookupConfig();

// The main window. Owns the controls and the window's logic (app/form_logic.h),
// whose components, bitmaps and handlers it shows under their own names.
class TMainForm : public QWidget {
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

    // Components. The wait comes first: the clients and the scanner wait on it;
    // then the logic that holds them, which the controls use.
    QtEventWait Wait;

private:
    class Face;
    std::unique_ptr<Face> face_;
    FormLogic logic_;

public:
    TNMHTTP& NMHTTP;
    TGrep& Grep;
    TNMHTTP& NMHTTP2;
    TSavePictureDialog* SavePictureDialog;

    // Members of the window's own.
    std::string& MapLink;
    std::optional<Bitmap24>& MapBitmap;        // released when the window closes
    std::optional<Bitmap24>& CompositeBitmap;  // released when the window closes
    ArrivalSpares& SparePictures;              // the pictures the last map replaced; released when the window closes

    // Handlers.
    void ToolbarButtonSearchClick() { logic_.ToolbarButtonSearchClick(); }
    void GrepMatch(TGrep& sender, RE_LineInfo_t& lineInfo) { logic_.GrepMatch(sender, lineInfo); }
    void NMHTTP2Success(int commandCode) { logic_.NMHTTP2Success(commandCode); }
    void ToolbarButtonSaveClick() { logic_.ToolbarButtonSaveClick(); }
    void FormClose() { logic_.FormClose(); }

    bool lookupRunning() const { return logic_.lookupRunning(); }
    bool closed() const { return logic_.closed(); }
    const std::string& folder() const { return logic_.folder(); }

    // The dialog step of Save: the chosen full path, or nothing on cancel.
    // By default it runs SavePictureDialog; tests put a scripted answer here.
    using SaveDialogStep = std::function<std::optional<QString>()>;
    void setSaveDialogStep(SaveDialogStep step) { saveDialogStep_ = std::move(step); }

    // FormLogic::guarded, with failures shown in the window's error display.
    void guarded(const std::function<void()>& command) { logic_.guarded(command); }

signals:
    void formClosed();  // after FormClose, when the window has accepted the close

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SearchFields readFields() const;
    void fitToFrame();
    QPoint centredOnScreen(QSize outer) const;  // where a frame of that size stands centred
    std::optional<QString> runSavePictureDialog();

    SaveDialogStep saveDialogStep_;
    bool centred_ = false;
    bool exposed_ = false;        // the native window has been exposed once
    bool fittedToFrame_ = false;  // sized and centred by the window manager's frame
};

// The one main window of the running tool (null before start-up creates it).
extern TMainForm* MainForm;

}  // namespace vimbrel
