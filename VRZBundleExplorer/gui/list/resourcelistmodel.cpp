/*
 * Serves the open bundle to Qt views as a table: the bundle's own resources come first, so their
 * row numbers are resource indices, and during a comparison the resources found only in the other
 * bundle follow as extra rows. Signals of the document drive it. A new bundle or comparison resets
 * the model through aboutToChangeBundle() and then bundleChanged(), which must run as a pair,
 * while pending and damage changes only announce rows as changed. Texture facts and the
 * case-folded search text are caches filled on first need by const methods and dropped at a reset.
 */
#include "list/resourcelistmodel.h"

#include "commands/previewtexts.h"
#include "commands/resourcetexts.h"
#include "container/bundlefile.h"
#include "content/gametexture.h"
#include "document/bundledocument.h"
#include "edit/pendingchanges.h"
#include "list/markedrow.h"
#include "list/widestrow.h"

#include <QFont>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cstring>
#include <functional>

using namespace vrz;

namespace {

// A type icon with a corner badge: a filled dot, blue for a pending edit, red for damage; both
// side by side. Drawn rather than shipped so it keeps to whatever the type icons are.
QIcon badged(const QIcon &base, bool pending, bool damaged)
{
    QPixmap pixmap = base.pixmap(16, 16);
    if (pixmap.isNull())
        pixmap = QPixmap(16, 16);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 1));
    if (damaged) {
        painter.setBrush(QColor(0xd0, 0x20, 0x20));
        // With a size of 6 from 9.5 the dot ends at 15.5, so its one-pixel outline still fits in
        // the 16-pixel icon.
        painter.drawEllipse(QRectF(9.5, 9.5, 6, 6));
    }
    if (pending) {
        painter.setBrush(QColor(0x20, 0x60, 0xe0));
        // A pending dot takes the right corner when alone and moves left when damage holds that
        // corner: the dots then span 0.5 to 6.5 and 9.5 to 15.5 and do not overlap.
        painter.drawEllipse(damaged ? QRectF(0.5, 9.5, 6, 6) : QRectF(9.5, 9.5, 6, 6));
    }
    // Painting has to end before the pixmap is copied into the icon, since it must not be shared
    // while a painter is active on it.
    painter.end();
    return QIcon(pixmap);
}

} // namespace

ResourceListModel::ResourceListModel(QObject *parent)
    : QAbstractTableModel(parent)
    // Loaded once: decoding a PNG per row would dominate listing a large bundle.
    , m_TextureIcon(QStringLiteral(":/resources/icons/Picture_16x16.png"))
    , m_ModelIcon(QStringLiteral(":/resources/icons/Blue SRT-4.png"))
    , m_OtherIcon(QStringLiteral(":/resources/icons/New_16x16.png"))
{
    // The order here is the one icon() counts in: texture 0, model 1, other 2. The second index is
    // 0 for pending, 1 for damaged and 2 for both. Change either order in both places.
    const QIcon *plain[] = {&m_TextureIcon, &m_ModelIcon, &m_OtherIcon};
    for (int t = 0; t < 3; ++t) {
        m_Badged[t][0] = badged(*plain[t], true, false);
        m_Badged[t][1] = badged(*plain[t], false, true);
        m_Badged[t][2] = badged(*plain[t], true, true);
    }
}

ResourceListModel::~ResourceListModel() = default;

// The document and the pattern are swapped inside one model reset, opened by aboutToChangeBundle()
// and closed by bundleChanged(), so views read no row in between. A null document leaves an empty
// table.
void ResourceListModel::setDocument(const BundleDocument *document, const QString &rowPattern)
{
    // Without this the former document could still reset the model, and setting the same document
    // again would connect its signals twice.
    if (m_Document)
        disconnect(m_Document, nullptr, this, nullptr);
    aboutToChangeBundle();
    m_Document = document;
    m_Pattern = rowPattern;
    if (document) {
        // These first two signals are the two halves of a reset, so the document has to emit them
        // in this order and in pairs. An unpaired one would leave the model's reset unbalanced.
        connect(document, &BundleDocument::bundleAboutToChange, this, &ResourceListModel::aboutToChangeBundle);
        connect(document, &BundleDocument::bundleChanged, this, &ResourceListModel::bundleChanged);
        connect(document, &BundleDocument::pendingChanged, this, &ResourceListModel::pendingChanged);
        connect(document, &BundleDocument::damageChanged, this, &ResourceListModel::allRowsChanged);
        connect(document, &BundleDocument::comparisonChanged, this, &ResourceListModel::comparisonChanged);
    }
    bundleChanged();
}

// Drops what depends on the bundle before it goes: with no bundle pointer and zero rows, the range
// checks in the accessors answer callers without touching it.
void ResourceListModel::aboutToChangeBundle()
{
    beginResetModel();
    m_Bundle = nullptr;
    m_Rows = 0;
    m_Folded = QByteArray();
    // Swapping with an empty temporary gives the memory back, where clear() would keep the
    // capacity of a large bundle.
    std::vector<int>().swap(m_FoldedStart);
    std::vector<TextureFacts>().swap(m_Facts);
}

// Closes the reset begun in aboutToChangeBundle() and must not be called without it. With 500
// resources and 3 removed ones m_Rows becomes 503, and rows 500 to 502 are the removed ones.
void ResourceListModel::bundleChanged()
{
    m_Bundle = m_Document ? m_Document->openBundle() : nullptr;
    m_Rows = m_Bundle ? m_Bundle->resourceCount() : 0;
    if (m_Bundle && m_Document->hasComparison())
        m_Rows += int(m_Document->removedResources().size());
    endResetModel();
}

void ResourceListModel::comparisonChanged()
{
    // Rows come and go with the removed resources: the rows start over, as for another bundle.
    aboutToChangeBundle();
    bundleChanged();
}

int ResourceListModel::resourceRows() const
{
    return m_Bundle ? m_Bundle->resourceCount() : 0;
}

// Gives the DiffStatus as a number, or -1 for a row out of range, without a comparison, without a
// mark or marked as the same. The range check comes first because m_Document may be null, and
// m_Rows is then 0.
int ResourceListModel::compareStatus(int row) const
{
    if (row < 0 || row >= m_Rows || !m_Document->hasComparison())
        return -1;
    if (isRemovedRow(row))
        return int(DiffStatus::Removed);
    const CompareMark *mark = m_Document->compareMark(row);
    return !mark || mark->status == DiffStatus::Same ? -1 : int(mark->status);
}

QString ResourceListModel::compareTag(int row) const
{
    // The Moved and Changed cases use the mark without a null test: compareStatus() returns those
    // values only when it has found one.
    switch (compareStatus(row)) {
    case int(DiffStatus::Added):
        return tr("added");
    case int(DiffStatus::Removed):
        return tr("removed");
    case int(DiffStatus::Moved):
        return tr("moved from %1").arg(resourceBaseName(m_Document->compareMark(row)->otherIndex));
    case int(DiffStatus::Changed): {
        const int other = m_Document->compareMark(row)->otherIndex;
        // The other index is named only when it differs: row 7 matched with 7 reads "changed",
        // matched with 9 it also names resource 9.
        return other == row ? tr("changed") : tr("changed, was %1").arg(resourceBaseName(other));
    }
    default:
        return QString();
    }
}

bool ResourceListModel::isChangedRow(int row) const
{
    return compareStatus(row) >= 0 || isMarked(row);
}

QString ResourceListModel::widestTag() const
{
    if (!m_Bundle || !m_Document->hasComparison())
        return QString();
    // The longest of the words a row can carry, with the longest index of the other bundle in it.
    int widestIndex = 0;
    // Removed rows have no mark to look up, so the loop stops at the bundle's own resources.
    // Starting from 0 keeps negative indices of unmatched resources out of the name.
    for (int row = 0; row < resourceRows(); ++row) {
        if (const CompareMark *mark = m_Document->compareMark(row))
            widestIndex = std::max(widestIndex, mark->otherIndex);
    }
    return tr("changed, was %1").arg(resourceBaseName(widestIndex));
}

// A resource only the other bundle holds: its row text as that bundle lists it, its type, and no
// index here, so that no command takes it for one of this bundle's.
QVariant ResourceListModel::removedRowData(int row, int column, int role) const
{
    // The caller has already checked isRemovedRow(). With 500 resources, row 502 is entry 2 of the
    // removed list.
    const RemovedResource &removed = m_Document->removedResources()[size_t(row - resourceRows())];
    switch (role) {
    case Qt::DisplayRole:
        return column == RowColumn    ? QVariant(removed.detail)
               : column == TypeColumn ? QVariant(resourceTypeName(removed.type))
               : column == StateColumn ? QVariant(diffStatusName(DiffStatus::Removed))
                                       : QVariant();
    case SortRole:
        // The row number keeps removed rows after the bundle's own in index order; the other
        // columns give -1, as texture columns do for rows without facts.
        return column == RowColumn ? QVariant(row) : QVariant(-1);
    case Qt::ToolTipRole:
        return rowToolTip(row);
    case Qt::DecorationRole:
        return column == RowColumn ? QVariant(icon(removed.type, false, false)) : QVariant();
    case ResourceIndexRole:
        return -1;
    case TypeRole:
        return removed.type;
    case CompareStatusRole:
        return int(DiffStatus::Removed);
    case CompareTagRole:
        return column == RowColumn ? compareTag(row) : QString();
    case Qt::BackgroundRole:
        return compareShades(int(DiffStatus::Removed)).tint;
    case Qt::FontRole: {
        QFont struck;
        struck.setStrikeOut(true);
        return struck;
    }
    case MarkedRole:
    case DamagedRole:
        return false;
    default:
        return QVariant();
    }
}

void ResourceListModel::pendingChanged(int index)
{
    if (index < 0 || index >= m_Rows)
        return;
    // A pending edit can bring another header, so the row's facts are read again when next needed.
    // The cache is empty until a texture column is first asked for, hence the size check. The
    // folded search text can stay, because rowText() works from the bundle's entry and the
    // pattern.
    if (size_t(index) < m_Facts.size())
        m_Facts[size_t(index)] = TextureFacts();
    emit dataChanged(this->index(index, 0), this->index(index, ColumnCount - 1));
    emit marksChanged();
}

void ResourceListModel::allRowsChanged()
{
    // In an empty table the last row would be -1, which makes no valid index for the signal.
    if (m_Rows > 0)
        emit dataChanged(index(0, 0), index(m_Rows - 1, ColumnCount - 1));
}

int ResourceListModel::rowCount(const QModelIndex &parent) const
{
    // A table has no child rows, so a valid parent must report none, here and in columnCount().
    return parent.isValid() ? 0 : m_Rows;
}

int ResourceListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ResourceListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and other roles go to the base class, which numbers rows from 1.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case RowColumn:
        return tr("Resource");
    case TypeColumn:
        return tr("Type");
    case SizeColumn:
        return tr("Size");
    case FormatColumn:
        return tr("Format");
    case DimensionsColumn:
        return tr("Width x height");
    case MipColumn:
        return tr("Mip levels");
    case StateColumn:
        return tr("State");
    default:
        return QVariant();
    }
}

// Reads a row's texture header at most once between changes and keeps the outcome, failures
// included. The row must be one of the bundle's own. The reference points into m_Facts and is good
// only until the next reset.
const ResourceListModel::TextureFacts &ResourceListModel::textureFacts(int row) const
{
    if (m_Facts.empty())
        m_Facts.resize(size_t(m_Rows));
    TextureFacts &facts = m_Facts[size_t(row)];
    if (facts.known)
        return facts;
    // Set before the attempt, so that a row that is no texture or fails to read is not tried again
    // on every repaint. Such a row keeps read false and shows blank cells.
    facts.known = true;
    if (m_Bundle->resource(row).type != ResourceTexture)
        return facts;
    // 32 bytes unpacked: cheap enough to read for every row the first time a column needs it.
    ByteVector header;
    // A pending row is described by its edit, not by what the bundle still holds.
    const bool read = m_Document->isPending(row) ? m_Document->changes()->unpackedHeader(row, header)
                                                 : m_Bundle->inflatePart(row, ResourcePart::Header, header);
    if (!read || header.size() < sizeof(TextureHeader))
        return facts;
    TextureHeader h;
    // Copied rather than cast, as a byte buffer need not be aligned for the struct.
    std::memcpy(&h, header.data(), sizeof h);
    facts.read = true;
    facts.format = h.format;
    facts.width = h.width;
    facts.height = h.height;
    facts.mipCount = h.mipCount;
    return facts;
}

QString ResourceListModel::stateText(int row) const
{
    // Answered first, since the document's pending, damage and comparison lookups go by this
    // bundle's resource index.
    if (isRemovedRow(row))
        return diffStatusName(DiffStatus::Removed);
    QStringList parts;
    if (m_Document->isPending(row))
        parts << tr("pending");
    if (m_Document->isDamaged(row))
        parts << tr("damaged");
    if (const CompareMark *mark = m_Document->compareMark(row)) {
        if (mark->status != DiffStatus::Same)
            parts << diffStatusName(mark->status);
    }
    return parts.join(QStringLiteral(", "));
}

QString ResourceListModel::rowToolTip(int row) const
{
    if (row < 0 || row >= m_Rows)
        return QString();
    if (isRemovedRow(row))
        return tr("Only in %1").arg(m_Document->comparedWith());
    QStringList lines;
    if (m_Document->isPending(row)) {
        const QString origin = m_Document->pendingOrigin(row);
        lines << (origin.isEmpty() ? tr("Pending change") : tr("Replaced by %1").arg(origin));
        const ResourceInfo &r = m_Bundle->resource(row);
        // Both sizes are unpacked totals: the edit's against the header and body recorded in the
        // bundle, added in 64 bits.
        lines << tr("New size %1 (was %2), written by Save")
                     .arg(humanSize(m_Document->pendingSize(row)), humanSize(quint64(r.headerSize) + r.bodySize));
    }
    if (m_Document->isDamaged(row))
        lines << tr("Damaged: %1").arg(m_Document->damageReason(row));
    if (const CompareMark *mark = m_Document->compareMark(row)) {
        // A negative index means no counterpart, which has no name to show.
        const QString other = mark->otherIndex >= 0 ? resourceBaseName(mark->otherIndex) : QString();
        switch (mark->status) {
        case DiffStatus::Moved:
            lines << tr("Moved from %1 of %2").arg(other, m_Document->comparedWith());
            break;
        case DiffStatus::Changed:
            lines << (mark->detail.isEmpty() ? tr("Changed") : tr("Changed: %1").arg(mark->detail));
            break;
        case DiffStatus::Added:
            lines << tr("Not in %1").arg(m_Document->comparedWith());
            break;
        default:
            break;
        }
    }
    return lines.join(QLatin1Char('\n'));
}

QIcon ResourceListModel::icon(quint32 type, bool pending, bool damaged) const
{
    const int t = type == ResourceTexture ? 0 : type == ResourceModel ? 1 : 2;
    // Damage and pending together select badge 2, damage alone 1 and pending alone 0, matching the
    // table built in the constructor.
    if (pending || damaged)
        return m_Badged[t][pending && damaged ? 2 : damaged ? 1 : 0];
    return t == 0 ? m_TextureIcon : t == 1 ? m_ModelIcon : m_OtherIcon;
}

QString ResourceListModel::rowText(int row) const
{
    if (row < 0 || row >= m_Rows)
        return QString();
    // The other bundle's text is used as it stands; the row pattern is not applied to it.
    if (isRemovedRow(row))
        return m_Document->removedResources()[size_t(row - resourceRows())].detail;
    return resourceRowText(row, m_Bundle->resource(row), m_Pattern);
}

quint32 ResourceListModel::type(int row) const
{
    if (row < 0 || row >= m_Rows)
        return 0;
    if (isRemovedRow(row))
        return m_Document->removedResources()[size_t(row - resourceRows())].type;
    return m_Bundle->resource(row).type;
}

namespace {

// The C library's memmem where there is one: it passes over most bytes several at a time.
const char *findBytes(const char *from, const char *end, const QByteArray &needle)
{
#ifdef _WIN32
    const char *hit = std::search(from, end, std::boyer_moore_horspool_searcher<const char *>(
                                                 needle.constBegin(), needle.constEnd()));
    // The searcher reports a miss as the end of the range; it is turned into null so both branches
    // answer alike.
    return hit == end ? nullptr : hit;
#else
    return static_cast<const char *>(memmem(from, size_t(end - from), needle.constData(), size_t(needle.size())));
#endif
}

} // namespace

// Returns one flag for each row, 1 where the row text holds the needle regardless of case. An
// empty needle marks every row.
std::vector<char> ResourceListModel::rowsContaining(const QString &needle) const
{
    std::vector<char> rows(size_t(m_Rows), needle.isEmpty() ? 1 : 0);
    // UTF-8 keeps a substring a substring, and a zero byte ends each row's text: no typed text
    // holds one, so no match spans two rows.
    const QByteArray folded = needle.toCaseFolded().toUtf8();
    // A needle holding a zero byte could match across a row's end, so it is answered with no
    // matches.
    if (folded.isEmpty() || m_Rows == 0 || folded.contains('\0'))
        return rows;
    // Built on the first search and kept until the reset. Rows "ab" and "c" give the bytes ab, 0,
    // c, 0 and the starts 0, 3, 5.
    if (m_FoldedStart.empty()) {
        m_FoldedStart.reserve(size_t(m_Rows) + 1);
        for (int i = 0; i < m_Rows; ++i) {
            m_FoldedStart.push_back(int(m_Folded.size()));
            m_Folded += rowText(i).toCaseFolded().toUtf8();
            m_Folded += '\0';
        }
        // One start more than there are rows: it lets the search below read the start of the next
        // row even for the last one.
        m_FoldedStart.push_back(int(m_Folded.size()));
        m_Folded.squeeze();
    }
    // One search through all texts instead of one per row: most of them are passed over in
    // strides of the needle's length.
    const char *begin = m_Folded.constData();
    const char *end = begin + m_Folded.size();
    const char *from = begin;
    size_t row = 0;
    while (from < end) {
        const char *hit = findBytes(from, end, folded);
        if (!hit)
            break;
        const int at = int(hit - begin);
        // Finds the row whose start is the last one not past the hit. With starts 0, 3, 5 a hit at
        // 3 stops at the 5, entry 2, and one less is row 1. Hits only move forward, so looking
        // from the previous row on is enough.
        row = size_t(std::upper_bound(m_FoldedStart.begin() + qsizetype(row), m_FoldedStart.end(), at)
                     - m_FoldedStart.begin() - 1);
        rows[row] = 1;
        // One hit settles a row, so the search goes on at the next one; this also makes sure the
        // loop advances.
        from = begin + m_FoldedStart[row + 1];
    }
    return rows;
}

QVariant ResourceListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_Rows)
        return QVariant();
    const int row = index.row();
    const int column = index.column();
    // Must come before the code below, which looks the row up in the bundle, where a removed
    // resource has no entry.
    if (isRemovedRow(row))
        return removedRowData(row, column, role);
    // The comparison's tint, in every column of every view.
    if (role == Qt::BackgroundRole) {
        const int status = compareStatus(row);
        return status < 0 ? QVariant() : QVariant(compareShades(status).tint);
    }
    // Columns other than the first answer only these five roles, and the tint above, so icons,
    // bold text and tags stay in the first column.
    if (column != RowColumn) {
        if (role != Qt::DisplayRole && role != SortRole && role != Qt::TextAlignmentRole && role != Qt::ToolTipRole
            && role != ResourceIndexRole)
            return QVariant();
        if (role == ResourceIndexRole)
            return row;
        if (role == Qt::ToolTipRole) {
            const QString tip = rowToolTip(row);
            return tip.isEmpty() ? QVariant() : QVariant(tip);
        }
        const bool sort = role == SortRole;
        const ResourceInfo &r = m_Bundle->resource(row);
        switch (column) {
        case TypeColumn:
            if (role == Qt::TextAlignmentRole)
                return QVariant();
            return resourceTypeName(r.type);
        case SizeColumn: {
            if (role == Qt::TextAlignmentRole)
                return int(Qt::AlignRight | Qt::AlignVCenter);
            const quint64 size = m_Document->pendingSize(row);
            // Sorting takes the raw byte count, because as text 10 would come before 9.
            return sort ? QVariant(size) : QVariant(humanSize(size));
        }
        case FormatColumn:
        case DimensionsColumn:
        case MipColumn: {
            if (role == Qt::TextAlignmentRole)
                return column == FormatColumn ? QVariant() : QVariant(int(Qt::AlignRight | Qt::AlignVCenter));
            const TextureFacts &f = textureFacts(row);
            if (!f.read)
                return sort ? QVariant(-1) : QVariant(QString());
            if (column == FormatColumn)
                return textureFormatName(f.format);
            if (column == MipColumn)
                return f.mipCount;
            // Sorts by pixel count, multiplied in 64 bits: 512 x 256 and 256 x 512 both give
            // 131072 and rank as equal.
            return sort ? QVariant(qint64(f.width) * f.height) : QVariant(QStringLiteral("%1 x %2").arg(f.width).arg(f.height));
        }
        case StateColumn:
            if (role == Qt::TextAlignmentRole)
                return QVariant();
            return stateText(row);
        default:
            return QVariant();
        }
    }
    switch (role) {
    case Qt::DisplayRole:
        return rowText(row);
    case SortRole:
        return row;
    case Qt::ToolTipRole: {
        const QString tip = rowToolTip(row);
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    case Qt::DecorationRole:
        return icon(m_Bundle->resource(row).type, m_Document->isPending(row), m_Document->isDamaged(row));
    case DamagedRole:
        return m_Document->isDamaged(row);
    case CompareStatusRole:
        return compareStatus(row);
    case CompareTagRole:
        return compareTag(row);
    case Qt::FontRole:
        // Bold stands for a pending edit alone; comparison results show through the tint and the
        // tag.
        if (isMarked(row)) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return QVariant();
    case ResourceIndexRole:
        return row;
    case TypeRole:
        return m_Bundle->resource(row).type;
    case MarkedRole:
        return isMarked(row);
    default:
        return QVariant();
    }
}

bool ResourceListModel::isMarked(int row) const
{
    // A bundle is held only while there is a document, so testing m_Bundle also guards m_Document.
    // Removed rows are never marked, as they lie past resourceRows().
    return m_Bundle && row >= 0 && row < resourceRows() && m_Document->isPending(row);
}

bool ResourceListModel::isDamaged(int row) const
{
    return m_Bundle && row >= 0 && row < resourceRows() && m_Document->isDamaged(row);
}

bool ResourceListModel::hasMarks() const
{
    return m_Bundle && m_Document->isModified();
}

namespace {

int decimalDigits(quint32 n)
{
    int d = 1;
    while (n >= 10) {
        n /= 10;
        ++d;
    }
    return d;
}

// How many digits, and whether a point, the size text of total unpacked bytes can have at most:
// a KB value with at most six significant digits. Rounding only ever drops characters.
void sizeTextBound(quint64 bytes, int *digits, bool *point)
{
    // Splits the size into whole KB and a remainder of 1024. 1536 bytes give 1 and 512; 512 has
    // nine trailing zero bits, so one decimal place, and "1.5" needs two digits and a point.
    const quint64 whole = bytes >> 10;
    const quint32 rest = quint32(bytes & 1023);
    // rest / 1024 has exactly 10 - (trailing zero bits of rest) decimal places.
    const int places = rest ? 10 - __builtin_ctz(rest) : 0;
    if (whole > 0) {
        // Capped before the narrowing, or a huge size could lose its high bits and seem short.
        const int wholeDigits = decimalDigits(quint32(std::min<quint64>(whole, 0xFFFFFFFFu)));
        if (wholeDigits >= 6) {
            // The exponent form (1.23457e+06), which sizes of 24 bits never reach: no bound.
            *digits = -1;
            // The point flag is left unset here, so the caller has to check for negative digits
            // before it relies on the bound.
            return;
        }
        // Whole digits use up part of the six: 12 KB and 1 byte has ten places, of which four are
        // shown.
        const int shown = std::min(places, 6 - wholeDigits);
        *digits = wholeDigits + shown;
        *point = shown > 0;
        return;
    }
    // The limits further down are where the fraction passes a power of ten: 103/1024 is just over
    // 0.1, 11/1024 just over 0.01 and 2/1024 over 0.001. One byte, 0.000976562, comes to 1 + 3 + 6
    // = 10 digits.
    if (rest == 0) {
        *digits = 1;
        *point = false;
        return;
    }
    // Below 1 KB: "0." then the zeros before the first significant digit, then up to six digits.
    const int zeros = rest >= 103 ? 0 : rest >= 11 ? 1 : rest >= 2 ? 2 : 3;
    *digits = 1 + zeros + std::min(places - zeros, 6);
    *point = true;
}

} // namespace

QString ResourceListModel::widestRowText(const TextWidthEstimate &estimate) const
{
    if (m_Rows == 0)
        return QString();
    // Most rows are ruled out by an upper bound from their numbers alone; only a row whose bound
    // beats the widest text measured so far has its text made and measured.
    const QString marks[] = {QStringLiteral("%1"), QStringLiteral("%2"), QStringLiteral("%3")};
    // The bound holds only if each placeholder occurs exactly once in the pattern, as its width is
    // taken off once and its value added once. Otherwise every row is measured.
    bool boundable = true;
    qreal fixed = estimate.width(m_Pattern);
    for (const QString &mark : marks) {
        boundable = boundable && m_Pattern.count(mark) == 1;
        fixed -= estimate.width(mark);
    }
    // The widest digit stands for all of them, so that the bound does not fall below the real
    // width in fonts with uneven digits.
    qreal digit = 0;
    for (char c = '0'; c <= '9'; ++c)
        digit = std::max(digit, estimate.width(QString(QLatin1Char(c))));
    const qreal point = estimate.width(QStringLiteral("."));
    // The last width serves every type other than the three named ones.
    const qreal typeWidth[] = {estimate.width(resourceTypeName(ResourceTexture)),
                               estimate.width(resourceTypeName(ResourceMaterial)),
                               estimate.width(resourceTypeName(ResourceModel)), estimate.width(resourceTypeName(0))};

    QString widest;
    // Below any real width, so the first text measured is taken even if its width is 0.
    qreal widestWidth = -1;
    // Removed rows carry ready-made text with no numbers to bound it by, so they are all measured.
    // Doing so first also raises the bar for the rows below.
    for (int i = resourceRows(); i < m_Rows; ++i) {
        const QString text = rowText(i);
        const qreal width = estimate.width(text);
        if (width > widestWidth) {
            widestWidth = width;
            widest = text;
        }
    }
    for (int i = 0; i < resourceRows(); ++i) {
        const ResourceInfo &r = m_Bundle->resource(i);
        if (boundable) {
            int sizeDigits = 0;
            bool sizePoint = false;
            sizeTextBound(quint64(r.headerSize) + r.bodySize, &sizeDigits, &sizePoint);
            const qreal type = r.type == ResourceTexture    ? typeWidth[0]
                               : r.type == ResourceMaterial ? typeWidth[1]
                               : r.type == ResourceModel    ? typeWidth[2]
                                                            : typeWidth[3];
            // The index counts as at least four digits: row 7 as four, row 12345 as five. Row
            // 12345 with 1536 bytes is thus bounded by seven digits, a point, the type name and
            // the fixed text.
            const qreal bound = fixed + digit * (std::max(4, decimalDigits(quint32(i))) + sizeDigits)
                                + (sizePoint ? point : 0) + type;
            // Many rows are exactly as wide as the bound says; a row no wider than the widest so
            // far (give or take the rounding of summed advances) changes nothing.
            if (sizeDigits >= 0 && bound <= widestWidth + 0.01)
                continue;
        }
        const QString text = rowText(i);
        const qreal width = estimate.width(text);
        // Strictly wider, so among equally wide rows the first one measured is kept.
        if (width > widestWidth) {
            widestWidth = width;
            widest = text;
        }
    }
    return widest;
}
