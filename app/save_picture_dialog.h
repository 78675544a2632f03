#pragma once

#include <QFileDialog>
#include <QString>
#include <QStringList>
#include <memory>

class QAbstractFileIconProvider;
class QLabel;

namespace vimbrel {

// The "|"-separated filter form (description|patterns|description|patterns...,
// patterns separated by ";") as Qt name filters. Each description is shown as
// it stands: the dialog hides the pattern list that is appended to it.
QStringList qtNameFilters(const QString& pipeForm);

// The picture save dialog: a file dialog that asks for one name to save under,
// with a preview of the selected picture file and its size in pixels beside the
// file list. It never asks before replacing a file.
class TSavePictureDialog : public QFileDialog {
    Q_OBJECT
public:
    explicit TSavePictureDialog(QWidget* parent = nullptr);
    ~TSavePictureDialog() override;

    QString DefaultExt;  // appended, after a ".", to a name typed without extension
    QString FileName;    // offered when the dialog opens; the full path chosen after

    void setPictureFilter(const QString& pipeForm);  // selected: the first entry

    // Shows the dialog modal; true when the user chose a name (now in FileName).
    bool Execute();

    QLabel* previewImage() const { return previewImage_; }
    QLabel* previewSize() const { return previewSize_; }

private:
    void showPreview(const QString& path);

    QLabel* previewImage_;
    QLabel* previewSize_;
    QAbstractFileIconProvider* stockFileTypes_;
    std::unique_ptr<QAbstractFileIconProvider> fileTypes_;
};

}  // namespace vimbrel
