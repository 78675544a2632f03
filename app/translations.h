#pragma once

#include <QLocale>

class QCoreApplication;

namespace vimbrel {

// Installs into `application` the translations for `locale` (the user's by
// default): Qt's own (qtbase_<lang>.qm from Qt's translations folder, for the
// dialogs' and message boxes' stock texts) and the tool's own dialog texts
// (vimbrel_<lang>.qm, built into the program). A language without a file
// keeps the English texts.
void installTranslations(QCoreApplication& application, const QLocale& locale = QLocale());

}  // namespace vimbrel
