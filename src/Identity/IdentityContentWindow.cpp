/*
 * Turns the two ends of an open file into SHA-256 hashes, packs them behind a fixed header, and
 * reads such a payload back under strict length checks. The number of hashes follows from the file
 * size alone, so hashWindows and hashBytesFor have to agree on the same boundary, or decode would
 * reject what encode wrote. The cache in the second half holds one slot per device and inode
 * behind a mutex, and a lookup succeeds only when the whole key matches.
 */
#include "Identity/IdentityContentWindow.h"

#include "Platform/CryptoLibrary.h"

#include <openssl/sha.h>

#include <cerrno>
#include <unistd.h>
#include <vector>

namespace tarvo {

namespace IdentityContentWindow {

namespace {

// Size, seconds and nanoseconds make 20 bytes, so a well-formed payload is 20, 52 or 84 bytes
// long.
constexpr qsizetype headerBytes = 8 + 8 + 4;

// Shifting the value instead of copying its memory keeps the payload the same on any host byte
// order: 0x0102 written with two bytes gives 02 01.
void appendLE(QByteArray& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The caller must have checked that offset + bytes lies within the array. The cast through
// unsigned char stops a byte of 0x80 or more from sign-extending into the higher bytes.
std::uint64_t readLE(const QByteArray& in, qsizetype offset, int bytes)
{
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[offset + i])) << (8 * i);
    return value;
}

// A size of 131071 needs 32 bytes and 131072 needs 64. A negative size would be given 32, so
// decode rejects those before it asks.
qsizetype hashBytesFor(std::int64_t size)
{
    if (size == 0)
        return 0;
    return size < 2 * windowBytes ? SHA256_DIGEST_LENGTH : 2 * SHA256_DIGEST_LENGTH;
}

// Reads exactly `length` bytes at `offset` into `buffer`; the errno of a failure, EIO when the
// file ended early (it shrank under us).
int readExactly(int fd, char* buffer, std::int64_t length, std::int64_t offset)
{
    std::int64_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, buffer + done, static_cast<size_t>(length - done), offset + done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (got == 0)
            return EIO;
        // pread may deliver less than requested, so the next round continues behind the bytes
        // already read.
        done += got;
    }
    return 0;
}

bool appendHash(QByteArray& out, int fd, std::int64_t length, std::int64_t offset, std::vector<char>& buffer,
                int& error)
{
    // Both windows use the caller's buffer, which never grows to 128 KiB or more.
    buffer.resize(static_cast<std::size_t>(length));
    if ((error = readExactly(fd, buffer.data(), length, offset)) != 0)
        return false;
    CryptoLibrary::prepare();
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(buffer.data()), static_cast<size_t>(length), digest);
    out.append(reinterpret_cast<const char*>(digest), SHA256_DIGEST_LENGTH);
    return true;
}

} // namespace

std::expected<QByteArray, int> hashWindows(int fd, std::int64_t size)
{
    QByteArray hashes;
    if (size <= 0)
        return hashes;
    std::vector<char> buffer;
    int error = 0;
    if (size < 2 * windowBytes) {
        if (!appendHash(hashes, fd, size, 0, buffer, error))
            return std::unexpected(error);
        return hashes;
    }
    // At exactly 131072 bytes the second window starts at 65536, where the first ends. At 200000
    // it starts at 134464, and the bytes between the windows are not hashed.
    if (!appendHash(hashes, fd, windowBytes, 0, buffer, error) ||
        !appendHash(hashes, fd, windowBytes, size - windowBytes, buffer, error))
        return std::unexpected(error);
    return hashes;
}

QByteArray encode(const Generation& generation)
{
    QByteArray out;
    out.reserve(headerBytes + generation.hashes.size());
    appendLE(out, static_cast<std::uint64_t>(generation.size), 8);
    appendLE(out, static_cast<std::uint64_t>(generation.mtimeSeconds), 8);
    appendLE(out, generation.mtimeNanoseconds, 4);
    out.append(generation.hashes);
    return out;
}

std::expected<Generation, QString> decode(const QByteArray& payload)
{
    if (payload.size() < headerBytes)
        return std::unexpected(
            QStringLiteral("payload of %1 bytes is shorter than its header").arg(payload.size()));
    Generation generation;
    generation.size = static_cast<std::int64_t>(readLE(payload, 0, 8));
    generation.mtimeSeconds = static_cast<std::int64_t>(readLE(payload, 8, 8));
    generation.mtimeNanoseconds = static_cast<std::uint32_t>(readLE(payload, 16, 4));
    if (generation.size < 0 || generation.mtimeNanoseconds >= 1'000'000'000u)
        return std::unexpected(QStringLiteral("payload header out of range"));
    // The expected length depends on the decoded size, so this check has to follow the range check
    // above.
    const qsizetype expected = headerBytes + hashBytesFor(generation.size);
    if (payload.size() != expected)
        return std::unexpected(QStringLiteral("payload of %1 bytes, expected %2 for a file of %3 bytes")
                                   .arg(payload.size())
                                   .arg(expected)
                                   .arg(generation.size));
    generation.hashes = payload.mid(headerBytes);
    return generation;
}

} // namespace IdentityContentWindow

std::optional<QByteArray> IdentityContentHashCache::find(const Key& key) const
{
    std::lock_guard guard(lock_);
    // The slot is found by device and inode alone. An entry whose full key differs counts as a
    // miss and stays until a store replaces it.
    const auto found = entries_.constFind(FileID{key.dev, key.ino});
    if (found == entries_.cend() || !(found->key == key))
        return std::nullopt;
    return found->hashes;
}

void IdentityContentHashCache::store(const Key& key, const QByteArray& hashes)
{
    std::lock_guard guard(lock_);
    // A bound, not an eviction policy: a process that saw more files than this starts over.
    if (entries_.size() >= capacity_ && !entries_.contains(FileID{key.dev, key.ino}))
        entries_.clear();
    // Replaces an older state of the same file, so a file that keeps changing still takes one
    // slot.
    entries_.insert(FileID{key.dev, key.ino}, Entry{key, hashes});
}

void IdentityContentHashCache::clear()
{
    std::lock_guard guard(lock_);
    entries_.clear();
}

IdentityContentHashCache& IdentityContentHashCache::shared()
{
    static IdentityContentHashCache cache;
    return cache;
}

} // namespace tarvo
