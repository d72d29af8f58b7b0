/*
 * Runs a validator script under node and turns the outcome into a test result. validateGltf keeps
 * "could not run" apart from "ran and complained", and requireValidGltf decides which of these
 * fails the running test.
 */
#include "gltfcheck.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

namespace fixtures {

GltfCheck validateGltf(const QStringList &files)
{
    GltfCheck check;
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    const QString modules = QStringLiteral(VRZ_GLTF_VALIDATOR_DIR);
    if (node.isEmpty()) {
        check.why = QStringLiteral("node is not installed");
        return check;
    }
    if (!QFileInfo::exists(modules + QStringLiteral("/node_modules/gltf-validator/package.json"))) {
        check.why = QStringLiteral("the glTF validator is not installed in %1 (the gltf_validator_install test "
                                   "puts it there)")
                        .arg(modules);
        return check;
    }
    QProcess process;
    // readAll below reads standard output, so merging puts the script's error output into the
    // report too.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(node, QStringList{QStringLiteral(VRZ_GLTF_VALIDATOR_SCRIPT), modules} + files);
    // No time limit. False also covers a node that could not be started, which errorString then
    // explains.
    if (!process.waitForFinished(-1)) {
        check.why = QStringLiteral("the validator did not finish: ") + process.errorString();
        return check;
    }
    check.ran = true;
    check.why = QString::fromUtf8(process.readAll());
    // The exit code means something only after a normal exit, so a crash has to be ruled out
    // first.
    check.clean = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return check;
}

bool requireValidGltf(const QStringList &files)
{
    const GltfCheck check = validateGltf(files);
    if (!check.ran) {
        // Only the exact value "true" counts; CI=1 gives just the warning.
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            QTest::qFail(qPrintable(QStringLiteral("glTF validator: ") + check.why), __FILE__, __LINE__);
        else
            qWarning("glTF validator not run: %s", qPrintable(check.why));
        return false;
    }
    // qFail records the failure but does not leave the test function, so true is returned here
    // even for files with complaints.
    if (!check.clean)
        QTest::qFail(qPrintable(QStringLiteral("glTF validator:\n") + check.why), __FILE__, __LINE__);
    return true;
}

} // namespace fixtures
