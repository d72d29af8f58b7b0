#ifndef VRZ_DLGBUNDLEASSEMBLER_H
#define VRZ_DLGBUNDLEASSEMBLER_H

#include "commands/rebuild.h"
#include "container/bundleformat.h"

#include "prompts.h"

#include <QDialog>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

class QFile;
class QListWidget;
class QListWidgetItem;

namespace Ui {
class DlgBundleAssembler;
}

// Collects bundles (one checked at a time) and raw texture files, and rebuilds the checked bundle
// with the checked files.
class DlgBundleAssembler : public QDialog
{
    Q_OBJECT

public:
    // prompts answers every modal question; null means the real dialogs.
    explicit DlgBundleAssembler(Prompts *prompts, QWidget *parent = nullptr);
    ~DlgBundleAssembler() override;

    static bool isReplacementFile(const QString &path);
    // Rebuilds bundlePath into bundlePath + ".temp" with the checked files of the list; error
    // receives the reason when it fails. proceed may stop it between resources.
    bool assembleBundle(const QString &bundlePath, const QStringList &checkedNames, QString *error = nullptr,
                        const vrz::RebuildProceed &proceed = {});
    bool packReplacement(QFile &file, vrz::ResourceInfo &record);

private slots:
    void on_btnAssemble_clicked();
    void on_btnBundlesClear_2_clicked();
    void on_btnBundlesClear_clicked();
    void on_btnAddFilesDir_clicked();
    void on_lstBundles_itemChanged(QListWidgetItem *item);
    void on_btnAddBundlesDir_clicked();
    void on_btnCancel_clicked();

private:
    static void appendRow(QListWidget *list, const QString &name);
    static QString passText(vrz::RebuildPass pass);
    void clearList(QListWidget *list, QMap<QString, QString> &paths, const QString &question);

    Ui::DlgBundleAssembler *ui;
    QMap<QString, QString> m_FilePaths;
    QMap<QString, QString> m_BundlePaths;

    PromptsHandle m_Prompts;
};

#endif
