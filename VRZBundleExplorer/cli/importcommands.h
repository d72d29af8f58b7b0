#ifndef VRZ_CLI_IMPORTCOMMANDS_H
#define VRZ_CLI_IMPORTCOMMANDS_H

#include <QByteArray>
#include <QStringList>

#include <vector>

struct Arguments;
class Reporter;

namespace vrz {
class BundleFile;
}

// vrzbundle import and replace: pictures made into replacement textures, and a bundle rebuilt with
// them. Rows of the command table, like every other command.
int importCommand(const Arguments &a, Reporter &report);
int replaceCommand(const Arguments &a, Reporter &report);

// The new unpacked parts of one resource, as replace makes them from a file.
struct NewParts
{
    int index = 0;
    QByteArray header;
    QByteArray body;
};
// INDEX=FILE texts (pictures or DDS files for textures, model files for models) made into new parts
// with replace's checks, in index order; false with the first refusal, its resource named.
bool newPartsFromFiles(const vrz::BundleFile &bundle, const QStringList &items, bool resize, Reporter &lines,
                       std::vector<NewParts> *out, QString *error);

#endif
