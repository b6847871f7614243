/*
 * Prepares the metadata database of the hour a track is recording. Open makes the track folder,
 * names the file after the hour of location.startTime and opens it with damaged-file replacement
 * on. The writer keeps its hour folder registered while it lives; Close drops its file reference.
 */
#include "recorder/store/MetaDataWriter.h"

#include <boost/timer/timer.hpp>

#include "common/Log.h"
#include "recorder/store/TrackFolder.h"

namespace orvale::recorder {
namespace fs = std::filesystem;
using common::kLogFatal;
using common::kLogTrace;

MetaDataWriter::MetaDataWriter(int32_t trackId, fs::path folder,
                               std::shared_ptr<FolderInUseContainer> folders, std::string driveName)
    : trackId_(trackId),
      folder_(std::move(folder)),
      driveName_(std::move(driveName)),
      folders_(std::move(folders)),
      hour_(folders_, HourFolderKeyOfTrackFolder(folder_)) {}

bool MetaDataWriter::Open(const record_file_info_s& location, int64_t preallocSize) {
    if (!MakeTrackFolder(folder_, driveName_)) {
        OLOG(kLogFatal) << "Failed to create a directory. path = " << folder_;
        return false;
    }
    location_ = location;
    const fs::path path = folder_ / MetaDataFile::MakeFileName(location.startTime);
    file_ = MetaDataFile::Create(path, folders_);
    boost::timer::cpu_timer timer;
    // True makes damaged files be set aside and replaced here and on later inserts.
    if (!file_->Open(preallocSize, true)) {
        OLOG(kLogFatal) << "Failed to open a metadata file. path = " << path;
        return false;
    }
    OLOG(kLogTrace) << "Create METADATA FILE TIME: " << timer.format();
    return true;
}

void MetaDataWriter::Close() {
    file_.reset();
}

}  // namespace orvale::recorder
