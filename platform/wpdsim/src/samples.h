// Small but well-formed media bytes for sample content.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kp::wpdsim {

std::vector<uint8_t> SamplePng(uint32_t width, uint32_t height, uint32_t rgb);
// An ID3v2.3 tag (title, artist, album) followed by silent MPEG-1 layer III frames.
std::vector<uint8_t> SampleMp3(const std::string& title, const std::string& artist, const std::string& album,
                               uint32_t frames);
// An ASF header object followed by padding.
std::vector<uint8_t> SampleWma(uint32_t size);
// An ftyp box and an mdat box.
std::vector<uint8_t> SampleMp4(uint32_t size);

}  // namespace kp::wpdsim
