// conversion_child <drive folder> <host folder> <pause ms> [<index> <metadata> [delete]]
//
// Converts the old recordings under <drive folder>/ZERoza through the real
// engine, with the folder as fake drive D, pausing <pause ms> after every
// MiB of video; the old files are kept. A test runs it as a process of its
// own, to kill it half-way or to run two at once. With the paths of an hour's
// index and metadata files, it prints "stored <video rows> <metadata rows>"
// of them at every pause: while it runs, only this process may open
// them. Its writers flush every 100 ms rather than every second, so that a
// pause longer than that stores what was on its way at its start. With
// "delete", the old files it converted go, and every line of its log is
// printed as "log <line>". Exits 0 when every file converted (or was
// converted by another run), else 1. With CONVERSION_CHILD_DRIVE_E set to a
// folder, that folder is drive E besides.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "converter/ConversionWorker.h"
#include "converter/OldFolders.h"
#include "platform/HostFolder.h"
#include "recorder/api/MediaRecorder.h"
#include "recorder/store/FileWriter.h"
#include "tests/storage/FakeVolumeProvider.h"
#include "tests/support/HourDatabase.h"

int main(int argc, char** argv) {
    using namespace orvale;
    if (argc != 4 && argc != 6 && argc != 7) return 2;
    const bool deleteFiles = argc == 7 && std::string(argv[6]) == "delete";
    const std::filesystem::path drive = argv[1];
    platform::SetHostFolder(argv[2]);
    const std::chrono::milliseconds pause(std::atoi(argv[3]));
    test::InstalledFakeVolumes volumes;
    volumes->AddFixed('D', drive.string(), 500 * test::kGiB, 200 * test::kGiB);
    if (const char* second = std::getenv("CONVERSION_CHILD_DRIVE_E")) {
        volumes->AddFixed('E', second, 500 * test::kGiB, 200 * test::kGiB);
    }

    recorder::FileWriter::SetFlushPolicyForTesting({std::chrono::milliseconds(100)});
    recorder::MediaRecorder engine;
    converter::MediaRecorderEngine adapter(engine);  // as the converter's session makes it
    engine.Initialize();
    converter::ConversionWorker worker(adapter, [deleteFiles](const std::string& line) {
        if (!deleteFiles) return;
        std::printf("log %s\n", line.c_str());
        std::fflush(stdout);
    });
    // Told at the start and again at the end of a pause: what was still on
    // its way at the start is stored by the end.
    const auto tell = [&] {
        if (argc < 6) return;
        std::printf(
            "stored %lld %lld\n",
            static_cast<long long>(test::CountHourRows(argv[4], "SELECT count(*) FROM T_INDEX")),
            static_cast<long long>(
                test::CountHourRows(argv[5], "SELECT count(*) FROM T_METADATA")));
        std::fflush(stdout);
    };
    worker.SetSleeper([&](std::chrono::milliseconds) {
        tell();
        std::this_thread::sleep_for(pause);
        tell();
    });
    converter::conversion_plan_s plan;
    std::error_code error;
    plan.folders = converter::ListDateFolders('D', drive, error);
    plan.delayTimeMs = 1;
    plan.deleteFiles = deleteFiles;
    const converter::conversion_result_s result = worker.Run(plan);
    engine.Finalize(false);
    const bool failed = result.failedFiles + result.failedFolders + result.keptFiles > 0 ||
                        result.cancelled || result.files == 0;
    return failed ? 1 : 0;
}
