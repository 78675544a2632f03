#include "app/save_picture_dialog.h"

#include <QCoreApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGridLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QVBoxLayout>

namespace vimbrel {

namespace {

constexpr int kPreviewSide = 150;

// File types named from the file name alone. The stock provider asks the MIME
// database, which reads the start of every listed file and loads its whole
// database on first use; the dialog lists its folder in the window's thread
// from when it is made, and again whenever a lookup rewrites a working file there,
// which held the window up for hundreds of milliseconds.
class FileTypesByName final : public QFileIconProvider {
    Q_DECLARE_TR_FUNCTIONS(FileTypesByName)
public:
    QString type(const QFileInfo& info) const override {
        if (!info.isFile()) return QFileIconProvider::type(info);  // folders and drives need no MIME look-up
        const QString suffix = info.suffix();
        return suffix.isEmpty() ? tr("File") : tr("%1 File").arg(suffix.toUpper());
    }
};

// Qt's widget file dialog reads its state (history, last folder, view mode,
// sidebar, column widths) from the user's "QtProject" settings file when it is
// made and writes it back when it is destroyed, with no option to leave that
// out. The tool keeps no settings, so this process's user settings live in a
// folder under which no file can ever be created: the write fails quietly and
// the read finds nothing. The dialog's state still lasts for the run.
QWidget* withNoStoredState(QWidget* parent) {
    static const bool redirected = [] {
        for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
        return true;
    }();
    (void)redirected;
    return parent;
}

}  // namespace

QStringList qtNameFilters(const QString& pipeForm) {
    const QStringList parts = pipeForm.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        // Qt reads the patterns from the last parentheses, split at spaces.
        filters << parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return filters;
}

TSavePictureDialog::TSavePictureDialog(QWidget* parent)
    : QFileDialog(withNoStoredState(parent)), fileTypes_(std::make_unique<FileTypesByName>()) {
    setOptions(DontUseNativeDialog | DontConfirmOverwrite | HideNameFilterDetails);
    stockFileTypes_ = iconProvider();
    setIconProvider(fileTypes_.get());
    setAcceptMode(AcceptSave);
    setFileMode(AnyFile);

    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("preview"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    previewImage_ = new QLabel(box);
    previewImage_->setObjectName(QStringLiteral("previewImage"));
    previewImage_->setFixedSize(kPreviewSide, kPreviewSide);
    previewImage_->setAlignment(Qt::AlignCenter);
    previewImage_->setFrameShape(QFrame::StyledPanel);
    previewImage_->setFrameShadow(QFrame::Sunken);
    previewImage_->setAccessibleName(tr("Preview"));
    previewSize_ = new QLabel(box);
    previewSize_->setObjectName(QStringLiteral("previewSize"));
    previewSize_->setAlignment(Qt::AlignCenter);
    column->addWidget(previewImage_);
    column->addWidget(previewSize_);
    column->addStretch();
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addWidget(box, 0, grid->columnCount(), grid->rowCount(), 1);
    showPreview({});
    connect(this, &QFileDialog::currentChanged, this, &TSavePictureDialog::showPreview);
    resize(760, 440);  // room for the longest filter description
}

// The file model outlives this part of the object: it gets its own provider back first.
TSavePictureDialog::~TSavePictureDialog() { setIconProvider(stockFileTypes_); }

void TSavePictureDialog::setPictureFilter(const QString& pipeForm) {
    const QStringList filters = qtNameFilters(pipeForm);
    setNameFilters(filters);
    if (!filters.isEmpty()) selectNameFilter(filters.first());
}

bool TSavePictureDialog::Execute() {
    setDefaultSuffix(DefaultExt);
    // Choosing a filter rewrites the extension in the name box, so the filter
    // comes first and the offered name after it.
    if (!nameFilters().isEmpty()) selectNameFilter(nameFilters().first());
    if (!FileName.isEmpty()) selectFile(FileName);
    if (auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) edit->setText(FileName);
    showPreview(FileName);
    if (exec() != Accepted) return false;
    const QStringList chosen = selectedFiles();
    if (chosen.isEmpty()) return false;
    FileName = chosen.first();
    return true;
}

void TSavePictureDialog::showPreview(const QString& path) {
    QImageReader reader(path);
    reader.setAutoTransform(false);
    const QImage picture = path.isEmpty() || QFileInfo(path).isDir() ? QImage() : reader.read();
    if (picture.isNull()) {
        previewImage_->clear();
        previewSize_->setText(tr("(None)"));
        return;
    }
    const QImage shown = picture.width() > kPreviewSide - 4 || picture.height() > kPreviewSide - 4
                             ? picture.scaled(kPreviewSide - 4, kPreviewSide - 4, Qt::KeepAspectRatio,
                                              Qt::SmoothTransformation)
                             : picture;
    previewImage_->setPixmap(QPixmap::fromImage(shown));
    previewSize_->setText(QStringLiteral("%1 x %2").arg(picture.width()).arg(picture.height()));
}

}  // namespace vimbrel
