// An ordered list of UTF-8 text lines, with name=value access for property lists.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace ruv {

class TStringList {
 public:
  TStringList() = default;
  TStringList(std::initializer_list<std::string> lines) : lines_(lines) {}

  void Add(std::string line) {
    lines_.push_back(std::move(line));
    Touch();
  }
  void Clear() {
    lines_.clear();
    Touch();
  }
  int Count() const { return static_cast<int>(lines_.size()); }
  bool Empty() const { return lines_.empty(); }
  const std::string& operator[](int i) const { return lines_.at(static_cast<size_t>(i)); }
  std::string& operator[](int i) {
    Touch();
    return lines_.at(static_cast<size_t>(i));
  }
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
        Touch();
        return;
      }
    }
    lines_.push_back(name + "=" + value);
    Touch();
  }

  // A stamp that every change through this list's operations renews with a value unique in
  // the process (a copy takes its source's stamp), so a reader can tell that the list was
  // written again even when it holds the same lines.
  std::uint64_t Revision() const { return revision_; }

  bool operator==(const TStringList& other) const { return lines_ == other.lines_; }

 private:
  void Touch() {
    static std::atomic<std::uint64_t> stamps{0};
    revision_ = ++stamps;
  }

  std::vector<std::string> lines_;
  std::uint64_t revision_ = 0;
};

}  // namespace ruv
