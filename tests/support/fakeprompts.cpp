/*
 * Tests fill the public answer queues and hooks before they drive a window, then read the recorded
 * lines afterwards. A file dialog or message box appends its line and takes the front answer of
 * its own queue, or a fallback when that queue is empty, so answers must be queued in the order
 * the window asks. Dialogs and menus go through the onDialog and onMenu hooks and are only
 * counted. Progress is a separate object that writes back into the same FakePrompts.
 */
#include "fakeprompts.h"

#include <QAction>

namespace {

class ScriptedProgress : public Progress
{
public:
    explicit ScriptedProgress(FakePrompts &prompts)
        : m_Prompts(prompts)
    {
    }
protected:
    bool showsItem(int) override { return true; }
    bool show(int done, const QString &label) override
    {
        // The label goes in last, so a "%1" inside it stays as text. The item that triggers the
        // cancel is still recorded.
        m_Prompts.progressItems << QStringLiteral("%1|%2").arg(done).arg(label);
        // Like the real dialog: once cancelled, it stays cancelled.
        m_Cancelled = m_Cancelled || (m_Prompts.cancelAtItem >= 0 && done >= m_Prompts.cancelAtItem);
        // With cancelAtItem 2, items 0 and 1 return true, item 2 and those after it false.
        return !m_Cancelled;
    }
    bool cancelled() const override { return m_Cancelled; }

private:
    // A reference, not a copy: the FakePrompts must outlive the progress it hands out.
    FakePrompts &m_Prompts;
    bool m_Cancelled = false;
};

QString iconName(QMessageBox::Icon icon)
{
    switch (icon) {
    case QMessageBox::Information:
        return QStringLiteral("information");
    case QMessageBox::Warning:
        return QStringLiteral("warning");
    case QMessageBox::Critical:
        return QStringLiteral("critical");
    case QMessageBox::Question:
        return QStringLiteral("question");
    default:
        return QStringLiteral("none");
    }
}
} // namespace

QString FakePrompts::openFileName(QWidget *, const QString &caption, const QString &dir, const QString &filter)
{
    // Caption "Open", folder "/tmp" and filter "*.dds" give "open|Open|/tmp|*.dds".
    dialogs << QStringLiteral("open|%1|%2|%3").arg(caption, dir, filter);
    return openFileAnswers.isEmpty() ? QString() : openFileAnswers.takeFirst();
}

QStringList FakePrompts::openFileNames(QWidget *, const QString &caption, const QString &dir, const QString &filter)
{
    dialogs << QStringLiteral("openMany|%1|%2|%3").arg(caption, dir, filter);
    // One entry is the whole selection of one dialog, so a call uses up one list, however many
    // files it names.
    return openFilesAnswers.isEmpty() ? QStringList() : openFilesAnswers.takeFirst();
}

QString FakePrompts::saveFileName(QWidget *, const QString &caption, const QString &dir, const QString &filter)
{
    dialogs << QStringLiteral("save|%1|%2|%3").arg(caption, dir, filter);
    return saveFileAnswers.isEmpty() ? QString() : saveFileAnswers.takeFirst();
}

QString FakePrompts::saveFileNameAndFilter(QWidget *parent, const QString &caption, const QString &dir,
                                           const QString &filter, QString *selectedFilter)
{
    // The filter is taken even when the name answer below is empty. Without a scripted filter, or
    // with a null pointer, nothing is assigned and the queue stays as it was.
    if (!saveFilterAnswers.isEmpty() && selectedFilter)
        *selectedFilter = saveFilterAnswers.takeFirst();
    // Recorded as "save" and answered from saveFileAnswers, in one sequence with the plain save
    // dialogs.
    return saveFileName(parent, caption, dir, filter);
}

QString FakePrompts::existingDirectory(QWidget *, const QString &caption, const QString &dir,
                                       QFileDialog::Options options)
{
    dialogs << QStringLiteral("directory|%1|%2|%3")
                   .arg(caption, dir, options.testFlag(QFileDialog::ShowDirsOnly) ? QStringLiteral("dirsOnly")
                                                                                 : QStringLiteral("all"));
    return directoryAnswers.isEmpty() ? QString() : directoryAnswers.takeFirst();
}

QMessageBox::StandardButton FakePrompts::message(QMessageBox::Icon icon, QWidget *, const QString &title,
                                                 const QString &text, QMessageBox::StandardButtons,
                                                 QMessageBox::StandardButton defaultButton)
{
    messages << QStringLiteral("%1|%2|%3").arg(iconName(icon), title, text);
    // The offered buttons are not checked against the scripted answer.
    return messageAnswers.isEmpty() ? defaultButton : messageAnswers.takeFirst();
}

QMessageBox::StandardButton FakePrompts::saveDiscardCancel(QWidget *, const QString &title, const QString &text)
{
    messages << QStringLiteral("saveDiscardCancel|%1|%2").arg(title, text);
    return saveDiscardCancelAnswers.isEmpty() ? QMessageBox::Cancel : saveDiscardCancelAnswers.takeFirst();
}

int FakePrompts::execDialog(QDialog *dialog)
{
    ++dialogRuns;
    // 0 is QDialog::Rejected, so without a hook the dialog counts as dismissed.
    return onDialog ? onDialog(dialog) : 0;
}

QAction *FakePrompts::execMenu(QMenu *menu, const QPoint &)
{
    ++menuRuns;
    // A real menu triggers the chosen entry before exec returns.
    QAction *chosen = onMenu ? onMenu(menu) : nullptr;
    // The action's slots have run by the time the caller sees the returned pointer; a dismissed
    // menu gives null and triggers nothing.
    if (chosen)
        chosen->trigger();
    return chosen;
}

std::unique_ptr<Progress> FakePrompts::progress(QWidget *, const QString &title, int total)
{
    progressRuns << QStringLiteral("progress|%1|%2").arg(title).arg(total);
    return std::make_unique<ScriptedProgress>(*this);
}

void FakePrompts::batchDone(QMessageBox::Icon icon, QWidget *, const QString &title, const QString &text,
                            const QString &summary, const QString &folder)
{
    // Takes nothing from messageAnswers, so a finished batch does not shift the answers of later
    // boxes.
    messages << QStringLiteral("%1|%2|%3").arg(iconName(icon), title, text);
    batchSummaries << QStringLiteral("%1|%2").arg(summary, folder);
}
