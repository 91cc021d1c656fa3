/* Keeps tulva.h valid C99: this file is compiled as C in every build. It
 * also shows the smallest host a C program can hand over. */
#include "tulva.h"

static const char* room(void* user) {
  (void)user;
  return "200";
}

int tulva_header_check(void);
int tulva_header_check(void) {
  tulva_host host = {0};
  host.room_id = room;
  return (int)sizeof(host) + (int)TULVA_OK + (int)TULVA_WINDOW_LAID_OUT + (int)TULVA_EDIT_END;
}
