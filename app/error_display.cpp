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

QString messageWithFinalDot(const QString& message) {
    const auto codePoints = message.toUcs4();
    if (!codePoints.isEmpty() && codePoints.back() > U'.') return message + QLatin1Char('.');
    return message;
}

ErrorPresenter setErrorPresenter(ErrorPresenter p) {
    std::swap(presenter(), p);
    return p;
}

void showFailure(QWidget* parent, const std::string& message) {
    const QString text = messageWithFinalDot(QString::fromLocal8Bit(message.data(), static_cast<qsizetype>(message.size())));
    if (presenter())
        presenter()(parent, applicationTitle(), text);
    else
        showMessageBox(parent, applicationTitle(), text);
}

}  // namespace vimbrel
