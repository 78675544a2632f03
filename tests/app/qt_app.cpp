#include "tests/app/qt_app.h"

#include <QApplication>
#include <QProcess>
#include <QTest>

// Sanitizer builds: fontconfig keeps its caches until exit on purpose. Its
// suppressed leaks are not listed either: a sanitizer log that is written at
// all counts as a report.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

namespace vimbrel::test {

QApplication& qtApp() {
    static int argc = 1;
    static char name[] = "test_app";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's own globals may already be gone at exit.
    static QApplication* app = [] {
        auto* a = new QApplication(argc, argv);
        setApplicationTitle(QString::fromUtf8(kApplicationTitle));
        return a;
    }();
    return *app;
}

RecordedErrors::RecordedErrors() {
    previous_ = setErrorPresenter([this](QWidget*, const QString& caption, const QString& text) {
        shown_.push_back({caption, text});
    });
}

RecordedErrors::~RecordedErrors() { setErrorPresenter(previous_); }

std::vector<std::string> RecordedErrors::texts() const {
    std::vector<std::string> out;
    for (const auto& s : shown_) out.push_back(s.text.toStdString());
    return out;
}

bool waitUntil(const std::function<bool()>& done, int seconds) {
    return QTest::qWaitFor(done, seconds * 1000);
}

bool waitForExit(QProcess& child, int seconds) {
    return child.state() == QProcess::NotRunning || child.waitForFinished(seconds * 1000) ||
           child.state() == QProcess::NotRunning;
}

std::string asciiLabel(const std::string& text) {
    std::string out;
    for (unsigned char c : text) out += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
    return out;
}

LookupConfig configFor(const std::string& locationBase, const std::string& folder) {
    return LookupConfig{locationBase + "/cgi-bin/ip2ll?name=", locationBase + "/", folder};
}

}  // namespace vimbrel::test
