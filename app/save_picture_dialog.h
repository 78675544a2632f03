#pragma once

#include <QFileDialog>
#include <QString>
#include <QStringList>
#include <functional>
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

// A child widget made when it is first used and kept by its Qt parent from
// then on. A file dialog costs the window's start-up a third of its time and
// a sixth of its memory (widgets, icons, a thread listing and watching its
// folder), all before the user has asked for it.
template <class Widget>
class MadeOnFirstUse {
public:
    explicit MadeOnFirstUse(std::function<Widget*()> make) : make_(std::move(make)) {}
    MadeOnFirstUse(const MadeOnFirstUse&) = delete;
    MadeOnFirstUse& operator=(const MadeOnFirstUse&) = delete;

    Widget* get() const {
        if (!widget_) widget_ = make_();
        return widget_;
    }
    operator Widget*() const { return get(); }
    Widget* operator->() const { return get(); }
    Widget& operator*() const { return *get(); }

private:
    std::function<Widget*()> make_;
    mutable Widget* widget_ = nullptr;
};

}  // namespace vimbrel
