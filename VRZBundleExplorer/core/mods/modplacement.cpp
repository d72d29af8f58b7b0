/*
 * Decides which resource of a bundle a mod's change applies to, by comparing content and not by
 * trusting the recorded index. placeChange tries the recorded index first, then searches the whole
 * bundle for the base and for the replacement, and last lets the recorded neighbours vote on a
 * position. These steps share one BundleContents, whose cache of identities keeps the repeated
 * searches from unpacking a resource again. A false return means that reading failed, while a
 * change that fits nowhere is a successful result with status Missing.
 */
#include "mods/modplacement.h"

#include "container/bundlefile.h"

#include <algorithm>
#include <cstdlib>

namespace vrz {

// The switch has no default, so a compiler can warn when a new status lacks a name; a value
// outside the enum gives a null string.
QString changeStatusName(ChangeStatus status)
{
    switch (status) {
    case ChangeStatus::Ok:
        return QStringLiteral("ok");
    case ChangeStatus::Moved:
        return QStringLiteral("moved");
    case ChangeStatus::BaseChanged:
        return QStringLiteral("base changed");
    case ChangeStatus::Missing:
        return QStringLiteral("missing");
    case ChangeStatus::AlreadyApplied:
        return QStringLiteral("already applied");
    case ChangeStatus::Conflict:
        return QStringLiteral("conflict");
    }
    return QString();
}

BundleContents::BundleContents(const BundleFile &bundle)
    : m_Bundle(bundle)
{
}

// Only successes are cached, so an index that failed is tried again on the next call.
bool BundleContents::idOf(int index, ContentId *out, QString *error)
{
    const auto known = m_Ids.find(index);
    if (known != m_Ids.end()) {
        *out = known->second;
        return true;
    }
    if (!contentIdentity(m_Bundle, index, out, nullptr, error))
        return false;
    m_Ids[index] = *out;
    return true;
}

bool BundleContents::holds(int index, const ContentRecord &c, bool *result, QString *error)
{
    *result = false;
    // A mismatch in type or sizes is an answer, not an error: result stays false and nothing is
    // unpacked.
    if (!c.mayBe(m_Bundle, index))
        return true;
    ContentId id;
    if (!idOf(index, &id, error))
        return false;
    *result = c.sameAs(id);
    return true;
}

bool BundleContents::find(const ContentRecord &c, std::vector<int> *out, QString *error)
{
    out->clear();
    for (int i = 0; i < m_Bundle.resourceCount(); ++i) {
        bool same = false;
        // A read error ends the search and leaves out with only the matches found so far, so
        // callers must check the return value.
        if (!holds(i, c, &same, error))
            return false;
        if (same)
            out->push_back(i);
    }
    return true;
}

namespace {

// How many of the change's neighbours stand around position p.
bool neighboursAround(BundleContents &contents, const ModChange &change, int p, int *count, QString *error)
{
    *count = 0;
    const int before = int(change.before.size());
    // The nearest neighbour is last in before: with two of them and p = 10, k = 0 is checked at 8
    // and k = 1 at 9.
    for (int k = 0; k < before; ++k) {
        bool same = false;
        if (!contents.holds(p - (before - k), change.before[size_t(k)], &same, error))
            return false;
        *count += same;
    }
    for (int k = 0; k < int(change.after.size()); ++k) {
        bool same = false;
        if (!contents.holds(p + 1 + k, change.after[size_t(k)], &same, error))
            return false;
        *count += same;
    }
    return true;
}

// Of several places, the one with most neighbours in place, then the nearest to where the mod
// was made.
bool bestOf(BundleContents &contents, const ModChange &change, const std::vector<int> &places, int *best,
            QString *error)
{
    // Starting below zero lets the first place win even with no neighbours around it. On a full
    // tie the earlier place in the list stays.
    int bestCount = -1;
    for (const int p : places) {
        int count = 0;
        if (!neighboursAround(contents, change, p, &count, error))
            return false;
        if (count > bestCount
            || (count == bestCount && std::abs(qint64(p) - change.index) < std::abs(qint64(*best) - change.index))) {
            bestCount = count;
            *best = p;
        }
    }
    return true;
}

} // namespace

bool placeChange(BundleContents &contents, const ModChange &change, ChangePlace *out, QString *error)
{
    const BundleFile &bundle = contents.bundle();
    bool same = false;
    // The base is tested before the replacement, so a change whose two records match the same
    // content counts as Ok.
    if (!contents.holds(change.index, change.base, &same, error))
        return false;
    if (same) {
        *out = {ChangeStatus::Ok, change.index};
        return true;
    }
    if (!contents.holds(change.index, change.replacement, &same, error))
        return false;
    if (same) {
        *out = {ChangeStatus::AlreadyApplied, change.index};
        return true;
    }
    // The base elsewhere is a move; the new content elsewhere, the mod already there.
    for (const auto &[wanted, status] : {std::pair<const ContentRecord *, ChangeStatus>{&change.base, ChangeStatus::Moved},
                                         {&change.replacement, ChangeStatus::AlreadyApplied}}) {
        // The base is searched first, so when both contents are found elsewhere the result is
        // Moved.
        std::vector<int> places;
        if (!contents.find(*wanted, &places, error))
            return false;
        if (places.empty())
            continue;
        int best = places.front();
        if (!bestOf(contents, change, places, &best, error))
            return false;
        *out = {status, best};
        return true;
    }

    // Neither is anywhere: where do the neighbours say the resource stands now? Each neighbour
    // found votes for the place at its distance from the change.
    std::map<int, int> votes;
    const int before = int(change.before.size());
    std::vector<int> found;
    for (int k = 0; k < before; ++k) {
        if (!contents.find(change.before[size_t(k)], &found, error))
            return false;
        // A neighbour found several times votes once for each copy. With two before, k = 0 found
        // at 10 and k = 1 found at 11 both vote for 12, as does the first of after found at 13.
        for (const int j : found)
            ++votes[j + (before - k)];
    }
    for (int k = 0; k < int(change.after.size()); ++k) {
        if (!contents.find(change.after[size_t(k)], &found, error))
            return false;
        for (const int j : found)
            ++votes[j - 1 - k];
    }
    int best = -1;
    int bestVotes = 0;
    for (const auto &[p, n] : votes) {
        // Votes can point outside the bundle, even below zero, so the index is checked before the
        // entry is read.
        if (!bundle.hasResource(p) || bundle.resource(p).type != change.type || !bundle.entryProblem(p).isEmpty())
            continue;
        // Each stored count is at least 1, so the first eligible position wins on votes and best
        // is never compared while still -1. Equal votes go to the position nearer the recorded
        // index, then to the lower one.
        if (n > bestVotes || (n == bestVotes && std::abs(qint64(p) - change.index) < std::abs(qint64(best) - change.index))) {
            best = p;
            bestVotes = n;
        }
    }
    *out = best >= 0 ? ChangePlace{ChangeStatus::BaseChanged, best} : ChangePlace{ChangeStatus::Missing, -1};
    return true;
}

} // namespace vrz
