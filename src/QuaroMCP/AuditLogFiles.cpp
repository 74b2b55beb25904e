// The checks shared by the audit log's storage and its export guard.

#include "QuaroMCP/AuditLogFiles.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace quaro::AuditLogFiles {

namespace fs = PrivateFileSystem;

Result<void> validateAndTighten(int fd)
{
    auto status = fs::statOf(fd);
    if (!status || !fs::isPrivateRegularFile(*status))
        return fail(Error::unsafeStorage);
    if (fs::permissionBits(*status) == 0600)
        return {};
    if (!fs::setPermissions(fd, 0600))
        return fail(Error::unsafeStorage);
    // A file system can accept a mode change without keeping it, so the mode is read back and
    // anything but 0600 is refused.
    auto after = fs::statOf(fd);
    if (!after || fs::permissionBits(*after) != 0600)
        return fail(Error::unsafeStorage);
    return {};
}

std::string foldCase(std::string_view text)
{
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Full folding can change the length: "Straße" and "STRASSE" both become "strasse". Compare a
    // folded name only with another folded one.
    unicode.foldCase(U_FOLD_CASE_DEFAULT);
    std::string folded;
    unicode.toUTF8String(folded);
    return folded;
}

} // namespace quaro::AuditLogFiles
