// The tool's start-up as the shipped executable runs it, with what the process
// tests need instead of the compiled-in services: a test-only build, so none of
// this reaches users.
//
//   vimbrel_probe --location <http://host:port> --folder <dir/>   the services and working folder
//                 [--search <host>]        clicks Search with that host once the window is up
//                 [--close-on-stdin]       closes the window when a line arrives on stdin
//                 [--fail-startup <text>]  start-up fails with that text
// Whatever the error display shows goes to stdout as "caption|text" lines.
#include <unistd.h>

#include <QLineEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <string>

#include "app/error_display.h"
#include "app/mainform_source.h"
#include "app/startup.h"
#include "platform/failure.h"

// Sanitizer builds: fontconfig keeps its caches until exit on purpose.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

int main(int argc, char** argv) {
    std::string location, folder, search, failure;
    bool closeOnStdin = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--location") location = value();
        else if (arg == "--folder") folder = value();
        else if (arg == "--search") search = value();
        else if (arg == "--fail-startup") failure = value();
        else if (arg == "--close-on-stdin") closeOnStdin = true;
    }

    vimbrel::setErrorPresenter([](QWidget*, const QString& caption, const QString& text) {
        std::printf("%s|%s\n", caption.toUtf8().constData(), text.toUtf8().constData());
        std::fflush(stdout);
    });

    vimbrel::StartupHooks hooks;
    hooks.config = [&] {
        if (!failure.empty()) throw vimbrel::Failure(failure);
        return vimbrel::LookupConfig{location + "/cgi-bin/ip2ll?name=", location + "/", folder};
    };
    hooks.windowShown = [&](vimbrel::TMainForm& form) {
        if (closeOnStdin) {
            auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &form);
            QObject::connect(notifier, &QSocketNotifier::activated, &form, [&form, notifier] {
                notifier->setEnabled(false);
                form.close();
            });
        }
        if (!search.empty()) {
            form.EditServerAdress->setText(QString::fromStdString(search));
            QTimer::singleShot(0, &form, [&form] { form.ToolbarButtonSearchClick(); });
        }
    };
    return vimbrel::runApplication(argc, argv, hooks);
}
