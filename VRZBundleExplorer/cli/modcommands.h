#ifndef VRZ_CLI_MODCOMMANDS_H
#define VRZ_CLI_MODCOMMANDS_H

struct Arguments;
class Reporter;

// vrzbundle mod create, info, apply, list, remove and reapply: rows of the command table.
int modCreateCommand(const Arguments &a, Reporter &report);
int modInfoCommand(const Arguments &a, Reporter &report);
int modApplyCommand(const Arguments &a, Reporter &report);
int modListCommand(const Arguments &a, Reporter &report);
int modRemoveCommand(const Arguments &a, Reporter &report);
int modReapplyCommand(const Arguments &a, Reporter &report);

#endif
