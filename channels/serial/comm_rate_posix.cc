#include "channels/serial/comm_rate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

bool SetLineRate(int fd, uint32_t rate) {
  struct termios2 settings;
  if (ioctl(fd, TCGETS2, &settings) != 0) return false;
  // BOTHER in place of a speed code, for output and (shifted) for input.
  settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  settings.c_ispeed = rate;
  settings.c_ospeed = rate;
  return ioctl(fd, TCSETS2, &settings) == 0;
}

bool GetLineRate(int fd, uint32_t& input, uint32_t& output) {
  struct termios2 settings;
  if (ioctl(fd, TCGETS2, &settings) != 0) return false;
  input = settings.c_ispeed;
  output = settings.c_ospeed;
  return true;
}
