/* Another extension of the host for ModuleHost.c: its get_module returns an entry that
 * carries the API number it was compiled with (-DAPI=...), debug 0, thread safety 1 and a
 * build id. */
#include <string.h>

static unsigned char entry[272];
static char build[] = "BUILD-DONOR";

void* get_module(void) {
  unsigned api = API;
  char* id = build;
  memcpy(entry + 4, &api, sizeof api);
  entry[9] = 1;
  memcpy(entry + 160, &id, sizeof id);
  return entry;
}
