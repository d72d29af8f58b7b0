#ifndef VRZ_CLI_DIFFCOMMAND_H
#define VRZ_CLI_DIFFCOMMAND_H

struct Arguments;
class Reporter;

// vrzbundle diff: what changed between two bundles or two folders of bundles. Exits 0 when the
// contents are the same, 1 when they differ, 2 on trouble, as diff does.
int diffCommand(const Arguments &a, Reporter &report);

#endif
