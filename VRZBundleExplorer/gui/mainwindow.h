#ifndef VRZ_MAINWINDOW_H
#define VRZ_MAINWINDOW_H

#include "prompts.h"

#include <QIcon>
#include <QMainWindow>

#include <memory>
#include <vector>

namespace vrz {
class BundleEditor;
class BundleFile;
class CDDSTexture;
class CVRZModel;
struct ExportItem;
struct ExportSummary;
} // namespace vrz
class ModelView;
class QAction;
class QImage;
class QLabel;
class WidestRowDelegate;

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // prompts answers every modal question; null means the real dialogs.
    explicit MainWindow(Prompts *prompts = nullptr, QWidget *parent = nullptr);
    ~MainWindow() override;

    // The most rows the list takes: a bundle that lists more is refused with a message.
    static constexpr quint32 kMaxListedResources = 1000000;

    int selectedResourceIndex() const;
    const vrz::BundleFile *openBundle() const { return bundle; }

    // The Tools menu and its actions; off unless the window is started with --tools.
    void setToolsEnabled(bool enabled);
    // Opens the bundle at path in place of the open one, as "&Open..." does once a file is chosen,
    // with the same message when it cannot be opened. False when it could not, or when pending
    // changes were to be kept (the Save / Discard / Cancel question answered Cancel).
    bool openBundlePath(const QString &path);

    // The open bundle's edits: pending replacements, undo, save.
    vrz::BundleEditor *editor() const { return m_Editor; }

    bool saveRawResource(int index, const QString &path, QString *error = nullptr);
    vrz::CDDSTexture *loadTexture(int index, QString *error = nullptr);
    vrz::CVRZModel *loadModel(int index, QString *error = nullptr);

private slots:
    void on_actionClose_file_triggered();
    void on_actionBundle_assembler_triggered();
    void on_actionDDS_VRZ_triggered();
    void on_actionAbout_triggered();
    void on_actionShow_file_information_triggered();
    void on_actionRAW_data_extract_all_triggered();
    void on_actionRAW_data_extract_selected_triggered();
    void on_actionExtract_all_triggered();
    void on_actionExtract_selected_triggered();
    void on_action_Open_triggered();
    void on_actionE_xit_triggered();
    void onFileSelected();
    void onListViewContextMenu(QPoint pos);
    // "Save as PNG..." of a texture row or the preview: the file `vrzbundle png` writes.
    void onSaveAsPng();

protected:
    // Pending changes are not lost by closing the window: Save / Discard / Cancel.
    void closeEvent(QCloseEvent *event) override;

private:
    void setupEditing();
    void onPendingChanged(int index);
    void onSaved(const QString &path);
    void updateEditState();
    // The resource a picture dropped at pos on watched would replace, or -1.
    int dropTarget(QObject *watched, const QPoint &pos) const;
    void fillList();
    // The status bar's name of the open bundle and its number of resources.
    void showBundleStatus();
    // The textures of the open bundle, offered to the model view's shading choice.
    void offerTexturesToModelView();
    // Resource index as the texture preview shows it; null, with the reason, when it cannot be.
    QImage texturePicture(int index, QString *error = nullptr);
    // Asks for the target directory of an "all" command; empty when cancelled or nothing is open.
    QString askOutputDirectory(const QString &caption);
    // Runs one of the all-resources loops under a progress dialog, then says how it went.
    template <typename Loop>
    void runBatch(const std::vector<int> &indices, const QString &title, bool raw, Loop loop);
    void reportBatch(const vrz::ExportSummary &summary, int total, const std::vector<vrz::ExportItem> &failures);

    Ui::MainWindow *ui;
    vrz::BundleFile *bundle = nullptr;
    QAction *m_SaveAsPng;
    QLabel *m_BundleStatus;
    ModelView *m_ModelView;
    // Owned by the list; sizes every row for the widest one.
    WidestRowDelegate *m_RowDelegate;

    PromptsHandle m_Prompts;
    vrz::BundleEditor *m_Editor = nullptr;
    QAction *m_SaveAction = nullptr;
    QAction *m_SaveAsAction = nullptr;
    QAction *m_ReplacePictureAction = nullptr;
    QAction *m_ReplaceFolderAction = nullptr;
    QAction *m_RevertAction = nullptr;
    QAction *m_RevertAllAction = nullptr;
    // Loaded once: decoding a PNG per row would dominate listing a large bundle.
    QIcon m_TextureIcon;
    QIcon m_ModelIcon;
    QIcon m_OtherIcon;
};

#endif
