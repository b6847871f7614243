// The exported engine as a host uses it, overwrite on, with one real drive
// D: a tmpfs of the test's own (SmallVolume), small enough to run full. The
// fixture's parameter base (::testing::Test or a TestWithParam) and the
// sizes are the test's. Rows are flushed at once, not a second on, so what
// a test looks for in the indexes is there as soon as the writes are done.
// Where mounting is refused (not root) the test is skipped.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/log/core.hpp>

#include "platform/HostFolder.h"
#include "platform/LinuxVolumeProvider.h"
#include "recorder/api/MediaRecorder.h"
#include "recorder/store/FileWriter.h"
#include "tests/support/SmallVolume.h"
#include "tests/support/TempDir.h"

namespace orvale::test {

template <class Base = ::testing::Test>
class EngineOnSmallDrive : public Base {
  protected:
    EngineOnSmallDrive(uint64_t driveMiB, unsigned minFreeMiB, int64_t dataFileMiB)
        : driveMiB_(driveMiB), minFreeMiB_(minFreeMiB), dataFileMiB_(dataFileMiB) {}

    void SetUp() override {
        // Made before the engine, so that it goes after it.
        boost::log::core::get();
        drive_.emplace(mount_, driveMiB_);
        if (!drive_->Mounted()) {
            GTEST_SKIP() << "Mounting a " << driveMiB_ << " MiB tmpfs: " << drive_->Why() << ".";
        }
        recorder::FileWriter::SetFlushPolicyForTesting({std::chrono::milliseconds(1)});
        platform::SetHostFolder(host_.Str());
        ::setenv("OSTREL_DRIVES", ("D=" + mount_.string()).c_str(), 1);
        platform::InstallVolumeProvider(std::make_shared<platform::LinuxVolumeProvider>());
        engine_ = std::make_unique<recorder::MediaRecorder>();
        engine_->SetMinFreeSpace(minFreeMiB_);
        engine_->SetDataFileSize(dataFileMiB_);
        engine_->SetUseOverwrite(true);
        engine_->Initialize();
    }
    void TearDown() override {
        if (engine_) engine_->Finalize(false);
        engine_.reset();
        platform::InstallVolumeProvider(nullptr);
        recorder::FileWriter::SetFlushPolicyForTesting({});
        ::unsetenv("OSTREL_DRIVES");
        platform::SetHostFolder("");
        drive_.reset();
    }

    TempDir host_;
    const std::filesystem::path mount_ = host_.Path() / "mnt";
    std::unique_ptr<recorder::MediaRecorder> engine_;

  private:
    const uint64_t driveMiB_;
    const unsigned minFreeMiB_;
    const int64_t dataFileMiB_;
    std::optional<SmallVolume> drive_;
};

}  // namespace orvale::test
