#pragma once
// The fixed table of launcher texts; texts.h builds the lookup maps from it.
#include <array>
#include <cstddef>

namespace tarv {

struct TextRow {
    const char* key;
    const char* en;
    const char* ptBR;
    const char* es;
};

inline constexpr std::size_t kTextRowCount = 118;
extern const std::array<TextRow, kTextRowCount> kTextRows;

}  // namespace tarv
