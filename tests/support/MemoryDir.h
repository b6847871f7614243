// A temporary folder in memory where the machine offers a memory file system
// (/dev/shm), else in the temporary folder; removed with everything in it
// when the test ends. For tests whose makers race to create files: they need
// not wait for each other's flushes to a disk.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace orvale::test {

class MemoryDir {
  public:
    MemoryDir() {
        std::error_code error;
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", error)
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        std::string pattern = (base / "ostrel-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~MemoryDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    MemoryDir(const MemoryDir&) = delete;
    MemoryDir& operator=(const MemoryDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace orvale::test
