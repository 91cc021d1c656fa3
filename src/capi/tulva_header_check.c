/* Keeps tulva/tulva.h valid C99: this file is compiled as C in every build.
 * It also shows the smallest host a C program can hand over. */
#include "tulva/tulva.h"

static const char* room(void* user) {
  (void)user;
  return "200";
}

int tulva_header_check(void);
int tulva_header_check(void) {
  tulva_host host = {.struct_size = sizeof(tulva_host)};
  host.room_id = room;
  return (int)host.struct_size + (int)TULVA_OK + (int)TULVA_WINDOW_LAID_OUT + (int)TULVA_EDIT_END +
         TULVA_VERSION_NUMBER;
}
