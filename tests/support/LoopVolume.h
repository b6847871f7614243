// An ext4 filesystem of a test's own: an image file of the given size, made
// with mkfs.ext4 and mounted through a loop device on a folder for the
// test's life, for cases that need a real drive that runs full. Needs root
// and mkfs.ext4; where either is missing, Mounted() is false and Why() says
// why, so the test can skip with that reason.
#pragma once

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace orvale::test {

class LoopVolume {
  public:
    LoopVolume(const std::filesystem::path& image, std::filesystem::path folder, uint64_t mib)
        : image_(image), folder_(std::move(folder)) {
        if (::geteuid() != 0) {
            why_ = "mounting a loop image needs root";
            return;
        }
        std::error_code ignored;
        std::filesystem::create_directories(folder_, ignored);
        { std::ofstream file(image_, std::ios::binary); }
        std::filesystem::resize_file(image_, mib << 20, ignored);
        // No blocks kept for the superuser: what the volume reports as
        // available is all there is.
        if (!Shell("mkfs.ext4 -q -F -m 0 " + image_.string())) {
            why_ = "mkfs.ext4 is not available here";
            return;
        }
        mounted_ = Shell("mount -o loop " + image_.string() + " " + folder_.string());
        if (!mounted_) why_ = "mounting an ext4 loop image is not permitted here";
    }
    ~LoopVolume() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
        std::error_code ignored;
        std::filesystem::remove(image_, ignored);
    }
    LoopVolume(const LoopVolume&) = delete;
    LoopVolume& operator=(const LoopVolume&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }
    const std::filesystem::path& Folder() const { return folder_; }

    uint64_t Available() const {
        struct statvfs info {};
        if (::statvfs(folder_.c_str(), &info) != 0) return 0;
        return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    }

  private:
    static bool Shell(const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    }

    std::filesystem::path image_;
    std::filesystem::path folder_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace orvale::test
