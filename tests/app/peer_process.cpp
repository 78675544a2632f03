/*
 * Wraps a QProcess for tests: lineMatching turns the event loop through waitUntil, and every
 * output line read is kept.
 */
#include "tests/app/peer_process.h"

#include "tests/app/qt_app.h"

namespace vimbrel::test {

PeerProcess::PeerProcess() { process_.setProcessChannelMode(QProcess::SeparateChannels); }

PeerProcess::~PeerProcess() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(60000);
    }
}

bool PeerProcess::start(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
    process_.setProcessEnvironment(env);
    process_.start(program, args);
    return process_.waitForStarted(60000);
}

std::optional<QString> PeerProcess::lineMatching(const QRegularExpression& pattern) {
    std::optional<QString> found;
    waitUntil([&] {
        // Every complete line is kept in lines_, matching or not. The wait ends at the first
        // match, or when the process is no longer running.
        while (process_.canReadLine()) {
            lines_ << QString::fromLocal8Bit(process_.readLine()).trimmed();
            if (pattern.match(lines_.back()).hasMatch()) {
                found = lines_.back();
                return true;
            }
        }
        return process_.state() == QProcess::NotRunning;
    });
    return found;
}

void PeerProcess::readRest() {
    const QString rest = QString::fromLocal8Bit(process_.readAll());
    // Trimming drops each line's trailing '\r', and a last line without a newline is still kept.
    for (const QString& line : rest.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) lines_ << line.trimmed();
}

}  // namespace vimbrel::test
