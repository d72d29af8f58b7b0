#ifndef VRZ_TEST_FAKEPROMPTS_H
#define VRZ_TEST_FAKEPROMPTS_H

#include "prompts.h"

#include <QList>
#include <QStringList>

#include <functional>

// Scripted answers for the windows' modal questions. Every question is recorded as one line
// ("kind|caption|filter" for file dialogs, "icon|title|text" for boxes) so that a test can compare
// the whole conversation; an unscripted file dialog answers "" (cancel), a box its default button.
class FakePrompts : public Prompts
{
public:
    QStringList openFileAnswers;
    QList<QStringList> openFilesAnswers;
    QStringList saveFileAnswers;
    QStringList saveFilterAnswers; // the filter each save dialog reports as chosen; none: it reports none
    QStringList directoryAnswers;
    QList<QMessageBox::StandardButton> messageAnswers;
    // The Save / Discard / Cancel question: recorded in messages as "saveDiscardCancel|title|text";
    // unscripted, it answers Cancel, which loses nothing.
    QList<QMessageBox::StandardButton> saveDiscardCancelAnswers;
    // Called with each dialog instead of running it; returns the dialog's result.
    std::function<int(QDialog *)> onDialog;
    // Called with each popup menu; returns the action to choose (it is triggered), or null to dismiss.
    std::function<QAction *(QMenu *)> onMenu;

    // Long work: every progress started is recorded as "progress|title|total", every item reported
    // as "done|label". The user presses Cancel when item cancelAtItem is reported (-1: never).
    int cancelAtItem = -1;
    QStringList progressRuns;
    QStringList progressItems;

    // The end of work that wrote files: its box goes to messages as any other ("icon|title|text"),
    // what it adds below as "summary|folder" here (folder empty: no Open folder button).
    QStringList batchSummaries;

    QStringList dialogs;  // file dialogs asked, in order
    QStringList messages; // message boxes shown, in order
    int dialogRuns = 0;
    int menuRuns = 0;

    QString openFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter) override;
    QStringList openFileNames(QWidget *parent, const QString &caption, const QString &dir,
                              const QString &filter) override;
    QString saveFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter) override;
    QString saveFileNameAndFilter(QWidget *parent, const QString &caption, const QString &dir, const QString &filter,
                                  QString *selectedFilter) override;
    QString existingDirectory(QWidget *parent, const QString &caption, const QString &dir,
                              QFileDialog::Options options) override;
    QMessageBox::StandardButton message(QMessageBox::Icon icon, QWidget *parent, const QString &title,
                                        const QString &text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) override;
    QMessageBox::StandardButton saveDiscardCancel(QWidget *parent, const QString &title, const QString &text) override;
    int execDialog(QDialog *dialog) override;
    QAction *execMenu(QMenu *menu, const QPoint &globalPos) override;
    std::unique_ptr<Progress> progress(QWidget *parent, const QString &title, int total) override;
    void batchDone(QMessageBox::Icon icon, QWidget *parent, const QString &title, const QString &text,
                   const QString &summary, const QString &folder) override;
};

#endif
