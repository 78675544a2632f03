#pragma once

#include <QString>
#include <functional>
#include <string>

class QWidget;

namespace vimbrel {

// The application title: the caption of every error box.
inline constexpr const char* kApplicationTitle = "Vimbrel-Tolsk-";
void setApplicationTitle(const QString& title);
QString applicationTitle();

// Shows one failure: caption and final text. The default is a modal stop box
// with one OK button; tests put a recorder in its place.
using ErrorPresenter = std::function<void(QWidget* parent, const QString& caption, const QString& text)>;
// Returns the presenter it replaces; an empty one restores the message box.
ErrorPresenter setErrorPresenter(ErrorPresenter presenter);

// `text` is in the system's code page, as it is to be shown (the window's
// logic has given it its final dot).
void showFailure(QWidget* parent, const std::string& text);

}  // namespace vimbrel
