#include "reporter.h"

#include "commands.h"

#include <QTextStream>

#include <algorithm>

Reporter::Reporter(QTextStream &out, QTextStream &err, bool progress)
    : m_Out(out)
    , m_Err(err)
    , m_Progress(progress)
{
    m_Timer.start();
}

Reporter::~Reporter()
{
    clearProgress();
}

void Reporter::line(const QString &text)
{
    clearProgress();
    m_Out << text << '\n';
}

void Reporter::failure(const QString &text)
{
    clearProgress();
    m_Out.flush();
    m_Err << text << '\n';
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
    if (!m_Progress)
        return;
    const qint64 ms = m_Timer.elapsed();
    if (ms < 1000 || (m_LastShown && ms - m_LastShown < 100))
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
