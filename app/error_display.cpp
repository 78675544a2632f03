#include "app/error_display.h"

#include <QMessageBox>

#include "app/form_logic.h"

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
    // The rule is the byte one (app/form_logic.h), on the text as the window would hand it over.
    const std::string bytes = message.toLocal8Bit().toStdString();
    if (messageWithFinalDot(bytes).size() > bytes.size()) return message + QLatin1Char('.');
    return message;
}

ErrorPresenter setErrorPresenter(ErrorPresenter p) {
    std::swap(presenter(), p);
    return p;
}

void showFailure(QWidget* parent, const std::string& message) {
    const std::string shown = messageWithFinalDot(message);
    const QString text = QString::fromLocal8Bit(shown.data(), static_cast<qsizetype>(shown.size()));
    if (presenter())
        presenter()(parent, applicationTitle(), text);
    else
        showMessageBox(parent, applicationTitle(), text);
}

}  // namespace vimbrel
