// An ordered list of UTF-8 text lines, with name=value access for property lists.
#pragma once

#include <string>
#include <vector>

namespace ruv {

class TStringList {
 public:
  TStringList() = default;
  TStringList(std::initializer_list<std::string> lines) : lines_(lines) {}

  void Add(std::string line) { lines_.push_back(std::move(line)); }
  void Clear() { lines_.clear(); }
  int Count() const { return static_cast<int>(lines_.size()); }
  bool Empty() const { return lines_.empty(); }
  const std::string& operator[](int i) const { return lines_.at(static_cast<size_t>(i)); }
  std::string& operator[](int i) { return lines_.at(static_cast<size_t>(i)); }
  const std::vector<std::string>& Lines() const { return lines_; }
  auto begin() const { return lines_.begin(); }
  auto end() const { return lines_.end(); }

  // The lines joined by `separator` (no separator after the last line).
  std::string Text(const std::string& separator = "\n") const {
    std::string out;
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (i) out += separator;
      out += lines_[i];
    }
    return out;
  }

  // name=value lines: the value of the first line whose name matches exactly, or "".
  std::string Value(const std::string& name) const {
    for (const auto& l : lines_) {
      auto eq = l.find('=');
      if (eq != std::string::npos && l.compare(0, eq, name) == 0) return l.substr(eq + 1);
    }
    return {};
  }
  bool HasName(const std::string& name) const {
    for (const auto& l : lines_) {
      auto eq = l.find('=');
      if (l.compare(0, eq == std::string::npos ? l.size() : eq, name) == 0) return true;
    }
    return false;
  }
  // Replaces the first line of that name, or appends one.
  void SetValue(const std::string& name, const std::string& value) {
    for (auto& l : lines_) {
      auto eq = l.find('=');
      if (eq != std::string::npos && l.compare(0, eq, name) == 0) {
        l = name + "=" + value;
        return;
      }
    }
    lines_.push_back(name + "=" + value);
  }

  bool operator==(const TStringList&) const = default;

 private:
  std::vector<std::string> lines_;
};

}  // namespace ruv
