// Texts of the system shown in widgets: a carriage return (alone or before a line feed) is a
// line break, as the original controls show it.
#pragma once

#include <QString>
#include <string>

namespace ruv::window {

inline QString DisplayText(QString text) {
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

inline QString DisplayText(const std::string& text) {
  return DisplayText(QString::fromStdString(text));
}

}  // namespace ruv::window
