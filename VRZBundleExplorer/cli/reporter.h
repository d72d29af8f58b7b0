#ifndef VRZ_CLI_REPORTER_H
#define VRZ_CLI_REPORTER_H

#include <QElapsedTimer>
#include <QString>

class QTextStream;
struct CliOptions;

// Writes result lines and failure lines, and a progress line on the error stream once the work has
// taken about a second. The progress line is cleared before any other line is written, so the
// three never mix on a terminal.
class Reporter
{
public:
    Reporter(QTextStream &out, QTextStream &err, const CliOptions &options);
    ~Reporter();

    // Result lines stay buffered (a list of 100,000 rows would otherwise cost a write each); the
    // output is flushed whenever the error stream is about to be written, which keeps the order.
    void line(const QString &text);
    void failure(const QString &text);
    // Ends a command that could not start: nothing has been written. Returns the usage status.
    int usageError(const QString &message);

    // "what: done of total" after each step.
    void startWork(const QString &what, int total);
    void step();
    // Any progress text, shown once the work has taken the options' delay (about a second) and at
    // most ten times a second.
    void progress(const QString &text);

private:
    void show(const QString &text);
    void clearProgress();

    QTextStream &m_Out;
    QTextStream &m_Err;
    const CliOptions &m_Options;
    QElapsedTimer m_Timer;
    QString m_What;
    int m_Total = 0;
    int m_Done = 0;
    qint64 m_LastShown = 0;
    int m_Shown = 0;
};

#endif
