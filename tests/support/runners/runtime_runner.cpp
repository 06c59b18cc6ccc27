// The helpers' frame runner in programs that link the runtime: the runtime's own.
#include "runtime/rez_run.h"
#include "support/machine_support.h"

namespace rez_test {

const Runner runner = {.power_on = rez_run_power_on, .frame = rez_run_frame, .step = rez_run_step};

} // namespace rez_test
