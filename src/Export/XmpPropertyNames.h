#pragma once
// A packet's property names by what they name rather than how they are spelled. Each prefix stands
// for the namespace the text itself binds it to, so an older toolkit's "xapMM:DerivedFrom" and
// today's "xmpMM:DerivedFrom" are one property: a reader goes by the namespace, and the toolkit
// writes a standard namespace under its standard prefix whatever the file said. Like the property
// token scan this reads the text, not an XML tree, and never fails.

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringView>

#include <map>

namespace tarvo {

class XmpPropertyNames final {
public:
    explicit XmpPropertyNames(QStringView text);

    // What one of our own tokens ("xmp:Rating", "xmpDM:pick") names, whatever a packet binds its
    // prefix to: the prefixes of the envelope, RDF, XML, XMP Basic, XMP Dynamic Media and our own
    // namespace stand for those; any other is compared as it is spelled.
    static QString ownKey(QStringView token);

    // Every property the text mentions (structure left out), keyed by the namespace the text binds
    // its prefix to and its name, each with the tokens it is written as ("xmp:" for any prefix
    // bound to XMP Basic). A prefix the text does not bind is read as `ownKey` reads it; one it
    // binds to several namespaces is compared as it is spelled.
    const std::map<QString, QSet<QString>>& properties() const { return properties_; }

private:
    QString keyOf(QStringView prefix, QStringView name) const;

    QHash<QString, QString> namespaces_; // prefix -> the one namespace the text binds it to
    QSet<QString> ambiguous_;            // prefixes bound to more than one namespace
    std::map<QString, QSet<QString>> properties_;
};

} // namespace tarvo
