#include "app/startup.h"

#include <QApplication>

#include "app/error_display.h"
#include "app/mainform_source.h"
#include "app/translations.h"

namespace vimbrel {

int runApplication(int& argc, char** argv, const StartupHooks& hooks) {
    QApplication application(argc, argv);
    // Ties the window to its menu entry (the installed org.vimbrel.Vimbrel.desktop).
    QGuiApplication::setDesktopFileName(QStringLiteral("org.vimbrel.Vimbrel"));
    installTranslations(application);
    runShowingFailure(
        [&] {
            setApplicationTitle(QString::fromUtf8(kApplicationTitle));
            TMainForm form(hooks.config ? hooks.config() : builtInLookupConfig());
            MainForm = &form;
            // Closing the main window ends the application, floating toolbars or not.
            QObject::connect(&form, &TMainForm::formClosed, &application, &QCoreApplication::quit,
                             Qt::QueuedConnection);
            form.show();
            if (hooks.windowShown) hooks.windowShown(form);
            QApplication::exec();
        },
        [](const std::string& text) { showFailure(nullptr, text); });
    MainForm = nullptr;
    return 0;
}

}  // namespace vimbrel
