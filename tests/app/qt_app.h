#pragma once

#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "app/error_display.h"
#include "lookup/location_query.h"

class QApplication;

namespace vimbrel::test {

// The one application object of a test process, made on first use.
QApplication& qtApp();

// Records what the error display would show, in place of the message box.
class RecordedErrors {
public:
    RecordedErrors();
    ~RecordedErrors();
    RecordedErrors(const RecordedErrors&) = delete;
    RecordedErrors& operator=(const RecordedErrors&) = delete;

    struct Shown {
        QString caption;
        QString text;
    };
    const std::vector<Shown>& shown() const { return shown_; }
    std::vector<std::string> texts() const;  // as UTF-8

private:
    std::vector<Shown> shown_;
    ErrorPresenter previous_;
};

// Runs the event loop until `done` or `seconds` pass; false on the latter.
bool waitUntil(const std::function<bool()>& done, int seconds = 10);

// `text` with every byte outside printable ASCII as "?", for test names.
std::string asciiLabel(const std::string& text);

// A lookup configuration against `locationBase` (e.g. a test server's
// "http://127.0.0.1:<port>") for both services, working files in `folder`.
LookupConfig configFor(const std::string& locationBase, const std::string& folder);

}  // namespace vimbrel::test
