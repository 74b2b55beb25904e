#pragma once
// The program's own temporary files beside what it writes: a sidecar or a copy first lands whole
// under a hidden temporary name in its folder and only then takes its final name. A temporary
// name is short whatever the final name, so that a final name the folder allows never fails for
// its temporary's sake, and of one pattern, so that the next export or copy into a folder can
// remove what a run that was killed left there.

#include <QString>

namespace tarvo::ExportTemporaries {

// A fresh temporary name in `folder`, held as this process's own while the object lives: a
// clean-up in the meantime leaves it alone. The file itself is the holder's to create, rename
// or remove.
class Temporary final {
public:
    explicit Temporary(const QString& folder);
    ~Temporary();
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    // The folder, "/", and the name: ".tarvo-", 13 letters and digits, ".tmp".
    const QString& path() const { return path_; }

private:
    QString name_;
    QString path_;
};

// Whether `name` is one of the program's own temporary names, or one that earlier versions gave
// (".NAME.xmp.tarvo-…" for a sidecar, ".NAME.partial-…" for a copy).
bool isOwnName(const QString& name);

// Removes the stale temporary files directly in `folder`: regular files whose names are the
// program's own and that no Temporary of this process holds. A link, a folder or any other name
// stays, and nothing is followed through a link. Answers how many were removed; a folder that
// cannot be read removes nothing.
int removeStale(const QString& folder);

} // namespace tarvo::ExportTemporaries
