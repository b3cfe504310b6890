// Builds the structure report for the database that a setup file names and prints its lines
// to stdout, as the headless run does after discovery: the report's own cost, without the
// discovery of the installation.
//
// Usage: report_build SETUP_XML
#include <cstdio>
#include <string>

#include "app/core/structure_report.h"
#include "bench/report/setup_main.h"
#include "db/dm_Firebird.h"

namespace {

class StdoutSink : public ruv::app::ReportSink {
 public:
  void ClearReport() override {}
  void AppendLine(const std::string& line) override {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  }
  void SetProgressMax(int) override {}
  void SetProgressPosition(int) override {}
  void SetReportButtonsEnabled(bool enabled) override { completed = enabled; }
  bool completed = false;
};

}  // namespace

int main(int argc, char** argv) {
  return RunWithSetup(argc, argv, [](const TDatabazeSetup& setup) {
    TFirebird Firebird;
    StdoutSink sink;
    bool AllowExit = true;
    ruv::app::ReadDatabaseStructure(Firebird, setup, sink, AllowExit);
    std::fflush(stdout);
    return sink.completed ? 0 : 1;
  });
}
