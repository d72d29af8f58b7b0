#ifndef VRZ_BUNDLEEDITOR_H
#define VRZ_BUNDLEEDITOR_H

#include "edit/pendingchanges.h"

#include <QObject>
#include <QString>

class Prompts;
class QWidget;

namespace vrz {

class BundleDocument;
class BundleFile;

// The editing commands on the window's document: pictures in as pending texture replacements (one
// file, or a folder of file_NNNN pictures), model files in, revert, and Save / Save as through the
// document's checked rebuild, as `vrzbundle replace` writes. Asks and tells through the window's
// prompts; keeps nothing of the bundle or the edits itself. The window wires its menus to it and
// reopens the bundle when saved() says so.
class BundleEditor : public QObject
{
    Q_OBJECT

public:
    BundleEditor(BundleDocument *document, Prompts *prompts, QWidget *window);
    ~BundleEditor() override;

    BundleDocument *document() const { return m_Document; }
    PendingChanges *changes() const;

    // The file types a picture is read from, by name.
    static bool isPictureFile(const QString &path);

    // Asks for a picture, then replaceWithPicture.
    void askReplaceWithPicture(int index);
    // Imports the picture at path as the new texture index, as `vrzbundle import` does; a picture of
    // another size asks whether to scale it. True when a change became pending.
    bool replaceWithPicture(int index, const QString &path);
    // Asks for a model file, then replaceWithModel.
    void askReplaceWithModel(int index);
    // Makes the meshes of the .glb, .gltf or .obj file at path the new parts of model index, as
    // `vrzbundle replace` does (every byte the program does not read kept, the parts read back before
    // they are taken); a file that does not fit the model says why. True when a change became pending.
    bool replaceWithModel(int index, const QString &path);
    // Asks for a folder, then replaceFromFolder.
    void askReplaceFromFolder();
    // Every file_NNNN.png|jpg|bmp|tga|dds in folder as the new texture NNNN, one undoable step,
    // then one summary of what became pending and what did not, and why.
    void replaceFromFolder(const QString &folder);

    void revert(int index);
    void revertAll();

    // Writes the open bundle with every pending change over itself. False when it did not happen
    // (failed, with the reason told, or cancelled); the bundle and the changes are then as they were.
    bool save();
    // Where Save as starts: beside the bundle, "name-edited.bndl", or "name-edited-2.bndl" and so on
    // where that is taken.
    QString proposedSaveAsName() const;
    // Asks for a path, then saves there; the open bundle itself, directly or through a link, is a save.
    bool saveAs();
    // Before the open bundle goes (close, open another, quit): with changes pending, asks Save /
    // Discard / Cancel. False when the bundle must stay (Cancel, or a save that did not happen).
    bool confirmLoseChanges();

signals:
    // The bundle's file, or the one saved as, holds the changes now: the window opens it again.
    void saved(const QString &path);

private:
    // sourceMayBeReplaced: the user was told that the bundle's path names another file by now.
    bool saveTo(const QString &target, bool sourceMayBeReplaced = false);
    QString bundleName() const;

    const BundleFile *bundle() const;

    BundleDocument *m_Document;
    Prompts *m_Prompts;
    QWidget *m_Window;
};

} // namespace vrz

#endif
