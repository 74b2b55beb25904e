#pragma once
// What counts as a photo, what counts as a RAW file, and which output folders a scan never enters.

#include <QByteArrayView>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace tarvo::Scanner {

// Entries are lower case with their leading full stop. The RAW list comes first in the combined one.
const QStringList& rawExtensionsOrdered();
const QStringList& nonRawExtensionsOrdered();
const QStringList& supportedExtensionsOrdered();
const QSet<QString>& rawExtensions();
const QSet<QString>& nonRawExtensions();
const QSet<QString>& supportedExtensions();

// Lower-case names of the folders the export writes into a shoot.
const QSet<QString>& skipDirs();

// The supported extension of a file name as matched, lower-cased with its full stop (".cr3" for
// IMG_0001.CR3); empty when the name has no extension, ends in a full stop or is not a photo.
QString supportedExtension(QStringView fileName);
QString supportedExtension(QByteArrayView fileName);

// True when a folder of this name is not entered (any letter case).
bool isSkipDir(QStringView folderName);
bool isSkipDir(QByteArrayView folderName);

} // namespace tarvo::Scanner
