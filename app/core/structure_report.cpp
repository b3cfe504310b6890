// Being written: the report builder. Until then page 2 reports that it is not available.
#include "app/core/structure_report.h"

#include <stdexcept>

namespace ruv::app {

bool ConnectDatabase(TFirebird&, const TDatabazeSetup&) {
  throw std::logic_error("structure report not built yet");
}

void ReadDatabaseStructure(TFirebird&, const TDatabazeSetup&, ReportSink&, bool&) {
  throw std::logic_error("structure report not built yet");
}

}  // namespace ruv::app
