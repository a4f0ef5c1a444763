// The table that the /files benchmark prints on standard output.
#pragma once

#include "files_measure.h"
#include "files_options.h"

namespace bench::files {

// One row a figure: the baseline, the connector's figure and their ratio.
void printReport(const Options& o, const ColdFigures& cold, const AllFigures& all, const WriteFigures& writes,
                 const Spread& change);

}  // namespace bench::files
