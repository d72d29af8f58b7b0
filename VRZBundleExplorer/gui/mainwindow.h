#ifndef VRZ_MAINWINDOW_H
#define VRZ_MAINWINDOW_H

#include "document/bundledocument.h"
#include "prompts.h"

#include <QMainWindow>

#include <memory>
#include <vector>

namespace vrz {
class BundleComparer;
class BundleEditor;
class ModActions;
class BundleFile;
class CDDSTexture;
class CVRZModel;
struct ExportItem;
struct ExportSummary;
} // namespace vrz
class ModelView;
class QAbstractItemView;
class QAction;
class QImage;
class QLabel;
class ExportCommands;
class ResourceList;
class ResourceViews;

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
    static constexpr quint32 kMaxListedResources = vrz::BundleDocument::kMaxResources;

    // The first selected row's resource index (the lowest), or -1.
    int selectedResourceIndex() const;
    // Every selected row's resource index, in index order.
    std::vector<int> selectedResourceIndices() const;
    // The bundle held: the open one, an empty one after a failed open, or null.
    const vrz::BundleFile *openBundle() const { return bundle(); }
    // Everything about the open bundle: its file, damage, pending edits, comparison marks.
    vrz::BundleDocument *document() const { return m_Document; }
    // The resource list pane: its rows, filter and selection.
    ResourceList *resourceList() const { return m_List; }
    // The views of the list pane: the list, the details table, the thumbnails; the damage bar.
    ResourceViews *resourceViews() const { return m_Views; }

    // The Tools menu and its actions; off unless the window is started with --tools.
    void setToolsEnabled(bool enabled);
    // Opens the bundle at path in place of the open one, as "&Open..." does once a file is chosen,
    // with the same message when it cannot be opened. False when it could not, or when pending
    // changes were to be kept (the Save / Discard / Cancel question answered Cancel).
    bool openBundlePath(const QString &path);

    // The open bundle's edits: pending replacements, undo, save.
    vrz::BundleEditor *editor() const { return m_Editor; }
    // "Compare with...": the open bundle against another, and the before of a texture.
    vrz::BundleComparer *comparer() const { return m_Comparer; }

    // shortfall: what the dump padded with zeros, or empty.
    bool saveRawResource(int index, const QString &path, QString *error = nullptr, QString *shortfall = nullptr);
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
    void on_actionSave_as_PNG_triggered();
    void on_actionFilter_triggered();

protected:
    // A bundle file dropped onto the window opens as if chosen with "&Open...".
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    // Pending changes are not lost by closing the window: Save / Discard / Cancel.
    void closeEvent(QCloseEvent *event) override;
    // The first show keeps the whole window on its screen.
    void showEvent(QShowEvent *event) override;

private:
    // Shrinks the window to what its screen has room for, and brings it back onto the screen.
    void fitIntoScreen();
    void setupEditing();
    void setupComparing();
    void onComparisonChanged();
    void onPendingChanged(int index);
    void onSaved(const QString &path);
    void updateEditState();
    // The resource a picture dropped at pos on watched would replace, or -1.
    int dropTarget(QObject *watched, const QPoint &pos, const QString &path) const;
    // Another bundle, or none: everything that shows the document starts over.
    void onBundleChanged();
    // The bundle held by the document, as bundle() for the commands of this window.
    const vrz::BundleFile *bundle() const;
    // The status bar's name of the open bundle and its number of resources.
    void showBundleStatus();
    // The textures of the open bundle, offered to the model view's shading choice.
    void offerTexturesToModelView();
    // Resource index as the texture preview shows it; null, with the reason, when it cannot be.
    QImage texturePicture(int index, QString *error = nullptr);
    // The resource menu for the selected rows, asked for at pos of view.
    void showResourceMenu(QAbstractItemView *view, QPoint pos);
    // After the selection or the open bundle changed: the preview, the commands, the status bar.
    void selectionChanged();
    void updateCommands();
    void updateStatus();
    void updateTitle();
    void updateRecentMenu();
    void openRecent(const QString &path);
    // The selected rows that are textures, in index order.
    std::vector<int> selectedTextures() const;

    Ui::MainWindow *ui;
    vrz::BundleDocument *m_Document;
    std::unique_ptr<ExportCommands> m_Exports;
    ResourceList *m_List;
    ResourceViews *m_Views;
    // The resource whose preview shows: a selection that keeps its first row keeps its preview.
    int m_PreviewIndex = -1;
    QLabel *m_ListStatus;
    QLabel *m_BundleStatus;
    QLabel *m_CompareStatus = nullptr;
    vrz::BundleComparer *m_Comparer = nullptr;
    QAction *m_CompareAction = nullptr;
    QAction *m_ClearComparisonAction = nullptr;
    QLabel *m_PendingStatus;
    ModelView *m_ModelView;

    PromptsHandle m_Prompts;
    vrz::BundleEditor *m_Editor = nullptr;
    vrz::ModActions *m_Mods = nullptr;
    QAction *m_SaveAction = nullptr;
    QAction *m_SaveAsAction = nullptr;
    QAction *m_ReplacePictureAction = nullptr;
    QAction *m_ReplaceModelAction = nullptr;
    QAction *m_ReplaceFolderAction = nullptr;
    QAction *m_RevertAction = nullptr;
    QAction *m_RevertAllAction = nullptr;
    // Checked: the batch extracts write models as glb, else as OBJ.
    QAction *m_ModelFormatGlb = nullptr;
    bool m_FittedOnShow = false;
};

#endif
