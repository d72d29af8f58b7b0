#ifndef VRZ_EXPORTCOMMANDS_H
#define VRZ_EXPORTCOMMANDS_H

#include <QString>

#include <functional>
#include <vector>

namespace vrz {
class BundleDocument;
class BundleFile;
struct ExportItem;
struct ExportSummary;
} // namespace vrz
class Prompts;
class QWidget;

// The window's exports: one resource into a file the user names, or many into a folder under the
// names vrzbundle gives them, as DDS and OBJ or glb, as RAW dumps, or as PNG pictures, through the
// same writers as the command line, with progress, Cancel and one closing message. Asks and tells
// through the window's prompts, in the window's words (its translation context); reads the
// document's bundle and keeps nothing of it.
class ExportCommands
{
public:
    ExportCommands(vrz::BundleDocument *document, Prompts *prompts, QWidget *window);

    // The texture a model was given in the model view, -1 for none: it goes along with the model,
    // as --with-texture does.
    void setTexturePick(std::function<int(int model)> pick) { m_TexturePick = std::move(pick); }
    // Whether the batch extracts write models as glb (the Resource menu's choice) rather than OBJ.
    void setModelsAsGlb(std::function<bool()> glb) { m_ModelsAsGlb = std::move(glb); }

    // "Extract selected...": textures as DDS, models as OBJ or glb; several into a folder.
    void extractSelected(const std::vector<int> &selected);
    // "Extract all...": every texture and model into a folder.
    void extractAll();
    // "RAW data extract selected..." and "RAW data extract all...".
    void rawSelected(const std::vector<int> &selected);
    void rawAll();
    // "Save as PNG...": the selected textures.
    void savePng(const std::vector<int> &textures);

    bool saveRawResource(int index, const QString &path, QString *error = nullptr, QString *shortfall = nullptr);

private:
    enum class Kind { Usable, Raw };
    const vrz::BundleFile *bundle() const;
    int texturePick(int model) const;
    bool modelsAsGlb() const;
    // One directory, one file per resource. Usable: DDS for textures, OBJ or glb for models; Raw:
    // RAW dumps. caption: the folder dialog's, when not the command's own.
    void exportBatch(Kind kind, const std::vector<int> &indices, const QString &caption = QString());
    // As "Extract all...", for the selected rows: materials and other types are skipped, not failed.
    void extractMany(const std::vector<int> &selected);
    // A save dialog of a kind ("texture", "raw", ...) starting at the kind's last folder with a
    // proposed name; the chosen name gets the filter's extension when it has none. Empty when
    // cancelled.
    QString askSaveName(const QString &kind, const QString &caption, const QString &proposed, const QString &filter,
                        QString *chosenFilter = nullptr);
    // The target directory of a many-files command; empty when cancelled or nothing is open.
    QString askOutputDirectory(const QString &caption);
    // Runs one of the loops under a progress dialog, then says how it went. extension names every
    // file's extension in the progress labels; empty: by resource type. dir is where the files go,
    // named in the end message.
    template <typename Loop>
    void runBatch(const std::vector<int> &indices, const QString &title, const QString &extension, const QString &dir,
                  Loop loop);
    void reportBatch(const vrz::ExportSummary &summary, int total, const std::vector<vrz::ExportItem> &failures,
                     const std::vector<vrz::ExportItem> &warnings, const QString &dir);

    vrz::BundleDocument *m_Document;
    Prompts *m_Prompts;
    QWidget *m_Window;
    std::function<int(int)> m_TexturePick;
    std::function<bool()> m_ModelsAsGlb;
};

#endif
