// tarvo-dev corpus DIR [--count N] [--size WxH] [--preview-bytes B]: writes a benchmark corpus of
// DNG-style files into DIR (created when missing): full-size JPEG previews of about B bytes
// (default 3,000,000) at WxH (default 6000x4000) beside a small CFA image, N files (default 200)
// named DSC_0000.dng onwards. Refuses when the disk under DIR has too little room.
#include "DevCommand.h"

#include "RAW/DngShoot.h"

#include <QDir>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTextStream>

namespace {

using namespace tarvo;

int runCorpus(const QStringList& args)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    QString folder;
    test::DngShootSpec spec;
    bool understood = true;
    for (qsizetype i = 0; i < args.size() && understood; ++i) {
        bool ok = true;
        if (args[i] == u"--count" && i + 1 < args.size()) {
            spec.count = args[++i].toInt(&ok);
            ok = ok && spec.count > 0;
        } else if (args[i] == u"--preview-bytes" && i + 1 < args.size()) {
            spec.previewBytes = args[++i].toLongLong(&ok);
            ok = ok && spec.previewBytes > 0;
        } else if (args[i] == u"--size" && i + 1 < args.size()) {
            const QRegularExpressionMatch size =
                QRegularExpression(QStringLiteral("^([1-9][0-9]{0,4})x([1-9][0-9]{0,4})$")).match(args[++i]);
            ok = size.hasMatch();
            if (ok)
                spec.size = QSize(size.captured(1).toInt(), size.captured(2).toInt());
        } else if (folder.isEmpty() && !args[i].startsWith(u"--")) {
            folder = args[i];
        } else {
            ok = false;
        }
        understood = ok;
    }
    if (!understood || folder.isEmpty()) {
        err << "usage: tarvo-dev corpus DIR [--count N] [--size WxH] [--preview-bytes B]\n";
        return 2;
    }
    if (!QDir().mkpath(folder)) {
        err << "corpus: cannot create " << folder << '\n';
        return 1;
    }
    // Room for the files and as much again, so the derivatives of an indexing run fit as well.
    const qint64 needed = qint64(spec.count) * test::dngShootFileBytes(spec) * 2;
    const qint64 available = QStorageInfo(folder).bytesAvailable();
    if (available >= 0 && available < needed) {
        err << "corpus: not enough free disk under " << folder << " (" << (needed >> 20) << " MB needed, "
            << (available >> 20) << " MB free)\n";
        return 1;
    }
    const auto written = test::writeDngShoot(folder, spec);
    if (!written) {
        err << "corpus: " << written.error() << '\n';
        return 1;
    }
    qint64 bytes = 0;
    for (const QString& path : *written)
        bytes += QFileInfo(path).size();
    out << "wrote " << written->size() << " files (" << (bytes >> 20) << " MB) to "
        << QDir(folder).absolutePath() << '\n';
    return 0;
}

} // namespace

TARVO_DEV_COMMAND("corpus", "DIR [--count N] [--size WxH] [--preview-bytes B]", runCorpus);
