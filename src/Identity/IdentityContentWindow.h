#pragma once
// Linux keeps no file generation identifier, so our revision locator is one of our own: the
// file's size and modification time, then the SHA-256 of its first and of its last 64 KiB (one
// hash of the whole file below 128 KiB; none for an empty file). The payload is frozen and
// versioned through its provider class name, "linux.content-window.v1":
//   size (8 bytes LE) | mtime seconds (8 bytes LE) | mtime nanoseconds (4 bytes LE) | hashes
// It carries across a rename or a move on one volume; an edit that keeps size and modification
// time and touches neither window reads as unchanged.

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>

namespace tarvo {

namespace IdentityContentWindow {

inline constexpr char providerClass[] = "linux.content-window.v1";
inline constexpr std::int64_t windowBytes = 64 * 1024;

struct Generation {
    std::int64_t size = 0;
    std::int64_t mtimeSeconds = 0;
    std::uint32_t mtimeNanoseconds = 0;
    QByteArray hashes; // 0, 32 or 64 bytes, as the size requires

    bool operator==(const Generation&) const = default;
};

// The hashes of the open file `fd` of `size` bytes, or the errno of a failed or short read.
std::expected<QByteArray, int> hashWindows(int fd, std::int64_t size);
QByteArray encode(const Generation& generation);
// The payload read back; the text says what is wrong with a payload that is not one.
std::expected<Generation, QString> decode(const QByteArray& payload);

} // namespace IdentityContentWindow

// Window hashes of files already read, so an unchanged rescan reads no content. An entry is
// reused only while device, inode, size, modification and change times (to the nanosecond) are
// all unchanged: any write or attribute change moves the change time. And only for the path it
// was read at: FAT, exFAT and NTFS drivers number the files afresh at each mount, so a card put
// back through the same reader gives one photo the device and inode number another photo had,
// and camera files written in the same second often share size and (coarse) times too. Shared by
// every provider of the process; safe from any thread.
class IdentityContentHashCache final {
public:
    struct Key {
        std::uint64_t dev = 0;
        std::uint64_t ino = 0;
        std::int64_t size = 0;
        std::int64_t mtimeSeconds = 0;
        std::uint32_t mtimeNanoseconds = 0;
        std::int64_t ctimeSeconds = 0;
        std::uint32_t ctimeNanoseconds = 0;
        QByteArray path; // the file's path as the capture read it
        bool operator==(const Key&) const = default;
    };

    explicit IdentityContentHashCache(qsizetype capacity = 200'000) : capacity_(capacity) {}

    std::optional<QByteArray> find(const Key& key) const;
    void store(const Key& key, const QByteArray& hashes);
    void clear();

    static IdentityContentHashCache& shared();

private:
    struct FileID {
        std::uint64_t dev = 0;
        std::uint64_t ino = 0;
        bool operator==(const FileID&) const = default;
    };
    friend size_t qHash(const FileID& id, size_t seed) noexcept { return qHashMulti(seed, id.dev, id.ino); }
    struct Entry {
        Key key;
        QByteArray hashes;
    };

    mutable std::mutex lock_;
    QHash<FileID, Entry> entries_;
    qsizetype capacity_;
};

} // namespace tarvo
