// Data files that no index row names: what a crash leaves of the files it
// was writing (preallocated, perhaps with seconds whose rows never reached
// the hour's index), and what is left of a file whose seconds were all
// stored again in a newer file of the hour. Such a file is deleted only when
// no writer holds it: its writer lock (the one a data file's writer takes
// while it writes) is free, and so is its open mark. A file an index row of
// its hour names is never touched, nor any file of an hour whose rows cannot
// be read (another process holds the hour, an index cannot be read).
//
// The open mark: a writer marks each data file before it makes it, with an
// empty file in the recording root named after the data file's path, and
// holds the mark's lock until the file is closed and its rows are committed
// (and, for an ARB file, merged into the hour's index); then it removes the
// mark. A mark whose lock is free at a start names an hour a writer left
// without closing it (a crash, a power cut), so a start looks at those hours
// alone: one listing of the recording root, not a walk of every hour. The
// mark also covers the moment between the making of a data file and the
// taking of its writer lock. A writer's close looks at its hour only when
// its rows replaced rows of another file (or it stored none, or merged an
// ARB index): no other close can leave a file unnamed, and a look lists the
// folder and reads its indexes, which grows with the files of the hour.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

namespace orvale::platform {
class FileLock;
}

namespace orvale::recorder {

class OpenDataFileMark {
  public:
    // Marks `dataFile`, which lies in a track folder of the recording tree
    // below `recordingRoot`. Null when the mark could not be made: the file
    // is then written unmarked, and only a start that finds it in an hour of
    // another mark, or a writer's close that looks at its folder, deletes it
    // unnamed.
    static std::unique_ptr<OpenDataFileMark> Take(const std::filesystem::path& recordingRoot,
                                                  const std::filesystem::path& dataFile);
    // Removes the mark.
    ~OpenDataFileMark();

    OpenDataFileMark(const OpenDataFileMark&) = delete;
    OpenDataFileMark& operator=(const OpenDataFileMark&) = delete;

  private:
    OpenDataFileMark(std::filesystem::path path, std::unique_ptr<platform::FileLock> lock);

    const std::filesystem::path path_;
    std::unique_ptr<platform::FileLock> lock_;
};

// The recording root of a track folder
// <root>/<channel>/<YYYY>/<MM>/<DD>/<HH>/<track>.
std::filesystem::path RecordingRootOfTrackFolder(const std::filesystem::path& trackFolder);

// The path of the open mark of `dataFile` below `recordingRoot`.
std::filesystem::path OpenMarkPath(const std::filesystem::path& recordingRoot,
                                   const std::filesystem::path& dataFile);

// Deletes the data files (".kvthdt", ".kvtldt") of `trackFolder` that no
// index row of its hour names (its ".kvtidx", any ".kvtarb", and any index
// set aside as damaged: a kept index keeps its data), whose writer lock and
// open mark below `recordingRoot` are free. Answers how many went, or
// nothing when the hour's rows could not be read and the folder was left as
// it is.
std::optional<int> DeleteUnnamedDataFiles(const std::filesystem::path& trackFolder,
                                          const std::filesystem::path& recordingRoot);

// How many hour folders DeleteUnnamedDataFiles looked at in this process:
// the work a writer's close or a start spends on them.
uint64_t UnnamedDataFileLooks();

// At a start: the hours of the open marks below `recordingRoot` that no
// writer holds lose their unnamed data files, and the marks go once their
// hour was looked at. Answers the number of data files deleted.
int ReclaimUnnamedDataFiles(const std::filesystem::path& recordingRoot);

}  // namespace orvale::recorder
