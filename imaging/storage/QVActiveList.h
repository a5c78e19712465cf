#pragma once
// The open tiles of line access, most recently used first.

#include <cstddef>
#include <list>
#include <vector>

class QVActiveList {
public:
    explicit QVActiveList(int tileCount) : positions_(static_cast<std::size_t>(tileCount)) {}

    bool Contains(int tile) const { return positions_[static_cast<std::size_t>(tile)].open; }
    int Count() const { return static_cast<int>(order_.size()); }
    // Records the tile as the most recently used (it is added when not yet open).
    void Touch(int tile) {
        Slot& slot = positions_[static_cast<std::size_t>(tile)];
        if (slot.open) {
            order_.splice(order_.begin(), order_, slot.position);
        } else {
            order_.push_front(tile);
            slot = {true, order_.begin()};
        }
    }
    // Removes and gives back the least recently used tile; -1 when none is open.
    int PopLeastRecent() {
        if (order_.empty()) {
            return -1;
        }
        const int tile = order_.back();
        order_.pop_back();
        positions_[static_cast<std::size_t>(tile)].open = false;
        return tile;
    }

private:
    struct Slot {
        bool open = false;
        std::list<int>::iterator position;
    };
    std::list<int> order_;
    std::vector<Slot> positions_;
};
