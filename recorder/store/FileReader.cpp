/*
 * Reads one hour folder of a track: an index file, an optional metadata file, and the data files
 * the index lists in time order. Queries on the index return 0 or false until OpenIndexFile has
 * set indexFile_. The current data file, its position in dataFileNames_ and the open flag change
 * only under mutex_. Moving to the next or previous file closes the current one first; the list is
 * fetched again at its end, because the hour may still be growing. Each read request captures the
 * current file and a read hold when it is queued; OnReadCommand serves the oldest, and OnRead
 * removes exactly that request afterwards.
 */
#include "recorder/store/FileReader.h"

#include <algorithm>

#include <boost/asio/post.hpp>

#include "common/Log.h"
#include "recorder/store/RecordFileInfo.h"

namespace orvale::recorder {
namespace fs = std::filesystem;
using common::kLogDebug;
using common::kLogError;
using common::kLogFatal;
using common::kLogInfo;

namespace {

// The profile type that FindIndexAtProfile maps to the low profile; any other value selects the
// normal profile.
constexpr int kLowProfileType = 6;

bool Exists(const fs::path& path) {
    std::error_code error;
    // An error from the check counts as absent, so a path that cannot be examined reads as a
    // missing file.
    return fs::exists(path, error) && !error;
}

// A data file of the hour is named by its index rows without any folder: a
// name that leads anywhere else is a damaged or hostile row.
bool NamesFileInFolder(const std::string& name) {
    // The string is built with an explicit length of three so that it holds the NUL; a plain
    // literal would stop before it. For example, "a/b", "a\b" and ".." are refused, while a bare
    // file name passes.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

}  // namespace

// Returns a shared pointer because OnReadCommand takes weak_from_this, which needs the object to
// be owned by one.
std::shared_ptr<FileReader> FileReader::Create(fs::path trackFolder, int profile,
                                               std::string driveName, boost::asio::io_context& io,
                                               std::shared_ptr<BufferPool> bufferPool,
                                               std::shared_ptr<FolderInUseContainer> folders) {
    return std::shared_ptr<FileReader>(new FileReader(std::move(trackFolder), profile,
                                                      std::move(driveName), io,
                                                      std::move(bufferPool), std::move(folders)));
}

FileReader::FileReader(fs::path trackFolder, int profile, std::string driveName,
                       boost::asio::io_context& io, std::shared_ptr<BufferPool> bufferPool,
                       std::shared_ptr<FolderInUseContainer> folders)
    : io_(io),
      bufferPool_(std::move(bufferPool)),
      folderPath_(std::move(trackFolder)),
      driveName_(std::move(driveName)),
      profile_(profile),
      folders_(std::move(folders)),
      hour_(folders_, HourFolderKeyOfTrackFolder(folderPath_)) {}

std::string FileReader::MakeIndexFileName(int64_t time) {
    return IndexFile::MakeFileName(time);
}

bool FileReader::OpenIndexFile(int64_t time) {
    const fs::path path = folderPath_ / MakeIndexFileName(time);
    // indexFile_ is replaced before the existence check, so after a failed open it is a new
    // object, not the earlier one.
    indexFile_ = std::make_shared<IndexFile>(path, folders_);
    if (!Exists(path)) {
        OLOG(kLogFatal) << "MID[" << mediaId_ << "] Not exists a index file. path = " << path;
        return false;
    }
    if (!indexFile_->EnsureOpen()) {
        OLOG(kLogFatal) << "MID[" << mediaId_ << "] Failed to open a index file. path = " << path;
        return false;
    }
    return true;
}

bool FileReader::OpenMetaDataFile(int64_t time) {
    const fs::path path = folderPath_ / MetaDataFile::MakeFileName(time);
    metaDataFile_ = MetaDataFile::Create(path, folders_);
    // A camera that sends no metadata leaves its hours without the file.
    if (!Exists(path)) {
        OLOG(kLogInfo) << "MID[" << mediaId_ << "] Not exists a metadata file. path = " << path;
        return false;
    }
    if (!metaDataFile_->Open(0)) {
        OLOG(kLogFatal) << "MID[" << mediaId_
                        << "] Failed to open a metadata file. path = " << path;
        return false;
    }
    return true;
}

bool FileReader::LoadStartTime() {
    if (!indexFile_) {
        OLOG(kLogError) << "MID[" << mediaId_ << "], Not found index file.";
        return false;
    }
    auto profile = static_cast<unsigned>(profile_);
    startTime_ = indexFile_->GetFirstRecordTime(profile, false);
    // A time of 0 or below counts as no record found.
    return startTime_ > 0;
}

int64_t FileReader::GetStartTime(bool allowSwitch) {
    // A start time cached earlier is returned as it is, whatever allowSwitch asks.
    if (startTime_ != 0) return startTime_;
    if (!indexFile_) return 0;
    auto profile = static_cast<unsigned>(profile_);
    const int64_t time = indexFile_->GetFirstRecordTime(profile, allowSwitch);
    if (time <= 0) return 0;
    // profile_ takes the profile the index call left in the local copy only when switching is
    // allowed.
    if (allowSwitch) profile_ = static_cast<int>(profile);
    startTime_ = time;
    return time;
}

int64_t FileReader::GetEndTime(bool allowSwitch) {
    if (!indexFile_) return 0;
    int profile = profile_;
    const int64_t time = indexFile_->GetDualTrackBound(profile, allowSwitch);
    if (time <= 0) return 0;
    if (allowSwitch) profile_ = profile;
    return time;
}

int64_t FileReader::FindRecordTimeBeyond(int64_t time, bool forward, bool allowSwitch) {
    if (!indexFile_) return 0;
    int profile = profile_;
    const int64_t found = indexFile_->FindRecordTimeBeyond(profile, time, forward, allowSwitch);
    if (found <= 0) return 0;
    if (allowSwitch) profile_ = profile;
    return found;
}

int64_t FileReader::GetLastIndexTime(bool anyProfile) {
    if (!indexFile_) return 0;
    index_row_s row;
    // With anyProfile, both profiles' last rows are read and profile_ moves to the later one. For
    // example, normal 100 and low 160 give the low profile and 160. A profile without rows counts
    // as 0. Equal times, both 0 included, leave profile_ unchanged.
    if (!anyProfile) return indexFile_->GetLastIndexRow(profile_, row) ? row.keyTime : 0;
    const int64_t normal = indexFile_->GetLastIndexRow(kProfileNormal, row) ? row.keyTime : 0;
    const int64_t low = indexFile_->GetLastIndexRow(kProfileLow, row) ? row.keyTime : 0;
    if (normal == low) return normal;
    profile_ = normal > low ? kProfileNormal : kProfileLow;
    return std::max(normal, low);
}

int64_t FileReader::FindIndexAt(int64_t time, bool forward) {
    return FindIndexAtProfile(time, forward, profile_ == kProfileLow ? kLowProfileType : 0);
}

int64_t FileReader::FindIndexAtProfile(int64_t time, bool forward, int profileType) {
    index_row_s row;
    const int profile = profileType == kLowProfileType ? kProfileLow : kProfileNormal;
    if (indexFile_ && indexFile_->FindIndexRow(profile, row, time, forward)) return row.keyTime;
    OLOG(kLogFatal) << "MID[" << mediaId_ << "] Not exists a data file. request time=" << time;
    return 0;
}

int64_t FileReader::FindNearestIndex(int64_t time, bool forward) {
    if (!indexFile_) return 0;
    index_row_s row;
    const int64_t normal =
        indexFile_->FindIndexRow(kProfileNormal, row, time, forward) ? row.keyTime : 0;
    const int64_t low = indexFile_->FindIndexRow(kProfileLow, row, time, forward) ? row.keyTime : 0;
    if (normal == low) return normal;
    bool takeNormal = low == 0;
    // When both profiles have a row, the one met first in the direction of travel wins. Forward
    // with normal 120 and low 110 takes low. Backward takes the later one. When only one profile
    // has a row, that profile wins.
    if (normal != 0 && low != 0) takeNormal = forward ? normal < low : normal > low;
    profile_ = takeNormal ? kProfileNormal : kProfileLow;
    return takeNormal ? normal : low;
}

bool FileReader::RefreshDataFileNames(std::vector<std::string>& names) {
    // Cleared first, so a failure leaves the list empty rather than stale.
    names.clear();
    // In the order of their seconds, which a name need not give (a second
    // stored again goes to a file named after the one that kept the rest).
    if (!indexFile_ || !indexFile_->ListDataFilesInTimeOrder(profile_, names)) return false;
    // A bad row is dropped and logged; it does not fail the whole list.
    const auto outside =
        std::remove_if(names.begin(), names.end(), [this](const std::string& name) {
            if (NamesFileInFolder(name)) return false;
            OLOG(kLogError) << "MID[" << mediaId_
                            << "] Refused a data file outside the hour folder. name = " << name;
            return true;
        });
    names.erase(outside, names.end());
    return true;
}

std::shared_ptr<DataFile> FileReader::OpenListedFile(size_t index) {
    if (index >= dataFileNames_.size()) return nullptr;
    const fs::path path = folderPath_ / dataFileNames_[index];
    auto file = std::make_shared<DataFile>(path, io_);
    if (!file->Open()) {
        OLOG(kLogFatal) << "MID[" << mediaId_ << "] Failed to open a data file. path = " << path;
        return nullptr;
    }
    return file;
}

// The file is opened before the lock is taken, so disk work stays outside mutex_. Only the swap of
// the current file happens under the lock.
bool FileReader::MakeCurrent(size_t index) {
    auto file = OpenListedFile(index);
    if (!file) return false;
    ExclusiveLock lock(mutex_);
    dataFile_ = std::move(file);
    dataFileIndex_ = index;
    dataFileOpened_ = true;
    return true;
}

bool FileReader::IsDataFileOpened() const {
    SharedLock lock(mutex_);
    return dataFileOpened_;
}

bool FileReader::OpenDataFileAt(int64_t time, bool forward) {
    // A nonzero time finds the row for the current profile and opens its file. The list is then
    // fetched again to place the index. When a zero time is given, the first file is opened going
    // forward and the last going backward.
    if (time != 0) {
        index_row_s row;
        if (!indexFile_ || !indexFile_->FindIndexRow(profile_, row, time, forward)) {
            OLOG(kLogFatal) << "MID[" << mediaId_
                            << "] Not exists a data file. request time=" << time;
            return false;
        }
        if (!NamesFileInFolder(row.name)) {
            OLOG(kLogError) << "MID[" << mediaId_
                            << "] Refused a data file outside the hour folder. name = " << row.name;
            return false;
        }
        auto file = std::make_shared<DataFile>(folderPath_ / row.name, io_);
        if (!file->Open()) {
            OLOG(kLogFatal) << "MID[" << mediaId_ << "] Failed to open a data file";
            return false;
        }
        if (!RefreshDataFileNames(dataFileNames_)) {
            OLOG(kLogFatal) << "MID[" << mediaId_ << "] Failed to GetDataFileName().";
            return false;
        }
        const auto found = std::find(dataFileNames_.begin(), dataFileNames_.end(), row.name);
        ExclusiveLock lock(mutex_);
        dataFile_ = std::move(file);
        dataFileIndex_ =
            found == dataFileNames_.end() ? 0 : static_cast<size_t>(found - dataFileNames_.begin());
        dataFileOpened_ = true;
        return true;
    }
    if (!RefreshDataFileNames(dataFileNames_)) {
        OLOG(kLogFatal) << "MID[" << mediaId_ << "] Failed to GetDataFileName().";
        return false;
    }
    if (dataFileNames_.empty()) {
        OLOG(kLogFatal) << "MID[" << mediaId_ << "] Not exists a data file. request time=0";
        return false;
    }
    return MakeCurrent(forward ? 0 : dataFileNames_.size() - 1);
}

bool FileReader::OpenNextDataFile() {
    // The current file is closed even when no next file exists, so a false return leaves no file
    // open.
    if (IsDataFileOpened()) CloseDataFile();
    // The list is fetched again only at its last entry. A list that did not grow means there is no
    // next file.
    if (!dataFileNames_.empty() && dataFileIndex_ + 1 == dataFileNames_.size()) {
        std::vector<std::string> names;
        if (!RefreshDataFileNames(names)) {
            OLOG(kLogDebug) << "MID[" << mediaId_ << "] Failed to GetDataFileName().";
            return false;
        }
        if (names.size() <= dataFileNames_.size()) return false;
        // Find the current file again by name: the list is sorted anew.
        const std::string current = dataFileNames_[dataFileIndex_];
        dataFileNames_ = std::move(names);
        const auto found = std::find(dataFileNames_.begin(), dataFileNames_.end(), current);
        // When the current name is no longer listed, the old index is kept and applied to the new
        // list.
        if (found != dataFileNames_.end()) {
            dataFileIndex_ = static_cast<size_t>(found - dataFileNames_.begin());
        }
        OLOG(kLogDebug) << "MID[" << mediaId_ << "] Update DataFileNames";
    }
    if (dataFileIndex_ + 1 >= dataFileNames_.size()) return false;
    ++dataFileIndex_;
    return MakeCurrent(dataFileIndex_);
}

bool FileReader::OpenPreviousDataFile() {
    if (IsDataFileOpened()) CloseDataFile();
    // Going back never fetches the list again: earlier files of the hour are already listed.
    if (dataFileIndex_ == 0 || dataFileNames_.empty()) return false;
    --dataFileIndex_;
    return MakeCurrent(dataFileIndex_);
}

bool FileReader::HasNextDataFile() {
    if (dataFileNames_.empty()) return false;
    if (dataFileIndex_ + 1 < dataFileNames_.size()) return true;
    // Fetches into a local list and leaves dataFileNames_ untouched. Growth only tells the caller
    // that OpenNextDataFile will find a next file.
    std::vector<std::string> names;
    if (!RefreshDataFileNames(names)) {
        OLOG(kLogFatal) << "MID[" << mediaId_ << "] Failed to GetDataFileName().";
        return false;
    }
    return names.size() > dataFileNames_.size();
}

std::shared_ptr<DataFile> FileReader::GetNextDataFile() {
    if (!indexFile_) return nullptr;
    // Opens a separate DataFile for the caller; the current file and the index stay as they are.
    // Past the end of the list it gives nullptr.
    return OpenListedFile(dataFileIndex_ + 1);
}

std::shared_ptr<DataFile> FileReader::GetPreviousDataFile() {
    if (!indexFile_ || dataFileIndex_ == 0) return nullptr;
    return OpenListedFile(dataFileIndex_ - 1);
}

void FileReader::CloseDataFile() {
    ExclusiveLock lock(mutex_);
    if (!dataFileOpened_ || !dataFile_) return;
    // DataFile::Close always returns true, so the flag is cleared whenever a file was open.
    if (dataFile_->Close()) {
        dataFileOpened_ = false;
    } else {
        OLOG(kLogFatal) << "MID[" << mediaId_
                        << "] Failed to close a data file. path = " << folderPath_;
    }
}

std::shared_ptr<DataFile> FileReader::GetCurrentDataFile() const {
    SharedLock lock(mutex_);
    return dataFile_;
}

bool FileReader::GetIFrameIndex(std::vector<index_row_s>& rows) {
    const auto file = GetCurrentDataFile();
    if (!indexFile_ || !file ||
        !indexFile_->ReadIndexRowsByName(profile_, rows, file->GetFileName())) {
        OLOG(kLogFatal) << "MID[" << mediaId_ << "] Failed to GetIFrameIndex().";
        return false;
    }
    return true;
}

bool FileReader::GetDualTrackInfos(std::vector<dual_track_row_s>& rows) {
    if (!indexFile_ || !indexFile_->ReadDualTrackRows(rows)) {
        OLOG(kLogFatal) << "MID[" << mediaId_ << "] Failed to GetDualTrackInfos().";
        return false;
    }
    return true;
}

bool FileReader::QueueRead(std::shared_ptr<ReadBuffer> request) {
    ExclusiveLock lock(mutex_);
    // The file and its hold are taken at queue time, so a later CloseDataFile or a move to another
    // file does not change what this request reads. Without an open file the hold stays empty, and
    // OnReadCommand fails the request with bad_file_descriptor. The function always returns true.
    QueuedRead queued{std::move(request), nullptr, nullptr};
    if (dataFileOpened_ && dataFile_) {
        queued.file = dataFile_;
        queued.hold = dataFile_->KeepForRead();
    }
    readRequests_.push_back(std::move(queued));
    return true;
}

void FileReader::CancelRead(const std::shared_ptr<ReadBuffer>& request) {
    TakeRequest(request);
}

// The request's hold on its data file goes with the returned value, after
// the lock: a last hold closes the file, which is no work under mutex_.
FileReader::QueuedRead FileReader::TakeRequest(const std::shared_ptr<ReadBuffer>& request) {
    QueuedRead taken;
    ExclusiveLock lock(mutex_);
    const auto found =
        std::find_if(readRequests_.begin(), readRequests_.end(),
                     [&](const QueuedRead& read) { return read.request == request; });
    if (found == readRequests_.end()) return taken;
    taken = std::move(*found);
    readRequests_.erase(found);
    return taken;
}

void FileReader::OnReadCommand(unsigned queue, ReadCommandHandler::Done done) {
    QueuedRead read;
    {
        SharedLock lock(mutex_);
        // Oldest first: requests are windows in reading order.
        if (!readRequests_.empty()) read = readRequests_.front();
    }
    // A weak pointer, so a pending read does not keep the reader alive; done is still called after
    // the reader is gone.
    std::weak_ptr<FileReader> weak = weak_from_this();
    auto completion = [weak, done = std::move(done), queue, request = read.request,
                       mediaId = mediaId_](const std::error_code& error, uint64_t bytes) {
        if (auto self = weak.lock()) {
            self->OnRead(request, error);
        } else {
            OLOG(kLogDebug) << "MID[" << mediaId << "] Already Deleted a object of the RecordFile";
        }
        // The queue moves on whatever happened to the reader.
        done(queue, static_cast<uint32_t>(error.value()), bytes);
    };
    if (!read.hold) {
        // No request, or one queued while no data file was open.
        const auto error = std::make_error_code(std::errc::bad_file_descriptor);
        // Posted rather than called here, so done never runs inside this call, even when the queue
        // is empty.
        boost::asio::post(io_,
                          [completion = std::move(completion), error] { completion(error, 0); });
        return;
    }
    read.file->Read(read.request, std::move(completion), std::move(read.hold));
}

void FileReader::OnRead(const std::shared_ptr<ReadBuffer>& request, const std::error_code& error) {
    if (error) {
        OLOG(kLogError) << "MID[" << mediaId_
                        << "] Failed to read a data. error = " << error.message();
        // Marks the buffer as failed here too, so the flag is set whichever path reported the
        // error.
        if (request) request->failed.store(true, std::memory_order_release);
    }
    // Exactly the request that was read goes, wherever it stands now.
    TakeRequest(request);
}

}  // namespace orvale::recorder
