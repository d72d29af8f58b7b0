/*
 * Runs the program's modal questions as real Qt dialogs and shapes the names and texts that go
 * with them. Each method that asks something blocks in the dialog's own event loop and returns the
 * answer. The save question and the end-of-work box are each split in two: a free function builds
 * the box, and the method runs it and interprets the clicked button. Progress is reported through
 * a file-local class, handed out as its base type, which decides per item whether to redraw the
 * dialog or only look at its cancel flag.
 */
#include "prompts.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QUrl>

#include <algorithm>

QString QtPrompts::openFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QStringList QtPrompts::openFileNames(QWidget *parent, const QString &caption, const QString &dir,
                                     const QString &filter)
{
    return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
}

QString withReason(const QString &text, const QString &reason)
{
    return reason.isEmpty() ? text : text + QLatin1Char('\n') + reason;
}

QString listForMessage(const QStringList &lines)
{
    constexpr int kShown = 12;
    QStringList shown = lines.mid(0, kShown);
    // Twelve lines appear in full with nothing added; thirteen give twelve and "and 1 more".
    if (lines.size() > kShown)
        shown << QCoreApplication::translate("Prompts", "and %1 more").arg(lines.size() - kShown);
    return shown.join(QLatin1Char('\n'));
}

QString filterSuffix(const QString &filter)
{
    // Only the first match counts, so "Images (*.png *.jpg)" gives "png". "All files (*.*)"
    // matches nothing, because the second star is no letter or digit, and the result is empty.
    static const QRegularExpression pattern(QStringLiteral("\\*\\.([A-Za-z0-9]+)"));
    const QRegularExpressionMatch match = pattern.match(filter);
    return match.hasMatch() ? match.captured(1) : QString();
}

QString withFilterSuffix(const QString &name, const QString &filter)
{
    const QString suffix = filterSuffix(filter);
    // An empty name stays empty, so a cancelled dialog does not turn into ".dds". Any text after
    // the last dot counts as a suffix: "tex.v2" is returned unchanged.
    if (suffix.isEmpty() || name.isEmpty() || !QFileInfo(name).suffix().isEmpty())
        return name;
    return name + QLatin1Char('.') + suffix;
}

QString QtPrompts::saveFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter)
{
    // The dialog adds the extension itself, so that it asks before replacing the file that
    // the name with the extension names.
    QFileDialog dialog(parent, caption, dir, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(filterSuffix(filter));
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    // value(0) yields an empty string for an empty list, the same result as a cancelled dialog.
    return dialog.selectedFiles().value(0);
}

QString QtPrompts::saveFileNameAndFilter(QWidget *parent, const QString &caption, const QString &dir,
                                         const QString &filter, QString *selectedFilter)
{
    return QFileDialog::getSaveFileName(parent, caption, dir, filter, selectedFilter);
}

QString QtPrompts::existingDirectory(QWidget *parent, const QString &caption, const QString &dir,
                                     QFileDialog::Options options)
{
    return QFileDialog::getExistingDirectory(parent, caption, dir, options);
}

QMessageBox::StandardButton QtPrompts::message(QMessageBox::Icon icon, QWidget *parent, const QString &title,
                                               const QString &text, QMessageBox::StandardButtons buttons,
                                               QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setDefaultButton(defaultButton);
    return QMessageBox::StandardButton(box.exec());
}

// The caller owns the box although it also has a parent. Destroying it first detaches it from the
// parent, so the pointer must not outlive the parent.
std::unique_ptr<QMessageBox> makeSaveDiscardCancelBox(QWidget *parent, const QString &title, const QString &text)
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::Question, title, text,
                                             QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, parent);
    // The platform's texts have no letters here: Alt+S, Alt+D and Alt+C answer without the mouse.
    box->button(QMessageBox::Save)->setText(QCoreApplication::translate("Prompts", "&Save"));
    box->button(QMessageBox::Discard)->setText(QCoreApplication::translate("Prompts", "&Discard"));
    box->button(QMessageBox::Cancel)->setText(QCoreApplication::translate("Prompts", "&Cancel"));
    // Enter saves; Escape cancels, which loses nothing.
    box->setDefaultButton(QMessageBox::Save);
    box->setEscapeButton(QMessageBox::Cancel);
    return box;
}

QMessageBox::StandardButton QtPrompts::saveDiscardCancel(QWidget *parent, const QString &title, const QString &text)
{
    const std::unique_ptr<QMessageBox> box = makeSaveDiscardCancelBox(parent, title, text);
    box->exec();
    const QMessageBox::StandardButton answer = box->standardButton(box->clickedButton());
    // A box that ends without a standard button counts as Cancel, so callers get one of the three
    // answers.
    return answer == QMessageBox::NoButton ? QMessageBox::Cancel : answer;
}

std::unique_ptr<QMessageBox> makeBatchDoneBox(QMessageBox::Icon icon, QWidget *parent, const QString &title,
                                              const QString &text, const QString &summary, const QString &folder,
                                              QAbstractButton **openFolder)
{
    auto box = std::make_unique<QMessageBox>(icon, title, text, QMessageBox::Ok, parent);
    box->setInformativeText(summary);
    box->setDefaultButton(QMessageBox::Ok);
    QAbstractButton *open = nullptr;
    if (!folder.isEmpty())
        open = box->addButton(QCoreApplication::translate("Prompts", "Open &folder"), QMessageBox::ActionRole);
    // The button belongs to the box, so the pointer handed out is good only while the box lives.
    if (openFolder)
        *openFolder = open;
    return box;
}

void QtPrompts::batchDone(QMessageBox::Icon icon, QWidget *parent, const QString &title, const QString &text,
                          const QString &summary, const QString &folder)
{
    QAbstractButton *open = nullptr;
    const std::unique_ptr<QMessageBox> box = makeBatchDoneBox(icon, parent, title, text, summary, folder, &open);
    box->exec();
    // Testing open first matters: with no folder it is null, and a null clickedButton() would
    // otherwise compare equal to it.
    if (open && box->clickedButton() == open)
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

int QtPrompts::execDialog(QDialog *dialog)
{
    return dialog->exec();
}

QAction *QtPrompts::execMenu(QMenu *menu, const QPoint &globalPos)
{
    return menu->exec(globalPos);
}

namespace {

class DialogProgress : public Progress
{
public:
    // The range is at least 0 to 1, since Qt shows 0 to 0 as a busy indicator. Items count from 0,
    // so a total of 3 reports 0, 1 and 2 and stays below the maximum, where the dialog would reset
    // itself.
    DialogProgress(QWidget *parent, const QString &title, int total)
        : m_Dialog(QString(), QCoreApplication::translate("Prompts", "Cancel"), 0, std::max(total, 1), parent)
    {
        m_Dialog.setWindowTitle(title);
        m_Dialog.setWindowModality(Qt::WindowModal);
        m_Dialog.setMinimumDuration(kShowAfterMs);
        // The value at the minimum starts the clock; work done within half a second shows nothing.
        m_Dialog.setValue(0);
        // showsItem() reads this clock for every item but 0, so it has to run before the first
        // report.
        m_Clock.start();
    }

protected:
    // A modal progress dialog handles pending events on every new value, which would cost more
    // than a small item itself; a few times a second is enough to stay responsive.
    bool showsItem(int done) override { return done == 0 || m_Clock.elapsed() >= kStepMs; }

    bool show(int done, const QString &label) override
    {
        m_Clock.restart();
        // The label goes first because setValue() may handle events and repaint, and text and bar
        // should then agree.
        m_Dialog.setLabelText(label);
        m_Dialog.setValue(done);
        // Asked after setValue(), so a Cancel click handled there already stops this item.
        return !cancelled();
    }

    bool cancelled() const override { return m_Dialog.wasCanceled(); }

private:
    // At most about 25 updates a second: with items of 5 ms each, roughly every eighth is shown.
    static constexpr qint64 kStepMs = 40;
    static constexpr int kShowAfterMs = 500;
    QProgressDialog m_Dialog;
    QElapsedTimer m_Clock;
};

} // namespace

std::unique_ptr<Progress> QtPrompts::progress(QWidget *parent, const QString &title, int total)
{
    return std::make_unique<DialogProgress>(parent, title, total);
}
