/* A small host of the Orvano library: it serves the sample grid (examples/host/layout.xml
 * and data.xml, 300 orders) the way a web server would, and prints each request it
 * answers. Run: orvano-host <directory of the sample files> <output directory>.
 *
 * Everything goes through the UTF-8 functions of orvano.h; every text the library
 * returns is released with FreeStringA. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orvano.h"

/* Prints a library answer cut to its first max characters, then releases it. */
static void show(const char* what, char* answer, size_t max) {
  if (!answer) {
    printf("%s: (no answer)\n\n", what);
    return;
  }
  size_t n = strlen(answer);
  printf("%s (%lu bytes):\n  %.*s%s\n\n", what, (unsigned long)n, (int)(n < max ? n : max), answer,
         n > max ? " ..." : "");
  FreeStringA(answer);
}

/* Joins a directory and a file name into buf. */
static const char* join(char* buf, size_t size, const char* dir, const char* file) {
  snprintf(buf, size, "%s/%s", dir, file);
  return buf;
}

int main(int argc, char** argv) {
  const char* samples = argc > 1 ? argv[1] : "examples/host";
  const char* out = argc > 2 ? argv[2] : ".";
  char data[1024], layout[1024], file[1024];

  /* 1. The grid: the layout and the data are read from files (a source may also be XML
   *    text); the library keeps the grid in memory under an id and a session. */
  int id = CreateGridA(join(data, sizeof data, samples, "data.xml"), join(layout, sizeof layout, samples, "layout.xml"),
                       NULL, NULL, NULL, NULL);
  if (id < 0) {
    fprintf(stderr, "CreateGridA failed with %d (are the sample files in %s?)\n", id, samples);
    return 1;
  }
  char* session = GetGridSessionA(id);
  printf("Created grid %d from %s and %s, session %s\n\n", id, layout, data, session ? session : "-");

  /* 2. A browser asks for the body: sorted by Total, largest first, only the North region,
   *    cut into pages of 25 rows by the server (Cfg Paging 3). The answer lists the pages. */
  show("Body request, sorted by Total and filtered to Region North",
       GetBodyA(id,
                "<Grid><Cfg Sort='-Total' Sorting='1'/>"
                "<Filters><I id='Filter' Region='North' RegionFilter='1'/></Filters></Grid>"),
       600);

  /* 3. ...then for the rows of the first page. */
  show("Page request for the first page", GetPageA(id, "<Grid><Body><B Pos='0'/></Body></Grid>"), 600);

  /* 4. The browser uploads its changes: one order changed, one added, one deleted. The
   *    change record (flag 1) keeps them until GetChanges is asked. */
  int left = SaveExA(id,
                     "<Grid><Changes>"
                     "<I id='5' Changed='1' Count='40'/>"
                     "<I id='301' Added='1' Product='Oak chair' Region='North' Price='120' Count='2'/>"
                     "<I id='7' Deleted='1'/>"
                     "</Changes></Grid>",
                     1);
  printf("Upload of three changes: %d change rows left out\n\n", left);
  show("Change record", GetChangesA(id, 1), 600);
  show("Highest row id", GetLastIdA(id), 60);

  /* 5. The distinct values of a column, for a filter menu: unique, sorted, over the body. */
  show("Cells of Region over the body, sorted and unique", GetCellsA(id, "", 2 | 16 | 32, "Region", ","), 200);

  /* 6. The spreadsheet export for the client's layout, written to a file. */
  char* html = GetExportA(id,
                          "<Grid><LeftCols><C Name='id'/></LeftCols><Cols><C Name='Product'/><C Name='Region'/>"
                          "<C Name='Ordered'/><C Name='Price'/><C Name='Count'/><C Name='Total'/></Cols></Grid>");
  if (html) {
    FILE* f = fopen(join(file, sizeof file, out, "orders-export.html"), "wb");
    if (f) {
      fwrite(html, 1, strlen(html), f);
      fclose(f);
      printf("Spreadsheet export: %lu bytes written to %s\n\n", (unsigned long)strlen(html), file);
    }
    FreeStringA(html);
  } else {
    printf("Spreadsheet export: (no answer)\n\n");
  }

  /* 7. The grid written back as XML, data sections only (the file is replaced only once
   *    complete). */
  int saved = SaveToFileA(id, join(file, sizeof file, out, "orders-saved.xml"), 0);
  printf("SaveToFileA to %s: %d\n\n", file, saved);

  /* 8. A later request finds its grid by session; the host looks for idle grids and
   *    deletes them. */
  if (session) {
    char request[512];
    snprintf(request, sizeof request, "<Grid><IO Session='%s'/></Grid>", session);
    printf("FindGridA by session: %d\n", FindGridA(request));
    FreeStringA(session);
  }
  char* ids = FindGridsStrA(0, "<Grid><Cfg id='Orders'/></Grid>", 0, 0);
  printf("FindGridsStrA of grids with this Cfg: %s\n", ids ? ids : "(none)");
  FreeStringA(ids);
  int deleted = DeleteGrid(id);
  printf("DeleteGrid: %d, grids left: %d\n", deleted, GetIndexes(NULL, 0));
  return saved == 0 ? 0 : 1;
}
