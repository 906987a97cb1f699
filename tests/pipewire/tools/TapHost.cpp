// A process that taps one other process through PipeWireHardware and then waits to be killed:
//   brisvel-tap-host <pid> <gain>
// Prints "tapped" once the tap runs. The kill tests end it with SIGKILL, as a crash would.
#include "HardwareHarness.h"
#include "SessionTools.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace std::chrono_literals;

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <pid> <gain>\n", argv[0]);
        return 2;
    }
    const auto pid = static_cast<std::int32_t>(std::atoi(argv[1]));
    const float gain = std::strtof(argv[2], nullptr);
    pwtest::PumpedQueue queue;
    hal::PipeWireHardwareOptions options;
    options.mainQueue = queue.queue();
    hal::PipeWireHardware hardware(options);
    std::vector<hal::AudioObjectID> processes;
    if (!pwtest::pumpUntil(
            queue,
            [&] {
                processes = pwtest::processObjectsOfPid(hardware, pid);
                return !processes.empty();
            },
            5s)) {
        std::fprintf(stderr, "no process object for %d\n", pid);
        return 1;
    }
    pwtest::GainTap tap(hardware, processes, gain);
    std::printf("tapped\n");
    std::fflush(stdout);
    for (;;)
        pause();
}
