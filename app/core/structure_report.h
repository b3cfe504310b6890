// The structure report: connecting slot 0 with the discovered settings and building the
// report lines from the catalogue, without any window. The window and the headless run bind
// the sink to their list, progress bar and buttons.
#pragma once

#include <string>

#include "app/core/nastaveni.h"
#include "db/dm_Firebird.h"

namespace ruv::app {

class ReportSink {
 public:
  virtual ~ReportSink() = default;
  virtual void ClearReport() = 0;
  virtual void AppendLine(const std::string& line) = 0;
  virtual void SetProgressMax(int maximum) = 0;
  virtual void SetProgressPosition(int position) = 0;  // shown at once
  // btnStrukturaNext and btnSendData, which the report always sets together.
  virtual void SetReportButtonsEnabled(bool enabled) = 0;
};

// Checks the local service, hands the client library path to the module and opens slot 0
// with the discovered host, port, folder+file, user and password. True when connected.
bool ConnectDatabase(TFirebird& Firebird, const TDatabazeSetup& setup);

// Builds the report into the sink. AllowExit is false while it runs and true again on every
// way out. A failed connection gives the single error line; a statement that fails after the
// connection raises the database layer's error (EZSQLException) with the lines so far kept.
void ReadDatabaseStructure(TFirebird& Firebird, const TDatabazeSetup& setup, ReportSink& sink,
                           bool& AllowExit);

}  // namespace ruv::app
