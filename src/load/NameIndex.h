// SPDX-License-Identifier: MIT
// Names to indices in one flat table (open addressing, linear probing): loading files of tens of
// thousands of kernels looks every name up two or three times, and a node-based map spends most
// of that in allocating its nodes.
//
// The index holds views: the texts must outlive it (the files' string tables, the kernels'
// labels in a container that never moves them).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

class TNameIndex {
 public:
  std::size_t Size() const { return FCount; }
  void Reserve(std::size_t count) {
    if (count * 2 > FSlots.size()) Rehash(count * 2);
  }

  std::optional<std::size_t> Find(std::string_view name) const {
    if (FSlots.empty()) return std::nullopt;
    for (std::size_t at = Start(name);; at = (at + 1) & (FSlots.size() - 1)) {
      const TSlot& slot = FSlots[at];
      if (!slot.Used) return std::nullopt;
      if (slot.Name == name) return slot.Index;
    }
  }
  // The text the index holds for the name (a view into what outlives the index), if there.
  std::optional<std::string_view> Held(std::string_view name) const {
    if (FSlots.empty()) return std::nullopt;
    for (std::size_t at = Start(name);; at = (at + 1) & (FSlots.size() - 1)) {
      const TSlot& slot = FSlots[at];
      if (!slot.Used) return std::nullopt;
      if (slot.Name == name) return slot.Name;
    }
  }
  // False, and nothing changed, when the name is there already.
  bool Insert(std::string_view name, std::size_t index) { return Put(name, index, false); }
  // The name's index, whether it was there or not.
  void Assign(std::string_view name, std::size_t index) { Put(name, index, true); }

 private:
  struct TSlot {
    std::string_view Name;
    std::size_t Index = 0;
    bool Used = false;
  };

  std::size_t Start(std::string_view name) const { return std::hash<std::string_view>{}(name) & (FSlots.size() - 1); }

  bool Put(std::string_view name, std::size_t index, bool assign) {
    if ((FCount + 1) * 2 > FSlots.size()) Rehash((FCount + 1) * 2);
    for (std::size_t at = Start(name);; at = (at + 1) & (FSlots.size() - 1)) {
      TSlot& slot = FSlots[at];
      if (!slot.Used) {
        slot = {name, index, true};
        ++FCount;
        return true;
      }
      if (slot.Name == name) {
        if (assign) slot.Index = index;
        return false;
      }
    }
  }

  void Rehash(std::size_t atLeast) {
    std::size_t size = 16;
    while (size < atLeast) size *= 2;
    std::vector<TSlot> old(size);
    old.swap(FSlots);
    FCount = 0;
    for (const TSlot& slot : old)
      if (slot.Used) Put(slot.Name, slot.Index, false);
  }

  std::vector<TSlot> FSlots;  // a power of two long, at most half full
  std::size_t FCount = 0;
};
