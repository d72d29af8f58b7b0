#ifndef VRZ_CLI_IMPORTCOMMANDS_H
#define VRZ_CLI_IMPORTCOMMANDS_H

struct Arguments;
class Reporter;

// vrzbundle import and replace: pictures made into replacement textures, and a bundle rebuilt with
// them. Rows of the command table, like every other command.
int importCommand(const Arguments &a, Reporter &report);
int replaceCommand(const Arguments &a, Reporter &report);

#endif
