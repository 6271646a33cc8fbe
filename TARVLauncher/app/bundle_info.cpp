/*
 * Looks up one boolean in an XML property list by streaming through it and counting element depth,
 * so that entries of nested dictionaries are not taken for top-level ones.
 */
#include "bundle_info.h"

#include <QFile>
#include <QXmlStreamReader>

namespace tarv {

std::optional<bool> propertyListBool(const QString& path, const QString& key) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QXmlStreamReader xml(&file);
    // Only the top-level dictionary counts: depth 1 is <plist>, 2 is its <dict>, 3 its entries.
    int depth = 0;
    bool keyMatched = false;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (depth != 3) continue;
            const auto name = xml.name();
            // In a property list the value directly follows its key, so the next element at this
            // depth decides the result.
            if (keyMatched) {
                if (name == QLatin1String("true")) return true;
                if (name == QLatin1String("false")) return false;
                return std::nullopt;
            }
            if (name == QLatin1String("key")) {
                keyMatched = xml.readElementText() == key;
                --depth;  // readElementText consumed the end element
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    // Malformed XML also ends the loop and arrives here.
    return std::nullopt;
}

}  // namespace tarv
