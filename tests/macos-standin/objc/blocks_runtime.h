// Used only by scripts/check-macos: GNUstep's headers ask for this file when blocks
// are on; Debian's blocks runtime has its declarations in <Block.h>.
#include <Block.h>
