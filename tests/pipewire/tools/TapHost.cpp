// A process that taps other processes through PipeWireHardware (one tap each) and then waits to be killed:
//   brisvel-tap-host <pid>[,<pid>...] <gain>
// Prints "tapped" once the taps run. The kill test ends it with SIGKILL, as a crash would; the CPU bench
// measures it as the mixer's stand-in.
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
    std::vector<std::int32_t> pids;
    for (const char *p = argv[1]; *p != '\0';) {
        char *end = nullptr;
        pids.push_back(static_cast<std::int32_t>(std::strtol(p, &end, 10)));
        p = *end == ',' ? end + 1 : end;
        if (end == nullptr || (*end != ',' && *end != '\0')) {
            break;
        }
    }
    const float gain = std::strtof(argv[2], nullptr);
    pwtest::PumpedQueue queue;
    hal::PipeWireHardwareOptions options;
    options.mainQueue = queue.queue();
    hal::PipeWireHardware hardware(options);
    std::vector<std::unique_ptr<pwtest::GainTap>> taps;
    for (const std::int32_t pid : pids) {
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
        taps.push_back(std::make_unique<pwtest::GainTap>(hardware, processes, gain));
    }
    std::printf("tapped\n");
    std::fflush(stdout);
    for (;;) {
        pause();
    }
}
