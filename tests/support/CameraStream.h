// A camera's stream as the read-back tests push it: an Annex B elementary
// stream (H.264 or H.265, an access unit delimiter before every picture)
// split into its pictures in decode order, each with its presentation time
// from the list beside the stream (milliseconds, one line a picture, "K"
// after a key frame; see tests/data/streams/make-streams.sh).
//
// Key frames are found from the stream's own NAL units: H.264 an IDR slice,
// or a first slice of type I (an open GOP's recovery point); H.265 an
// intra random access picture. The list's flags are only a cross-check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvale::test {

struct CameraPicture {
    std::vector<uint8_t> bytes;  // the whole access unit, start codes included
    int64_t ptsMs = 0;           // from the stream's first picture
    bool key = false;
};

class CameraStream {
  public:
    // `name` without extension, in `folder`; the extension is the codec
    // (".h264" or ".h265").
    static CameraStream Load(const std::string& folder, const std::string& name) {
        CameraStream stream;
        const bool hevc = name.rfind("h265", 0) == 0;
        stream.hevc_ = hevc;
        const std::vector<uint8_t> bytes =
            ReadAll(folder + "/" + name + (hevc ? ".h265" : ".h264"));
        stream.Split(bytes);
        std::ifstream list(folder + "/" + name + ".pts");
        std::string line;
        size_t i = 0;
        while (std::getline(list, line)) {
            if (line.empty()) continue;
            if (i >= stream.pictures_.size()) throw std::runtime_error(name + ": more times");
            std::istringstream fields(line);
            int64_t pts = 0;
            std::string flag;
            fields >> pts >> flag;
            CameraPicture& picture = stream.pictures_[i++];
            picture.ptsMs = pts;
            if (picture.key != (flag == "K")) {
                throw std::runtime_error(name + ": key frame " + std::to_string(i - 1) +
                                         " disagrees with the list");
            }
        }
        if (i != stream.pictures_.size()) throw std::runtime_error(name + ": fewer times");
        return stream;
    }

    const std::vector<CameraPicture>& Pictures() const { return pictures_; }
    bool Hevc() const { return hevc_; }

  private:
    static std::vector<uint8_t> ReadAll(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        if (!file) throw std::runtime_error("cannot read " + path);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    // Positions of the NAL units: the first byte after each start code.
    static std::vector<size_t> NalStarts(const std::vector<uint8_t>& b) {
        std::vector<size_t> starts;
        for (size_t i = 0; i + 3 <= b.size(); ++i) {
            if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
                starts.push_back(i + 3);
                i += 2;
            }
        }
        return starts;
    }

    // Where the start code before a NAL unit begins (3 or 4 bytes).
    static size_t CodeStart(const std::vector<uint8_t>& b, size_t nal) {
        return nal >= 4 && b[nal - 4] == 0 ? nal - 4 : nal - 3;
    }

    // An unsigned Exp-Golomb value at `bit` of `p` (no emulation bytes in
    // the first few bytes of a slice header of these streams' sizes).
    static uint32_t ReadUe(const uint8_t* p, size_t size, size_t& bit) {
        const auto at = [&](size_t n) { return n / 8 < size ? (p[n / 8] >> (7 - n % 8)) & 1 : 0; };
        int zeros = 0;
        while (at(bit) == 0 && zeros < 32) {
            ++zeros;
            ++bit;
        }
        ++bit;
        uint32_t value = 0;
        for (int k = 0; k < zeros; ++k) value = (value << 1) | static_cast<uint32_t>(at(bit++));
        return (1u << zeros) - 1 + value;
    }

    // Whether the NAL unit at `nal` (up to `end`) makes its picture a key
    // frame; `slice` tells whether it is a picture's slice at all.
    bool KeyNal(const std::vector<uint8_t>& b, size_t nal, size_t end, bool& slice) const {
        if (hevc_) {
            const int type = (b[nal] >> 1) & 0x3F;
            slice = type < 32;
            return type >= 16 && type <= 23;
        }
        const int type = b[nal] & 0x1F;
        slice = type == 1 || type == 5;
        if (type == 5) return true;
        if (type != 1) return false;
        size_t bit = 0;
        ReadUe(b.data() + nal + 1, end - nal - 1, bit);  // first_mb_in_slice
        const uint32_t sliceType = ReadUe(b.data() + nal + 1, end - nal - 1, bit);
        return sliceType % 5 == 2;  // I
    }

    void Split(const std::vector<uint8_t>& b) {
        const std::vector<size_t> nals = NalStarts(b);
        const int audType = hevc_ ? 35 : 9;
        size_t pictureStart = 0;
        bool open = false;
        bool sawSlice = false;
        bool key = false;
        for (size_t n = 0; n < nals.size(); ++n) {
            const size_t nal = nals[n];
            const size_t end = n + 1 < nals.size() ? CodeStart(b, nals[n + 1]) : b.size();
            const int type = hevc_ ? (b[nal] >> 1) & 0x3F : b[nal] & 0x1F;
            if (type == audType) {
                if (open) Close(b, pictureStart, CodeStart(b, nal), key);
                open = true;
                pictureStart = CodeStart(b, nal);
                sawSlice = false;
                key = false;
                continue;
            }
            bool slice = false;
            const bool keyNal = KeyNal(b, nal, end, slice);
            if (slice && !sawSlice) key = keyNal;
            sawSlice = sawSlice || slice;
        }
        if (open) Close(b, pictureStart, b.size(), key);
    }

    void Close(const std::vector<uint8_t>& b, size_t from, size_t to, bool key) {
        CameraPicture picture;
        picture.bytes.assign(b.begin() + static_cast<std::ptrdiff_t>(from),
                             b.begin() + static_cast<std::ptrdiff_t>(to));
        picture.key = key;
        pictures_.push_back(std::move(picture));
    }

    bool hevc_ = false;
    std::vector<CameraPicture> pictures_;
};

}  // namespace orvale::test
