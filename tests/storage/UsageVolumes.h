// A volume layer whose free space is what a real volume's would be: what
// the files under each drive's folder leave of a budget the test sets, so
// that folders removed give their bytes back. Letters, folders and presence
// come from a FakeVolumeProvider.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/storage/FakeVolumeProvider.h"

namespace orvale::test {

class UsageVolumes final : public platform::VolumeProvider {
  public:
    explicit UsageVolumes(FakeVolumeProvider& inner) : inner_(inner) {}
    void SetBudget(char letter, uint64_t bytes) { budgets_[letter] = bytes; }
    uint64_t Used(char letter) {
        uint64_t used = 0;
        std::error_code error;
        for (std::filesystem::recursive_directory_iterator it(inner_.RootFolder(letter), error),
             end;
             !error && it != end; it.increment(error)) {
            std::error_code gone;  // a file removed meanwhile counts nothing
            if (it->is_regular_file(gone)) used += it->file_size(gone);
        }
        return used;
    }

    std::vector<platform::VolumeInfo> ListVolumes() override { return inner_.ListVolumes(); }
    std::string RootFolder(char letter) override { return inner_.RootFolder(letter); }
    bool IsPresent(char letter) override { return inner_.IsPresent(letter); }
    int GetSpace(char letter, platform::VolumeSpace& space) override {
        if (const int error = inner_.GetSpace(letter, space); error != 0) return error;
        const uint64_t budget = budgets_.at(letter);
        const uint64_t used = Used(letter);
        space.available = space.free = budget > used ? budget - used : 0;
        return 0;
    }

  private:
    FakeVolumeProvider& inner_;
    std::map<char, uint64_t> budgets_;
};

}  // namespace orvale::test
