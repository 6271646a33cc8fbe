#pragma once
// Reading the application bundle's property list, Contents/Info.plist (XML form).
#include <QString>

#include <optional>

namespace tarv {

// The boolean value of key in the top-level dictionary of the property list at path; none when the
// file is missing or unreadable, the key is absent, or its value is not a boolean.
std::optional<bool> propertyListBool(const QString& path, const QString& key);

}  // namespace tarv
