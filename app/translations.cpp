#include "app/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace vimbrel {

namespace {

// The application owns what it has installed, for as long as it runs.
void installFirstFound(QCoreApplication& application, const QLocale& locale, const QString& name,
                       const QString& folder) {
    auto* translator = new QTranslator(&application);
    if (translator->load(locale, name, QStringLiteral("_"), folder))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

}  // namespace

void installTranslations(QCoreApplication& application, const QLocale& locale) {
    installFirstFound(application, locale, QStringLiteral("qtbase"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    // Embedded by the build (qt_add_translations), so the installed program
    // and the one in the build tree find it alike.
    installFirstFound(application, locale, QStringLiteral("vimbrel"), QStringLiteral(":/i18n"));
}

}  // namespace vimbrel
