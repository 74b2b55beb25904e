// tarvo-dev scan DIR: the scanner's snapshot of a folder, one photo per line in natural order
// (identifier, path, extension, size, modification time in ms), then the files that could not
// be taken and the folders that could not be listed.
#include "DevCommand.h"

#include "Scan/Scanner.h"

#include <QTextStream>

#include <cstdio>
#include <system_error>

namespace {

QString describe(const tarvo::Scanner::StatFailureKind& kind)
{
    using namespace tarvo::Scanner;
    if (const auto* e = std::get_if<StatError>(&kind))
        return QStringLiteral("stat failed: %1 (errno %2)")
            .arg(QString::fromStdString(std::generic_category().message(e->errnum)))
            .arg(e->errnum);
    if (const auto* n = std::get_if<NotRegular>(&kind))
        return QStringLiteral("not a regular file (type bits 0%1)").arg(n->rawMode, 0, 8);
    return QStringLiteral("name is not valid UTF-8");
}

int runScan(const QStringList& args)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (args.size() != 1) {
        err << "usage: tarvo-dev scan DIR\n";
        return 2;
    }
    const auto snapshot = tarvo::Scanner::scanFolderSnapshot(args.front());
    if (!snapshot) {
        err << snapshot.error().what() << '\n';
        return 1;
    }
    for (const tarvo::Asset& a : snapshot->assets)
        out << a.id << '\t' << a.url << '\t' << a.ext << '\t' << a.size << '\t'
            << QString::number(a.mtimeMs, 'f', 3) << '\n';
    for (const auto& f : snapshot->statFailures)
        out << "failed\t" << f.path << '\t' << describe(f.kind) << '\n';
    for (const auto& f : snapshot->unreadableFolders)
        out << "unreadable folder\t" << f.path << '\t'
            << QString::fromStdString(std::generic_category().message(f.errnum)) << '\n';
    out.flush();
    err << snapshot->assets.size() << " photos, " << snapshot->statFailures.size() << " failed, "
        << snapshot->unreadableFolders.size() << " folders not listed"
        << (snapshot->complete ? "" : " (incomplete)") << '\n';
    return 0;
}

} // namespace

TARVO_DEV_COMMAND("scan", "DIR", runScan);
