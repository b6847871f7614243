// Hours in use as every process of the machine sees them. Two engine
// processes (a host and the converter, say) may record onto one drive, and
// the overwrite of one must pass by the hours the other writes or reads, as
// it passes by its own.
//
// Each hour a FolderInUseContainer counts (a writer, a reader, an index or
// metadata file, a medium's or an export's HourHold) is marked while it is
// counted: a shared lock on one byte of the drive's lock file
// (<recording root>/.hours-in-use), the byte of the hour's channel and
// hour. The marks of one process are counted here, process-wide, so that
// two containers marking one hour (two channel objects of one id) hold one
// lock between them until the last lets go.
//
// A deletion of an hour takes that byte exclusively, without waiting,
// through a lock file of its own (so the marks of its own process count as
// well), and keeps it until the hour is gone; it also passes by an hour one
// of whose data files a writer holds (its writer lock), which covers a
// writer of a build that made no marks. A mark taken while a deletion holds
// the byte is not had: the hour is going, and the mark is tried again at the
// next registration of the hour.
//
// Channel ids share bytes by a hash: two channels sharing one only keep an
// hour of each other's longer, never delete one in use. Thread-safe; the
// registry's mutex is a leaf.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace orvale::platform {
class ByteLockFile;
}

namespace orvale::recorder {

// Where the mark of an hour lies.
struct HourMarkPlace {
    std::filesystem::path lockFile;
    int64_t byte = 0;
};

// The place of the hour whose folder key (HourFolderKey) this is: the key
// names <recording root>/<channel>/<YYYY>/<MM>/<DD>/<HH>. Empty for a key
// that names no hour folder of a recording tree.
std::optional<HourMarkPlace> HourMarkPlaceOf(const std::string& hourKey);

// One more (one fewer) user of the hour in this process; the first takes
// the mark, the last lets it go. Keys that name no hour are passed over.
void MarkHourInUse(const std::string& hourKey);
void UnmarkHourInUse(const std::string& hourKey);

// Held while an hour folder is removed: no process marks the hour meanwhile.
class HourDeletion {
  public:
    // Null when a user of any process marks the hour, or a writer holds one
    // of its data files; a key that names no hour is never refused.
    static std::unique_ptr<HourDeletion> Take(const std::string& hourKey,
                                              const std::filesystem::path& hourFolder);
    ~HourDeletion();
    HourDeletion(const HourDeletion&) = delete;
    HourDeletion& operator=(const HourDeletion&) = delete;

  private:
    HourDeletion(std::unique_ptr<platform::ByteLockFile> file, int64_t byte);

    std::unique_ptr<platform::ByteLockFile> file_;  // empty when nothing is locked
    int64_t byte_;
};

}  // namespace orvale::recorder
