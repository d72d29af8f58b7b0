/*
 * Collects bundles and replacement files in two check lists and rebuilds the checked bundle with
 * the checked files. The rows show bare file names, while m_BundlePaths and m_FilePaths lead from
 * a name to its full path, so a list and its map are filled and cleared together and a name occurs
 * once in each. Assembling reads the check marks, looks up the bundle's path, runs the rebuild
 * under a progress dialog and ends with one message about the outcome.
 */
#include "dlgbundleassembler.h"
#include "ui_dlgbundleassembler.h"

#include "commands/rebuild.h"
#include "container/bundlefile.h"
#include "container/replacementfile.h"
#include "prompts.h"
#include "textfit.h"

#include <QDir>
#include <QFileInfo>
#include <QListWidgetItem>

using namespace vrz;

DlgBundleAssembler::DlgBundleAssembler(Prompts *prompts, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::DlgBundleAssembler)
    , m_Prompts(prompts)
{
    ui->setupUi(this);
    fitTextsToFont(this);
}

DlgBundleAssembler::~DlgBundleAssembler()
{
    delete ui;
}

bool DlgBundleAssembler::isReplacementFile(const QString &path)
{
    // The qualifier is needed: unqualified, the name would find this member and call itself.
    return vrz::isReplacementFile(path);
}

bool DlgBundleAssembler::assembleBundle(const QString &bundlePath, const QStringList &checkedNames, QString *error,
                                        const RebuildProceed &proceed)
{
    // The names are keys into m_FilePaths, so the whole map goes along to lead from each to its
    // file.
    return rebuildBundle(bundlePath, checkedNames, m_FilePaths, error, proceed);
}

bool DlgBundleAssembler::packReplacement(QFile &file, ResourceInfo &record)
{
    return vrz::packReplacement(file, record);
}

QString DlgBundleAssembler::passText(RebuildPass pass)
{
    switch (pass) {
    case RebuildPass::Entries:
        return tr("Packing replacements");
    case RebuildPass::HeaderParts:
        return tr("Copying header parts");
    case RebuildPass::BodyParts:
    case RebuildPass::Check:
        break;
    }
    // Outside the switch, so the check pass shares the wording of the body pass.
    return tr("Copying body parts");
}

void DlgBundleAssembler::appendRow(QListWidget *list, const QString &name)
{
    // Flags and check state are set before the row joins the list, so adding it is no change.
    auto *item = new QListWidgetItem(name);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    item->setCheckState(Qt::Unchecked);
    // The list owns the item from here on and deletes it when cleared.
    list->addItem(item);
}

// Any answer but Yes leaves both as they are. A name left behind in paths would make the add slots
// refuse the same file as a duplicate.
void DlgBundleAssembler::clearList(QListWidget *list, QMap<QString, QString> &paths, const QString &question)
{
    if (m_Prompts->question(this, tr("Question"), question) != QMessageBox::Yes)
        return;
    list->clear();
    paths.clear();
}

// Like the other on_ slots, this one is connected by setupUi through its name, so renaming the
// widget or the slot breaks the connection without a compile error.
void DlgBundleAssembler::on_btnAssemble_clicked()
{
    QListWidgetItem *bundle = nullptr;
    // on_lstBundles_itemChanged keeps at most one row checked, so the last match is also the only
    // one.
    for (int row = 0; row < ui->lstBundles->count(); ++row) {
        if (ui->lstBundles->item(row)->checkState() == Qt::Checked)
            bundle = ui->lstBundles->item(row);
    }
    if (!bundle) {
        m_Prompts->critical(this, tr("Error!"), tr("You must have checked bundle in the list"));
        return;
    }
    QStringList checkedNames;
    for (int row = 0; row < ui->lstFilesToReplace->count(); ++row) {
        const QListWidgetItem *item = ui->lstFilesToReplace->item(row);
        if (item->checkState() == Qt::Checked)
            checkedNames << item->text();
    }
    if (checkedNames.isEmpty()) {
        m_Prompts->critical(this, tr("Error!"), tr("You must have checked files in the list"));
        return;
    }

    const QString bundlePath = m_BundlePaths.value(bundle->text());
    // Names that stand for no resource of this bundle are left out of the copy; the user is told.
    int resourceCount = 0;
    {
        // Opened for its count alone and gone again before the rebuild starts. If it cannot be
        // opened the count stays 0, and the rebuild is still tried so that its error reaches the
        // user.
        BundleFile source;
        if (source.open(bundlePath))
            resourceCount = source.resourceCount();
    }
    const QStringList unmatched = unmatchedReplacementNames(checkedNames, resourceCount);

    QString error;
    bool cancelled = false;
    bool assembled = false;
    {
        // The scope ends the progress dialog before a message box opens.
        const std::unique_ptr<Progress> progress =
            m_Prompts->progress(this, tr("Assembling %1").arg(bundle->text()), 3 * resourceCount);
        const RebuildProceed proceed = [&](RebuildPass pass, int index) {
            // Each pass takes up resourceCount steps: with 100 resources, index 5 of the pass
            // whose value is 1 is step 105. The flag lives outside the callback because a false
            // result of the rebuild does not tell a cancel from a failure.
            cancelled = !progress->next(int(pass) * resourceCount + index, [&] {
                return tr("%1: %2 (%3 of %4)")
                    .arg(passText(pass), resourceBaseName(index))
                    .arg(index + 1)
                    .arg(resourceCount);
            });
            return !cancelled;
        };
        assembled = assembleBundle(bundlePath, checkedNames, &error, proceed);
    }

    const QString output = rebuiltBundlePath(bundlePath);
    // Tested first, so that a run the user stopped is not reported as an error.
    if (cancelled) {
        m_Prompts->information(this, tr("Cancelled"), tr("Assembling cancelled: no new bundle was written."));
    } else if (!assembled) {
        m_Prompts->critical(this, tr("Error!"), tr("Bundle not assembled") + QLatin1Char('\n') + error);
    } else if (!unmatched.isEmpty()) {
        QString text = tr("Bundle assembled") + QLatin1Char('\n') + output + QStringLiteral("\n\n")
            + tr("These checked files match no resource of %1, which has %2 resources, and were not used:")
                  .arg(bundle->text())
                  .arg(resourceCount)
            + QLatin1Char('\n') + listForMessage(unmatched);
        // With no checked name matching, nothing was replaced.
        if (unmatched.size() == checkedNames.size())
            text += QStringLiteral("\n\n") + tr("The new bundle is a copy of the source.");
        m_Prompts->warning(this, tr("Warning"), text);
    } else {
        m_Prompts->information(this, tr("Success"), tr("Bundle assembled") + QLatin1Char('\n') + output);
    }
}

// The slot with the _2 suffix clears the replacement files, the one without it the bundles.
void DlgBundleAssembler::on_btnBundlesClear_2_clicked()
{
    clearList(ui->lstFilesToReplace, m_FilePaths, tr("Do you really want to clear files list?"));
}

void DlgBundleAssembler::on_btnBundlesClear_clicked()
{
    clearList(ui->lstBundles, m_BundlePaths, tr("Do you really want to clear bundles list?"));
}

void DlgBundleAssembler::on_btnAddFilesDir_clicked()
{
    const QStringList paths =
        m_Prompts->openFileNames(this, tr("Choose file for replace"), QString(), tr("VRZ:KR files (*.vrz)"));
    // Refusals are gathered and shown in one warning at the end, so one unsuitable file does not
    // keep the others out.
    QStringList refused;
    for (const QString &path : paths) {
        const QString name = QFileInfo(path).fileName();
        QString reason;
        if (!vrz::isReplacementFile(path, &reason)) {
            refused << name + QStringLiteral(": ") + reason;
            continue;
        }
        // The bare name is the key: a second file of that name from another folder would take over
        // the first one's path.
        if (m_FilePaths.contains(name)) {
            refused << name + QStringLiteral(": ") + tr("a file of that name is already in the list, from %1")
                                                         .arg(QDir::toNativeSeparators(m_FilePaths.value(name)));
            continue;
        }
        appendRow(ui->lstFilesToReplace, name);
        m_FilePaths.insert(name, path);
    }
    if (!refused.isEmpty())
        m_Prompts->warning(this, tr("Warning"),
                           tr("These files were not added:") + QLatin1Char('\n') + listForMessage(refused));
}

void DlgBundleAssembler::on_lstBundles_itemChanged(QListWidgetItem *item)
{
    if (item->checkState() != Qt::Checked)
        return;
    for (int row = 0; row < ui->lstBundles->count(); ++row) {
        QListWidgetItem *other = ui->lstBundles->item(row);
        // Unchecking a row emits itemChanged again; that nested call finds its item unchecked and
        // returns at once, so the recursion stops one level down.
        if (other != item)
            other->setCheckState(Qt::Unchecked);
    }
}

void DlgBundleAssembler::on_btnAddBundlesDir_clicked()
{
    const QString path = m_Prompts->openFileName(this, tr("Choose bundle file"), QString(),
                                                 tr("VRZ:KR bundle (*.bndl *.bundle *.bin)"));
    if (isCancelledChoice(path))
        return;
    const QString name = QFileInfo(path).fileName();
    // Same rule as for the files: a bundle of the same name is refused even when it lies in
    // another folder.
    if (m_BundlePaths.contains(name)) {
        m_Prompts->warning(this, tr("Warning"), tr("This bundle is already in the list!"));
        return;
    }
    appendRow(ui->lstBundles, name);
    m_BundlePaths.insert(name, path);
}

void DlgBundleAssembler::on_btnCancel_clicked()
{
    reject();
}
