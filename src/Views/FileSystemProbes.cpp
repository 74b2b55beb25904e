#include "Views/FileSystemProbes.h"

#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace tarvo::FileSystemProbes {

QThreadPool& pool()
{
    static QThreadPool* probes = [] {
        auto* created = new QThreadPool; // lives for the whole process
        created->setMaxThreadCount(4);
        created->setObjectName(QStringLiteral("com.quaro.tarvo.file-probes"));
        return created;
    }();
    return *probes;
}

QFuture<bool> itemExists(QString path)
{
    return QtConcurrent::run(&pool(),
                             [path = std::move(path)] { return !path.isEmpty() && QFileInfo::exists(path); });
}

} // namespace tarvo::FileSystemProbes
