// The program's icon as shapes on a 48 x 48 grid: grey pins on all four sides, the chip's
// dark body with rounded corners, and a green arrow into it (firmware being written).
// AppIconRgba draws them at any size for every copy of the icon.
#pragma once

#include <array>

#include "ui/paint/Color.h"

namespace vxui {

constexpr double kIconGrid = 48.0;

struct IconRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};
struct IconPoint {
  double x = 0;
  double y = 0;
};

// Four pins on each side.
constexpr int kIconPinsPerSide = 4;
constexpr Color kIconPinColor = Rgb(190, 190, 190);
constexpr std::array<IconRect, 4 * kIconPinsPerSide> IconPins() {
  std::array<IconRect, 4 * kIconPinsPerSide> pins{};
  for (int k = 0; k < kIconPinsPerSide; ++k) {
    const double at = 12 + k * 7.5;
    pins[static_cast<std::size_t>(4 * k)] = {at, 3, 4, 6};
    pins[static_cast<std::size_t>(4 * k + 1)] = {at, 39, 4, 6};
    pins[static_cast<std::size_t>(4 * k + 2)] = {3, at, 6, 4};
    pins[static_cast<std::size_t>(4 * k + 3)] = {39, at, 6, 4};
  }
  return pins;
}

constexpr IconRect kIconBody{8, 8, 32, 32};
constexpr double kIconBodyRadius = 4;
constexpr Color kIconBodyColor = Rgb(40, 48, 64);

constexpr std::array<IconPoint, 7> kIconArrow{{{20, 12}, {28, 12}, {28, 23}, {34, 23}, {24, 35}, {14, 23}, {20, 23}}};
constexpr Color kIconArrowColor = Rgb(0, 210, 0);

}  // namespace vxui
