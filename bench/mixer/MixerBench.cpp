// The mixer's steady-state costs, measured side by side in one run:
//  - refresh() with 10, 100, 1000 and 3000 process objects (one application each, all listed and tapped):
//    time per refresh and how it grows (the complexity fit; "per object" is the ratio to the object count,
//    and stays flat while the cost grows linearly);
//  - refreshLevels() over 50 listed entries while no level moves: heap allocations and signals per pass
//    (both must stay 0), next to the time of one pass;
//  - a slider drag of setVolume() calls at 60 movements per second for 2 s through the real defaults store:
//    file writes per second, against the 60 a write per movement would cost;
//  - one volume command (setVolume()) with 10, 100 and 1000 applications listed: time per command next to
//    the time of one refresh() of the same list ("refreshes saved" is their ratio), and the list signals per
//    command (1: the one entry changed, announced once).
// Run: build/<dir>/bench/mixer/bench_mixer --benchmark_counters_tabular=true
#include "AudioMixer.h"
#include "ManualMainQueue.h"
#include "MixerAtomics.h"
#include "ProcessTap.h"
#include "RegistryFixture.h"
#include "SimulatedHardware.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> g_allocations{0};

} // namespace

// Counts every heap allocation of the process; the level pass is measured as a difference. The replacements
// are kept out of line: GCC 14 inlines them into their callers and then reports malloc() paired with operator
// delete, or free() with operator new, as a mismatch (-Wmismatched-new-delete).
[[gnu::noinline]] void *operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void *p) noexcept
{
    std::free(p);
}
[[gnu::noinline]] void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

// The simulated applications' PIDs count up from the first; the one before is none of theirs.
constexpr std::int32_t kFirstPid = 1000;
constexpr std::int32_t kUnlistedPid = kFirstPid - 1;

// A world of `count` running applications, one process object each, and a mixer on it.
struct World {
    explicit World(int count, std::chrono::milliseconds writeInterval = std::chrono::hours(1))
    {
        ensureCoreApplication();
        // The mixer logs every tap it makes; a thousand lines per refresh would drown the table and cost
        // terminal time inside the measured loop. Warnings still show.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
        hal::SimulatedHardwareOptions options;
        options.procRoot = registry.procRoot().toStdString();
        options.recordCalls = false;
        hardware = std::make_unique<hal::SimulatedHardware>(mainQueue.queue(), options);
        hardware->addOutputDevice("Speakers", "speakers-uid");
        for (int i = 0; i < count; ++i) {
            const QString appId = QStringLiteral("org.example.App%1").arg(i);
            registry.addApplication(appId, QStringLiteral("App %1").arg(i), QStringLiteral("icon-%1").arg(i));
            registry.addProcess(kFirstPid + i, QStringLiteral("app%1").arg(i), {},
                                QStringLiteral("app-%1-1.scope").arg(appId));
            hardware->addProcess(kFirstPid + i, appId.toStdString(),
                                 QStringLiteral("app%1").arg(i).toStdString());
        }
        mainQueue.pump();
        // The registry as the app configures it: /proc rescanned at most once a second, on its own thread.
        LinuxAppRegistryOptions registryOptions = registry.options();
        registryOptions.snapshotLifetime = std::chrono::milliseconds(1000);
        registryOptions.readInBackground = true;
        appRegistry = std::make_unique<LinuxAppRegistry>(registryOptions);
        defaults =
            std::make_unique<UserDefaults>(configDir.path() + QLatin1String("/defaults.json"), writeInterval);
        AudioMixerOptions mixerOptions;
        mixerOptions.procRoot = registry.procRoot();
        // Not the benchmark's own PID: that may be one of the simulated ones, whose process would then go
        // unlisted as the mixer's own.
        mixerOptions.ownPid = kUnlistedPid;
        mixer = std::make_unique<AudioMixer>(*hardware, *defaults, *appRegistry, AudioMixer::steadyClock(),
                                             mixerOptions);
    }
    ~World()
    {
        mixer.reset();
        defaults.reset();
    }

    RegistryFixture registry;
    hal::ManualMainQueue mainQueue;
    QTemporaryDir configDir;
    std::unique_ptr<hal::SimulatedHardware> hardware;
    std::unique_ptr<LinuxAppRegistry> appRegistry;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<AudioMixer> mixer;
};

void BM_Refresh(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    World world(count);
    if (world.mixer->entries().size() != count || world.mixer->tapCount() != count) {
        state.SkipWithError("not every application was listed and tapped");
        return;
    }
    int published = 0;
    QObject::connect(world.mixer.get(), &AudioMixer::entriesChanged, [&published] { ++published; });
    for (auto _ : state) {
        world.mixer->refresh();
    }
    // A refresh that lost its applications would be timed as a cheap one: no figure at all rather than a
    // small or zero one.
    if (state.iterations() == 0 || world.mixer->entries().size() != count ||
        world.mixer->tapCount() != count) {
        state.SkipWithError("the refreshes measured did not keep every application listed and tapped");
        return;
    }
    state.SetComplexityN(count);
    state.counters["objects"] = count;
    state.counters["per object"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * count,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["lists published"] = published;
}
BENCHMARK(BM_Refresh)->Arg(10)->Arg(100)->Arg(1000)->Arg(3000)->Unit(benchmark::kMicrosecond)->Complexity();

void BM_RefreshLevelsSteady(benchmark::State &state)
{
    World world(50);
    int emitted = 0;
    for (auto signal : {&AudioMixer::entriesChanged, &AudioMixer::levelsChanged,
                        &AudioMixer::audibleAppCountChanged, &AudioMixer::hasAudibleAppsChanged}) {
        QObject::connect(world.mixer.get(), signal, [&emitted] { ++emitted; });
    }
    world.mixer->refreshLevels();
    const long before = g_allocations.load();
    for (auto _ : state) {
        world.mixer->refreshLevels();
    }
    const long allocations = g_allocations.load() - before;
    // Zero allocations over no entries would prove nothing.
    if (state.iterations() == 0 || world.mixer->entries().size() != 50) {
        state.SkipWithError("the level passes measured ran over no entries");
        return;
    }
    state.counters["entries"] = static_cast<double>(world.mixer->entries().size());
    state.counters["allocs/pass"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
    state.counters["signals"] = emitted;
}
BENCHMARK(BM_RefreshLevelsSteady)->Unit(benchmark::kNanosecond);

void BM_SliderDragWrites(benchmark::State &state)
{
    World world(1, UserDefaults::defaultWriteInterval);
    const QString key = QStringLiteral("org.example.App0");
    constexpr int movementsPerSecond = 60;
    constexpr int seconds = 2;
    double writesPerSecond = 0;
    for (auto _ : state) {
        world.defaults->flush();
        const int before = world.defaults->writeCount();
        for (int step = 0; step < movementsPerSecond * seconds; ++step) {
            world.mixer->setVolume(static_cast<float>(step % 100) / 100.0F, key);
            QCoreApplication::processEvents();
            QThread::msleep(1000 / movementsPerSecond);
        }
        QCoreApplication::processEvents();
        writesPerSecond = static_cast<double>(world.defaults->writeCount() - before) / seconds;
    }
    // Without a single write the drag never reached the store, and "writes saved" would be made up.
    if (writesPerSecond == 0) {
        state.SkipWithError("no slider movement reached the defaults file");
        return;
    }
    state.counters["movements/s"] = movementsPerSecond;
    state.counters["writes/s"] = writesPerSecond;
    state.counters["writes saved"] = movementsPerSecond / std::max(writesPerSecond, 1.0);
}
BENCHMARK(BM_SliderDragWrites)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SetVolume(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    World world(count);
    const QString key = QStringLiteral("org.example.App%1").arg(count / 2);
    if (world.mixer->entries().size() != count || world.mixer->tapFor(key) == nullptr) {
        state.SkipWithError("not every application was listed and tapped");
        return;
    }
    // The refresh a command would cost if it reread everything, timed on the same list.
    constexpr int refreshes = 20;
    const auto refreshStart = std::chrono::steady_clock::now();
    for (int i = 0; i < refreshes; ++i) {
        world.mixer->refresh();
    }
    const std::chrono::duration<double, std::micro> refreshTime =
        (std::chrono::steady_clock::now() - refreshStart) / refreshes;

    int announced = 0;
    QObject::connect(world.mixer.get(), &AudioMixer::entriesChanged, [&announced] { ++announced; });
    // Two volumes in turn, each a change, as a drag's movements are.
    const std::array<float, 2> volumes{0.25F, 0.75F};
    std::int64_t commands = 0;
    const auto commandStart = std::chrono::steady_clock::now();
    for (auto _ : state) {
        world.mixer->setVolume(volumes.at(commands % 2), key);
        ++commands;
    }
    const std::chrono::duration<double, std::micro> commandTime =
        std::chrono::steady_clock::now() - commandStart;
    // A command that changed nothing, or did not reach the shown entry or the tap, would be timed as a
    // cheap one: no figure at all rather than a small one.
    const float last = volumes.at((commands - 1) % 2);
    const auto shown = std::find_if(world.mixer->entries().cbegin(), world.mixer->entries().cend(),
                                    [&key](const AppVolumeEntry &entry) { return entry.id == key; });
    const ProcessTap *tap = world.mixer->tapFor(key);
    if (commands == 0 || announced != commands || shown == world.mixer->entries().cend() ||
        shown->volume != last || tap == nullptr || ZelgroveMixerAtomicFloatLoad(tap->gainState()) != last) {
        state.SkipWithError("the commands measured did not each change the entry and its tap once");
        return;
    }
    state.counters["apps"] = count;
    state.counters["refresh us"] = refreshTime.count();
    state.counters["refreshes saved"] =
        refreshTime.count() * static_cast<double>(commands) / commandTime.count();
    state.counters["signals/command"] = static_cast<double>(announced) / static_cast<double>(commands);
}
BENCHMARK(BM_SetVolume)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace
