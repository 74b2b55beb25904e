#pragma once
// The texts of the errors that opening a folder can end with, localised.

#include <QString>

#include <cstdint>

namespace tarvo::OpenErrorCopy {

// `name` is the folder's last path component.
QString unreadableFolder(const QString& name);
QString movedPhotos(std::int64_t count);
QString folderChangedDuringVerification();
QString identityConflict(const QString& name);
QString savedRatingsUnavailable(const QString& name);
// Photos of the folder `name` that are not shown because their file names are not valid UTF-8
// (from an old card or share): no path of the application can name them to open them.
QString filesLeftOut(std::int64_t count, const QString& name);
// A recent folder whose drive has not answered whether it is there.
QString folderNotAnswering(const QString& name);

// Why a decision key did nothing while the folder's photos cannot take decisions: the same cause
// as the banner's, short enough for the feedback badge.
QString decisionsWaitForRelinkOffer();
QString decisionsWaitForVerification();
QString decisionsPausedByIdentityConflict(const QString& name);
QString decisionsPausedWithoutSavedRatings(const QString& name);

} // namespace tarvo::OpenErrorCopy
