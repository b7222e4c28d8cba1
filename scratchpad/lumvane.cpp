// lumvane: prints the first line of what `tar --version` writes.
//
// The first line of tar's standard output, decoded lossily as UTF-8, and a
// line feed; tar's exit code and standard error do not matter. A failure to
// start it, or to print, ends in the failure report and exit status 101.

#include <string>
#include <string_view>

#include "backtrace_report.h"
#include "failure.h"
#include "launcher.h"
#include "platform/system.h"
#include "stdout_stream.h"
#include "text.h"
#include "wording.h"

namespace lumvane {

void probe() {
  static constexpr std::string_view kArgs[] = {"--version"};
  Result<CapturedOutput> run = run_captured(Command{.program = "tar", .args = kArgs});
  if (!run) fail(wording::kSpawnTar, run.error());

  CapturedOutput output = std::move(*run);
  {
    std::string repaired;
    std::string_view text = decode_lossy(output.stdout_bytes.view(), repaired);
    print_stdout(first_line(text));
  }
  print_stdout("\n");
}

}  // namespace lumvane

int main() {
  // The thread the report calls main, the signal state, the frame a short backtrace ends in.
  lumvane::platform::init_process();
  lumvane::mark_process_entry();
  int status = 0;
  try {
    lumvane::probe();
  } catch (const lumvane::FailureStop&) {
    // The report is written and everything the probe held is released.
    status = 101;
  }
  // The exit path, for both statuses: what standard output still buffers
  // is written out once, and the stream goes unbuffered.
  lumvane::finish_stdout();
  return status;
}
