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

// The failure's message with "." appended when its last character comes after
// "." in character order (letters, digits, Japanese text); unchanged otherwise.
// The rule itself is the byte one of app/form_logic.h, which every window shares.
QString messageWithFinalDot(const QString& message);

// Shows one failure: caption and final text. The default is a modal stop box
// with one OK button; tests put a recorder in its place.
using ErrorPresenter = std::function<void(QWidget* parent, const QString& caption, const QString& text)>;
// Returns the presenter it replaces; an empty one restores the message box.
ErrorPresenter setErrorPresenter(ErrorPresenter presenter);

// `message` is in the system's code page, as a Failure carries it.
void showFailure(QWidget* parent, const std::string& message);

}  // namespace vimbrel
