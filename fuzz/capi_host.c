/* The fuzz host's answer to the os query, written in C as a C host would
 * write it: any int travels back as a tulva_os. */
#include "tulva/tulva.h"

int tulva_fuzz_odd_int(void* user);

tulva_os tulva_fuzz_os(void* user) {
  return (tulva_os)tulva_fuzz_odd_int(user);
}
