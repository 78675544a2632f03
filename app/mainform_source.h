#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/dock97.h"
#include "app/picture_pane.h"
#include "app/qt_event_wait.h"
#include "app/save_picture_dialog.h"
#include "composite/map_arrival.h"
#include "lookup/command_rules.h"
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

// The main window. Owns the controls, the components of the lookup chain and
// the two bitmaps; its handlers are the tool's commands.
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

    // Components. The wait comes first: the clients and the scanner wait on it.
    QtEventWait Wait;
    TNMHTTP NMHTTP;
    TGrep Grep;
    TNMHTTP NMHTTP2;
    TSavePictureDialog* SavePictureDialog;

    // Members of the window's own.
    std::string MapLink;
    std::optional<Bitmap24> MapBitmap;        // released when the window closes
    std::optional<Bitmap24> CompositeBitmap;  // released when the window closes
    ArrivalSpares SparePictures;              // the pictures the last map replaced; released when the window closes

    // Handlers.
    void ToolbarButtonSearchClick();
    void GrepMatch(TGrep& sender, RE_LineInfo_t& lineInfo);
    void NMHTTP2Success(int commandCode);
    void ToolbarButtonSaveClick();
    void FormClose();

    bool lookupRunning() const { return rules_->lookupRunning(); }
    bool closed() const { return rules_->closed(); }
    const std::string& folder() const { return lookup_.config().folder; }

    // The dialog step of Save: the chosen full path, or nothing on cancel.
    // By default it runs SavePictureDialog; tests put a scripted answer here.
    using SaveDialogStep = std::function<std::optional<QString>()>;
    void setSaveDialogStep(SaveDialogStep step) { saveDialogStep_ = std::move(step); }

    // Runs `command` unless the window is closing, and ends it without a word
    // when the window closes during it (Cancelled); any other failure leaving
    // it goes to the error display (lookup/command_rules.h). Search, Save and
    // the map's arrival run in one; GrepMatch does not, as its failures belong
    // to the scan's guard.
    void guarded(const std::function<void()>& command);

signals:
    void formClosed();  // after FormClose, when the window has accepted the close

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    SearchFields readFields() const;
    std::optional<QString> runSavePictureDialog();

    LocationLookup lookup_;
    std::unique_ptr<BusyLook> busyLook_;
    // The busy and close rules: from FormClose on they raise Cancelled, which
    // ends whatever handler or command meets it.
    std::optional<CommandRules> rules_;
    SaveDialogStep saveDialogStep_;
    bool centred_ = false;
};

// The one main window of the running tool (null before start-up creates it).
extern TMainForm* MainForm;

}  // namespace vimbrel
