#ifndef VRZ_COMPARE_BUNDLECOMPARER_H
#define VRZ_COMPARE_BUNDLECOMPARER_H

#include "commands/bundlediff.h"

#include <QObject>
#include <QString>

class Prompts;
class QWidget;

namespace vrz {

class BundleDocument;
class CDDSTexture;

// "Compare with...": the open bundle against another one, an earlier version as a rule. The diff
// runs in the core with progress and Cancel; what it finds becomes the document's comparison
// marks, which the list shows. It also gives the preview the "before" of a texture: the other
// bundle's version of a changed one, or the bundle's own bytes under a pending edit.
class BundleComparer : public QObject
{
    Q_OBJECT

public:
    BundleComparer(BundleDocument *document, Prompts *prompts, QWidget *window);

    // Asks for the other bundle, then compares.
    void askCompare();
    // Compares the open bundle (the new one) with the bundle at otherPath (the old one). False,
    // having said why, when it cannot be read or the user cancelled; the marks are then as before.
    bool compareWith(const QString &otherPath);
    void clear();

    // "Compared with old.bndl: 2 added, 1 changed, 1 removed, 10 moved, 0 same", or empty.
    QString statusText() const;

    // What the "Before" of resource index is, in words ("file_0003 of old.bndl"), or empty when it
    // has none: not a texture, or neither pending nor changed.
    QString beforeOf(int index) const;
    // That texture, owned by the caller; null with the reason when it cannot be read.
    CDDSTexture *loadBefore(int index, QString *error = nullptr) const;

private:
    BundleDocument *m_Document;
    Prompts *m_Prompts;
    QWidget *m_Window;
    DiffCounts m_Counts;
};

} // namespace vrz

#endif
