#include "list/resourcelistmodel.h"

#include "commands/resourcetexts.h"
#include "container/bundlefile.h"
#include "document/bundledocument.h"
#include "list/widestrow.h"

#include <QFont>

#include <algorithm>
#include <cstring>
#include <functional>

using namespace vrz;

ResourceListModel::ResourceListModel(QObject *parent)
    : QAbstractListModel(parent)
    // Loaded once: decoding a PNG per row would dominate listing a large bundle.
    , m_TextureIcon(QStringLiteral(":/resources/icons/Picture_16x16.png"))
    , m_ModelIcon(QStringLiteral(":/resources/icons/Blue SRT-4.png"))
    , m_OtherIcon(QStringLiteral(":/resources/icons/New_16x16.png"))
{
}

ResourceListModel::~ResourceListModel() = default;

void ResourceListModel::setDocument(const BundleDocument *document, const QString &rowPattern)
{
    if (m_Document)
        disconnect(m_Document, nullptr, this, nullptr);
    aboutToChangeBundle();
    m_Document = document;
    m_Pattern = rowPattern;
    if (document) {
        connect(document, &BundleDocument::bundleAboutToChange, this, &ResourceListModel::aboutToChangeBundle);
        connect(document, &BundleDocument::bundleChanged, this, &ResourceListModel::bundleChanged);
        connect(document, &BundleDocument::pendingChanged, this, &ResourceListModel::pendingChanged);
    }
    bundleChanged();
}

void ResourceListModel::aboutToChangeBundle()
{
    beginResetModel();
    m_Bundle = nullptr;
    m_Rows = 0;
    m_Folded = QByteArray();
    std::vector<int>().swap(m_FoldedStart);
}

void ResourceListModel::bundleChanged()
{
    m_Bundle = m_Document ? m_Document->openBundle() : nullptr;
    m_Rows = m_Bundle ? m_Bundle->resourceCount() : 0;
    endResetModel();
}

void ResourceListModel::pendingChanged(int index)
{
    if (index < 0 || index >= m_Rows)
        return;
    const QModelIndex at = this->index(index);
    emit dataChanged(at, at, {Qt::FontRole, MarkedRole});
    emit marksChanged();
}

int ResourceListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_Rows;
}

QString ResourceListModel::rowText(int row) const
{
    if (row < 0 || row >= m_Rows)
        return QString();
    return resourceRowText(row, m_Bundle->resource(row), m_Pattern);
}

quint32 ResourceListModel::type(int row) const
{
    return row >= 0 && row < m_Rows ? m_Bundle->resource(row).type : 0;
}

namespace {

// The C library's memmem where there is one: it passes over most bytes several at a time.
const char *findBytes(const char *from, const char *end, const QByteArray &needle)
{
#ifdef _WIN32
    const char *hit = std::search(from, end, std::boyer_moore_horspool_searcher<const char *>(
                                                 needle.constBegin(), needle.constEnd()));
    return hit == end ? nullptr : hit;
#else
    return static_cast<const char *>(memmem(from, size_t(end - from), needle.constData(), size_t(needle.size())));
#endif
}

} // namespace

std::vector<char> ResourceListModel::rowsContaining(const QString &needle) const
{
    std::vector<char> rows(size_t(m_Rows), needle.isEmpty() ? 1 : 0);
    // UTF-8 keeps a substring a substring, and a zero byte ends each row's text: no typed text
    // holds one, so no match spans two rows.
    const QByteArray folded = needle.toCaseFolded().toUtf8();
    if (folded.isEmpty() || m_Rows == 0 || folded.contains('\0'))
        return rows;
    if (m_FoldedStart.empty()) {
        m_FoldedStart.reserve(size_t(m_Rows) + 1);
        for (int i = 0; i < m_Rows; ++i) {
            m_FoldedStart.push_back(int(m_Folded.size()));
            m_Folded += rowText(i).toCaseFolded().toUtf8();
            m_Folded += '\0';
        }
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
        row = size_t(std::upper_bound(m_FoldedStart.begin() + qsizetype(row), m_FoldedStart.end(), at)
                     - m_FoldedStart.begin() - 1);
        rows[row] = 1;
        from = begin + m_FoldedStart[row + 1];
    }
    return rows;
}

QVariant ResourceListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_Rows)
        return QVariant();
    const int row = index.row();
    switch (role) {
    case Qt::DisplayRole:
        return rowText(row);
    case Qt::DecorationRole: {
        const quint32 t = m_Bundle->resource(row).type;
        return t == ResourceTexture ? m_TextureIcon : t == ResourceModel ? m_ModelIcon : m_OtherIcon;
    }
    case Qt::FontRole:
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
    return m_Bundle && row >= 0 && row < m_Rows && m_Document->isPending(row);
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
    const quint64 whole = bytes >> 10;
    const quint32 rest = quint32(bytes & 1023);
    // rest / 1024 has exactly 10 - (trailing zero bits of rest) decimal places.
    const int places = rest ? 10 - __builtin_ctz(rest) : 0;
    if (whole > 0) {
        const int wholeDigits = decimalDigits(quint32(std::min<quint64>(whole, 0xFFFFFFFFu)));
        if (wholeDigits >= 6) {
            // The exponent form (1.23457e+06), which sizes of 24 bits never reach: no bound.
            *digits = -1;
            return;
        }
        const int shown = std::min(places, 6 - wholeDigits);
        *digits = wholeDigits + shown;
        *point = shown > 0;
        return;
    }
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
    bool boundable = true;
    qreal fixed = estimate.width(m_Pattern);
    for (const QString &mark : marks) {
        boundable = boundable && m_Pattern.count(mark) == 1;
        fixed -= estimate.width(mark);
    }
    qreal digit = 0;
    for (char c = '0'; c <= '9'; ++c)
        digit = std::max(digit, estimate.width(QString(QLatin1Char(c))));
    const qreal point = estimate.width(QStringLiteral("."));
    const qreal typeWidth[] = {estimate.width(resourceTypeName(ResourceTexture)),
                               estimate.width(resourceTypeName(ResourceMaterial)),
                               estimate.width(resourceTypeName(ResourceModel)), estimate.width(resourceTypeName(0))};

    QString widest;
    qreal widestWidth = -1;
    for (int i = 0; i < m_Rows; ++i) {
        const ResourceInfo &r = m_Bundle->resource(i);
        if (boundable) {
            int sizeDigits = 0;
            bool sizePoint = false;
            sizeTextBound(quint64(r.headerSize) + r.bodySize, &sizeDigits, &sizePoint);
            const qreal type = r.type == ResourceTexture    ? typeWidth[0]
                               : r.type == ResourceMaterial ? typeWidth[1]
                               : r.type == ResourceModel    ? typeWidth[2]
                                                            : typeWidth[3];
            const qreal bound = fixed + digit * (std::max(4, decimalDigits(quint32(i))) + sizeDigits)
                                + (sizePoint ? point : 0) + type;
            // Many rows are exactly as wide as the bound says; a row no wider than the widest so
            // far (give or take the rounding of summed advances) changes nothing.
            if (sizeDigits >= 0 && bound <= widestWidth + 0.01)
                continue;
        }
        const QString text = rowText(i);
        const qreal width = estimate.width(text);
        if (width > widestWidth) {
            widestWidth = width;
            widest = text;
        }
    }
    return widest;
}
