// Helpers for the discovery, wizard and window tests (header-only, so the window tests can use
// them too): a service manager steered by the test, a temporary drive C, and a view that
// records what the flow does to its controls.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/wizard.h"
#include "platform/files.h"
#include "platform/service_manager.h"
#include "tests/support/firebird_server.h"

namespace ruv::test {

// The Firebird service runs while `running` is true. Counts the status queries and, when
// given a counter, its own destruction (the module holds it, so this tells when the module
// was released).
class SteeredServices : public platform::ServiceManager {
 public:
  explicit SteeredServices(bool running = true, int* destroyed = nullptr)
      : running(running), destroyed_(destroyed) {}
  ~SteeredServices() override {
    if (destroyed_) ++*destroyed_;
  }

  bool running;
  int queries = 0;

  platform::ScHandle OpenSCManager(const std::string&, std::uint32_t) override { return 1; }
  platform::ScHandle OpenService(platform::ScHandle, const std::string& name,
                                 std::uint32_t) override {
    return name == TFirebird::kServiceName ? 2 : 0;
  }
  bool QueryServiceStatus(platform::ScHandle, std::uint32_t& state) override {
    ++queries;
    state = running ? platform::kServiceRunning : 1;  // 1: stopped
    return true;
  }
  bool CloseServiceHandle(platform::ScHandle) override { return true; }

 private:
  int* destroyed_;
};

// A module whose service the test steers through `services`.
struct SteeredModule {
  explicit SteeredModule(bool running = true, int* destroyed = nullptr) {
    auto owned = std::make_shared<SteeredServices>(running, destroyed);
    services = owned.get();
    module = std::make_unique<TFirebird>(std::move(owned));
  }
  SteeredServices* services;
  std::unique_ptr<TFirebird> module;
};

// Points `setup` at the database at `path` on the test server, as discovery would find it
// (client library, host, port, credentials, folder and file), with the character set and
// protocol the installations use. Other fields stay as they are.
inline void FillDatabaseSetup(TDatabazeSetup& setup, const FirebirdServer& server,
                              const std::string& path) {
  setup.FBClient = server.clientLibrary;
  setup.Host = server.host;
  setup.Port = server.port;
  setup.UserName = server.user;
  setup.Password = server.password;
  setup.Charset = "WIN1250";
  setup.Protocol = "firebird-2.5";
  const auto slash = path.find_last_of('/');
  setup.Adresar = path.substr(0, slash + 1);
  setup.Soubor = path.substr(slash + 1);
}

// A fresh drive C: WINEPREFIX points at a temporary folder while the object lives.
class TempDriveC {
 public:
  TempDriveC() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ruv-drive-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    std::filesystem::create_directories(root_ / "drive_c");
    if (const char* old = std::getenv("WINEPREFIX")) saved_ = old;
    setenv("WINEPREFIX", root_.c_str(), 1);
  }
  ~TempDriveC() {
    if (saved_)
      setenv("WINEPREFIX", saved_->c_str(), 1);
    else
      unsetenv("WINEPREFIX");
    std::error_code ec;
    std::filesystem::permissions(root_, std::filesystem::perms::all, ec);
    std::filesystem::remove_all(root_, ec);
  }
  TempDriveC(const TempDriveC&) = delete;
  TempDriveC& operator=(const TempDriveC&) = delete;

  const std::filesystem::path& Root() const { return root_; }
  // The Linux path of a Windows path on drive C ("C:\Programy\...").
  static std::filesystem::path Native(const std::string& windowsPath) {
    return platform::NativePath(windowsPath);
  }
  // Writes a file (creating its folders) and returns its Linux path.
  static std::filesystem::path Put(const std::string& windowsPath,
                                   const std::string& content = "marker") {
    auto path = Native(windowsPath);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  static void Folder(const std::string& windowsPath) {
    std::filesystem::create_directories(Native(windowsPath));
  }
  static void Link(const std::string& windowsPath, const std::filesystem::path& target) {
    auto path = Native(windowsPath);
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::create_symlink(target, path);
  }

 private:
  std::filesystem::path root_;
  std::optional<std::string> saved_;
};

// Records what the flow does to the controls. Message boxes can act while they are "up".
class RecordingView : public app::WizardView {
 public:
  struct Box {
    std::string text, title;
    app::MessageIcon icon;
    bool error;  // the standard error box
    bool allowExitWhenShown;
  };

  // Set by the test to see AllowExit at the time a box is shown.
  const bool* allowExit = nullptr;
  // Called while a box is up (after it is recorded).
  std::function<void(const Box&)> onBox;

  std::vector<std::string> statusLines;
  std::vector<std::string> stepTexts;  // every text lblCoHledam was given, in order
  std::string stepText = "N/A";
  bool searchNextEnabled = false;
  std::vector<Box> boxes;
  std::vector<std::string> reportLines;
  int reportClears = 0;
  std::optional<int> progressMax, progressPosition;
  bool strukturaNextEnabled = false;
  bool sendEnabled = true;
  std::string emailText;
  std::string copyAddress;
  int page = 0;
  std::vector<int> pagesSelected;
  TSendEmailThread::Finished receiver = [](bool) {};

  void ClearStatusLines() override { statusLines.clear(); }
  void AddStatusLine(const std::string& line) override { statusLines.push_back(line); }
  void SetStepText(const std::string& text) override {
    stepText = text;
    stepTexts.push_back(text);
  }
  void EnableSearchNext() override { searchNextEnabled = true; }
  void ShowMessage(const std::string& text, const std::string& title,
                   app::MessageIcon icon) override {
    Record({text, title, icon, false, allowExit && *allowExit});
  }
  void ClearReport() override {
    reportLines.clear();
    ++reportClears;
  }
  void AppendLine(const std::string& line) override { reportLines.push_back(line); }
  void SetProgressMax(int maximum) override { progressMax = maximum; }
  void SetProgressPosition(int position) override { progressPosition = position; }
  void SetReportButtonsEnabled(bool enabled) override {
    strukturaNextEnabled = enabled;
    sendEnabled = enabled;
  }
  int ActivePage() const override { return page; }
  void SelectPage(int index) override {
    page = index;
    pagesSelected.push_back(index);
  }
  void SetSendEnabled(bool enabled) override { sendEnabled = enabled; }
  void SetEmailText(const std::string& text) override { emailText = text; }
  std::string CopyAddress() const override { return copyAddress; }
  std::vector<std::string> ReportLines() const override { return reportLines; }
  void ShowError(const std::string& message) override {
    Record({message, "", app::MessageIcon::Error, true, allowExit && *allowExit});
  }
  TSendEmailThread::Finished SendOutcomeReceiver() override { return receiver; }

  std::vector<std::string> ErrorTexts() const {
    std::vector<std::string> texts;
    for (const Box& box : boxes)
      if (box.error) texts.push_back(box.text);
    return texts;
  }

 private:
  void Record(Box box) {
    boxes.push_back(box);
    if (onBox) onBox(box);  // a copy: the handler may show further boxes
  }
};

// A save dialog that answers as the test says and records what it was shown.
class ScriptedSaveDialog : public app::SaveDialog {
 public:
  std::optional<std::string> answer;  // nothing: the user cancels
  std::vector<std::string> proposedNames;
  std::optional<app::SaveDialogOptions> options;

  bool Execute(const app::SaveDialogOptions& shown, std::string& FileName) override {
    options = shown;
    proposedNames.push_back(FileName);
    if (!answer) return false;
    FileName = *answer;
    return true;
  }
};

}  // namespace ruv::test
