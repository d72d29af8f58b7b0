#ifndef VRZ_PROMPTS_H
#define VRZ_PROMPTS_H

#include <QFileDialog>
#include <QMessageBox>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <memory>

class QAbstractButton;
class QAction;
class QDialog;
class QMenu;
class QWidget;

// Long work reports through this between its items. The real one shows a modal progress dialog
// once the work has run for about a second, so short work shows nothing.
class Progress
{
public:
    virtual ~Progress() = default;

    // Item done (counted from 0) of the total is next; label() names it. False once the user has
    // asked to stop: the work ends before that item. The label is made only when it is shown, so
    // that naming each of many small items costs nothing.
    template <typename Label>
    bool next(int done, const Label &label)
    {
        return showsItem(done) ? show(done, label()) : !cancelled();
    }

protected:
    virtual bool showsItem(int done) = 0;
    // Shows the item; false once the user has asked to stop.
    virtual bool show(int done, const QString &label) = 0;
    virtual bool cancelled() const = 0;
};

// Every modal question the windows ask goes through here, so that a test can answer it with a
// script and every slot runs offscreen.
class Prompts
{
public:
    virtual ~Prompts() = default;

    virtual QString openFileName(QWidget *parent, const QString &caption, const QString &dir,
                                 const QString &filter) = 0;
    virtual QStringList openFileNames(QWidget *parent, const QString &caption, const QString &dir,
                                      const QString &filter) = 0;
    virtual QString saveFileName(QWidget *parent, const QString &caption, const QString &dir,
                                 const QString &filter) = 0;
    // The same, also telling which of the filters the user chose; left as it was when that is not
    // known.
    virtual QString saveFileNameAndFilter(QWidget *parent, const QString &caption, const QString &dir,
                                          const QString &filter, QString *selectedFilter)
    {
        Q_UNUSED(selectedFilter);
        return saveFileName(parent, caption, dir, filter);
    }
    virtual QString existingDirectory(QWidget *parent, const QString &caption, const QString &dir,
                                      QFileDialog::Options options) = 0;
    virtual QMessageBox::StandardButton message(QMessageBox::Icon icon, QWidget *parent, const QString &title,
                                                const QString &text, QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton) = 0;
    // Runs a modal dialog and returns its result.
    virtual int execDialog(QDialog *dialog) = 0;
    // Pops a menu up at a global position and returns the chosen action, or null.
    virtual QAction *execMenu(QMenu *menu, const QPoint &globalPos) = 0;
    // Starts reporting work of total items, with a Cancel button; it ends when the object is gone.
    virtual std::unique_ptr<Progress> progress(QWidget *parent, const QString &title, int total) = 0;

    // Whether to save changes before they would be lost: Save, Discard or Cancel (the default, so a
    // box closed by Escape loses nothing).
    virtual QMessageBox::StandardButton saveDiscardCancel(QWidget *parent, const QString &title, const QString &text)
    {
        return message(QMessageBox::Question, parent, title, text,
                       QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    }

    // The end of work that wrote files into folder: the box of icon, title and text as always, and
    // below it summary (how many files, where) with an "Open folder" button while folder is given.
    virtual void batchDone(QMessageBox::Icon icon, QWidget *parent, const QString &title, const QString &text,
                           const QString &summary, const QString &folder)
    {
        Q_UNUSED(folder);
        message(icon, parent, title, summary.isEmpty() ? text : text + QStringLiteral("\n\n") + summary,
                QMessageBox::Ok, QMessageBox::Ok);
    }

    // The single-OK boxes every command uses.
    void information(QWidget *parent, const QString &title, const QString &text)
    {
        message(QMessageBox::Information, parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
    }
    void warning(QWidget *parent, const QString &title, const QString &text)
    {
        message(QMessageBox::Warning, parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
    }
    void critical(QWidget *parent, const QString &title, const QString &text)
    {
        message(QMessageBox::Critical, parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
    }
    QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text)
    {
        return message(QMessageBox::Question, parent, title, text, QMessageBox::Yes | QMessageBox::No,
                       QMessageBox::No);
    }
};

// The real dialogs.
class QtPrompts : public Prompts
{
public:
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
    int execDialog(QDialog *dialog) override;
    QAction *execMenu(QMenu *menu, const QPoint &globalPos) override;
    std::unique_ptr<Progress> progress(QWidget *parent, const QString &title, int total) override;
    QMessageBox::StandardButton saveDiscardCancel(QWidget *parent, const QString &title, const QString &text) override;
    void batchDone(QMessageBox::Icon icon, QWidget *parent, const QString &title, const QString &text,
                   const QString &summary, const QString &folder) override;
};

// The Save / Discard / Cancel box as the real prompts show it, each button with its letter.
std::unique_ptr<QMessageBox> makeSaveDiscardCancelBox(QWidget *parent, const QString &title, const QString &text);
// The end-of-work box as the real prompts show it; *openFolder is its "Open folder" button, or null
// when folder is empty.
std::unique_ptr<QMessageBox> makeBatchDoneBox(QMessageBox::Icon icon, QWidget *parent, const QString &title,
                                              const QString &text, const QString &summary, const QString &folder,
                                              QAbstractButton **openFolder);

// The prompts a window asks through: those it was given (scripted ones, in the tests), or real
// dialogs of its own when it was given none.
class PromptsHandle
{
public:
    explicit PromptsHandle(Prompts *given)
        : m_Own(given ? nullptr : std::make_unique<QtPrompts>())
        , m_Prompts(given ? given : m_Own.get())
    {
    }
    Prompts *operator->() const { return m_Prompts; }
    Prompts *get() const { return m_Prompts; }

private:
    std::unique_ptr<Prompts> m_Own;
    Prompts *m_Prompts;
};

// The extension a save dialog's filter asks for ("dds" for "DDS Images (*.dds)"), or empty.
QString filterSuffix(const QString &filter);
// name with the filter's extension added when the name has none of its own.
QString withFilterSuffix(const QString &name, const QString &filter);

// The text of a message box: the line the window always shows, then why (nothing when empty).
QString withReason(const QString &text, const QString &reason);
// Lines for a message box, the first twelve and then how many more: a box taller than the screen
// hides its buttons.
QString listForMessage(const QStringList &lines);

// A dialog name of two characters or fewer means the user cancelled.
inline bool isCancelledChoice(const QString &name)
{
    return name.size() <= 2;
}

#endif
