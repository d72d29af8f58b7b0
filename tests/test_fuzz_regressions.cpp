// Replays every fuzz seed and every saved crashing input through the fuzz targets' own code, so an
// input that once broke a reader keeps being tried by the ordinary test run (and by the sanitizer
// build, where a read past a buffer fails the run rather than passing unnoticed).
#include "bytes.h"
#include "fuzzbodies.h"

#include <QDir>
#include <QFile>
#include <QtTest>

namespace {

const char *const kTargets[] = {"bundle", "dds", "rebuild", "model", "modpackage"};

fuzzbodies::Outcome runTarget(const QString &target, const QByteArray &input)
{
    const auto *data = reinterpret_cast<const uint8_t *>(input.constData());
    const size_t size = size_t(input.size());
    if (target == QLatin1String("bundle"))
        return fuzzbodies::runBundle(data, size);
    if (target == QLatin1String("dds"))
        return fuzzbodies::runDds(data, size);
    if (target == QLatin1String("model"))
        return fuzzbodies::runModel(data, size);
    if (target == QLatin1String("modpackage"))
        return fuzzbodies::runModPackage(data, size);
    return fuzzbodies::runRebuild(data, size);
}

QStringList filesIn(const QString &folder)
{
    QStringList paths;
    const QDir dir(QStringLiteral(VRZ_FUZZ_DIR "/") + folder);
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name))
        paths << dir.filePath(name);
    return paths;
}

} // namespace

class TestFuzzRegressions : public QObject
{
    Q_OBJECT
private slots:
    void replay_data();
    void replay();
    void seedsReachEveryReader();
};

void TestFuzzRegressions::replay_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("seed");
    for (const char *target : kTargets) {
        for (const char *kind : {"corpus", "regressions"}) {
            const QString folder = QLatin1String(kind) + QLatin1Char('/') + QLatin1String(target);
            const QStringList paths = filesIn(folder);
            if (qstrcmp(kind, "corpus") == 0)
                QVERIFY2(!paths.isEmpty(), qPrintable(folder + QStringLiteral(" has no seeds")));
            for (const QString &path : paths)
                QTest::newRow(qPrintable(folder + QLatin1Char('/') + QFileInfo(path).fileName()))
                    << QString::fromLatin1(target) << path << (qstrcmp(kind, "corpus") == 0);
        }
    }
}

void TestFuzzRegressions::replay()
{
    QFETCH(QString, target);
    QFETCH(QString, path);
    QFETCH(bool, seed);
    const QByteArray input = fixtures::readAll(path);
    const fuzzbodies::Outcome outcome = runTarget(target, input);
    // Seeds are valid inputs: each must get through its reader, or it seeds nothing deep.
    if (seed)
        QVERIFY(outcome.opened);
}

void TestFuzzRegressions::seedsReachEveryReader()
{
    fuzzbodies::Outcome total;
    for (const QString &path : filesIn(QStringLiteral("corpus/bundle"))) {
        const QByteArray input = fixtures::readAll(path);
        const fuzzbodies::Outcome o =
            fuzzbodies::runBundle(reinterpret_cast<const uint8_t *>(input.constData()), size_t(input.size()));
        total.described += o.described;
        total.rawDumps += o.rawDumps;
        total.textures += o.textures;
        total.previews += o.previews;
        total.models += o.models;
    }
    QVERIFY(total.rawDumps > 0);
    QCOMPARE(total.rawDumps, total.described);
    QVERIFY(total.previews > 0);
    QCOMPARE(total.previews, total.textures);
    QVERIFY(total.models > 0);

    // Every DDS seed is one the texture import decodes, so the fuzzer starts inside its reader.
    for (const QString &path : filesIn(QStringLiteral("corpus/dds"))) {
        const QByteArray input = fixtures::readAll(path);
        QVERIFY2(fuzzbodies::runDds(reinterpret_cast<const uint8_t *>(input.constData()), size_t(input.size())).imported,
                 qPrintable(path));
    }
    // And every model seed is made into parts, so the fuzzer starts past the readers.
    for (const QString &path : filesIn(QStringLiteral("corpus/model"))) {
        const QByteArray input = fixtures::readAll(path);
        QVERIFY2(fuzzbodies::runModel(reinterpret_cast<const uint8_t *>(input.constData()), size_t(input.size())).models,
                 qPrintable(path));
    }
}

QTEST_GUILESS_MAIN(TestFuzzRegressions)
#include "test_fuzz_regressions.moc"
