#pragma once
// The main window's colour, and its number in a settings file (red + green *
// 256 + blue * 65536, as the original platform packs a colour).
#include <cstdint>

namespace velta {

struct WindowColour {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;

    constexpr int32_t settingsValue() const {
        return static_cast<int32_t>(red) | static_cast<int32_t>(green) << 8 |
               static_cast<int32_t>(blue) << 16;
    }
    constexpr uint32_t rgb() const {  // 0xRRGGBB
        return static_cast<uint32_t>(red) << 16 | static_cast<uint32_t>(green) << 8 | blue;
    }
    friend constexpr bool operator==(WindowColour a, WindowColour b) {
        return a.red == b.red && a.green == b.green && a.blue == b.blue;
    }
    friend constexpr bool operator!=(WindowColour a, WindowColour b) { return !(a == b); }
};

constexpr WindowColour kDefaultWindowColour{185, 238, 168};  // pale green
constexpr WindowColour kGreyWindowColour{224, 224, 224};     // the double-click's grey

// The colour a settings file's number stands for: only the grey is kept,
// anything else (255, red ...) is the default green.
constexpr WindowColour WindowColourFromSettings(int64_t value) {
    return value == kGreyWindowColour.settingsValue() ? kGreyWindowColour : kDefaultWindowColour;
}

static_assert(kDefaultWindowColour.settingsValue() == 11071161, "RGB(185, 238, 168)");
static_assert(kGreyWindowColour.settingsValue() == 14737632, "RGB(224, 224, 224)");

}  // namespace velta
