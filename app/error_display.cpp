/*
 * Keeps the error caption and presenter in function-local statics and shows each failure through
 * the presenter, or through a modal critical box when none is set.
 */
#include "app/error_display.h"

#include <QMessageBox>

namespace vimbrel {

namespace {

QString& title() {
    static QString t;
    return t;
}

ErrorPresenter& presenter() {
    static ErrorPresenter p;
    return p;
}

void showMessageBox(QWidget* parent, const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, parent);
    box.exec();
}

}  // namespace

void setApplicationTitle(const QString& t) { title() = t; }

QString applicationTitle() { return title(); }

ErrorPresenter setErrorPresenter(ErrorPresenter p) {
    // The swap hands back the previous presenter so a caller can restore it.
    std::swap(presenter(), p);
    return p;
}

void showFailure(QWidget* parent, const std::string& text) {
    // Converts from the local 8-bit code page, passing the length so every byte is kept.
    const QString shown = QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
    if (presenter())
        presenter()(parent, applicationTitle(), shown);
    else
        showMessageBox(parent, applicationTitle(), shown);
}

}  // namespace vimbrel
