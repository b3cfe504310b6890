/*
 * Test doubles and helpers for checking a structure report. The recorder keeps report lines apart
 * from its log of the other sink calls, and samples the watched flag on both paths. The service
 * manager hands out fixed handles and reports the state the test chose. The section helpers cut
 * one table's part out of a report's lines.
 */
#include "tests/app/support/report_test_support.h"

#include <algorithm>

#include "db/dm_Firebird.h"
#include "tests/app/support/wizard_fakes.h"

namespace ruv::test {

void ReportRecorder::Note(std::string call) {
  // Read through the pointer at call time, so the bool must still exist; one true reading sticks
  // until ForgetCalls.
  if (allowExit_ && *allowExit_) guardUpAtSomeCall = true;
  calls.push_back(std::move(call));
}

void ReportRecorder::ClearReport() {
  lines.clear();
  Note("clear");
}

void ReportRecorder::AppendLine(const std::string& line) {
  // Repeated here because lines bypass Note to stay out of `calls`.
  if (allowExit_ && *allowExit_) guardUpAtSomeCall = true;
  lines.push_back(line);
}

void ReportRecorder::SetProgressMax(int maximum) {
  progressMax = maximum;
  Note("max " + std::to_string(maximum));
}

void ReportRecorder::SetProgressPosition(int position) {
  progressPosition = position;
  Note("pos " + std::to_string(position));
}

void ReportRecorder::SetReportButtonsEnabled(bool enabled) {
  buttonsEnabled = enabled;
  Note(enabled ? "buttons on" : "buttons off");
}

void ReportRecorder::ForgetCalls() {
  calls.clear();
  guardUpAtSomeCall = false;
}

platform::ScHandle ReportServices::OpenSCManager(const std::string& machineName, std::uint32_t) {
  machinesAsked.push_back(machineName);
  return 1;
}

platform::ScHandle ReportServices::OpenService(platform::ScHandle, const std::string& serviceName,
                                               std::uint32_t) {
  // 0 means the service was not found.
  return serviceName == TFirebird::kServiceName ? 2 : 0;
}

bool ReportServices::QueryServiceStatus(platform::ScHandle, std::uint32_t& currentState) {
  currentState = running ? platform::kServiceRunning : 1;  // 1: SERVICE_STOPPED
  return true;
}

bool ReportServices::CloseServiceHandle(platform::ScHandle) { return true; }

TDatabazeSetup ReportSetupFor(const FirebirdServer& server, const std::string& databasePath) {
  TDatabazeSetup setup;
  FillDatabaseSetup(setup, server, databasePath);
  return setup;
}

std::vector<std::string> ReportTableSection(const std::vector<std::string>& report,
                                            const std::string& table) {
  auto begin = std::find(report.begin(), report.end(), "Struktura tabulky " + table + ":");
  if (begin == report.end()) return {};
  // The section's own empty line after its heading comes first; the next one ends it.
  auto end = std::find(begin + 2, report.end(), "");
  // Steps past the closing empty line so that the returned range includes it.
  if (end != report.end()) ++end;
  return {begin, end};
}

std::vector<std::string> ReportColumnRows(const std::vector<std::string>& report,
                                          const std::string& table) {
  auto section = ReportTableSection(report, table);
  // heading, empty, header, hyphens ... rows ..., empty
  if (section.size() < 5) return {};
  // With two columns the section has 7 lines, so this returns indexes 4 and 5; with 5 lines it
  // returns none.
  return {section.begin() + 4, section.end() - 1};
}

}  // namespace ruv::test
