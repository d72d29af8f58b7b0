#ifndef VRZ_LIST_RESOURCELISTMODEL_H
#define VRZ_LIST_RESOURCELISTMODEL_H

#include <QAbstractListModel>
#include <QByteArray>
#include <QIcon>
#include <QString>

#include <vector>

namespace vrz {
class BundleFile;
}
class TextWidthEstimate;

// One row per resource of the open bundle, row r for resource r. Nothing is stored per row until
// it is asked for: a bundle of 100,000 resources lists as fast as its table reads, and a row's text
// is the same one the command line prints.
class ResourceListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        ResourceIndexRole = Qt::UserRole, // int: the resource index
        TypeRole,                         // quint32: the resource's type code
        MarkedRole,                       // bool: the resource has a change waiting to be saved
    };

    explicit ResourceListModel(QObject *parent = nullptr);
    ~ResourceListModel() override;

    // Lists the bundle's resources (none for null) with the row pattern "file_%1 (%2) [%3 KB]" as
    // translated; the bundle must stay alive until the next call. Marks are dropped.
    void setBundle(const vrz::BundleFile *bundle, const QString &rowPattern);
    const vrz::BundleFile *bundle() const { return m_Bundle; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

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
    void setMarked(int row, bool marked);
    bool isMarked(int row) const;
    bool hasMarks() const { return m_MarkCount > 0; }
    void clearMarks();

signals:
    void marksChanged();

private:
    const vrz::BundleFile *m_Bundle = nullptr;
    int m_Rows = 0;
    QString m_Pattern;
    // Every row's case-folded text in UTF-8, each ended by a zero byte, and where each starts.
    mutable QByteArray m_Folded;
    mutable std::vector<int> m_FoldedStart;
    std::vector<bool> m_Marked;
    int m_MarkCount = 0;
    QIcon m_TextureIcon;
    QIcon m_ModelIcon;
    QIcon m_OtherIcon;
};

#endif
