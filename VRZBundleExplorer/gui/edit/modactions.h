#ifndef VRZ_MODACTIONS_H
#define VRZ_MODACTIONS_H

#include <QObject>
#include <QString>

class Prompts;
class QAction;
class QWidget;

namespace vrz {

class BundleDocument;

// The window's Mods menu: the pending edits (or the open bundle against a chosen original) saved as
// a mod package, and a mod applied to the open bundle as pending edits, each shown with where it
// went before anything is saved. The slots ask; the functions below them do the work and are
// tested directly.
class ModActions : public QObject
{
    Q_OBJECT

public:
    ModActions(BundleDocument *document, Prompts *prompts, QWidget *window);

    QAction *saveAsModAction() const { return m_SaveAsMod; }
    QAction *applyModAction() const { return m_ApplyMod; }

    // The pending edits as a mod of the open bundle, or, with original given, every resource in
    // which the open bundle differs from it. summary receives what was written.
    bool saveAsMod(const QString &out, const QString &original, QString *summary, QString *error);

public slots:
    void askSaveAsMod();
    void askApplyMod();
    // Applies the package at path to the open bundle as pending edits, asking first when only
    // some of its changes fit.
    bool applyMod(const QString &path);

private:
    void updateEnabled();
    QString folder() const;

    BundleDocument *m_Document;
    Prompts *m_Prompts;
    QWidget *m_Window;
    QAction *m_SaveAsMod;
    QAction *m_ApplyMod;
};

} // namespace vrz

#endif
