#ifndef VRZ_TEST_GLTFCHECK_H
#define VRZ_TEST_GLTFCHECK_H

// The Khronos glTF validator over the glb files a test wrote (node and the npm package that the
// gltf_validator_install test puts into the build folder), and assimp reading them.

#include <QString>
#include <QStringList>

namespace fixtures {

struct GltfCheck
{
    bool ran = false; // false: node or the validator is not installed; why says which
    bool clean = false; // no file has an error or a warning
    QString why;        // the validator's report, or why it did not run
};
GltfCheck validateGltf(const QStringList &files);

// For a test: fails unless every file is clean. When the validator cannot run, fails under CI=true
// and otherwise only says so. False when it did not run.
bool requireValidGltf(const QStringList &files);

} // namespace fixtures

#endif
