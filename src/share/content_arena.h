// Memory for the profile contents that the folder scan reads, carved from large
// mappings that the system may back with huge pages. A first scan fills the cache
// with every profile's bytes; taking that much fresh memory one small page at a
// time costs more than reading and hashing it, on virtual machines many times more.
// Small contents share blocks of one huge page; a large one gets a mapping of its
// own. A mapping is given back when the last content carved from it goes, so a
// content that stays keeps its whole block.
#pragma once

#include <cstddef>
#include <memory>

namespace zel {

class ContentArena {
 public:
  // `size` writable bytes that stay where they are while `owner` (or a copy of it)
  // lives; their initial value is unspecified. Both are null when the system has
  // no memory to give.
  struct Room {
    std::shared_ptr<char> owner;
    char* data = nullptr;
  };
  Room take(size_t size);

 private:
  std::shared_ptr<char> block_;  // the block being carved; null before the first
  size_t used_ = 0;              // bytes of it handed out
};

}  // namespace zel
