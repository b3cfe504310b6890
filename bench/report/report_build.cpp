// Builds the structure report for the database that a setup file names and prints its lines
// to stdout, as the headless run does after discovery: the report's own cost, without the
// discovery of the installation.
//
// Usage: report_build SETUP_XML
#include <cstdio>
#include <exception>
#include <string>

#include "app/core/setup_xml.h"
#include "app/core/structure_report.h"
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
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SETUP_XML\n", argv[0]);
    return 2;
  }
  try {
    TDatabazeSetup setup;
    ruv::app::LoadSetupXml(argv[1], setup);
    TFirebird Firebird;
    StdoutSink sink;
    bool AllowExit = true;
    ruv::app::ReadDatabaseStructure(Firebird, setup, sink, AllowExit);
    std::fflush(stdout);
    return sink.completed ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
