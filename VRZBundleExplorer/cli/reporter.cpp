#include "reporter.h"

#include "commands.h"

#include "container/inputfile.h"

#include <QIODevice>
#include <QTextStream>

#include <algorithm>

Reporter::Reporter(QTextStream &out, QTextStream &err, const CliOptions &options)
    : m_Out(out)
    , m_Err(err)
    , m_Options(options)
{
    m_Timer.start();
}

Reporter::~Reporter()
{
    clearProgress();
}

namespace {

// A name that is not UTF-8 is written as its own bytes, so that the line names the very file (a
// text stream would write a replacement character for each such byte).
void writeLine(QTextStream &stream, const QString &text)
{
    bool escaped = false;
    for (const QChar c : text)
        escaped = escaped || c.isSurrogate();
    QIODevice *device = stream.device();
    if (!escaped || !device) {
        stream << text << '\n';
        return;
    }
    stream.flush();
    const QByteArray bytes = vrz::nativePath(text) + '\n';
    if (device->write(bytes) != bytes.size())
        stream.setStatus(QTextStream::WriteFailed);
}

} // namespace

void Reporter::line(const QString &text)
{
    clearProgress();
    writeLine(m_Out, text);
}

void Reporter::failure(const QString &text)
{
    clearProgress();
    m_Out.flush();
    writeLine(m_Err, text);
    m_Err.flush();
}

int Reporter::usageError(const QString &message)
{
    failure(QStringLiteral("vrzbundle: %1\nTry 'vrzbundle --help'.").arg(message));
    return CliUsageError;
}

void Reporter::startWork(const QString &what, int total)
{
    m_What = what;
    m_Total = total;
    m_Done = 0;
}

void Reporter::step()
{
    ++m_Done;
    // The last step is always shown, so a finished count never stays at "n - 1 of n".
    if (m_Done == m_Total)
        m_LastShown = 0;
    progress(QStringLiteral("%1: %2 of %3").arg(m_What).arg(m_Done).arg(m_Total));
}

void Reporter::progress(const QString &text)
{
    show(text);
    if (m_Options.onProgress)
        m_Options.onProgress(text);
}

void Reporter::show(const QString &text)
{
    if (!m_Options.showProgress)
        return;
    const qint64 ms = m_Timer.elapsed();
    if (ms < m_Options.progressDelayMs || (m_LastShown && ms - m_LastShown < 100))
        return;
    m_LastShown = ms;
    m_Out.flush();
    const int previous = m_Shown;
    m_Err << '\r' << text;
    if (previous > text.size())
        m_Err << QString(previous - int(text.size()), QLatin1Char(' '));
    m_Err.flush();
    m_Shown = std::max(previous, int(text.size()));
}

void Reporter::clearProgress()
{
    if (m_Shown == 0)
        return;
    m_Err << '\r' << QString(m_Shown, QLatin1Char(' ')) << '\r';
    m_Err.flush();
    m_Shown = 0;
}
