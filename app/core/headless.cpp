/*
 * Runs the wizard on two text streams instead of a window and turns the result into an exit
 * status. ParseCommandLine picks the mode and fills HeadlessOptions; RunHeadless builds the view,
 * the dialog and the wizard from them and moves through the pages. HeadlessView records what the
 * wizard does to its controls, and RunHeadless reads those records after each page to decide
 * whether to go on. The send outcome arrives through a promise, because the mail worker reports
 * from its own thread.
 */
#include "app/core/headless.h"

#include <future>
#include <ostream>

#include "app/core/wizard.h"

namespace ruv::app {
namespace {

// Message texts such as kServiceDownText separate their lines with a lone "\r", which a terminal
// would not show as a new line. The replacement is one for one, so a "\r\n" pair would become two
// line ends.
std::string CarriageReturnsAsLineEnds(std::string text) {
  for (char& c : text)
    if (c == '\r') c = '\n';
  return text;
}

// The controls, bound to the two streams. It keeps what the runner asks afterwards.
class HeadlessView : public WizardView {
 public:
  HeadlessView(std::ostream& out, std::ostream& err, std::string copyTo)
      : out_(out), err_(err), copyTo_(std::move(copyTo)) {}

  // DiscoveryView
  void ClearStatusLines() override {}
  void AddStatusLine(const std::string& line) override { err_ << line << '\n' << std::flush; }
  void SetStepText(const std::string&) override {}
  // Discovery makes this call as its last step, so the flag means that the search ran to its end.
  void EnableSearchNext() override { searchCompleted = true; }
  void ShowMessage(const std::string& text, const std::string&, MessageIcon) override {
    err_ << CarriageReturnsAsLineEnds(text) << '\n' << std::flush;
  }

  // ReportSink
  void ClearReport() override { lines_.clear(); }
  void AppendLine(const std::string& line) override {
    out_ << line << '\n';
    lines_.push_back(line);
  }
  void SetProgressMax(int) override {}
  void SetProgressPosition(int) override {}
  // Keeps the last state set; RunHeadless reads it as the sign that the report is complete.
  void SetReportButtonsEnabled(bool enabled) override { reportCompleted = enabled; }

  // WizardView
  int ActivePage() const override { return page_; }
  void SelectPage(int index) override { page_ = index; }
  void SetSendEnabled(bool) override {}
  void SetEmailText(const std::string& text) override { emailText = text; }
  std::string CopyAddress() const override { return copyTo_; }
  std::vector<std::string> ReportLines() const override { return lines_; }
  void ShowError(const std::string& message) override {
    ++errorsShown;
    err_ << message << '\n' << std::flush;
  }
  // The callback holds its own reference to the promise, so the promise stays alive for the worker
  // thread even if the view is gone. A promise takes one value only, which limits a view to one
  // send.
  TSendEmailThread::Finished SendOutcomeReceiver() override {
    auto outcome = sendOutcome_;
    return [outcome](bool uspech) { outcome->set_value(uspech); };
  }

  // Blocks until the callback has run. The future can be taken from a promise only once, so a
  // second call would throw.
  bool WaitForSendOutcome() { return sendOutcome_->get_future().get(); }

  bool searchCompleted = false;
  bool reportCompleted = false;
  int errorsShown = 0;
  std::string emailText;

 private:
  std::ostream& out_;
  std::ostream& err_;
  std::string copyTo_;
  int page_ = 0;
  std::vector<std::string> lines_;
  std::shared_ptr<std::promise<bool>> sendOutcome_ = std::make_shared<std::promise<bool>>();
};

// --save FILE: the dialog "chooses" the given file.
class FixedSaveDialog : public SaveDialog {
 public:
  explicit FixedSaveDialog(std::string path) : path_(std::move(path)) {}
  bool Execute(const SaveDialogOptions&, std::string& FileName) override {
    FileName = path_;
    return true;
  }

 private:
  std::string path_;
};

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  // Compares whole arguments and does not tell options from values, so "--save --help" still asks
  // for help.
  auto has = [&](const char* name) {
    for (const std::string& arg : args)
      if (arg == name) return true;
    return false;
  };
  if (has("--help") || has("-h")) return {CommandLine::Help, {}, {}};
  bool ours = has("--headless") || has("--save") || has("--send") || has("--cc");
  if (!ours) return {};  // the window; the toolkit takes its own arguments
  if (!has("--headless"))
    return {CommandLine::BadUsage, {}, "--save, --send and --cc need --headless"};

  CommandLine command{CommandLine::Headless, {}, {}};
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--headless") continue;
    if (arg == "--send") {
      command.options.send = true;
    } else if (arg == "--save" || arg == "--cc") {
      // A following option is not taken as a value: "--save --send" reports "--save needs a
      // value". A file name that starts with "--" is therefore refused too.
      if (i + 1 >= args.size() || args[i + 1].empty() || args[i + 1].rfind("--", 0) == 0)
        return {CommandLine::BadUsage, {}, arg + " needs a value"};
      std::string& value = arg == "--save" ? command.options.saveFile : command.options.copyTo;
      if (arg == "--save") command.options.save = true;
      // Steps over the value so that the loop does not meet it as an unknown argument. When an
      // option is repeated, the last value stays.
      value = args[++i];
    } else {
      return {CommandLine::BadUsage, {}, "unknown argument " + arg};
    }
  }
  // Tested after the loop so that "--cc" may stand before "--send".
  if (!command.options.copyTo.empty() && !command.options.send)
    return {CommandLine::BadUsage, {}, "--cc needs --send"};
  return command;
}

std::string UsageText() {
  return "Usage: ruv-struktura [--headless [--save FILE] [--send [--cc ADDRESSES]]]\n"
         "\n"
         "Without arguments the wizard opens its window.\n"
         "\n"
         "  --headless      walk the pages without a window, as pressing \"Pokračovat\"\n"
         "                  on every page would: the status lines of the settings page and\n"
         "                  the texts of message boxes go to stderr, the structure report to\n"
         "                  stdout (UTF-8, one line each)\n"
         "  --save FILE     then save the report to FILE as the save button does\n"
         "  --send          then mail the report as the send button does; the outcome goes\n"
         "                  to stderr\n"
         "  --cc ADDRESSES  copy recipients of the mail, separated by commas\n"
         "  --help          this text\n"
         "\n"
         "Drive C: (the RUV applications under C:\\Programy\\) is $WINEPREFIX/drive_c,\n"
         "~/.wine/drive_c when WINEPREFIX is not set.\n"
         "\n"
         "Exit status: 0 when every step completed, 1 when the work stopped (Firebird\n"
         "service not running, no database connection, an error, a failed save or send),\n"
         "2 for bad usage.\n";
}

int RunHeadless(const HeadlessOptions& options, std::unique_ptr<TFirebird>& Firebird,
                std::ostream& out, std::ostream& err, DeliverySettings delivery,
                CodePageSource codePage) {
  HeadlessView view(out, err, options.copyTo);
  FixedSaveDialog dialog(options.saveFile);
  Wizard wizard(Firebird, view, dialog, std::move(delivery), std::move(codePage));
  wizard.FormCreate();

  // Every way out after FormCreate goes through here, so the report is flushed and FormClose is
  // called whether or not the work completed.
  auto finish = [&](bool completed) {
    out.flush();
    wizard.FormClose();
    return completed ? kExitCompleted : kExitStopped;
  };

  wizard.NextPage();  // settings
  // Both conditions are needed: the flag shows that the page reached its end, the counter that no
  // error was shown on the way.
  if (!view.searchCompleted || view.errorsShown) return finish(false);
  wizard.NextPage();  // structure
  if (!view.reportCompleted || view.errorsShown) return finish(false);
  wizard.NextPage();  // delivery

  bool completed = true;
  // A failed save lowers the exit status but does not prevent the send that follows.
  if (options.save) completed = wizard.btnUlozitClick() && completed;
  if (options.send) {
    // The save before may already have shown an error, so only errors added by the send click
    // count against the send.
    int errorsBefore = view.errorsShown;
    wizard.btnSendDataClick();
    // The order matters: when the click itself showed an error, the wait is skipped, since it
    // would block for good if no worker had been started to report an outcome.
    bool sent = view.errorsShown == errorsBefore && view.WaitForSendOutcome();
    if (view.errorsShown == errorsBefore) wizard.ApplySendOutcome(sent);
    err << CarriageReturnsAsLineEnds(view.emailText) << '\n' << std::flush;
    completed = sent && completed;
  }
  return finish(completed);
}

}  // namespace ruv::app
