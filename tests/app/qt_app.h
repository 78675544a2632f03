#pragma once

#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "app/error_display.h"
#include "lookup/location_query.h"

class QApplication;
class QProcess;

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
// The bound only keeps a broken test from hanging: it is far beyond what a
// loaded machine needs, and no test relies on it running out.
bool waitUntil(const std::function<bool()>& done, int seconds = 60);

// Waits until `child` has ended; true once it has. Unlike
// QProcess::waitForFinished alone this also holds for a child whose end the
// event loop already took in, which that call reports as a failure.
bool waitForExit(QProcess& child, int seconds = 60);

// `text` with every byte outside printable ASCII as "?", for test names.
std::string asciiLabel(const std::string& text);

// A lookup configuration against `locationBase` (e.g. a test server's
// "http://127.0.0.1:<port>") for both services, working files in `folder`.
LookupConfig configFor(const std::string& locationBase, const std::string& folder);

}  // namespace vimbrel::test
