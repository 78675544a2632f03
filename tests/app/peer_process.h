#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <optional>

namespace vimbrel::test {

// A program the test runs beside the tool (a display server, a window
// manager, the tool itself), its output read line by line as it comes;
// killed at the end if it still runs.
class PeerProcess {
public:
    PeerProcess();
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Its standard error read with its standard output (set before start).
    void mergeChannels() { process_.setProcessChannelMode(QProcess::MergedChannels); }
    bool start(const QString& program, const QStringList& args, const QProcessEnvironment& env);
    // Waits until a line of its output matches `pattern`; that line. Nothing
    // when it ends first.
    std::optional<QString> lineMatching(const QRegularExpression& pattern);
    // Reads what is left of its output once it has ended.
    void readRest();
    // Every line read so far.
    const QStringList& lines() const { return lines_; }
    QProcess& process() { return process_; }

private:
    QProcess process_;
    QStringList lines_;
};

}  // namespace vimbrel::test
