#ifndef VRZ_LIST_RESOURCELISTMODEL_H
#define VRZ_LIST_RESOURCELISTMODEL_H

#include <QAbstractTableModel>
#include <QByteArray>
#include <QIcon>
#include <QString>

#include <vector>

namespace vrz {
class BundleDocument;
class BundleFile;
}
class TextWidthEstimate;

// One row per resource of the document's open bundle, row r for resource r. Nothing is stored per
// row until it is asked for: a bundle of 100,000 resources lists as fast as its table reads, and a
// row's text is the same one the command line prints. What a row shows beyond its text (a pending
// edit) is asked of the document each time.
//
// Beside the row text, the first column, the columns of the details view: type, size, and for
// textures their format, width x height and mip levels (read from the header part when first
// asked, the pending one for a pending edit), and the state (pending, damaged, compared).
class ResourceListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Role {
        ResourceIndexRole = Qt::UserRole, // int: the resource index
        TypeRole,                         // quint32: the resource's type code
        MarkedRole,                       // bool: the resource has a change waiting to be saved
        DamagedRole,                      // bool: the check found the resource damaged
        SortRole,                         // what the column sorts by: numbers as numbers
        // int: how the row stands against the bundle compared with (a vrz::DiffStatus), or -1 for
        // none; a removed resource's row (after the bundle's own, ResourceIndexRole -1) is Removed.
        CompareStatusRole,
        CompareTagRole, // QString: the word the row is marked with ("moved from file_0012"), or empty
    };
    enum Column { RowColumn, TypeColumn, SizeColumn, FormatColumn, DimensionsColumn, MipColumn, StateColumn,
                  ColumnCount };

    explicit ResourceListModel(QObject *parent = nullptr);
    ~ResourceListModel() override;

    // Lists the resources of the document's open bundle, following it from then on, with the row
    // pattern "file_%1 (%2) [%3 KB]" as translated. The document must outlive the model.
    void setDocument(const vrz::BundleDocument *document, const QString &rowPattern);
    const vrz::BundleDocument *document() const { return m_Document; }
    // The bundle listed, or null.
    const vrz::BundleFile *bundle() const { return m_Bundle; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    using QAbstractTableModel::index;
    QModelIndex index(int row) const { return index(row, 0); }

    // Rows of the bundle's own resources, row r for resource r; after them, with a comparison, one
    // row per resource only the other bundle holds.
    int resourceRows() const;
    bool isRemovedRow(int row) const { return row >= resourceRows() && row < m_Rows; }

    QString rowText(int row) const;
    quint32 type(int row) const;
    // The rows whose text contains needle, in any case, as one flag per row. Every row's text is
    // made once, case-folded, into one buffer kept from then on: a filter searches all of them on
    // each keystroke.
    std::vector<char> rowsContaining(const QString &needle) const;

    // The row text that needs the most room when each character takes its advance in the font
    // behind estimate; empty without rows.
    QString widestRowText(const TextWidthEstimate &estimate) const;

    // Rows with a pending change are drawn bold; the text stays as it is.
    bool isMarked(int row) const;
    bool hasMarks() const;
    bool isDamaged(int row) const;
    // What the row's tooltip says: what replaces it and its new size, what is wrong with it, how
    // it compares; empty for a row with nothing to tell.
    QString rowToolTip(int row) const;
    // "pending, damaged, moved": what the state column shows.
    QString stateText(int row) const;

    // What the comparison marks the row with: -1 for nothing (no comparison, or the same content
    // at the same index), else a vrz::DiffStatus.
    int compareStatus(int row) const;
    QString compareTag(int row) const;
    // A row the comparison marks or a pending edit changes: what "Changed only" keeps.
    bool isChangedRow(int row) const;
    // The widest tag of any row, for the room each row gets.
    QString widestTag() const;

signals:
    void marksChanged();

private:
    // A texture's facts from its header part; read false for other types or an unreadable header.
    struct TextureFacts
    {
        bool known = false;
        bool read = false;
        quint32 format = 0;
        int width = 0;
        int height = 0;
        int mipCount = 0;
    };
    const TextureFacts &textureFacts(int row) const;
    QIcon icon(quint32 type, bool pending, bool damaged) const;
    void aboutToChangeBundle();
    void bundleChanged();
    void pendingChanged(int index);
    void allRowsChanged();
    void comparisonChanged();
    QVariant removedRowData(int row, int column, int role) const;

    const vrz::BundleDocument *m_Document = nullptr;
    // The document's listed bundle between its changes: the rows stand for it.
    const vrz::BundleFile *m_Bundle = nullptr;
    int m_Rows = 0;
    QString m_Pattern;
    // Every row's case-folded text in UTF-8, each ended by a zero byte, and where each starts.
    mutable QByteArray m_Folded;
    mutable std::vector<int> m_FoldedStart;
    mutable std::vector<TextureFacts> m_Facts;
    QIcon m_TextureIcon;
    QIcon m_ModelIcon;
    QIcon m_OtherIcon;
    // The type icons with a pending badge, a damage badge, both: made once, as the plain ones are.
    QIcon m_Badged[3][3];
};

#endif
