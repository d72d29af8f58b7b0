#ifndef VRZ_CLI_IMPORTCOMMANDS_H
#define VRZ_CLI_IMPORTCOMMANDS_H

#include "commands.h"

#include <QString>
#include <QStringList>

class QTextStream;

// vrzbundle import and replace: pictures made into replacement textures, and a bundle rebuilt with
// them. They take options of their own (--resize), so runCli hands them the whole command line.
bool isImportCommand(const QString &command);
int runImportCommand(const QStringList &args, QTextStream &out, QTextStream &err, const CliOptions &options);

#endif
